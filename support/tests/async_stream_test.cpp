/*
 * Checks the two ends that `makeAsyncStream` returns: a continuation that yields and finishes, and
 * a stream that one consumer at a time awaits. Most tests spawn a consumer on a local io_context,
 * use `pump` to bring it to its wait, act on the continuation from plain code, then read the
 * outcome through `finishedValue`. Whether the consumer already waits decides what a yield does,
 * so the place of the `pump` calls matters. Later tests cover hand-offs, where the producer
 * chooses when the consumer resumes, and the demand handler, which lets a producer yield only when
 * asked.
 */
#include "support/async_stream.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/task_strand.h"
#include "support/tests/async_test_support.h"

namespace varn::support {
namespace async_stream_test {

using testing::endedByCancellation;
using testing::finishedValue;
using testing::pump;

// The room an unbounded stream reports after a yield, however many elements it holds. It is also
// what `makeAsyncStream` gives when called with no policy, as the hand-off test expects.
constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

// Everything the consumer receives until the stream ends.
template <class T>
Task<std::vector<T>> drain(AsyncStream<T>& stream) {
  // Returns only at the end of the stream, so a test has to finish it, or let its last
  // continuation go, before it waits for this result. The stream is held by reference and must
  // outlive the task.
  std::vector<T> out;
  while (auto element = co_await stream.next()) out.push_back(std::move(*element));
  co_return out;
}

TEST(AsyncStream, YieldsFollowTheBufferingPolicyAtItsBoundaries) {
  // One policy with the number of yields to make, the result expected from each in order, and what
  // a consumer that starts after the finish then receives.
  struct Case {
    std::string name;
    StreamBuffering buffering;
    int yields;
    std::vector<YieldResult<int>> results;
    std::vector<int> delivered;
  };
  std::vector<Case> cases;
  // Elements are 0, 1, 2, ... yielded with no consumer waiting, then finished.
  cases.push_back({"unbounded", StreamBuffering::unbounded(), 3,
                   {YieldEnqueued{kUnlimited}, YieldEnqueued{kUnlimited}, YieldEnqueued{kUnlimited}},
                   {0, 1, 2}});
  // With no slot and no waiting consumer, nothing can be stored under either policy: each yield
  // hands its own element back as dropped.
  cases.push_back({"newest 0", StreamBuffering::newest(0), 2, {YieldDropped<int>{0}, YieldDropped<int>{1}}, {}});
  cases.push_back({"oldest 0", StreamBuffering::oldest(0), 2, {YieldDropped<int>{0}, YieldDropped<int>{1}}, {}});
  // Yield 0 fills the only slot, leaving room 0. Yield 1 evicts 0 and yield 2 evicts 1, so the
  // results carry the evicted elements, not the new ones, and 2 is left.
  cases.push_back({"newest 1", StreamBuffering::newest(1), 3,
                   {YieldEnqueued{0}, YieldDropped<int>{0}, YieldDropped<int>{1}}, {2}});
  // The slot keeps 0, so yields 1 and 2 each get their own element back.
  cases.push_back({"oldest 1", StreamBuffering::oldest(1), 3,
                   {YieldEnqueued{0}, YieldDropped<int>{1}, YieldDropped<int>{2}}, {0}});
  Case newest64{"newest 64", StreamBuffering::newest(64), 66, {}, {}};
  Case oldest64{"oldest 64", StreamBuffering::oldest(64), 66, {}, {}};
  for (int i = 0; i < 64; ++i) {
    // Storing element i fills i + 1 of the 64 slots, so 64 - (i + 1) = 63 - i remain: 63 after the
    // first, 0 after the last.
    newest64.results.push_back(YieldEnqueued{static_cast<std::size_t>(63 - i)});
    oldest64.results.push_back(YieldEnqueued{static_cast<std::size_t>(63 - i)});
    oldest64.delivered.push_back(i);
  }
  newest64.results.push_back(YieldDropped<int>{0});  // the oldest buffered goes
  newest64.results.push_back(YieldDropped<int>{1});
  oldest64.results.push_back(YieldDropped<int>{64});  // the new one goes
  oldest64.results.push_back(YieldDropped<int>{65});
  // 66 yields into 64 slots evict 0 and 1, which leaves 2 to 65.
  for (int i = 2; i < 66; ++i) newest64.delivered.push_back(i);
  cases.push_back(newest64);
  cases.push_back(oldest64);

  for (const auto& c : cases) {
    boost::asio::io_context ioc;
    auto [stream, continuation] = makeAsyncStream<int>(c.buffering);
    std::vector<YieldResult<int>> results;
    for (int i = 0; i < c.yields; ++i) results.push_back(continuation.yield(i));
    continuation.finish();
    EXPECT_EQ(results, c.results) << c.name;
    // Checked before the buffer is drained: the finish alone turns yields away, even while
    // elements still wait to be delivered. That 99 is missing from the delivered list shows it was
    // not stored.
    EXPECT_EQ(continuation.yield(99), (YieldResult<int>{YieldTerminated{}})) << c.name;
    // The init-capture gives the lambda an ordinary reference to the structured binding. The
    // consumer is spawned only now so that every yield above met the buffer and not a waiting
    // consumer.
    auto consumer = spawn(ioc.get_executor(), [&stream = stream]() { return drain(stream); });
    EXPECT_EQ(finishedValue(ioc, consumer), c.delivered) << c.name;
  }
}

// An element given straight to a waiting consumer takes no slot, so the reported room is the whole
// limit: 0 for the two zero-sized buffers, 3 for `newest(3)`.
TEST(AsyncStream, AWaitingConsumerTakesTheElementEvenWithNoBuffer) {
  for (const auto buffering : {StreamBuffering::newest(0), StreamBuffering::oldest(0), StreamBuffering::newest(3)}) {
    boost::asio::io_context ioc;
    auto [stream, continuation] = makeAsyncStream<std::string>(buffering);
    auto consumer = spawn(ioc.get_executor(), [&stream = stream]() { return stream.next(); });
    // Without this turn the yield would come before the wait, and the zero-sized buffers would
    // drop "first".
    pump(ioc);  // the consumer now waits
    EXPECT_EQ(continuation.yield("first"), (YieldResult<std::string>{YieldEnqueued{buffering.limit}}));
    EXPECT_EQ(finishedValue(ioc, consumer), "first");
  }
}

TEST(AsyncStream, FinishDeliversTheBufferAndRunsTheHandlerOnce) {
  boost::asio::io_context ioc;
  auto [stream, continuation] = makeAsyncStream<int>(StreamBuffering::unbounded());
  std::vector<StreamTermination> calls;
  continuation.setOnTermination([&](StreamTermination why) { calls.push_back(why); });
  continuation.yield(1);
  continuation.yield(2);
  continuation.finish();
  EXPECT_EQ(calls, std::vector{StreamTermination::finished});  // at once, inside finish()
  // A second finish neither runs the handler again nor discards the two buffered elements, which
  // the consumer still receives below.
  continuation.finish();
  EXPECT_EQ(continuation.yield(3), (YieldResult<int>{YieldTerminated{}}));
  auto consumer = spawn(ioc.get_executor(), [&stream = stream]() { return drain(stream); });
  EXPECT_EQ(finishedValue(ioc, consumer), (std::vector{1, 2}));
  { auto gone = std::move(stream); }  // destroying it after the end changes nothing
  EXPECT_EQ(calls, std::vector{StreamTermination::finished});
}

TEST(AsyncStream, FinishWakesAWaitingConsumerWithTheEnd) {
  boost::asio::io_context ioc;
  auto [stream, continuation] = makeAsyncStream<int>();
  auto consumer = spawn(ioc.get_executor(), [&stream = stream]() { return stream.next(); });
  pump(ioc);
  continuation.finish();
  EXPECT_EQ(finishedValue(ioc, consumer), std::nullopt);
}

// Cancelling a consumer that already waits in `next()` ends the whole stream: the consumer sees an
// ordinary end, the producer's handler gets `cancelled`, and later yields are refused. The finish
// that follows does not replace that reason.
TEST(AsyncStream, CancellingTheWaitingConsumerEndsTheStreamOnce) {
  boost::asio::io_context ioc;
  auto [stream, continuation] = makeAsyncStream<int>();
  std::vector<StreamTermination> calls;
  continuation.setOnTermination([&](StreamTermination why) { calls.push_back(why); });
  auto consumer = spawn(ioc.get_executor(), [&stream = stream]() { return stream.next(); });
  pump(ioc);
  consumer.cancel();
  pump(ioc);
  ASSERT_TRUE(consumer.isDone());
  EXPECT_EQ(finishedValue(ioc, consumer), std::nullopt);  // the end, not an error
  EXPECT_EQ(calls, std::vector{StreamTermination::cancelled});
  EXPECT_EQ(continuation.yield(1), (YieldResult<int>{YieldTerminated{}}));
  continuation.finish();
  EXPECT_EQ(calls, std::vector{StreamTermination::cancelled});
}

TEST(AsyncStream, AConsumerCancelledBeforeItAwaitsGetsTheCancellationError) {
  boost::asio::io_context ioc;
  auto [stream, continuation] = makeAsyncStream<int>();
  // Ready to be taken, yet the cancelled task does not get it: `next()` throws before handing
  // anything over.
  continuation.yield(1);
  auto consumer = spawn(ioc.get_executor(), [&stream = stream]() -> Task<std::optional<int>> {
    co_await boost::asio::post(boost::asio::use_awaitable);  // cancelled while here...
    co_return co_await stream.next();                          // ...so this await throws
  });
  consumer.cancel();
  EXPECT_TRUE(endedByCancellation(ioc, consumer));
}

TEST(AsyncStream, DestroyingTheStreamCancelsItAndReleasesTheBuffer) {
  auto [stream, continuation] = makeAsyncStream<std::shared_ptr<int>>(StreamBuffering::oldest(4));
  std::vector<StreamTermination> calls;
  continuation.setOnTermination([&](StreamTermination why) { calls.push_back(why); });
  auto element = std::make_shared<int>(7);
  continuation.yield(element);
  // One reference here and one in the buffer.
  EXPECT_EQ(element.use_count(), 2);
  { auto gone = std::move(stream); }
  EXPECT_EQ(calls, std::vector{StreamTermination::cancelled});
  // The continuation is still alive at this point, so the buffer is released when the stream goes
  // and not when the last handle does.
  EXPECT_EQ(element.use_count(), 1);
  EXPECT_TRUE(std::holds_alternative<YieldTerminated>(continuation.yield(element)));
}

TEST(AsyncStream, TheLastContinuationGoneFinishesTheStream) {
  boost::asio::io_context ioc;
  auto made = makeAsyncStream<int>();
  AsyncStream<int> stream = std::move(made.first);
  std::vector<StreamTermination> calls;
  {
    // Moved out of `made`, which lives to the end of the test; a live handle left there would keep
    // the stream open past this block.
    StreamContinuation<int> continuation = std::move(made.second);
    continuation.setOnTermination([&](StreamTermination why) { calls.push_back(why); });
    // Copies share the stream, and it finishes only when both are gone at the end of the block.
    // The handler then runs once, and the buffered 5 is still delivered afterwards.
    StreamContinuation<int> copy = continuation;
    copy.yield(5);
  }
  EXPECT_EQ(calls, std::vector{StreamTermination::finished});
  auto consumer = spawn(ioc.get_executor(), [&]() { return drain(stream); });
  EXPECT_EQ(finishedValue(ioc, consumer), std::vector{5});
}

TEST(AsyncStream, TerminationHandlerIsReplacedBeforeAndRunsAtOnceAfterTheEnd) {
  auto [stream, continuation] = makeAsyncStream<int>();
  int first = 0;
  std::vector<StreamTermination> second;
  continuation.setOnTermination([&](StreamTermination) { ++first; });
  continuation.setOnTermination([&](StreamTermination why) { second.push_back(why); });
  continuation.finish();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, std::vector{StreamTermination::finished});
  std::vector<StreamTermination> late;
  // Set after the end, so no later event could trigger it: it is called inside `setOnTermination`
  // with the reason the stream ended for.
  continuation.setOnTermination([&](StreamTermination why) { late.push_back(why); });
  EXPECT_EQ(late, std::vector{StreamTermination::finished});
}

TEST(AsyncStream, AYieldFromAnotherThreadWakesTheConsumerOnItsExecutor) {
  boost::asio::io_context ioc;
  auto [stream, continuation] = makeAsyncStream<int>();
  // This thread drives the io_context through `pump` and `finishedValue`, so it is where the
  // consumer has to resume.
  const auto consumerThread = std::this_thread::get_id();
  std::thread::id resumedOn;
  auto consumer = spawn(ioc.get_executor(), [&, &stream = stream]() -> Task<std::optional<int>> {
    auto element = co_await stream.next();
    resumedOn = std::this_thread::get_id();
    co_return element;
  });
  pump(ioc);
  std::thread producer([continuation = continuation] { continuation.yield(42); });
  // After the join the yield has happened, but the consumer's resumption only runs when
  // `finishedValue` drives the io_context below.
  producer.join();
  EXPECT_EQ(finishedValue(ioc, consumer), 42);
  EXPECT_EQ(resumedOn, consumerThread);
}

TEST(AsyncStream, ConcurrentProducersLoseNothingAndKeepTheirOrder) {
  constexpr int kPerProducer = 5000;
  boost::asio::io_context ioc;
  auto made = makeAsyncStream<std::pair<int, int>>();
  AsyncStream<std::pair<int, int>> stream = std::move(made.first);
  auto consumer = spawn(ioc.get_executor(), [&]() { return drain(stream); });
  // The consumer runs on its own thread while two threads yield; the stream
  // finishes when the producers' continuations (the last ones) go.
  std::thread consumerThread([&] { ioc.run(); });
  {
    StreamContinuation<std::pair<int, int>> continuation = std::move(made.second);
    std::vector<std::thread> producers;
    for (int p = 0; p < 2; ++p) {
      producers.emplace_back([continuation, p] {
        for (int i = 0; i < kPerProducer; ++i) continuation.yield({p, i});
      });
    }
    // Each producer holds its own copy. Dropping this one leaves the finish to whichever producer
    // ends last; otherwise the stream would stay open until the end of the block.
    continuation = {};
    for (auto& thread : producers) thread.join();
  }
  consumerThread.join();
  const auto received = finishedValue(ioc, consumer);
  ASSERT_EQ(received.size(), 2u * kPerProducer);
  int next[2] = {0, 0};
  // The two producers may interleave freely, so each has its own counter of the next value due. A
  // gap, a repeat or a swap within one producer breaks the match, and the size check above rules
  // out a missing tail.
  for (const auto& [p, i] : received) EXPECT_EQ(i, next[p]++);
}

TEST(AsyncStream, OnlyOneConsumerMayWait) {
  boost::asio::io_context ioc;
  auto [stream, continuation] = makeAsyncStream<int>();
  auto first = spawn(ioc.get_executor(), [&stream = stream]() { return stream.next(); });
  // Puts the first consumer in its wait, so that it is the second call that fails. The failure
  // leaves the first wait intact, and it still receives 3.
  pump(ioc);
  auto second = spawn(ioc.get_executor(), [&stream = stream]() { return stream.next(); });
  EXPECT_THROW(finishedValue(ioc, second), std::logic_error);
  continuation.yield(3);
  EXPECT_EQ(finishedValue(ioc, first), 3);
}

// A consumer that records what it takes, as it takes it.
Task<void> record(AsyncStream<int>& stream, std::vector<int>& taken) {
  while (auto element = co_await stream.next()) taken.push_back(*element);
}

// The executors a handed-off consumer may run on: the io_context's own, a
// task's strand over it (the engine's readers; reached through the strand's
// own type) and a strand over another executor.
enum class ConsumerOn { ioContext, strand, strandOverStrand };
const std::vector<ConsumerOn> kConsumersOn = {ConsumerOn::ioContext, ConsumerOn::strand, ConsumerOn::strandOverStrand};

// The last case hands `taskStrand` a base that is itself a strand, so the new strand is made over
// that base and not over the io_context's own executor.
Executor consumerExecutor(boost::asio::io_context& ioc, ConsumerOn on) {
  const Executor plain = ioc.get_executor();
  if (on == ConsumerOn::ioContext) return plain;
  if (on == ConsumerOn::strand) return taskStrand(plain);
  return taskStrand(Executor(boost::asio::make_strand(ioc.get_executor())));
}

TEST(AsyncStream, AHandOffResumesTheWaitingConsumerInTheProducersTurn) {
  for (const ConsumerOn on : kConsumersOn) {
    SCOPED_TRACE(static_cast<int>(on));
    boost::asio::io_context ioc;
    const Executor executor = consumerExecutor(ioc, on);
    auto [stream, continuation] = makeAsyncStream<int>();
    std::vector<int> taken;
    auto consumer = spawn(executor, [&, &stream = stream]() { return record(stream, taken); });
    pump(ioc);  // the consumer now waits
    std::vector<std::vector<int>> seen;  // what the consumer had at each step of the producer
    // The producer is a task on the same io_context, on a strand of its own. Its thread is
    // therefore already running that context, which lets `resume()` run the consumer in place.
    auto producer = spawn(taskStrand(ioc.get_executor()), [&, continuation = continuation]() -> Task<void> {
      StreamHandOff<int> handOff;
      EXPECT_EQ(continuation.yield(1, handOff), (YieldResult<int>{YieldEnqueued{kUnlimited}}));
      continuation.yield(2);  // queued behind the element handed off
      seen.push_back(taken);  // nothing yet: resume() has not run
      // Inside this call `record` takes 1, loops, finds 2 in the buffer, takes it and waits again.
      // That new wait is what allows the same hand-off object to be used for 3.
      handOff.resume();
      seen.push_back(taken);  // both, inside resume(): no posted turn between
      continuation.yield(3, handOff);
      handOff.resume();
      seen.push_back(taken);
      co_return;
    });
    pump(ioc);
    EXPECT_EQ(seen, (std::vector<std::vector<int>>{{}, {1, 2}, {1, 2, 3}}));
    continuation.finish();
    // Nothing is left holding the io_context's work: run() returns.
    ioc.restart();
    // `run_for` returns early once no work is left. Work still held would use up the time limit
    // and leave `stopped()` false, so the test fails instead of hanging.
    ioc.run_for(std::chrono::seconds(20));
    EXPECT_TRUE(ioc.stopped());
    EXPECT_TRUE(consumer.isDone());
  }
}

TEST(AsyncStream, AHandOffLosesNothingAndKeepsTheOrder) {
  // The producer runs outside the consumer's executor here, so resume()
  // posts; a hand-off never resumed posts as it goes.
  enum class Then { resume, dropUnresumed, finishThenResume, cancelThenResume };
  struct Case {
    Then then;
    std::vector<int> taken;
  };
  const std::vector<Case> cases = {
      {Then::resume, {1, 2}},
      {Then::dropUnresumed, {1, 2}},
      {Then::finishThenResume, {1, 2}},  // the end comes after the elements
      {Then::cancelThenResume, {1}},     // handed over before the stream ended
  };
  for (const ConsumerOn on : kConsumersOn) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(static_cast<int>(on)) + " " + std::to_string(static_cast<int>(c.then)));
      boost::asio::io_context ioc;
      const Executor executor = consumerExecutor(ioc, on);
      auto [stream, continuation] = makeAsyncStream<int>();
      std::vector<int> taken;
      auto consumer = spawn(executor, [&, &stream = stream]() { return record(stream, taken); });
      pump(ioc);
      {
        StreamHandOff<int> handOff;
        continuation.yield(1, handOff);
        if (c.then == Then::cancelThenResume) {
          // The element 1 already belongs to the consumer, so it is still delivered; only what
          // would follow is lost.
          consumer.cancel();
        } else {
          continuation.yield(2);
        }
        if (c.then == Then::finishThenResume) continuation.finish();
        // In the skipped case the hand-off's destructor wakes the consumer at the end of the
        // block.
        if (c.then != Then::dropUnresumed) handOff.resume();
        EXPECT_TRUE(taken.empty());
      }
      // Ends `record`'s loop in the cases where the stream is still open; where it has ended, this
      // changes nothing.
      continuation.finish();
      // A context that ran out of work stays stopped, and `run_for` would then return at once
      // without running the posted resumption.
      ioc.restart();
      ioc.run_for(std::chrono::seconds(20));
      EXPECT_TRUE(ioc.stopped());
      EXPECT_EQ(taken, c.taken);
      EXPECT_TRUE(consumer.isDone());
    }
  }
}

TEST(AsyncStream, AHandOffStillQueuedWhenItsContextGoesLetsTheElementAndTheStreamGo) {
  for (const ConsumerOn on : kConsumersOn) {
    SCOPED_TRACE(static_cast<int>(on));
    // Held by pointer so that the context can be destroyed while the stream and its continuation
    // live on.
    auto ioc = std::make_unique<boost::asio::io_context>();
    auto [stream, continuation] = makeAsyncStream<std::shared_ptr<int>>();
    bool resumed = false;
    auto consumer = spawn(consumerExecutor(*ioc, on), [&resumed, &stream = stream]() -> Task<void> {
      (void)co_await stream.next();
      resumed = true;
    });
    pump(*ioc);  // the consumer now waits
    const auto element = std::make_shared<int>(1);
    {
      StreamHandOff<std::shared_ptr<int>> handOff;
      continuation.yield(element, handOff);
      handOff.resume();  // outside the context's thread: queued
    }
    consumer = {};  // nothing outside holds the consumer's strand past its context
    ioc.reset();    // its queued resumption is dropped, unrun
    EXPECT_FALSE(resumed);
    EXPECT_EQ(element.use_count(), 1);  // the stream let go of the handed element
  }
}

TEST(AsyncStream, DemandIsSignalledOncePerWaitOnAnEmptyBuffer) {
  boost::asio::io_context ioc;
  auto [stream, continuation] = makeAsyncStream<int>();
  int demands = 0;
  continuation.setOnDemand([&] { ++demands; });
  // A buffered element is taken without a wait: no demand.
  continuation.yield(1);
  auto first = spawn(ioc.get_executor(), [&stream = stream]() { return stream.next(); });
  EXPECT_EQ(finishedValue(ioc, first), 1);
  EXPECT_EQ(demands, 0);
  // Each wait on the empty buffer asks once, however long it waits.
  for (int i = 2; i <= 3; ++i) {
    auto waiting = spawn(ioc.get_executor(), [&stream = stream]() { return stream.next(); });
    pump(ioc);
    pump(ioc);
    // The second `pump` must not raise the count, since the consumer is still in the same wait.
    // The count is 1 when i is 2, and 2 when i is 3.
    EXPECT_EQ(demands, i - 1);
    continuation.yield(i);
    EXPECT_EQ(finishedValue(ioc, waiting), i);
  }
  // A stream that ended asks for nothing more.
  continuation.finish();
  auto ended = spawn(ioc.get_executor(), [&stream = stream]() { return stream.next(); });
  EXPECT_EQ(finishedValue(ioc, ended), std::nullopt);
  EXPECT_EQ(demands, 2);
}

TEST(AsyncStream, AProducerYieldingOnDemandKeepsItsBacklogAndLosesNothing) {
  boost::asio::io_context ioc;
  // With no buffer, a yield made while nobody waits would be dropped, so receiving the whole
  // backlog shows that each yield met a waiting consumer.
  auto made = makeAsyncStream<int>(StreamBuffering::oldest(0));
  AsyncStream<int>& stream = made.first;
  StreamContinuation<int>& continuation = made.second;
  std::deque<int> backlog{1, 2, 3, 4};
  // The handler runs inside the consumer's `next()`: the hand-over is posted.
  continuation.setOnDemand([&] {
    boost::asio::post(ioc, [&] {
      if (backlog.empty()) {
        // Four demands take 1 to 4; the fifth finds the backlog empty, and this finish ends the
        // consumer's loop.
        continuation.finish();
        return;
      }
      EXPECT_TRUE(isEnqueued(continuation.yield(backlog.front())));
      backlog.pop_front();
    });
  });
  auto consumer = spawn(ioc.get_executor(), [&stream]() -> Task<std::vector<int>> {
    std::vector<int> out;
    while (auto element = co_await stream.next()) {
      out.push_back(*element);
    }
    co_return out;
  });
  EXPECT_EQ(finishedValue(ioc, consumer), (std::vector{1, 2, 3, 4}));
}

}  // namespace async_stream_test
}  // namespace varn::support
