// The race of pumps: the first to end stops the others, and the caller goes
// on only once every pump has ended, also when it is cancelled before or
// while it waits for them.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include <functional>
#include <memory>
#include <vector>

#include "connector/streams/first_to_end.h"
#include "support/async_stream.h"
#include "support/clock.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"

namespace first_to_end_test {

using namespace varn;
using support::AsyncStream;
using support::StreamContinuation;
using support::Task;
using support::testing::endedByCancellation;
using support::testing::finishedValue;
using support::testing::pump;

struct Gate {
  std::shared_ptr<AsyncStream<int>> stream;
  StreamContinuation<int> input;
};

Gate makeGate() {
  auto made = support::makeAsyncStream<int>();
  return Gate{std::make_shared<AsyncStream<int>>(std::move(made.first)), made.second};
}

TEST(FirstToEnd, TheCallerGoesOnOnlyOnceEveryPumpHasEnded) {
  const struct {
    const char* name;
    int cancels;  // of the caller, before it drains and again while it does
  } cases[] = {{"the first pump ends on its own", 0}, {"the caller is cancelled", 1}, {"cancelled twice", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context ioc;
    Gate first = makeGate();
    Gate never = makeGate();
    support::ManualClock clock;
    const support::Instant closedAt = clock.monotonicNow() + std::chrono::seconds(1);
    bool closed = false;
    std::vector<std::function<Task<void>()>> pumps;
    pumps.push_back([stream = first.stream]() -> Task<void> { co_await stream->next(); });
    // A pump that, once cancelled, still finishes its close before it ends,
    // however often it is cancelled meanwhile.
    pumps.push_back([stream = never.stream, &clock, closedAt, &closed]() -> Task<void> {
      try {
        co_await stream->next();
      } catch (const std::exception& e) {
        if (!support::isCancellation(e)) throw;
      }
      for (bool interrupted = true; interrupted;) {
        co_await boost::asio::this_coro::reset_cancellation_state();
        interrupted = false;
        try {
          co_await clock.sleepUntil(closedAt);
        } catch (const std::exception& e) {
          if (!support::isCancellation(e)) throw;
          interrupted = true;
        }
      }
      closed = true;
    });
    auto race = support::spawn(ioc.get_executor(), connector::untilFirstEnds(std::move(pumps)));
    pump(ioc);
    ASSERT_FALSE(race.isDone());
    if (c.cancels == 0) {
      first.input.yield(1);
    } else {
      race.cancel();
    }
    pump(ioc);
    EXPECT_FALSE(race.isDone());  // the second pump is still closing
    if (c.cancels == 2) {
      race.cancel();
      pump(ioc);
      EXPECT_FALSE(race.isDone());
    }
    clock.advance(std::chrono::seconds(1));
    if (c.cancels == 0) {
      finishedValue(ioc, race);
    } else {
      EXPECT_TRUE(endedByCancellation(ioc, race));
    }
    EXPECT_TRUE(closed);
  }
}

}  // namespace first_to_end_test
