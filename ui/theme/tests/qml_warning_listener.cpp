// Every Qt test program links this file (cmake/varn.cmake's varn_tests with
// QT): the QML warning gate hears the process from before main, and a case
// during which the QML logged a warning, an error or a fatal message fails
// with their lines; what it logged outside every case fails the program. A
// case that provokes one on purpose takes it from the gate itself
// (QmlWarningGate::take) and checks it.
#include <gtest/gtest.h>

#include <QStringList>

#include <string>
#include <utility>

#include "ui/theme/testing/qml_warning_gate.h"

namespace qml_warning_listener {

using varn::ui::testing::QmlWarningGate;

std::string joined(const QStringList& lines) { return lines.join(QLatin1Char('\n')).toStdString(); }

class Listener : public ::testing::EmptyTestEventListener {
 public:
  // What came between two cases belongs to none.
  void OnTestStart(const ::testing::TestInfo&) override { outside_ += QmlWarningGate::take(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (const QStringList heard = QmlWarningGate::take(); !heard.isEmpty()) {
      ADD_FAILURE() << "the QML logged " << heard.size() << " warnings or errors during this case:\n" << joined(heard);
    }
  }
  QStringList takeOutside() {
    outside_ += QmlWarningGate::take();
    return std::exchange(outside_, {});
  }

 private:
  QStringList outside_;
};

// Set up once the program's own listeners stand (the result printer among
// them), so that a case's failure is reported before the printer ends it.
class Gate : public ::testing::Environment {
 public:
  void SetUp() override {
    listener_ = new Listener;
    ::testing::UnitTest::GetInstance()->listeners().Append(listener_);  // the listeners own it
  }
  void TearDown() override {
    if (const QStringList heard = listener_->takeOutside(); !heard.isEmpty()) {
      ADD_FAILURE() << "the QML logged " << heard.size() << " warnings or errors outside every case:\n"
                    << joined(heard);
    }
  }

 private:
  Listener* listener_ = nullptr;
};

struct Installed {
  Installed() {
    QmlWarningGate::install();
    ::testing::AddGlobalTestEnvironment(new Gate);  // gtest owns it
  }
} installed;

}  // namespace qml_warning_listener
