#pragma once
// Settling a window under test: the executors, Qt's events, and the layout
// pass. Qt Quick lays items out (polish) only as it prepares the window's next
// frame, and a loaded machine may not draw that frame within a few short event
// rounds, so a test that reads geometry waits for the pass itself.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickWindow>
#include <QtQuickTest/quicktest.h>

#include "ui/conversation/tests/view_test_support.h"

namespace varn::ui::conversation::testing {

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

}  // namespace varn::ui::conversation::testing
