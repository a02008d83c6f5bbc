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
//
// December 2026: WholeViewMergeRatio at 50,000 moves with the layout of the
// binary, not only with the work. A build whose only change was to a unit
// this merge never runs (the tool-call folding; callgrind counts the same
// instructions for the whole run, to 13 of 2.76 billion) measured x_1000
// 2.03 [1.84-2.71] against 1.72 [1.68-1.77] (release, 5 alternated rounds,
// ns_per_message 304 against 260), one with an unused function added to that
// unit 1.81 [1.75-1.87]. Count instructions (or compare builds of one
// layout) before reading a change of this ratio as a change of cost.
//
// December 2026, a virtual AMD EPYC (1 MiB L2, 32 MiB L3; a read from memory
// 420 to 470 ns), whose speed swings by up to two between runs (the floor of
// 1,000 read 190 to 370 ns a message). A profile of the merge at 50,000 put
// its grouping first: each id waited for its slot in a table of 2 MiB, and
// then for the two lines of its view record that the grouping reads. The ids
// are hashed in a pass of their own, asking for those lines and the id's
// text 16 and 8 records ahead, and each slot is asked for 16 ids ahead (about
// 50 more instructions a message, 1% of the merge at 1,000). Alternated
// rounds, median [range]: run alone, x_1000 2.01 [1.76-2.43] -> 1.46
// [1.37-1.63] in 5 rounds and 1.96 [1.58-2.76] -> 1.57 [1.24-1.98] in 10;
// run after RelayApprovalList at 1,000 and 50,000 (whose stores leave the
// heap laid out otherwise), 3 repetitions a round, 1.60 [1.43-2.02] -> 1.66
// [1.57-1.77] in 9 rounds: the old merge read from 1.4 to 2.8 with where its
// memory lay, the new one from 1.2 to 2.0. Both built again with an unused
// function added to the tool-call folding (another layout of the binary):
// alone, 2.10 [1.67-2.97] -> 1.47 [1.15-1.68] in 8 rounds; after the
// approval lists, 1.86 [1.79-2.18] -> 1.64 [1.21-1.71] in 6.
//
// December 2026, a virtual AMD EPYC with an 8 MiB last level (a store of
// 10,000 messages no longer fits it: x_1000 at 10,000 reads 1.55 to 1.93),
// the merge's functions laid out together (cmake/hot-code.order), eight
// alternated rounds: x_1000 at 50,000 1.83 [1.58-2.09] -> 1.75 [1.41-1.88],
// within its noise. The growth here is the heap's: freeing the merged view
// (releaseMessages, then malloc_consolidate walking its freed blocks) costs
// more than 200 ns a message more at 50,000 than at 1,000 (perf of
// WholeViewMerge).
//
// December 2026, the same machine (main 2feb16ac, release, median [range]).
// Run by itself, x_1000 at 50,000 follows the machine's phase through its
// floor: in eight runs within minutes the floor of 1,000 read 364 to 370 ns
// a message (one 446) beside 667 to 718 at 50,000, x_1000 1.71 to 1.95; ten
// runs a quarter of an hour later, 429 to 450 beside 647 to 685, about 1.5.
// The store of 1,000 lies in the shared last level, the one of 50,000 in
// memory in either phase. After RelayApprovalList, five rounds: 1.58
// [1.55-1.87]. Tried, not kept:
//   - the merge emptying the view's copies of each id once it has decided
//     it (the store hands over a view it has no use for afterwards), so that
//     their blocks are freed while still in the caches instead of in a pass
//     of their own: the floor 444 -> 500 and 50,000 about 720 -> 855 ns a
//     message (three copies of each binary, three alternated rounds): the
//     emptying cost more than the pass it spared;
//   - the release of the view in other orders and distances (one binary
//     choosing by its environment, two rounds, ns at 50,000): newest first
//     with the records asked for 8, 18 (as now) or 30 messages ahead 595 to
//     623, oldest first 684 to 772, without asking ahead 606 to 678, where
//     main's binary read 665 to 775 in the same hour: the binary's layout
//     moved it more than any of them;
//   - the identity merge out of line (a pointer in the record where an
//     optional of 240 bytes stood: a record of 344 bytes instead of 568,
//     bytes_per_message 946 -> 722): the floor 444 -> 394 and 50,000 713 ->
//     696 ns, x_1000 1.58 -> 1.66 (three copies, three rounds), 1.557 ->
//     1.545 after the approval lists (four rounds); BootstrapGrowth
//     x_floor_growth 0.63 -> 0.78. The smaller records help the store that
//     lies in the caches more than the one in memory, which waits on its
//     messages' parts, texts and heap blocks rather than on their records;
//   - the grouping reading only the id's line of each record while no scope
//     is retired (the check of a retired scope reads two lines further on):
//     about 703 -> 697 ns at 50,000 (three copies, three rounds), within the
//     noise: the lines of one record come in together.
// What the merge at 50,000 waits on is mostly page walks, for its reads
// scattered over the heap and its tables: the whole heap on 2 MiB pages
// (glibc.malloc.hugetlb=1, a setting of the process outside the product)
// takes it from about 700 to 525-550 ns a message and leaves the floor as
// it is (three runs by itself: x_1000 1.58-1.71 -> 1.20-1.26; three rounds
// after the approval lists: 1.69 [1.59-1.77] -> 1.24 [1.16-1.43]). perf
// puts the gain in the grouping's table of slots, malloc_consolidate and
// the chunks it unlinks, the merge's position overlay and the index's
// position holders. The store's own tables hold about a fifth of it; the
// rest is the C library's heap, which only the process's allocator
// settings reach. Measured rather than estimated (forty rounds alternating
// three ways of running main's binary; the rounds whose floor ran in the
// faster phase, below 520 ns, median [range] ns a message at 50,000): as
// it is, 686 [617-821], x_1000 1.52; every allocation of 256 KiB or more
// advised for 2 MiB pages (a preloaded wrapper of malloc, the most a
// product-side allocator for large tables could reach), 665 [559-863],
// x_1000 1.43; the whole heap, 621 [535-831], x_1000 1.37. The large
// allocations hold about a third of the gain, some 3%, within the spread of
// the rounds: not worth an allocator of the store's own.
//
// December 2026, a quiet machine with a 32 MiB last level and 512 KiB a
// core (main 609cd5f4, release): x_1000 at 50,000 1.25 [1.16-1.29] in ten
// rounds after RelayApprovalList, 1.29 to 1.34 run by itself (357 to 379
// against 276 to 284 ns a message).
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

// Release on a machine loaded by other builds (load 10-16), old and new
// binaries alternated, best of 12 runs: with parts boxed the merge had grown
// 10-20% slower (more small heap blocks). The id index without its copies of
// the ids, the seed grades as marks on it, exact position keys and lookups
// skipped over empty maps took WholeViewMerge 0.433 -> 0.410 ms (1,000),
// 7.42 -> 5.24 ms (10,000), 53.1 -> 42.2 ms (50,000); the merge alone
// (WholeViewMergeRatio ns_per_message) 391 -> 333 at 10,000, 526 -> 497 at
// 50,000, its floor of 1,000 337 -> 298 and 410 -> 346 (so x_1000 at 50,000
// 1.21-1.38 -> 1.32-1.54); the caller's copy of the view 278 -> 141 ns a
// message (a heap with fewer small blocks). Instructions in the merge of
// WholeViewMergeRatio/10000 (callgrind): 553 M -> 473 M.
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
// December 2026, with the mutation stamps' shards as open-addressing tables
// (two series of 5 alternated rounds, load 2 to 7): x_1000 at 50,000 1.39
// [1.30-1.47] -> 1.41 [1.32-1.72] and 1.36 [1.26-1.52] -> 1.42 [1.36-1.62],
// within its noise (the merge of a repeated view reads no stamp); at 10,000
// 1.05 -> 1.06 and 1.09 -> 1.08. RelayApprovalList 5.3 -> 4.7 and 5.5 -> 5.2
// us at 50,000; bytes_per_message 951 -> 945 (books 247 -> 241).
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
// Release, 10,000 messages: bytes_per_message 1,727 -> 1,711 (books 447 ->
// 431) with the rare extra holders of a position behind one pointer; then
// 1,711 -> 1,120 (message_bytes 1,280 -> 688, part_bytes 640 -> 48) with the
// tool call, file, file edit and subagent payloads of a part out of line;
// then 1,120 -> 951 (books 431 -> 263): the id index without its copy of
// each id (-47), seed grades as a mark on the id entries instead of a set of
// ids (-73), and position keys sized exactly, so that a short key stays in
// its string instead of a 48-byte heap block (-48).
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
