/*
 * Checks a one-shot gate for coroutines and the rank order of mutexes. Each gate test spawns
 * coroutines on its own io_context and pumps it so that they reach their wait, then signals the
 * gate or cancels the task and pumps again before reading the result. A signal or a cancellation
 * takes effect on a waiter only when the context runs again.
 */
#include "support/go.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <optional>
#include <vector>

#include "support/ranked_mutex.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"

namespace varn::support {
namespace go_test {

using testing::pump;

TEST(Go, WaitersOfBothKindsResumeOnSignalAndAnOpenGateAnswersAtOnce) {
  boost::asio::io_context ioc;
  Go gate;
  std::vector<int> order;
  std::optional<bool> cancellable;
  spawn(ioc.get_executor(), [&]() -> Task<void> {
    co_await gate.wait();
    order.push_back(1);
  });
  spawn(ioc.get_executor(), [&]() -> Task<void> { cancellable = co_await gate.waitCancellable(); });
  pump(ioc);
  EXPECT_TRUE(order.empty());
  // Tests that no answer has arrived yet: an optional that holds false would count as true here
  // and fail.
  EXPECT_FALSE(cancellable);
  gate.signal();
  gate.signal();  // no further effect
  EXPECT_TRUE(order.empty());  // never inside signal()
  pump(ioc);
  EXPECT_EQ(order, std::vector<int>{1});
  EXPECT_EQ(cancellable, true);

  std::optional<bool> late;
  spawn(ioc.get_executor(), [&]() -> Task<void> {
    co_await gate.wait();
    late = co_await gate.waitCancellable();
  });
  pump(ioc);
  EXPECT_EQ(late, true);
}

TEST(Go, CancellingACancellableWaiterAnswersFalseAndLeavesTheGateClosed) {
  boost::asio::io_context ioc;
  Go gate;
  std::optional<bool> answer;
  auto task = spawn(ioc.get_executor(), [&]() -> Task<void> { answer = co_await gate.waitCancellable(); });
  pump(ioc);
  task.cancel();
  pump(ioc);
  EXPECT_EQ(answer, false);
  EXPECT_FALSE(gate.isOpen());
  gate.signal();  // the cancelled waiter is gone: nothing resumes twice
  pump(ioc);
  EXPECT_EQ(answer, false);
}

TEST(Go, ASignalRacingTheCancellationResumesTheWaiterOnce) {
  boost::asio::io_context ioc;
  Go gate;
  int resumed = 0;
  auto task = spawn(ioc.get_executor(), [&]() -> Task<void> {
    co_await gate.waitCancellable();
    ++resumed;
  });
  pump(ioc);
  gate.signal();
  // Signal and cancellation are both pending before the context runs again. The count must be one
  // whichever of them wins, so the waiter's answer is left unchecked.
  task.cancel();
  pump(ioc);
  EXPECT_EQ(resumed, 1);
}

TEST(RankedMutexDeathTest, TakingALowerRankWhileHoldingAHigherOneStops) {
#ifdef NDEBUG
  GTEST_SKIP() << "lock order checks are off in release builds";
#else
  RankedMutex cache(LockRank::cache, "cache");
  RankedMutex leaf(LockRank::leaf, "leaf");
  {
    std::lock_guard first(cache);
    std::lock_guard second(leaf);  // the written order: fine
  }
  // The statement runs in a child process, so the abort ends only that child. The scope above has
  // released both mutexes, so leaf is taken here with nothing held.
  EXPECT_DEATH(
      {
        std::lock_guard first(leaf);
        std::lock_guard second(cache);
      },
      "lock order violated: cache taken while leaf is held");
#endif
}

}  // namespace go_test
}  // namespace varn::support
