// Hello admission (coalescing per connection and leg, the bounded queue, the
// slots, cancel marks, the end of a hello) and the hello serializer.

#include <gtest/gtest.h>

#include "connector/scheduling/hello_serializer.h"
#include "connector/scheduling/tests/scheduling_test_support.h"

namespace transport_scheduler_hello_test {

using namespace varn::connector;
using namespace varn::connector::scheduling_testing;

// Held through a shared_ptr, because the bodies that write here run from a later pump, after the
// `beginHello` call that admitted them has returned.
struct HelloProbe {
  std::vector<Uuid> started;  // hello ids in the order their bodies started
};

// A hello body that records its id and then waits for `gate`.
TransportScheduler::HelloBody helloBody(std::shared_ptr<HelloProbe> probe, std::shared_ptr<Gate> gate) {
  // With a null `gate` the body ends in the turn that starts it. With one, it keeps its slot until
  // the gate opens, which is how the tests hold a hello in the running state.
  return [probe, gate](Uuid id) -> Task<void> {
    probe->started.push_back(id);
    if (gate) co_await gate->wait();
  };
}

// The `true` says the bytes were charged beforehand, so a caller passing a nonzero `bytes` for a
// new hello charges them first. No session generation is given.
HelloAdmission begin(SchedulerFixture& f, const Uuid& conn, std::uint64_t leg, std::int64_t bytes,
                     std::shared_ptr<HelloProbe> probe, std::shared_ptr<Gate> gate = nullptr) {
  return f.scheduler.beginHello(conn, leg, std::nullopt, f.now(), bytes, true, helloBody(probe, gate));
}

TEST(TransportSchedulerHello, CoalescedOnOneLegAndNewOnTheNext) {
  SchedulerFixture f;
  const Uuid conn = Uuid::random();
  auto probe = std::make_shared<HelloProbe>();
  auto gate = std::make_shared<Gate>();
  f.scheduler.charge(conn, std::nullopt, 1, 10);
  EXPECT_EQ(begin(f, conn, 1, 10, probe, gate), HelloAdmission{HelloAdmissionStarted{}});
  EXPECT_EQ(begin(f, conn, 1, 10, probe), HelloAdmission{HelloAdmissionCoalesced{}});  // while queued
  f.pump();
  ASSERT_EQ(probe->started.size(), 1u);
  const Uuid first = probe->started[0];
  EXPECT_EQ(begin(f, conn, 1, 10, probe), HelloAdmission{HelloAdmissionCoalesced{}});  // while running
  // A new leg generation is admitted beside it and becomes the live hello.
  EXPECT_EQ(begin(f, conn, 2, 0, probe), HelloAdmission{HelloAdmissionStarted{}});
  f.pump();
  ASSERT_EQ(probe->started.size(), 2u);
  const Uuid second = probe->started[1];
  // Finishing goes by hello id. The live entry now names `second`, so this call gives back the 10
  // bytes of `first` and leaves that entry in place.
  f.scheduler.finishHello(conn, first);  // leaves the newer live entry alone
  EXPECT_EQ(f.scheduler.snapshot().helloLive, 1u);
  EXPECT_EQ(f.scheduler.snapshot().processBytes, 0);  // the first hello's bytes went back
  // This hello had no gate, so its body has already ended, yet it still coalesces. The live entry
  // lasts until `finishHello`, not until the body returns.
  EXPECT_EQ(begin(f, conn, 2, 0, probe), HelloAdmission{HelloAdmissionCoalesced{}});
  f.scheduler.finishHello(conn, second);
  // Leg 1 is lower than the leg 2 just finished and is admitted all the same: with no live entry
  // left there is nothing to coalesce with.
  EXPECT_EQ(begin(f, conn, 1, 0, probe), HelloAdmission{HelloAdmissionStarted{}});  // after finish: new again
  gate->open();
  f.pump();
}

TEST(TransportSchedulerHello, ExpiryAnswersAndCancelMarks) {
  SchedulerFixture f;
  const Uuid conn = Uuid::random(), other = Uuid::random();
  auto probe = std::make_shared<HelloProbe>();
  auto gate = std::make_shared<Gate>();
  // An id the scheduler does not know counts as expired, not as still in time.
  EXPECT_TRUE(f.scheduler.helloExpired(Uuid::random()));  // never admitted
  begin(f, conn, 1, 0, probe, gate);
  begin(f, conn, 2, 0, probe, gate);
  begin(f, other, 1, 0, probe, gate);
  begin(f, conn, 3, 0, probe, gate);  // queued: two slots are taken
  f.pump();
  ASSERT_EQ(probe->started.size(), 2u);
  const Uuid running = probe->started[0];
  // Only the clock moves here and nothing is pumped, so the answers cannot depend on an expiry
  // pass having run. The hello began at 0 s: 29 s is in time, 30 s is not.
  f.clock->advance(29s);
  EXPECT_FALSE(f.scheduler.helloExpired(running));
  f.clock->advance(1s);
  EXPECT_TRUE(f.scheduler.helloExpired(running));  // exactly at the deadline

  SchedulerFixture g;
  auto probe2 = std::make_shared<HelloProbe>();
  auto gate2 = std::make_shared<Gate>();
  begin(g, conn, 1, 0, probe2, gate2);
  begin(g, other, 1, 0, probe2, gate2);
  begin(g, conn, 2, 0, probe2, gate2);  // queued, the connection's live hello now
  g.pump();
  // Bodies start in admission order, so index 0 is `conn` on leg 1 and index 1 is `other`. The leg
  // 2 hello has no id to read yet, as it has not started.
  const Uuid connFirst = probe2->started[0], otherHello = probe2->started[1];
  // Cancelling by connection marks its live hello alone. The leg 1 hello is still running, but leg
  // 2 has replaced it as the live one, so it stays unmarked.
  g.scheduler.withLock([&](TransportScheduler::Locked& locked) { locked.cancelHello(conn); });
  EXPECT_FALSE(g.scheduler.helloCancelled(connFirst));  // the live entry moved to the queued one
  EXPECT_FALSE(g.scheduler.helloCancelled(otherHello));
  EXPECT_EQ(g.scheduler.snapshot().cancelledHellos, 1u);
  gate2->open();
  g.pump();
  // The queued, cancelled hello still runs: its body sees the mark.
  ASSERT_EQ(probe2->started.size(), 3u);
  EXPECT_TRUE(g.scheduler.helloCancelled(probe2->started[2]));
  // The body has already ended, and the mark outlived it. `finishHello` is what clears it.
  g.scheduler.finishHello(conn, probe2->started[2]);
  EXPECT_FALSE(g.scheduler.helloCancelled(probe2->started[2]));
  // One attempt alone: only that id is marked.
  g.scheduler.withLock([&](TransportScheduler::Locked& locked) { locked.cancelHelloAttempt(otherHello); });
  // The body of `otherHello` ended when `gate2` opened, but `finishHello` was not called for it,
  // so its id can still be marked.
  EXPECT_TRUE(g.scheduler.helloCancelled(otherHello));
  EXPECT_FALSE(g.scheduler.helloCancelled(probe2->started[2]));
  gate->open();
  f.pump();
}

TEST(TransportSchedulerHello, AHelloWithoutBytesHoldsNothingAndAThirdWaitsForASlot) {
  SchedulerFixture f;
  auto probe = std::make_shared<HelloProbe>();
  auto g1 = std::make_shared<Gate>();
  const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
  begin(f, a, 1, 0, probe, g1);
  begin(f, b, 1, 0, probe, g1);
  begin(f, c, 1, 0, probe);
  f.pump();
  EXPECT_EQ(probe->started.size(), 2u);
  // `hellos` counts the queue alone: `c` waits while `a` and `b` run.
  EXPECT_EQ(f.scheduler.snapshot().hellos, 1u);
  EXPECT_EQ(f.scheduler.snapshot().helloHeld, 0u);
  g1->open();
  f.pump();
  EXPECT_EQ(probe->started.size(), 3u);
  // No `finishHello` was called, so the end of a body is enough to free its slot, unlike the live
  // entry.
  EXPECT_EQ(f.scheduler.snapshot().helloRunning, 0);
}

TEST(TransportSchedulerHello, UnprechargedHellosAreChargedAndMayFault) {
  SchedulingPolicy policy;
  policy.sessionRetainedBytes = 10;
  SchedulerFixture f(policy);
  const Uuid conn = Uuid::random(), gen = Uuid::random();
  auto probe = std::make_shared<HelloProbe>();
  const HelloAdmission refused{HelloAdmissionFault{RetainFaultSession{conn, gen}}};
  // The `false` makes `beginHello` charge the bytes itself. 11 exceeds the session limit of 10, so
  // the answer is a fault naming the connection and generation, and the failed charge leaves
  // nothing behind.
  EXPECT_EQ(f.scheduler.beginHello(conn, 1, gen, f.now(), 11, false, helloBody(probe, nullptr)), refused);
  EXPECT_EQ(f.scheduler.snapshot().processBytes, 0);
  // Exactly 10 still fits, as the limit is inclusive.
  EXPECT_EQ(f.scheduler.beginHello(Uuid::random(), 1, gen, f.now(), 10, false, helloBody(probe, nullptr)),
            HelloAdmission{HelloAdmissionStarted{}});
  EXPECT_EQ(f.scheduler.snapshot().processBytes, 10);
}

TEST(TransportSchedulerHello, TheHelloQueueIsBoundedAndDropsAreRecordedSparingly) {
  SchedulingPolicy policy;
  policy.helloSlots = 1;
  policy.maxQueuedHellos = 3;
  SchedulerFixture f(policy);
  auto probe = std::make_shared<HelloProbe>();
  auto gate = std::make_shared<Gate>();
  begin(f, Uuid::random(), 1, 0, probe, gate);
  // Without this pump the first hello would still fill one of the three queue places, and the last
  // of the three below would be dropped.
  f.pump();  // running: the queue is empty again
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(begin(f, Uuid::random(), 1, 0, probe), HelloAdmission{HelloAdmissionStarted{}});
  }
  const Uuid dropped = Uuid::random();
  for (int i = 0; i < 5; ++i) {
    // The same connection and leg is dropped five times and never coalesced, so a dropped hello
    // leaves no live entry.
    EXPECT_EQ(begin(f, dropped, 1, 0, probe), HelloAdmission{HelloAdmissionDropped{}});
  }
  const auto records = f.sink->withEvent("helloDropped");
  ASSERT_EQ(records.size(), 3u);  // the 1st, 2nd and 4th drop
  // The count includes drops that were not recorded: the 3rd has no record, yet the next record
  // says 4.
  EXPECT_EQ(fieldText(records[2], "dropped"), "4");
  EXPECT_EQ(fieldText(records[2], "queued"), "3");
  EXPECT_EQ(records[0].corr, dropped.text());
  EXPECT_EQ(records[0].category, "relay.data");
  gate->open();
  f.pump();
  // One running plus three queued; the five dropped hellos never run.
  EXPECT_EQ(probe->started.size(), 4u);
}

TEST(HelloSerializer, ServesWaitersOldestFirst) {
  boost::asio::io_context ioc;
  HelloSerializer serializer;
  std::vector<int> order;
  // A bare `acquire` is not undone when the coroutine ends, so the serializer stays held until
  // `release` is called explicitly.
  auto holder = varn::support::spawn(ioc.get_executor(), [&]() -> Task<void> { co_await serializer.acquire(); });
  varn::support::testing::pump(ioc);
  EXPECT_TRUE(serializer.isHeld());
  for (int i = 1; i <= 3; ++i) {
    varn::support::spawn(ioc.get_executor(), [&serializer, &order, i]() -> Task<void> {
      co_await serializer.acquire();
      order.push_back(i);
    });
    // Pumping after each spawn lets that waiter join the queue before the next one exists, which
    // fixes the order as 1, 2, 3.
    varn::support::testing::pump(ioc);
  }
  EXPECT_EQ(serializer.waiting(), 3u);
  for (int expected = 1; expected <= 3; ++expected) {
    serializer.release();
    varn::support::testing::pump(ioc);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(expected));
    EXPECT_EQ(order.back(), expected);
    // A release with waiters passes the serializer straight on, so it is never seen free in
    // between.
    EXPECT_TRUE(serializer.isHeld());
  }
  // The fourth release matches the fourth acquire, by the holder and three waiters. With nobody
  // waiting it becomes free at once, without a pump.
  serializer.release();
  EXPECT_FALSE(serializer.isHeld());
}

TEST(HelloSerializer, CancelledWaitersAndHoldersNeverKeepItHeld) {
  boost::asio::io_context ioc;
  HelloSerializer serializer;
  Gate gate;
  bool lastGot = false;
  varn::support::spawn(ioc.get_executor(), [&]() -> Task<void> { co_await serializer.acquire(); });
  varn::support::testing::pump(ioc);
  auto cancelledWhileWaiting =
      varn::support::spawn(ioc.get_executor(), [&]() -> Task<void> { co_await serializer.acquire(); });
  auto cancelledOnHandOff = varn::support::spawn(ioc.get_executor(), [&]() -> Task<void> {
    // Unlike `acquire`, `hold` returns an object that releases when it is destroyed, including
    // when cancellation unwinds the coroutine.
    auto held = co_await serializer.hold();
    co_await gate.wait();  // never opened
  });
  auto last = varn::support::spawn(ioc.get_executor(), [&]() -> Task<void> {
    auto held = co_await serializer.hold();
    lastGot = true;
  });
  varn::support::testing::pump(ioc);
  EXPECT_EQ(serializer.waiting(), 3u);
  cancelledWhileWaiting.cancel();
  varn::support::testing::pump(ioc);
  EXPECT_EQ(serializer.waiting(), 2u);
  EXPECT_TRUE(varn::support::testing::endedByCancellation(ioc, cancelledWhileWaiting));
  // Handed over, and cancelled before it could resume: its Hold releases.
  serializer.release();
  // The cancel must come before the next pump. After one, the waiter would already have resumed
  // and be waiting on `gate`, and the hand-over case would go untested.
  cancelledOnHandOff.cancel();
  varn::support::testing::pump(ioc);
  // `last` can get its turn only if the cancelled waiter gave the serializer back. Its own hold
  // then ends with its coroutine, which leaves the serializer free.
  EXPECT_TRUE(lastGot);
  EXPECT_FALSE(serializer.isHeld());
}

}  // namespace transport_scheduler_hello_test
