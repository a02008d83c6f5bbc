/*
 * Tests the deadline queue with its plain entries, sleeps, quiet waits, work under a deadline and
 * movable timers. Most tests use a manual clock: they advance it and then run the io context until
 * the expected effect shows, so order and counts do not depend on real time. queue->size() serves
 * throughout to show that cancelled or fired waits leave nothing behind. The last test uses the
 * system clock to count real descriptors.
 */
#include "peer-transport/deadline_queue.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "peer-transport/race.h"
#include "peer-transport/tests/peer_test_support.h"
#include "support/task_handle.h"

namespace varn::peer_transport {
namespace deadline_queue_test {

using namespace std::chrono_literals;
using support::Task;

// The directory iterator has a descriptor of its own open while counting. It is included in each
// call, so two results can still be compared.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(DeadlineQueue, FiresInDeadlineOrderAndNeverAfterRemoval) {
  boost::asio::io_context io;
  auto clock = testing::manualClock();
  auto queue = DeadlineQueue::make(io.get_executor(), clock);
  const support::Instant start = clock->monotonicNow();
  std::vector<std::string> fired;
  // Times are counted from start, not from the current time of the clock, also for entries added
  // later in the test.
  auto at = [&](std::chrono::milliseconds after, std::string name) {
    return queue->add(start + after, [&fired, name] { fired.push_back(name); });
  };
  at(30ms, "c");
  const auto removed = at(20ms, "removed");
  at(10ms, "a");
  at(30ms, "d (same instant as c, added later)");
  queue->remove(removed);
  at(5ms, "first (earlier than the armed timer)");
  // Five entries were added and one was removed.
  EXPECT_EQ(queue->size(), 4u);

  testing::settle(io);
  EXPECT_TRUE(fired.empty()) << "nothing fires inside add or before its time";
  // At 10 ms the entries for 5 and 10 ms are due. The next step, to 30 ms, also passes the 20 ms
  // of the removed entry, which must stay silent.
  clock->advance(10ms);
  ASSERT_TRUE(testing::runUntil(io, [&] { return fired.size() == 2; }));
  clock->advance(20ms);
  ASSERT_TRUE(testing::runUntil(io, [&] { return fired.size() == 4; }));
  EXPECT_EQ(fired, (std::vector<std::string>{"first (earlier than the armed timer)", "a", "c",
                                              "d (same instant as c, added later)"}));

  // An entry that adds another from its function; the queue closed drops the rest.
  queue->add(clock->monotonicNow(), [&] { at(40ms, "added by a firing entry"); });
  testing::settle(io);
  // The clock stood at 30 ms, so this reaches the entry that was added for 40 ms after start.
  clock->advance(10ms);
  ASSERT_TRUE(testing::runUntil(io, [&] { return fired.size() == 5; }));
  at(100ms, "after close");
  queue->close();
  // Goes well past the 100 ms of the entry that was pending when the queue closed.
  clock->advance(1s);
  testing::settle(io);
  EXPECT_EQ(fired.size(), 5u);
  // A closed queue takes no entry and answers with 0 instead of an ID.
  EXPECT_EQ(queue->add(start, [] {}), 0u);
}

TEST(DeadlineQueue, SleepsEndAtTheirDeadlineOrWithTheCancellationError) {
  boost::asio::io_context io;
  auto clock = testing::manualClock();
  auto queue = DeadlineQueue::make(io.get_executor(), clock);
  bool woke = false;
  bool cancelled = false;
  // The handle is not kept, yet the task runs on; the second one is kept so that it can be
  // cancelled.
  support::spawn(io.get_executor(), [&]() -> Task<void> {
    co_await queue->sleep(1s);
    woke = true;
  });
  auto abandoned = support::spawn(io.get_executor(), [&]() -> Task<void> {
    try {
      co_await queue->sleep(2s);
    } catch (const std::exception& error) {
      cancelled = support::isCancellation(error);
    }
  });
  // Both coroutines have to reach their sleep first, or the cancellation would not meet a waiting
  // entry.
  testing::settle(io);
  EXPECT_EQ(queue->size(), 2u);
  abandoned.cancel();
  ASSERT_TRUE(testing::runUntil(io, [&] { return cancelled; }));
  EXPECT_EQ(queue->size(), 1u) << "a cancelled sleep leaves no entry";
  clock->advance(1s);
  ASSERT_TRUE(testing::runUntil(io, [&] { return woke; }));
}

// The waits that lose races answer instead of throwing; a deadline beside
// work still tells a deadline from the caller's own cancellation.
TEST(DeadlineQueue, QuietWaitsAnswerAndDeadlinesStillPassTheCallersCancellation) {
  boost::asio::io_context io;
  auto clock = testing::manualClock();
  auto queue = DeadlineQueue::make(io.get_executor(), clock);
  Flag flag;
  std::optional<bool> reached, abandonedReach, flagSeen, flagAbandoned;
  std::string deadlineOutcome, cancelledOutcome;
  support::spawn(io.get_executor(), [&]() -> Task<void> { reached = co_await queue->reached(1s); });
  auto abandoned = support::spawn(io.get_executor(), [&]() -> Task<void> {
    abandonedReach = co_await queue->reached(2s);
  });
  support::spawn(io.get_executor(), [&]() -> Task<void> { flagSeen = co_await flag.waitSetQuietly(); });
  auto flagWait = support::spawn(io.get_executor(), [&]() -> Task<void> {
    Flag never;
    flagAbandoned = co_await never.waitSetQuietly();
  });
  // Work that never ends: its deadline passes, or its caller is cancelled.
  auto work = []() -> Task<void> {
    Flag never;
    co_await never.waitSet();
  };
  support::spawn(io.get_executor(), [&]() -> Task<void> {
    // False means that the deadline passed. A cancellation of the caller comes out as an exception
    // instead, which the next task checks.
    const bool done = co_await withDeadline(*queue, 3s, work);
    deadlineOutcome = done ? "done" : "deadline";
  });
  auto cancelledCall = support::spawn(io.get_executor(), [&]() -> Task<void> {
    try {
      const bool done = co_await withDeadline(*queue, 3s, work);
      cancelledOutcome = done ? "done" : "deadline";
    } catch (const std::exception& error) {
      cancelledOutcome = support::isCancellation(error) ? "cancelled" : error.what();
    }
  });
  testing::settle(io);
  // The four are the waits for 1 s and 2 s and the two deadlines of 3 s. Waits on a flag take no
  // entry in the queue.
  EXPECT_EQ(queue->size(), 4u);
  abandoned.cancel();
  flagWait.cancel();
  cancelledCall.cancel();
  ASSERT_TRUE(testing::runUntil(io, [&] { return abandonedReach && flagAbandoned && !cancelledOutcome.empty(); }));
  EXPECT_FALSE(*abandonedReach);
  EXPECT_FALSE(*flagAbandoned);
  EXPECT_EQ(cancelledOutcome, "cancelled") << "a cancelled caller is not told its deadline passed";
  // What remains is the wait for 1 s and the deadline of the call that was not cancelled.
  EXPECT_EQ(queue->size(), 2u) << "cancelled waits leave no entry";
  clock->advance(1s);
  ASSERT_TRUE(testing::runUntil(io, [&] { return reached.has_value(); }));
  EXPECT_TRUE(*reached);
  flag.set();
  ASSERT_TRUE(testing::runUntil(io, [&] { return flagSeen.has_value(); }));
  EXPECT_TRUE(*flagSeen);
  // Together with the earlier second this makes 3 s, the deadline of the remaining call.
  clock->advance(2s);
  ASSERT_TRUE(testing::runUntil(io, [&] { return !deadlineOutcome.empty(); }));
  EXPECT_EQ(deadlineOutcome, "deadline");
}

// A timer is its own entry: moving it replaces its deadline, its function
// may set it again or destroy it, and timers and entries due at one instant
// fire in the order they were set.
TEST(DeadlineQueue, TimersMoveFireOnceAndMaySetAgainOrEndThemselvesFromTheirFunction) {
  boost::asio::io_context io;
  auto clock = testing::manualClock();
  auto queue = DeadlineQueue::make(io.get_executor(), clock);
  const support::Instant start = clock->monotonicNow();
  std::vector<std::string> fired;
  QueueTimer moved(queue, [&] { fired.push_back("moved"); });
  // If the second arm() only added a deadline, "moved" would fire again at 50 ms; the loop below
  // runs that far to catch it.
  moved.arm(start + 50ms);
  moved.arm(start + 10ms);  // earlier: replaces the first
  int again = 0;
  QueueTimer repeating(queue);
  repeating.arm(start + 10ms, [&] {
    fired.push_back("repeating " + std::to_string(++again));
    // Arming without a function keeps the one given before. It is armed three times in all, for
    // 10, 20 and 30 ms.
    if (again < 3) repeating.arm(clock->monotonicNow() + 10ms);  // the same function
  });
  queue->add(start + 10ms, [&] { fired.push_back("entry"); });
  auto owned = std::make_unique<QueueTimer>(queue);
  owned->arm(start + 20ms, [&] {
    fired.push_back("ends itself");
    // Destroys the timer while its own function is running, which the queue has to survive.
    owned.reset();
  });
  QueueTimer cancelled(queue, [&] { fired.push_back("cancelled"); });
  cancelled.arm(start + 20ms);
  cancelled.cancel();
  // Cancelling a timer that is no longer armed must do nothing.
  cancelled.cancel();
  // One entry each for moved, repeating, the plain entry and owned; the second arm() of moved
  // added none.
  EXPECT_EQ(queue->size(), 4u);
  EXPECT_TRUE(moved.armed());
  EXPECT_FALSE(cancelled.armed());

  for (int i = 0; i < 5; ++i) {
    clock->advance(10ms);
    testing::settle(io);
  }
  // At 20 ms "ends itself" comes before "repeating 2", because it was armed at the start and the
  // repeat was armed only at 10 ms.
  EXPECT_EQ(fired, (std::vector<std::string>{"moved", "repeating 1", "entry", "ends itself", "repeating 2",
                                             "repeating 3"}));
  EXPECT_FALSE(owned);
  EXPECT_FALSE(moved.armed());
  EXPECT_EQ(queue->size(), 0u);

  // Set again after it fired, with the function it was given; a closed queue
  // takes nothing.
  moved.arm(clock->monotonicNow() + 10ms);
  clock->advance(10ms);
  ASSERT_TRUE(testing::runUntil(io, [&] { return fired.size() == 7; }));
  EXPECT_EQ(fired.back(), "moved");
  queue->close();
  moved.arm(clock->monotonicNow());
  EXPECT_FALSE(moved.armed());
}

TEST(DeadlineQueue, OnTheSystemClockManyDeadlinesShareOneDescriptor) {
  boost::asio::io_context io;
  auto queue = DeadlineQueue::make(io.get_executor(), support::systemClock());
  // Counted after the queue is made, so a descriptor it already holds is part of the baseline.
  const std::size_t before = openDescriptors();
  std::size_t fired = 0;
  std::size_t slept = 0;
  constexpr std::size_t kEach = 500;
  for (std::size_t i = 0; i < kEach; ++i) {
    queue->add(queue->now() + std::chrono::microseconds(10 * i), [&] { ++fired; });
    // The sleeps get shorter as i grows, from 5000 down to 10 microseconds, while the entries get
    // later. New earliest deadlines therefore keep arriving, and the queue must move its wake-up
    // forward. The index is copied because the coroutine may start after the loop has moved on.
    support::spawn(io.get_executor(), [&, i]() -> Task<void> {
      co_await queue->sleep(std::chrono::microseconds(10 * (kEach - i)));
      ++slept;
    });
  }
  testing::settle(io);
  EXPECT_LE(openDescriptors(), before) << "no descriptor per deadline or sleep";
  // Sharing a descriptor must not lose a wake-up: all 500 entries and all 500 sleeps have to end.
  ASSERT_TRUE(testing::runUntil(io, [&] { return fired == kEach && slept == kEach; }));
}

}  // namespace deadline_queue_test
}  // namespace varn::peer_transport
