// Session ends and the pieces around them: the half-open give-up with the
// real heartbeat director and keepalive beater, closing a session, hello
// rollback and the serializer's once-only release, the agent/model lane, and
// the retirement helpers.

#include <gtest/gtest.h>

#include "connector/engine/cancel_fans.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/tests/transport_road.h"
#include "connector/engine/transports/identity_coherence.h"
#include "connector/model/work_records.h"
#include "connector/push/push_desk.h"
#include "connector/scheduling/hello_serializer.h"
#include "connector/transport/relay_signal.h"
#include "net/heartbeat_director.h"

namespace transports_sessions_test {

using namespace transport_road;
using std::chrono::seconds;

// A missing field reads as "<absent>", so a test can compare it like text. A field that holds
// something other than a PublicValue makes std::get throw, which fails the test.
std::string fieldOf(const observability::LogRecord& record, const std::string& key) {
  auto it = record.fields.find(key);
  if (it == record.fields.end()) return "<absent>";
  return std::get<observability::PublicValue>(it->second).text;
}

bool hasSession(Road& road, const support::Uuid& connID) {
  return road.core().withState([&](EngineBox& box) { return box.sessions.count(connID) == 1; });
}

// Beats fall at 30, 60, 90 and 120 seconds. The silent device is pinged on the first three; its
// unanswered pings count as misses from the second beat on, so the third miss comes at 120 seconds
// and ends the session. The device that answers stays.
TEST(TransportsSessions, ASilentSessionIsGivenUpAfterThreeMissedPongsAndItsDeviceTold) {
  RoadOptions options;
  options.heartbeatInterval = 30;
  Road road(options);
  road.start();
  Device& silent = road.addDevice();
  Device& alive = road.addDevice();
  road.core().heartbeatDirector()->addSession(silent.session.connID);
  road.core().heartbeatDirector()->addSession(alive.session.connID);
  const std::string ping = textOf(RelaySignal::pingPayload());
  for (int beat = 1; beat <= 4; ++beat) {
    road.h->advance(seconds(30));
    road.waitUntil([&] {
      // The fourth beat brings the give-up in place of another ping, so nothing is awaited here;
      // the close is awaited after the loop.
      return beat == 4 || static_cast<int>(silent.controlTexts().size()) >= beat;
    });
    // The pong has to be taken in before the clock moves again, or the next beat would count a
    // miss for this device too and the two expected heartbeatMiss records would not hold.
    road.send(alive, controlHeaderOf(alive.session.connID), RelaySignal::pongPayload());
    road.settle();
  }
  road.waitUntil([&] { return !hasSession(road, silent.session.connID); });
  EXPECT_TRUE(hasSession(road, alive.session.connID));
  EXPECT_EQ(road.h->log->count("heartbeatMiss"), 2u);  // the silent one's first two misses
  EXPECT_EQ(road.h->log->count("heartbeatTimeout"), 1u);
  const auto closed = road.h->log->withEvent("sessionClosed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(fieldOf(closed[0], "reason"), "heartbeatTimeout");
  EXPECT_EQ(fieldOf(closed[0], "trigger"), "missedPongs");
  // A heartbeat give-up degrades the engine, unlike the relay peer close tested below, which
  // leaves it connected.
  EXPECT_EQ(road.h->engine->state(), EngineState::degraded);
  road.waitUntil([&] {
    auto texts = silent.controlTexts();
    // The pings came first, so the close notice is looked for as the last text.
    return !texts.empty() && texts.back() == textOf(RelaySignal::peerClosedPayload(silent.session.connID));
  });
  // Session pings are logged once each, by the director's beat.
  for (const auto& record : road.h->log->withEvent("heartbeatPingSent")) EXPECT_EQ(fieldOf(record, "kind"), "session");
  // Two sessions pinged on beats 1 to 3 make 6 records; the lower bound leaves room for the
  // answering device's ping on the fourth beat.
  EXPECT_GE(road.h->log->count("heartbeatPingSent"), 6u);
  // A second give-up for the same connection does nothing.
  road.transports().handleHeartbeatGiveUp(silent.session.connID);
  EXPECT_EQ(road.h->log->count("heartbeatTimeout"), 1u);
  (void)ping;
}

TEST(TransportsSessions, WithoutSessionsTheLegGetsKeepalivesThroughTheOrderedWriter) {
  RoadOptions options;
  options.heartbeatInterval = 30;
  Road road(options);
  road.start();
  // No device was added, so one interval yields a single keepalive in place of session pings.
  road.h->advance(seconds(30));
  road.waitUntil([&] { return road.h->log->count("heartbeatPingSent") == 1; });
  const auto sent = road.h->log->withEvent("heartbeatPingSent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(fieldOf(sent[0], "kind"), "keepalive");
  const auto timing = road.h->log->withEvent("heartbeatWriteQueue");
  ASSERT_EQ(timing.size(), 1u);
  EXPECT_EQ(fieldOf(timing[0], "outcome"), "accepted");
  EXPECT_EQ(road.retainedBytes(), 0);
}

TEST(TransportsSessions, CloseSessionMatchesTheGenerationItIsGiven) {
  struct Case {
    const char* name;
    // With giveGeneration false the call passes no generation, and sameGeneration is not read.
    bool giveGeneration;
    bool sameGeneration;
    bool closes;
  };
  const Case cases[] = {
      {"any generation", false, false, true},
      {"its generation", true, true, true},
      {"an older generation", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Road road;
    road.start();
    // The hello attempt gives the close something to cancel. The app state set next is kept
    // outside the session map and has to go with the session.
    Device& a = road.addDevice([](Session& s) { s.helloAttempt = support::Uuid::random(); });
    road.core().push().setAppState(a.session.connID, "active");
    std::optional<support::Uuid> generation;
    // A fresh random UUID plays the generation of another session under the same connection ID; a
    // close meant for that one must leave the present session alone.
    if (c.giveGeneration) generation = c.sameGeneration ? a.session.generation : support::Uuid::random();
    const bool closed =
        road.run(road.transports().closeSession(a.session.connID, RetirementTrigger::relayPeerClosed, generation));
    EXPECT_EQ(closed, c.closes);
    EXPECT_EQ(hasSession(road, a.session.connID), !c.closes);
    EXPECT_EQ(road.h->log->count("sessionClosed"), c.closes ? 1u : 0u);
    EXPECT_EQ(road.core().push().appStates().count(a.session.connID), c.closes ? 0u : 1u);
    if (c.closes && c.giveGeneration) {
      EXPECT_TRUE(road.core().scheduler().helloCancelled(*a.session.helloAttempt));
    }
    EXPECT_EQ(road.h->engine->state(), EngineState::connected);  // a peer close does not degrade
  }
}

// Unlike closeSession, a rollback without a generation removes nothing: there an empty generation
// means any, here it matches none. Only the third call, with the session's own generation, takes
// the session out and cancels its hello attempt.
TEST(TransportsSessions, HelloRollbackRemovesOnlyItsOwnGeneration) {
  Road road;
  road.start();
  const support::Uuid attempt = support::Uuid::random();
  Device& a = road.addDevice([&](Session& s) { s.helloAttempt = attempt; });
  road.transports().rollbackHello(a.session.connID, std::nullopt);
  road.transports().rollbackHello(a.session.connID, support::Uuid::random());
  EXPECT_TRUE(hasSession(road, a.session.connID));
  road.transports().rollbackHello(a.session.connID, a.session.generation);
  EXPECT_FALSE(hasSession(road, a.session.connID));
  EXPECT_TRUE(road.core().scheduler().helloCancelled(attempt));
  EXPECT_EQ(road.h->log->count("sessionClosed"), 0u);  // a half-established session was never reported
}

TEST(TransportsSessions, AnAttemptReleasesTheHelloSerializerOnce) {
  Road road;
  HelloSerializer& serializer = road.core().helloSerializer();
  road.run(serializer.acquire());  // the attempt holds it
  bool secondStarted = false;
  // The second acquire waits in a task of its own, because the hold is not released until further
  // down and awaiting it in the test body would never return.
  support::spawn(road.h->ioc.get_executor(), [&]() -> support::Task<void> {
    co_await serializer.acquire();
    secondStarted = true;
  });
  road.settle();
  ASSERT_EQ(serializer.waiting(), 1u);
  // The returned callable releases only on its first call, which passes the hold to the waiting
  // task. Were the second call to release as well, it would end that task's hold and let a third
  // hello in beside it.
  auto release = road.transports().helloSerializerRelease();
  release();
  release();
  road.waitUntil([&] { return secondStarted; });
  EXPECT_TRUE(serializer.isHeld());  // handed over once, not freed by the second call
  // This plain release ends the second task's hold, which the task itself does not give back.
  serializer.release();
  EXPECT_FALSE(serializer.isHeld());
}

TEST(TransportsSessions, ALaneLegIsServedUnderItsOwnGenerationAndTornDown) {
  Road road;
  road.start();
  const support::Uuid conn = support::Uuid::random();
  auto first = std::make_shared<ScriptedLeg>();
  // The two frames differ in connection ID and seq, so the seq of the admitted one, 5, tells which
  // got through.
  pairing::RelayFrameHeader other;
  other.connID = support::Uuid::random();
  other.seq = 4;
  pairing::RelayFrameHeader own;
  own.connID = conn;
  own.seq = 5;
  first->deliver(RelayLegFrame{other, support::Bytes(10, 'o')});
  first->deliver(RelayLegFrame{own, support::Bytes(100, 'm')});
  // Frames and end are queued before serving starts, so the serve call goes through both frames,
  // meets the end and returns.
  first->end();
  road.run(road.transports().serveAgentModelLeg(first, conn));
  const auto admitted = road.h->laneReads->admitted;
  ASSERT_EQ(admitted.size(), 1u);
  EXPECT_EQ(admitted[0].first.seq, 5u);
  // The second value is the lane generation: 1 for this leg, 2 for the next one served below.
  EXPECT_EQ(admitted[0].second, 1u);
  const auto rejected = road.h->log->withEvent("readV2FrameRejected");
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(fieldOf(rejected[0], "reason"), "connectionMismatch");
  EXPECT_EQ(rejected[0].corr, conn.text().substr(0, 12));
  const auto received = road.h->log->withEvent("readV2FrameReceived");
  ASSERT_EQ(received.size(), 1u);
  // The payload is 100 bytes; the logged size is 22 more, so it is not the payload size alone.
  EXPECT_EQ(fieldOf(received[0], "frameBytes"), "122");
  EXPECT_EQ(first->closeCount(), 1);

  // The engine's own lane: no per-frame records, stored while served, cleared after.
  auto lane = std::make_shared<ScriptedLeg>();
  // The first leg rejected this same header for its connection ID. Served without an expected
  // connection, the lane admits it.
  lane->deliver(RelayLegFrame{other, support::Bytes(3, 'l')});
  lane->end();
  road.run(road.transports().serveAgentModelLeg(lane, std::nullopt));
  EXPECT_EQ(road.h->laneReads->admitted.size(), 2u);
  EXPECT_EQ(road.h->laneReads->admitted[1].second, 2u);
  EXPECT_EQ(road.h->log->count("readV2FrameReceived"), 1u);
  // The slot no longer holds the leg after the teardown, yet firstAttemptResolved stays true.
  const auto state = road.core().withAgentModelLeg([](AgentModelLegState& s) {
    return std::make_pair(s.leg == nullptr, s.firstAttemptResolved);
  });
  EXPECT_TRUE(state.first);
  EXPECT_TRUE(state.second);
  EXPECT_EQ(lane->closeCount(), 1);
}

TEST(TransportsSessions, CancelFansAreDroppedBySessionByConnectionOrAll) {
  const support::Uuid conn = support::Uuid::random(), other = support::Uuid::random();
  const support::Uuid gen1 = support::Uuid::random(), gen2 = support::Uuid::random();
  const support::Uuid opA = support::Uuid::random(), opB = support::Uuid::random();
  struct Case {
    const char* name;
    std::optional<support::Uuid> connID;
    std::optional<support::Uuid> generation;
    // Each road starts with four fans, three of them under conn: gen1 with opA and opB, and gen2
    // with opA. Dropping conn with gen1 takes two and leaves 2, dropping conn takes three and
    // leaves 1, and dropping without either takes all four.
    std::size_t left;
  };
  const Case cases[] = {
      {"one generation", conn, gen1, 2},
      {"one connection", conn, std::nullopt, 1},
      {"everything", std::nullopt, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Road road;
    CancelFans& fans = road.transports().cancelFans();
    for (const support::Uuid& op : {opA, opB}) fans.join(CancelFans::key(conn, gen1, op), nullptr);
    fans.join(CancelFans::key(conn, gen2, opA), nullptr);
    // Shares gen1 with the dropped fans but not their connection, so matching on the generation
    // alone would remove one too many.
    fans.join(CancelFans::key(other, gen1, opA), nullptr);
    fans.drop(c.connID, c.generation);
    EXPECT_EQ(fans.size(), c.left);
  }
}

TEST(TransportsSessions, RetiringAnOldGenerationChangesNothing) {
  Road road;
  road.start();
  road.transports().retireLegIfCurrent(0, true);
  road.settle();
  EXPECT_EQ(road.generation(), 1u);
  EXPECT_TRUE(road.core().withLegs([](LegBox& legs) { return legs.leg != nullptr; }));
  road.transports().retireLegIfCurrent(1, false);
  // Checked without a settle: retiring moves the generation and clears the leg before the call
  // returns, so work still holding generation 1 is stale from then on.
  EXPECT_EQ(road.generation(), 2u);
  EXPECT_TRUE(road.core().withLegs([](LegBox& legs) { return legs.leg == nullptr; }));
  road.settle();
  EXPECT_EQ(road.h->log->count("downlinkQueueRetired"), 0u);  // nothing was queued
}

// The warning needs both dates known, the signing key strictly later (2000 against 1000) and
// devices paired. Equal dates do not warn, and an unknown date is not taken as a mismatch.
TEST(TransportsSessions, IdentityCoherenceWarnsOnlyOfALaterSigningKeyWithDevices) {
  const support::Date pairing{1000}, later{2000};
  struct Case {
    const char* name;
    std::optional<support::Date> pairingKey, signingKey;
    std::int64_t devices;
    bool warns;
  };
  const Case cases[] = {
      {"later signing key, devices paired", pairing, later, 2, true},
      {"made at the same instant", pairing, pairing, 2, false},
      {"earlier signing key", later, pairing, 2, false},
      {"no paired device", pairing, later, 0, false},
      {"pairing key date unknown", std::nullopt, later, 2, false},
      {"signing key date unknown", pairing, std::nullopt, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto warnings = IdentityCoherence::warnings(c.pairingKey, c.signingKey, c.devices);
    EXPECT_EQ(warnings, c.warns ? std::vector<std::string>{"identityIncoherent"} : std::vector<std::string>{});
  }
}

}  // namespace transports_sessions_test
