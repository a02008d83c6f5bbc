#pragma once
// The diff viewer's rows as runs (a first row and how many follow it, each
// the one before with its line one on): how many rows two lists of runs have
// alike at their head or tail, and the runs of a stretch of rows. The rows
// model replaces only the rows between the common head and tail, so the
// delegates of the others live on. `Run` has `first` (a row with `line` and
// `==`) and `count`. Pure functions.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace varn::ui::conversation {

struct DiffRowRuns {
  // A place among runs' rows: the run, and the row within it.
  struct RunPlace {
    std::size_t run = 0;
    int offset = 0;
  };

  // How many rows `a` and `b` have alike from their first (or, `fromEnd`,
  // their last), at most `limit`: row by row, but a stretch of two runs'
  // rows that begin alike is alike to the end of the shorter, so it is taken
  // at once.
  template <class Run>
  static std::size_t alike(const std::vector<Run>& a, const std::vector<Run>& b, bool fromEnd, std::size_t limit) {
    const auto rowOf = [](const Run& run, int offset) {
      auto row = run.first;
      row.line += offset;
      return row;
    };
    const auto first = [&](const std::vector<Run>& runs) {
      return fromEnd ? RunPlace{runs.size() - 1, runs.back().count - 1} : RunPlace{0, 0};
    };
    if (a.empty() || b.empty()) return 0;
    RunPlace at = first(a);
    RunPlace bt = first(b);
    std::size_t same = 0;
    while (same < limit) {
      const Run& ra = a[at.run];
      const Run& rb = b[bt.run];
      if (!(rowOf(ra, at.offset) == rowOf(rb, bt.offset))) break;
      // The rows left in each run on the way.
      const int leftA = fromEnd ? at.offset + 1 : ra.count - at.offset;
      const int leftB = fromEnd ? bt.offset + 1 : rb.count - bt.offset;
      const auto step =
          static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::min(leftA, leftB)), limit - same));
      same += static_cast<std::size_t>(step);
      const auto advance = [&](RunPlace& place, const std::vector<Run>& runs, int left) {
        if (step < left) {
          place.offset += fromEnd ? -step : step;
          return true;
        }
        if (fromEnd) {
          if (place.run == 0) return false;
          --place.run;
          place.offset = runs[place.run].count - 1;
        } else {
          if (++place.run == runs.size()) return false;
          place.offset = 0;
        }
        return true;
      };
      const bool moreA = advance(at, a, leftA);
      const bool moreB = advance(bt, b, leftB);
      if (!moreA || !moreB) break;
    }
    return same;
  }

  // The runs of `runs`' rows from `from` to `to` (exclusive), the runs at
  // either end cut to them; none for an empty stretch.
  template <class Run>
  static void slice(const std::vector<Run>& runs, std::size_t from, std::size_t to, std::vector<Run>& out) {
    if (from >= to) return;
    std::size_t start = 0;
    for (const Run& run : runs) {
      const std::size_t end = start + static_cast<std::size_t>(run.count);
      if (end > from && start < to) {
        const std::size_t first = std::max(start, from);
        Run cut = run;
        cut.first.line += static_cast<int>(first - start);
        cut.count = static_cast<int>(std::min(end, to) - first);
        out.push_back(cut);
      }
      if (end >= to) break;
      start = end;
    }
  }
};

}  // namespace varn::ui::conversation
