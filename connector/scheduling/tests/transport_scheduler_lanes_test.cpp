// Ingress queues, the business lane (slots, holds, round-robin), the cancel and
// notice lanes, result claims and cancel targets.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "connector/scheduling/tests/scheduling_test_support.h"

namespace transport_scheduler_lanes_test {

using namespace varn::connector;
using namespace varn::connector::scheduling_testing;

struct Drained {
  std::vector<std::string> drained;
  std::vector<std::string> expired;
};

std::shared_ptr<Drained> installRecorder(TransportScheduler& scheduler) {
  auto seen = std::make_shared<Drained>();
  scheduler.installHandlers(
      [seen](ScheduledIngress item) { seen->drained.push_back(varn::support::toString(item.plaintext)); },
      [seen](ScheduledIngress item) { seen->expired.push_back(varn::support::toString(item.plaintext)); },
      [](Uuid, Uuid) {});
  return seen;
}

TEST(TransportSchedulerIngress, WaitsForReadinessThenDrainsInOrderAndExpiresOverdueItems) {
  SchedulerFixture f;
  auto seen = installRecorder(f.scheduler);
  const Uuid conn = Uuid::random(), other = Uuid::random();
  f.scheduler.charge(conn, std::nullopt, 1, 30);
  f.scheduler.enqueueIngress(ingressItem(conn, f.now(), 10, "a"));
  f.advance(10s);
  f.scheduler.enqueueIngress(ingressItem(conn, f.now(), 10, "b"));
  f.scheduler.enqueueIngress(ingressItem(conn, f.now(), 10, "c"));
  f.scheduler.enqueueIngress(ingressItem(other, f.now(), 0, "z"));
  f.pump();
  EXPECT_TRUE(seen->drained.empty());  // no session is ready
  f.advance(20s);                      // "a" reaches its deadline exactly: the expiry pass takes it
  EXPECT_EQ(seen->expired, std::vector<std::string>{"a"});
  f.expectIndexAgrees();
  f.scheduler.markReady(conn, Uuid::random());
  f.pump();
  EXPECT_EQ(seen->drained, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(f.scheduler.snapshot().processBytes, 20);  // in-time items keep their charge
  EXPECT_EQ(f.scheduler.snapshot().ingressItems, 1u);  // "z" still waits for its session
}

TEST(TransportSchedulerIngress, AnItemOverdueWhenItsTurnComesGoesToTheExpiryHandler) {
  SchedulerFixture f;
  auto seen = installRecorder(f.scheduler);
  const Uuid conn = Uuid::random();
  f.scheduler.markReady(conn, Uuid::random());
  // Enqueued with an instant already 30 s old: due on arrival.
  f.clock->advance(30s);
  f.scheduler.charge(conn, std::nullopt, 1, 7);
  f.scheduler.enqueueIngress(ingressItem(conn, f.now() - 30s, 7, "late"));
  f.scheduler.enqueueIngress(ingressItem(conn, f.now(), 0, "fresh"));
  f.pump();
  EXPECT_EQ(seen->expired, std::vector<std::string>{"late"});
  EXPECT_EQ(seen->drained, std::vector<std::string>{"fresh"});
  EXPECT_EQ(f.scheduler.snapshot().processBytes, 0);
}

// A drain handler that throws loses its own item, not the connection: the
// items behind it and those enqueued later still drain, and the error is
// logged where it was caught.
TEST(TransportSchedulerIngress, AHandlerThatThrowsDoesNotStallTheConnection) {
  SchedulerFixture f;
  auto drained = std::make_shared<std::vector<std::string>>();
  f.scheduler.installHandlers(
      [drained](ScheduledIngress item) {
        const std::string text = varn::support::toString(item.plaintext);
        if (text == "boom") throw std::runtime_error("handler failed");
        drained->push_back(text);
      },
      [](ScheduledIngress) {}, [](Uuid, Uuid) {});
  const Uuid conn = Uuid::random();
  f.scheduler.markReady(conn, Uuid::random());
  f.scheduler.enqueueIngress(ingressItem(conn, f.now(), 0, "a"));
  f.scheduler.enqueueIngress(ingressItem(conn, f.now(), 0, "boom"));
  f.scheduler.enqueueIngress(ingressItem(conn, f.now(), 0, "c"));
  f.pump();
  EXPECT_EQ(*drained, (std::vector<std::string>{"a", "c"}));
  f.scheduler.enqueueIngress(ingressItem(conn, f.now(), 0, "d"));
  f.pump();
  EXPECT_EQ(*drained, (std::vector<std::string>{"a", "c", "d"}));
  const auto caught = f.sink->withEvent("caughtError");
  ASSERT_EQ(caught.size(), 1u);
  EXPECT_EQ(fieldText(caught[0], "where"), "TransportScheduler.runIngress");
  EXPECT_EQ(fieldText(caught[0], "err"), "std::runtime_error");
}

// An item the ingress pass hands to the business lane starts there in the
// same turn: the business pass runs at the end of the ingress pass rather
// than as a posted pass of its own, with the lane's rules (slots) as they are.
// A handler that throws after handing its item on still has it started, by a
// posted pass; work enqueued outside a pass waits for a posted pass, never
// running inside the call.
TEST(TransportSchedulerIngress, BusinessWorkHandedOnByTheIngressPassStartsInTheSameTurn) {
  struct Case {
    std::string name;
    std::vector<std::string> items;  // "boom" throws after enqueuing its record
    std::int64_t runningAfterOneTurn;
    std::size_t queuedAfterOneTurn;
    std::size_t caught;
  };
  const std::vector<Case> cases = {
      {"one item", {"a"}, 1, 0, 0},
      {"two items, one slot: the second waits", {"a", "b"}, 1, 1, 0},
      {"the handler throws after handing on: a posted pass starts it", {"boom"}, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SchedulerFixture f(withBusinessSlots(1));
    auto log = std::make_shared<std::vector<std::string>>();
    const Uuid conn = Uuid::random();
    TransportScheduler& scheduler = f.scheduler;
    scheduler.installHandlers(
        [&scheduler, log](ScheduledIngress item) {
          const std::string text = varn::support::toString(item.plaintext);
          auto gate = std::make_shared<Gate>();
          scheduler.enqueueBusiness(business(ticketFor(item.connID), text, item.enqueuedAt, log, text, gate));
          if (text == "boom") throw std::runtime_error("handler failed");
        },
        [](ScheduledIngress) {}, [](Uuid, Uuid) {});
    scheduler.markReady(conn, Uuid::random());
    f.pump();
    for (const auto& text : c.items) scheduler.enqueueIngress(ingressItem(conn, f.now(), 0, text));
    f.ioc.restart();
    ASSERT_EQ(f.ioc.poll_one(), 1u);  // the ingress pass, and nothing after it
    const auto snap = scheduler.snapshot();
    EXPECT_EQ(snap.businessRunning, c.runningAfterOneTurn);
    EXPECT_EQ(snap.business, c.queuedAfterOneTurn);
    EXPECT_TRUE(log->empty());  // a body starts on its worker's own turn
    f.pump();
    ASSERT_FALSE(log->empty());
    EXPECT_EQ(log->front(), "start:" + c.items.front());
    EXPECT_EQ(f.sink->withEvent("caughtError").size(), c.caught);
  }
  // Outside an ingress pass the enqueue starts nothing inside the call.
  SchedulerFixture f;
  auto log = std::make_shared<std::vector<std::string>>();
  f.scheduler.enqueueBusiness(business(ticketFor(Uuid::random()), "k", f.now(), log, "k"));
  EXPECT_EQ(f.scheduler.snapshot().businessRunning, 0);
  f.pump();
  EXPECT_EQ(*log, (std::vector<std::string>{"start:k", "end:k"}));
}

// An enqueue made to run now drains in the call, with the business pass it
// claims (a body still starts on its worker's turn); an item enqueued for the
// same connection during the pass drains after its predecessor in that pass,
// one for another connection waits for a posted pass of its own, one for a
// connection not ready waits for its readiness, one overdue when it comes
// goes to the expiry handler in the call, and a handler that throws is logged
// without leaving the connection's pass claimed.
TEST(TransportSchedulerIngress, AnEnqueueNowRunsItsPassInTheCallInOrder) {
  SchedulerFixture f(withBusinessSlots(1));
  auto drained = newLog();
  auto log = newLog();
  const Uuid conn = Uuid::random(), other = Uuid::random(), later = Uuid::random();
  TransportScheduler& scheduler = f.scheduler;
  scheduler.installHandlers(
      [&scheduler, drained, log, conn, other](ScheduledIngress item) {
        const std::string text = varn::support::toString(item.plaintext);
        drained->push_back(text);
        if (text == "a") {
          scheduler.enqueueIngressNow(ingressItem(conn, item.enqueuedAt, 0, "b"));
          scheduler.enqueueIngressNow(ingressItem(other, item.enqueuedAt, 0, "z"));
          EXPECT_EQ(*drained, std::vector<std::string>{"a"});  // neither runs inside this handler
        }
        if (text == "boom") throw std::runtime_error("handler failed");
        scheduler.enqueueBusiness(business(ticketFor(item.connID), text, item.enqueuedAt, log, text));
      },
      [drained](ScheduledIngress item) { drained->push_back("expired:" + varn::support::toString(item.plaintext)); },
      [](Uuid, Uuid) {});
  scheduler.markReady(conn, Uuid::random());
  scheduler.markReady(other, Uuid::random());
  f.pump();

  scheduler.enqueueIngressNow(ingressItem(conn, f.now(), 0, "a"));
  EXPECT_EQ(*drained, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(scheduler.snapshot().businessRunning, 1);  // "a", claimed and started by the call
  EXPECT_EQ(scheduler.snapshot().business, 1u);        // "b" waits for the one slot
  EXPECT_TRUE(log->empty());
  f.pump();
  EXPECT_EQ(*drained, (std::vector<std::string>{"a", "b", "z"}));
  // The connections take turns: "z" before the second of "a"'s connection.
  EXPECT_EQ(*log, (std::vector<std::string>{"start:a", "end:a", "start:z", "end:z", "start:b", "end:b"}));

  scheduler.enqueueIngressNow(ingressItem(later, f.now(), 0, "w"));
  EXPECT_EQ(drained->size(), 3u);
  scheduler.markReady(later, Uuid::random());
  f.pump();
  EXPECT_EQ(drained->back(), "w");

  // Overdue when it comes: the expiry handler takes it in the call, and its
  // bytes are released.
  f.clock->advance(30s);
  scheduler.charge(conn, std::nullopt, 1, 7);
  scheduler.enqueueIngressNow(ingressItem(conn, f.now() - 30s, 7, "late"));
  EXPECT_EQ(drained->back(), "expired:late");
  EXPECT_EQ(scheduler.snapshot().processBytes, 0);

  scheduler.enqueueIngressNow(ingressItem(conn, f.now(), 0, "boom"));
  EXPECT_EQ(f.sink->withEvent("caughtError").size(), 1u);
  scheduler.enqueueIngressNow(ingressItem(conn, f.now(), 0, "c"));
  EXPECT_EQ(drained->back(), "c");
  f.pump();
  EXPECT_EQ(scheduler.snapshot().ingressItems, 0u);
  EXPECT_EQ(scheduler.snapshot().businessRunning, 0);
}

// Business work enqueued by a drain handler inside a pass run in the caller's
// turn is timed as any other: due before anything timed until then, a record
// queued behind the one slot expires at its deadline, and one started in the
// pass has its live deadline fire then.
TEST(TransportSchedulerIngress, BusinessEnqueuedInAPassRunNowMeetsItsDeadline) {
  struct Case {
    std::string name;
    bool slotTaken;
    std::string atDeadline;
  };
  const std::vector<Case> cases = {
      {"queued behind a running body", true, "expired:late"},
      {"started in the pass", false, "live:late"},
  };
  for (const auto& c : cases) {
    SchedulerFixture f(withBusinessSlots(1));
    auto log = newLog();
    auto gate = std::make_shared<Gate>();
    const Uuid conn = Uuid::random();
    TransportScheduler& scheduler = f.scheduler;
    scheduler.installHandlers(
        [&scheduler, log, gate](ScheduledIngress item) {
          scheduler.enqueueBusiness(business(ticketFor(item.connID), "late", item.enqueuedAt, log, "late", gate));
        },
        [](ScheduledIngress) {}, [](Uuid, Uuid) {});
    scheduler.markReady(conn, Uuid::random());
    if (c.slotTaken) scheduler.enqueueBusiness(business(ticketFor(conn), "first", f.now(), log, "first", gate));
    f.pump();
    // Read off the leg 20 s ago: due in 10 s, before the running body's 30 s.
    scheduler.enqueueIngressNow(ingressItem(conn, f.now() - 20s, 0, "late"));
    f.expectIndexAgrees();
    f.advance(9s);
    EXPECT_EQ(std::count(log->begin(), log->end(), c.atDeadline), 0) << c.name;
    f.advance(1s);
    EXPECT_EQ(std::count(log->begin(), log->end(), c.atDeadline), 1) << c.name;
    f.expectIndexAgrees();
  }
}

struct RoundRobinCase {
  std::string name;
  std::vector<std::pair<char, std::string>> queue;  // (connection, key) in queue order
  std::optional<char> lastStarted;                  // connection that started business last
  std::string firstStart;
};

TEST(TransportSchedulerBusiness, RoundRobinAcrossConnectionsAndHolds) {
  const std::vector<RoundRobinCase> cases = {
      {"after A comes B", {{'A', "a1"}, {'A', "a2"}, {'B', "b1"}, {'A', "a3"}}, 'A', "b1"},
      {"B left the ring: oldest startable", {{'A', "a1"}, {'A', "a2"}, {'C', "c1"}}, 'B', "a1"},
      {"only A has work: A again", {{'A', "a1"}, {'A', "a2"}}, 'A', "a1"},
      {"oldest of a key only", {{'A', "k"}, {'B', "k"}}, 'A', "k@A"},
      {"the ring wraps: after B comes A", {{'A', "a1"}, {'B', "b1"}}, 'B', "a1"},
  };
  for (const auto& c : cases) {
    SchedulerFixture f(withBusinessSlots(1));
    std::map<char, Uuid> conns{{'A', Uuid::random()}, {'B', Uuid::random()}, {'C', Uuid::random()}};
    auto log = newLog();
    auto gate = std::make_shared<Gate>();
    // A running record sets the round-robin position (and holds "held").
    if (c.lastStarted) {
      f.scheduler.enqueueBusiness(business(ticketFor(conns[*c.lastStarted]), "held", f.now(), log, "prior", gate));
      f.pump();
    }
    for (const auto& [conn, key] : c.queue) {
      const std::string name = key == "k" ? std::string("k@") + conn : key;
      f.scheduler.enqueueBusiness(business(ticketFor(conns[conn]), key, f.now(), log, name));
    }
    f.pump();
    log->clear();
    gate->open();
    f.pump();
    ASSERT_FALSE(log->empty()) << c.name;
    EXPECT_EQ(log->at(0), "end:prior") << c.name;
    ASSERT_GT(log->size(), 1u) << c.name;
    EXPECT_EQ(log->at(1), "start:" + c.firstStart) << c.name;
  }
}

TEST(TransportSchedulerBusiness, ExclusiveAndSharedHolds) {
  SchedulerFixture f;
  const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
  auto log = newLog();
  auto g1 = std::make_shared<Gate>(), g2 = std::make_shared<Gate>(), g3 = std::make_shared<Gate>();
  f.scheduler.enqueueBusiness(business(ticketFor(a), "read:x", f.now(), log, "shared1", g1, false));
  f.scheduler.enqueueBusiness(business(ticketFor(b), "read:x", f.now(), log, "shared2", g2, false));
  f.scheduler.enqueueBusiness(business(ticketFor(c), "read:x", f.now(), log, "exclusive", g3, true));
  f.scheduler.enqueueBusiness(business(ticketFor(c), "read:x", f.now(), log, "shared3", nullptr, false));
  f.scheduler.enqueueBusiness(business(ticketFor(a), "other", f.now(), log, "other"));
  f.pump();
  // Two shared run together; the exclusive waits for them, the shared record
  // behind it waits too; another key is not held up.
  EXPECT_EQ(*log, (std::vector<std::string>{"start:shared1", "start:shared2", "start:other", "end:other"}));
  g1->open();
  f.pump();
  EXPECT_EQ(f.scheduler.snapshot().businessRunning, 1);
  g2->open();
  f.pump();
  EXPECT_EQ(log->back(), "start:exclusive");
  EXPECT_EQ(f.scheduler.snapshot().sharedHoldKeys, 0u);
  g3->open();
  f.pump();
  EXPECT_EQ(log->back(), "end:shared3");
  const auto snap = f.scheduler.snapshot();
  EXPECT_EQ(snap.businessRunning, 0);
  EXPECT_EQ(snap.exclusiveHoldKeys + snap.sharedHoldKeys, 0u);
}

// A key let go leaves no trace: another key takes its place while a third
// is still held, and the first is free again for a record of either kind.
TEST(TransportSchedulerBusiness, HoldsOfKeysLetGoAndTakenAgain) {
  SchedulerFixture f;
  const Uuid a = Uuid::random(), b = Uuid::random();
  auto log = newLog();
  auto held = std::make_shared<Gate>(), second = std::make_shared<Gate>(), third = std::make_shared<Gate>();
  f.scheduler.enqueueBusiness(business(ticketFor(a), "held", f.now(), log, "held", held));
  f.scheduler.enqueueBusiness(business(ticketFor(b), "gone", f.now(), log, "gone"));
  f.pump();
  EXPECT_EQ(f.scheduler.snapshot().exclusiveHoldKeys, 1u);  // "gone" ended
  f.scheduler.enqueueBusiness(business(ticketFor(b), "new", f.now(), log, "new", second));
  f.scheduler.enqueueBusiness(business(ticketFor(a), "new", f.now(), log, "new again"));
  f.scheduler.enqueueBusiness(business(ticketFor(b), "gone", f.now(), log, "gone shared", third, false));
  f.pump();
  EXPECT_EQ(*log, (std::vector<std::string>{"start:held", "start:gone", "end:gone", "start:new", "start:gone shared"}));
  auto snap = f.scheduler.snapshot();
  EXPECT_EQ(snap.exclusiveHoldKeys, 2u);
  EXPECT_EQ(snap.sharedHoldKeys, 1u);
  second->open();
  f.pump();
  EXPECT_EQ(log->back(), "end:new again");
  held->open();
  third->open();
  f.pump();
  snap = f.scheduler.snapshot();
  EXPECT_EQ(snap.exclusiveHoldKeys + snap.sharedHoldKeys, 0u);
  EXPECT_EQ(snap.businessRunning, 0);
}

// One worker takes body after body, each handed while the last is still on
// its way out: each runs once, with its own record, in queue order, and no
// record outlives its body (each holds a token; all are let go at the end).
TEST(TransportSchedulerBusiness, AWorkerRunsEachHandedRecordOnceAndLetsItGo) {
  SchedulerFixture f(withBusinessSlots(1));
  const Uuid conn = Uuid::random();
  auto token = std::make_shared<int>(0);
  auto log = newLog();
  auto gate = std::make_shared<Gate>();
  for (int i = 0; i < 5; ++i) {
    TransportScheduler::BusinessRecord record = business(ticketFor(conn), "k", f.now(), log, "");
    const std::string name = std::to_string(i);
    record.body = [log, token, name, gate, workID = record.workID](IngressBinding binding) -> Task<void> {
      log->push_back(name + (binding.workID == workID ? "" : " with another's work id"));
      if (name == "0") co_await gate->wait();
    };
    f.scheduler.enqueueBusiness(std::move(record));
  }
  f.pump();
  EXPECT_EQ(*log, std::vector<std::string>{"0"});
  gate->open();
  f.pump();
  EXPECT_EQ(*log, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(f.scheduler.snapshot().businessRunning, 0);
}

TEST(TransportSchedulerBusiness, SlotsBoundRunningWorkAndBusySlotsStillExpireQueuedWork) {
  SchedulerFixture f(withBusinessSlots(2));
  auto log = newLog();
  auto gate = std::make_shared<Gate>();
  std::vector<Uuid> conns;
  for (int i = 0; i < 4; ++i) conns.push_back(Uuid::random());
  f.scheduler.enqueueBusiness(business(ticketFor(conns[0]), "a", f.now(), log, "a", gate));
  f.scheduler.enqueueBusiness(business(ticketFor(conns[1]), "b", f.now(), log, "b", gate));
  f.advance(5s);
  f.scheduler.enqueueBusiness(business(ticketFor(conns[2]), "c", f.now(), log, "c"));
  f.pump();
  EXPECT_EQ(f.scheduler.snapshot().businessRunning, 2);
  EXPECT_EQ(f.scheduler.snapshot().business, 1u);
  // "a" and "b" reach their live deadline at 30 s, "c" its queue deadline at 35 s.
  f.advance(25s);
  EXPECT_THAT(*log, ::testing::UnorderedElementsAre("start:a", "start:b", "live:a", "live:b"));
  f.advance(5s);
  EXPECT_EQ(log->back(), "expired:c");
  f.expectIndexAgrees();
}

// A body's task runs on a strand; strands of ended bodies are handed to later
// ones, but two bodies running at once never share one (a shared strand
// would hold one body up behind the other's synchronous steps).
TEST(TransportSchedulerBusiness, BodiesRunningAtOnceRunOnStrandsOfTheirOwn) {
  SchedulerFixture f(withBusinessSlots(2));
  std::vector<varn::support::Executor> strands;
  auto gate = std::make_shared<Gate>();
  const auto enqueue = [&] {
    TransportScheduler::BusinessRecord record;
    record.ticket = ticketFor(Uuid::random());
    record.key = Uuid::random().text();
    record.enqueuedAt = f.now();
    record.workID = Uuid::random();
    record.body = [&strands, gate](IngressBinding) -> Task<void> {
      strands.push_back(co_await boost::asio::this_coro::executor);
      co_await gate->wait();
    };
    f.scheduler.enqueueBusiness(std::move(record));
  };
  for (int wave = 0; wave < 3; ++wave) {
    SCOPED_TRACE(wave);
    strands.clear();
    gate = std::make_shared<Gate>();
    enqueue();
    enqueue();
    f.pump();
    ASSERT_EQ(strands.size(), 2u);
    EXPECT_NE(strands[0], strands[1]);
    EXPECT_EQ(f.scheduler.snapshot().businessRunning, 2);
    gate->open();
    f.pump();
    EXPECT_EQ(f.scheduler.snapshot().businessRunning, 0);
  }
}

TEST(TransportSchedulerBusiness, BodiesSeeTheirTicketAndWorkID) {
  SchedulerFixture f;
  const IngressTicket ticket{7, Uuid::random(), Uuid::random()};
  std::optional<IngressBinding> seen;
  TransportScheduler::BusinessRecord record;
  record.ticket = ticket;
  record.key = "k";
  record.enqueuedAt = f.now();
  record.workID = Uuid::random();
  record.body = [&seen](IngressBinding binding) -> Task<void> {
    seen = binding;
    co_return;
  };
  const Uuid workID = record.workID;
  f.scheduler.enqueueBusiness(std::move(record));
  f.pump();
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, (IngressBinding{ticket, workID, false}));
}

TEST(TransportSchedulerBusiness, CancelTargetsAndRunningOperations) {
  SchedulerFixture f(withBusinessSlots(1));
  const Uuid conn = Uuid::random();
  const IngressTicket ticket = ticketFor(conn, 3, Uuid::random());
  auto log = newLog();
  auto gate = std::make_shared<Gate>();
  auto running = business(ticket, "create:a", f.now(), log, "running", gate);
  running.opEco = "happy";
  running.opID = "op1";
  const Uuid runningID = running.workID;
  f.scheduler.charge(conn, std::nullopt, 3, 40);
  auto queued = business(ticket, "create:b", f.now(), log, "queued", nullptr, true, 40);
  queued.opEco = "happy";
  queued.opID = "op1";
  f.scheduler.enqueueBusiness(std::move(running));
  f.pump();
  f.scheduler.enqueueBusiness(std::move(queued));
  f.pump();

  EXPECT_EQ(f.scheduler.takeCancelTarget(ticketFor(conn, 3, Uuid::random()), "happy", "op1"),
            CancelTarget{CancelTargetNone{}});
  // A queued carrier goes first, silently, even though a running one exists.
  EXPECT_EQ(f.scheduler.takeCancelTarget(ticket, "happy", "op1"), CancelTarget{CancelTargetRemovedQueued{}});
  EXPECT_EQ(f.scheduler.snapshot().processBytes, 0);
  EXPECT_EQ(f.scheduler.takeCancelTarget(ticket, "happy", "op1"), CancelTarget{CancelTargetRunning{runningID}});
  EXPECT_EQ(f.scheduler.takeCancelTarget(ticket, "paseo", "op1"), CancelTarget{CancelTargetNone{}});
  EXPECT_TRUE(f.scheduler.stillRunning(ticket, "happy", "op1", runningID));
  EXPECT_FALSE(f.scheduler.stillRunning(ticket, "happy", "op1", Uuid::random()));
  gate->open();
  f.pump();
  EXPECT_FALSE(f.scheduler.stillRunning(ticket, "happy", "op1", runningID));
  EXPECT_EQ(*log, (std::vector<std::string>{"start:running", "end:running"}));  // no onExpire for the removed one
}

TEST(TransportSchedulerBusiness, FinishLeavesAnOperationEntryTakenOverByANewerRecord) {
  SchedulerFixture f(withBusinessSlots(2));
  const IngressTicket ticket = ticketFor(Uuid::random());
  auto log = newLog();
  auto g1 = std::make_shared<Gate>(), g2 = std::make_shared<Gate>();
  auto first = business(ticket, "k1", f.now(), log, "first", g1);
  auto second = business(ticket, "k2", f.now(), log, "second", g2);
  first.opEco = second.opEco = "happy";
  first.opID = second.opID = "op";
  const Uuid secondID = second.workID;
  f.scheduler.enqueueBusiness(std::move(first));
  f.pump();
  f.scheduler.enqueueBusiness(std::move(second));
  f.pump();
  g1->open();
  f.pump();
  EXPECT_TRUE(f.scheduler.stillRunning(ticket, "happy", "op", secondID));
  g2->open();
  f.pump();
  EXPECT_EQ(f.scheduler.snapshot().runningOps, 0u);
}

TEST(TransportSchedulerClaims, ClaimBeforeAndAtTheDeadline) {
  struct Case {
    std::string name;
    bool claimEarly;
    bool expiryPassFirst;  // let the expiry pass see the item before the late claim
    bool lateAnswer;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"never claimed, claim at the deadline", false, false, false, {"start:w", "live:w"}},
      {"claimed, then asked again before the pass", true, false, false, {"start:w", "live:w"}},
      {"claimed, the pass marked it fired", true, true, true, {"start:w"}},
      {"not claimed, the pass invalidated it", false, true, false, {"start:w", "live:w"}},
  };
  for (const auto& c : cases) {
    SchedulerFixture f;
    auto log = newLog();
    auto gate = std::make_shared<Gate>();
    auto record = business(ticketFor(Uuid::random()), "k", f.now(), log, "w", gate);
    const Uuid workID = record.workID;
    EXPECT_FALSE(f.scheduler.claimResultSend(workID)) << c.name;  // no watch yet
    f.scheduler.enqueueBusiness(std::move(record));
    f.pump();
    if (c.claimEarly) {
      EXPECT_TRUE(f.scheduler.claimResultSend(workID)) << c.name;
    }
    if (c.expiryPassFirst) {
      f.advance(30s);
    } else {
      f.clock->advance(30s);  // the expiry task has not run yet
    }
    EXPECT_EQ(f.scheduler.claimResultSend(workID), c.lateAnswer) << c.name;
    EXPECT_EQ(f.scheduler.claimResultSend(workID), c.lateAnswer) << c.name;  // stable afterwards
    f.pump();
    EXPECT_EQ(*log, c.log) << c.name;  // the live callback runs at most once
    gate->open();
    f.pump();
  }
}

TEST(TransportSchedulerSideLanes, CancelSlotsAndTheSerialNoticeLane) {
  SchedulerFixture f;
  const IngressTicket ticket = ticketFor(Uuid::random());
  auto log = newLog();
  auto c1 = std::make_shared<Gate>(), c2 = std::make_shared<Gate>(), n1 = std::make_shared<Gate>();
  f.scheduler.enqueueCancel(side(ticket, f.now(), log, "c1", c1));
  f.scheduler.enqueueCancel(side(ticket, f.now(), log, "c2", c2));
  f.scheduler.enqueueCancel(side(ticket, f.now(), log, "c3"));
  f.scheduler.enqueueNotice(side(ticket, f.now(), log, "n1", n1));
  f.scheduler.enqueueNotice(side(ticket, f.now(), log, "n2"));
  f.pump();
  EXPECT_EQ(*log, (std::vector<std::string>{"start:c1", "start:c2", "start:n1"}));
  n1->open();
  f.pump();
  c1->open();
  f.pump();
  EXPECT_EQ(*log, (std::vector<std::string>{"start:c1", "start:c2", "start:n1", "end:n1", "start:n2", "end:n2",
                                            "end:c1", "start:c3", "end:c3"}));
  c2->open();
  f.pump();
  const auto snap = f.scheduler.snapshot();
  EXPECT_EQ(snap.cancelRunning, 0);
  EXPECT_FALSE(snap.noticeRunning);
  EXPECT_EQ(snap.watches, 0u);
}

TEST(TransportSchedulerSideLanes, QueuedSideWorkExpiresAtItsDeadline) {
  SchedulingPolicy policy;
  policy.cancelSlots = 1;
  SchedulerFixture f(policy);
  const IngressTicket ticket = ticketFor(Uuid::random());
  auto log = newLog();
  auto c1 = std::make_shared<Gate>(), n1 = std::make_shared<Gate>();
  f.scheduler.enqueueCancel(side(ticket, f.now(), log, "c1", c1));
  f.scheduler.enqueueNotice(side(ticket, f.now(), log, "n1", n1));
  f.advance(1s);
  f.scheduler.enqueueCancel(side(ticket, f.now(), log, "c2"));
  f.scheduler.enqueueNotice(side(ticket, f.now(), log, "n2"));
  f.advance(29s);
  EXPECT_THAT(*log, ::testing::UnorderedElementsAre("start:c1", "start:n1", "live:c1", "live:n1"));
  log->clear();
  f.advance(1s);
  EXPECT_EQ(*log, (std::vector<std::string>{"expired:c2", "expired:n2"}));
  c1->open();
  n1->open();
  f.pump();
  EXPECT_EQ(f.scheduler.snapshot().watches, 0u);
  f.expectIndexAgrees();
}

}  // namespace transport_scheduler_lanes_test
