// Presence: the Mac's heartbeat socket against the test relay (acks, wrong
// acks, missing acks, cancellation, close codes), a device's snapshot, watch
// and follow, and one follow attempt with scripted halves.

#include "relay/relay_presence.h"

#include <gtest/gtest.h>

#include <mutex>

#include "net/callback_completion.h"
#include "relay/tests/relay_channel_fixture.h"
#include "relay/tests/relay_test_support.h"

namespace varn::relay {
namespace relay_presence_test {

using namespace std::chrono_literals;
using support::Task;
using testing::TestRelay;
using Status = RelayHostStatus;

// Runs a real presence client against the test relay, with the client's pauses and allowances on
// the fixture's clock.
struct PresenceTest : testing::RelayChannelTest {
  std::shared_ptr<RelayPresence> presence = std::make_shared<RelayPresence>(sessions, relay.origin());
  // Counts the acknowledgement callbacks of all heartbeats in one test; it is not reset between
  // them.
  int acknowledged = 0;

  // Each call starts a separate heartbeat. The coroutine holds its own pointer to the presence, so
  // that object lives as long as the heartbeat runs.
  std::shared_ptr<testing::Running<void>> heartbeat(std::string connector = "conn-1") {
    auto value = presence;
    return start<void>([this, value, connector]() -> Task<void> {
      co_await value->heartbeat(connector, "kiv-token", [this] { ++acknowledged; });
    });
  }
};

TEST_F(PresenceTest, BeatsAreAcknowledgedAndRepeatedEveryTwelveSeconds) {
  auto beating = heartbeat();
  runUntil([&] { return acknowledged == 1; });
  EXPECT_TRUE(relay.online("conn-1"));
  // One second short of the pause: no second beat may have been sent. The next second completes
  // the twelve and releases it.
  advance(11s);
  settle();
  EXPECT_EQ(relay.beatsReceived(), 1u);
  advance(1s);
  runUntil([&] { return acknowledged == 2; });
  EXPECT_EQ(relay.beatsReceived(), 2u);
  const auto upgrade = relay.requestsTo("/presence/v1/kiv/conn-1");
  ASSERT_EQ(upgrade.size(), 1u);  // one socket carries every beat
  EXPECT_EQ(upgrade[0].headers.find("Authorization"), "Bearer kiv-token");

  // Cancelled in the pause: the socket closes normally and the pause's
  // cancellation ends the heartbeat.
  beating->handle.cancel();
  runUntil([&] { return beating->ended(); });
  EXPECT_TRUE(isCancellation(errorOf(beating)));
  runUntil([&] { return !relay.presenceCloseCodes().empty(); });
  EXPECT_EQ(relay.presenceCloseCodes(), std::vector<std::uint16_t>{1000});
}

// An acknowledgement with the wrong content or frame type fails at once as invalidResponse. One
// that never comes fails as deadlineExceeded, and only after the full allowance.
TEST_F(PresenceTest, AWrongOrMissingAcknowledgementEndsTheHeartbeat) {
  struct Case {
    TestRelay::AckMode mode;
    RelayTransportError expected;
  };
  for (const Case& c : {Case{TestRelay::AckMode::upperCase, RelayTransportError::invalidResponse},
                        Case{TestRelay::AckMode::binary, RelayTransportError::invalidResponse},
                        Case{TestRelay::AckMode::withhold, RelayTransportError::deadlineExceeded}}) {
    relay.setAckMode(c.mode);
    const auto closes = relay.presenceCloseCodes().size();
    // This case's own beat: the count goes on from the cases before, and
    // the clock must not move before the beat is out (while the socket
    // still opens, the allowance would end a connect, not a wait).
    const auto beats = relay.beatsReceived();
    auto beating = heartbeat();
    // The beat has reached the relay and something is asleep on the clock, so moving the clock now
    // counts against the wait for the acknowledgement.
    runUntil([&] { return relay.beatsReceived() > beats && clock->pendingSleepers() > 0; });
    if (c.mode == TestRelay::AckMode::withhold) {
      // 7 s must not end the heartbeat and the eighth must, which pins the allowance to 8 s.
      advance(7s);
      settle();
      EXPECT_FALSE(beating->ended());
      advance(1s);
    }
    runUntil([&] { return beating->ended(); });
    EXPECT_EQ(relayError(errorOf(beating)), RelayError(c.expected));
    // The relay's list of close codes goes on from case to case, so this case's close is the entry
    // after the count taken at its start.
    runUntil([&] { return relay.presenceCloseCodes().size() == closes + 1; });
    // A failed acknowledgement closes with 1001, whereas a cancelled heartbeat closes with 1000.
    EXPECT_EQ(relay.presenceCloseCodes().back(), 1001) << static_cast<int>(c.mode);
    relay.clearRequests();
  }
  // None of the three answers may reach the caller as an acknowledgement.
  EXPECT_EQ(acknowledged, 0);
}

TEST_F(PresenceTest, ASocketDroppedMidBeatOrAnAnswerOverTheLimitFailsWithTheSocketsError) {
  for (const auto mode : {TestRelay::AckMode::drop, TestRelay::AckMode::oversized}) {
    relay.setAckMode(mode);
    const auto beats = relay.beatsReceived();
    auto beating = heartbeat();
    runUntil([&] { return beating->ended(); });
    // Exactly one beat more: the heartbeat ends with the failure and does not reconnect by itself.
    EXPECT_EQ(relay.beatsReceived(), beats + 1);
    // Here the socket failed, not the protocol, so the error carries a URL code and is no relay
    // error.
    EXPECT_FALSE(relayError(errorOf(beating))) << static_cast<int>(mode);
    EXPECT_NE(urlCode(errorOf(beating)), 0) << static_cast<int>(mode);
  }
  EXPECT_EQ(acknowledged, 0);
}

// The clock is never moved here, so the heartbeat can end only through the cancellation and not
// through the allowance for the missing acknowledgement.
TEST_F(PresenceTest, CancellingABeatClosesTheSocketAtOnce) {
  relay.setAckMode(TestRelay::AckMode::withhold);
  auto beating = heartbeat();
  runUntil([&] { return relay.beatsReceived() == 1; });
  beating->handle.cancel();
  runUntil([&] { return beating->ended(); });  // no 8 seconds pass
  EXPECT_TRUE(isCancellation(errorOf(beating)));
  runUntil([&] { return !relay.presenceCloseCodes().empty(); });
  EXPECT_EQ(relay.presenceCloseCodes(), std::vector<std::uint16_t>{1000});
}

TEST_F(PresenceTest, ARefusedHandshakeAndBadIdsFail) {
  relay.script([](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
    // Only the WebSocket upgrade gets the scripted answer.
    if (!request.upgrade) return std::nullopt;
    return TestRelay::ScriptedReply{302, {{"Location", "/elsewhere"}}};
  });
  auto refused = heartbeat();
  runUntil([&] { return refused->ended(); });
  EXPECT_NE(urlCode(errorOf(refused)), 0);  // the socket's own error
  // The redirect is not followed, so the Authorization header is not carried to another path.
  EXPECT_TRUE(relay.requestsTo("/elsewhere").empty());
  // Empty, with a dot, with a space, and with letters outside ASCII: the connector becomes part of
  // the request path, and these are refused as configuration errors.
  for (const char* bad : {"", "a.b", "a b", "\xC3\xA9t\xC3\xA9"}) {
    auto failing = heartbeat(bad);
    runUntil([&] { return failing->ended(); });
    EXPECT_EQ(relayError(errorOf(failing)), RelayError(RelayTransportError::invalidConfiguration)) << bad;
  }
  // The single request is the refused handshake from above. The bad ids failed before anything was
  // sent.
  EXPECT_EQ(relay.requestsTo("/presence").size(), 1u);
  relay.clearScripts();
  // Capitals, digits, underscore and hyphen are all accepted.
  auto mixed = heartbeat("Conn_9-x");
  runUntil([&] { return acknowledged == 1; });
}

// A heartbeat's socket is held (for close) only while it runs: a Mac whose
// relay stays unreachable, retrying, must not grow a list of dead sockets.
TEST_F(PresenceTest, EachHeartbeatLetsGoOfItsSocketWhenItEnds) {
  relay.script([](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
    if (!request.upgrade) return std::nullopt;
    return TestRelay::ScriptedReply{503, {}};
  });
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto refused = heartbeat();
    // Waiting for the end matters: the socket has to be released by the time the heartbeat's task
    // is over, so the count below needs no further wait.
    runUntil([&] { return refused->ended(); });
  }
  EXPECT_EQ(presence->heartbeatSockets(), 0u);
  relay.clearScripts();
  auto beating = heartbeat();
  runUntil([&] { return acknowledged == 1; });
  // A count of one while running shows that the zeros mean release, not that sockets are never
  // recorded.
  EXPECT_EQ(presence->heartbeatSockets(), 1u);
  beating->handle.cancel();
  runUntil([&] { return beating->ended(); });
  EXPECT_EQ(presence->heartbeatSockets(), 0u);
}

// The scheme is matched without regard to case, wss becomes https, the port stays and a lone
// trailing slash goes. Unencrypted schemes, a path, query, fragment, user part or missing scheme
// give nullopt.
TEST_F(PresenceTest, TheHttpsOriginRule) {
  EXPECT_EQ(RelayPresence::httpsOrigin("wss://relay.example:8443/"), "https://relay.example:8443");
  EXPECT_EQ(RelayPresence::httpsOrigin("WSS://relay.example"), "https://relay.example");
  EXPECT_EQ(RelayPresence::httpsOrigin("HTTPS://relay.example"), "https://relay.example");
  for (const char* refused :
       {"ws://relay.example", "http://relay.example", "https://relay.example/a", "https://relay.example?q",
        "https://relay.example#f", "https://u@relay.example", "relay.example", ""}) {
    EXPECT_EQ(RelayPresence::httpsOrigin(refused), std::nullopt) << refused;
  }
  // The constructor applies the same rule and throws, so no presence object exists with such an
  // origin.
  EXPECT_EQ(testing::failureOf([&] { RelayPresence(sessions, "http://relay.example"); }),
            RelayError(RelayTransportError::invalidConfiguration));
}

TEST_F(PresenceTest, ADeviceReadsASnapshotAndFollowsChanges) {
  // Callers ask with grant tokens and get answers by connector. Only conn-1 has a heartbeat, so
  // conn-2 must come back as offline and not be left out.
  relay.grant("grant-1", "conn-1");
  relay.grant("grant-2", "conn-2");
  auto beating = heartbeat("conn-1");
  runUntil([&] { return acknowledged == 1; });

  const auto statuses = await<std::map<std::string, Status>>([this]() -> Task<std::map<std::string, Status>> {
    std::vector<std::string> tokens = {"grant-1", "grant-2"};
    co_return co_await presence->snapshot(std::move(tokens));
  });
  EXPECT_EQ(statuses, (std::map<std::string, Status>{{"conn-1", Status::online}, {"conn-2", Status::offline}}));
  const auto request = relay.requestsTo("/presence/v1/snapshot").back();
  EXPECT_EQ(support::toString(request.body), R"({"tokens":["grant-1","grant-2"]})");
  // The grant tokens in the body are the whole authorization of a snapshot; the heartbeat, in
  // contrast, sends a bearer token.
  EXPECT_FALSE(request.headers.contains("Authorization"));

  // No tokens and 33 tokens are both refused as configuration errors.
  for (const std::size_t count : {0u, 33u}) {
    auto failing = start<std::map<std::string, Status>>([this, count]() -> Task<std::map<std::string, Status>> {
      std::vector<std::string> tokens(count, "g");
      co_return co_await presence->snapshot(std::move(tokens));
    });
    runUntil([&] { return failing->ended(); });
    EXPECT_EQ(relayError(errorOf(failing)), RelayError(RelayTransportError::invalidConfiguration));
  }

  std::vector<std::pair<std::string, Status>> updates;
  // Writes to a local vector by reference, so the follow has to end before this test returns. The
  // cancellation and the wait at the end see to that.
  RelayPresence::Update record = [&](std::string connector, Status status) -> Task<void> {
    updates.emplace_back(std::move(connector), status);
    co_return;
  };
  auto following = start<void>([this, record]() -> Task<void> {
    std::vector<std::string> tokens = {"grant-1", "grant-2"};
    std::set<std::string> connectors = {"conn-1", "conn-2"};
    co_await presence->follow(std::move(tokens), std::move(connectors), record);
  });
  runUntil([&] { return updates.size() >= 2; });
  // The map keeps the first report for each connector, which is the state that the follow started
  // from.
  std::map<std::string, Status> seen(updates.begin(), updates.end());
  EXPECT_EQ(seen, (std::map<std::string, Status>{{"conn-1", Status::online}, {"conn-2", Status::offline}}));

  // The Mac goes away: its device sees it.
  beating->handle.cancel();
  runUntil([&] {
    return !updates.empty() && updates.back() == std::pair<std::string, Status>{"conn-1", Status::offline};
  });

  // Cancelling `follow` ends it without reporting `unknown`.
  const auto before = updates.size();
  following->handle.cancel();
  runUntil([&] { return following->ended(); });
  // A cancelled follow returns normally, unlike a heartbeat, which ends with the cancellation as
  // its error.
  EXPECT_TRUE(following->result) << "follow failed";
  EXPECT_EQ(updates.size(), before);
}

// One body of exactly the limit is parsed, and one that is a single byte longer fails as
// invalidResponse.
TEST_F(PresenceTest, ASnapshotBodyIsReadToItsLimitAndNoFurther) {
  for (const std::size_t size : {RelayPresence::maxSnapshotBytes, RelayPresence::maxSnapshotBytes + 1}) {
    relay.clearScripts();
    relay.script([size](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
      if (request.path != "/presence/v1/snapshot") return std::nullopt;
      std::string body = R"([{"connector":"conn-1","online":true}])";
      // Trailing spaces are valid after a JSON value, so the two bodies differ in size and not in
      // meaning.
      body.append(size - body.size(), ' ');
      return TestRelay::ScriptedReply{200, {{"Content-Type", "application/json"}}, support::toBytes(body)};
    });
    auto reading = start<std::map<std::string, Status>>([this]() -> Task<std::map<std::string, Status>> {
      std::vector<std::string> tokens = {"grant-1"};
      co_return co_await presence->snapshot(std::move(tokens));
    });
    runUntil([&] { return reading->ended(); });
    if (size == RelayPresence::maxSnapshotBytes) {
      ASSERT_TRUE(reading->result) << size;
      EXPECT_EQ(*reading->result, (std::map<std::string, Status>{{"conn-1", Status::online}}));
    } else {
      EXPECT_EQ(relayError(errorOf(reading)), RelayError(RelayTransportError::invalidResponse)) << size;
    }
  }
}

TEST_F(PresenceTest, FollowBacksOffAfterShortAttempts) {
  // When each attempt's snapshot request reached the relay, on the client's clock.
  auto attemptAt = std::make_shared<std::vector<support::Instant>>();
  // Guards attemptAt, which the relay's script fills while the test body reads it. Both are shared
  // pointers because the relay belongs to the fixture and its script can outlive this body's
  // locals.
  auto attemptMutex = std::make_shared<std::mutex>();
  relay.script([this, attemptAt, attemptMutex](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
    if (!request.path.starts_with("/presence/v1/")) return std::nullopt;
    if (request.path == "/presence/v1/snapshot") {
      std::lock_guard lock(*attemptMutex);
      attemptAt->push_back(clock->monotonicNow());
    }
    // The snapshot and the watch both fail, so each attempt is over quickly and counts as short.
    return TestRelay::ScriptedReply{500};
  });
  std::vector<support::Instant> unknownAt;
  RelayPresence::Update record = [&](std::string, Status status) -> Task<void> {
    // The report of unknown marks the end of an attempt, and the pause is measured from there.
    if (status == Status::unknown) unknownAt.push_back(clock->monotonicNow());
    co_return;
  };
  auto following = start<void>([this, record]() -> Task<void> {
    std::vector<std::string> tokens = {"grant"};
    std::set<std::string> connectors = {"conn-1"};
    co_await presence->follow(std::move(tokens), std::move(connectors), record);
  });
  // Short attempts double the pause from 1 s up to 15 s, and it stays there.
  const std::vector<double> expected = {1, 2, 4, 8, 15, 15};
  const auto attempts = [&] {
    std::lock_guard lock(*attemptMutex);
    return attemptAt->size();
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    runUntil([&] { return unknownAt.size() > i; });
    // Most of the pause in one move (a shorter pause would show as a request
    // at this instant), the rest in small steps.
    advance(std::chrono::duration_cast<support::Duration>(std::chrono::duration<double>(expected[i] - 0.3)));
    // The first attempt has no pause before it, so the pause with index i ends at request i + 2.
    runWithTime([&] { return attempts() > i + 1; }, 50ms);
  }
  runUntil([&] { return unknownAt.size() > expected.size(); });
  following->handle.cancel();
  runUntil([&] { return following->ended(); });
  std::lock_guard lock(*attemptMutex);
  ASSERT_GT(attemptAt->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // From the report that ends an attempt to the next attempt's request.
    const double pause = std::chrono::duration<double>((*attemptAt)[i + 1] - unknownAt[i]).count();
    EXPECT_GE(pause, expected[i]) << i;
    // Up to 250 ms of jitter, and test-clock steps taken while the request
    // travels to the relay on a loaded machine.
    EXPECT_LE(pause, expected[i] + 1.25) << i;
  }
}

// --- one follow attempt, its halves scripted ---

struct FollowAttemptTest : ::testing::Test {
  boost::asio::io_context ioc;
  std::vector<std::pair<std::string, Status>> updates;
  RelayPresence::Update record = [this](std::string connector, Status status) -> Task<void> {
    updates.emplace_back(std::move(connector), status);
    co_return;
  };

  void poll() {
    ioc.restart();
    ioc.poll();
  }
};

// The stream reports c1 online before the snapshot arrives with c1 offline. The snapshot's older
// view of c1 is dropped, and only c2, which the stream did not mention, is taken from it.
TEST_F(FollowAttemptTest, StreamReportsWinOverTheSnapshotForTheConnectorsTheyCover) {
  auto snapshotGate = std::make_shared<net::CallbackCompletion<std::monostate>>();
  auto watchGate = std::make_shared<net::CallbackCompletion<std::monostate>>();
  RelayPresence::SnapshotFunction snapshot = [snapshotGate]() -> Task<std::optional<std::map<std::string, Status>>> {
    co_await snapshotGate->wait();
    co_return std::map<std::string, Status>{{"c1", Status::offline}, {"c2", Status::online}};
  };
  RelayPresence::WatchFunction watch = [watchGate](RelayPresence::EventSink sink) -> Task<void> {
    sink("c1", Status::online);
    sink("elsewhere", Status::online);  // not followed: no call
    co_await watchGate->wait();
  };
  bool ended = false;
  support::spawn(ioc.get_executor(), [&]() -> Task<void> {
    std::set<std::string> connectors = {"c1", "c2"};
    co_await RelayPresence::followAttempt(std::move(connectors), snapshot, watch, record);
    ended = true;
  });
  poll();
  EXPECT_EQ(updates, (std::vector<std::pair<std::string, Status>>{{"c1", Status::online}}));
  snapshotGate->claim(std::monostate{});
  snapshotGate->deliver();
  poll();
  EXPECT_EQ(updates, (std::vector<std::pair<std::string, Status>>{{"c1", Status::online}, {"c2", Status::online}}));
  // Having the snapshot does not end the attempt; it lasts as long as the watch does.
  EXPECT_FALSE(ended);
  watchGate->claim(std::monostate{});
  watchGate->deliver();
  poll();
  EXPECT_TRUE(ended);
}

TEST_F(FollowAttemptTest, AStreamThatEndsAtOnceWaitsForTheSnapshot) {
  auto snapshotGate = std::make_shared<net::CallbackCompletion<std::monostate>>();
  RelayPresence::SnapshotFunction snapshot = [snapshotGate]() -> Task<std::optional<std::map<std::string, Status>>> {
    co_await snapshotGate->wait();
    co_return std::map<std::string, Status>{{"c1", Status::offline}};
  };
  // A watch that ends without a single event. The attempt must still wait for the snapshot, or the
  // status of c1 would be lost.
  RelayPresence::WatchFunction watch = [](RelayPresence::EventSink) -> Task<void> { co_return; };
  bool ended = false;
  support::spawn(ioc.get_executor(), [&]() -> Task<void> {
    std::set<std::string> connectors = {"c1", "c2"};
    co_await RelayPresence::followAttempt(std::move(connectors), snapshot, watch, record);
    ended = true;
  });
  poll();
  EXPECT_FALSE(ended);
  snapshotGate->claim(std::monostate{});
  snapshotGate->deliver();
  poll();
  EXPECT_TRUE(ended);
  // c1 keeps what the snapshot said. c2 was named by neither half, so it is reported as unknown
  // and not left without a status.
  EXPECT_EQ(updates, (std::vector<std::pair<std::string, Status>>{{"c1", Status::offline}, {"c2", Status::unknown}}));
}

}  // namespace relay_presence_test
}  // namespace varn::relay
