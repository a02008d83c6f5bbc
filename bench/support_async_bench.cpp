// Costs of the concurrency layer: stream hand-off and actor calls.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include "support/actor.h"
#include "support/async_stream.h"
#include "support/task_handle.h"

namespace varn::support {
namespace support_async_bench {

// Yields a batch into an unbounded buffer, then drains it: the buffered path.
void BM_StreamBufferedYieldThenNext(benchmark::State& state) {
  const auto batch = static_cast<int>(state.range(0));
  boost::asio::io_context ioc;
  for (auto _ : state) {
    auto [stream, continuation] = makeAsyncStream<int>();
    for (int i = 0; i < batch; ++i) continuation.yield(i);
    continuation.finish();
    long sum = 0;
    spawn(ioc.get_executor(), [&sum, &stream = stream]() -> Task<void> {
      while (auto v = co_await stream.next()) sum += *v;
    });
    ioc.restart();
    ioc.run();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_StreamBufferedYieldThenNext)->Arg(1024);

// Producer and consumer take turns, so every next() suspends and is woken.
void BM_StreamPingPong(benchmark::State& state) {
  boost::asio::io_context ioc;
  auto [stream, continuation] = makeAsyncStream<int>(StreamBuffering::newest(1));
  long received = 0;
  spawn(ioc.get_executor(), [&received, &stream = stream]() -> Task<void> {
    while (auto v = co_await stream.next()) received += *v;
  });
  ioc.poll();
  for (auto _ : state) {
    continuation.yield(1);
    ioc.run_one();  // the consumer takes it and waits again
  }
  benchmark::DoNotOptimize(received);
  continuation.finish();
  ioc.restart();
  ioc.run();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StreamPingPong);

class Counter : public Actor {
 public:
  explicit Counter(const Executor& executor) : Actor(executor) {}
  Task<int> add(int n) {
    return onStrand([this, n]() -> Task<int> { co_return value_ += n; });
  }

 private:
  int value_ = 0;
};

// A caller off the strand: hop onto the strand and back per call.
void BM_ActorCallRoundTrip(benchmark::State& state) {
  boost::asio::io_context ioc;
  Counter counter(ioc.get_executor());
  const auto calls = state.range(0);
  for (auto _ : state) {
    spawn(ioc.get_executor(), [&]() -> Task<void> {
      for (long i = 0; i < calls; ++i) co_await counter.add(1);
    });
    ioc.restart();
    ioc.run();
  }
  state.SetItemsProcessed(state.iterations() * calls);
}
BENCHMARK(BM_ActorCallRoundTrip)->Arg(1000);

// A caller already on the strand: the call runs inline.
void BM_ActorCallFromItsStrand(benchmark::State& state) {
  boost::asio::io_context ioc;
  Counter counter(ioc.get_executor());
  const auto calls = state.range(0);
  for (auto _ : state) {
    spawn(counter.executor(), [&]() -> Task<void> {
      for (long i = 0; i < calls; ++i) co_await counter.add(1);
    });
    ioc.restart();
    ioc.run();
  }
  state.SetItemsProcessed(state.iterations() * calls);
}
BENCHMARK(BM_ActorCallFromItsStrand)->Arg(1000);

}  // namespace support_async_bench
}  // namespace varn::support
