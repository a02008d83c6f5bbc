#pragma once
// The QML warning gate: Qt's message log heard for what the QML said, so
// that a run fails on it. Every warning, error and fatal message that came
// from QML is kept until taken, and passed on to the handler installed
// before (which prints it). One gate for the process: the views host ends
// with status 4 on what it kept, and every Qt test program fails the case
// during which it heard one (ui/theme/tests/qml_warning_listener.cpp).
// Tests only: never linked by the product.
//
// Where Qt 6.4 logs what the QML says (QMessageLogContext):
//
// | what | type | category | file |
// | --- | --- | --- | --- |
// | console.warn, console.error | warning, critical | "qml" (or the script's own) | the .qml URL |
// | an engine's warning (a binding loop, a ReferenceError, anchors in a layout) | warning | "default" | the .qml URL, or none |
// | the QML engine's and Qt Quick's own lines | any | "qt.qml*", "qt.quick*" | a C++ file |
//
// A binding loop reaches the log in the default category with its .qml URL
// for the file, and not always an engine's `warnings` signal too (the queue
// drawer's loop on its height did not): an engine's signal alone misses
// some.

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

#include <cstddef>
#include <string_view>

namespace varn::ui::testing {

// Whether a message of Qt's log came from QML: a warning, an error or a
// fatal message of the categories "qml", "js", "qt.qml*" or "qt.quick*",
// or of the default category with a .qml file for its source or text that
// names QML (a .qml URL, "QML", "Binding loop").
bool fromQml(QtMsgType type, std::string_view category, std::string_view file, QStringView message);

class QmlWarningGate {
 public:
  // Puts the gate's handler in front of the one installed now; a second
  // call does nothing. A handler installed later that passes messages on to
  // the one before keeps the gate hearing them.
  static void install();
  // The lines heard from QML since the last take (each as the log writes
  // it), kept no more.
  static QStringList take();
  // Those lines, kept.
  static QStringList heard();
  // How many lines were heard from QML since the gate was installed.
  static std::size_t total();
};

}  // namespace varn::ui::testing
