// Deadlines: the expiry task, the order of the owners' callbacks, hellos that
// run out of time, and bodies cancelled a grace after their deadline.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "connector/scheduling/tests/scheduling_test_support.h"

namespace transport_scheduler_expiry_test {

using namespace varn::connector;
using namespace varn::connector::scheduling_testing;

TEST(TransportSchedulerExpiry, RunningWorkIsDueThirtySecondsAfterItsArrivalNotItsStart) {
  for (const bool claimed : {false, true}) {
    SchedulerFixture f(withBusinessSlots(1));
    const Uuid conn = Uuid::random();
    auto log = newLog();
    auto first = std::make_shared<Gate>(), second = std::make_shared<Gate>();
    f.scheduler.enqueueBusiness(business(ticketFor(conn), "k1", f.now() + 20s, log, "first", first));
    auto waiting = business(ticketFor(conn), "k2", f.now(), log, "waiting", second);
    const Uuid waitingID = waiting.workID;
    f.scheduler.enqueueBusiness(std::move(waiting));
    f.pump();
    f.advance(20s);
    first->open();
    f.pump();  // "waiting" starts after 20 s in the queue
    EXPECT_EQ(log->back(), "start:waiting");
    if (claimed) {
      EXPECT_TRUE(f.scheduler.claimResultSend(waitingID));
    }
    f.advance(9s);
    EXPECT_EQ(log->back(), "start:waiting");
    f.advance(1s);  // 30 s after its arrival
    if (claimed) {
      EXPECT_EQ(log->back(), "start:waiting");
      EXPECT_TRUE(f.scheduler.claimResultSend(waitingID));  // its reply is on its way
    } else {
      EXPECT_EQ(log->back(), "live:waiting");
      EXPECT_FALSE(f.scheduler.claimResultSend(waitingID));
    }
    second->open();
    f.pump();
    f.expectIndexAgrees();
  }
}

// A work item whose callbacks and body are one shared object.
class LoggedWork final : public TransportScheduler::SharedWork {
 public:
  LoggedWork(std::shared_ptr<std::vector<std::string>> log, std::string name, std::shared_ptr<Gate> gate)
      : log_(std::move(log)), name_(std::move(name)), gate_(std::move(gate)) {}
  void expire(bool running) override { log_->push_back((running ? "live:" : "expired:") + name_); }
  Task<void> run(IngressBinding binding) override {
    log_->push_back("start:" + name_ + (binding.workID ? ":" + binding.workID->text() : ""));
    if (gate_) co_await gate_->wait();
    log_->push_back("end:" + name_);
  }

 private:
  std::shared_ptr<std::vector<std::string>> log_;
  std::string name_;
  std::shared_ptr<Gate> gate_;
};

// A record made of one shared work is served as one of three closures: its
// body runs with the item's binding, its expiry while queued and its live
// deadline reach the work with the right flag, and the work goes with the
// record's end.
TEST(TransportSchedulerExpiry, ARecordOfOneSharedWorkIsServedLikeOneOfThreeClosures) {
  SchedulerFixture f(withBusinessSlots(1));
  const Uuid conn = Uuid::random();
  auto log = newLog();
  auto gate = std::make_shared<Gate>();
  std::weak_ptr<LoggedWork> runningWork, queuedWork;
  const auto record = [&](const std::string& key, const std::string& name, std::shared_ptr<Gate> wait,
                          std::weak_ptr<LoggedWork>& kept) {
    auto work = std::make_shared<LoggedWork>(log, name, std::move(wait));
    kept = work;
    TransportScheduler::BusinessRecord r = business(ticketFor(conn), key, f.now(), log, name);
    r.onExpire = TransportScheduler::Callback(work, false);
    r.onLiveDeadline = TransportScheduler::Callback(work, true);
    r.body = TransportScheduler::Body(std::move(work));
    return r;
  };
  TransportScheduler::BusinessRecord first = record("k1", "running", gate, runningWork);
  const Uuid firstID = first.workID;
  f.scheduler.enqueueBusiness(std::move(first));
  f.scheduler.enqueueBusiness(record("k2", "queued", nullptr, queuedWork));
  f.pump();
  EXPECT_EQ(*log, std::vector<std::string>{"start:running:" + firstID.text()});
  f.advance(30s);
  EXPECT_THAT(*log, ::testing::UnorderedElementsAre("start:running:" + firstID.text(), "expired:queued",
                                                    "live:running"));
  EXPECT_TRUE(queuedWork.expired()) << "an expired record lets its work go";
  gate->open();
  f.pump();
  EXPECT_EQ(log->back(), "end:running");
  EXPECT_TRUE(runningWork.expired()) << "a finished record lets its work go";
  f.expectIndexAgrees();
}

TEST(TransportSchedulerExpiry, CallbacksOfOneInstantRunInAFixedOrder) {
  SchedulingPolicy policy;
  policy.businessSlots = 1;
  policy.cancelSlots = 1;
  policy.helloSlots = 1;
  SchedulerFixture f(policy);
  auto log = newLog();
  f.scheduler.installHandlers([](ScheduledIngress) {},
                              [log](ScheduledIngress item) { log->push_back("ingress:" + varn::support::toString(item.plaintext)); },
                              [log](Uuid, Uuid) { log->push_back("helloTerminal"); });
  const Uuid conn = Uuid::random();
  auto gate = std::make_shared<Gate>();
  const IngressTicket ticket = ticketFor(conn);
  f.scheduler.enqueueBusiness(business(ticket, "busy", f.now(), log, "running", gate));
  f.scheduler.enqueueCancel(side(ticket, f.now(), log, "cancelRunning", gate));
  f.scheduler.beginHello(conn, 1, std::nullopt, f.now(), 0, true, [gate](Uuid) -> Task<void> { co_await gate->wait(); });
  f.pump();
  f.scheduler.enqueueBusiness(business(ticket, "k", f.now(), log, "queued"));
  f.scheduler.enqueueIngress(ingressItem(conn, f.now(), 0, "frame"));
  f.scheduler.enqueueCancel(side(ticket, f.now(), log, "cancelQueued"));
  f.scheduler.beginHello(Uuid::random(), 1, std::nullopt, f.now(), 0, true, [log](Uuid) -> Task<void> {
    log->push_back("queuedHelloRan");
    co_return;
  });
  f.pump();
  log->clear();
  f.advance(30s);
  ASSERT_EQ(log->size(), 6u) << ::testing::PrintToString(*log);
  EXPECT_EQ((std::vector<std::string>(log->begin(), log->begin() + 4)),
            (std::vector<std::string>{"helloTerminal", "expired:queued", "ingress:frame", "expired:cancelQueued"}));
  EXPECT_THAT((std::vector<std::string>(log->begin() + 4, log->end())),
              ::testing::UnorderedElementsAre("live:running", "live:cancelRunning"));
  // The queued hello was forgotten without a terminal call, the running one is
  // never timed again.
  const auto snap = f.scheduler.snapshot();
  EXPECT_EQ(snap.hellos, 0u);
  EXPECT_EQ(snap.helloClosed, 1u);
  EXPECT_EQ(snap.ingressLists, 1u);  // the expired frame's list stays, empty
  EXPECT_EQ(snap.ingressItems, 0u);
  gate->open();
  f.pump();
  f.expectIndexAgrees();
}

TEST(TransportSchedulerExpiry, PastDueWorkExpiresAtOnceAndNothingTimedArmsNothing) {
  SchedulingPolicy policy;
  policy.cancelSlots = 0;  // nothing starts: only the expiry pass can act
  SchedulerFixture f(policy);
  EXPECT_FALSE(f.scheduler.snapshot().expiryArmed);
  f.scheduler.armExpiry();
  EXPECT_FALSE(f.scheduler.snapshot().expiryArmed);
  auto log = newLog();
  f.clock->advance(40s);
  f.scheduler.enqueueCancel(side(ticketFor(Uuid::random()), f.now() - 31s, log, "late"));
  EXPECT_TRUE(f.scheduler.snapshot().expiryArmed);
  f.pump();
  EXPECT_EQ(*log, std::vector<std::string>{"expired:late"});
  EXPECT_FALSE(f.scheduler.snapshot().expiryArmed);
}

TEST(TransportSchedulerExpiry, AnEarlyTaskForRemovedWorkFindsNothingAndArmsForTheNext) {
  SchedulerFixture f(withBusinessSlots(1));
  auto log = newLog();
  auto gate = std::make_shared<Gate>();
  const IngressTicket ticket = ticketFor(Uuid::random());
  auto removed = business(ticket, "k", f.now() - 20s, log, "removed");
  removed.opEco = "happy";
  removed.opID = "op";
  f.scheduler.enqueueBusiness(business(ticket, "busy", f.now() + 25s, log, "busy", gate));
  f.pump();
  f.scheduler.enqueueBusiness(std::move(removed));  // due at 10 s
  f.scheduler.takeCancelTarget(ticket, "happy", "op");
  f.scheduler.enqueueBusiness(business(ticket, "k2", f.now(), log, "kept"));  // due at 30 s
  f.advance(10s);
  f.advance(19s);
  EXPECT_TRUE(log->size() == 1u) << ::testing::PrintToString(*log);
  f.advance(1s);
  EXPECT_EQ(log->back(), "expired:kept");
  gate->open();
  f.pump();
}


// Work that finishes leaves the installed task asleep (no cancellation per
// request); it wakes once at its deadline, finds nothing and arms nothing,
// and later work is still timed from its own arrival.
TEST(TransportSchedulerExpiry, FinishedWorkLeavesTheTaskToWakeOnceAndFindNothing) {
  SchedulerFixture f(withBusinessSlots(1));
  auto log = newLog();
  const IngressTicket ticket = ticketFor(Uuid::random());
  for (int i = 0; i < 3; ++i) {
    f.scheduler.enqueueBusiness(business(ticket, "k", f.now(), log, "done" + std::to_string(i)));
    f.pump();
  }
  EXPECT_EQ(*log, (std::vector<std::string>{"start:done0", "end:done0", "start:done1", "end:done1", "start:done2",
                                             "end:done2"}));
  EXPECT_EQ(f.scheduler.snapshot().earliestDue, std::nullopt);
  EXPECT_TRUE(f.scheduler.snapshot().expiryArmed);
  EXPECT_EQ(f.clock->pendingSleepers(), 1u);
  f.advance(30s);
  EXPECT_FALSE(f.scheduler.snapshot().expiryArmed);
  EXPECT_EQ(f.clock->pendingSleepers(), 0u);
  EXPECT_EQ(log->size(), 6u);

  auto gate = std::make_shared<Gate>();
  f.scheduler.enqueueBusiness(business(ticket, "busy", f.now(), log, "busy", gate));
  f.scheduler.enqueueBusiness(business(ticket, "k2", f.now(), log, "late"));
  f.advance(29s);
  EXPECT_EQ(log->back(), "start:busy");
  f.advance(1s);  // 30 s after their arrival
  EXPECT_EQ((std::vector<std::string>(log->end() - 2, log->end())),
            (std::vector<std::string>{"expired:late", "live:busy"}));
  gate->open();
  f.pump();
  f.expectIndexAgrees();

  // Retiring the leg leaves nothing asleep: the executor may run out of work.
  f.scheduler.enqueueBusiness(business(ticket, "k", f.now(), log, "last"));
  f.pump();
  EXPECT_TRUE(f.scheduler.snapshot().expiryArmed);
  f.scheduler.retireLeg();
  f.pump();
  EXPECT_FALSE(f.scheduler.snapshot().expiryArmed);
  EXPECT_EQ(f.clock->pendingSleepers(), 0u);
}
// A body that never returns on its own: it sleeps a thousand hours.
TransportScheduler::BusinessRecord hungBusiness(SchedulerFixture& f, const IngressTicket& ticket, std::string key,
                                                std::shared_ptr<std::vector<std::string>> log, std::string name) {
  auto record = business(ticket, std::move(key), f.now(), log, name);
  record.body = [clock = f.clock, log, name](IngressBinding) -> Task<void> {
    log->push_back("start:" + name);
    try {
      co_await clock->sleep(1000h);
    } catch (...) {
      log->push_back("cancelled:" + name);
      throw;
    }
  };
  return record;
}

TEST(TransportSchedulerExpiry, HungBodiesAreCancelledAGraceAfterTheirDeadline) {
  SchedulerFixture f;  // four business slots
  auto log = newLog();
  const Uuid conn = Uuid::random();
  for (int i = 0; i < 4; ++i) {
    f.scheduler.enqueueBusiness(hungBusiness(f, ticketFor(Uuid::random()), "k" + std::to_string(i), log,
                                             "hung" + std::to_string(i)));
  }
  f.pump();
  f.scheduler.enqueueBusiness(business(ticketFor(conn), "k0", f.now() + 15s, log, "next"));
  f.pump();
  EXPECT_EQ(f.scheduler.snapshot().businessRunning, 4);
  f.advance(30s);  // deadline: live callbacks, the bodies keep running
  EXPECT_EQ(f.scheduler.snapshot().businessRunning, 4);
  f.advance(9s);
  EXPECT_EQ(f.sink->withEvent("hungWorkCancelled").size(), 0u);
  f.advance(1s);  // deadline plus the grace: cancelled, slots and holds freed
  const auto records = f.sink->withEvent("hungWorkCancelled");
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(fieldText(records[0], "lane"), "business");
  EXPECT_EQ(fieldText(records[0], "ageMs"), "40000");
  EXPECT_EQ(records[0].level, varn::observability::LogLevel::warning);
  EXPECT_EQ(records[0].category, "relay.data");
  EXPECT_EQ(std::count_if(log->begin(), log->end(), [](const std::string& e) { return e.rfind("cancelled:", 0) == 0; }), 4);
  EXPECT_EQ(log->back(), "end:next");  // it waited for the key "k0" and runs now
  const auto snap = f.scheduler.snapshot();
  EXPECT_EQ(snap.businessRunning, 0);
  EXPECT_EQ(snap.exclusiveHoldKeys, 0u);
  EXPECT_EQ(snap.runningBodies, 0u);
  f.expectIndexAgrees();
}

TEST(TransportSchedulerExpiry, ABodyDeafToCancellationKeepsItsSlotUntilItReturns) {
  SchedulerFixture f(withBusinessSlots(1));
  auto log = newLog();
  auto release = std::make_shared<Gate>();
  auto deaf = business(ticketFor(Uuid::random()), "k", f.now(), log, "deaf");
  deaf.body = [clock = f.clock, release](IngressBinding) -> Task<void> {
    try {
      co_await clock->sleep(1000h);
    } catch (...) {
      // Cancelled: the body goes on deaf to it.
    }
    co_await boost::asio::this_coro::reset_cancellation_state();
    co_await release->wait();
  };
  f.scheduler.enqueueBusiness(std::move(deaf));
  f.scheduler.enqueueBusiness(business(ticketFor(Uuid::random()), "other", f.now() + 35s, log, "other"));
  f.pump();
  f.advance(40s);
  EXPECT_EQ(f.sink->withEvent("hungWorkCancelled").size(), 1u);
  EXPECT_EQ(f.scheduler.snapshot().businessRunning, 1);
  release->open();
  f.pump();
  EXPECT_EQ(log->back(), "end:other");
  EXPECT_EQ(f.scheduler.snapshot().businessRunning, 0);
}

TEST(TransportSchedulerExpiry, AHelloExpiringWhileRunningIsClosedOnceThenCancelled) {
  SchedulingPolicy policy;
  policy.helloSlots = 1;
  SchedulerFixture f(policy);
  std::vector<Uuid> terminals;
  f.scheduler.installHandlers([](ScheduledIngress) {}, [](ScheduledIngress) {},
                              [&terminals](Uuid, Uuid id) { terminals.push_back(id); });
  const Uuid conn = Uuid::random();
  std::optional<Uuid> helloID;
  bool sawCancel = false;
  bool nextRan = false;
  f.scheduler.beginHello(conn, 1, std::nullopt, f.now(), 0, true, [&, clock = f.clock](Uuid id) -> Task<void> {
    helloID = id;
    try {
      co_await clock->sleep(1000h);
    } catch (...) {
      sawCancel = true;
    }
  });
  f.pump();
  f.advance(30s);
  ASSERT_TRUE(helloID);
  EXPECT_EQ(terminals, std::vector<Uuid>{*helloID});
  EXPECT_TRUE(f.scheduler.helloCancelled(*helloID));
  EXPECT_TRUE(f.scheduler.helloExpired(*helloID));
  // A hello of the same connection and leg is still coalesced while it runs.
  EXPECT_EQ(f.scheduler.beginHello(conn, 1, std::nullopt, f.now(), 0, true, [](Uuid) -> Task<void> { co_return; }),
            HelloAdmission{HelloAdmissionCoalesced{}});
  f.scheduler.beginHello(Uuid::random(), 1, std::nullopt, f.now(), 0, true, [&](Uuid) -> Task<void> {
    nextRan = true;
    co_return;
  });
  f.advance(9s);
  EXPECT_FALSE(sawCancel);
  f.advance(1s);
  EXPECT_TRUE(sawCancel);
  EXPECT_TRUE(nextRan);  // the slot came back
  EXPECT_EQ(terminals.size(), 1u);
  EXPECT_EQ(fieldText(f.sink->withEvent("hungWorkCancelled").at(0), "lane"), "hello");
  f.scheduler.finishHello(conn, *helloID);
  EXPECT_EQ(f.scheduler.snapshot().helloClosed, 0u);
  f.expectIndexAgrees();
}

}  // namespace transport_scheduler_expiry_test

namespace transport_scheduler_expiry_test {

// With one slot, both bodies run on the same business worker, one after the
// other. However the cancelled body ends (passing the cancellation on,
// swallowing it, or resetting its task's cancellation state), the next body
// starts uncancelled, waits and ends as usual; and it can still be cancelled.
TEST(TransportSchedulerExpiry, ACancelledBodyLeavesTheNextOneOnItsWorkerUncancelled) {
  enum class Ending { rethrows, swallows, resets };
  for (const Ending ending : {Ending::rethrows, Ending::swallows, Ending::resets}) {
    SCOPED_TRACE(static_cast<int>(ending));
    SchedulerFixture f(withBusinessSlots(1));
    auto log = newLog();
    auto strands = std::make_shared<std::vector<varn::support::Executor>>();
    auto first = business(ticketFor(Uuid::random()), "a", f.now(), log, "a");
    first.body = [clock = f.clock, log, strands, ending](IngressBinding) -> Task<void> {
      strands->push_back(co_await boost::asio::this_coro::executor);
      bool cancelled = false;
      try {
        co_await clock->sleep(1000h);
      } catch (...) {
        log->push_back("cancelled:a");
        if (ending == Ending::rethrows) throw;
        cancelled = true;
      }
      if (cancelled && ending == Ending::resets) co_await boost::asio::this_coro::reset_cancellation_state();
    };
    auto second = business(ticketFor(Uuid::random()), "b", f.now() + 15s, log, "b");
    second.body = [clock = f.clock, log, strands](IngressBinding) -> Task<void> {
      strands->push_back(co_await boost::asio::this_coro::executor);
      co_await clock->sleep(1s);
      log->push_back("slept:b");
      try {
        co_await clock->sleep(1000h);
      } catch (...) {
        log->push_back("cancelled:b");
        throw;
      }
    };
    f.scheduler.enqueueBusiness(std::move(first));
    f.scheduler.enqueueBusiness(std::move(second));
    f.pump();
    f.advance(40s);  // "a" cancelled past its deadline and the grace; "b" starts
    f.advance(1s);
    EXPECT_EQ(*log, (std::vector<std::string>{"live:a", "cancelled:a", "slept:b"})) << "b is not cancelled";
    f.advance(14s);  // "b" past its own deadline and the grace
    EXPECT_EQ(log->back(), "cancelled:b");
    ASSERT_EQ(strands->size(), 2u);
    EXPECT_EQ((*strands)[0], (*strands)[1]) << "one worker ran both";
    EXPECT_EQ(f.sink->withEvent("hungWorkCancelled").size(), 2u);
    EXPECT_EQ(f.scheduler.snapshot().businessRunning, 0);
  }
}

// A waiting business worker keeps the executor busy only while work may
// come: a retirement of the leg ends it (with the expiry task), and so does
// the scheduler's end; a body after the retirement gets a worker again.
TEST(TransportSchedulerExpiry, WaitingWorkersEndAtARetirementAndWithTheScheduler) {
  boost::asio::io_context ioc;
  auto clock = std::make_shared<varn::support::ManualClock>();
  auto sink = std::make_shared<RecordingSink>();
  auto log = newLog();
  {
    TransportScheduler scheduler(SchedulingPolicy::production(), clock, ioc.get_executor(), sink);
    scheduler.enqueueBusiness(business(ticketFor(Uuid::random()), "a", clock->monotonicNow(), log, "a"));
    varn::support::testing::pump(ioc);
    EXPECT_FALSE(ioc.stopped()) << "the worker waits for the next body";
    scheduler.retireLeg();
    varn::support::testing::pump(ioc);
    EXPECT_TRUE(ioc.stopped()) << "nothing left to keep the executor busy";
    scheduler.enqueueBusiness(business(ticketFor(Uuid::random()), "b", clock->monotonicNow(), log, "b"));
    varn::support::testing::pump(ioc);
    EXPECT_FALSE(ioc.stopped());
  }
  varn::support::testing::pump(ioc);
  EXPECT_EQ(*log, (std::vector<std::string>{"start:a", "end:a", "start:b", "end:b"}));
  // The expiry task of the last body still sleeps on the manual clock; past
  // it nothing is left.
  clock->advance(1h);
  varn::support::testing::pump(ioc);
  EXPECT_TRUE(ioc.stopped());
}

}  // namespace transport_scheduler_expiry_test
