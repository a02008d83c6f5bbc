#pragma once
// Views in a window under test: the environment they run in (`WindowViews`),
// finding an item by its objectName, and settling the window: the
// executors, Qt's events, and the layout pass. Qt Quick lays items out (polish) only as it prepares the window's next
// frame, and a loaded machine may not draw that frame within a few short event
// rounds, so a test that reads geometry waits for the pass itself. Beside it,
// a pointer click that settles the window after it.

#include <gtest/gtest.h>

#include <algorithm>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <optional>

#include <QGuiApplication>
#include <memory>
#include <string>
#include <vector>

#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/conversation_services.h"
#include "ui/conversation/tests/view_test_support.h"
#include "ui/theme/tests/qt_test_app.h"
#include "ui/theme/theme_object.h"

namespace varn::ui::conversation::testing {

// The application, the executors on a manual clock, a theme and the views'
// environment over them (what leaves through the outer open action is kept
// in `opened`, what goes to the pasteboard in `pasteboard`).
struct WindowViews {
  QGuiApplication& app = ui::testing::guiApp();
  ViewExecutors run;
  ui::ThemeObject theme;
  std::vector<std::string> opened;
  std::vector<std::string> pasteboard;
  ui::ConversationEnvironment environment{
      ui::makeConversationServices(run.main.get_executor(),
                                   std::shared_ptr<support::Clock>(&run.clock, [](support::Clock*) {}),
                                   [this](const std::string& url) { opened.push_back(url); },
                                   [this](const std::string& text) { pasteboard.push_back(text); }),
      theme};
};

// The first item under `from` (itself included) named `name`.
inline QQuickItem* findItem(QQuickItem* from, const char* name) {
  std::vector<QQuickItem*> open{from};
  while (!open.empty()) {
    QQuickItem* item = open.back();
    open.pop_back();
    if (item->objectName() == QLatin1String(name)) return item;
    for (QQuickItem* child : item->childItems()) open.push_back(child);
  }
  return nullptr;
}

// The first item under `from` named `name` that the window shows (a
// hidden item's children not looked at).
inline QQuickItem* findShownItem(QQuickItem* from, const char* name) {
  std::vector<QQuickItem*> open{from};
  while (!open.empty()) {
    QQuickItem* item = open.back();
    open.pop_back();
    if (!item->isVisible()) continue;
    if (item->objectName() == QLatin1String(name)) return item;
    for (QQuickItem* child : item->childItems()) open.push_back(child);
  }
  return nullptr;
}

inline void settleWindow(ViewExecutors& run, QQuickWindow* window) {
  for (int round = 0; round < 10; ++round) {
    run.settle();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  if (!window) return;
  // A layout pass can change bindings that ask for another; the wait's bound
  // only catches a window that never draws.
  for (int pass = 0; pass < 10 && QQuickTest::qIsPolishScheduled(window); ++pass) {
    if (!QQuickTest::qWaitForPolish(window, 120000)) ADD_FAILURE() << "the window never laid out";
    run.settle();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

// Key events reach a window's shortcuts only while it is the application's
// focus window. Offscreen a window is that once it shows; under a display
// with no window manager it becomes it only when it asks. A test that types
// at the window asks, and waits for it (the bound only catches a hang).
inline void activateWindow(QQuickWindow* window) {
  if (!window) return;
  window->requestActivate();
  QElapsedTimer bound;
  bound.start();
  while (QGuiApplication::focusWindow() != window && bound.elapsed() < 120000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  if (QGuiApplication::focusWindow() != window) ADD_FAILURE() << "the window never became the focus window";
}

// The program's pointer event clock. The platform's pointer keeps the time
// of the last press it saw across windows and tests, and reads a release as
// held from that press to its own time: a test's events timed before those
// an earlier test sent, or not timed at all, read as a press held for ever,
// which a tap handler never takes. Each click is timed after every event
// sent before it (a second after the last click), so two are never one
// double click.
inline quint64 nextClickTime(quint64& clickTime) {
  static quint64 last = 0;
  clickTime = std::max(clickTime, last) + 1000;
  last = clickTime + 50;
  return clickTime;
}

// A press and release at a point of the window, as the pointer gives them,
// the pointer coming to the point first as a real one does. `clickTime` is
// the fixture's event clock (nextClickTime).
inline void clickAt(ViewExecutors& run, QQuickWindow* window, quint64& clickTime, QPointF at) {
  const quint64 time = nextClickTime(clickTime);
  QMouseEvent move(QEvent::MouseMove, at, at, window->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  move.setTimestamp(time - 100);
  QCoreApplication::sendEvent(window, &move);
  QMouseEvent press(QEvent::MouseButtonPress, at, at, window->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  press.setTimestamp(time);
  QCoreApplication::sendEvent(window, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, at, window->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  release.setTimestamp(time + 50);
  QCoreApplication::sendEvent(window, &release);
  settleWindow(run, window);
}

// A press at `from`, the pointer dragged to `to` in `steps` moves and let
// go there, as a reader selects text with it (timed as clickAt's).
inline void dragAt(ViewExecutors& run, QQuickWindow* window, quint64& clickTime, QPointF from, QPointF to,
                   int steps = 8) {
  const quint64 time = nextClickTime(clickTime);
  const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons, quint64 when) {
    QMouseEvent event(type, at, at, window->mapToGlobal(at), button, buttons, Qt::NoModifier);
    event.setTimestamp(when);
    QCoreApplication::sendEvent(window, &event);
  };
  send(QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton, time - 100);
  send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, time);
  for (int step = 1; step <= steps; ++step) {
    send(QEvent::MouseMove, from + (to - from) * (static_cast<double>(step) / steps), Qt::NoButton, Qt::LeftButton,
         time + 20 * static_cast<quint64>(step));
  }
  send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, time + 20 * static_cast<quint64>(steps) + 20);
  settleWindow(run, window);
}

// A click at a point of the item (its centre by default).
inline void clickItem(ViewExecutors& run, QQuickWindow* window, quint64& clickTime, QQuickItem* item,
                      std::optional<QPointF> local = std::nullopt) {
  clickAt(run, window, clickTime, item->mapToScene(local.value_or(QPointF(item->width() / 2, item->height() / 2))));
}

}  // namespace varn::ui::conversation::testing
