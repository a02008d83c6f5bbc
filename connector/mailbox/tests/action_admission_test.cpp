// HTTPS actions from claim to the device's events, against the test relay on
// loopback, the real delivery journal in a temporary folder and a bridge over
// a real conversation store sending to the fake host: the action keys, class
// refusals, the pool's limits and duplicates, the journal's absence, the
// reply bound, resumed claims and the sequence space, the command road
// (replays, rejected messages, failures, old keys, a process killed between
// the journal's begin and finish, a corrupted entry), the dispatcher's
// organisation-state write and push control; the action body fuzzer's
// corpus replayed.
#include "connector/mailbox/action_admission.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <regex>

#include "connector/engine/host_bridging.h"
#include "connector/keys/org_state_store.h"
#include "connector/mailbox/action_engine.h"
#include "connector/mailbox/fuzz/targets.h"
#include "connector/mailbox/http_action_tasks.h"
#include "connector/mailbox/tests/operation_relay_fixture.h"
#include "connector/model/data_plane_codec.h"
#include "connector/model/data_plane_replies.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "domain/sync_event.h"
#include "domain/thread_control_state.h"
#include "domain/tolm_snapshot.h"
#include "host-testing/fake_tolm_host.h"
#include "relay/relay_operation_wire.h"
#include "relay/relay_transport_error.h"
#include "store/tolm_store.h"
#include "support/async_stream.h"
#include "support/json_codec.h"
#include "support/tests/async_test_support.h"
#include "support/tests/expect_raises.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::connector {
namespace action_admission_test {

namespace fs = std::filesystem;
namespace wire = pairing::BusinessOperationWire;
namespace request = DataPlaneCodec::request;
using namespace std::chrono_literals;
using mailbox_testing::OperationRelayFixture;
using observability::LogLevel;
using support::Bytes;
using support::Task;
using support::Uuid;

// Copies the bytes over one by one with no check of their encoding, so journal receipts and relay
// chunks can be compared with plain string literals.
std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The engine's log, kept.
class Records final : public EngineLogging {
 public:
  // One logged call as the tests read it back. A call that named no event is kept with an empty
  // `event`, so a lookup by a real event name does not match it.
  struct Line {
    LogLevel level;
    std::string event;
    std::string message;
    observability::LogFields fields;
  };
  explicit Records(std::shared_ptr<support::ManualClock> clock) : clock_(std::move(clock)) {}
  support::Clock& clock() const override { return *clock_; }
  support::Date now() const override { return clock_->now(); }
  // The interface makes logging const, which is why the mutex and the kept lines are mutable. The
  // category and the two trailing optional arguments are dropped, so a test can't assert on them.
  void log(LogLevel level, std::string_view, std::string message, std::optional<std::string> event,
           observability::LogFields fields, std::optional<std::string>, std::optional<std::int64_t>) const override {
    std::lock_guard lock(mutex_);
    lines_.push_back(Line{level, event.value_or(""), std::move(message), std::move(fields)});
  }
  // Caught exceptions are not kept. A test that expects a warning, such as
  // `httpPermissionDispatchFailed`, sees it only when it was logged through `log`.
  void logCaught(std::string_view, const std::exception_ptr&) const override {}
  // Returns copies taken under the lock, in the order they were logged. Tests rely on that order
  // when they read the first admission at index 0 and the refused one at the last index.
  std::vector<Line> named(const std::string& event) const {
    std::lock_guard lock(mutex_);
    std::vector<Line> out;
    for (const auto& line : lines_) {
      if (line.event == event) out.push_back(line);
    }
    return out;
  }
  static std::string field(const Line& line, const std::string& name) {
    const auto found = line.fields.find(name);
    if (found == line.fields.end()) return "<none>";
    return std::get<observability::PublicValue>(found->second).text;
  }

 private:
  std::shared_ptr<support::ManualClock> clock_;
  mutable std::mutex mutex_;
  mutable std::vector<Line> lines_;
};

// A bridge over a real conversation store whose commands go to the fake
// host; without `attached` the store has no session to send through.
class HostBridge final : public HostBridging {
 public:
  HostBridge(std::shared_ptr<store::TolmStore> store, std::shared_ptr<host_testing::FakeTolmHost> host,
             std::shared_ptr<support::Clock> clock)
      : store_(std::move(store)), host_(std::move(host)), clock_(std::move(clock)) {}
  std::shared_ptr<store::TolmStore> timelineStore() const override { return store_; }
  // The call is counted before the hold and before the store is asked, so `calls` includes
  // commands that are still held and those that later fail. A test can therefore wait on `calls`
  // to learn that a command has arrived.
  Task<domain::CommandReceipt> handle(domain::DomainCommand command) override {
    ++calls;
    // The sleep runs on the manual clock, so a held command stays here until a test advances a
    // full day or the work is cancelled, as the fixture's destructor does by stopping the pool.
    if (hold) co_await clock_->sleep(24h);
    // Without the host argument the store has nowhere to send; the command then fails and the road
    // logs the failure as `notAttached`.
    if (!attached) co_return co_await store_->submit(std::move(command));
    co_return co_await store_->submit(std::move(command), host_);
  }
  // Notes each call as agent, ">" and session, with "-" for no agent: an opencode message for
  // agent "a1" with the agent "build" is noted as "build>a1".
  void setOutgoingAgent(std::optional<std::string> agent, std::string sessionID) override {
    std::lock_guard lock(mutex);
    outgoing.push_back(agent.value_or("-") + ">" + sessionID);
  }
  // The other half of the pair is dropped at once, so nothing in these tests can put a change into
  // this stream.
  support::AsyncStream<domain::TolmChange> changes() override {
    return support::makeAsyncStream<domain::TolmChange>().first;
  }

  std::atomic<int> calls{0};
  std::atomic<bool> hold{false};
  bool attached = true;
  // Guards `outgoing` only. `calls` and `hold` are atomic, and `attached` is a plain flag that a
  // test sets between requests.
  std::mutex mutex;
  std::vector<std::string> outgoing;

 private:
  std::shared_ptr<store::TolmStore> store_;
  std::shared_ptr<host_testing::FakeTolmHost> host_;
  std::shared_ptr<support::Clock> clock_;
};

// The engine face over the test's parts.
class TestEngine final : public ActionEngine {
 public:
  // Pool and journal may be null. The road without a journal passes a null journal, and the forked
  // child passes a null pool because it runs its command directly.
  TestEngine(std::shared_ptr<Records> records, std::shared_ptr<HTTPActionTasks> pool,
             std::shared_ptr<MessageDeliveryJournal> journal)
      : records_(std::move(records)), pool_(std::move(pool)), journal_(std::move(journal)) {}
  EngineLogging& logging() override { return *records_; }
  std::shared_ptr<HTTPActionTasks> actionTasks() override { return pool_; }
  std::shared_ptr<MessageDeliveryJournal> deliveryJournal() override { return journal_; }
  // Gives null for an ecosystem without an entry, which is how a test takes a bridge away: it
  // erases the entry and later puts it back, and the next request sees the change because the map
  // is read on each call.
  std::shared_ptr<HostBridging> bridge(Ecosystem eco) override {
    std::lock_guard lock(mutex_);
    const auto found = bridges.find(eco);
    return found == bridges.end() ? nullptr : found->second;
  }
  void countHandledCommand() override { ++handled; }
  // Keeps the device string it is handed and answers with a fixed reply. The push test gives its
  // claim a different fingerprint and device, so the string kept here shows which of the two the
  // dispatcher passes on.
  Task<pairing::PushControlWire::Reply> executePushControl(pairing::PushControlWire::Request,
                                                           std::string device, std::function<bool()>) override {
    {
      std::lock_guard lock(mutex_);
      pushDevices.push_back(device);
    }
    pairing::PushControlWire::Reply reply;
    reply.action = pairing::PushControlWire::Action::metadata;
    reply.outcome = pairing::PushControlWire::Outcome::metadata;
    reply.version = 3;
    co_return reply;
  }
  // Read on each call, so a test can set `orgStore` to null halfway and see that writes are then
  // refused.
  std::shared_ptr<OrgStateStore> orgStateStore() override { return orgStore; }

  std::map<Ecosystem, std::shared_ptr<HostBridging>> bridges;
  std::shared_ptr<OrgStateStore> orgStore;
  std::atomic<int> handled{0};
  std::vector<std::string> pushDevices;

 private:
  std::shared_ptr<Records> records_;
  std::shared_ptr<HTTPActionTasks> pool_;
  std::shared_ptr<MessageDeliveryJournal> journal_;
  std::mutex mutex_;
};

// The three branches the dispatcher hands on: each answers `reply` (or
// holds until cancelled) and counts its calls.
class Branches final : public HTTPCreationActions, public HTTPJournaledActions, public HTTPHostSetupMutating {
 public:
  explicit Branches(std::shared_ptr<support::Clock> clock) : clock_(std::move(clock)) {}
  // Every override below ends here, so `calls` is one sum over all kinds. It grows before the
  // hold, which means held actions are counted too; the pool test uses this to count how many
  // actions really started.
  Task<Bytes> answer() {
    ++calls;
    if (hold) co_await clock_->sleep(24h);
    co_return reply;
  }
  Task<Bytes> threadCreate(request::ThreadCreate, Bytes, OperationClaim, OperationAuthorization) override {
    return answer();
  }
  Task<Bytes> threadLookup(request::ThreadLookup, OperationClaim, OperationAuthorization) override { return answer(); }
  Task<Bytes> threadCreationStatus(request::ThreadCreationStatus, OperationClaim, OperationAuthorization) override {
    return answer();
  }
  Task<Bytes> threadCancel(request::ThreadCancel, OperationClaim, OperationAuthorization) override { return answer(); }
  Task<Bytes> threadCreationConfiguration(request::ThreadCreationConfiguration, Bytes, OperationClaim,
                                          OperationAuthorization) override {
    return answer();
  }
  Task<Bytes> turnInterrupt(request::TurnInterrupt, Bytes, std::string, OperationClaim,
                            OperationAuthorization) override {
    return answer();
  }
  Task<Bytes> paseoPlanMode(request::PaseoPlanMode, Bytes, std::string, OperationClaim,
                            OperationAuthorization) override {
    return answer();
  }
  Task<Bytes> paseoServiceTier(request::PaseoServiceTier, Bytes, std::string, OperationClaim,
                               OperationAuthorization) override {
    return answer();
  }
  Task<Bytes> paseoSessionModel(request::PaseoSessionModel, Bytes, std::string, OperationClaim,
                                OperationAuthorization) override {
    return answer();
  }
  Task<Bytes> paseoThinking(request::PaseoThinking, Bytes, std::string, OperationClaim,
                            OperationAuthorization) override {
    return answer();
  }
  Task<Bytes> executeHostSetupMutation(pairing::HostSetupWire::Mutation, OperationClaim,
                                       OperationAuthorization) override {
    return answer();
  }

  // These are 11 bytes, which is where the "completed 11" in the expected events comes from.
  Bytes reply = support::toBytes(R"({"ok":true})");
  std::atomic<bool> hold{false};
  std::atomic<int> calls{0};

 private:
  std::shared_ptr<support::Clock> clock_;
};

// --- request texts ------------------------------------------------------------------------

std::string message(const std::string& agent, const std::string& id, Ecosystem eco = Ecosystem::paseo,
                    std::optional<std::string> openCodeAgent = std::nullopt) {
  // Encoded by the codec itself, so equal arguments give equal bytes. The journal tests need that:
  // a repeat has to carry the same payload as the first request. The text is "hello" every time,
  // so messages differ only by agent, id, ecosystem and opencode agent.
  return text(DataPlaneCodec::encodeCommand(domain::SendMessageCommand{agent, "hello", {}, id}, eco, openCodeAgent));
}
std::string permission(const std::string& requestID) {
  return text(DataPlaneCodec::encodeCommand(domain::RespondToPermissionCommand{requestID, "allow"}, Ecosystem::paseo));
}
// The body is joined by hand without escaping, so agent and turn must not hold quotes or
// backslashes. A ":" is fine, and the key tests depend on it.
std::string interrupt(const std::string& agent, const std::string& turn) {
  return R"({"kind":"turnInterrupt","v":1,"eco":"happy","agentID":")" + agent + R"(","turnID":")" + turn + R"("})";
}
// A well-formed request that decodes but is no action. It separates "not an action" from "not
// readable" in the tests below.
const std::string historyPage = R"({"kind":"historyPage","v":1,"eco":"happy","requestID":"r","agentID":"a1"})";
// Goes to the creation branch and needs no journal, so it serves as the plain action for the tests
// of reply size, numbering and pool limits. Its key is the claim's id, so two claims never collide
// even when they name the same operation.
std::string status(const std::string& operation) {
  return R"({"kind":"threadCreationStatus","v":1,"eco":"herdr","operationID":")" + operation + R"("})";
}
// Without the mode pair the body still decodes, but it has no action key and is refused as an
// invalid response. With it, the key is built from the claim's fingerprint and this id, so a
// random id makes each request a separate action.
std::string planMode(const Uuid& id, bool withMode) {
  return R"({"kind":"paseoPlanMode","v":1,"eco":"paseo","requestID":")" + id.text() +
         R"(","agentID":"a1")" + (withMode ? R"(,"modeID":"plan","expectedModeID":"default")" : "") + "}";
}
// Host, time and writer are free so that a test can break one rule at a time; the entry is
// archived in every case.
std::string orgState(const std::string& hostID, std::int64_t updatedAt, const std::string& deviceID,
                     const std::string& agent = "a1") {
  return R"({"kind":"orgStateSet","v":2,"key":{"hostID":")" + hostID + R"(","agentID":")" + agent +
         R"("},"archived":true,"updatedAt":)" + std::to_string(updatedAt) + R"(,"deviceID":")" + deviceID + R"("})";
}

// Joins the parts for one test: relay fixture, journal folder, store, fake host, bridge, branches
// and admission. `submit` with `events` takes the whole way through pool and relay, while `reply`
// asks the dispatcher directly. The clock and the I/O context come from the base, so they exist
// before the member initialisers below use them.
struct ActionRoad : OperationRelayFixture {
  ActionRoad() : ActionRoad(true) {}
  explicit ActionRoad(bool withJournal) {
    // `mkdtemp` writes the chosen name over the X's in place, so the string has to be writable.
    // Each test gets its own folder, and tests running side by side don't meet each other's
    // journal entries.
    std::string pattern = (fs::temp_directory_path() / "varn-actions-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    // Must come before the engine is made, because the engine copies this pointer. With
    // `withJournal` false it stays null and the engine reports no journal.
    if (withJournal) journal = std::make_shared<MessageDeliveryJournal>(journalDirectory(), clock);
    engine = std::make_shared<TestEngine>(records, pool, journal);
    engine->orgStore = std::make_shared<OrgStateStore>((root / "org").string());
    domain::HostDescriptor descriptor;
    descriptor.id = "host-1";
    descriptor.name = "Paseo";
    host = host_testing::FakeTolmHost::make(descriptor, {}, {}, {}, domain::HostCapabilities::structuredPermissions,
                                            clock);
    store = store::TolmStore::make(ioc.get_executor(), clock, 600s);
    // The agents the tests write to are idle: the store lets messages go out.
    domain::ThreadControlState idle;
    idle.activeTurnIDs.emplace();
    idle.pendingPermissionIDs.emplace();
    // "a1" is the usual agent; "a:b" and "a" are the pair whose ids run together with a message id
    // once they are joined by ":". A message to another agent would need its state applied here
    // first.
    for (const std::string agent : {"a1", "a:b", "a"}) {
      auto held = store;
      auto feed = host;
      await<bool>([held, feed, agent, idle]() -> Task<bool> {
        domain::SyncEvent event{domain::sync_event::ControlObserved{agent, idle}};
        co_await held->apply(event, feed);
        co_return true;
      });
    }
    bridge = std::make_shared<HostBridge>(store, host, clock);
    // Only these two ecosystems have a bridge. The happy interrupts and the herdr requests need
    // none, since the branches answer them.
    engine->bridges[Ecosystem::paseo] = bridge;
    engine->bridges[Ecosystem::opencode] = bridge;
    // The same object stands for creation, journaled and host-setup actions, so its one reply and
    // one hold flag act on all three.
    admission = std::make_shared<HTTPActionAdmission>(engine, branches, branches, branches);
  }
  // The pool is stopped first: a held action may still be sleeping and uses the engine, bridge and
  // store, so it has to be cancelled before those are let go. The I/O context belongs to the base
  // and is still there to run the stop.
  ~ActionRoad() override {
    auto held = pool;
    await<bool>([held]() -> Task<bool> {
      co_await held->stop();
      co_return true;
    });
    admission.reset();
    engine.reset();
    bridge.reset();
    store.reset();
    // The overload with an error code is used because a destructor must not throw; a folder that
    // can't be removed does not fail the test.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  // One place for the path, because two tests go around the fixture's journal: one plants a broken
  // file here, the other opens the folder from a second process.
  fs::path journalDirectory() const { return root / "MessageOperations"; }

  // Admits the claim's action: nothing when admitted or refused, the error
  // when admission threw.
  std::exception_ptr admit(const OperationClaim& claim, const std::string& body, OperationAuthorization authorized =
                                                                                       [] { return true; }) {
    // Returns once the action is admitted, not once it is done: with a hold set, this call comes
    // back while the action still runs. Null means admitted or refused alike, and only the
    // published events tell the two apart.
    auto held = admission;
    auto to = publisher(claim);
    const Bytes payload = support::toBytes(body);
    return await<std::exception_ptr>([held, claim, payload, to, authorized]() -> Task<std::exception_ptr> {
      // The error is handed back as a value rather than thrown through `await`, so a test can
      // check its kind or simply that there was one.
      try {
        co_await held->admitHTTPAction(claim, payload, to, authorized);
      } catch (...) {
        co_return std::current_exception();
      }
      co_return nullptr;
    });
  }
  // A device submits `body` and the connector admits it (the relay's
  // control class lies inside its interactive class).
  OperationClaim submit(const std::string& body, bool interactive = false, bool control = false) {
    // Each call draws a new id, so submitting the same body twice gives two claims for one action.
    // That is what the duplicate and repeat tests need.
    const OperationClaim claim =
        submitAndClaim(Uuid::random(), support::toBytes(body), interactive || control, control);
    EXPECT_EQ(admit(claim, body), nullptr);
    return claim;
  }
  // The device's view of one operation: "0 accepted", "1 data <text>", ...
  std::vector<std::string> events(const OperationClaim& claim, std::optional<std::uint32_t> after = std::nullopt,
                                  std::size_t count = std::numeric_limits<std::size_t>::max()) {
    // A held action publishes its acceptance and then nothing more, so tests with a hold pass a
    // count of 1 instead of asking for the end of the operation.
    std::vector<std::string> out;
    for (const auto& event : deviceReads(claim.id, after, count)) {
      EXPECT_EQ(event.requestID, claim.id);
      // An event without a number is shown as 0. The rest depends on the kind: data adds its text,
      // completion its byte count, a refusal or failure its reason, as in "2 completed 11" or "0
      // rejected busy".
      std::string line = std::to_string(event.seq.value_or(0)) + " " + std::string(wire::name(event.update));
      if (const auto* data = std::get_if<wire::DataUpdate>(&event.update)) line += " " + text(data->chunk);
      if (const auto* done = std::get_if<wire::CompletedUpdate>(&event.update)) {
        line += " " + std::to_string(done->byteCount);
      }
      if (const auto* refused = std::get_if<wire::RejectedUpdate>(&event.update)) {
        line += " " + std::string(support::rawValue(refused->reason));
      }
      if (const auto* failed = std::get_if<wire::FailedUpdate>(&event.update)) {
        line += " " + std::string(support::rawValue(failed->reason));
      }
      out.push_back(line);
    }
    return out;
  }
  // Skips the pool, the relay and the publishing, so the claim need not exist at the relay and
  // errors come out as exceptions. The body is decoded first, and a decoding error is thrown as it
  // is.
  Bytes reply(const std::string& body, const OperationClaim& claim, OperationAuthorization authorized = [] {
    return true;
  }) {
    auto held = admission;
    const Bytes payload = support::toBytes(body);
    return await<Bytes>([held, payload, claim, authorized]() -> Task<Bytes> {
      DataPlaneCodec::DeviceRequest decoded = DataPlaneCodec::decodeDeviceRequest(payload);
      // A kind that is no action has no key; the dispatcher is asked all the same.
      std::string key;
      try {
        key = HTTPActionAdmission::actionKey(decoded, claim);
      } catch (const relay::RelayError&) {
        key = "none";
      }
      co_return co_await held->httpActionReply(decoded, payload, key, claim, authorized);
    });
  }
  // The receipt's state, or the text when it is none.
  static std::string stateOf(const Bytes& receipt) {
    // Joins two fields, for example "commandReceipt:accepted". Both are read with `at`, so a
    // document that lacks either one throws and the test fails instead of comparing an empty
    // state.
    const support::Json document = support::parseJson(text(receipt));
    return document.at("kind").get<std::string>() + ":" + document.at("state").get<std::string>();
  }

  fs::path root;
  std::shared_ptr<Records> records = std::make_shared<Records>(clock);
  // The limit of four that the pool test meets with its ordinary actions.
  std::shared_ptr<HTTPActionTasks> pool = std::make_shared<HTTPActionTasks>(ioc.get_executor(), 4);
  std::shared_ptr<MessageDeliveryJournal> journal;
  std::shared_ptr<TestEngine> engine;
  std::shared_ptr<host_testing::FakeTolmHost> host;
  std::shared_ptr<store::TolmStore> store;
  std::shared_ptr<HostBridge> bridge;
  std::shared_ptr<Branches> branches = std::make_shared<Branches>(clock);
  std::shared_ptr<HTTPActionAdmission> admission;
};

// A claim the relay knows nothing of, for calls that never publish. The id is fixed, so two calls
// give the same claim and a test that wants a new one must replace the id. Its first twelve
// characters, "0A1B2C3D-000", are what the log shows.
OperationClaim claimOf(const std::string& fingerprint = "fp", std::string device = "dev") {
  OperationClaim claim;
  claim.id = *Uuid::parse("0A1B2C3D-0000-4000-8000-00000000000F");
  claim.fingerprint = fingerprint;
  claim.device = std::move(device);
  return claim;
}

// --- keys -----------------------------------------------------------------------------------

TEST(ActionKeys, EveryActionKindHasItsKeyAndTheRestAreRefused) {
  const OperationClaim claim = claimOf("fp");
  const std::string id = claim.id.text();
  const Uuid mutation = *Uuid::parse("11111111-2222-4333-8444-555555555555");
  // The number in message and interrupt keys is the length of the agent id. Agent "a:b" with "c"
  // gives "3:a:b:c" and agent "a" with "b:c" gives "1:a:b:c"; without the count both would be
  // "a:b:c". What a key is built from decides which requests collide: the session-settings key
  // holds only the agent, so two changes for one agent share it, while keys made from the claim's
  // id differ for every claim.
  const struct {
    std::string body;
    std::optional<std::string> key;  // none: invalidResponse
  } cases[] = {
      {message("a:b", "c"), "message:paseo:3:a:b:c"},
      {message("a", "b:c"), "message:paseo:1:a:b:c"},
      {permission("p1"), "permission:paseo:p1"},
      {text(DataPlaneCodec::encodeCommand(domain::InterruptCommand{"a1"}, Ecosystem::happy)), std::nullopt},
      {interrupt("a:b", "c"), "interrupt:happy:3:a:b:c"},
      {interrupt("a", "b:c"), "interrupt:happy:1:a:b:c"},
      {planMode(mutation, true), "plan:fp:" + mutation.text()},
      {planMode(mutation, false), std::nullopt},
      {R"({"kind":"paseoSessionModel","v":1,"eco":"paseo","id":")" + mutation.text() +
           R"(","agentID":"a1","intent":"apply","modelID":"m1"})",
       "session-settings:a1"},
      {R"({"kind":"paseoSessionModel","v":1,"eco":"paseo","id":")" + mutation.text() +
           R"(","agentID":"a1","intent":"catalog"})",
       std::nullopt},
      {status("op-1"), id},
      {R"({"kind":"threadLookup","v":1,"eco":"herdr","operationID":"op-1"})", id},
      {R"({"kind":"threadCancel","v":1,"eco":"herdr","operationID":"op-1","remoteID":"r"})", "herdr:op-1"},
      {text(support::toBytes(support::encodeJsonText(pairing::PushControlWire::Request(
           pairing::PushControlWire::Action::metadata)))),
       "push:" + id},
      {orgState("companion:dev", 5, "dev"), "archive:" + id},
      {historyPage, std::nullopt},
  };
  for (const auto& c : cases) {
    // Decoded outside the check for an error, so every body must be readable and the refusal can
    // only come from `actionKey`.
    const DataPlaneCodec::DeviceRequest decoded = DataPlaneCodec::decodeDeviceRequest(support::toBytes(c.body));
    if (c.key) {
      EXPECT_EQ(HTTPActionAdmission::actionKey(decoded, claim), *c.key) << c.body;
    } else {
      EXPECT_RAISES(relay::RelayTransportError::invalidResponse, {
        (void)HTTPActionAdmission::actionKey(decoded, claim);
      }) << "admitted: " << c.body;
    }
  }
  // The key of a host-setup mutation begins with the host-setup prefix.
  DataPlaneCodec::DeviceRequest setup = request::HostSetupMutation{pairing::HostSetupWire::Mutation(mutation, {})};
  EXPECT_EQ(HTTPActionAdmission::actionKey(setup, claim), "host-setup:fp:" + mutation.text());
  // "host-setup:" with its colon is 11 characters long, so the prefix ends exactly where the
  // fingerprint begins.
  EXPECT_EQ(HTTPActionAdmission::hostSetupKeyPrefix.size(), 11u);
  // The old message key, which the counted one replaces, aliases the two.
  EXPECT_EQ(HTTPActionAdmission::uncountedMessageKey(Ecosystem::paseo, {"a:b", "", {}, "c"}),
            HTTPActionAdmission::uncountedMessageKey(Ecosystem::paseo, {"a", "", {}, "b:c"}));
}

TEST(ActionBodyFuzz, TheCorpusReplays) {
  support::testing::replayCorpus("connector/mailbox/fuzz/corpus/action_body", fuzz::actionBody, 9);
}

// --- admission ------------------------------------------------------------------------------

TEST_F(ActionRoad, ActionsInAClassTheyDoNotQualifyForAreRefusedAndOtherBodiesThrow) {
  // Not an action in the control class: refused; in neither class: thrown.
  EXPECT_EQ(events(submit(historyPage, false, true)), (std::vector<std::string>{"0 rejected unavailable"}));
  // An interactive-eligible action that is no control action, in the control class.
  EXPECT_EQ(events(submit(message("a1", "m1"), false, true)), (std::vector<std::string>{"0 rejected unavailable"}));
  // A control action is never refused for the interactive class.
  EXPECT_EQ(events(submit(interrupt("a1", "t1"), true, false)).front(), "0 accepted");
  // An uploaded message is not interactive-eligible.
  OperationClaim uploaded = submitAndClaim(Uuid::random(), support::toBytes(message("a1", "m2")), true);
  // Set on the test's copy of the claim after the relay has handed it out; admission goes by the
  // claim it is given. This claim is in the interactive class, so the upload is what gets it
  // refused.
  uploaded.uploadParts = 2;
  EXPECT_EQ(admit(uploaded, message("a1", "m2")), nullptr);
  EXPECT_EQ(events(uploaded), (std::vector<std::string>{"0 rejected unavailable"}));

  // True only for an invalid response. No error at all, or one of another kind, counts as false
  // and fails the expectation. These claims are in neither class, so there is no class refusal to
  // publish.
  const auto thrown = [&](const std::string& body, bool upload) {
    OperationClaim claim = submitAndClaim(Uuid::random(), support::toBytes(body));
    if (upload) claim.uploadParts = 1;
    const std::exception_ptr error = admit(claim, body);
    const auto relayError = relay::relayErrorOf(error);
    return relayError && relayError->kind() == relay::RelayTransportError::invalidResponse;
  };
  EXPECT_TRUE(thrown(historyPage, false));
  EXPECT_TRUE(thrown(planMode(Uuid::random(), false), false));
  EXPECT_TRUE(thrown(status("op"), true));  // only a message may be uploaded
  // Here any error will do, because the body fails in decoding, before there is a kind to judge.
  EXPECT_NE(admit(submitAndClaim(Uuid::random(), support::toBytes("not json")), "not json"), nullptr);
  EXPECT_EQ(bridge->calls.load(), 0);
  EXPECT_EQ(branches->calls.load(), 1);  // the interrupt
}

TEST_F(ActionRoad, ThePoolTakesTwoControlFourOrdinaryAndSixInteractiveActionsAndRefusesDuplicates) {
  // Every admitted action now keeps its place for the rest of the test, so the places fill up in a
  // known order and none is freed between two submits.
  branches->hold = true;
  // Two control actions hold; a third is refused although no ordinary one runs.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(events(submit(interrupt("a", std::to_string(i)), false, true), {}, 1).size(), 1u);
  // The three interrupts name different turns and so have different keys. The refusal therefore
  // comes from the limit of two and not from a duplicate.
  const OperationClaim third = submit(interrupt("a", "2"), false, true);
  EXPECT_EQ(events(third), (std::vector<std::string>{"0 rejected busy"}));
  const auto admissions = records->named("operationControlAdmission");
  // An assertion that stops the test, because the next checks index into the list. There is one
  // record for each of the three control claims, the refused one included.
  ASSERT_EQ(admissions.size(), 3u);
  EXPECT_EQ(Records::field(admissions[0], "admitted"), "true");
  EXPECT_EQ(Records::field(admissions[2], "admitted"), "false");
  // This log event shows the id in lower case, cut to twelve characters, whereas the permission
  // warning further down keeps the upper case.
  EXPECT_EQ(Records::field(admissions[2], "operation"), support::toLowercase(third.id.text()).substr(0, 12));

  // Four ordinary actions: a fifth is refused, interactive ones start up to six.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(events(submit(planMode(Uuid::random(), true)), {}, 1).size(), 1u);
  // The random ids make this a new action, so it is refused for want of room: the four ordinary
  // places are taken, and the two control actions are not among them.
  EXPECT_EQ(events(submit(planMode(Uuid::random(), true))), (std::vector<std::string>{"0 rejected busy"}));
  // These claims carry no class mark, yet they start where the fifth plan-mode action could not.
  // It is the kind of action that makes it interactive-eligible, and such actions may fill the
  // pool up to six: four ordinary ones plus these two.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(events(submit(status("op-" + std::to_string(i))), {}, 1),
              (std::vector<std::string>{"0 accepted"}));
  }
  EXPECT_EQ(events(submit(status("op-9"))), (std::vector<std::string>{"0 rejected busy"}));
  // 2 control, 4 ordinary and 2 interactive actions make 8. The three refused ones never reached a
  // branch.
  EXPECT_EQ(branches->calls.load(), 8);

}

TEST_F(ActionRoad, ASecondClaimOfARunningActionIsBusyAndARefusedResumedOneSilent) {
  bridge->hold = true;
  const OperationClaim answering = submit(permission("p1"), false, true);
  EXPECT_EQ(events(answering, {}, 1), (std::vector<std::string>{"0 accepted"}));
  // A new claim id but the same key, "permission:paseo:p1". One control place is still free, so it
  // is refused as a duplicate and not for the limit.
  const OperationClaim again = submit(permission("p1"), false, true);
  EXPECT_EQ(events(again), (std::vector<std::string>{"0 rejected busy"}));
  const auto admissions = records->named("operationControlAdmission");
  ASSERT_EQ(admissions.size(), 2u);
  EXPECT_EQ(Records::field(admissions[0], "admitted"), "true");
  EXPECT_EQ(Records::field(admissions[1], "admitted"), "false");
  // A refused resumed claim publishes nothing.
  OperationClaim resumed = submitAndClaim(Uuid::random(), support::toBytes(permission("p1")), true, true);
  // Marks a claim whose event 0 is already out. A refusal would be a second beginning for the
  // device, so none is published and the first run is left to answer.
  resumed.after = 0;
  EXPECT_EQ(admit(resumed, permission("p1")), nullptr);
  EXPECT_TRUE(publishes(resumed.id).empty());
  // The accepted action reaches the bridge after its acceptance is published.
  runUntil([&] { return bridge->calls.load() >= 1; });
  // The wait above is for at least one call; this check then requires exactly one, which shows
  // that neither refused claim got to the bridge.
  EXPECT_EQ(bridge->calls.load(), 1);
}

TEST_F(ActionRoad, RepliesUpTo20480BytesAreDataAndLongerOnesFail) {
  // The bound is inclusive: 20480 bytes still go out as a single data event, and one byte more
  // turns event 1 into a failure, with no data and no completion after it. The branch has run in
  // both cases; only its reply is judged.
  branches->reply = Bytes(20480, 'x');
  EXPECT_EQ(events(submit(status("a"))),
            (std::vector<std::string>{"0 accepted", "1 data " + std::string(20480, 'x'), "2 completed 20480"}));
  branches->reply = Bytes(20481, 'x');
  EXPECT_EQ(events(submit(status("b"))), (std::vector<std::string>{"0 accepted", "1 failed resultTooLarge"}));
}

TEST_F(ActionRoad, AResumedClaimIsAnsweredAfterItsLastEventAndOneWithoutRoomIsRefused) {
  OperationClaim claim = submitAndClaim(Uuid::random(), support::toBytes(status("a")));
  // The device has seen events up to 5, so the answer takes the next two numbers, 6 for the data
  // and 7 for the completion. No second acceptance is published.
  claim.after = 5;
  EXPECT_EQ(admit(claim, status("a")), nullptr);
  EXPECT_EQ(events(claim, 5), (std::vector<std::string>{R"(6 data {"ok":true})", "7 completed 11"}));

  // The relay numbers an operation's events up to 127: after 126 there is
  // room for the refusal only, after 127 (or near 2^32) for nothing.
  const std::uint32_t largest = relay::operationMaximumSequence;
  OperationClaim late = submitAndClaim(Uuid::random(), support::toBytes(status("b")));
  // An answer needs two numbers, data and completion, but after 126 only 127 is left. The action
  // is refused before it runs, since its result could not be delivered, and the last number
  // carries the failure.
  late.after = largest - 1;
  EXPECT_EQ(admit(late, status("b")), nullptr);
  EXPECT_EQ(events(late, largest - 1), (std::vector<std::string>{std::to_string(largest) + " failed unavailable"}));
  // The two values near the top of the 32-bit range would wrap if one or two were simply added:
  // 4294967295 plus 1 is 0, which looks like a new operation. They have to be caught before the
  // sum is used.
  for (const std::uint32_t after : {largest, std::numeric_limits<std::uint32_t>::max() - 1,
                                    std::numeric_limits<std::uint32_t>::max()}) {
    OperationClaim last = submitAndClaim(Uuid::random(), support::toBytes(status("c")));
    last.after = after;
    EXPECT_EQ(admit(last, status("c")), nullptr);
    EXPECT_TRUE(publishes(last.id).empty()) << after;
  }
  // Only the claim resumed after 5 ran; all those without room were turned away before the branch
  // was called.
  EXPECT_EQ(branches->calls.load(), 1);
}

// The test macro builds its fixture with the default constructor, so the journal flag can only be
// set through a type of its own.
struct NoJournalRoad : ActionRoad {
  NoJournalRoad() : ActionRoad(false) {}
};

TEST_F(NoJournalRoad, JournaledKindsAreRefusedAndOthersRun) {
  // Messages and interrupts must be recorded before they run, so without a journal they are
  // refused at event 0, ahead of any acceptance. The status request keeps no record and runs as
  // usual.
  EXPECT_EQ(events(submit(message("a1", "m1"))), (std::vector<std::string>{"0 rejected unavailable"}));
  EXPECT_EQ(events(submit(interrupt("a1", "t1"), false, true)), (std::vector<std::string>{"0 rejected unavailable"}));
  EXPECT_EQ(events(submit(status("op"))).back(), "2 completed 11");
  EXPECT_EQ(bridge->calls.load(), 0);
}

// --- the command road -----------------------------------------------------------------------

TEST_F(ActionRoad, AMessageRunsOnceAndEveryRepeatOfItsPayloadIsAnsweredFromTheJournal) {
  // The receipt is matched against dates in December 2025 below, so the manual clock has to stand
  // in that month before the message is submitted.
  clock->advance(std::chrono::seconds(788'000'000));  // 2025-12
  const OperationClaim claim = submit(message("a1", "m1", Ecosystem::opencode, "build"));
  const auto seen = events(claim);
  ASSERT_EQ(seen.size(), 3u);
  // "1 data " is 7 characters long, which is why the receipt is cut out from position 7.
  ASSERT_EQ(seen[1].rfind("1 data ", 0), 0u);
  const std::string receipt = seen[1].substr(7);
  // Keys sorted, whole seconds.
  const std::regex form(R"(\{"commandID":"send-a1","eco":"opencode","kind":"commandReceipt",)"
                        R"("resolvedAt":"2025-12-\d\dT\d\d:\d\d:\d\dZ","state":"accepted",)"
                        R"("submittedAt":"2025-12-\d\dT\d\d:\d\d:\d\dZ","v":2\})");
  // The whole text must match, so an extra field or another key order fails. The command id is
  // "send-a1": it names the agent and not the message id "m1", and the rejection test below sets
  // its override by that name.
  EXPECT_TRUE(std::regex_match(receipt, form)) << receipt;
  EXPECT_EQ(seen[2], "2 completed " + std::to_string(receipt.size()));
  EXPECT_EQ(bridge->outgoing, (std::vector<std::string>{"build>a1"}));
  // Resumed, and under a new claim: the same bytes, no second send.
  OperationClaim resumed = claim;
  // The same claim with all three of its events seen. The dispatcher is asked directly, and it has
  // to find the stored receipt rather than send again.
  resumed.after = 2;
  EXPECT_EQ(text(reply(message("a1", "m1", Ecosystem::opencode, "build"), resumed)), receipt);
  EXPECT_EQ(events(submit(message("a1", "m1", Ecosystem::opencode, "build"))),
            (std::vector<std::string>{"0 accepted", "1 data " + receipt, "2 completed " + std::to_string(receipt.size())}));
  // One send and one handled command after three requests: answers from the journal neither reach
  // the host nor count as handled.
  EXPECT_EQ(host->recordedCommandCount(), 1);
  EXPECT_EQ(engine->handled.load(), 1);
  // Agent ids with ":" do not alias: both messages go out.
  submit(message("a:b", "c"));
  // Neither submit waits for its send. If the two shared a key, the second would be taken for the
  // first, and the host's count would stay at 2 instead of reaching 3.
  submit(message("a", "b:c"));
  runUntil([&] { return host->recordedCommandCount() == 3; });
}

TEST_F(ActionRoad, ARejectedMessageRunsAgainUnderANewClaimAndAFailedSendStoresItsFailure) {
  // Set by command id, so every message to "a1" is rejected until the override changes.
  host->setReceiptOverride("send-a1", domain::ReceiptState::rejected);
  const OperationClaim first = claimOf();
  EXPECT_EQ(stateOf(reply(message("a1", "m1"), first)), "commandReceipt:rejected");
  OperationClaim second = claimOf();
  // A rejection is final for its own claim only. Under a new id the message goes out again and the
  // host counts 2; when that second claim is resumed, its stored receipt is returned and the count
  // stays at 2.
  second.id = Uuid::random();
  EXPECT_EQ(stateOf(reply(message("a1", "m1"), second)), "commandReceipt:rejected");
  EXPECT_EQ(host->recordedCommandCount(), 2);
  OperationClaim resumed = second;
  resumed.after = 2;
  EXPECT_EQ(stateOf(reply(message("a1", "m1"), resumed)), "commandReceipt:rejected");
  EXPECT_EQ(host->recordedCommandCount(), 2);

  // A permission answer the store cannot send: the warning, and a failure
  // receipt stored for every repeat of this claim.
  bridge->attached = false;
  // The same claim id as the first message, but the permission has a key of its own and so a
  // journal entry of its own.
  const OperationClaim answer = claimOf();
  const Bytes failed = reply(permission("p1"), answer);
  EXPECT_EQ(stateOf(failed), "commandReceipt:rejected");
  // The host never answered this command, so the receipt is a rejection with no time of
  // resolution.
  EXPECT_NE(text(failed).find(R"("resolvedAt":null)"), std::string::npos);
  const auto warnings = records->named("httpPermissionDispatchFailed");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, LogLevel::warning);
  EXPECT_EQ(Records::field(warnings[0], "failure"), "notAttached");
  EXPECT_EQ(Records::field(warnings[0], "operation"), "0A1B2C3D-000");
  OperationClaim answerResumed = answer;
  answerResumed.after = 0;
  EXPECT_EQ(reply(permission("p1"), answerResumed), failed);
  // Two messages and one permission reached the bridge. The two resumed claims were answered from
  // the journal.
  EXPECT_EQ(bridge->calls.load(), 3);
}

TEST_F(ActionRoad, WithoutABridgeOrAuthorizationACommandIsPendingAndNotRunUntilTheLeaseCloses) {
  engine->bridges.erase(Ecosystem::paseo);
  const OperationClaim claim = claimOf();
  EXPECT_EQ(stateOf(reply(message("a1", "m1"), claim)), "commandReceipt:pending");
  EXPECT_EQ(stateOf(reply(message("a1", "m1"), claim)), "commandReceipt:pending");
  // The bridge is back, but the entry opened without one is still there. A repeat must not run the
  // command now, because the journal can't tell whether it went out.
  engine->bridges[Ecosystem::paseo] = bridge;
  // The entry stays open until the journal's lease has passed; then a repeat
  // learns that the outcome is lost, and nothing is sent.
  clock->advance(MessageDeliveryJournal::Options{}.beginLease + 1s);
  // One second past the lease is enough to turn the open entry from pending to expired. Expired is
  // an answer, not a licence to run, so the bridge still sees no call.
  EXPECT_EQ(stateOf(reply(message("a1", "m1"), claim)), "commandReceipt:expired");
  EXPECT_EQ(bridge->calls.load(), 0);
  // An unauthorized dispatch is the cancellation error, for every kind.
  for (const std::string& body : {historyPage, message("a1", "m2")}) {
    // The history page is no action and would be refused in any case; that it too ends in
    // cancellation shows that authorization is checked before the kind.
    try {
      (void)reply(body, claim, [] { return false; });
      ADD_FAILURE() << body;
    } catch (const std::exception& e) {
      EXPECT_TRUE(support::isCancellation(e)) << body;
    }
  }
}

TEST_F(ActionRoad, AnEntryWrittenUnderTheUncountedKeyIsStillAnswered) {
  const std::string body = message("a1", "m1");
  const std::string old = HTTPActionAdmission::uncountedMessageKey(Ecosystem::paseo, {"a1", "", {}, "m1"});
  const Uuid earlier = Uuid::random();
  auto held = journal;
  await<bool>([held, old, earlier, body]() -> Task<bool> {
    (void)co_await held->begin(old, earlier, support::toBytes(body), false, std::nullopt);
    // The entry is closed with the same key and claim id that opened it. Its text is no real
    // receipt, so when it turns up in the events it can only have come from this entry.
    co_await held->finish(old, earlier, support::toBytes("stored receipt"), false);
    co_return true;
  });
  // The submit builds the counted key, under which nothing is stored, and has to find the answer
  // under the old one as well. Otherwise a message sent before the change of keys would go out
  // twice.
  EXPECT_EQ(events(submit(body)).at(1), "1 data stored receipt");
  EXPECT_EQ(bridge->calls.load(), 0);
}

TEST_F(ActionRoad, ACorruptedJournalEntryIsMovedAsideAndTheCommandRuns) {
  // The 2 is the length of "a1". The name must match the key admission builds for this message, or
  // the broken file would never be opened.
  const std::string key = "message:paseo:2:a1:m1";
  fs::create_directories(journalDirectory());
  // The stream is a temporary that closes at the end of this statement, so the file is complete on
  // disk before the request reads it.
  std::ofstream(journalDirectory() / MessageDeliveryJournal::fileName(key)) << "{not json";
  EXPECT_EQ(stateOf(reply(message("a1", "m1"), claimOf())), "commandReceipt:accepted");
  EXPECT_EQ(host->recordedCommandCount(), 1);
  std::size_t aside = 0;
  for (const auto& entry : fs::directory_iterator(journalDirectory())) {
    aside += entry.path().filename().string().find(".corrupt-") != std::string::npos ? 1 : 0;
  }
  // Exactly one file with the marker: the broken entry was renamed and not deleted, and the new
  // one was written under the proper name.
  EXPECT_EQ(aside, 1u);
}

// A process killed while its bridge sends (after the journal's begin, before
// its finish): the device's repeat, fresh or resumed, learns that the outcome
// is lost, and the message is not sent again.
TEST_F(ActionRoad, AProcessKilledBetweenBeginAndFinishLeavesAnOutcomeARepeatLearns) {
  const std::string body = message("a1", "m1");
  const OperationClaim first = submitAndClaim(Uuid::random(), support::toBytes(body));
  // Through this pipe the child says that it is inside the send. Killing it on a timer instead
  // could hit before `begin` or miss the send.
  int sending[2];
  ASSERT_EQ(::pipe(sending), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(sending[0]);
    // The child makes its own I/O context, clock, journal object and engine and does not run the
    // parent's. What the two processes share is the journal folder on disk and the pipe.
    boost::asio::io_context child;
    // Starts at the parent's time, so the times the child stores in the journal agree with the
    // clock the parent later reads them by.
    auto childClock = std::make_shared<support::ManualClock>(clock->now());
    auto childJournal = std::make_shared<MessageDeliveryJournal>(journalDirectory(), childClock);
    auto childEngine = std::make_shared<TestEngine>(std::make_shared<Records>(childClock), nullptr, childJournal);
    class Sending final : public HostBridging {
     public:
      explicit Sending(int fd) : fd_(fd) {}
      // An ordinary function and not a coroutine: it writes the mark as soon as it is called and
      // never returns, so `finish` can't be reached.
      Task<domain::CommandReceipt> handle(domain::DomainCommand) override {
        const char mark = 'S';
        (void)::write(fd_, &mark, 1);
        for (;;) ::pause();  // killed here, while the message goes out
      }
      support::AsyncStream<domain::TolmChange> changes() override {
        return support::makeAsyncStream<domain::TolmChange>().first;
      }

     private:
      int fd_;
    };
    childEngine->bridges[Ecosystem::paseo] = std::make_shared<Sending>(sending[1]);
    // The branches may be null because a message goes to the bridge and uses none of them.
    HTTPActionAdmission childAdmission(childEngine, nullptr, nullptr, nullptr);
    const Bytes payload = support::toBytes(body);
    // Prepares the entry with the same key, claim id and payload that the command is then run
    // with. The exit after the command is reached only if the bridge returns; it ends the child
    // without running the test framework's teardown a second time.
    support::testing::runToEnd(child, childJournal->prepare("message:paseo:2:a1:m1", first.id, payload));
    (void)support::testing::runToEnd(
        child, childAdmission.executeCommandOverHTTP(Ecosystem::paseo, domain::SendMessageCommand{"a1", "hello", {}, "m1"},
                                                     std::nullopt, std::nullopt, payload, "message:paseo:2:a1:m1",
                                                     first, [] { return true; }));
    ::_exit(3);
  }
  ::close(sending[1]);
  // The parent has closed its own writing end, so if the child ends early the read returns 0 and
  // the test fails instead of waiting forever.
  char mark = 0;
  ASSERT_EQ(::read(sending[0], &mark, 1), 1);
  ::close(sending[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by signal shows that the child was still in the send. Had the command returned, the
  // child would have exited normally with status 3 and this would fail.
  ASSERT_TRUE(WIFSIGNALED(status));

  // The device resumes the claim, then retries under a new one.
  OperationClaim resumed = first;
  // The test does not advance the clock first. An entry left open within a living process stays
  // pending until its lease has passed, but here the repeat learns at once that the outcome is
  // lost.
  resumed.after = 0;
  EXPECT_EQ(stateOf(reply(body, resumed)), "commandReceipt:expired");
  const auto retried = events(submit(body));
  // To the device the lost outcome is a normal answer: acceptance, a receipt in state expired,
  // completion. It is not a refusal, so the device gets a definite state.
  ASSERT_EQ(retried.size(), 3u);
  EXPECT_NE(retried[1].find(R"("state":"expired")"), std::string::npos);
  EXPECT_EQ(bridge->calls.load(), 0);
  EXPECT_EQ(host->recordedCommandCount(), 0);
}

// --- the dispatcher's own kinds ---------------------------------------------------------------

TEST_F(ActionRoad, AnOrganisationStateWriteIsCheckedStoredAndAnsweredWithTheWinner) {
  const OperationClaim claim = claimOf("fp", "D");
  // Builds the expected answer with the codec, for agent "a1" only. Time and writer are what the
  // checks tell apart.
  const auto snapshot = [](std::int64_t updatedAt, const std::string& deviceID) {
    return text(DataPlaneCodec::encodeOrgStateSnapshot(
        {OrgStateEntry{domain::ConversationKey{"companion:D", "a1"}, true, updatedAt, deviceID}}));
  };
  EXPECT_EQ(text(reply(orgState("companion:D", 10, "D"), claim)), snapshot(10, "D"));
  EXPECT_EQ(text(reply(orgState("companion:D", 10, "D"), claim)), snapshot(10, "D"));
  // A write older than the stored one, 9 against 10, is no error when the same device wrote both;
  // the answer carries the stored entry, so the device can catch up.
  EXPECT_EQ(text(reply(orgState("companion:D", 9, "D"), claim)), snapshot(10, "D"));
  // The largest value is refused below, while one less is accepted. Agent "a2" is used so that
  // this huge time doesn't block later writes for "a1".
  const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(text(reply(orgState("companion:D", largest - 1, "D", "a2"), claim)).find("companion:D") !=
                std::string::npos,
            true);
  // Each body breaks one rule for a claim of device "D": a writer other than the claim's device, a
  // host id of another device, a time of zero, a negative time, and the largest time.
  const std::string refused[] = {orgState("companion:D", 11, "E"), orgState("companion:E", 11, "D"),
                                 orgState("companion:D", 0, "D"), orgState("companion:D", -1, "D"),
                                 orgState("companion:D", largest, "D")};
  for (const auto& body : refused) {
    EXPECT_THROW((void)reply(body, claim), relay::RelayError) << body;
  }
  // A newer entry of another writer holds the key.
  engine->orgStore->apply(OrgStateEntry{domain::ConversationKey{"companion:D", "a3"}, false, 50, "E"});
  // 20 loses to the stored 50, and as the winner was written by "E" the request fails instead of
  // returning that entry. Compare the write at 9 above, where the winner was the device's own.
  EXPECT_THROW((void)reply(orgState("companion:D", 20, "D", "a3"), claim), relay::RelayError);
  // Time 30 would beat the stored 10, so the error can only come from the missing store.
  engine->orgStore = nullptr;
  EXPECT_THROW((void)reply(orgState("companion:D", 30, "D"), claim), relay::RelayError);
}

TEST_F(ActionRoad, PushControlSeesTheFingerprintAndIsAnsweredAsJson) {
  const OperationClaim claim = claimOf("the fingerprint", "the device");
  const std::string body = support::encodeJsonText(pairing::PushControlWire::Request(
      pairing::PushControlWire::Action::metadata));
  // Compact text with sorted keys, compared in full, so an added field shows up here.
  EXPECT_EQ(text(reply(body, claim)), R"({"action":"metadata","outcome":"metadata","version":3})");
  EXPECT_EQ(engine->pushDevices, (std::vector<std::string>{"the fingerprint"}));
}

}  // namespace action_admission_test
}  // namespace varn::connector
