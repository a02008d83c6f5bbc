#pragma once
// The one QGuiApplication of a Qt test program (offscreen unless the
// environment names another platform), made on first use.
#include <QGuiApplication>
#include <QtGlobal>

namespace varn::ui::testing {

// The window tests read what a window drew right after it rendered, so they
// need the scene drawn on the GUI thread by Qt Quick's software renderer.
// CTest sets it; a program run by hand (under a display, whose default would
// be OpenGL on a render thread) sets it here, before the application exists,
// unless the environment names a backend itself.
inline void chooseTestSceneGraph() {
  if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
}

inline QGuiApplication& guiApp() {
  chooseTestSceneGraph();
  static int argc = 1;
  static char name[] = "ui_theme_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

}  // namespace varn::ui::testing
