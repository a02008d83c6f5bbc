// The conversation store through its public operations, each one hop onto the
// store's strand on a hand-polled io_context:
//   - snapshot merges into a store of 1,000, 10,000 and 50,000 messages: a
//     small view (ten messages, one of them new) and a relay approval list (a
//     read and a permission merge, no messages);
//   - a whole view that repeats every stored message, merged into a store of
//     1,000, 10,000 and 50,000 messages (the view copied in the loop), and
//     the same merge into 10,000 and 50,000 timed in rounds that alternate
//     with a store of 1,000 (the view copied untimed): "x_1000" is the ratio
//     of the costs per message;
//   - streamed text deltas into the newest of those messages;
//   - the latency of one change reaching 1, 8 and 64 `changes` subscribers;
//   - an older history page of 50 messages loaded into a store of 10,000 and
//     50,000 messages, timed in rounds that alternate with the same page
//     loaded into a store of 1,000 (the floor): "x_1000" is the ratio, which
//     should stay near 1 at any store size;
//   - what one short message costs the store in heap memory ("bytes_per_message",
//     beside the record's own size and its text): a release build with the
//     system allocator, since the sanitizers' allocator reports nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <limits>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

#include "domain/conversation_head.h"
#include "domain/history_page.h"
#include "domain/host_protocols.h"
#include "domain/sync_event.h"
#include "domain/tolm_change.h"
#include "domain/tolm_snapshot.h"
#include "store/message_list.h"
#include "store/snapshot_read.h"
#include "store/tolm_store.h"
#include "support/clock.h"
#include "support/task_handle.h"

namespace store_tolm_store_bench {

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

  // A store holding `count` messages of agent a1 from position `first` on,
  // and `readers` readers of `changes`.
  explicit Bench(std::int64_t count, int readers = 1, std::int64_t first = 0) {
    TolmSnapshot seeded;
    AgentSummary agent;
    agent.id = "a1";
    agent.hostID = "h1";
    seeded.agents.push_back(agent);
    seeded.messages.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = first; i < first + count; ++i) seeded.messages.push_back(textMessage(i));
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

// A store of `count` messages that takes views repeating all of them.
struct WholeViewStore {
  Bench bench;
  TolmSnapshot view;
  explicit WholeViewStore(std::int64_t count) : bench(count) {
    for (std::int64_t i = 0; i < count; ++i) view.messages.push_back(textMessage(i));
  }
  double lastCopy = 0;  // seconds per message of the untimed copy
  // Seconds per message of one merge (the view is copied untimed; the store
  // consumes the copy it is handed, as a caller's fresh view).
  double mergeOnce() {
    const auto copied = std::chrono::steady_clock::now();
    TolmSnapshot copy = view;
    lastCopy = std::chrono::duration<double>(std::chrono::steady_clock::now() - copied).count() /
               static_cast<double>(view.messages.size());
    const auto start = std::chrono::steady_clock::now();
    bench.run(bench.store->applySnapshot(std::move(copy), std::nullopt, false, false));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return seconds / static_cast<double>(view.messages.size());
  }
};

// Timed in rounds that alternate with the same merge into a store of 1,000
// (the floor, the best of three merges in a row, so that it runs as warm as
// a small store does): "x_1000" is the cost per message against that of the
// small store, which should stay near 1 at any store size.
void WholeViewMergeRatio(benchmark::State& state) {
  WholeViewStore measured(state.range(0));
  WholeViewStore floor(1000);
  double best = std::numeric_limits<double>::infinity();
  double floorBest = std::numeric_limits<double>::infinity();
  double copyBest = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    best = std::min(best, measured.mergeOnce());
    copyBest = std::min(copyBest, measured.lastCopy);
    for (int warm = 0; warm < 3; ++warm) floorBest = std::min(floorBest, floor.mergeOnce());
  }
  state.counters["ns_per_message"] = best * 1e9;
  state.counters["1000_ns_per_message"] = floorBest * 1e9;
  state.counters["x_1000"] = best / floorBest;
  // What the loop of WholeViewMerge adds to it: the caller's copy of the view.
  state.counters["view_copy_ns_per_message"] = copyBest * 1e9;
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

// Serves whatever page it was given last.
class PageSource final : public TimelineSource {
 public:
  HistoryPage page;
  Task<HistoryPage> history(HistoryRequest request) override {
    (void)request;
    co_return page;
  }
};

// Stores of a fixed size that take pages of ever older messages; a store is
// made afresh (untimed) before its growth would bias the figure.
struct PagedStore {
  static constexpr std::int64_t kFirst = 1'000'000;  // the seeded messages' first position
  std::int64_t size;
  std::int64_t renewEvery;
  std::unique_ptr<Bench> bench;
  std::int64_t pages = 0;
  std::shared_ptr<PageSource> source = std::make_shared<PageSource>();

  PagedStore(std::int64_t size, std::int64_t renewEvery) : size(size), renewEvery(renewEvery) {}

  // Seconds one older page of 50 took; negative when the store did not take
  // the whole page.
  double loadOlderPage() {
    if (!bench || pages % renewEvery == 0) bench = std::make_unique<Bench>(size, 0, kFirst);
    ++pages;
    const std::int64_t newest = kFirst - 50 * ((pages - 1) % renewEvery);
    source->page.messages.clear();
    for (std::int64_t value = newest - 50; value < newest; ++value) {
      ChatMessage m = textMessage(value);
      m.id = "o" + std::to_string(value);
      source->page.messages.push_back(std::move(m));
    }
    HistoryRequest request;
    request.agentID = "a1";
    request.limit = 50;
    std::size_t answered = 0;
    const auto start = std::chrono::steady_clock::now();
    bench->run([](std::shared_ptr<TolmStore> store, std::shared_ptr<PageSource> pages, HistoryRequest asked,
                  std::size_t& count) -> Task<void> {
      const HistoryPage answer = co_await store->loadHistory(pages, asked);
      count = answer.messages.size();
    }(bench->store, source, request, answered));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return answered == 50 ? seconds : -1;
  }
};

void OlderHistoryPage(benchmark::State& state) {
  PagedStore measured(state.range(0), std::max<std::int64_t>(1, state.range(0) / 1000));
  PagedStore floor(1000, 1);
  double best = std::numeric_limits<double>::infinity();
  double floorBest = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    const double took = measured.loadOlderPage();
    const double floorTook = floor.loadOlderPage();
    if (took < 0 || floorTook < 0) {
      state.SkipWithError("the store did not take the whole page");
      break;
    }
    best = std::min(best, took);
    floorBest = std::min(floorBest, floorTook);
  }
  state.counters["ns"] = best * 1e9;
  state.counters["1000_ns"] = floorBest * 1e9;
  state.counters["x_1000"] = best / floorBest;
}

// What a short message costs the store ("bytes_per_message"), against the
// floor of the messages alone held as the store holds them ("message_bytes":
// a deque of records, each with its parts vector and its text). With
// glibc's chunk sizes the message is about 576 (the record) + 64 (one part,
// "part_bytes" 48: the payloads larger than a text part are held out of line)
// + 64 (the text). What is left ("books_bytes") are the store's books: the
// id index (an open-addressing table of hash and slot that reads the ids in
// the list, about 26 with its free room; a seed grade is a bit in its entry),
// the position holders (key and id, about 120) and the mutation stamp (id and
// stamp, about 88), which a read copies and so keeps its own ids.
void MemoryPerMessage(benchmark::State& state) {
  const auto count = static_cast<double>(state.range(0));
  double perMessage = 0;
  double messageBytes = 0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    {
      MessageList held;
      for (std::int64_t i = 0; i < state.range(0); ++i) held.push_back(textMessage(i));
      messageBytes = (static_cast<double>(mallinfo2().uordblks) - static_cast<double>(before)) / count;
    }
    const std::size_t start = mallinfo2().uordblks;
    Bench bench(state.range(0), 0);
    const std::size_t after = mallinfo2().uordblks;
    perMessage = (static_cast<double>(after) - static_cast<double>(start)) / count;
  }
  state.counters["bytes_per_message"] = perMessage;
  state.counters["message_bytes"] = messageBytes;
  state.counters["books_bytes"] = perMessage - messageBytes;
  state.counters["x_message"] = perMessage / messageBytes;
  state.counters["part_bytes"] = static_cast<double>(sizeof(MessagePart));
  state.counters["record_bytes"] = static_cast<double>(sizeof(ChatMessage));
  state.counters["text_bytes"] = static_cast<double>(textMessage(state.range(0)).parts.front().asText()->content.size());
}

BENCHMARK(SmallViewMerge)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RelayApprovalList)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(WholeViewMerge)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(WholeViewMergeRatio)->Arg(10000)->Arg(50000)->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(StreamedDeltas)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(FanOutLatency)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(MemoryPerMessage)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OlderHistoryPage)->Arg(10000)->Arg(50000)->Iterations(60)->Unit(benchmark::kMicrosecond);

}  // namespace store_tolm_store_bench
