/*
 * Drives coroutines by hand to check both clocks, the timeout wrapper, saturating addition and the
 * accept backoff, mostly without real waiting. A spawned task makes progress only while pump,
 * finishedValue or ioc.run works the test's own io_context. Tests on ManualClock therefore spawn,
 * pump until the task is asleep, advance the clock, then pump again so that the woken task
 * resumes. Cancellation follows the same path: cancel the handle, then let endedByCancellation
 * pump and look at the error.
 */
#include "support/clock.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/accept_backoff.h"
#include "support/tests/async_test_support.h"

namespace varn::support {
namespace clock_test {

using namespace std::chrono_literals;
using testing::endedByCancellation;
using testing::finishedValue;
using testing::pump;

TEST(ManualClock, SleepersWakeInDeadlineOrderOnlyWhenTheirTimeIsReached) {
  boost::asio::io_context ioc;
  const Instant start{100s};
  ManualClock clock(Date{1000}, start);
  std::vector<std::string> woke;
  // `name` and `d` are captured by copy, because the coroutine body runs in a later pump, when
  // this call's parameters are gone. `clock` and `woke` live until the test ends.
  auto sleeper = [&](std::string name, Duration d) {
    spawn(ioc.get_executor(), [&, name, d]() -> Task<void> {
      co_await clock.sleep(d);
      woke.push_back(name);
    });
  };
  sleeper("c", 30s);
  sleeper("a", 10s);
  sleeper("b1", 20s);
  sleeper("b2", 20s);  // same deadline: in the order they began to sleep
  sleeper("now", 0s);  // a deadline already reached returns at once
  pump(ioc);
  EXPECT_EQ(woke, std::vector<std::string>{"now"});
  EXPECT_EQ(clock.pendingSleepers(), 4u);

  // One second short of the earliest deadline (10 s), so nobody new wakes.
  clock.advance(9s);
  pump(ioc);
  EXPECT_EQ(woke.size(), 1u);
  clock.advance(21s);  // past all three deadlines at once
  // Advancing takes the sleepers off the queue by itself; their coroutines append to `woke` only
  // in the pump that follows.
  EXPECT_EQ(clock.pendingSleepers(), 0u);
  pump(ioc);
  EXPECT_EQ(woke, (std::vector<std::string>{"now", "a", "b1", "b2", "c"}));
  // 9 s + 21 s = 30 s on both scales: monotonic 100 to 130, wall 1000 to 1030.
  EXPECT_EQ(clock.monotonicNow(), start + 30s);
  EXPECT_EQ(clock.now(), Date{1030});
}

TEST(ManualClock, SetNowMovesOnlyTheWallTimeAndAdvanceRefusesToGoBack) {
  boost::asio::io_context ioc;
  ManualClock clock;
  bool woke = false;
  spawn(ioc.get_executor(), [&]() -> Task<void> {
    co_await clock.sleep(5s);
    woke = true;
  });
  pump(ioc);
  // The sleeper's deadline is monotonic, so a jump of the wall time neither wakes it nor moves its
  // deadline.
  clock.setNow(Date{-50});
  pump(ioc);
  EXPECT_FALSE(woke);
  EXPECT_EQ(clock.now(), Date{-50});
  EXPECT_EQ(clock.monotonicNow(), Instant{});
  EXPECT_THROW(clock.advance(-1s), std::invalid_argument);
  clock.advance(Duration(2500ms));
  // -50 + 2.5 = -47.5, which also shows that the refused advance changed nothing.
  EXPECT_EQ(clock.now(), Date{-47.5});
  // The second 2.5 s brings the monotonic time to the 5 s deadline.
  clock.advance(Duration(2500ms));
  pump(ioc);
  EXPECT_TRUE(woke);
}

TEST(ManualClock, ACancelledSleepThrowsAtOnceAndLeavesTheQueue) {
  boost::asio::io_context ioc;
  ManualClock clock;
  auto sleeping = spawn(ioc.get_executor(), [&]() -> Task<void> { co_await clock.sleep(1h); });
  // The task must be inside its sleep before the cancel; without this pump the test would cover
  // the early case below instead.
  pump(ioc);
  EXPECT_EQ(clock.pendingSleepers(), 1u);
  sleeping.cancel();
  EXPECT_TRUE(endedByCancellation(ioc, sleeping));
  EXPECT_EQ(clock.pendingSleepers(), 0u);

  // Cancelled before it begins to sleep: no sleeper is registered.
  auto early = spawn(ioc.get_executor(), [&]() -> Task<void> {
    co_await boost::asio::post(boost::asio::use_awaitable);
    try {
      co_await clock.sleep(1h);
    } catch (...) {
      EXPECT_EQ(clock.pendingSleepers(), 0u);
      // Rethrown so that the task ends with the cancellation error; swallowing it would make
      // endedByCancellation answer false.
      throw;
    }
  });
  // No pump since the spawn, so the cancel is requested before the clock is asked to sleep.
  early.cancel();
  EXPECT_TRUE(endedByCancellation(ioc, early));
}

TEST(ManualClock, DestroyingTheClockFailsItsSleepers) {
  boost::asio::io_context ioc;
  // Held by pointer so that the clock can be destroyed while the task is still suspended in its
  // sleep.
  auto clock = std::make_unique<ManualClock>();
  auto sleeping = spawn(ioc.get_executor(), [&]() -> Task<void> { co_await clock->sleep(1h); });
  pump(ioc);
  clock.reset();
  EXPECT_TRUE(endedByCancellation(ioc, sleeping));
}

TEST(WithTimeout, AnswersTheValueWhenTheTaskIsInTime) {
  boost::asio::io_context ioc;
  ManualClock clock;
  auto run = spawn(ioc.get_executor(), [&]() -> Task<std::optional<int>> {
    co_return co_await withTimeout(clock, 10s, [&]() -> Task<int> {
      co_await clock.sleep(5s);
      co_return 7;
    });
  });
  pump(ioc);
  clock.advance(5s);
  // finishedValue pumps first, so the advance needs no pump of its own. At 5 s the inner sleep is
  // over and the 10 s deadline is not.
  EXPECT_EQ(finishedValue(ioc, run), 7);
  EXPECT_EQ(clock.pendingSleepers(), 0u);  // the deadline's sleep was cancelled
}

TEST(WithTimeout, CancelsTheTaskAndWaitsForItWhenTheDeadlinePasses) {
  boost::asio::io_context ioc;
  ManualClock clock;
  bool innerEnded = false;
  bool innerCancelled = false;
  auto run = spawn(ioc.get_executor(), [&]() -> Task<bool> {
    const auto result = co_await withTimeout(clock, 10s, [&]() -> Task<int> {
      try {
        co_await clock.sleep(1h);
      } catch (const std::exception& e) {
        innerCancelled = isCancellation(e);
        innerEnded = true;
        throw;
      }
      co_return 1;
    });
    EXPECT_TRUE(innerEnded);  // awaited before withTimeout returned
    co_return result.has_value();
  });
  pump(ioc);
  // Reaches the 10 s deadline while the inner sleep still has 3590 s to go, so the inner task can
  // end only by being cancelled.
  clock.advance(10s);
  // False is the empty optional: a timeout is answered, not thrown.
  EXPECT_FALSE(finishedValue(ioc, run));
  EXPECT_TRUE(innerCancelled);
}

TEST(WithTimeout, PassesTheTasksErrorAndTheCallersCancellation) {
  boost::asio::io_context ioc;
  ManualClock clock;
  auto failing = spawn(ioc.get_executor(), [&]() -> Task<bool> {
    co_return co_await withTimeout(clock, 10s, []() -> Task<void> {
      throw std::runtime_error("inner");
      // Makes the lambda a coroutine, so the error is raised inside the awaited task and not by
      // the call that creates it.
      co_return;
    });
  });
  EXPECT_THROW(finishedValue(ioc, failing), std::runtime_error);

  auto inTime = spawn(ioc.get_executor(), [&]() -> Task<bool> {
    co_return co_await withTimeout(clock, 10s, []() -> Task<void> { co_return; });
  });
  // For a task without a value the answer is a bool, true when it ended in time.
  EXPECT_TRUE(finishedValue(ioc, inTime));

  auto cancelled = spawn(ioc.get_executor(), [&]() -> Task<bool> {
    co_return co_await withTimeout(clock, 10s, [&]() -> Task<void> { co_await clock.sleep(1h); });
  });
  pump(ioc);
  // The 10 s deadline and the one hour sleep. Exactly two also means that the two runs above left
  // no sleeper behind.
  EXPECT_EQ(clock.pendingSleepers(), 2u);
  cancelled.cancel();
  EXPECT_TRUE(endedByCancellation(ioc, cancelled));
  EXPECT_EQ(clock.pendingSleepers(), 0u);
}

TEST(SystemClock, MonotonicTimeMovesForwardAndWallTimeMatchesTheSystem) {
  SystemClock clock;
  const Instant first = clock.monotonicNow();
  const Instant second = clock.monotonicNow();
  // Two readings in a row may be equal, hence not strictly less.
  EXPECT_LE(first, second);
  EXPECT_GT(first.time_since_epoch(), Duration::zero());
  const double unixNow = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LT(std::fabs(clock.now().unixSeconds() - unixNow), 60.0);
  EXPECT_EQ(systemClock(), systemClock());
}

TEST(SystemClock, SleepsReachTheirDeadlineAndStopWhenCancelled) {
  boost::asio::io_context ioc;
  SystemClock clock;
  // Taken before the spawn, so the time needed to start the task counts towards the 2 ms.
  const Instant deadline = clock.monotonicNow() + 2ms;
  auto shortSleep = spawn(ioc.get_executor(), [&]() -> Task<Instant> {
    co_await clock.sleepUntil(deadline);
    co_return clock.monotonicNow();
  });
  // Blocks until the real timer fires, whereas pump would run only what is ready now.
  ioc.run();  // returns once the sleep has ended
  EXPECT_GE(finishedValue(ioc, shortSleep), deadline);

  auto longSleep = spawn(ioc.get_executor(), [&]() -> Task<void> { co_await clock.sleep(24h); });
  pump(ioc);
  EXPECT_FALSE(longSleep.isDone());
  longSleep.cancel();
  EXPECT_TRUE(endedByCancellation(ioc, longSleep));

  auto pastDeadline = spawn(ioc.get_executor(), [&]() -> Task<void> { co_await clock.sleep(-1s); });
  // finishedValue throws if the task is still running, so this also checks that a negative sleep
  // does not wait.
  EXPECT_NO_THROW(finishedValue(ioc, pastDeadline));
}

// The waits that answer instead of throwing: true at the deadline, false when
// cancelled while waiting, and the task stays cancelled: its next co_await
// throws. Run on both clocks.
TEST(Clock, ReachedAnswersTrueAtTheDeadlineAndFalseWhenCancelled) {
  boost::asio::io_context ioc;
  ManualClock manual;
  SystemClock system;
  for (Clock* clock : {static_cast<Clock*>(&manual), static_cast<Clock*>(&system)}) {
    SCOPED_TRACE(clock == &manual ? "manual" : "system");
    const bool isManual = clock == &manual;
    auto reached = spawn(ioc.get_executor(), [&]() -> Task<bool> { co_return co_await clock->reached(2ms); });
    if (isManual) {
      pump(ioc);
      EXPECT_FALSE(reached.isDone());
      manual.advance(2ms);
    } else {
      // The context has stopped after running out of work in the manual round; without a restart,
      // run would return at once.
      ioc.restart();
      ioc.run();
    }
    EXPECT_TRUE(finishedValue(ioc, reached));

    std::vector<std::string> steps;
    auto waiting = spawn(ioc.get_executor(), [&]() -> Task<void> {
      const bool came = co_await clock->reached(24h);
      steps.push_back(came ? "reached" : "cancelled");
      // A zero wait has nothing to wait for, so only the lasting cancellation can make it throw.
      co_await clock->reached(0s);  // the task is still cancelled: this throws
      steps.push_back("not here");
    });
    pump(ioc);
    EXPECT_FALSE(waiting.isDone());
    waiting.cancel();
    EXPECT_TRUE(endedByCancellation(ioc, waiting));
    // The single entry shows both halves: the first wait answered false, and the second threw
    // before the next step was noted.
    EXPECT_EQ(steps, std::vector<std::string>{"cancelled"});
    if (isManual) {
      EXPECT_EQ(manual.pendingSleepers(), 0u);
    }
  }
}

TEST(ContinuousClock, AddSaturatingHoldsAtTheEnds) {
  EXPECT_EQ(addSaturating(Instant{5s}, 2s), Instant{7s});
  // One second below the maximum plus two would pass the end by a second, so the result is held
  // there; the next line mirrors this at the minimum.
  EXPECT_EQ(addSaturating(Instant::max() - 1s, 2s), Instant::max());
  EXPECT_EQ(addSaturating(Instant::min() + 1s, -2s), Instant::min());
  // Lands exactly on the largest instant, the edge where nothing has to be cut off.
  EXPECT_EQ(addSaturating(Instant{}, Duration::max()), Instant{Duration::max()});
}

// A listener's pause after failed accepts: doubling to a second, anew after a
// success.
TEST(AcceptBackoff, DoublesToASecondAndStartsOverAfterASuccess) {
  AcceptBackoff backoff;
  std::vector<long> pauses;
  // Doubling from 10 ms gives 640 at the seventh failure; the eighth would be 1280 and is held at
  // 1000, as is the ninth.
  for (int i = 0; i < 9; ++i) pauses.push_back(static_cast<long>(backoff.afterFailure().count()));
  EXPECT_EQ(pauses, (std::vector<long>{10, 20, 40, 80, 160, 320, 640, 1000, 1000}));
  backoff.afterSuccess();
  EXPECT_EQ(backoff.afterFailure(), std::chrono::milliseconds(10));
}

}  // namespace clock_test
}  // namespace varn::support
