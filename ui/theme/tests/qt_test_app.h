#pragma once
// The one QGuiApplication of a Qt test program (offscreen unless the
// environment names another platform), made on first use.
#include <QGuiApplication>

namespace varn::ui::testing {

inline QGuiApplication& guiApp() {
  static int argc = 1;
  static char name[] = "ui_theme_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

}  // namespace varn::ui::testing
