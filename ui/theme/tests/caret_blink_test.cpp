// A caret's blink after the desktop's timeout: the rules (when it stops,
// what starts it again, the desktop's value) and the application's flash
// time that follows them, on a manual clock.
#include "ui/theme/caret_blink.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QObject>
#include <QStyleHints>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <optional>

#include "support/clock.h"
#include "ui/theme/caret_blink_rules.h"
#include "ui/theme/tests/qt_test_app.h"

namespace caret_blink_test {

using namespace std::chrono_literals;
using varn::support::Duration;
using varn::support::Instant;
using varn::ui::CaretBlink;
using varn::ui::CaretBlinkRules;

TEST(CaretBlinkRules, BlinksForTheTimeoutAfterEachInputThenStandsStill) {
  const Instant start{};
  CaretBlinkRules rules(10s, start);
  EXPECT_TRUE(rules.blinking());
  EXPECT_FALSE(rules.stopsNow(start + 9s));
  EXPECT_FALSE(rules.input(start + 5s)) << "an input while it blinks starts nothing";
  EXPECT_EQ(rules.stopsAt(), start + 15s);
  EXPECT_FALSE(rules.stopsNow(start + 14s));
  EXPECT_TRUE(rules.stopsNow(start + 15s));
  EXPECT_FALSE(rules.blinking());
  EXPECT_FALSE(rules.stopsNow(start + 16s)) << "it stops once";
  rules.setTimeout(30s);
  EXPECT_FALSE(rules.blinking()) << "a longer timeout leaves a still caret still";
  EXPECT_TRUE(rules.input(start + 40s));
  EXPECT_TRUE(rules.blinking());
  rules.setTimeout(3s);
  EXPECT_EQ(rules.stopsAt(), start + 43s);

  struct Case {
    std::int64_t seconds;
    std::optional<Duration> timeout;
  };
  for (const Case& c : {Case{10, 10s}, Case{1, 1s}, Case{0, std::nullopt}, Case{-4, std::nullopt},
                        Case{std::int64_t{1} << 40, std::chrono::seconds(std::int64_t{1} << 32)}}) {
    EXPECT_EQ(varn::ui::caretBlinkTimeoutOf(c.seconds), c.timeout) << c.seconds;
  }
}

struct Fixture {
  boost::asio::io_context ioc;
  varn::support::ManualClock clock;
  QObject field;  // where the input method's events go
  Fixture() {
    varn::ui::testing::guiApp();
    QGuiApplication::styleHints()->setCursorFlashTime(1000);
  }
  void run() {
    ioc.restart();
    ioc.poll();
  }
  void advance(Duration by) {
    run();
    clock.advance(by);
    run();
  }
  void inputMethod() {
    QInputMethodEvent event;
    QCoreApplication::sendEvent(&field, &event);
  }
  static int flashTime() { return QGuiApplication::styleHints()->cursorFlashTime(); }
};

TEST(CaretBlink, TheApplicationsFlashTimeFollowsTheRules) {
  Fixture f;
  {
    auto blink = std::make_unique<CaretBlink>(f.ioc.get_executor(), f.clock);
    f.advance(9s);
    EXPECT_EQ(Fixture::flashTime(), 1000);
    f.inputMethod();
    f.advance(9s);
    EXPECT_EQ(Fixture::flashTime(), 1000) << "the input method's event moved the stop on";
    f.advance(1s);
    EXPECT_EQ(Fixture::flashTime(), 0);
    EXPECT_FALSE(blink->blinking());

    // A key event that Qt hands on from the window is no input of its own.
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(&f.field, &copy);
    f.run();
    EXPECT_EQ(Fixture::flashTime(), 0);

    // The flash time someone else sets is the one a blink takes; still, the
    // caret stays still until the focus comes to a field.
    QGuiApplication::styleHints()->setCursorFlashTime(600);
    EXPECT_EQ(Fixture::flashTime(), 0);
    QFocusEvent focus(QEvent::FocusIn);
    QCoreApplication::sendEvent(&f.field, &focus);
    EXPECT_EQ(Fixture::flashTime(), 600);

    // A shorter timeout of the desktop's counts from the last input.
    f.advance(1s);
    blink->setTimeout(2s);
    f.advance(1s);
    EXPECT_EQ(Fixture::flashTime(), 0);
    blink.reset();
  }
  EXPECT_EQ(Fixture::flashTime(), 600) << "the application's carets blink again once it goes";
}

}  // namespace caret_blink_test
