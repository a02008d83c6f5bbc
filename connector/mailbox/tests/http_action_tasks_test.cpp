// Keyed, bounded background tasks: which starts are admitted, how tasks leave,
// and what stopping does to running works.

#include "connector/mailbox/http_action_tasks.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "support/clock.h"
#include "support/task_handle.h"

namespace varn::connector {
namespace http_action_tasks_test {

using namespace std::chrono_literals;
using support::Task;

// Starts works on a holder of capacity 4 whose time is a manual clock, so a work ends only when a
// test advances the clock, stops the holder or lets the work fail. The context is declared before
// the holder, which is built from its executor.
struct ActionTasksTest : ::testing::Test {
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  HTTPActionTasks tasks{ioc.get_executor(), 4};
  int finished = 0;
  int cancelled = 0;

  // Runs what is ready without waiting, so works asleep on the manual clock stay asleep. The
  // restart is needed because poll leaves a context without work stopped.
  void drain() {
    for (int round = 0; round < 20; ++round) {
      ioc.restart();
      ioc.poll();
    }
  }

  // A work that waits on the clock for `length`, counting how it ended.
  HTTPActionTasks::Work waiting(support::Duration length = 1h) {
    return [this, length]() -> Task<void> {
      try {
        co_await clock->sleep(length);
        ++finished;
      } catch (...) {
        ++cancelled;
        // Rethrown so that the task still ends by the exception and not as if it had returned
        // normally.
        throw;
      }
    };
  }

  // Answers whether the start was admitted, not how the work ended: the answer is there after a
  // drain although the clock has not moved.
  bool start(std::string key, bool interactive = false, bool control = false, support::Duration length = 1h) {
    std::optional<bool> answer;
    support::spawn(ioc.get_executor(), [&, key, interactive, control, length]() -> Task<void> {
      answer = co_await tasks.start(key, interactive, control, waiting(length));
    });
    drain();
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(false);
  }

  std::size_t running() {
    std::optional<std::size_t> count;
    support::spawn(ioc.get_executor(), [&]() -> Task<void> { count = co_await tasks.running(); });
    drain();
    // 999 is above what the limits allow, so a count that never arrived fails the comparison.
    return count.value_or(999);
  }
};

TEST_F(ActionTasksTest, AKeyRunsOnceAtATimeAndIsFreeAgainWhenItsWorkEnds) {
  EXPECT_TRUE(start("a", false, false, 1s));
  EXPECT_FALSE(start("a"));
  EXPECT_FALSE(start("a", true, true));  // whatever its kind
  clock->advance(1s);
  // Advancing only makes the sleep due; the work finishes and leaves its key while the context is
  // drained.
  drain();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(running(), 0u);
  EXPECT_TRUE(start("a"));
}

TEST_F(ActionTasksTest, LimitsCountOrdinaryTasksWithTheInteractiveAllowanceAndControlTasksApart) {
  // The steps build on each other: admitted works sleep for an hour and the clock stands still, so
  // no slot is freed on the way. c2 is interactive and control, and gets in after i3 was refused,
  // so it counts as control.
  struct Step {
    const char* key;
    bool interactive;
    bool control;
    bool admitted;
  };
  const Step steps[] = {
      {"n1", false, false, true},  {"n2", false, false, true},  {"n3", false, false, true},
      {"n4", false, false, true},  {"n5", false, false, false},  // capacity 4 reached
      {"i1", true, false, true},   {"i2", true, false, true},   {"i3", true, false, false},  // 4 + 2
      {"c1", false, true, true},   {"c2", true, true, true},    {"c3", false, true, false},  // two control tasks
      {"n6", false, false, false},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(start(step.key, step.interactive, step.control), step.admitted) << step.key;
  }
  // Four ordinary, two interactive and two control tasks; the refused starts left nothing behind.
  EXPECT_EQ(running(), 8u);
}

TEST_F(ActionTasksTest, AFinishedControlTaskFreesItsControlSlot) {
  EXPECT_TRUE(start("c1", false, true, 1s));
  EXPECT_TRUE(start("c2", false, true));
  EXPECT_FALSE(start("c3", false, true));
  clock->advance(1s);
  drain();
  EXPECT_TRUE(start("c3", false, true));
}

TEST_F(ActionTasksTest, AFailingWorkLeavesItsKeyFree) {
  std::optional<bool> first;
  support::spawn(ioc.get_executor(), [&]() -> Task<void> {
    // The co_return makes the lambda a coroutine. Without it the exception would leave the call
    // that makes the task, before there is a task to await.
    HTTPActionTasks::Work failing = []() -> Task<void> { throw std::runtime_error("work failed"); co_return; };
    first = co_await tasks.start("k", false, false, failing);
  });
  drain();
  // The start was admitted; the failure of the work does not change that answer.
  EXPECT_EQ(first, true);
  EXPECT_EQ(running(), 0u);
  EXPECT_TRUE(start("k"));
}

TEST_F(ActionTasksTest, StopCancelsRunningWorksAndRefusesEveryLaterStart) {
  EXPECT_TRUE(start("a"));
  EXPECT_TRUE(start("b", true, true));
  support::spawn(ioc.get_executor(), [&]() -> Task<void> { co_await tasks.stop(); });
  drain();
  EXPECT_EQ(cancelled, 2);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(running(), 0u);
  EXPECT_FALSE(start("c"));
  EXPECT_FALSE(start("d", true, true));
}

// The engine holds the real holders by the contract it stops them through.
TEST_F(ActionTasksTest, StoppingThroughTheEnginesContractStopsTheHolder) {
  EXPECT_TRUE(start("a"));
  // Called through the base reference, so the stop has to arrive by the contract's own method.
  HTTPActionTaskStopping& held = tasks;
  support::spawn(ioc.get_executor(), [&]() -> Task<void> { co_await held.stop(); });
  drain();
  EXPECT_EQ(cancelled, 1);
  EXPECT_FALSE(start("b"));
}

TEST_F(ActionTasksTest, AWorkOutlivesTheTasksObjectAndEnds) {
  {
    HTTPActionTasks local(ioc.get_executor(), 1);
    support::spawn(ioc.get_executor(), [&]() -> Task<void> { co_await local.start("x", false, false, waiting(1s)); });
    // The starting coroutine uses the local holder by reference, so it has to be done before the
    // scope ends.
    drain();
  }
  clock->advance(1s);
  drain();
  // Finished, not cancelled: destroying the holder is not a stop. The counters and the clock
  // belong to the fixture and are still there when the work wakes.
  EXPECT_EQ(finished, 1);
}

}  // namespace http_action_tasks_test
}  // namespace varn::connector
