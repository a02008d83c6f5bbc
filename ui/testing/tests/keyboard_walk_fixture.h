#pragma once
// A views host walked by real keys: its window takes the keys the X
// server's XTEST extension presses (tests/xtest_keyboard.h), its automation
// channel serves a control folder of the case's own, and the waits a walk
// makes on them. A case's fixture derives from it, skips where there is no
// X display or no XTEST, and opens the host with the options it needs.
// Runs under scripts/with-xvfb.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "observability/automation/semantic_action.h"
#include "support/tests/temporary_directory.h"
#include "ui/testing/tests/conversation_screen_fixture.h"
#include "ui/testing/tests/xtest_keyboard.h"
#include "ui/testing/views_automation.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"
#include "ui/theme/tests/qt_test_app.h"

namespace keyboard_walk_fixture {

// Counts the key presses that reach the application's windows: a key sent
// through the X server is the window's once it has come this far,
// whatever the load.
class KeyArrivals : public QObject {
 public:
  int presses = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && watched->isWindowType() && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
      ++presses;
    }
    return false;
  }
};

class KeyboardWalkFixture : public ::testing::TestWithParam<conversation_screen_fixture::Look> {
 protected:
  // Whether real keys can be walked here.
  bool walkable() { return std::getenv("DISPLAY") && keyboard_.usable(); }
  // The host at the case's look, reduced motion, with `options`' other
  // settings, and its channel over the case's control folder.
  void open(varn::ui::testing::ViewsHostOptions options) {
    varn::ui::testing::guiApp();
    options.dark = GetParam().dark;
    options.reduceMotion = true;
    options.width = GetParam().width;
    options.height = GetParam().height;
    host_ = std::make_unique<varn::ui::testing::ViewsHost>(options);
    automation_ = std::make_unique<varn::ui::testing::ViewsAutomation>(*host_, registry_,
                                                                      (folder_.path() / "control").string());
  }
  // The host over the fixture files in `fixtures` (a case's own copy;
  // empty when it could not be made), skipped where real keys cannot be
  // walked.
  void openOverFixtures(const std::filesystem::path& fixtures) {
    if (!walkable()) GTEST_SKIP() << "no X display with XTEST (runs under scripts/with-xvfb)";
    ASSERT_FALSE(fixtures.empty()) << "the fixture files were not copied";
    varn::ui::testing::ViewsHostOptions options;
    options.fixtures = fixtures;
    open(options);
  }
  void TearDown() override {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(&arrivals_);
  }

  varn::ui::testing::ViewsHost& host() { return *host_; }
  QQuickWindow& window() { return *host_->window(); }
  template <class Done>
  bool until(Done done) {
    return conversation_screen_fixture::runUntil(*host_, done);
  }
  std::string focused() {
    QQuickItem* at = window().activeFocusItem();
    return at ? at->objectName().toStdString() : std::string();
  }
  bool on(const char* screen) { return host_->screen() && host_->screen()->name == screen; }
  // The window shown, the server's keys going to it.
  bool keysToTheWindow() {
    if (!until([&] { return window().isExposed(); })) return false;
    QCoreApplication::instance()->installEventFilter(&arrivals_);
    keyboard_.focus(static_cast<std::uint32_t>(window().winId()));
    return until([&] { return window().isActive(); });
  }
  varn::observability::SemanticActionResult channel(const std::string& key, varn::observability::SemanticActionKind action,
                                                    std::map<std::string, std::string> params) {
    return automation_->execute({.idempotencyKey = key, .action = action, .params = std::move(params)});
  }

  KeyArrivals arrivals_;
  xtest_keyboard::Keyboard keyboard_;
  const varn::ui::testing::ViewsScreenRegistry registry_{varn::ui::testing::allScreens()};
  varn::support::testing::TemporaryDirectory folder_{"varn-keyboard-walk"};
  std::unique_ptr<varn::ui::testing::ViewsHost> host_;
  std::unique_ptr<varn::ui::testing::ViewsAutomation> automation_;
};

}  // namespace keyboard_walk_fixture
