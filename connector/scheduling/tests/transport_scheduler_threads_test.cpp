// The scheduler on a pool of threads, fed from several threads at once: every
// item runs once and the books balance when all is done.

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <thread>

#include "connector/scheduling/tests/scheduling_test_support.h"

namespace transport_scheduler_threads_test {

using namespace varn::connector;
using namespace varn::connector::scheduling_testing;

// Producers charge and queue ingress; the drain handler turns each item into a business record,
// whose body counts it. The test itself never releases a charge, so the zero balances at the end
// show that the scheduler returned each one.
TEST(TransportSchedulerThreads, ConcurrentProducersAndBodiesBalanceTheBooks) {
  constexpr int kProducers = 4, kPerProducer = 400, kConnections = 32;
  boost::asio::thread_pool pool(4);
  // Nothing advances this clock, so no deadline can pass and any call of the expiry handler is an
  // error.
  auto clock = std::make_shared<varn::support::ManualClock>();
  auto owned = std::make_unique<TransportScheduler>(SchedulingPolicy::production(), clock, pool.get_executor());
  TransportScheduler& scheduler = *owned;
  std::vector<Uuid> conns;
  for (int i = 0; i < kConnections; ++i) conns.push_back(Uuid::random());
  std::atomic<int> business{0}, cancels{0}, notices{0}, hellos{0};
  scheduler.installHandlers(
      [&](ScheduledIngress item) {
        TransportScheduler::BusinessRecord record;
        record.ticket = IngressTicket{item.legGeneration, item.sessionGeneration, item.connID};
        // The payload's length picks the kind: an odd i sends two characters and gives an
        // exclusive record under its connection's key, an even i sends one and gives a shared
        // record under a key common to all connections.
        record.key = item.plaintext.size() % 2 == 0 ? "cmd:" + item.connID.text() : "read:shared";
        record.exclusive = item.plaintext.size() % 2 == 0;
        record.enqueuedAt = item.enqueuedAt;
        // The producer's charge passes to the record with this count; charging again here would
        // leave bytes on the account at the end.
        record.bytes = item.bytes;
        record.workID = Uuid::random();
        record.body = [&business, &scheduler](IngressBinding binding) -> Task<void> {
          // Releases only what was really retained, so the watch can go once the body has
          // finished.
          if (scheduler.retainQueuedResult(*binding.workID)) scheduler.releaseQueuedResult(*binding.workID);
          ++business;
          co_return;
        };
        scheduler.enqueueBusiness(std::move(record));
      },
      [](ScheduledIngress) { ADD_FAILURE() << "nothing expires here"; }, [](Uuid, Uuid) {});
  // Ingress stays queued until its connection is ready, so without this no business would run.
  for (const auto& conn : conns) scheduler.markReady(conn, Uuid{});

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        // Producers 0 and 2 start at connection 0, producers 1 and 3 at 16 (400 % 32), so the
        // threads meet on the same connections.
        const Uuid& conn = conns[static_cast<std::size_t>((p * kPerProducer + i) % kConnections)];
        const std::int64_t bytes = 1 + i % 7;
        // The charge must come before the enqueue: a pool thread may drain, run and release the
        // item at once, and since releases clamp at zero, a later charge would never be given
        // back. All items together stay under 11,200 bytes, far below the budgets.
        scheduler.charge(conn, std::nullopt, 1, bytes);
        scheduler.enqueueIngress(ingressItem(conn, clock->monotonicNow(), bytes, std::string(1 + i % 2, 'x')));
        // 40 per producer, half cancels and half notices, so 160 in all.
        if (i % 10 == 0) {
          TransportScheduler::SideWork work;
          work.ticket = ticketFor(conn);
          work.enqueuedAt = clock->monotonicNow();
          work.workID = Uuid::random();
          // Which count it adds to is decided here: the body runs on the
          // pool, after this loop has moved on (or its thread has ended).
          const bool cancel = i % 20 == 0;
          work.body = [&cancels, &notices, cancel](IngressBinding) -> Task<void> {
            ++(cancel ? cancels : notices);
            co_return;
          };
          if (cancel) {
            scheduler.enqueueCancel(std::move(work));
          } else {
            scheduler.enqueueNotice(std::move(work));
          }
        }
        // Eight per producer, 32 in all.
        if (i % 50 == 0) {
          const Uuid helloConn = Uuid::random();
          scheduler.beginHello(helloConn, 1, std::nullopt, clock->monotonicNow(), 0, true,
                               [&, helloConn](Uuid id) -> Task<void> {
                                 ++hellos;
                                 scheduler.finishHello(helloConn, id);
                                 co_return;
                               });
        }
      }
    });
  }
  for (auto& producer : producers) producer.join();
  const int expected = kProducers * kPerProducer;
  // Real time, since the manual clock stands still; a lost item then ends in a failed expectation
  // instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((business < expected || cancels + notices < kProducers * kPerProducer / 10 ||
          hellos < kProducers * kPerProducer / 50) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The loop stops at or above the expected count, so equality also catches an item that ran
  // twice.
  EXPECT_EQ(business, expected);
  EXPECT_EQ(cancels + notices, kProducers * kPerProducer / 10);
  EXPECT_EQ(hellos, kProducers * kPerProducer / 50);
  // Let the last finishing steps leave their locked sections.
  auto settled = [&] {
    // The counters rise inside the bodies, before the scheduler has freed their slots, so full
    // counts alone do not mean that the books are closed.
    const auto snap = scheduler.snapshot();
    return snap.businessRunning == 0 && snap.cancelRunning == 0 && !snap.noticeRunning && snap.helloRunning == 0 &&
           snap.runningBodies == 0;
  };
  while (!settled() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto snap = scheduler.snapshot();
  EXPECT_EQ(snap.business + snap.cancels + snap.notices + snap.hellos + snap.ingressItems, 0u);
  EXPECT_EQ(snap.exclusiveHoldKeys + snap.sharedHoldKeys, 0u);
  EXPECT_EQ(snap.watches, 0u);
  EXPECT_EQ(snap.processBytes, 0);
  EXPECT_EQ(snap.sessionEntries, 0u);
  EXPECT_EQ(snap.helloClocks, 0u);
  EXPECT_EQ(snap.helloLive, 0u);
  EXPECT_EQ(snap.earliestDue, snap.earliestDueScanned);
  // Must precede the join, which would otherwise wait for a task that only this reset cancels.
  owned.reset();  // cancels the expiry task, the pool's last work
  pool.join();
}

}  // namespace transport_scheduler_threads_test
