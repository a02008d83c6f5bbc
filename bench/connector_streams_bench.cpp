// Device streams and the read mailbox, each beside a floor measured in the
// same run (bench/bench_ratio.h):
//
//   BM_StreamPublish     one 1 MiB change on a ready conversation stream:
//                        recorded, cut into 16 fragments, sealed per sequence
//                        and handed over in 3 batches (to a writer that keeps
//                        nothing), against sealing the same bytes in one
//                        buffer. Goal: at most 1.5x.
//   BM_HostSetupFanOut/N one host-setup change published to N watches (1, 10,
//                        100), against encoding one snapshot N times.
//   BM_HeadHalving       the bootstrap of a 50,000-message conversation head,
//                        halved to the reply bound, against encoding once the
//                        head that fits.
//   BM_ReadReply         a claimed timeline head read through the dispatcher
//                        (authorization, key, open, recognition, the store's
//                        head, encoding, seal) on the engine's test harness,
//                        against opening the request and sealing a reply of
//                        the same length. Goal: at most 2x.

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/engine/bridge_registry.h"
#include "connector/handlers/mailbox_faces.h"
#include "connector/handlers/stream_parts.h"
#include "connector/mailbox/read_mailbox.h"
#include "connector/mailbox/tests/keyed_face.h"
#include "connector/streams/host_setup_state.h"
#include "connector/streams/timeline_streams.h"
#include "domain/chat_message.h"
#include "domain/conversation_head.h"
#include "relay/relay_ciphers.h"
#include "relay/relay_read_channel.h"
#include "relay/relay_sessions.h"
#include "relay/relay_timeline_bootstrap_impl.h"
#include "store/tolm_store.h"
#include "support/json_codec.h"
#include "support/task_handle.h"

namespace connector_streams_bench {

using namespace varn;
using namespace varn::connector;

// Runs ready handlers until a pass finds none. restart() is needed before each poll() because an
// io_context that has run out of work stays stopped, and poll() would then return 0 at once even
// with new tasks queued. poll() never waits, so a timer that is not yet due does not hold this up;
// the loop gives up after 1000 passes.
void drain(boost::asio::io_context& ioc) {
  for (int i = 0; i < 1000; ++i) {
    ioc.restart();
    if (ioc.poll() == 0) return;
  }
}

void BM_StreamPublish(benchmark::State& state) {
  boost::asio::io_context ioc;
  auto clock = std::make_shared<support::ManualClock>();
  // Shared with the publish callback below: it counts the frames handed over and drops them, so
  // the writer adds next to nothing to the measured time.
  auto published = std::make_shared<std::atomic<std::size_t>>(0);
  TimelineStreamWriter writer;
  writer.start = [](TimelineStreamWriter::Channel, std::string,
                    bool) -> support::Task<std::optional<std::set<support::Uuid>>> { co_return std::nullopt; };
  writer.publish = [published](TimelineStreamWriter::Channel, std::vector<support::Bytes> frames, std::uint64_t,
                               std::string) -> support::Task<void> {
    *published += frames.size();
    co_return;
  };
  writer.close = [](TimelineStreamWriter::Channel, std::string) -> support::Task<void> { co_return; };
  auto streams = std::make_shared<DeviceTimelineStreams>(ioc.get_executor(), clock, writer);
  const support::Bytes key(32, 9);
  const support::Uuid id = support::Uuid::random();
  auto channel = std::make_shared<const relay::RelayTimelineStream>(
      std::make_shared<relay::RelaySessions>(relay::RelayHTTPEnvironment{ioc.get_executor(), clock, {}}),
      "https://relay.example", "connector", "device", id, support::Uuid::random(), false);
  relay::RelayTimelineCipher cipher(key, "connector", "device", id, false);
  // The change stream stays empty while measuring: feed sends nothing and is finished only at the
  // end, so the stream opened below stays open and every measured event arrives through record().
  auto [changes, feed] = support::makeAsyncStream<int>();
  DeviceTimelineStreams::Opening opening{id,       channel, cipher, "device",
                                         TimelineStreamScope::conversation(Ecosystem::paseo, "a"), false, {},
                                         [] { return std::string("token"); }, [] { return true; }};
  support::spawn(ioc.get_executor(), [streams, opening, changes = std::move(changes)]() mutable -> support::Task<void> {
    co_await streams->open<int>(std::move(opening), std::move(changes),
                                [](const int&) { return std::vector<support::Bytes>{}; });
  });
  // The open task has to run up to its wait on the empty change stream before the first record(),
  // so the opening is not part of any measured round.
  drain(ioc);
  const support::Bytes change(1'048'576, 'x');
  const auto subject = [&] {
    const std::size_t before = published->load();
    support::spawn(ioc.get_executor(), [&]() -> support::Task<void> {
      // The events are moved into record(), so each round needs its own copy of the 1 MiB change;
      // that copying counts in the subject's time and not in the floor's.
      std::vector<support::Bytes> events{change};
      co_await streams->record(id, std::move(events), std::nullopt);
    });
    drain(ioc);
    // 1,048,576 bytes over 16 fragments is 65,536 bytes of the change each. Any other count, such
    // as 0 when nothing was published, marks the run as failed, so a round that did less work
    // cannot pass as a fast one.
    if (published->load() != before + 16) state.SkipWithError("not all fragments were published");
  };
  // Incremented before use, so the floor seals with 1, 2, 3 and so on and never repeats a sequence
  // under this key.
  std::uint64_t sequence = 0;
  const auto floor = [&] { benchmark::DoNotOptimize(cipher.seal(change, ++sequence)); };
  bench::compareWithFloors(state, subject, bench::Floor{"seal", floor});
  // Ends the change stream so that the open task can finish, then runs it while the io_context and
  // the locals it uses still exist.
  feed.finish();
  drain(ioc);
}
BENCHMARK(BM_StreamPublish)->Iterations(20);

void BM_HostSetupFanOut(benchmark::State& state) {
  const auto watchers = static_cast<std::size_t>(state.range(0));
  boost::asio::io_context ioc;
  auto setup = std::make_shared<HostSetupState>(ioc.get_executor());
  std::vector<HostSetupState::Watch> watches;
  for (std::size_t i = 0; i < watchers; ++i) {
    // The index is captured by value because the loop variable is gone by the time drain() runs
    // the task. The watches spread over four device names: 10 watches give device-0 and device-1
    // three each and the other two two each.
    support::spawn(ioc.get_executor(), [&, i]() -> support::Task<void> {
      watches.push_back(co_await setup->open("device-" + std::to_string(i % 4)));
    });
  }
  drain(ioc);
  // Eight requests of 512 bytes go in before anything is timed, so the state holds 4,096 bytes of
  // request payload when the snapshot for the floor is taken.
  for (int i = 0; i < 8; ++i) {
    support::spawn(ioc.get_executor(), [&, i]() -> support::Task<void> {
      co_await setup->requestForAll("request-" + std::to_string(i), support::Bytes(512, 'r'));
    });
  }
  drain(ioc);
  int round = 0;
  const auto subject = [&] {
    support::spawn(ioc.get_executor(), [&]() -> support::Task<void> {
      // The round number makes each update differ from the one before, {"round":1} then
      // {"round":2}, so no round publishes an unchanged value.
      co_await setup->updateNeeds(support::toBytes("{\"round\":" + std::to_string(++round) + "}"));
    });
    drain(ioc);
  };
  pairing::HostSetupWire::Snapshot one;
  support::spawn(ioc.get_executor(), [&]() -> support::Task<void> { one = co_await setup->snapshot("device-0"); });
  drain(ioc);
  const auto floor = [&] {
    // The snapshot is encoded afresh for each watch, 100 times for N = 100. A ratio well below 1
    // there means that publishing costs less than one encoding per watch.
    for (std::size_t i = 0; i < watchers; ++i) benchmark::DoNotOptimize(support::encodeJson(one).dump());
  };
  bench::compareWithFloors(state, subject, bench::Floor{"encodeEach", floor});
}
BENCHMARK(BM_HostSetupFanOut)->Arg(1)->Arg(10)->Arg(100)->Iterations(20);

void BM_HeadHalving(benchmark::State& state) {
  domain::ConversationHead head;
  // 50,000 messages of 200 characters make 10,000,000 bytes of text before any JSON around them.
  for (int i = 0; i < 50'000; ++i) {
    domain::ChatMessage message;
    message.id = "message-" + std::to_string(i);
    message.agentID = "agent";
    message.parts.push_back(domain::MessagePart{domain::part::Text{{std::string(200, 'w'), false}}});
    head.messages.push_back(std::move(message));
  }
  const support::Bytes body = HTTPSReadMailbox::encodeTimelineHead(head, true, false, std::nullopt);
  // An untimed first encoding shows how many messages survive the halving; the count is read back
  // from the encoded body, so the floor follows the reply bound without knowing it.
  const auto kept = support::decodeJsonText<support::Json>(support::toString(body))["projection"]["messages"].size();
  domain::ConversationHead fitting = head;
  // Drops messages from the front and keeps the last ones. With kept at 12,500, for example, the
  // first 37,500 go and message-37500 becomes the first.
  fitting.messages.erase(fitting.messages.begin(), fitting.messages.end() - static_cast<std::ptrdiff_t>(kept));
  const auto subject = [&] { benchmark::DoNotOptimize(HTTPSReadMailbox::encodeTimelineHead(head, true, false, {})); };
  const auto floor = [&] {
    relay::RelayTimelineBootstrap<domain::ConversationHead> bootstrap;
    // The head is copied into a new bootstrap on each call, so the floor's time includes that copy
    // as well as the encoding.
    bootstrap.projection = fitting;
    bootstrap.snapshotOnly = true;
    benchmark::DoNotOptimize(support::encodeJsonText(bootstrap, {.dateForm = support::DateForm::iso8601}));
  };
  bench::compareWithFloors(state, subject, bench::Floor{"encodeFitting", floor});
  state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_HeadHalving)->Iterations(3);

void BM_ReadReply(benchmark::State& state) {
  const std::string connectorID = "connector-1";
  const std::string device = "relay-device-1";
  const std::string fingerprint = "0123456789abcdef";
  const support::Bytes key(32, 0x42);
  auto transport = std::make_shared<engine_fakes::FakeCloudTransport>();
  transport->origin = "https://relay.invalid";
  transport->connector = connectorID;
  engine_fakes::Harness::Options options;
  options.transport = transport;
  options.timelineStreams = timelineStreamsMaker();
  options.hostSetup = hostSetupMaker();
  engine_fakes::Harness h(std::move(options));
  // Fingerprint, device and key must be the same as those given to the cipher and the claim below,
  // or the face could not open the request.
  auto face = std::make_shared<keyed_face::KeyedFace>(mailboxEngine(h.core(), h.slots), fingerprint, device, key);
  auto mailbox = std::make_shared<HTTPSReadMailbox>(face);
  auto store = store::TolmStore::make(h.ioc.get_executor(), h.clock, std::chrono::seconds(600));
  h.core().bridges().registry().with([&](std::map<Ecosystem, std::shared_ptr<HostBridging>>& bridges) {
    // The request names paseo as its eco, so this is the entry that leads the read to the store.
    bridges[Ecosystem::paseo] = std::make_shared<keyed_face::StoreBridge>(store);
  });
  auto sessions = std::make_shared<relay::RelaySessions>(relay::RelayHTTPEnvironment{h.ioc.get_executor(), h.clock, {}});
  const HTTPReadCloud cloud{std::make_shared<const relay::RelayReadChannel>(sessions, transport->origin, connectorID,
                                                                            relay::RelayReadLane::history),
                            transport};
  const relay::RelayReadCipher cipher(key, connectorID, device, fingerprint, relay::RelayReadLane::history);
  using Direction = relay::RelayReadCipher::Direction;
  relay::RelayReadChannel::Claim claim;
  claim.operation = support::Uuid::random();
  claim.device = device;
  claim.fingerprint = fingerprint;
  claim.lease = support::Uuid::random();
  // The request carries the claim's operation as its requestID and is sealed under that same
  // operation. One claim serves all rounds, so each round handles identical bytes.
  const support::Json request = {{"kind", "timelineHead"},  {"eco", "paseo"},        {"v", 1},
                                 {"requestID", claim.operation.text()}, {"agentID", "agent-1"},
                                 {"snapshotOnly", true}};
  claim.ciphertext = cipher.seal(support::toBytes(request.dump()), claim.operation, Direction::request);
  std::size_t replyLength = 0;
  const auto subject = [&] {
    std::optional<support::Bytes> reply = h.run(mailbox->httpReadReply(claim, cloud, h.clock->monotonicNow()));
    if (!reply) state.SkipWithError("no reply");
    replyLength = reply ? reply->size() : 0;
  };
  // Runs once ahead of the comparison because the floor's plaintext is sized from replyLength,
  // which only the subject sets.
  subject();
  // Taking the seal's overhead off makes the floor's sealed reply as long as the real one. The
  // check keeps the unsigned subtraction from wrapping to a huge size when no reply came and the
  // length is 0.
  const support::Bytes plainReply(replyLength > relay::sealOverheadBytes ? replyLength - relay::sealOverheadBytes : 0,
                                  'r');
  const auto floor = [&] {
    benchmark::DoNotOptimize(cipher.open(claim.ciphertext, claim.operation, Direction::request));
    benchmark::DoNotOptimize(cipher.seal(plainReply, claim.operation, Direction::reply));
  };
  bench::compareWithFloors(state, subject, bench::Floor{"openAndSeal", floor});
  state.counters["replyBytes"] = static_cast<double>(replyLength);
  sessions->cancelAll();
  // The mailbox goes before the face it was built on, and both go while the harness and its
  // io_context are still alive.
  mailbox.reset();
  face.reset();
  store.reset();
}
BENCHMARK(BM_ReadReply)->Iterations(200);

}  // namespace connector_streams_bench
