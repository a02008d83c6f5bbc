// The HTTPS action road.
//
//   BM_CommandAction   a device's message from its submit to the relay to the
//                      connector's published `completed` event, through the
//                      test relay on loopback: the submit, the claim, opening
//                      the claim, admission, the pool task, the journal's
//                      prepare, begin and finish on disk, the bridge's receipt,
//                      the events sealed and published. Against the command
//                      road's floor: opening the request, decoding it, the
//                      journal's begin and finish, encoding the receipt and
//                      sealing its three events. Goal: at most 2x.
//   BM_JournalRun      one journal begin and finish (each an fsynced write
//                      and rename), against two bare writes of the same size
//                      (write, fsync, rename, fsync of the directory).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bench/bench_ratio.h"
#include "connector/engine/host_bridging.h"
#include "connector/mailbox/action_admission.h"
#include "connector/mailbox/action_engine.h"
#include "connector/mailbox/http_action_tasks.h"
#include "connector/mailbox/http_git_operation_publisher.h"
#include "connector/model/data_plane_codec.h"
#include "connector/model/data_plane_replies.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "pairing/business_operation_wire.h"
#include "relay/relay_operation_channel.h"
#include "relay/relay_sessions.h"
#include "relay/testing/test_relay.h"
#include "support/async_stream.h"
#include "support/task_handle.h"

namespace connector_actions_bench {

using namespace varn;
using namespace varn::connector;
namespace fs = std::filesystem;
namespace wire = pairing::BusinessOperationWire;
using relay::RelayOperationChannel;
using support::Bytes;
using support::Task;
using support::Uuid;

// These identities and the key feed each cipher below. The submitting side seals with them and the
// claiming side opens with what the claim carries, so both must yield the same values for a
// request to open.
const std::string connectorID = "conn-bench";
const std::string device = "dev-bench";
const std::string fingerprint = "fingerprint of dev-bench";
const Bytes sessionKey(32, 0x5a);

// Runs `task` on `ioc` to its end (the journal works on a thread of its own).
template <class T>
T run(boost::asio::io_context& ioc, std::function<Task<T>()> make) {
  // The optional doubles as the completion flag: it is filled only after the task has returned its
  // value. That needs a value to store, so tasks with nothing to report return a bool.
  auto result = std::make_shared<std::optional<T>>();
  auto handle = support::spawn(ioc.get_executor(), [make, result]() -> Task<void> { result->emplace(co_await make()); });
  // An io_context that runs out of work stops, and would then return at once from each later run,
  // hence the restart on every turn. The 1 ms limit keeps the loop turning while the only pending
  // work is on the journal's own thread.
  while (!result->has_value()) {
    ioc.restart();
    ioc.run_one_for(std::chrono::milliseconds(1));
  }
  return std::move(**result);
}

// Accepts each command at once with both receipt times set to now, so the measured road holds no
// agent work.
class AcceptingBridge final : public HostBridging {
 public:
  explicit AcceptingBridge(std::shared_ptr<support::Clock> clock) : clock_(std::move(clock)) {}
  Task<domain::CommandReceipt> handle(domain::DomainCommand command) override {
    const support::Date now = clock_->now();
    co_return domain::CommandReceipt{domain::commandID(command), domain::ReceiptState::accepted, now, now};
  }
  support::AsyncStream<domain::TolmChange> changes() override {
    return support::makeAsyncStream<domain::TolmChange>().first;
  }

 private:
  std::shared_ptr<support::Clock> clock_;
};

// Drops every record, so the cost of writing logs stays out of the timings, while the clock it
// hands out is the one shared with the rest of the benchmark.
class Logging final : public EngineLogging {
 public:
  explicit Logging(std::shared_ptr<support::Clock> clock) : clock_(std::move(clock)) {}
  support::Clock& clock() const override { return *clock_; }
  support::Date now() const override { return clock_->now(); }
  void log(observability::LogLevel, std::string_view, std::string, std::optional<std::string>,
           observability::LogFields, std::optional<std::string>, std::optional<std::int64_t>) const override {}
  void logCaught(std::string_view, const std::exception_ptr&) const override {}

 private:
  std::shared_ptr<support::Clock> clock_;
};

// Ties the pool, the journal and the bridge together for admission. The same accepting bridge
// serves whichever ecosystem is asked for. The constructor copies the clock instead of moving it
// into the logger, because the bridge, initialised later, takes it too.
class Engine final : public ActionEngine {
 public:
  Engine(std::shared_ptr<support::Clock> clock, std::shared_ptr<HTTPActionTasks> pool,
         std::shared_ptr<MessageDeliveryJournal> journal)
      : logging_(clock), pool_(std::move(pool)), journal_(std::move(journal)),
        bridge_(std::make_shared<AcceptingBridge>(clock)) {}
  EngineLogging& logging() override { return logging_; }
  std::shared_ptr<HTTPActionTasks> actionTasks() override { return pool_; }
  std::shared_ptr<MessageDeliveryJournal> deliveryJournal() override { return journal_; }
  std::shared_ptr<HostBridging> bridge(Ecosystem) override { return bridge_; }
  void countHandledCommand() override {}
  Task<pairing::PushControlWire::Reply> executePushControl(pairing::PushControlWire::Request, std::string,
                                                           std::function<bool()>) override {
    // The benchmark sends only agent messages, so an empty reply is enough here, as is the null
    // store below.
    co_return pairing::PushControlWire::Reply{};
  }
  std::shared_ptr<OrgStateStore> orgStateStore() override { return nullptr; }

 private:
  Logging logging_;
  std::shared_ptr<HTTPActionTasks> pool_;
  std::shared_ptr<MessageDeliveryJournal> journal_;
  std::shared_ptr<HostBridging> bridge_;
};

// Owns a fresh directory for one benchmark run. Both benchmarks declare it before their journals,
// so that their local handles to the journals are released before the directory is removed.
struct TemporaryDirectory {
  TemporaryDirectory() {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string,
    // and it holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "varn-actions-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TemporaryDirectory() {
    // The error_code overload reports a failed removal without throwing, which matters in a
    // destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// The number ends up in the message ID, so successive calls give distinct messages ("message-0",
// "message-1") with the same text and nearly the same size.
Bytes messageBody(std::size_t n) {
  return DataPlaneCodec::encodeCommand(
      domain::SendMessageCommand{"agent-1", "hello there", {}, "message-" + std::to_string(n)}, Ecosystem::paseo);
}

// Plays both the device and the connector in one process, with one io_context driven by this
// thread. After an untimed pass, the whole road is compared with its floor, then the pool and the
// sessions are shut down while the objects they use are still alive.
void BM_CommandAction(benchmark::State& state) {
  boost::asio::io_context ioc;
  // Starts at the real time, and nothing in this function advances it, so the timestamps taken
  // from it stay equal during the run.
  auto clock = std::make_shared<support::ManualClock>(support::systemClock()->now());
  relay::testing::TestRelay relayService;
  auto sessions = std::make_shared<relay::RelaySessions>(
      relay::RelayHTTPEnvironment{ioc.get_executor(), clock, relayService.trust()});
  auto channel = std::make_shared<const RelayOperationChannel>(sessions, relayService.origin(), connectorID,
                                                               RelayOperationChannel::Purpose::operation);
  TemporaryDirectory directory;
  auto journal = std::make_shared<MessageDeliveryJournal>(directory.path / "road", clock);
  auto pool = std::make_shared<HTTPActionTasks>(ioc.get_executor(), 4);
  auto admission = std::make_shared<HTTPActionAdmission>(std::make_shared<Engine>(clock, pool, journal), nullptr,
                                                         nullptr, nullptr);
  std::size_t sent = 0;
  // Each call uses a new operation ID and a new message, so it travels the full road and does not
  // meet the journal entry of an earlier call.
  const auto subject = [&] {
    const Uuid operation = Uuid::random();
    const Bytes body = messageBody(sent++);
    const RelayOperationChannel::Cipher cipher(sessionKey, connectorID, device, fingerprint, operation);
    const Bytes sealed = cipher.sealRequest(body);
    // The submit is awaited before the claim, so the relay already has the operation when the
    // connector asks for it. An empty claim makes value() throw.
    const auto claim = run<RelayOperationChannel::Claim>(ioc, [&]() -> Task<RelayOperationChannel::Claim> {
      co_await channel->submit(sealed, operation, device, fingerprint, "device-token", false, false);
      std::optional<RelayOperationChannel::Claim> claimed = co_await channel->claim(Uuid::random(), "token");
      co_return claimed.value();
    });
    // Opens with the device, fingerprint and ID taken from the claim, as the connector's side
    // learns them, not with the variables the request was sealed with.
    const Bytes opened = RelayOperationChannel::Cipher(sessionKey, connectorID, claim.device, claim.fingerprint,
                                                       claim.id)
                             .openRequest(claim.ciphertext);
    HTTPGitOperationPublisher::Token token = []() -> Task<std::string> { co_return std::string("token"); };
    auto publisher = std::make_shared<HTTPGitOperationPublisher>(
        ioc.get_executor(), channel, RelayOperationChannel::Cipher(sessionKey, connectorID, device, fingerprint, claim.id),
        claim, token);
    // The end of this task is not the end of the measured work: the events may still be on their
    // way, which is why the loop below keeps driving the io_context.
    run<bool>(ioc, [&]() -> Task<bool> {
      co_await admission->admitHTTPAction(claim, opened, publisher, [] { return true; });
      co_return true;
    });
    // Until the relay holds the terminal event.
    const std::string events = "/operation/v1/" + connectorID + "/events/" + support::toLowercase(operation.text());
    // The path contains this operation's ID, so requests of earlier calls are not counted, and the
    // wait ends at the second request for this one.
    while (relayService.requestsTo(events).size() < 2) {
      ioc.restart();
      ioc.run_one_for(std::chrono::milliseconds(1));
    }
  };
  // One pass before the comparison keeps first-use costs out of it. It uses up "message-0", so the
  // comparison starts from "message-1".
  subject();

  // A separate subdirectory keeps the floor's entries apart from the road's, while both sit under
  // the same temporary directory and so normally pay for the same disk.
  auto floorJournal = std::make_shared<MessageDeliveryJournal>(directory.path / "floor", clock);
  const Uuid floorOperation = Uuid::random();
  // One cipher and one operation ID serve all floor calls, so building them is not part of the
  // floor.
  const RelayOperationChannel::Cipher floorCipher(sessionKey, connectorID, device, fingerprint, floorOperation);
  std::size_t floorSent = 0;
  const auto floor = [&] {
    const Bytes sealed = floorCipher.sealRequest(messageBody(floorSent++));
    const Bytes opened = floorCipher.openRequest(sealed);
    const DataPlaneCodec::DeviceRequest request = DataPlaneCodec::decodeDeviceRequest(opened);
    benchmark::DoNotOptimize(request);
    // The counter was already raised when the body was made: the first call seals "message-0" and
    // journals it as "floor:1". The key must change per call, since the operation ID does not.
    const std::string key = "floor:" + std::to_string(floorSent);
    run<bool>(ioc, [&]() -> Task<bool> {
      (void)co_await floorJournal->begin(key, floorOperation, opened, false, std::nullopt);
      const support::Date now = clock->now();
      Bytes receipt = DataPlaneCodec::encodeReceipt("send-agent-1", domain::ReceiptState::accepted, now, now,
                                                    Ecosystem::paseo);
      co_await floorJournal->finish(key, floorOperation, receipt, false);
      // The sequence numbers run 0, 1, 2 and are set on each event, which the dereference of seq
      // in the loop relies on.
      const std::vector<wire::Event> events{wire::Event{floorOperation, 0, wire::AcceptedUpdate{}},
                                            wire::Event{floorOperation, 1, wire::DataUpdate{receipt}},
                                            wire::Event{floorOperation, 2, wire::CompletedUpdate{1}}};
      for (const auto& event : events) {
        benchmark::DoNotOptimize(
            floorCipher.sealEvent(wire::encode(event), *event.seq, wire::isTerminal(event.update)));
      }
      co_return true;
    });
  };
  bench::compareWithFloors(state, subject, bench::Floor{"commandRoad", floor});
  // The pool is stopped first, then the sessions are cancelled, and only then is the io_context
  // drained.
  run<bool>(ioc, [&]() -> Task<bool> {
    co_await pool->stop();
    co_return true;
  });
  sessions->cancelAll();
  // Lets cancelled operations run their handlers before the locals go away. It takes at most about
  // 40 ms (20 turns of 2 ms), and less when no work is left.
  for (int i = 0; i < 20; ++i) {
    ioc.restart();
    ioc.run_for(std::chrono::milliseconds(2));
  }
}
// Real time is needed because much of the road is spent waiting for the disk and the loopback,
// which this thread's CPU time would miss.
BENCHMARK(BM_CommandAction)->Iterations(20)->UseRealTime();

// One bare atomic write: a temporary file written and fsynced, renamed over
// the target, the directory fsynced.
void bareWrite(const fs::path& directory, int directoryFd, const std::string& name, const std::string& contents) {
  // The temporary file lies in the target's own directory, because a rename is atomic only within
  // one file system.
  const fs::path temporary = directory / (name + ".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("open failed");
  // A short write counts as a failure too, so a floor value never comes from a partly written
  // file.
  if (::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
    throw std::runtime_error("write failed");
  }
  ::fsync(fd);
  ::close(fd);
  // The contents are synced before this rename, so the final name does not point at data still
  // unwritten after a crash. Syncing the directory afterwards makes the rename itself durable.
  fs::rename(temporary, directory / name);
  ::fsync(directoryFd);
}

void BM_JournalRun(benchmark::State& state) {
  boost::asio::io_context ioc;
  auto clock = std::make_shared<support::ManualClock>(support::systemClock()->now());
  TemporaryDirectory directory;
  auto journal = std::make_shared<MessageDeliveryJournal>(directory.path / "journal", clock);
  const Bytes payload = messageBody(0);
  const Uuid ticket = Uuid::random();
  const Bytes receipt(160, 'r');
  std::size_t runs = 0;
  const auto subject = [&] {
    // A new key per call makes each run a first begin followed by its finish, although the ticket,
    // payload and receipt stay the same.
    const std::string key = "message:paseo:7:agent-1:" + std::to_string(runs++);
    run<bool>(ioc, [&]() -> Task<bool> {
      (void)co_await journal->begin(key, ticket, payload, false, std::nullopt);
      co_await journal->finish(key, ticket, receipt, false);
      co_return true;
    });
  };
  subject();
  const fs::path bare = directory.path / "bare";
  fs::create_directories(bare);
  // Opened once and kept for all floor calls, so that only the directory's fsync is timed, not its
  // opening.
  const int directoryFd = ::open(bare.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // About the sizes of the entry's two writes (begun, then with its receipt).
  const std::string begun(260, 'b');
  const std::string finished(480, 'f');
  std::size_t bareRuns = 0;
  const auto floor = [&] {
    // Both writes of one call share a name, so the second replaces the first, as one entry written
    // twice.
    const std::string name = std::to_string(bareRuns++);
    bareWrite(bare, directoryFd, name, begun);
    bareWrite(bare, directoryFd, name, finished);
  };
  const double seconds = bench::compareWithFloors(state, subject, bench::Floor{"bareWrites", floor});
  // The inverse of the time per run: 0.004 seconds gives 250 runs per second. A zero time yields 0
  // instead of a division by zero.
  state.counters["runsPerSecond"] = seconds > 0 ? 1.0 / seconds : 0.0;
  ::close(directoryFd);
}
BENCHMARK(BM_JournalRun)->Iterations(50)->UseRealTime();

}  // namespace connector_actions_bench
