// Control frames over the LAN road: ping and pong, resync, undecodable
// payloads, peer-closed notices, hellos through the hello lane.

#include <gtest/gtest.h>

#include "connector/ingress/control_payload.h"
#include "connector/ingress/tests/ingress_road.h"
#include "connector/scheduling/hello_serializer.h"
#include "connector/scheduling/transport_scheduler.h"

namespace control_frames_test {

using namespace ingress_road;
using observability::LogLevel;

const std::string hello = R"({"publicKey":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","deviceName":"Phone"})";

// Several services share the serviceCompleted event, so the tests tell them apart by the "service"
// field. Each call reads the log afresh, which lets it serve as a wait condition.
std::vector<observability::LogRecord> completions(IngressRoad& road, const std::string& service) {
  std::vector<observability::LogRecord> out;
  for (auto& record : road.harness().log->withEvent("serviceCompleted")) {
    if (fieldOf(record, "service") == service) out.push_back(record);
  }
  return out;
}

TEST(ControlFrames, APingOfASessionIsAnsweredWithAPongAndRecorded) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  road.sendControl(a, R"({"type":"ping"})");
  // The pong and the completion record are awaited separately, so the test does not depend on
  // which of them shows up first.
  road.road.waitUntil([&] { return a.controlTexts().size() == 1; });
  EXPECT_EQ(a.controlTexts()[0], R"({"type":"pong"})");
  road.road.waitUntil([&] { return completions(road, "ping").size() == 1; });
  const auto record = completions(road, "ping")[0];
  EXPECT_EQ(fieldOf(record, "outcome"), "ok");
  EXPECT_EQ(record.level, LogLevel::info);
  // This record is correlated by the first 12 characters of the connID, while the unmatched pong
  // record in the next test carries the whole text.
  EXPECT_EQ(record.corr, a.session.connID.text().substr(0, 12));
  // Without a session: nothing at all.
  Device& stranger = road.road.addStranger();
  // Counted only after the stranger was added, because adding one already logs an unmatched pong;
  // an earlier count would blame that record on the ping.
  const std::size_t records = road.harness().log->records().size();
  road.sendControl(stranger, R"({"type":"ping"})");
  road.road.settle();
  EXPECT_TRUE(stranger.controlTexts().empty());
  EXPECT_EQ(road.harness().log->records().size(), records);
  // A ping that is ignored still has to give back the bytes its frame was charged for.
  EXPECT_EQ(road.road.retainedBytes(), 0);
}

TEST(ControlFrames, PongsAreRecordedAsMatchedOrUnmatched) {
  IngressRoad road;
  Device& a = road.startWithDevice();  // attaching sent one pong already
  // Adding the stranger is enough to produce a pong without a session; the test sends none itself
  // and still expects one unmatched record.
  Device& stranger = road.road.addStranger();
  auto matched = road.harness().log->withEvent("heartbeatPong");
  ASSERT_EQ(matched.size(), 1u);
  EXPECT_EQ(matched[0].message, "pong cleared missedPongs");
  EXPECT_EQ(fieldOf(matched[0], "connID"), a.session.connID.text());
  auto unmatched = road.harness().log->withEvent("heartbeatPongUnmatched");
  ASSERT_EQ(unmatched.size(), 1u);
  EXPECT_EQ(unmatched[0].level, LogLevel::warning);
  EXPECT_EQ(unmatched[0].message, "pong for unknown connID");
  EXPECT_EQ(unmatched[0].corr, stranger.session.connID.text());
}

TEST(ControlFrames, AResyncRequestRaisesASignalWithOrWithoutASession) {
  IngressRoad road;
  // The signal stream is taken before the road starts, which is why this test calls start and
  // addDevice itself instead of startWithDevice.
  support::AsyncStream<ResyncSignal> signals = road.core().takeResyncSignals();
  road.start();
  Device& a = road.addDevice();
  Device& stranger = road.road.addStranger();
  road.sendControl(a, R"({"type":"resync"})");
  road.sendControl(stranger, R"({"type":"resync"})");
  // Signals come out in the order the requests were sent, the session's first and then the
  // stranger's.
  EXPECT_EQ(road.road.run(signals.next()), ResyncSignal::resyncRequest(a.session.connID));
  EXPECT_EQ(road.road.run(signals.next()), ResyncSignal::resyncRequest(stranger.session.connID));
  EXPECT_EQ(road.stats().resyncSignalsEmitted, 2);
  auto records = completions(road, "resync");
  // The second record is the stranger's. A resync completes with "ok" even without a session,
  // whereas a ping from a stranger leaves no record.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(fieldOf(records[1], "outcome"), "ok");
  EXPECT_EQ(fieldOf(records[1], "connID"), stranger.session.connID.text().substr(0, 12));
}

TEST(ControlFrames, AnUndecodablePayloadIsCountedAndDescribed) {
  // The expected shape is "stringMap" for an object holding only strings, the empty one included,
  // and "mixedValues" once another kind of value appears. The type is echoed if it is an
  // acceptable token, "opaque" if it is some other string, and "<absent>" if it is missing or no
  // string, as with {"type":7}.
  struct Case {
    std::string payload;
    std::string shape;
    std::string type;  // "<absent>" without one
  };
  const std::vector<Case> cases = {
      {R"({"type":"ping","x":1})", "mixedValues", "ping"},
      {"not json", "notJSON", "<absent>"},
      {"[1,2]", "notObject", "<absent>"},
      {"{}", "stringMap", "<absent>"},
      {R"({"type":"peer_closed"})", "stringMap", "peer_closed"},
      {R"({"type":"hello_2"})", "stringMap", "hello_2"},
      {R"({"type":"a-b"})", "stringMap", "opaque"},
      {R"({"type":"a b"})", "stringMap", "opaque"},
      {R"({"type":")" + std::string(32, 'x') + R"("})", "stringMap", std::string(32, 'x')},
      {R"({"type":")" + std::string(33, 'x') + R"("})", "stringMap", "opaque"},
      {R"({"type":"","n":null})", "mixedValues", "opaque"},
      {R"({"type":7})", "mixedValues", "<absent>"},
  };
  IngressRoad road;
  Device& a = road.startWithDevice();
  // Twelve payloads are more than the ten lines a session gets at once. Without the pause after
  // each, the last ones could be suppressed and the records would no longer line up with the cases
  // by index.
  for (const Case& c : cases) {
    road.sendControl(a, c.payload);
    road.harness().advance(std::chrono::seconds(1));  // within the session's line budget
  }
  auto records = road.harness().log->withEvent("controlUndecoded");
  ASSERT_EQ(records.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].payload);
    EXPECT_EQ(records[i].level, LogLevel::warning);
    EXPECT_EQ(records[i].message, "control payload dropped");
    EXPECT_EQ(fieldOf(records[i], "shape"), cases[i].shape);
    EXPECT_EQ(fieldOf(records[i], "type"), cases[i].type);
    // The payload itself is not expected in the record, only its size, for example 8 for "not
    // json".
    EXPECT_EQ(fieldOf(records[i], "bytes"), std::to_string(cases[i].payload.size()));
    EXPECT_EQ(fieldOf(records[i], "connID"), a.session.connID.text());
  }
  EXPECT_EQ(road.stats().badFrames, static_cast<std::int64_t>(cases.size()));
  EXPECT_EQ(road.road.retainedBytes(), 0);
}

// Undecodable payloads sent at will: every one counted, a session's lines
// held to its budget (ten at once, one a second), the next line saying how
// many were left out.
TEST(ControlFrames, UndecodablePayloadsAtWillGetABoundedNumberOfLines) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  // The clock stands still during the loop, so no part of the line budget comes back and exactly
  // the first ten payloads are logged.
  for (int i = 0; i < 300; ++i) road.sendControl(a, "not json");
  EXPECT_EQ(road.stats().badFrames, 300);
  EXPECT_EQ(road.harness().log->count("controlUndecoded"), 10u);
  road.harness().advance(std::chrono::seconds(1));
  road.sendControl(a, "not json");
  auto records = road.harness().log->withEvent("controlUndecoded");
  ASSERT_EQ(records.size(), 11u);
  // Of the 300 payloads 10 were logged, which leaves 290. The 301st is the line that reports them
  // and does not count itself.
  EXPECT_EQ(fieldOf(records.back(), "suppressed"), "290");
  EXPECT_EQ(road.road.retainedBytes(), 0);
}

TEST(ControlFrames, APeerClosedNoticeClosesOnlyItsOwnConnection) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  Device& b = road.addDevice();
  // Builds the notice for any connID, in lower case on request, to show that the ID is matched by
  // value and not by its spelling. The cast to unsigned char is needed because std::tolower is
  // undefined for negative char values.
  auto notice = [](const support::Uuid& id, bool lower) {
    std::string text = id.text();
    if (lower) {
      for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return R"({"type":"peer_closed","connID":")" + text + R"("})";
  };
  // A notice on a's connection naming b is refused; b stays.
  road.sendControl(a, notice(b.session.connID, false));
  auto foreign = road.harness().log->withEvent("peerClosedForeign");
  ASSERT_EQ(foreign.size(), 1u);
  EXPECT_EQ(foreign[0].level, LogLevel::warning);
  EXPECT_EQ(fieldOf(foreign[0], "named"), b.session.connID.text());
  // Asks the engine anew on each call, so the same lambda works in plain checks and as the
  // condition of the wait below.
  auto sessions = [&] { return engine_fakes::EngineProbe(road.core()).sessionCount(); };
  EXPECT_EQ(sessions(), 2u);
  // Its own connID in another letter case closes it.
  road.sendControl(a, notice(a.session.connID, true));
  road.road.waitUntil([&] { return sessions() == 1; });
  auto closed = road.harness().log->withEvent("sessionClosed");
  // Exactly one record also proves that the refused notice closed nothing, neither b nor the
  // connection it came in on.
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(fieldOf(closed[0], "trigger"), "relayPeerClosed");
  EXPECT_EQ(fieldOf(closed[0], "connID"), a.session.connID.text());
  // For a connection without a session: only the unmatched record.
  Device& stranger = road.road.addStranger();
  road.sendControl(stranger, notice(stranger.session.connID, false));
  auto unmatched = road.harness().log->withEvent("peerClosedUnmatched");
  ASSERT_EQ(unmatched.size(), 1u);
  EXPECT_EQ(unmatched[0].level, LogLevel::debug);
  EXPECT_EQ(unmatched[0].message, "peer_closed for unknown connID");
  // Unlike an unmatched pong, this record has no correlation ID at all.
  EXPECT_EQ(unmatched[0].corr, std::nullopt);
  EXPECT_EQ(sessions(), 1u);
}

TEST(ControlFrames, AHelloRunsOnceUnderTheSerializerAndARepeatOnTheSameLegIsCoalesced) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  // The handler captures this flag by reference and polls it every 10 ms of the harness clock. A
  // hello therefore stays live until the test both sets the flag and advances the clock.
  bool release = false;
  road.pairing()->onHello = [&](const FakePairing::HelloCall&,
                                std::function<support::Task<void>()> identity) -> support::Task<void> {
    EXPECT_TRUE(road.core().helloSerializer().isHeld());
    while (!release) co_await road.core().clock().sleep(std::chrono::milliseconds(10));
    co_await identity();
  };
  road.sendControl(a, hello);
  // Sent while the first hello is still held in the handler. Were that one finished, this would be
  // a new attempt, as the end of the test shows.
  road.sendControl(a, hello);
  road.road.settle();
  EXPECT_EQ(road.pairing()->hellos.size(), 1u);
  EXPECT_EQ(road.harness().log->count("helloStarted"), 2u);
  const auto started = road.harness().log->withEvent("helloStarted")[0];
  EXPECT_EQ(started.category, "kiv.service");
  EXPECT_EQ(started.corr, a.session.connID.text().substr(0, 12));
  EXPECT_EQ(fieldOf(started, "queueMs"), "0");
  // Taken as a copy because hellos gains another entry later, and this attempt is still needed
  // then for the comparison.
  const FakePairing::HelloCall call = road.pairing()->hellos[0];
  EXPECT_EQ(call.connID, a.session.connID);
  EXPECT_EQ(call.legGeneration, road.road.generation());
  EXPECT_EQ(call.hello.deviceName, "Phone");
  // The same hello on another leg generation is a new attempt, not a repeat.
  const auto bytes = static_cast<std::int64_t>(hello.size());
  // handleControl is called directly here, so the test does the accounting that goes before it:
  // the bytes are charged for the same connection, leg and size that are then handed over.
  road.core().scheduler().charge(a.session.connID, std::nullopt, call.legGeneration + 1, bytes);
  auto hold = std::make_shared<RawHold>();
  hold->bytes = bytes;
  road.road.run(road.ingress().handleControl(controlHeaderOf(a.session.connID), bytesOf(hello),
                                             road.core().clock().monotonicNow(), call.legGeneration + 1, hold));
  // The new attempt now owns the bytes, so the test must not release them itself.
  EXPECT_EQ(hold->bytes, 0);
  // A hello still running at its deadline has expired for the hello handler.
  EXPECT_FALSE(road.core().scheduler().helloExpired(call.attempt));
  // The handler is still polling, as release is false, so the passing of time alone turns
  // helloExpired from false to true.
  road.harness().advance(std::chrono::seconds(30));
  EXPECT_TRUE(road.core().scheduler().helloExpired(call.attempt));
  release = true;
  // Two poll intervals, enough for the sleeping handler to wake up and see the flag.
  road.harness().advance(std::chrono::milliseconds(20));
  road.road.waitUntil([&] { return !road.core().helloSerializer().isHeld(); });
  road.road.settle();
  // Both attempts are over: the one that was handled and the one on the other leg, which was
  // waiting behind it.
  EXPECT_EQ(road.core().scheduler().snapshot().helloLive, 0u);
  EXPECT_EQ(road.pairing()->hellos.size(), 1u);  // the other leg's attempt is not current: never handled
  // Finished: the next hello on the same leg is a new attempt.
  road.sendControl(a, hello);
  // The flag stays set, so this hello passes through the handler without being held.
  road.road.waitUntil([&] { return road.pairing()->hellos.size() == 2; });
  EXPECT_NE(road.pairing()->hellos[1].attempt, call.attempt);
  EXPECT_EQ(road.retainedAfterSettle(), 0);
}

TEST(ControlFrames, AHelloOfAReplacedLegNeverReachesTheHandler) {
  IngressRoad road;
  road.start();
  const support::Uuid conn = support::Uuid::random();
  pairing::RelayFrameHeader header = controlHeaderOf(conn);
  const support::Bytes payload = bytesOf(hello);
  const auto bytes = static_cast<std::int64_t>(payload.size());
  // Seven generations ahead of the road's own, so the leg is not the current one. The charge and
  // the call below must name the same generation.
  road.core().scheduler().charge(conn, std::nullopt, road.road.generation() + 7, bytes);
  auto hold = std::make_shared<RawHold>();
  hold->bytes = bytes;
  road.road.run(road.ingress().handleControl(header, payload, road.core().clock().monotonicNow(),
                                             road.road.generation() + 7, hold));
  EXPECT_EQ(hold->bytes, 0);  // the attempt took the bytes over
  road.road.settle();
  // The hello was accepted, then discarded before the handler ran. The checks that follow show
  // that it left neither the serializer held, nor a live attempt, nor any retained bytes.
  EXPECT_TRUE(road.pairing()->hellos.empty());
  EXPECT_FALSE(road.core().helloSerializer().isHeld());
  EXPECT_EQ(road.core().scheduler().snapshot().helloLive, 0u);
  EXPECT_EQ(road.road.retainedBytes(), 0);
}

TEST(ControlFrames, HellosBeyondTheQueueBoundAreDroppedAndLeaveTheirBytesToThePump) {
  IngressRoad road;
  road.start();
  bool release = false;
  road.pairing()->onHello = [&](const FakePairing::HelloCall&,
                                std::function<support::Task<void>()> identity) -> support::Task<void> {
    while (!release) co_await road.core().clock().sleep(std::chrono::milliseconds(10));
    co_await identity();
  };
  const std::uint64_t leg = road.road.generation();
  const support::Bytes payload = bytesOf(hello);
  const auto bytes = static_cast<std::int64_t>(payload.size());
  const SchedulingPolicy& policy = road.core().scheduler().policy();
  // One batch runs while another waits: with 2 slots and 8 queue places, say, 10 hellos would be
  // admitted and the loop would send 13.
  const auto admitted = static_cast<std::size_t>(policy.helloSlots + policy.maxQueuedHellos);
  std::vector<std::shared_ptr<RawHold>> holds;
  for (std::size_t i = 0; i < admitted + 3; ++i) {
    // A fresh connID for each hello, since repeats on one connection and leg would be coalesced
    // and never fill the queue.
    const support::Uuid conn = support::Uuid::random();
    road.core().scheduler().charge(conn, std::nullopt, leg, bytes);
    auto hold = std::make_shared<RawHold>();
    hold->bytes = bytes;
    road.road.run(road.ingress().handleControl(controlHeaderOf(conn), payload, road.core().clock().monotonicNow(),
                                               leg, hold));
    holds.push_back(hold);
    // Releasing leaves hold->bytes as it is, and the count after the loop relies on that to
    // recognize the dropped hellos.
    if (hold->bytes > 0) road.core().scheduler().release(conn, hold->bytes, true);  // as the pump does
  }
  std::size_t kept = 0;
  for (const auto& hold : holds) kept += hold->bytes > 0 ? 1 : 0;
  EXPECT_EQ(kept, 3u);
  // Only a lower bound for the records; the exact number of dropped hellos is checked through the
  // holds.
  EXPECT_GE(road.harness().log->count("helloDropped"), 1u);
  release = true;
  road.harness().advance(std::chrono::milliseconds(20));
  road.road.waitUntil([&] { return road.pairing()->hellos.size() == admitted; });
  // A call is listed in hellos before its handler ends, so reaching the admitted number is not
  // enough; the bytes are checked once no attempt is live.
  road.road.waitUntil([&] { return road.core().scheduler().snapshot().helloLive == 0; });
  EXPECT_EQ(road.road.retainedBytes(), 0);
}

// The engine's owner lets it go while a hello waits for the agent/model lane:
// the hello keeps the engine until its body ends, so nothing it touches after
// the wait is gone (AddressSanitizer reports the use otherwise).
TEST(ControlFrames, AHelloWaitingForTheLaneKeepsTheEngineUntilItsBodyEnds) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  // This is what makes the hello below wait for the lane, so that the engine can be let go in the
  // middle of it.
  engine_fakes::EngineProbe(road.core()).unresolveFirstAgentModelAttempt();
  const std::string laneHello =
      R"({"publicKey":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","deviceName":"Phone","rb":"1","amLane":"1"})";
  road.sendControl(a, laneHello);
  road.road.settle();
  // Started but not yet handled means the body is suspended in its wait. These are ASSERTs because
  // the rest would prove nothing otherwise.
  ASSERT_EQ(road.harness().log->count("helloStarted"), 1u);
  ASSERT_TRUE(road.pairing()->hellos.empty());  // waiting for the lane
  // A weak pointer, so that watching the engine does not keep it alive. After the reset the test
  // touches the engine only through this.
  const std::weak_ptr<EngineCore> engine = road.core().weak_from_this();
  road.harness().engine.reset();
  // The harness has given up its reference, so the engine is now alive only because of the waiting
  // hello.
  EXPECT_FALSE(engine.expired());
  // The wait ends within its second; the body then finds its leg gone.
  for (int step = 0; step < 60 && !engine.expired(); ++step) road.harness().advance(std::chrono::milliseconds(20));
  // Up to 60 steps of 20 ms make 1.2 seconds, a little more than the wait can last, and the loop
  // ends as soon as the engine is gone. An engine still alive here would mean a reference that is
  // never dropped.
  EXPECT_TRUE(engine.expired());
}

// Tokens of 1 to 32 ASCII letters, digits or underscores are kept as they are. Anything else
// becomes "opaque" as a whole and is not shortened: 33 characters do not yield the first 32.
TEST(ControlPayload, TheTypeTokenRule) {
  EXPECT_EQ(controlTypeToken("ping"), "ping");
  EXPECT_EQ(controlTypeToken("A_9"), "A_9");
  EXPECT_EQ(controlTypeToken(""), "opaque");
  EXPECT_EQ(controlTypeToken("\xC3\xA9t\xC3\xA9"), "opaque");  // letters, but not ASCII
  EXPECT_EQ(controlTypeToken(std::string(32, 'a')), std::string(32, 'a'));
  EXPECT_EQ(controlTypeToken(std::string(33, 'a')), "opaque");
}

}  // namespace control_frames_test
