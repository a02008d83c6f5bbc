/*
 * Plain arithmetic on view lengths and content offsets, without state. A room is computed from
 * what covers the view, an item's span is tested against it, and the resulting offset is clamped
 * to the scroll bounds.
 */
#include "ui/theme/scroll_room_rules.h"

#include <algorithm>
#include <cmath>

namespace varn::ui {

namespace {
double length(double value) { return std::isfinite(value) ? std::max(value, 0.0) : 0.0; }
}  // namespace

ScrollRoom ScrollRoom::of(double viewHeight, double coveredTop, double coveredBottom) {
  const double height = length(viewHeight);
  const double top = std::min(length(coveredTop), height);
  // The foot never rises above the top: height 100 with 30 and 90 covered gives 30 to 30, not a
  // negative height.
  return {top, std::max(top, height - length(coveredBottom))};
}

bool ScrollRoom::holds(double itemTop, double itemBottom) const {
  constexpr double kSlack = 0.5;
  return itemTop >= top - kSlack && itemBottom <= bottom + kSlack;
}

bool ScrollRoom::shows(double itemHeight, double leastRoom) const {
  constexpr double kSlack = 0.5;
  // With `leastRoom` 40, an item 200 tall is shown by a room of 50 but not by one of 30.
  return height() + kSlack >= length(itemHeight) || height() >= length(leastRoom);
}

double ScrollBounds::clamped(double contentY) const {
  if (!std::isfinite(contentY)) return least;
  // std::clamp needs its upper bound no lower than its lower one, hence the max where `furthest`
  // falls below `least`.
  return std::clamp(contentY, least, std::max(least, furthest));
}

double revealedOffset(double itemTop, double itemBottom, const ScrollRoom& room, double contentY,
                      const ScrollBounds& bounds) {
  if (!std::isfinite(itemTop) || !std::isfinite(itemBottom) || !std::isfinite(contentY)) return contentY;
  double moved = contentY;
  if (room.holds(itemTop, itemBottom)) return contentY;
  if (itemTop < room.top || itemBottom - itemTop > room.height()) {
    moved = contentY + itemTop - room.top;
  } else {
    // In a room from 0 to 100, an item at 120 to 150 moves offset 40 to 40 + 150 - 100 = 90.
    moved = contentY + itemBottom - room.bottom;
  }
  return bounds.clamped(moved);
}

double searchStep(double viewHeight, double contentY, bool forward, const ScrollBounds& bounds) {
  const double step = std::max(length(viewHeight), 1.0);
  return bounds.clamped(contentY + (forward ? step : -step));
}

}  // namespace varn::ui
