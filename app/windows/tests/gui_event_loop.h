#pragma once
// The Qt application of a test program that talks to peers on a bus or shows
// windows, and a wait on its event loop.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include "ui/theme/tests/qt_test_app.h"

namespace varn::app::fakes {

// Made on first use, for the whole program.
inline QGuiApplication& guiApp() {
  ui::testing::chooseTestSceneGraph();
  static int argc = 1;
  static char name[] = "varn_gui_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

// Runs Qt's event loop until `done` holds; the bound of wall time only
// catches hangs.
template <class F>
bool processUntil(F done, int boundMilliseconds = 20000) {
  QElapsedTimer bound;
  bound.start();
  while (!done() && bound.elapsed() < boundMilliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

}  // namespace varn::app::fakes
