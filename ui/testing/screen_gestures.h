#pragma once
// What the screens' actions do on the window as a reader would: find a named
// item, and drag a list by a finger's worth.

#include <QCoreApplication>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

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

// One drag of a reader's finger on `list`, from near its top down by most
// of its height: the content moves toward its start. The finger goes down
// in the margin beside the rows (a press on text selects it rather than
// scrolls) and rests before it lifts, so the list is not flung on. `time` is
// the synthesised input's clock, rising.
inline void dragDown(QQuickWindow& window, QQuickItem& list, quint64& time) {
  const QPointF top = list.mapToScene(QPointF(4, list.height() * 0.15));
  const double distance = list.height() * 0.7;
  const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, at, window.mapToGlobal(at), button, buttons, Qt::NoModifier);
    event.setTimestamp(time);
    QCoreApplication::sendEvent(&window, &event);
  };
  // The pointer comes to the point first, as a real one does.
  send(QEvent::MouseMove, top, Qt::NoButton, Qt::NoButton);
  time += 100;
  send(QEvent::MouseButtonPress, top, Qt::LeftButton, Qt::LeftButton);
  for (double dy = 20; dy <= distance; dy += 20) {
    time += 16;
    send(QEvent::MouseMove, top + QPointF(0, dy), Qt::NoButton, Qt::LeftButton);
  }
  time += 400;
  send(QEvent::MouseButtonRelease, top + QPointF(0, distance), Qt::LeftButton, Qt::NoButton);
  time += 400;
}

}  // namespace varn::ui::testing
