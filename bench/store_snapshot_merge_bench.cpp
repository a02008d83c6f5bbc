// The message half of the conversation store's snapshot merge on long
// transcripts: a timeline head (a few copies, updates and new messages at
// the end), an older history page, a whole resync, and a bootstrap into an
// empty store; beside them the cost that a merge into a copy of the list with
// one sort and an index rebuild at the end cannot go below (CopySortRebuild).
//
// A head merged into a store of 1,000 messages finds the whole store in the
// caches, since the untimed copy before it has just written it; one of 50,000
// finds little of it there. TimelineHeadCold starts every merge, at every
// size, with none of the store in the caches, as a view reaching a store at
// rest does: its growth is what a larger store costs a head beyond where the
// store lies in memory. TimelineHeadAtRest merges heads one after the other,
// each into a store copied before the run and put out of the caches, so that
// only the stores are cold and nothing of the harness runs between heads.
// TimelineHeadWarmCode keeps the merge's code, the view and the allocator
// warm. The goal for a timeline head's growth (its time at 50,000 messages
// over its time at 1,000) is at most 1.3. BootstrapGrowth reports a
// bootstrap's cost per message at 10,000 and 50,000 against 1,000 (x_1000)
// and over the floor's growth (x_floor_growth; goal at most 1.2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include "domain/transcript_ordering.h"
#include "store/local_message_index.h"
#include "store/snapshot_message_merge.h"

namespace store_snapshot_merge_bench {

using namespace varn::store;

constexpr std::int64_t kStep = 10;  // positions leave room for older pages

// Message i of a long agent transcript: replies, tool calls, user prompts and
// reasoning folded from streamed pieces.
ChatMessage transcriptMessage(std::int64_t i) {
  ChatMessage m;
  m.agentID = "agent-1";
  m.role = MessageRole::agent;
  m.state = MessageState::done;
  m.turnID = "turn-" + std::to_string(i / 20);
  m.createdAt = varn::support::Date{static_cast<double>(i)};
  const std::int64_t at = i * kStep;
  m.position = TranscriptCoordinate{"epoch-1", at};
  m.version = TranscriptCoordinate{"epoch-1", at};
  if (i % 10 == 3) {
    m.id = "r-" + std::to_string(at);
    m.parts = {MessagePart::text("Considering the change to the parser and its tests " + std::to_string(i), true)};
    m.version = TranscriptCoordinate{"epoch-1", at + 2};
    TranscriptIdentityMerge merge;
    merge.agentID = m.agentID;
    merge.canonicalMessageID = m.id;
    merge.canonicalPosition = *m.position;
    merge.sourceIDPrefix = "r-";
    merge.sourceRanges = {{at, at + 2}};
    m.identityMerge = merge;
  } else if (i % 4 == 1) {
    m.id = "tool-" + std::to_string(i);
    ToolCallBody body;
    body.text = "total 12\n-rw-r--r-- 1 dev dev 2048 parser.cpp\n-rw-r--r-- 1 dev dev 1024 parser.h\n";
    m.parts = {MessagePart::toolCall(ToolCallPart("call-" + std::to_string(i), "shell", "ls", "List the files", "ls -l",
                                                  ToolCallState::done, body, 0, "ls -l", std::nullopt))};
  } else if (i % 7 == 0) {
    m.id = "user-" + std::to_string(i);
    m.role = MessageRole::user;
    m.parts = {MessagePart::text("Please look at the failing test in the parser module " + std::to_string(i))};
  } else {
    m.id = "reply-" + std::to_string(i);
    m.parts = {MessagePart::text("The parser now keeps the offsets of every token it reads, so the error message "
                                 "can point at the column where the input went wrong. " +
                                 std::to_string(i))};
  }
  return m;
}

std::vector<ChatMessage> transcript(std::int64_t count, std::int64_t first = 0) {
  std::vector<ChatMessage> messages;
  messages.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = first; i < first + count; ++i) messages.push_back(transcriptMessage(i));
  return messages;
}

// The head of the conversation: the last 10 messages unchanged, 5 tool calls
// at a newer version, and 5 new messages after them.
std::vector<ChatMessage> headView(std::int64_t count) {
  std::vector<ChatMessage> view = transcript(10, count - 10);
  int updated = 0;
  for (std::int64_t i = count - 11; updated < 5; --i) {
    ChatMessage tool = transcriptMessage(i);
    if (!tool.singleToolCall()) continue;
    tool.version->value += 1;
    tool.parts.front().asToolCall()->body->text += "-rw-r--r-- 1 dev dev 512 lexer.h\n";
    view.push_back(tool);
    ++updated;
  }
  for (const auto& m : transcript(5, count)) view.push_back(m);
  return view;
}

// The 50 messages before the stored ones (which start at message 50), as an
// older history page brings them.
std::vector<ChatMessage> olderPage() {
  std::vector<ChatMessage> page = transcript(50, 0);
  for (auto& m : page) m.id = "old-" + m.id;
  for (auto& m : page) m.identityMerge.reset();
  return page;
}

struct Store {
  MessageList messages;
  LocalMessageIndex index;
  MutationStamps stamps;
  int issues = 0;
};

Store storeOf(const std::vector<ChatMessage>& stored) {
  Store store;
  store.messages.assign(stored.begin(), stored.end());
  store.index.rebuild(store.messages);
  return store;
}

// A copied deque's map has no room left, so the merge's first append would
// copy the whole map (O(stored), 8 of 16 million instructions of a head at
// 50,000 messages). The store's own list has grown by appends and keeps the
// slack of a doubled map; this gives a copy that slack too. (A copy's map
// keeps one spare slot at each end, so two appends make it grow.)
void giveAppendSlack(Store& store) {
  store.messages.resize(store.messages.size() + 2);
  store.messages.resize(store.messages.size() - 2);
}

void merge(Store& store, const std::vector<ChatMessage>& view, MessageSource source, const SnapshotRead* read) {
  const TextSet coverage = {"agent-1"};
  SnapshotMessageMergeInput input{view, read, read != nullptr, false, false, source, coverage, {}};
  SnapshotMessageMergeStore target{store.messages,
                                   store.index,
                                   store.stamps,
                                   [] { return varn::support::Uuid{}; },
                                   [&](TranscriptSyncError, const std::string&, const std::optional<std::string>&) {
                                     ++store.issues;
                                   },
                                   [](const std::string&) {}};
  auto result = mergeSnapshotMessages(input, target);
  benchmark::DoNotOptimize(result.upserted.data());
}

// The untimed merge that warms the caches for TimelineHeadWarmCode (apart,
// so that a profile tells it from the timed one).
[[gnu::noinline]] void warmMerge(Store& store, const std::vector<ChatMessage>& view, MessageSource source,
                                 const SnapshotRead* read) {
  merge(store, view, source, read);
}

// Writes over a buffer several times the last-level cache, so that what is
// merged next finds none of its memory in the caches.
void evictCaches() {
  static std::vector<char> junk = [] {
    const long lastLevel = ::sysconf(_SC_LEVEL3_CACHE_SIZE);
    return std::vector<char>(std::max<std::size_t>(std::size_t{64} << 20, lastLevel > 0 ? 4 * lastLevel : 0));
  }();
  for (std::size_t i = 0; i < junk.size(); i += 64) ++junk[i];
  benchmark::DoNotOptimize(junk.data());
  benchmark::ClobberMemory();
}

// Runs `view` into a fresh copy of a stored transcript of `count` messages
// in each iteration; the copy is not measured. With `cold`, the caches are
// emptied between the copy and the merge. With `warmFrom`, the view is first
// merged (untimed) into a copy of that small store, after the copy of the
// large one: the merge's code, the view and the allocator's free lists are
// then in the caches, and what the timed merge waits for is the large store.
void runMerges(benchmark::State& state, const std::vector<ChatMessage>& stored, const std::vector<ChatMessage>& view,
               MessageSource source, bool withRead, bool cold = false,
               const std::vector<ChatMessage>* warmFrom = nullptr) {
  const Store fresh = storeOf(stored);
  const Store warmFresh = warmFrom ? storeOf(*warmFrom) : Store{};
  SnapshotRead read;
  for (auto _ : state) {
    state.PauseTiming();
    Store store = fresh;
    giveAppendSlack(store);
    if (cold) evictCaches();
    if (warmFrom) {
      Store warm = warmFresh;
      giveAppendSlack(warm);
      warmMerge(warm, view, source, withRead ? &read : nullptr);
    }
    state.ResumeTiming();
    merge(store, view, source, withRead ? &read : nullptr);
    state.PauseTiming();
    const bool refused = store.issues != 0;
    store = {};
    state.ResumeTiming();
    if (refused) {
      state.SkipWithError("the view was refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(view.size()));
}

void TimelineHead(benchmark::State& state) {
  runMerges(state, transcript(state.range(0)), headView(state.range(0)), MessageSource::history, true);
}

void TimelineHeadCold(benchmark::State& state) {
  runMerges(state, transcript(state.range(0)), headView(state.range(0)), MessageSource::history, true, true);
}

// TimelineHead with the merge's code, the view and the allocator warm (the
// view merged first into a store of the transcript's last 100 messages):
// its growth is what the large store's own memory costs a head.
void TimelineHeadWarmCode(benchmark::State& state) {
  const auto tail = transcript(100, state.range(0) - 100);
  runMerges(state, transcript(state.range(0)), headView(state.range(0)), MessageSource::history, true, false, &tail);
}

// Heads in a row, as a live timeline brings them: each merges into a store
// of its own, copied before the run and then put out of the caches (a store
// at rest), while the merge's code, the view and the allocator are where the
// head before left them. Nothing runs between two heads: no copy of a whole
// store before a merge and no release of one after it, which in TimelineHead
// evict at 50,000 messages what they leave warm at 1,000.
void TimelineHeadAtRest(benchmark::State& state) {
  const auto view = headView(state.range(0));
  Store fresh = storeOf(transcript(state.range(0)));
  // One more than the run's heads: the first, untimed, brings in the code.
  std::vector<Store> stores(static_cast<std::size_t>(state.max_iterations) + 1);
  for (Store& store : stores) {
    store = fresh;
    giveAppendSlack(store);
  }
  fresh = {};
  evictCaches();
  SnapshotRead read;
  merge(stores.front(), view, MessageSource::history, &read);
  std::size_t next = 1;
  for (auto _ : state) merge(stores[next++], view, MessageSource::history, &read);
  for (std::size_t i = 0; i < next; ++i) {
    if (stores[i].issues != 0) {
      state.SkipWithError("the view was refused");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(view.size()));
}

void OlderHistoryPage(benchmark::State& state) {
  runMerges(state, transcript(state.range(0), 50), olderPage(), MessageSource::historyPage, false);
}

void WholeResync(benchmark::State& state) {
  const auto stored = transcript(state.range(0));
  auto view = stored;
  for (std::size_t i = 0; i < view.size(); i += 100) view[i].version->value += 1;
  runMerges(state, stored, view, MessageSource::history, true);
}

void Bootstrap(benchmark::State& state) {
  runMerges(state, {}, transcript(state.range(0)), MessageSource::history, true);
}

// The floor of a merge that copies the list, sorts it and rebuilds the index.
void CopySortRebuild(benchmark::State& state) {
  const auto stored = transcript(state.range(0));
  LocalMessageIndex index;
  for (auto _ : state) {
    const std::vector<ChatMessage> sorted = TranscriptOrdering::sorted(stored);
    MessageList working(sorted.begin(), sorted.end());
    index.rebuild(working);
    benchmark::DoNotOptimize(&working);
    state.PauseTiming();
    working = {};
    state.ResumeTiming();
  }
}

// --- growth against a store of 1,000, in the same run ---------------------------

// Seconds of one merge of `view` into a fresh copy of `stored` (the copy is
// not timed), as runMerges times it; negative when the view was refused.
double timedMerge(const Store& fresh, const std::vector<ChatMessage>& view, MessageSource source, bool withRead) {
  Store store = fresh;
  giveAppendSlack(store);
  SnapshotRead read;
  const auto start = std::chrono::steady_clock::now();
  merge(store, view, source, withRead ? &read : nullptr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return store.issues == 0 ? seconds : -1;
}

// Seconds of the floor: copy, sort and index rebuild of `messages`.
double timedCopySortRebuild(const std::vector<ChatMessage>& messages) {
  LocalMessageIndex index;
  const auto start = std::chrono::steady_clock::now();
  const std::vector<ChatMessage> sorted = TranscriptOrdering::sorted(messages);
  MessageList working(sorted.begin(), sorted.end());
  index.rebuild(working);
  benchmark::DoNotOptimize(&working);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best time per view message of a merge into a store of state.range(0)
// against the same merge into a store of 1,000, in alternating rounds (the
// small one three times a round, so that it runs as warm as it can):
// "x_1000" is the growth of the cost per message, which should stay near 1.
// With `withFloor`, the same for the floor of copy, sort and rebuild of the
// view ("floor_x_1000"), and "x_floor_growth", the merge's growth over the
// floor's.
struct GrowthCase {
  std::vector<ChatMessage> stored;
  std::vector<ChatMessage> view;
};

void measureGrowth(benchmark::State& state, GrowthCase (*make)(std::int64_t), MessageSource source, bool withRead,
                   bool withFloor) {
  const GrowthCase large = make(state.range(0));
  const GrowthCase small = make(1000);
  const Store largeStore = storeOf(large.stored);
  const Store smallStore = storeOf(small.stored);
  double best = std::numeric_limits<double>::infinity();
  double smallBest = best;
  double floorBest = best;
  double smallFloorBest = best;
  for (auto _ : state) {
    const double took = timedMerge(largeStore, large.view, source, withRead);
    if (took < 0) {
      state.SkipWithError("the view was refused");
      return;
    }
    best = std::min(best, took / static_cast<double>(large.view.size()));
    for (int warm = 0; warm < 3; ++warm) {
      smallBest = std::min(smallBest, timedMerge(smallStore, small.view, source, withRead) /
                                          static_cast<double>(small.view.size()));
    }
    if (withFloor) {
      floorBest = std::min(floorBest, timedCopySortRebuild(large.view) / static_cast<double>(large.view.size()));
      for (int warm = 0; warm < 3; ++warm) {
        smallFloorBest =
            std::min(smallFloorBest, timedCopySortRebuild(small.view) / static_cast<double>(small.view.size()));
      }
    }
  }
  state.counters["ns_per_message"] = best * 1e9;
  state.counters["1000_ns_per_message"] = smallBest * 1e9;
  state.counters["x_1000"] = best / smallBest;
  if (withFloor) {
    state.counters["floor_x_1000"] = floorBest / smallFloorBest;
    state.counters["x_floor_growth"] = (best / smallBest) / (floorBest / smallFloorBest);
  }
}

GrowthCase bootstrapCase(std::int64_t count) { return {{}, transcript(count)}; }

void BootstrapGrowth(benchmark::State& state) {
  measureGrowth(state, bootstrapCase, MessageSource::history, true, true);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(20)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(TimelineHead)->Apply(Sizes);
BENCHMARK(TimelineHeadCold)->Apply(Sizes);
BENCHMARK(TimelineHeadWarmCode)->Apply(Sizes);
BENCHMARK(TimelineHeadAtRest)->Apply(Sizes);
BENCHMARK(OlderHistoryPage)->Apply(Sizes);
BENCHMARK(WholeResync)->Apply(Sizes);
BENCHMARK(Bootstrap)->Apply(Sizes);
BENCHMARK(CopySortRebuild)->Apply(Sizes);
BENCHMARK(BootstrapGrowth)->Arg(10000)->Arg(50000)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace store_snapshot_merge_bench
