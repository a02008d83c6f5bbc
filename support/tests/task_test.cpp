#include "support/task_handle.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/async_stream.h"
#include "support/clock.h"
#include "support/parked_task.h"
#include "support/task_group.h"
#include "support/task_strand.h"
#include "support/tests/async_test_support.h"

namespace varn::support {
namespace task_test {

using namespace std::chrono_literals;
using testing::endedByCancellation;
using testing::finishedValue;
using testing::pump;

// A task strand runs its handlers one at a time on an io_context run by two
// threads, whether made over the io_context's own executor (then held in
// place, as the strand of that executor) or over another executor.
TEST(TaskStrand, RunsItsHandlersOneAtATimeOverEitherBase) {
  boost::asio::io_context ioc;
  const Executor plain = ioc.get_executor();
  const Executor wrapped = boost::asio::make_strand(ioc.get_executor());
  EXPECT_NE(taskStrand(plain).target<boost::asio::strand<boost::asio::io_context::executor_type>>(), nullptr);
  EXPECT_NE(taskStrand(wrapped).target<boost::asio::strand<Executor>>(), nullptr);
  for (const Executor& base : {plain, wrapped}) {
    const Executor strand = taskStrand(base);
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    int ran = 0;  // strand only
    for (int i = 0; i < 2000; ++i) {
      boost::asio::post(strand, [&] {
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        ++ran;
        inside.fetch_sub(1);
      });
    }
    ioc.restart();
    std::thread other([&] { ioc.run(); });
    ioc.run();
    other.join();
    EXPECT_EQ(ran, 2000);
    EXPECT_EQ(overlaps.load(), 0);
  }
}

TEST(TaskHandle, StartsLaterAndGivesItsValueToEveryAwaiter) {
  boost::asio::io_context ioc;
  bool started = false;
  TaskHandle<int> handle;
  boost::asio::post(ioc, [&] {
    handle = spawn(ioc.get_executor(), [&]() -> Task<int> {
      started = true;
      co_return 42;
    });
    EXPECT_FALSE(started);  // not inside spawn(), even on the task's own executor
  });
  std::vector<int> seen;
  pump(ioc);
  for (int i = 0; i < 3; ++i) {
    spawn(ioc.get_executor(), [&]() -> Task<void> { seen.push_back(co_await handle.value()); });
  }
  pump(ioc);
  EXPECT_TRUE(started);
  EXPECT_TRUE(handle.isDone());
  EXPECT_EQ(seen, (std::vector{42, 42, 42}));
  EXPECT_EQ(finishedValue(ioc, handle), 42);  // awaiting after the end answers at once
}

// A factory that is no coroutine itself does its synchronous part in the
// task, not inside spawn(), and lives until its task ends.
TEST(TaskHandle, AFactoryIsCalledInTheTaskAndLivesUntilItEnds) {
  boost::asio::io_context ioc;
  ManualClock clock;
  auto token = std::make_shared<int>(0);
  bool called = false;
  TaskHandle<void> handle;
  boost::asio::post(ioc, [&] {
    handle = spawn(ioc.get_executor(), [&called, &clock, token] {
      called = true;
      return clock.sleep(1s);
    });
    EXPECT_FALSE(called);
  });
  pump(ioc);
  EXPECT_TRUE(called);
  EXPECT_FALSE(handle.isDone());
  EXPECT_EQ(token.use_count(), 2);  // the factory, held while its task sleeps
  clock.advance(1s);
  pump(ioc);
  EXPECT_TRUE(handle.isDone());
  EXPECT_EQ(token.use_count(), 1);
}

// Whether a factory is held in place (a few words) or on the heap (larger, or
// one whose move may throw), it is moved into the task, kept while the task
// runs and released when it ends.
TEST(TaskHandle, FactoriesOfEverySizeLiveUntilTheirTaskEnds) {
  struct ThrowingMove {
    ThrowingMove() = default;
    ThrowingMove(const ThrowingMove&) = default;
    ThrowingMove(ThrowingMove&&) noexcept(false) {}
  };
  boost::asio::io_context ioc;
  ManualClock clock;
  auto token = std::make_shared<int>(0);
  std::array<char, 256> large{};
  large[255] = 'x';
  std::vector<TaskHandle<char>> handles;
  handles.push_back(spawn(ioc.get_executor(), [&clock, token]() -> Task<char> {
    co_await clock.sleep(1s);
    co_return 's';
  }));
  handles.push_back(spawn(ioc.get_executor(), [&clock, token, large]() -> Task<char> {
    co_await clock.sleep(1s);
    co_return large[255];
  }));
  handles.push_back(spawn(ioc.get_executor(), [&clock, token, odd = ThrowingMove{}]() -> Task<char> {
    static_cast<void>(odd);
    co_await clock.sleep(1s);
    co_return 't';
  }));
  pump(ioc);
  EXPECT_EQ(token.use_count(), 4);  // each factory, held while its task sleeps
  clock.advance(1s);
  EXPECT_EQ(finishedValue(ioc, handles[0]), 's');
  EXPECT_EQ(finishedValue(ioc, handles[1]), 'x');
  EXPECT_EQ(finishedValue(ioc, handles[2]), 't');
  EXPECT_EQ(token.use_count(), 1);
}

TEST(TaskHandle, WaitersParkedBeforeTheEndAreWokenWithTheException) {
  boost::asio::io_context ioc;
  ManualClock clock;
  auto handle = spawn(ioc.get_executor(), [&]() -> Task<int> {
    co_await clock.sleep(1s);
    throw std::runtime_error("broken");
  });
  std::vector<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    spawn(ioc.get_executor(), [&]() -> Task<void> {
      try {
        co_await handle.value();
      } catch (const std::runtime_error& e) {
        seen.push_back(e.what());
      }
    });
  }
  pump(ioc);
  EXPECT_TRUE(seen.empty());
  clock.advance(1s);
  pump(ioc);
  EXPECT_EQ(seen, (std::vector<std::string>{"broken", "broken"}));
}

TEST(TaskHandle, CancelInterruptsTheAwaitAndEndsWithTheCancellationError) {
  boost::asio::io_context ioc;
  ManualClock clock;
  bool reachedAfterSleep = false;
  auto handle = spawn(ioc.get_executor(), [&]() -> Task<void> {
    co_await clock.sleep(1h);
    reachedAfterSleep = true;
  });
  pump(ioc);
  EXPECT_EQ(clock.pendingSleepers(), 1u);
  std::thread([handle] { handle.cancel(); }).join();  // from any thread
  EXPECT_TRUE(endedByCancellation(ioc, handle));
  EXPECT_FALSE(reachedAfterSleep);
  EXPECT_EQ(clock.pendingSleepers(), 0u);
  handle.cancel();  // after the end: nothing
  pump(ioc);
}

// A task whose owner cancels it at once must still get to run its own
// cleanup: a task that never started would leave waiters parked on whatever
// it was to signal. Spawned from outside its executor (from a thread that is
// not running it, or from another strand), and on its own executor.
TEST(TaskHandle, ATaskCancelledRightAfterSpawnStillStartsAndSeesTheCancellation) {
  boost::asio::io_context ioc;
  ManualClock clock;
  struct Seen {
    bool started = false;
    bool cleanedUp = false;
  };
  const auto body = [&](Seen& seen) {
    return [&]() -> Task<void> {
      seen.started = true;
      try {
        co_await clock.sleep(1h);
      } catch (const std::exception& e) {
        seen.cleanedUp = isCancellation(e);
        throw;
      }
    };
  };
  Seen fromOutside;
  auto outside = spawn(ioc.get_executor(), body(fromOutside));
  outside.cancel();
  EXPECT_TRUE(endedByCancellation(ioc, outside));
  EXPECT_TRUE(fromOutside.started);
  EXPECT_TRUE(fromOutside.cleanedUp);

  Seen fromOtherStrand;
  Seen fromOwnStrand;
  TaskHandle<void> other;
  TaskHandle<void> own;
  auto strand = boost::asio::make_strand(ioc);
  boost::asio::post(boost::asio::make_strand(ioc), [&] {
    other = spawn(strand, body(fromOtherStrand));
    other.cancel();
  });
  boost::asio::post(strand, [&] {
    own = spawn(strand, body(fromOwnStrand));
    own.cancel();
  });
  pump(ioc);
  EXPECT_TRUE(endedByCancellation(ioc, other));
  EXPECT_TRUE(endedByCancellation(ioc, own));
  EXPECT_TRUE(fromOtherStrand.started && fromOtherStrand.cleanedUp);
  EXPECT_TRUE(fromOwnStrand.started && fromOwnStrand.cleanedUp);
  EXPECT_EQ(clock.pendingSleepers(), 0u);
}

TEST(TaskHandle, CancellationIsStickyAndCanBeAskedWithoutThrowing) {
  boost::asio::io_context ioc;
  ManualClock clock;
  std::vector<bool> observed;
  auto handle = spawn(ioc.get_executor(), [&]() -> Task<int> {
    observed.push_back(isCancelled(co_await cancellationState));
    try {
      co_await clock.sleep(1h);
    } catch (const std::exception& e) {
      observed.push_back(isCancellation(e));
    }
    observed.push_back(isCancelled(co_await cancellationState));
    co_await checkCancellation();  // throws: still cancelled
    co_return 1;
  });
  pump(ioc);
  handle.cancel();
  EXPECT_TRUE(endedByCancellation(ioc, handle));
  EXPECT_EQ(observed, (std::vector{false, true, true}));
}

TEST(TaskHandle, CancellingAnAwaiterLeavesTheTaskRunning) {
  boost::asio::io_context ioc;
  ManualClock clock;
  auto worker = spawn(ioc.get_executor(), [&]() -> Task<int> {
    co_await clock.sleep(1s);
    co_return 5;
  });
  auto awaiter = spawn(ioc.get_executor(), [&]() -> Task<int> { co_return co_await worker.value(); });
  pump(ioc);
  awaiter.cancel();
  EXPECT_TRUE(endedByCancellation(ioc, awaiter));
  EXPECT_FALSE(worker.isDone());
  clock.advance(1s);
  EXPECT_EQ(finishedValue(ioc, worker), 5);
}

TEST(ScopedTask, CancelsOnDestructionUnlessReleased) {
  boost::asio::io_context ioc;
  ManualClock clock;
  auto sleeper = [&]() -> Task<void> { co_await clock.sleep(1h); };
  TaskHandle<void> owned;
  TaskHandle<void> released;
  {
    ScopedTask<void> a(spawn(ioc.get_executor(), sleeper));
    ScopedTask<void> b(spawn(ioc.get_executor(), sleeper));
    owned = a.handle();
    released = b.release();
    pump(ioc);
  }
  EXPECT_TRUE(endedByCancellation(ioc, owned));
  EXPECT_FALSE(released.isDone());
  EXPECT_EQ(clock.pendingSleepers(), 1u);
  released.cancel();
  pump(ioc);
}

struct Poller {
  int ticks = 0;
};

TEST(SpawnWeak, TheLoopStopsOnceItsOwnerIsGoneAndNeverKeepsItAlive) {
  boost::asio::io_context ioc;
  ManualClock clock;
  auto owner = std::make_shared<Poller>();
  std::weak_ptr<Poller> watch = owner;
  auto loop = spawnWeak(ioc.get_executor(), std::weak_ptr(owner), [&clock](std::weak_ptr<Poller> weak) -> Task<void> {
    for (;;) {
      co_await clock.sleep(10s);
      auto self = weak.lock();
      if (!self) co_return;
      ++self->ticks;
    }
  });
  pump(ioc);
  clock.advance(10s);
  pump(ioc);
  clock.advance(10s);
  pump(ioc);
  EXPECT_EQ(owner->ticks, 2);
  owner.reset();
  EXPECT_TRUE(watch.expired());  // the sleeping task held no reference
  clock.advance(10s);
  pump(ioc);
  EXPECT_TRUE(loop.isDone());
  EXPECT_NO_THROW(finishedValue(ioc, loop));

  // An owner gone before the task starts: the body never runs.
  bool ran = false;
  auto late = spawnWeak(ioc.get_executor(), std::weak_ptr<Poller>(), [&](std::weak_ptr<Poller>) -> Task<void> {
    ran = true;
    co_return;
  });
  finishedValue(ioc, late);
  EXPECT_FALSE(ran);
}

TEST(TaskGroup, GivesResultsInCompletionOrderThenNoValue) {
  boost::asio::io_context ioc;
  ManualClock clock;
  auto owner = spawn(ioc.get_executor(), [&]() -> Task<std::vector<int>> {
    TaskGroup<int> group(co_await boost::asio::this_coro::executor);
    for (int seconds : {3, 1, 2}) {
      group.spawn([&clock, seconds]() -> Task<int> {
        co_await clock.sleep(std::chrono::seconds(seconds));
        co_return seconds;
      });
    }
    std::vector<int> order;
    while (auto value = co_await group.next()) order.push_back(*value);
    EXPECT_TRUE(group.isEmpty());
    co_return order;
  });
  pump(ioc);
  for (int i = 0; i < 3; ++i) {
    clock.advance(1s);
    pump(ioc);
  }
  EXPECT_EQ(finishedValue(ioc, owner), (std::vector{1, 2, 3}));
}

TEST(TaskGroup, AChildsExceptionComesOutOfNext) {
  boost::asio::io_context ioc;
  auto owner = spawn(ioc.get_executor(), [&]() -> Task<std::vector<std::string>> {
    TaskGroup<> group(co_await boost::asio::this_coro::executor);
    group.spawn([]() -> Task<void> { throw std::runtime_error("child failed"); });
    group.spawn([]() -> Task<void> { co_return; });
    std::vector<std::string> seen;
    for (;;) {
      try {
        const bool more = co_await group.next();
        if (!more) break;
        seen.push_back("ok");
      } catch (const std::runtime_error& e) {
        seen.push_back(e.what());
      }
    }
    co_return seen;
  });
  EXPECT_EQ(finishedValue(ioc, owner), (std::vector<std::string>{"child failed", "ok"}));
}

TEST(TaskGroup, CancelAllCancelsRunningAndLaterChildren) {
  boost::asio::io_context ioc;
  ManualClock clock;
  auto owner = spawn(ioc.get_executor(), [&]() -> Task<int> {
    TaskGroup<> group(co_await boost::asio::this_coro::executor);
    group.spawn([&]() -> Task<void> { co_await clock.sleep(1h); });
    group.spawn([&]() -> Task<void> { co_await clock.sleep(2h); });
    co_await boost::asio::post(boost::asio::use_awaitable);  // the children now sleep
    group.cancelAll();
    group.spawn([&]() -> Task<void> { co_await clock.sleep(3h); });
    int cancelled = 0;
    for (;;) {
      try {
        const bool more = co_await group.next();
        if (!more) break;
      } catch (const std::exception& e) {
        if (isCancellation(e)) ++cancelled;
      }
    }
    co_return cancelled;
  });
  EXPECT_EQ(finishedValue(ioc, owner), 3);
  EXPECT_EQ(clock.pendingSleepers(), 0u);
}

TEST(TaskGroup, CancellingTheOwnerOrDroppingTheGroupCancelsTheChildren) {
  boost::asio::io_context ioc;
  ManualClock clock;
  int childrenCancelled = 0;
  auto child = [&]() -> Task<void> {
    try {
      co_await clock.sleep(1h);
    } catch (const std::exception& e) {
      if (isCancellation(e)) ++childrenCancelled;
      throw;
    }
  };
  // The owner is cancelled while it waits in next().
  auto owner = spawn(ioc.get_executor(), [&]() -> Task<void> {
    TaskGroup<> group(co_await boost::asio::this_coro::executor);
    group.spawn(child);
    group.spawn(child);
    co_await group.next();
  });
  pump(ioc);
  owner.cancel();
  EXPECT_TRUE(endedByCancellation(ioc, owner));
  EXPECT_EQ(childrenCancelled, 2);

  // The group goes away with a child still running.
  {
    TaskGroup<> group(ioc.get_executor());
    group.spawn(child);
    pump(ioc);
    EXPECT_EQ(clock.pendingSleepers(), 1u);
  }
  pump(ioc);
  EXPECT_EQ(childrenCancelled, 3);
  EXPECT_EQ(clock.pendingSleepers(), 0u);
}

// A parked task goes on after its await when resumed, parks again where it
// awaits again, and ends when it is dropped: its frames unwind (what they
// hold is destroyed) and nothing keeps the executor busy.
TEST(ParkedTask, GoesOnWhenResumedAndEndsWhenDropped) {
  boost::asio::io_context ioc;
  std::vector<ParkedTask> parked;
  std::vector<std::string> steps;
  auto unwound = std::make_shared<bool>(false);
  struct Unwinds {
    std::shared_ptr<bool> flag;
    ~Unwinds() { *flag = true; }
  };
  spawn(ioc.get_executor(), [&]() -> Task<void> {
    const Unwinds held{unwound};
    for (int round = 1;; ++round) {
      co_await parkTask([&](ParkedTask task) { parked.push_back(std::move(task)); });
      steps.push_back("resumed " + std::to_string(round));
    }
  });
  pump(ioc);
  ASSERT_EQ(parked.size(), 1u);
  EXPECT_TRUE(steps.empty());
  for (int round = 1; round <= 2; ++round) {
    boost::asio::post(ioc, [&] {
      ParkedTask task = std::move(parked.back());
      parked.pop_back();
      std::move(task).resume();
      EXPECT_EQ(steps.size(), static_cast<std::size_t>(round));  // went on in the call
    });
    pump(ioc);
    ASSERT_EQ(parked.size(), 1u);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"resumed 1", "resumed 2"}));
  EXPECT_FALSE(*unwound);
  EXPECT_FALSE(ioc.stopped()) << "the parked task keeps its executor busy";
  parked.clear();
  pump(ioc);
  EXPECT_TRUE(*unwound);
  EXPECT_EQ(steps.size(), 2u);
  EXPECT_TRUE(ioc.stopped()) << "nothing left to keep the executor busy";
}


// A task whose frame holds what parks it (the clock it sleeps on, the stream
// it reads, the task or group it awaits) is in a cycle that nothing outside
// breaks: its io_context releases it when it shuts down, as Asio releases its
// own pending operations, and every frame of the cycle is destroyed. What a
// test keeps of the owner afterwards does nothing with the released waiter.
TEST(TaskShutdown, AFrameThatHoldsWhatParksItIsReleasedWithItsContext) {
  struct Case {
    const char* name;
    // Spawns the task on `executor`; the task holds `token` until it ends.
    std::function<void(const Executor& executor, std::shared_ptr<int> token)> start;
  };
  const std::vector<Case> cases{
      {"sleeps on a clock that it alone holds",
       [](const Executor& executor, std::shared_ptr<int> token) {
         spawn(executor, [token, clock = std::make_shared<ManualClock>()]() -> Task<void> {
           co_await clock->sleep(1h);
         });
       }},
      {"reads a stream whose producer it holds",
       [](const Executor& executor, std::shared_ptr<int> token) {
         auto [stream, continuation] = makeAsyncStream<int>();
         spawn(executor, [token, stream = std::move(stream), continuation = continuation]() mutable -> Task<void> {
           (void)co_await stream.next();
         });
       }},
      {"awaits a task that sleeps on a clock the awaiter holds",
       [](const Executor& executor, std::shared_ptr<int> token) {
         auto clock = std::make_shared<ManualClock>();
         TaskHandle<void> sleeper = spawn(executor, [clock]() -> Task<void> { co_await clock->sleep(1h); });
         spawn(executor, [token, clock, sleeper]() -> Task<void> { co_await sleeper.value(); });
       }},
      {"awaits a group whose child sleeps on a clock the group's owner holds",
       [](const Executor& executor, std::shared_ptr<int> token) {
         spawn(executor, [token, clock = std::make_shared<ManualClock>()]() -> Task<void> {
           TaskGroup<> group(co_await boost::asio::this_coro::executor);
           group.spawn([clock]() -> Task<void> { co_await clock->sleep(1h); });
           (void)co_await group.next();
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> held = token;
    {
      boost::asio::io_context ioc;
      c.start(ioc.get_executor(), std::move(token));
      pump(ioc);
      pump(ioc);
      EXPECT_FALSE(held.expired()) << "the task should be waiting";
    }
    EXPECT_TRUE(held.expired()) << "the task's frames outlived their io_context";
  }

  // The clock outlives the context: its sleeper was released with the
  // context, and moving or destroying the clock touches nothing of either.
  auto clock = std::make_shared<ManualClock>();
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> held = token;
  {
    boost::asio::io_context ioc;
    spawn(ioc.get_executor(), [token = std::move(token), clock]() -> Task<void> { co_await clock->sleep(1s); });
    pump(ioc);
    EXPECT_EQ(clock->pendingSleepers(), 1u);
  }
  EXPECT_TRUE(held.expired());
  clock->advance(1s);
  EXPECT_EQ(clock->pendingSleepers(), 0u);
  clock.reset();
}

}  // namespace task_test
}  // namespace varn::support
