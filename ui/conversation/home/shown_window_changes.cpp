/*
 * Walks the gaps once, holding back at most one joined change, which goes out before a gap of
 * another side is handled, so the changes leave in row order.
 */
#include "ui/conversation/home/shown_window_changes.h"

#include <optional>

namespace varn::ui::conversation {

std::vector<RowChange> changesThroughWindow(const std::vector<RowGap>& gaps, ShownWindow window) {
  enum class Side { before, within, after };
  const std::size_t end = window.first + window.count;
  const auto sideOf = [&](const RowGap& gap) {
    // A gap ending exactly at the window's first row is before it; a pure insertion at that row is
    // within.
    if (gap.held < window.first && gap.held + gap.heldCount <= window.first) return Side::before;
    if (gap.held >= end) return Side::after;
    return Side::within;
  };
  std::vector<RowChange> changes;
  std::optional<RowGap> joined;
  Side joinedSide = Side::within;
  const auto flush = [&] {
    if (joined) changes.push_back({joined->next, joined->heldCount, joined->nextCount});
    joined.reset();
  };
  for (const RowGap& gap : gaps) {
    if (gap.heldCount == 0 && gap.nextCount == 0) continue;
    const Side side = sideOf(gap);
    if (side == Side::within) {
      flush();
      changes.push_back({gap.next, gap.heldCount, gap.nextCount});
      continue;
    }
    if (joined && joinedSide == side) {
      // Up to this gap's end, the rows between taken out and back in.
      joined->heldCount = gap.held + gap.heldCount - joined->held;
      // With a window of 64 rows from 0, the gaps {70, 1, 70, 0} and {80, 2, 79, 1} join into 12
      // rows out and 10 in, the 9 staying rows between them counted in both.
      joined->nextCount = gap.next + gap.nextCount - joined->next;
      continue;
    }
    flush();
    joined = gap;
    joinedSide = side;
  }
  flush();
  return changes;
}

}  // namespace varn::ui::conversation
