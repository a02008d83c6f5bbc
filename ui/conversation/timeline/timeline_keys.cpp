#include "ui/conversation/timeline/timeline_keys.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace varn::ui::conversation {

namespace {
enum class Move { none, pageUp, pageDown, lineUp, lineDown, top, tail };

Move moveOf(int key, Qt::KeyboardModifiers modifiers, bool inList) {
  const Qt::KeyboardModifiers held = modifiers & ~Qt::KeypadModifier;
  const bool plain = held == Qt::NoModifier;
  const bool control = held == Qt::ControlModifier;
  switch (key) {
    case Qt::Key_PageUp: return plain ? Move::pageUp : Move::none;
    case Qt::Key_PageDown: return plain ? Move::pageDown : Move::none;
    case Qt::Key_Up: return plain && inList ? Move::lineUp : Move::none;
    case Qt::Key_Down: return plain && inList ? Move::lineDown : Move::none;
    case Qt::Key_Home: return control || (plain && inList) ? Move::top : Move::none;
    case Qt::Key_End: return control || (plain && inList) ? Move::tail : Move::none;
    default: return Move::none;
  }
}

double finite(double value) { return std::isfinite(value) ? value : 0.0; }

// A page: the room less the lines that stay in view, two lines at most
// and a quarter of the room at most; never less than a line.
double pageOf(double room, double line) { return std::max(room - std::min(2 * line, room / 4), line); }

// Down (up) a line: to the nearest row's top below (above) the room's top
// by more than half a line, within a third of the room (at least a line);
// else that far.
double lineOf(const TimelineKeyGeometry& geometry, double room, double line, bool down) {
  const double reach = std::max(line, room / 3);
  std::optional<double> nearest;
  for (const double top : geometry.rowTops) {
    if (!std::isfinite(top)) continue;
    const double distance = (top - geometry.room.top) * (down ? 1 : -1);
    if (distance <= line / 2 || distance > reach) continue;
    if (!nearest || distance < *nearest) nearest = distance;
  }
  return (down ? 1 : -1) * nearest.value_or(reach);
}
}  // namespace

TimelineKeyScroll timelineKeyScroll(int key, Qt::KeyboardModifiers modifiers, bool inList,
                                    const TimelineKeyGeometry& geometry) {
  const Move move = moveOf(key, modifiers, inList);
  using Kind = TimelineKeyScroll::Kind;
  switch (move) {
    case Move::none: return {};
    case Move::top: return {Kind::top, geometry.bounds.least};
    case Move::tail: return {Kind::tail, geometry.bounds.clamped(geometry.bounds.furthest)};
    default: break;
  }
  const double line = std::max(finite(geometry.lineHeight), 1.0);
  const double room = std::max(finite(geometry.room.height()), line);
  double delta = 0;
  switch (move) {
    case Move::pageUp: delta = -pageOf(room, line); break;
    case Move::pageDown: delta = pageOf(room, line); break;
    case Move::lineUp: delta = lineOf(geometry, room, line, false); break;
    case Move::lineDown: delta = lineOf(geometry, room, line, true); break;
    default: break;
  }
  const double from = finite(geometry.contentY);
  const double to = geometry.bounds.clamped(from + delta);
  // At the end below nothing moves and the key is not the list's; at the
  // top a move up still is (the next older page).
  if (std::abs(to - from) < 0.5 && delta > 0) return {};
  return {Kind::offset, std::abs(to - from) < 0.5 ? from : to};
}

}  // namespace varn::ui::conversation
