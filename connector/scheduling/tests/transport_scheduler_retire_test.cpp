// Retirement of a session's (one generation or all) and the leg's queued work.

#include <gtest/gtest.h>

#include "connector/scheduling/tests/scheduling_test_support.h"

namespace transport_scheduler_retire_test {

using namespace varn::connector;
using namespace varn::connector::scheduling_testing;

// A scheduler whose one business slot is busy, so that everything else queues.
struct BusyFixture : SchedulerFixture {
  // With a single slot for each kind, one gated body per kind is enough to hold back everything
  // queued after it.
  static SchedulingPolicy onlyOneSlotEach() {
    SchedulingPolicy policy;
    policy.businessSlots = 1;
    policy.cancelSlots = 1;
    policy.helloSlots = 1;
    return policy;
  }
  BusyFixture() : SchedulerFixture(onlyOneSlotEach()) {
    // The handlers below copy this pointer when their lambdas are created, so the vector has to
    // exist first; created later, they would hold a null pointer. The log and the gate are ready
    // already, because their member initialisers run before this body.
    drained = std::make_shared<std::vector<std::string>>();
    scheduler.installHandlers([d = drained](ScheduledIngress item) { d->push_back(varn::support::toString(item.plaintext)); },
                              [d = drained](ScheduledIngress item) { d->push_back("expired:" + varn::support::toString(item.plaintext)); },
                              [](Uuid, Uuid) {});
    const Uuid busyConn = Uuid::random();
    // The four occupants share one gate and belong to a connection that no test retires, so they
    // stay running until the gate opens. The key "busy" matches none of the "k" keys of queueAll,
    // so later business waits for the slot and not for the key.
    scheduler.enqueueBusiness(business(ticketFor(busyConn), "busy", now(), log, "busy", gate));
    scheduler.enqueueCancel(side(ticketFor(busyConn), now(), log, "busyCancel", gate));
    scheduler.enqueueNotice(side(ticketFor(busyConn), now(), log, "busyNotice", gate));
    scheduler.beginHello(busyConn, 1, std::nullopt, now(), 0, true, [g = gate](Uuid) -> Task<void> { co_await g->wait(); });
    pump();
    // Drops what the occupants logged on starting, so that a test sees only what happens after the
    // set-up.
    log->clear();
  }

  // Queues one item of every kind for (conn, generation), each charged `bytes`.
  void queueAll(const Uuid& conn, const Uuid& generation, std::int64_t bytes, const std::string& tag) {
    const IngressTicket ticket = ticketFor(conn, 1, generation);
    // Enqueueing adds nothing to the account, so this one charge covers all four items. With 10
    // bytes each it is 40, which is what their retirement must give back.
    scheduler.charge(conn, generation, 1, 4 * bytes);
    // Each entry ends in the batch's tag, after a letter for its kind (bA, iA, cA, nA), so
    // searching for the tag alone finds a leftover of any kind.
    scheduler.enqueueBusiness(business(ticket, "k" + tag, now(), log, "b" + tag, nullptr, true, bytes));
    scheduler.enqueueIngress(ingressItem(conn, now(), bytes, "i" + tag, generation));
    scheduler.enqueueCancel(side(ticket, now(), log, "c" + tag, nullptr, bytes));
    scheduler.enqueueNotice(side(ticket, now(), log, "n" + tag, nullptr, bytes));
  }

  std::shared_ptr<std::vector<std::string>> log = newLog();
  std::shared_ptr<std::vector<std::string>> drained;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

// Queues A and B on one connection with another connection's X between them, then retires A alone,
// so an error in the choice of items shows up in the neighbours on either side.
TEST(TransportSchedulerRetire, OneGenerationGoesAndTheOtherKeepsItsOrderReadinessAndMarker) {
  BusyFixture f;
  const Uuid conn = Uuid::random(), genA = Uuid::random(), genB = Uuid::random(), other = Uuid::random();
  f.queueAll(conn, genA, 10, "A");
  f.queueAll(other, Uuid::random(), 5, "X");
  f.queueAll(conn, genB, 100, "B");
  f.scheduler.beginHello(conn, 1, std::nullopt, f.now(), 0, true, [](Uuid) -> Task<void> { co_return; });
  // A fault marker for B, and readiness for B.
  SchedulingPolicy p = f.scheduler.policy();
  // The session already holds 40 + 400 bytes, so this puts it 440 over its limit. Retiring A gives
  // back 40 and leaves it 400 over, which is why B's marker must survive.
  f.scheduler.charge(conn, genB, 1, p.sessionRetainedBytes);  // still over the limit after A goes
  f.pump();
  const std::int64_t before = f.scheduler.snapshot().processBytes;

  f.scheduler.retireSession(conn, genA);
  auto snap = f.scheduler.snapshot();
  // Four items of 10 bytes.
  EXPECT_EQ(snap.processBytes, before - 40);
  // The waiting items of X and B; the running occupant is not counted as queued.
  EXPECT_EQ(snap.business, 2u);
  EXPECT_EQ(snap.hellos, 1u);  // a generation's retirement leaves hellos alone
  EXPECT_EQ(snap.sessionFaultMarkers, 1u);
  f.expectIndexAgrees();

  f.scheduler.markReady(conn, genB);
  f.scheduler.retireSession(conn, genA);  // names another generation: readiness stays
  f.pump();
  // X's ingress item is still queued too, but its connection was never marked ready, so only B's
  // is drained.
  EXPECT_EQ(*f.drained, std::vector<std::string>{"iB"});

  f.gate->open();
  f.pump();
  // What is left runs in order; nothing of A ran or expired.
  for (const auto& entry : *f.log) EXPECT_EQ(entry.find('A'), std::string::npos) << entry;
}

// Passing no generation has to take both batches and the hellos, which the retirement of a single
// generation leaves alone.
TEST(TransportSchedulerRetire, AllGenerationsTakeHellosReadinessAndTheMarker) {
  BusyFixture f;
  const Uuid conn = Uuid::random(), genA = Uuid::random(), genB = Uuid::random();
  f.queueAll(conn, genA, 10, "A");
  f.queueAll(conn, genB, 20, "B");
  f.scheduler.beginHello(conn, 2, std::nullopt, f.now(), 0, true, [](Uuid) -> Task<void> { co_return; });
  f.scheduler.charge(conn, std::nullopt, 1, 7);  // a queued hello's bytes
  f.scheduler.beginHello(conn, 3, std::nullopt, f.now(), 7, true, [](Uuid) -> Task<void> { co_return; });
  f.scheduler.markReady(Uuid::random(), genA);
  f.scheduler.charge(conn, genA, 1, f.scheduler.policy().sessionRetainedBytes + 1);
  // Releasing without re-arming takes the bytes back but keeps the fault marker. The session is
  // then well under its limit with the marker still standing, so only the retirement can account
  // for its disappearance.
  f.scheduler.release(conn, f.scheduler.policy().sessionRetainedBytes + 1, false);
  f.pump();

  f.scheduler.retireSession(conn, std::nullopt);
  const auto snap = f.scheduler.snapshot();
  // 40 for A, 80 for B and 7 for the second hello.
  EXPECT_EQ(snap.processBytes, 0);
  EXPECT_EQ(snap.sessionEntries, 0u);
  EXPECT_EQ(snap.business + snap.cancels + snap.notices + snap.hellos + snap.ingressItems, 0u);
  EXPECT_EQ(snap.ingressLists, 0u);  // the emptied list is removed
  EXPECT_EQ(snap.sessionFaultMarkers, 0u);
  EXPECT_EQ(snap.helloHeld, 0u);
  f.expectIndexAgrees();
  f.gate->open();
  f.pump();
  for (const auto& entry : *f.log) EXPECT_EQ(entry.rfind("expired", 0), std::string::npos) << entry;
}

// The charge and the release without re-arming leave a marker on a session that has no bytes and
// no queued work, so retirement cannot rely on finding an item before it clears the session's
// state.
TEST(TransportSchedulerRetire, NothingQueuedStillDropsReadinessAndMarker) {
  SchedulerFixture f;
  const Uuid conn = Uuid::random();
  f.scheduler.markReady(conn, Uuid::random());
  f.scheduler.charge(conn, std::nullopt, 1, f.scheduler.policy().sessionRetainedBytes + 1);
  f.scheduler.release(conn, f.scheduler.policy().sessionRetainedBytes + 1, false);
  f.scheduler.retireSession(conn, std::nullopt);
  const auto snap = f.scheduler.snapshot();
  EXPECT_EQ(snap.ingressReady, 0u);
  EXPECT_EQ(snap.sessionFaultMarkers, 0u);
}

TEST(TransportSchedulerRetire, TheLegTakesEverythingQueuedAndCancelsRunningHellos) {
  BusyFixture f;
  const Uuid a = Uuid::random(), b = Uuid::random();
  f.queueAll(a, Uuid::random(), 10, "A");
  f.queueAll(b, Uuid::random(), 10, "B");
  f.scheduler.charge(b, std::nullopt, 1, 3);
  f.scheduler.beginHello(b, 1, std::nullopt, f.now(), 3, true, [](Uuid) -> Task<void> { co_return; });
  f.scheduler.markReady(Uuid::random(), Uuid::random());
  SchedulingPolicy p = f.scheduler.policy();
  f.scheduler.charge(a, std::nullopt, 9, p.processRetainedBytes + 1);  // the process fault is marked
  f.scheduler.release(a, p.processRetainedBytes + 1, false);
  // The balance must end above the limit: otherwise the marker could be cleared simply because the
  // retired bytes brought the total under it.
  f.scheduler.charge(a, std::nullopt, 9, p.processRetainedBytes + 100);  // still above the limit afterwards
  f.pump();
  const auto before = f.scheduler.snapshot();
  // The occupant's running hello and the one queued for b.
  EXPECT_EQ(before.helloLive, 2u);

  f.scheduler.retireLeg();
  const auto snap = f.scheduler.snapshot();
  EXPECT_EQ(snap.business + snap.cancels + snap.notices + snap.hellos + snap.ingressItems, 0u);
  EXPECT_EQ(snap.ingressReady, 0u);
  EXPECT_EQ(snap.helloLive, 0u);
  EXPECT_EQ(snap.cancelledHellos, 1u);  // the running hello: marked, its clock kept until it finishes
  EXPECT_EQ(snap.helloClocks, 1u);
  EXPECT_FALSE(snap.processFaultMarked);  // re-armed even though bytes remain above the limit
  // The queued work held 40 + 40 + 3 bytes and all of it is given back; the 100 bytes over the
  // limit belong to no queued item and stay.
  EXPECT_EQ(snap.processBytes, p.processRetainedBytes + 100);
  EXPECT_EQ(snap.businessRunning, 1);  // running work keeps its slot
  f.expectIndexAgrees();
  f.gate->open();
  f.pump();
  // The occupants' starts were cleared in the fixture, so only their ends may appear; any other
  // entry would come from work that should have been retired.
  EXPECT_EQ(*f.log, (std::vector<std::string>{"end:busy", "end:busyCancel", "end:busyNotice"}));
}

TEST(TransportSchedulerRetire, ExpiredButRetiredWorkNeverCallsBack) {
  BusyFixture f;
  const Uuid conn = Uuid::random();
  f.queueAll(conn, Uuid::random(), 1, "A");
  // Moves the clock alone, without pumping, so the items are past their deadline while still
  // queued when the retirement comes.
  f.clock->advance(31s);  // overdue, but the expiry pass has not run yet
  f.scheduler.retireSession(conn, std::nullopt);
  f.pump();
  for (const auto& entry : *f.log) EXPECT_EQ(entry.find('A'), std::string::npos) << entry;
  // An expired ingress item would be recorded here and not in the log, so both lists are searched.
  for (const auto& entry : *f.drained) EXPECT_EQ(entry.find('A'), std::string::npos) << entry;
  f.gate->open();
  f.pump();
}

}  // namespace transport_scheduler_retire_test
