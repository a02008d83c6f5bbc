/*
 * Sits in Qt's message handler chain and keeps what the QML said for a test run to fail on. Qt
 * calls `hear` for a message, `fromQml` decides whether it is kept, and the message goes on to the
 * earlier handler either way. `install` must run first; the class's static methods then read the
 * one shared `Gate` under its mutex.
 */
#include "ui/theme/testing/qml_warning_gate.h"

#include <QMessageLogContext>

#include <cstdio>
#include <mutex>
#include <utility>

namespace varn::ui::testing {

namespace {

struct Gate {
  std::mutex mutex;
  QStringList pending;
  std::size_t total = 0;
  QtMessageHandler before = nullptr;
  bool installed = false;
};

Gate& gate() {
  static Gate* const one = new Gate;  // heard until the process ends
  return *one;
}

void hear(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  Gate& g = gate();
  if (fromQml(type, context.category ? context.category : "", context.file ? context.file : "", message)) {
    // The lock covers only the bookkeeping and is let go before the message is passed on, so an
    // earlier handler that calls `heard` or `take` does not block on it.
    const std::lock_guard lock(g.mutex);
    g.pending.push_back(qFormatLogMessage(type, context, message));
    ++g.total;
  }
  if (g.before) {
    g.before(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}

}  // namespace

bool fromQml(QtMsgType type, std::string_view category, std::string_view file, QStringView message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return false;
  if (category == "qml" || category == "js" || category.starts_with("qt.qml") || category.starts_with("qt.quick")) {
    return true;
  }
  // Another named category is refused even if its text mentions QML; an empty one counts as the
  // default, which is also how `hear` passes a null category.
  if (category != "default" && !category.empty()) return false;
  return file.ends_with(".qml") || message.contains(u".qml") || message.contains(u"QML") ||
         message.contains(u"Binding loop");
}

void QmlWarningGate::install() {
  Gate& g = gate();
  const std::lock_guard lock(g.mutex);
  // Installing twice would make `hear` its own predecessor, and the first message would recurse
  // without end.
  if (g.installed) return;
  g.installed = true;
  g.before = qInstallMessageHandler(&hear);
}

QStringList QmlWarningGate::take() {
  Gate& g = gate();
  const std::lock_guard lock(g.mutex);
  // Empties the kept lines but leaves `total` alone, so the count still grows across takes.
  return std::exchange(g.pending, {});
}

QStringList QmlWarningGate::heard() {
  Gate& g = gate();
  const std::lock_guard lock(g.mutex);
  return g.pending;
}

std::size_t QmlWarningGate::total() {
  Gate& g = gate();
  const std::lock_guard lock(g.mutex);
  return g.total;
}

}  // namespace varn::ui::testing
