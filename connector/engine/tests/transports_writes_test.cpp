// Ordered, charged writes on the connector leg: the write deadline, broken
// and kept legs, heartbeat write timing, retirement while a write is on the
// wire, and the session resets that ride on the next leg.

#include <gtest/gtest.h>

#include <set>

#include "connector/engine/engine_state.h"
#include "connector/engine/tests/transport_road.h"
#include "connector/engine/transports/transports_internal.h"
#include "net/url_transport_error.h"
#include "connector/transport/relay_signal.h"
#include "support/error.h"

namespace transports_writes_test {

using namespace transport_road;
using std::chrono::seconds;

// Absence has a text of its own because an abandoned ping must have no writeMs field, and the
// heartbeat timing test compares for that.
std::string fieldOf(const observability::LogRecord& record, const std::string& key) {
  auto it = record.fields.find(key);
  if (it == record.fields.end()) return "<absent>";
  return std::get<observability::PublicValue>(it->second).text;
}

// Runs `sendOrdered` in a task of its own; `outcome` reads "ok" or the error.
struct PendingWrite {
  // Set after the outcome on the success and the failure path alike, so a test that sees it true
  // may read the outcome.
  bool done = false;
  std::string outcome;
};

// Returns at once, with the write still to run on the executor; the result is shared, so it lives
// as long as the task or the test holds it. The task keeps a plain pointer to the transports, so
// the road must outlive it.
std::shared_ptr<PendingWrite> startWrite(Road& road, pairing::RelayFrameHeader header, support::Bytes payload,
                                         std::uint64_t generation, std::function<bool()> shouldSubmit = nullptr) {
  auto pending = std::make_shared<PendingWrite>();
  EngineTransports* transports = &road.transports();
  support::spawn(road.h->ioc.get_executor(),
                 [=]() mutable -> support::Task<void> {
                   try {
                     const support::Uuid connID = header.connID;
                     co_await transports->sendOrdered(header, std::move(payload), SendPriority::control, generation,
                                                      connID, shouldSubmit);
                     pending->outcome = "ok";
                   } catch (const support::Error& e) {
                     // An Error reads as its short code, such as "legUnavailable"; other
                     // exceptions read as their message, such as "socket reset".
                     pending->outcome = e.code();
                   } catch (const std::exception& e) {
                     pending->outcome = e.what();
                   }
                   pending->done = true;
                 });
  return pending;
}

TEST(TransportsWrites, AStalledWriteRetiresItsLegAtTheDeadlineAndReleasesItsBytesOnce) {
  Road road(RoadOptions::scriptedLegs());
  road.start();
  auto leg = road.scriptedLeg(0);
  ASSERT_TRUE(leg);
  const support::Uuid conn = support::Uuid::random();
  // The write's payload is 12 bytes, so 112 are retained while it stalls. These 100 stay charged
  // to the end: a second release of the write's bytes would show as 88 there instead of 100.
  road.core().scheduler().charge(conn, std::nullopt, 1, 100);  // other bytes of the same connection
  leg->stall();
  std::optional<std::string> done;
  road.transports().submitControl(controlHeaderOf(conn), bytesOf("{\"type\":\"x\"}"), 1,
                                  [&](std::exception_ptr error) {
                                    done = error ? "failed" : "ok";
                                  });
  road.settle();
  EXPECT_EQ(leg->waiting(), 1u);
  EXPECT_EQ(road.retainedBytes(), 112);
  // The engine's write deadline is 10 seconds: at 9 nothing has happened, and the tenth fails the
  // write and retires the leg.
  road.h->advance(seconds(9));
  EXPECT_FALSE(done);
  road.h->advance(seconds(1));
  road.waitUntil([&] { return done.has_value() && road.generation() >= 2; });
  EXPECT_EQ(done, "failed");
  // A lower bound, since the retirement gives 2 and the next leg, once open, moves the generation
  // on again.
  EXPECT_GE(road.generation(), 2u);
  EXPECT_GE(leg->closeCount(), 1);
  road.waitUntil([&] { return road.retainedBytes() == 100; });
  leg->releaseStalled();  // nothing waits any more: the cancelled send has returned
  road.settle();
  EXPECT_EQ(road.retainedBytes(), 100);
}

// The deadlines of successive writes share one watch: a write that stalls
// after earlier ones finished still fails at its own deadline, not at theirs.
TEST(TransportsWrites, AWriteThatStallsAfterFinishedOnesFailsAtItsOwnDeadline) {
  // Counted in seconds, the first write ends at 0 and the second stalls at 5, so its deadline is
  // 15. The checks at 10 and 14 find it still waiting on a current leg; at 15 it fails and the leg
  // is retired.
  Road road(RoadOptions::scriptedLegs());
  road.start();
  auto leg = road.scriptedLeg(0);
  ASSERT_TRUE(leg);
  auto first = startWrite(road, controlHeaderOf(support::Uuid::random()), bytesOf("{}"), 1);
  road.waitUntil([&] { return first->done; });
  EXPECT_EQ(first->outcome, "ok");
  road.h->advance(seconds(5));
  leg->stall();
  auto stalled = startWrite(road, controlHeaderOf(support::Uuid::random()), bytesOf("{}"), 1);
  road.settle();
  EXPECT_EQ(leg->waiting(), 1u);
  road.h->advance(seconds(5));  // the first write's deadline: nothing is due
  road.settle();
  EXPECT_FALSE(stalled->done);
  EXPECT_EQ(road.generation(), 1u);
  road.h->advance(seconds(4));
  road.settle();
  EXPECT_FALSE(stalled->done);
  road.h->advance(seconds(1));
  road.waitUntil([&] { return stalled->done && road.generation() >= 2; });
  // The caller is told that the leg is gone, not that time ran out; a write on a leg retired by
  // hand gets the same code.
  EXPECT_EQ(stalled->outcome, "legUnavailable");
  EXPECT_GE(road.generation(), 2u);
  leg->releaseStalled();
  road.settle();
  EXPECT_EQ(road.retainedBytes(), 0);
}

// Sends run one after the other on tasks that wait between them: the send
// cancelled at its deadline leaves its cancellation behind, and the sends
// after it, on the next leg, are written and time out at their own deadlines.
TEST(TransportsWrites, ASendCancelledAtItsDeadlineLeavesTheNextSendsUncancelled) {
  Road road(RoadOptions::scriptedLegs());
  road.start();
  auto first = road.scriptedLeg(0);
  ASSERT_TRUE(first);
  first->stall();
  auto stalled = startWrite(road, controlHeaderOf(support::Uuid::random()), bytesOf("{}"), 1);
  road.settle();
  road.h->advance(seconds(10));
  road.waitUntil([&] { return stalled->done; });
  EXPECT_EQ(stalled->outcome, "legUnavailable");
  first->releaseStalled();  // the cancelled send returns; its task waits for the next
  road.settle();
  // The leg retired to generation 2; the next one (3) opens after its backoff.
  for (int i = 0; i < 600 && road.generation() < 3; ++i) road.h->advance(seconds(1));
  ASSERT_EQ(road.generation(), 3u);
  // Legs are indexed from 0 in the order they open, while a retirement uses up a generation too:
  // index 1 is the second leg, though its generation is 3.
  auto next = road.scriptedLeg(1);
  const std::uint64_t generation = road.generation();  // retired to 2, the next leg 3
  // Two writes, so that more than the first send after the cancelled one is tried. A cancellation
  // still pending in a reused task would end one of them with an error in place of "ok".
  for (int i = 0; i < 2; ++i) {
    auto written = startWrite(road, controlHeaderOf(support::Uuid::random()), bytesOf("{}"), generation);
    road.waitUntil([&] { return written->done; });
    EXPECT_EQ(written->outcome, "ok");
  }
  EXPECT_EQ(next->sent().size(), 2u);
  // Stalled only after the two good writes. The deadline has to work on the new leg as well: the
  // write still waits at 9 seconds and has failed at 10.
  next->stall();
  auto late = startWrite(road, controlHeaderOf(support::Uuid::random()), bytesOf("{}"), generation);
  road.settle();
  road.h->advance(seconds(9));
  road.settle();
  EXPECT_FALSE(late->done);
  road.h->advance(seconds(1));
  road.waitUntil([&] { return late->done; });
  EXPECT_EQ(late->outcome, "legUnavailable");
  next->releaseStalled();
  road.settle();
}

// Each ending, for the send of a leg's first write (a new send task) and for
// one handed to the task that waited after an earlier write (woken once its
// write has parked, in place).
TEST(TransportsWrites, HowASendEndsDecidesWhetherTheLegIsKept) {
  // The leg is given up only for the failure that may have left it broken. A frame that was not
  // submitted, or that shouldSubmit turned down, did not go out on it, so the leg serves on.
  struct Case {
    const char* name;
    std::exception_ptr failure;
    // Set only for the case in which the leg itself reports the timeout; the flag keeps the
    // engine's own deadline off that leg.
    bool ownDeadline;
    bool submit;
    std::string outcome;
    bool legKept;
  };
  const Case cases[] = {
      {"written", nullptr, false, true, "ok", true},
      {"not submitted in time", std::make_exception_ptr(support::Error(RelayUnsubmittedWriteTimeout::writeNotSubmitted)),
       true, true, "writeNotSubmitted", true},
      {"broken", std::make_exception_ptr(std::runtime_error("socket reset")), false, true, "socket reset", false},
      {"no longer wanted", nullptr, false, false, "legUnavailable", true},
  };
  for (const Case& c : cases) {
    for (const bool afterAnother : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (afterAnother ? ", after another write" : ", first write"));
      Road road(RoadOptions::scriptedLegs());
      road.start();
      auto leg = road.scriptedLeg(0);
      leg->ownDeadline = c.ownDeadline;
      if (afterAnother) {
        auto earlier = startWrite(road, controlHeaderOf(support::Uuid::random()), bytesOf("{}"), 1);
        road.waitUntil([&] { return earlier->done; });
        ASSERT_EQ(earlier->outcome, "ok");
        // Lets the send task park after the earlier write; otherwise the next write might not be
        // handed to a waiting task, which is what this variant is for.
        road.settle();
      }
      // The earlier write, if there was one, is already among the sent frames, so the last check
      // compares the difference.
      const std::size_t sentBefore = leg->sent().size();
      // Set only now, so that the earlier write still succeeds.
      leg->failWith = c.failure;
      const bool submit = c.submit;
      auto write = startWrite(road, controlHeaderOf(support::Uuid::random()), bytesOf("{}"), 1,
                              [submit] { return submit; });
      road.waitUntil([&] { return write->done; });
      EXPECT_EQ(write->outcome, c.outcome);
      // Gives a retirement that follows the answer time to run, so that a leg found current here
      // has really been kept.
      road.settle();
      // A retirement moves the generation from 1 to 2, so staying at 1 means the leg was kept.
      EXPECT_EQ(road.generation() == 1, c.legKept);
      EXPECT_EQ(road.retainedBytes(), 0);
      // The conditional applies to the whole left side: a failure or a refused submission expects
      // 0 new frames, and only the written case expects 1.
      EXPECT_EQ(leg->sent().size() - sentBefore, c.failure || !c.submit ? 0u : 1u);
    }
  }
}

TEST(TransportsWrites, ALegWithItsOwnDeadlineGetsNoneFromTheEngine) {
  Road road(RoadOptions::scriptedLegs());
  road.start();
  auto leg = road.scriptedLeg(0);
  // With this flag the engine sets no deadline: 60 seconds pass, six times its usual 10, with the
  // write still waiting and the leg kept. The write ends only when the leg lets it go.
  leg->ownDeadline = true;
  leg->stall();
  auto write = startWrite(road, controlHeaderOf(support::Uuid::random()), bytesOf("{}"), 1);
  road.h->advance(seconds(60));
  EXPECT_FALSE(write->done);
  EXPECT_EQ(road.generation(), 1u);
  leg->releaseStalled();
  road.waitUntil([&] { return write->done; });
  EXPECT_EQ(write->outcome, "ok");
}

TEST(TransportsWrites, HeartbeatPingsAreTimedWhenWrittenAndWhenAbandoned) {
  Road road(RoadOptions::scriptedLegs());
  road.start();
  const support::Uuid conn = support::Uuid::random();
  auto written = startWrite(road, controlHeaderOf(conn), RelaySignal::pingPayload(), 1);
  road.waitUntil([&] { return written->done; });
  EXPECT_EQ(written->outcome, "ok");

  // Not a ping: a space more, or a data frame.
  auto spaced = startWrite(road, controlHeaderOf(conn), bytesOf("{\"type\": \"ping\"}"), 1);
  pairing::RelayFrameHeader data = controlHeaderOf(conn);
  data.type = pairing::RelayFrameType::data;
  auto asData = startWrite(road, data, RelaySignal::pingPayload(), 1);
  road.waitUntil([&] { return spaced->done && asData->done; });

  // Generation 1 is over after this, so the ping handed to it below is abandoned without reaching
  // a leg.
  road.transports().retireLegIfCurrent(1, false);
  road.settle();
  // The keepalive connection ID is what gives this record the kind "keepalive"; the random one
  // above reads "session".
  auto abandoned = startWrite(road, controlHeaderOf(pairing::RelayFrameHeader::keepaliveConnID),
                              RelaySignal::pingPayload(), 1);
  road.waitUntil([&] { return abandoned->done; });
  EXPECT_EQ(abandoned->outcome, "legUnavailable");

  const auto records = road.h->log->withEvent("heartbeatWriteQueue");
  // Four writes, two records: the spaced payload and the data frame go out untimed, since a ping
  // is known by its control type together with its exact bytes.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(fieldOf(records[0], "outcome"), "accepted");
  EXPECT_EQ(fieldOf(records[0], "kind"), "session");
  // This test never advances the road's clock, so both durations are 0.
  EXPECT_EQ(fieldOf(records[0], "queueMs"), "0");
  EXPECT_EQ(fieldOf(records[0], "writeMs"), "0");
  EXPECT_EQ(fieldOf(records[1], "outcome"), "abandoned");
  EXPECT_EQ(fieldOf(records[1], "kind"), "keepalive");
  // No write began, so the field is left out; a 0 would read as a write that took no time.
  EXPECT_EQ(fieldOf(records[1], "writeMs"), "<absent>");
  EXPECT_EQ(road.retainedBytes(), 0);
}

TEST(TransportsWrites, RetiringTheLegAnswersAWriteOnTheWireAtOnce) {
  Road road(RoadOptions::scriptedLegs());
  road.start();
  auto leg = road.scriptedLeg(0);
  leg->stall();
  auto write = startWrite(road, controlHeaderOf(support::Uuid::random()), bytesOf("{}"), 1);
  road.settle();
  ASSERT_EQ(leg->waiting(), 1u);
  // Retiring by hand does not cancel the send as the deadline does: the caller is answered with
  // legUnavailable at once, while the send stays stalled on the leg until it is released.
  road.transports().retireLegIfCurrent(1, false);
  road.waitUntil([&] { return write->done; });
  EXPECT_EQ(write->outcome, "legUnavailable");
  EXPECT_EQ(leg->waiting(), 1u);  // the write itself runs on
  EXPECT_EQ(road.h->log->count("downlinkQueueRetired"), 1u);
  leg->releaseStalled();
  // The bytes are expected back at zero only once the stalled send has returned; an answered
  // caller need not mean that the charge is settled.
  road.waitUntil([&] { return road.retainedBytes() == 0; });
}

TEST(TransportsWrites, ALostLegLeavesOneResetPerSessionForTheNextLeg) {
  Road road(RoadOptions::scriptedLegs([](ScriptedLeg& leg, std::size_t index) {
    // The second leg breaks on its first write: its resets wait for the third.
    if (index == 1) leg.failWith = std::make_exception_ptr(std::runtime_error("reset by peer"));
  }));
  road.start();
  Device& a = road.addDevice();
  Device& b = road.addDevice();
  // The loss closes both sessions and puts their connection IDs in sessionResets, as there is no
  // leg to carry the notices.
  road.transports().retireLegIfCurrent(1, true);
  road.waitUntil([&] { return road.h->log->count("relayDisconnect") == 1; });
  const auto resets = road.core().withState([](EngineBox& box) { return box.sessionResets; });
  // The set leaves the order open; the size check after it catches an ID stored twice.
  EXPECT_EQ(std::set<support::Uuid>(resets.begin(), resets.end()),
            (std::set<support::Uuid>{a.session.connID, b.session.connID}));
  EXPECT_EQ(resets.size(), 2u);

  // The second leg opens after this second and breaks while writing the resets, which makes the
  // second relayDisconnect. Both IDs have to survive that, the one whose write failed and the
  // other one, or the third leg would send fewer than two notices.
  road.h->advance(seconds(1));
  road.waitUntil([&] { return road.h->log->count("relayDisconnect") == 2; });
  road.h->advance(seconds(1));
  road.waitUntil([&] { return road.scriptedLeg(2) && road.scriptedLeg(2)->sent().size() == 2; });
  const auto sent = road.scriptedLeg(2)->sent();
  ASSERT_EQ(sent.size(), 2u);
  std::set<std::string> notices;
  for (const auto& frame : sent) {
    EXPECT_EQ(frame.header.type, pairing::RelayFrameType::control);
    EXPECT_EQ(frame.header.seq, 0u);
    notices.insert(textOf(frame.payload));
  }
  EXPECT_EQ(notices, (std::set<std::string>{textOf(RelaySignal::peerClosedPayload(a.session.connID)),
                                            textOf(RelaySignal::peerClosedPayload(b.session.connID))}));
  // An ID left here would be sent again on a later leg.
  EXPECT_TRUE(road.core().withState([](EngineBox& box) { return box.sessionResets.empty(); }));
  // Still one record per session, though the notices needed two legs.
  EXPECT_EQ(road.h->log->count("sessionClosed"), 2u);
}

TEST(TransportsWrites, ASendWithoutAGenerationTakesTheRequestsOnlyForItsOwnConnection) {
  struct Case {
    const char* name;
    bool ticketOfThisConnection;
    std::optional<std::uint64_t> given;
    std::string outcome;
  };
  const Case cases[] = {
      {"ticket of another connection: the current leg", false, std::nullopt, "ok"},
      {"ticket of this connection: its (old) leg", true, std::nullopt, "legUnavailable"},
      {"a generation given wins", true, 1, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Road road(RoadOptions::scriptedLegs());
    road.start();
    const support::Uuid conn = support::Uuid::random();
    IngressBinding binding;
    // The ticket names generation 7, while the road's leg is 1. For this connection 7 is stale and
    // the send is refused; a ticket of another connection is passed over and the current leg used;
    // an explicit 1 goes ahead of the ticket. So an answer to an old leg's request does not slip
    // onto a newer leg.
    binding.ticket = IngressTicket{7, support::Uuid::random(), c.ticketOfThisConnection ? conn : support::Uuid::random()};
    std::string outcome;
    try {
      road.run(road.transports().sendOnLeg(binding, controlHeaderOf(conn), bytesOf("{}"), c.given, nullptr));
      outcome = "ok";
    } catch (const support::Error& e) {
      outcome = e.code();
    }
    EXPECT_EQ(outcome, c.outcome);
    // Refusing a stale generation costs the current leg nothing.
    EXPECT_EQ(road.generation(), 1u);
  }
}

TEST(TransportsWrites, AResetNoticeThatCannotBeWrittenWaitsForTheNextLeg) {
  Road road(RoadOptions::scriptedLegs(
      [](ScriptedLeg& leg, std::size_t) { leg.failWith = std::make_exception_ptr(std::runtime_error("broken")); }));
  road.start();
  Device& a = road.addDevice();  // the device is back already: kept all the same
  // The write fails on the broken leg, yet the call returns normally and the ID is kept for later.
  // After the second call the list still holds it once, so the next leg has one notice to send,
  // not two.
  road.run(road.transports().notifyDeviceSessionReset(IngressBinding{}, a.session.connID));
  road.run(road.transports().notifyDeviceSessionReset(IngressBinding{}, a.session.connID));
  const auto resets = road.core().withState([](EngineBox& box) { return box.sessionResets; });
  EXPECT_EQ(resets, std::vector<support::Uuid>{a.session.connID});
}

TEST(TransportsWrites, AResetWhoseBytesCannotBeChargedWaitsForTheNextLeg) {
  Road road(RoadOptions::scriptedLegs());
  road.start();
  const support::Uuid full = support::Uuid::random(), fine = support::Uuid::random();
  // Fills the connection's budget to the last byte, so even a small notice cannot be charged.
  road.core().scheduler().charge(full, std::nullopt, 1, road.core().scheduler().policy().sessionRetainedBytes);
  // The full connection comes first: its failed charge must not keep the one after it from being
  // sent.
  road.core().withState([&](EngineBox& box) { box.sessionResets = {full, fine}; });
  road.run(road.transports().enqueueSessionResets(1));
  road.waitUntil([&] { return road.scriptedLeg(0)->sent().size() == 1; });
  road.settle();
  const auto sent = road.scriptedLeg(0)->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header.connID, fine);
  const auto resets = road.core().withState([](EngineBox& box) { return box.sessionResets; });
  // Only the notice that could not be charged is kept; the one sent has left the list.
  EXPECT_EQ(resets, std::vector<support::Uuid>{full});
  EXPECT_EQ(road.generation(), 1u);  // a connection's fault costs no leg
}

TEST(TransportsWrites, ALegsObservationsAreLoggedAsWarnings) {
  Road road(RoadOptions::scriptedLegs());
  road.start();
  auto leg = road.scriptedLeg(0);
  ASSERT_TRUE(leg->hook);
  // The name becomes both the event and the message, and the map becomes the fields. The record is
  // there as soon as the hook returns, so nothing is awaited.
  leg->hook("probeTimeout", {{"probeID", "0A1B2C3D-4E5"}});
  const auto records = road.h->log->withEvent("probeTimeout");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, observability::LogLevel::warning);
  EXPECT_EQ(records[0].category, "relay.connection");
  EXPECT_EQ(records[0].message, "probeTimeout");
  EXPECT_EQ(fieldOf(records[0], "probeID"), "0A1B2C3D-4E5");
}

// The text names the kind of failure and leaves the message out: "gone" and "boom" do not appear.
// A support::Error gives its code and the URL error its domain and number, while the POSIX one and
// the plain runtime_error fall back to their type names.
TEST(TransportsWrites, TransportErrorTextsNameTheFailure) {
  struct Case {
    std::exception_ptr error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {support::cancellationError(), "cancelled"},
      {std::make_exception_ptr(net::URLTransportError::url(-1009, "offline")), "NSURLError -1009"},
      {std::make_exception_ptr(net::URLTransportError("POSIX", 54, "reset")), "varn::net::URLTransportError"},
      {std::make_exception_ptr(support::Error(RelayTransportError::legUnavailable, "gone")), "legUnavailable"},
      {std::make_exception_ptr(support::Error(RelayTransportError::badURL, "x")), "badURL"},
      {std::make_exception_ptr(std::runtime_error("boom")), "std::runtime_error"},
  };
  for (const auto& c : cases) EXPECT_EQ(transports_detail::transportErr(c.error), c.text);
}

}  // namespace transports_writes_test
