// The conversation store through its public operations, each one hop onto the
// store's strand on a hand-polled io_context:
//   - snapshot merges into a store of 1,000, 10,000 and 50,000 messages: a
//     small view (ten messages, one of them new), a relay approval list (a
//     read and a permission merge, no messages), and a whole view that
//     repeats every stored message;
//   - streamed text deltas into the newest of those messages;
//   - the latency of one change reaching 1, 8 and 64 `changes` subscribers.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <vector>

#include "domain/sync_event.h"
#include "store/snapshot_read.h"
#include "store/tolm_store.h"
#include "support/clock.h"
#include "support/task_handle.h"

namespace {

using namespace varn::store;
using varn::support::Task;

ChatMessage textMessage(std::int64_t value) {
  ChatMessage m;
  m.id = "m" + std::to_string(value);
  m.agentID = "a1";
  m.role = MessageRole::agent;
  m.state = MessageState::done;
  m.createdAt = varn::support::Date{1000};
  m.parts = {MessagePart::text("a reply of ordinary length, number " + std::to_string(value))};
  m.position = TranscriptCoordinate{"epoch", value};
  m.version = TranscriptCoordinate{"epoch", value};
  return m;
}

struct Bench {
  boost::asio::io_context ioc;
  std::shared_ptr<varn::support::ManualClock> clock = std::make_shared<varn::support::ManualClock>();
  std::shared_ptr<TolmStore> store = TolmStore::make(ioc.get_executor(), clock, std::chrono::seconds(600));
  std::vector<std::shared_ptr<varn::support::AsyncStream<TolmChange>>> subscribers;
  std::shared_ptr<std::size_t> received = std::make_shared<std::size_t>(0);

  template <class T>
  void run(Task<T> task) {
    varn::support::spawn(ioc.get_executor(), std::move(task));
    ioc.restart();
    ioc.poll();
  }

  // A store holding `count` messages of agent a1, and one reader of `changes`.
  explicit Bench(std::int64_t count, int readers = 1) {
    TolmSnapshot seeded;
    AgentSummary agent;
    agent.id = "a1";
    agent.hostID = "h1";
    seeded.agents.push_back(agent);
    seeded.messages.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) seeded.messages.push_back(textMessage(i));
    run(store->seed(std::move(seeded)));
    for (int i = 0; i < readers; ++i) subscribe();
  }

  void subscribe() {
    auto stream = std::make_shared<varn::support::AsyncStream<TolmChange>>(makeStream());
    subscribers.push_back(stream);
    varn::support::spawn(ioc.get_executor(), [stream, received = received]() -> Task<void> {
      while (auto change = co_await stream->next()) ++*received;
    });
  }
  varn::support::AsyncStream<TolmChange> makeStream() {
    std::optional<varn::support::AsyncStream<TolmChange>> out;
    varn::support::spawn(ioc.get_executor(), [&out, store = store]() -> Task<void> { out.emplace(co_await store->changes()); });
    ioc.restart();
    ioc.poll();
    return std::move(*out);
  }
};

void SmallViewMerge(benchmark::State& state) {
  Bench bench(state.range(0));
  std::int64_t next = state.range(0);
  for (auto _ : state) {
    TolmSnapshot view;
    for (std::int64_t i = next - 9; i < next; ++i) view.messages.push_back(textMessage(i));
    view.messages.push_back(textMessage(next++));
    bench.run(bench.store->applySnapshot(std::move(view), std::nullopt, false, false));
  }
  state.SetItemsProcessed(state.iterations());
}

void RelayApprovalList(benchmark::State& state) {
  Bench bench(state.range(0));
  std::uint64_t sequence = 0;
  const varn::support::Uuid source = varn::support::Uuid::random();
  for (auto _ : state) {
    PermissionRequest request;
    request.id = "p" + std::to_string(sequence);
    request.agentID = "a1";
    ConversationPermissions list{"a1", {request}, {}, ConversationPermissions::Revision{source, ++sequence}};
    bench.run(bench.store->applyTimelinePermissions(std::move(list)));
  }
  state.SetItemsProcessed(state.iterations());
}

void WholeViewMerge(benchmark::State& state) {
  Bench bench(state.range(0));
  TolmSnapshot view;
  for (std::int64_t i = 0; i < state.range(0); ++i) view.messages.push_back(textMessage(i));
  for (auto _ : state) {
    bench.run(bench.store->applySnapshot(view, std::nullopt, false, false));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void StreamedDeltas(benchmark::State& state) {
  Bench bench(state.range(0));
  ChatMessage streaming = textMessage(state.range(0));
  streaming.state = MessageState::streaming;
  streaming.version.reset();
  bench.run(bench.store->apply(sync_event::MessageAppended{streaming}, nullptr));
  std::int64_t tick = 0;
  for (auto _ : state) {
    // Whole-text replacements, as the opencode feed streams, keep the message small.
    SyncEvent delta = sync_event::MessageDelta{streaming.id, 0, TextDelta::replace("text " + std::to_string(++tick)),
                                               std::nullopt};
    bench.run(bench.store->apply(std::move(delta), nullptr));
  }
  state.SetItemsProcessed(state.iterations());
}

void FanOutLatency(benchmark::State& state) {
  Bench bench(1000, static_cast<int>(state.range(0)));
  std::int64_t next = 1000;
  for (auto _ : state) {
    const std::size_t before = *bench.received;
    bench.run(bench.store->apply(sync_event::MessageAppended{textMessage(next++)}, nullptr));
    if (*bench.received != before + bench.subscribers.size()) state.SkipWithError("a subscriber missed the change");
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(SmallViewMerge)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RelayApprovalList)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(WholeViewMerge)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(StreamedDeltas)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(FanOutLatency)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
