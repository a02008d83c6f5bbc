// The message half of the conversation store's snapshot merge on long
// transcripts: a timeline head (a few copies, updates and new messages at
// the end), an older history page, a whole resync, and a bootstrap into an
// empty store; beside them the cost that a merge into a copy of the list with
// one sort and an index rebuild at the end cannot go below.
//
// A head merged into a store of 1,000 messages finds the whole store in the
// caches, since the untimed copy before it has just written it; one of 50,000
// finds little of it there. TimelineHeadCold starts every merge, at every
// size, with none of the store in the caches, as a view reaching a store at
// rest does: its growth is what a larger store costs a head beyond where the
// store lies in memory. TimelineHeadAtRest merges heads one after the other,
// each into a store copied before the run and put out of the caches, so that
// only the stores are cold and nothing of the harness runs between heads.
//
// Release, 10,000 messages, best of 9 alternated runs under load: with the
// id index reading the ids in the list (no copies, seed grades as marks on
// its entries, entries moved with their messages instead of re-recorded)
// and no dropped-canonical record while the store holds no identity merge,
// Bootstrap 75.8 -> 57.8 ms, CopySortRebuild 18.4 -> 16.4 ms, WholeResync
// 23.5 -> 23.2 ms, OlderHistoryPage 209 -> 187 us, TimelineHead 138 -> 136 us.
//
// December 2026, release, two series of 5 rounds alternating the old and the
// new binary on a shared machine (load 2 to 7), median [range] per series:
// BootstrapGrowth/50000 x_floor_growth 1.22 [1.11-1.25] -> 1.03 [0.95-1.09]
// and 1.17 [1.14-1.19] -> 1.05 [0.87-1.10] (x_1000 2.80 -> 2.19 and 3.01 ->
// 2.69; 2,575 and 3,560 ns a message, from 3,431 and 3,872); /10000 1.35 ->
// 1.11 and 1.51 -> 1.29; Bootstrap/50000 201 -> 166 and 225 -> 189 ms;
// WholeResync, CopySortRebuild unchanged within their noise. A profile of a
// bootstrap at 50,000 against one at 1,000 (perf, ns a message that grow)
// put the stamp of each new message first: 157 -> 702 ns, waiting at the
// shard's bucket, its chain, the new node and the list's old first node.
// Changed: the stamps' shards are open-addressing tables of hash, id and
// stamp (366 ns at 50,000), and a view longer than the store asks a few
// messages ahead for its ids' stamp and id-index entries (from the hashes
// its grouping made), makes room at once in the id index, the position part
// and the merge sets for what it appends, asks a bit per hash before
// looking up the appended merges by canonical id (a lookup in a table of the
// whole view's merges for every message), asks for the appended messages
// ahead while they join the frozen parts, and its result frees its messages
// with the memory asked for ahead. Left at 50,000 (ns a message over 1,000):
// the merge's own position overlay (about 375, a bucket and a chain in a
// node map of the whole view), the position part built at the end (350, as
// in the floor), the two copies of each message (250), the working merge
// sets of the merge carriers (270), the result's frees and the heap
// consolidation they set off (380), tool-call lookups (150).
//
// December 2026, where a head's growth comes from. A cache simulation
// (callgrind, a 32 MiB last level) of TimelineHead at 50,000: about 310,000
// instructions a merge (5% more than at 1,000) and about 2,500 lines from
// memory, of which some 1,460 are the merge's own code, 340 the view, 520
// memory the merge writes for the first time (its allocations, the result)
// and only about 100 the store: the 20 stored messages it compares and five
// index entries. The untimed copy of 50,000 messages evicts code, view and
// the allocator's free lists; that of 1,000 leaves them in the caches.
// TimelineHeadWarmCode merges the view into a small store first (untimed,
// after the large copy), so that only the large store's own memory is cold:
// a timeline head with warm code costs 41 / 73 / 94 us (its growth is those
// ~100 lines, spread over a heap of tens of megabytes). Release, 15 alternated rounds under load
// 5 to 8, median [range], TimelineHead 1,000 / 10,000 / 50,000 before ->
// after: 65.8 [41-86] / 138 [100-212] / 177 [152-219] -> 62.6 [44-84] /
// 145 [83-191] / 168 [139-211] us (2.69 -> 2.68); TimelineHeadCold 50,000
// 223 [204-249] -> 213 [182-232] us; OlderHistoryPage and WholeResync within
// their noise. Changed: a newer copy of a stored tool call is refreshed where
// it stands (one copy of the message instead of three, of its call instead
// of five); the first messages of the view and the stored ones its first
// message finds are asked for before the pass (the pass asks 18 ahead, so a
// 20-message head waited for each message in turn; at 50,000 184 [177-198]
// us with it, 198 [184-202] without, 4 rounds); the ids the merge rebinds
// and the position keys it remembers are in its arena (1.4% fewer
// instructions); the first messages are found by walking the lists (indexing
// the deque there made the compiler call its iterator arithmetic out of line
// in the whole pass: 3% more instructions in a whole-view merge).
// Tried, not kept: asking for a tool call's record with the first part's text
// (203 [180-211] against 191 [186-199] us at 50,000, 3 rounds).
//
// December 2026, a timeline head's growth again (50,000 / 1,000; the goal is
// 1.3). Release, on this machine shared with other builds (load 2 to 9), 5
// rounds alternating the old and the new binary, 7 to 10 repetitions a case,
// median [range]. The binary of 881d8cc (where 2.1 was measured on a quiet
// machine) against main's: TimelineHead/1000 37.0 [34.1-46.6] -> 31.3
// [28.8-40.5] us, /50000 210 [189-242] -> 158 [151-202] us, 50,000 / 1,000
// 5.36 [4.74-6.17] -> 5.25 [3.84-6.46]: nothing since has raised it (both
// sizes got faster). Changed: the alias-owner check matches an ASCII id
// against the NFC forms of the few live-stream prefixes instead of hashing
// every split of its digits, and skips the replay merges while there are
// none: 304k -> 257k instructions a head at 50,000 (callgrind), lines from
// memory unchanged (about 1,500 of code, 455 read, 690 first written a
// merge). Three series before -> after: TimelineHead/50000 158 [151-202] ->
// 148 [140-162], 159 [142-189] -> 157 [140-185], 192 [179-202] -> 202
// [180-205] us; 50,000 / 1,000 5.25 [3.84-6.46] -> 4.89 [3.56-5.43], 4.86
// [2.47-5.78] -> 4.41 [2.71-5.52], 4.47 [3.53-4.85] -> 4.63 [3.05-6.07]:
// within the noise, most of which is the 1,000 case itself (25 to 66 us
// from one process to the next). Then the merge hands its accepted copy of
// a tool call to the fold, which makes the folded copy of it instead of
// copying it again, and the check of a turn id for an occurrence id reads
// its segments without a vector: 257k -> 250k instructions, reads from
// memory 455 -> 438 a merge; against the first change alone, 5 rounds:
// TimelineHead/50000 178 [170-202] -> 170 [155-187] us, 50,000 / 1,000 4.04
// [2.80-6.20] -> 3.73 [3.17-4.27]. All three against main, 5 rounds:
// TimelineHead/1000 44.9 [30.0-64.2] -> 41.3 [27.5-46.6] us, /50000 178
// [134-187] -> 159 [138-193] us, 50,000 / 1,000 4.17 [2.08-5.28] -> 3.99
// [3.26-5.01]; OlderHistoryPage, WholeResync and TimelineHeadCold within
// their noise; WholeViewMergeRatio/50000 (bench_store_tolm_store) 1.36 and
// 1.23 in two runs.
// Where the growth is. Clocks around each step (an instrumented build,
// thousands of cycles a merge, 1,000 -> 50,000, median of 3 runs): grouping
// 3.7 -> 16.6, asking ahead 5.1 -> 23, finding the stored copies 6.2 -> 29,
// validity and retired aliases 7.1 -> 26, alias owner 10.8 -> 34, decision
// 15.5 -> 43, identity gate 16.3 -> 39, tool-call folding 20.6 -> 68, the
// rest of accepting 46 -> 94, closing up 17 -> 36 (176 -> 462): every step
// grows 2.2 to 4.5 times, none holds the growth. Skipping one step (an
// experiment build, 3 rounds; the alias-owner check, the folding, the
// identity gate's overlap check) leaves TimelineHead/50000 within its noise
// (161-194, 166-175, 168-193 against 164-204 us). The merge runs 1,340
// distinct lines of the binary in 238 functions over 108 pages (2.4 MB);
// loading every one of them just before the merge (timed; the addresses from
// the simulation) took TimelineHead/50000 from 134-150 to 122-131 us (3
// rounds): the code is about a sixth of the growth here, not the 60% of the
// simulation (the processor asks for code ahead itself). Huge pages for the
// heap (glibc.malloc.hugetlb=1, outside the product) took
// TimelineHeadWarmCode/50000 from 73-83 to 58-68 us: the large store's page
// walks are part of its cost. What is left is cold memory spread over all
// that a head touches: the code, the view (20 records of 568 bytes with
// their parts, tool calls and texts apart), the allocator's free lists and
// the memory they hand out, and the lookups in tables of the whole store (id
// index, tool calls by call id, positions, and for the messages carrying an
// identity merge the live-stream ranges, a tree of 5,000 nodes). At 1,000
// messages the untimed copy leaves all of it in the caches, at 50,000 none of
// it: the ratio sets a cold merge against a warm one (TimelineHeadCold, cold
// at every size, stays flat).
// Tried, not kept: a growth case of the best of 20 heads into the large store
// against the best of 60 into one of 1,000 in the same run (as
// BootstrapGrowth): x_1000 2.3 to 3.3 between runs, its best at 1,000 itself
// 1.3 to 4.1 us a message.
//
// December 2026, the cases at 10,000 that had read 4% to 8% slower after the
// text compares settled at the first differing ASCII byte (f4da0489 against
// main beac85d2, release, items a second, median of five alternated rounds):
// a first series under load 1 to 3, Bootstrap 451k -> 418k, TimelineHead
// 244k -> 211k, TimelineHeadWarmCode 378k -> 348k, TimelineHeadCold 149k ->
// 149k; a second, 445k -> 454k, 260k -> 274k, 373k -> 372k. The merge runs
// 1.4% fewer instructions in the newer binary (a head at 10,000: 256k ->
// 252k) and misses the simulated caches no more (its simulated indirect
// branches, a small table by address, miss more: 39 -> 540 a head, from
// where the code now lies); the second series shows no loss: the slower
// readings were the machine's.
//
// December 2026, a timeline head into a store at rest (main 7750483b,
// release, a virtual AMD EPYC with a 32 MiB last level, five runs, median
// [range] of each run's mean, us a head at 1,000 / 10,000 / 50,000).
// TimelineHead pays at 50,000 for the harness itself: the untimed copy of
// the store before each head and its release after it stream the whole
// store through the caches, and at 1,000 leave the merge's code, the view
// and the allocator warm. TimelineHeadAtRest copies every store it merges
// into before the run, puts them out of the caches once, and then merges
// the heads one after the other, as a live timeline brings them, with
// nothing between them: 63.2 [57.3-88.5] / 74.0 [66.6-100] / 71.2
// [67.9-97.2], 50,000 / 1,000 1.13 [0.81-1.54]; in the same runs
// TimelineHead 91.3 [56.6-111] / 208 [166-238] / 218 [207-260], 50,000 /
// 1,000 2.46 [1.87-4.59], TimelineHeadWarmCode 2.66, TimelineHeadCold 1.10
// (245 to 268 us at every size: its code is cold too). What a larger store
// costs a head, with nothing else in the caches' way, is the few lines of
// the store it reads. (Its copies take about 1.3 GB at 50,000 messages.)
//
// December 2026, the merge's functions laid out together with the rest of
// cmake/hot-code.order (a virtual AMD EPYC with an 8 MiB last level, main
// f9bd5a46 against the laid-out build, release, eight alternated rounds,
// median [range]): TimelineHead/1000 120 [101-195] -> 102 [85-167] us,
// /50000 279 [224-300] -> 255 [205-269] us; 50,000 / 1,000 2.10 [1.28-2.55]
// -> 2.34 [1.22-2.83], as noisy as before: both sizes gain, the growth stays.
//
// December 2026, the same machine (8 MiB last level, shared with other
// guests), main's release binary, ten rounds of TimelineHead and
// TimelineHeadAtRest by themselves, median [range]: TimelineHead/1000 139
// [87-299] us, /50000 218 [197-269] us, 50,000 / 1,000 1.70 [0.90-2.59];
// TimelineHeadAtRest 1.13 [1.05-1.28]. Alternated with them, the heap's
// allocations of 256 KiB or more on 2 MiB pages (a preloaded wrapper of
// malloc) 1.35 [0.92-2.20], the whole heap on them (glibc.malloc.hugetlb=1)
// 1.27 [0.83-2.42]: all within one spread. That spread is the head at 1,000:
// from one process to the next it reads as warm as its store in the last
// level (near 90 us) or as cold as TimelineHeadCold (about 200 us),
// whichever the other guests leave it.
//
// December 2026, a quiet machine with a 32 MiB last level and 512 KiB a
// core (main 609cd5f4, release, ten runs, median [range]): 50,000 / 1,000
// 1.61 to 2.11 [1.15-2.68], TimelineHeadAtRest 1.10 [0.74-1.94]. The head
// at 1,000 reads 49 to 57 us in some processes and 82 to 93 in others, at
// 50,000 115 to 136 us; TimelineHeadWarmCode 86 to 101 us and
// TimelineHeadAtRest 61 to 69 us there. With the allocator's trimming, top
// padding and mmap threshold out of the way (GLIBC_TUNABLES, three
// alternated runs) TimelineHead/50000 reads 125 to 134 us against 115 to
// 128: the merge's fresh memory is not waiting on page faults.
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
