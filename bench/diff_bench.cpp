// The diff library at the sizes the views meet, each beside a floor measured
// in the same loop (bench/bench_ratio.h: "ns", "<floor>_ns", "x_<floor>"):
//
//   - LineDiffAtTheListingsLimits: two texts of 5,000 lines (about 200,000
//     bytes together) that differ by the edit distance the diff view allows
//     (3,000), against cutting and numbering their lines, which every line
//     diff does first. "peak_MB" is the most heap the diff held at once.
//     LineDiffRefusedUnlike: two texts of 5,000 different lines, which the
//     bound refuses before the search (the unbounded search keeps about
//     D² / 2 = 50 million numbers for them).
//   - ParseTenMegabytes: `UnifiedDiffPresentation::parse` of a 10 MB patch of
//     one file, against copying its bytes once and finding its line feeds.
//   - SplitTwoThousandFiles: `RecordedTurnFileEdits::final` of a whole patch
//     of 2,000 files, against parsing the 2,000 blocks already cut apart.
//   - WorkspaceFilterPerKeystroke: one query over 100,000 paths folded
//     beforehand, against a plain substring search over the raw paths.
//
//   bench_diff --benchmark_filter='LineDiff|Parse|Split|WorkspaceFilter'
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "diff/diff_view.h"
#include "diff/line_diff.h"
#include "diff/recorded_turn_file_edits.h"
#include "diff/unified_diff_presentation.h"
#include "diff/workspace_file_filter.h"
#include "support/text.h"

// Heap taken while `tracking` is on, for the peak of one call: this program
// alone replaces the global allocation functions, and counts nothing while
// the timed loops run.
namespace diff_bench {
std::atomic<bool> tracking{false};
std::atomic<std::int64_t> inUse{0};
std::atomic<std::int64_t> peak{0};

// The most heap one call of `f` held at once, in MB.
template <class F>
double peakMegabytes(F f) {
  inUse = 0;
  peak = 0;
  tracking = true;
  f();
  tracking = false;
  return static_cast<double>(peak.load()) / 1e6;
}
}  // namespace diff_bench

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  if (diff_bench::tracking.load(std::memory_order_relaxed)) {
    const std::int64_t now = diff_bench::inUse += static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t seen = diff_bench::peak.load();
    while (now > seen && !diff_bench::peak.compare_exchange_weak(seen, now)) {
    }
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  if (diff_bench::tracking.load(std::memory_order_relaxed)) {
    diff_bench::inUse -= static_cast<std::int64_t>(malloc_usable_size(p));
  }
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace diff_bench {

using varn::bench::compareWithFloors;
using varn::bench::Floor;
using namespace varn::diff;

// 5,000 lines of about 20 bytes; `changed` of them rewritten in place, spread
// evenly, so the distance is twice that.
std::string fileText(int lines, int changed, bool rewritten) {
  std::string out;
  const int every = changed > 0 ? lines / changed : lines + 1;
  for (int i = 0; i < lines; ++i) {
    const bool edit = rewritten && changed > 0 && i % every == 0 && i / every < changed;
    out += (edit ? "changed line " : "    value line ") + std::to_string(i) + "\n";
  }
  return out;
}

// What every line diff does first: cut both texts and hash their lines.
void numberLines(const std::string& before, const std::string& after) {
  std::size_t sum = 0;
  for (const std::string* text : {&before, &after}) {
    for (const std::string_view line : varn::support::splitOn(*text, '\n')) sum += varn::support::canonicalHash(line);
  }
  benchmark::DoNotOptimize(sum);
}

void LineDiffAtTheListingsLimits(benchmark::State& state) {
  const std::string before = fileText(5000, 1500, false);
  const std::string after = fileText(5000, 1500, true);
  const LineDiff::Result check = LineDiff::changedLines(before, after, DiffView::lineDiffBounds);
  if (check.outcome != LineDiff::Outcome::done) state.SkipWithError("the diff was refused");
  compareWithFloors(
      state,
      [&] { benchmark::DoNotOptimize(LineDiff::changedLines(before, after, DiffView::lineDiffBounds)); },
      Floor{"number_lines", [&] { numberLines(before, after); }});
  state.counters["peak_MB"] = peakMegabytes(
      [&] { benchmark::DoNotOptimize(LineDiff::changedLines(before, after, DiffView::lineDiffBounds)); });
  state.counters["changes"] = static_cast<double>(check.changes.size());
}
BENCHMARK(LineDiffAtTheListingsLimits)->Iterations(5);

void LineDiffRefusedUnlike(benchmark::State& state) {
  std::string before;
  std::string after;
  for (int i = 0; i < 5000; ++i) {
    before += "old line " + std::to_string(i) + "\n";
    after += "new line " + std::to_string(i) + "\n";
  }
  compareWithFloors(
      state, [&] { benchmark::DoNotOptimize(LineDiff::changedLines(before, after, DiffView::lineDiffBounds)); },
      Floor{"number_lines", [&] { numberLines(before, after); }});
  state.counters["peak_MB"] = peakMegabytes(
      [&] { benchmark::DoNotOptimize(LineDiff::changedLines(before, after, DiffView::lineDiffBounds)); });
}
BENCHMARK(LineDiffRefusedUnlike)->Iterations(5);

void ParseTenMegabytes(benchmark::State& state) {
  std::string patch = "diff --git a/big.txt b/big.txt\n--- a/big.txt\n+++ b/big.txt\n";
  const int hunks = 20'000;
  for (int h = 0; h < hunks; ++h) {
    const int start = h * 10 + 1;
    patch += "@@ -" + std::to_string(start) + ",8 +" + std::to_string(start) + ",8 @@ context of the hunk\n";
    for (int i = 0; i < 3; ++i) patch += " unchanged line of some length, around sixty bytes long\n";
    patch += "-removed line of some length, around sixty bytes long here\n";
    patch += "+added line of some length, around sixty bytes long here ok\n";
    for (int i = 0; i < 4; ++i) patch += " unchanged line of some length, around sixty bytes long\n";
  }
  state.counters["MB"] = static_cast<double>(patch.size()) / 1e6;
  if (!UnifiedDiffPresentation::parse(patch)) state.SkipWithError("the patch does not parse");
  std::string copy(patch.size(), '\0');
  compareWithFloors(
      state, [&] { benchmark::DoNotOptimize(UnifiedDiffPresentation::parse(patch)); },
      Floor{"copy_and_find_lines", [&] {
              std::memcpy(copy.data(), patch.data(), patch.size());
              std::size_t lines = 0;
              for (const char* p = copy.data(); (p = static_cast<const char*>(
                                                      std::memchr(p, '\n', copy.data() + copy.size() - p)));
                   ++p) {
                ++lines;
              }
              benchmark::DoNotOptimize(lines);
            }});
}
BENCHMARK(ParseTenMegabytes)->Iterations(3);

void SplitTwoThousandFiles(benchmark::State& state) {
  std::string patch;
  std::vector<std::string> blocks;
  for (int f = 0; f < 2000; ++f) {
    const std::string path = "src/module" + std::to_string(f % 40) + "/file" + std::to_string(f) + ".cpp";
    std::string block = "diff --git a/" + path + " b/" + path + "\nindex 1234567..89abcde 100644\n--- a/" + path +
                        "\n+++ b/" + path + "\n@@ -10,7 +10,8 @@ void f()\n";
    for (int i = 0; i < 3; ++i) block += " context\n";
    block += "-old\n+new\n+more\n";
    for (int i = 0; i < 3; ++i) block += " context\n";
    blocks.push_back(block);
    patch += block;
  }
  if (RecordedTurnFileEdits::final(patch).size() != 2000) state.SkipWithError("the split lost files");
  compareWithFloors(
      state, [&] { benchmark::DoNotOptimize(RecordedTurnFileEdits::final(patch)); },
      Floor{"parse_each_block", [&] {
              for (const std::string& block : blocks) benchmark::DoNotOptimize(UnifiedDiffPresentation::parse(block));
            }});
}
BENCHMARK(SplitTwoThousandFiles)->Iterations(5);

void WorkspaceFilterPerKeystroke(benchmark::State& state) {
  std::vector<std::string> paths;
  for (int i = 0; i < 100'000; ++i) {
    paths.push_back("packages/component" + std::to_string(i % 300) + "/src/" + (i % 7 ? "View" : "R\xC3\xA9sum\xC3\xA9") +
                    std::to_string(i) + (i % 3 ? ".tsx" : ".md"));
  }
  const WorkspaceFileFilter filter(paths);
  compareWithFloors(
      state, [&] { benchmark::DoNotOptimize(filter.matching("resume12")); },
      Floor{"raw_find", [&] {
              std::size_t found = 0;
              for (const std::string& path : paths) found += path.find("resume12") != std::string::npos;
              benchmark::DoNotOptimize(found);
            }});
  state.counters["shown"] = static_cast<double>(filter.matching("resume12").size());
}
BENCHMARK(WorkspaceFilterPerKeystroke)->Iterations(20);

}  // namespace diff_bench
