// The scheduling policy, the identity of tickets and operation keys, and the
// retained-byte account: charges, releases, fault markers per session and
// leg generation, the raw frame verdict and queued replies per work item.

#include <gtest/gtest.h>

#include <unordered_set>

#include "connector/scheduling/tests/scheduling_test_support.h"
#include "connector/scheduling/transport_scheduler_state.h"

namespace transport_scheduler_retain_test {

using namespace varn::connector;
using namespace varn::connector::scheduling_testing;

constexpr std::int64_t kSession = 8'388'608;
constexpr std::int64_t kProcess = 33'554'432;

TEST(SchedulingPolicy, ProductionValuesAndFieldwiseEquality) {
  const SchedulingPolicy production = SchedulingPolicy::production();
  SchedulingPolicy built;
  built.businessSlots = 4;
  built.cancelSlots = 2;
  built.helloSlots = 2;
  built.queueDeadline = 30s;
  built.writeDeadline = 10s;
  built.sessionRetainedBytes = 8'388'608;
  built.processRetainedBytes = 33'554'432;
  built.maxFrameBytes = 33'554'432;
  built.controlBurst = 2;
  built.responseBurst = 4;
  built.hungBodyGrace = 10s;
  built.maxQueuedHellos = 64;
  EXPECT_EQ(production, built);

  const std::vector<std::function<void(SchedulingPolicy&)>> changes = {
      [](SchedulingPolicy& p) { p.businessSlots = 5; },     [](SchedulingPolicy& p) { p.cancelSlots = 3; },
      [](SchedulingPolicy& p) { p.helloSlots = 1; },        [](SchedulingPolicy& p) { p.queueDeadline = 31s; },
      [](SchedulingPolicy& p) { p.writeDeadline = 9s; },    [](SchedulingPolicy& p) { p.sessionRetainedBytes = 1; },
      [](SchedulingPolicy& p) { p.processRetainedBytes = 1; }, [](SchedulingPolicy& p) { p.maxFrameBytes = 1; },
      [](SchedulingPolicy& p) { p.controlBurst = 3; },      [](SchedulingPolicy& p) { p.responseBurst = 5; },
      [](SchedulingPolicy& p) { p.hungBodyGrace = 1s; },    [](SchedulingPolicy& p) { p.maxQueuedHellos = 1; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SchedulingPolicy changed = production;
    changes[i](changed);
    EXPECT_NE(changed, production) << "field " << i;
  }
}

TEST(SchedulingPolicy, TicketsAndOperationKeysAreKeysOverEveryField) {
  const Uuid conn = Uuid::random(), session = Uuid::random();
  std::unordered_set<IngressTicket> tickets{IngressTicket{1, session, conn}, IngressTicket{2, session, conn},
                                            IngressTicket{1, Uuid::random(), conn},
                                            IngressTicket{1, session, Uuid::random()}};
  EXPECT_EQ(tickets.size(), 4u);
  EXPECT_TRUE(tickets.contains(IngressTicket{1, session, conn}));

  std::unordered_set<TransportScheduler::OpKey, OpKeyHash> keys{
      {conn, session, 1, "happy", "op"}, {conn, session, 1, "paseo", "op"}, {conn, session, 2, "happy", "op"},
      {conn, session, 1, "happy", "op2"}};
  EXPECT_EQ(keys.size(), 4u);
}

TEST(TransportSchedulerRetain, ChargesAndReleasesClampAndIgnoreNonPositiveCounts) {
  SchedulerFixture f;
  const Uuid a = Uuid::random(), b = Uuid::random();
  EXPECT_EQ(f.scheduler.charge(a, std::nullopt, 1, 0), std::nullopt);
  EXPECT_EQ(f.scheduler.charge(a, std::nullopt, 1, -5), std::nullopt);
  EXPECT_EQ(f.scheduler.snapshot().sessionEntries, 0u);

  EXPECT_EQ(f.scheduler.charge(a, std::nullopt, 1, 100), std::nullopt);
  EXPECT_EQ(f.scheduler.charge(b, std::nullopt, 1, 50), std::nullopt);
  EXPECT_EQ(f.scheduler.snapshot().processBytes, 150);
  f.scheduler.release(a, 0, true);
  EXPECT_EQ(f.scheduler.snapshot().processBytes, 150);
  // More than the session holds: its entry goes, the process total clamps.
  f.scheduler.release(a, 1000, true);
  auto snap = f.scheduler.snapshot();
  EXPECT_EQ(snap.sessionEntries, 1u);
  EXPECT_EQ(snap.processBytes, 0);
  f.scheduler.release(b, 50, true);
  EXPECT_EQ(f.scheduler.snapshot().sessionEntries, 0u);
}

TEST(TransportSchedulerRetain, SessionBudgetAtTheLimitAndOneByteOverReportsOncePerGeneration) {
  SchedulerFixture f;
  const Uuid conn = Uuid::random(), genA = Uuid::random(), genB = Uuid::random();
  EXPECT_EQ(f.scheduler.charge(conn, genA, 1, kSession), std::nullopt);  // exactly at the limit
  EXPECT_EQ(f.scheduler.charge(conn, genA, 1, 1), (RetainFault{RetainFaultSession{conn, genA}}));
  EXPECT_EQ(f.scheduler.charge(conn, genA, 1, 1), std::nullopt);  // same generation: once
  // Another generation reports again and moves the marker.
  EXPECT_EQ(f.scheduler.charge(conn, genB, 1, 1), (RetainFault{RetainFaultSession{conn, genB}}));
  EXPECT_EQ(f.scheduler.charge(conn, genB, 1, 1), std::nullopt);
  // A release without rearm never clears the marker, even down to 0.
  f.scheduler.release(conn, kSession + 3, false);
  EXPECT_EQ(f.scheduler.snapshot().sessionFaultMarkers, 1u);
  EXPECT_EQ(f.scheduler.charge(conn, genB, 1, kSession + 1), std::nullopt);
  // A re-arming release that leaves the session at the limit clears it.
  f.scheduler.release(conn, 1, true);  // still one byte over: the marker stays
  EXPECT_EQ(f.scheduler.snapshot().sessionFaultMarkers, 1u);
  f.scheduler.release(conn, 1, true);  // back at the limit
  EXPECT_EQ(f.scheduler.snapshot().sessionFaultMarkers, 0u);
  EXPECT_EQ(f.scheduler.charge(conn, genB, 1, 1), (RetainFault{RetainFaultSession{conn, genB}}));
}

TEST(TransportSchedulerRetain, ChargeWithoutGenerationReportsOnlyWithoutAnyMarker) {
  SchedulerFixture f;
  const Uuid conn = Uuid::random(), gen = Uuid::random();
  EXPECT_EQ(f.scheduler.charge(conn, std::nullopt, 1, kSession + 1),
            (RetainFault{RetainFaultSession{conn, std::nullopt}}));
  EXPECT_EQ(f.scheduler.charge(conn, std::nullopt, 1, 1), std::nullopt);
  // The random marker differs from every generation: a named one reports.
  EXPECT_EQ(f.scheduler.charge(conn, gen, 1, 1), (RetainFault{RetainFaultSession{conn, gen}}));
  EXPECT_EQ(f.scheduler.charge(conn, std::nullopt, 1, 1), std::nullopt);
}

TEST(TransportSchedulerRetain, ProcessFaultReplacesSessionFaultOncePerLegGeneration) {
  SchedulingPolicy policy;
  policy.sessionRetainedBytes = 100;
  policy.processRetainedBytes = 150;
  SchedulerFixture f(policy);
  const Uuid a = Uuid::random(), b = Uuid::random(), gen = Uuid::random();
  EXPECT_EQ(f.scheduler.charge(a, std::nullopt, 5, 100), std::nullopt);
  // Crosses both: the process fault wins, the session marker is still written.
  EXPECT_EQ(f.scheduler.charge(b, gen, 5, 101), RetainFault{RetainFaultProcess{}});
  EXPECT_EQ(f.scheduler.snapshot().sessionFaultMarkers, 1u);
  EXPECT_EQ(f.scheduler.charge(b, gen, 5, 1), std::nullopt);
  // A new leg generation reports the process fault again without a release.
  EXPECT_EQ(f.scheduler.charge(a, std::nullopt, 6, 1), RetainFault{RetainFaultProcess{}});
  EXPECT_EQ(f.scheduler.charge(a, std::nullopt, 6, 1), std::nullopt);
  // A re-arming release under the process limit clears its marker.
  f.scheduler.release(b, 102, true);
  EXPECT_FALSE(f.scheduler.snapshot().processFaultMarked);
}

TEST(TransportSchedulerRetain, RawFrameVerdicts) {
  SchedulingPolicy policy;
  policy.sessionRetainedBytes = 100;
  SchedulerFixture f(policy);
  const Uuid conn = Uuid::random(), gen = Uuid::random();
  struct Case {
    std::int64_t bytes;
    RawDecision expected;
    std::int64_t processAfter;
  };
  const std::vector<Case> cases = {
      {33'554'433, RawDecisionOversize{}, 0},  // one over maxFrameBytes: nothing charged
      {60, RawDecisionKeep{}, 60},
      {40, RawDecisionKeep{}, 100},                                          // exactly at the session limit
      {1, RawDecisionFault{RetainFaultSession{conn, gen}}, 100},             // undone at once
      {1, RawDecisionKeep{}, 101},  // the marker still stands: charged without a fault
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.scheduler.admitRaw(conn, gen, 1, c.bytes), c.expected) << c.bytes;
    EXPECT_EQ(f.scheduler.snapshot().processBytes, c.processAfter) << c.bytes;
  }
  SchedulerFixture big;
  EXPECT_EQ(big.scheduler.admitRaw(conn, gen, 1, 33'554'432), (RawDecision{RawDecisionFault{RetainFaultSession{conn, gen}}}));
}

// Starts one business record whose body waits for `gate`; answers its work id.
Uuid startGated(SchedulerFixture& f, const Uuid& conn, std::shared_ptr<std::vector<std::string>> log,
                std::shared_ptr<Gate> gate) {
  auto record = business(ticketFor(conn), "k", f.now(), std::move(log), "a", std::move(gate));
  const Uuid workID = record.workID;
  EXPECT_FALSE(f.scheduler.retainQueuedResult(workID));  // no watch before it starts
  f.scheduler.enqueueBusiness(std::move(record));
  f.pump();
  return workID;
}

TEST(TransportSchedulerRetain, QueuedRepliesKeepTheWatchUntilTheLastIsReleased) {
  SchedulerFixture f;
  const Uuid conn = Uuid::random();
  auto log = newLog();
  auto gate = std::make_shared<Gate>();
  const Uuid workID = startGated(f, conn, log, gate);
  EXPECT_TRUE(f.scheduler.retainQueuedResult(workID));
  EXPECT_TRUE(f.scheduler.retainQueuedResult(workID));
  gate->open();
  f.pump();
  EXPECT_EQ(f.scheduler.snapshot().watches, 1u);  // execution finished, two replies queued
  f.scheduler.releaseQueuedResult(workID);
  EXPECT_EQ(f.scheduler.snapshot().watches, 1u);
  f.scheduler.releaseQueuedResult(workID);
  EXPECT_EQ(f.scheduler.snapshot().watches, 0u);
  f.scheduler.releaseQueuedResult(workID);  // nothing left: no change
  EXPECT_FALSE(f.scheduler.retainQueuedResult(workID));

  // A work item finishing with nothing queued loses its watch at once.
  auto quick = business(ticketFor(conn), "k", f.now(), log, "b");
  const Uuid quickID = quick.workID;
  f.scheduler.enqueueBusiness(std::move(quick));
  f.pump();
  EXPECT_FALSE(f.scheduler.retainQueuedResult(quickID));
  EXPECT_EQ(f.scheduler.snapshot().watches, 0u);
}

TEST(TransportSchedulerRetain, InvalidatedWorkRefusesReplies) {
  SchedulerFixture f;
  const Uuid conn = Uuid::random();
  auto log = newLog();
  auto gate = std::make_shared<Gate>();
  const Uuid workID = startGated(f, conn, log, gate);
  f.advance(30s);  // the live deadline fires: the item is invalid
  EXPECT_EQ(*log, (std::vector<std::string>{"start:a", "live:a"}));
  EXPECT_FALSE(f.scheduler.retainQueuedResult(workID));
  bool invalid = false;
  f.scheduler.withLock([&](TransportScheduler::Locked& locked) { invalid = locked.workInvalid(workID); });
  EXPECT_TRUE(invalid);
  gate->open();
  f.pump();
  auto snap = f.scheduler.snapshot();
  EXPECT_EQ(snap.watches, 0u);
  EXPECT_EQ(snap.invalidWork, 0u);  // the mark went with its watch
  f.scheduler.withLock([&](TransportScheduler::Locked& locked) { invalid = locked.workInvalid(workID); });
  EXPECT_FALSE(invalid);
}

TEST(TransportSchedulerRetain, LockedChargeAndReleaseAreOneHold) {
  SchedulerFixture f;
  const Uuid conn = Uuid::random();
  f.scheduler.charge(conn, std::nullopt, 1, 300);
  // Moving a frame's charge from the sealed payload to the plaintext.
  f.scheduler.withLock([&](TransportScheduler::Locked& locked) {
    locked.release(conn, 300, false);
    EXPECT_EQ(locked.charge(conn, std::nullopt, 1, 260), std::nullopt);
  });
  EXPECT_EQ(f.scheduler.snapshot().processBytes, 260);
}

// The charge moved in one step answers and leaves the accounts exactly as
// the release and the charge one after the other: the release's clamps, an
// entry emptied by the release, counts below 1, budgets crossed and markers
// already written. A further charge of one byte reads the session's balance
// back through the byte at which it faults.
TEST(TransportSchedulerRetain, MovedChargeIsTheReleaseThenTheCharge) {
  SchedulingPolicy policy;
  policy.sessionRetainedBytes = 100;
  policy.processRetainedBytes = 150;
  struct Case {
    std::int64_t held;    // the session's balance before (0: no entry)
    std::int64_t other;   // another session's, for the process account
    bool marked;          // a session fault marker of this generation already written
    std::int64_t from;
    std::int64_t to;
    int fault;            // none, session or process
  };
  constexpr int none = 0, session = 1, process = 2;
  const std::vector<Case> cases = {
      {60, 0, false, 60, 50, none},       // the common move: the entry emptied and filled again
      {60, 0, false, 60, 100, none},      // to the budget exactly
      {60, 0, false, 60, 101, session},   // over it
      {60, 0, true, 60, 101, none},       // over it again in the same generation
      {80, 0, false, 30, 60, session},    // over it on what the release left (50 + 60)
      {60, 0, false, 100, 40, none},      // more released than held: clamped at zero
      {60, 0, false, 0, 41, session},     // nothing released (60 + 41)
      {60, 0, false, -5, 41, session},
      {60, 0, false, 60, 0, none},        // nothing charged: the entry goes
      {60, 0, false, 20, -3, none},
      {0, 0, false, 60, 50, none},        // no entry: the process account alone clamps
      {0, 40, false, 60, 50, none},
      {60, 90, false, 10, 20, process},   // the process budget crossed (140 + 20 - 10)
      {60, 90, false, 60, 61, process},   // both crossed: the process fault wins
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SchedulerFixture stepwise(policy), moved(policy);
    const Uuid conn = Uuid::random(), other = Uuid::random(), gen = Uuid::random();
    std::optional<RetainFault> faults[2];
    TransportScheduler* schedulers[2] = {&stepwise.scheduler, &moved.scheduler};
    for (int s = 0; s < 2; ++s) {
      TransportScheduler& scheduler = *schedulers[s];
      scheduler.charge(conn, gen, 1, c.held);
      scheduler.charge(other, std::nullopt, 1, c.other);
      if (c.marked) {
        scheduler.charge(conn, gen, 1, policy.sessionRetainedBytes + 1);
        scheduler.release(conn, policy.sessionRetainedBytes + 1, false);
      }
      scheduler.withLock([&](TransportScheduler::Locked& locked) {
        if (s == 0) {
          locked.release(conn, c.from, false);
          faults[s] = locked.charge(conn, gen, 2, c.to);
        } else {
          faults[s] = locked.moveCharge(conn, c.from, gen, 2, c.to);
        }
      });
    }
    EXPECT_EQ(faults[0], faults[1]) << "case " << i;
    const int kind = !faults[1] ? none : std::holds_alternative<RetainFaultProcess>(*faults[1]) ? process : session;
    EXPECT_EQ(kind, c.fault) << "case " << i;
    const auto a = stepwise.scheduler.snapshot(), b = moved.scheduler.snapshot();
    EXPECT_EQ(a.processBytes, b.processBytes) << "case " << i;
    EXPECT_EQ(a.sessionEntries, b.sessionEntries) << "case " << i;
    EXPECT_EQ(a.sessionFaultMarkers, b.sessionFaultMarkers) << "case " << i;
    EXPECT_EQ(a.processFaultMarked, b.processFaultMarked) << "case " << i;
    // The balances left: one byte at a time, each fault comes at the same
    // byte in both.
    const Uuid probe = Uuid::random();
    for (int n = 0; n < 200; ++n) {
      EXPECT_EQ(stepwise.scheduler.charge(conn, probe, 3, 1), moved.scheduler.charge(conn, probe, 3, 1))
          << "case " << i << ", byte " << n;
    }
  }
}

}  // namespace transport_scheduler_retain_test
