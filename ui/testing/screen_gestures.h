#pragma once
// What the screens' actions do on the window as a reader would: find a named
// item, click at a point, drag a list by a finger's worth, and tap an item.

#include <QCoreApplication>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include <algorithm>

#include "ui/theme/keyboard_focus.h"

namespace varn::ui::testing {

// Drags past this many mean a list never reaches its top.
inline constexpr int kMostDrags = 200;

// The item named `name` under `item`, through the items it draws.
inline QQuickItem* namedItem(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = namedItem(child, name)) return found;
  }
  return nullptr;
}

// The visible item named `name` under `item` (one whose item or an
// ancestor's is hidden does not count).
inline QQuickItem* shownItem(QQuickItem* item, const QString& name) {
  if (!item || !item->isVisible()) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = shownItem(child, name)) return found;
  }
  return nullptr;
}

// A mouse event of the synthesised input at `at` (window coordinates).
inline void sendMouse(QQuickWindow& window, QEvent::Type type, QPointF at, Qt::MouseButton button,
                      Qt::MouseButtons buttons, quint64 time) {
  QMouseEvent event(type, at, at, window.mapToGlobal(at), button, buttons, Qt::NoModifier);
  event.setTimestamp(time);
  QCoreApplication::sendEvent(&window, &event);
}

// One drag of a reader's finger on `list` by `distance` points, in the
// margin beside the rows at the list's start (a press on text selects it
// rather than scrolls; the scroll bar stands at the other side, at the
// left of a mirrored list), resting before it lifts so that the list is
// not flung on: from near its top downward (the content moves toward its
// start), or from near its bottom upward (toward its end). `time` is the
// synthesised input's clock, rising.
inline void dragBy(QQuickWindow& window, QQuickItem& list, quint64& time, bool towardStart, double distance) {
  const double margin = layoutDirectionOf(list) == Qt::RightToLeft ? list.width() - 4 : 4;
  const QPointF from = list.mapToScene(QPointF(margin, list.height() * (towardStart ? 0.15 : 0.85)));
  const double sign = towardStart ? 1 : -1;
  // The pointer comes to the point first, as a real one does.
  sendMouse(window, QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton, time);
  time += 100;
  sendMouse(window, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, time);
  // 20 points a move, or a quarter of a shorter drag.
  const double step = std::max(1.0, std::min(20.0, distance / 4));
  for (double moved = step; moved <= distance; moved += step) {
    time += 16;
    sendMouse(window, QEvent::MouseMove, from + QPointF(0, sign * moved), Qt::NoButton, Qt::LeftButton, time);
  }
  time += 400;
  sendMouse(window, QEvent::MouseButtonRelease, from + QPointF(0, sign * distance), Qt::LeftButton,
            Qt::NoButton, time);
  time += 400;
}

// A drag by most of the list's height.
inline void dragAlong(QQuickWindow& window, QQuickItem& list, quint64& time, bool towardStart) {
  dragBy(window, list, time, towardStart, list.height() * 0.7);
}

inline void dragDown(QQuickWindow& window, QQuickItem& list, quint64& time) { dragAlong(window, list, time, true); }
inline void dragUp(QQuickWindow& window, QQuickItem& list, quint64& time) { dragAlong(window, list, time, false); }

// A press and release of the left button at `at` (window coordinates), the
// pointer come there first.
inline void click(QQuickWindow& window, QPointF at, quint64& time) {
  sendMouse(window, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, time += 16);
  sendMouse(window, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, time += 16);
  sendMouse(window, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, time += 16);
}

// A tap of the reader's finger at the middle of `item`.
inline void tapItem(QQuickWindow& window, QQuickItem& item, quint64& time) {
  const QPointF at = item.mapToScene(QPointF(item.width() / 2, item.height() / 2));
  sendMouse(window, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, time);
  time += 100;
  sendMouse(window, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, time);
  time += 80;
  sendMouse(window, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, time);
  time += 400;
}

}  // namespace varn::ui::testing
