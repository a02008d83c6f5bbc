// Every screen of the views host at rest, with motion allowed: once a
// screen has settled and nothing happens, no animation, timer or ticking
// item runs on it and its window draws no frame. A screen whose work is
// still under way (a creation running, rows still loading) shows its
// indicator, but only while it can be seen: with its window minimised or
// hidden nothing runs, and it runs again once the window shows. A focused
// field's caret blinks after each input until the desktop's blink timeout,
// then stands still.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "observability/automation/semantic_action.h"
#include "support/clock.h"
#include "ui/testing/screen_gestures.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"
#include "ui/theme/caret_blink_rules.h"
#include "ui/theme/tests/qt_test_app.h"

namespace views_host_idle_test {

using varn::observability::SemanticActionKind;
using varn::observability::SemanticActionRequest;
using varn::observability::SemanticActionResult;
using varn::ui::testing::ViewsHost;
using varn::ui::testing::ViewsHostOptions;
using varn::ui::testing::ViewsScreen;

// The screens whose fixture keeps work under way for as long as they are
// open, and the indicator that shows it.
const std::map<std::string, std::string> kAtWork = {
    {"new-thread-agents-loading", "the placeholder rows of agents the host has not answered"},
    {"new-thread-creating", "the spinner of the creation's running stage"},
};

// A finite animation (a fade, a spring, a row's arrival) ends well within
// this; only a hang takes longer.
constexpr int kRestBoundMs = 10000;

bool inherits(const QObject* object, const char* className) {
  for (const QMetaObject* meta = object->metaObject(); meta; meta = meta->superClass()) {
    if (qstrcmp(meta->className(), className) == 0) return true;
  }
  return false;
}

bool runs(const QObject* object) {
  if (inherits(object, "QQuickAbstractAnimation")) {
    return object->property("running").toBool() && !object->property("paused").toBool();
  }
  if (inherits(object, "QQmlTimer")) return object->property("running").toBool();
  if (object->inherits("varn::ui::FrameTicker")) return object->property("ticking").toBool();
  return false;
}

// Where an object stands: the nearest item above it with a name, else
// the type of the item it belongs to.
std::string whereOf(const QObject* object) {
  std::string type;
  for (const QObject* at = object; at; at = at->parent()) {
    if (!at->objectName().isEmpty()) return at->objectName().toStdString();
    if (type.empty() && qobject_cast<const QQuickItem*>(at)) type = at->metaObject()->className();
  }
  return type;
}

// What animates in the window now, one line each: its kind and where.
std::vector<std::string> animating(QQuickWindow& window) {
  std::vector<std::string> out;
  std::set<const QObject*> seen;
  std::function<void(QObject*)> visit = [&](QObject* object) {
    if (!object || !seen.insert(object).second) return;
    if (runs(object)) out.push_back(std::string(object->metaObject()->className()) + " in " + whereOf(object));
    for (QObject* child : object->children()) visit(child);
    if (auto* item = qobject_cast<QQuickItem*>(object)) {
      for (QQuickItem* child : item->childItems()) visit(child);
    }
  };
  visit(window.contentItem());
  for (QObject* child : window.children()) visit(child);
  return out;
}

// How long a window draws nothing before it counts as at rest.
constexpr int kQuietMs = 500;

// Lets the screen run until nothing animates and its window has drawn
// nothing for a while, within the bound; what still animates then, and a
// line for the frames it still draws.
std::vector<std::string> rest(ViewsHost& host) {
  QQuickWindow& window = *host.window();
  QElapsedTimer bound;
  bound.start();
  QElapsedTimer sinceFrame;
  sinceFrame.start();
  const auto counted = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { sinceFrame.restart(); });
  // What animates is read only once the window has been quiet long enough
  // for it to end the wait (a walk of every object, the dearest part of a
  // wait under the sanitizers), and once more at the bound.
  const auto quiet = [&] { return sinceFrame.elapsed() >= kQuietMs; };
  std::vector<std::string> running = animating(window);
  while ((!running.empty() || !quiet()) && bound.elapsed() < kRestBoundMs) {
    host.settle(20);
    if (quiet()) running = animating(window);
  }
  if (!quiet()) running = animating(window);
  QObject::disconnect(counted);
  if (sinceFrame.elapsed() < kQuietMs) running.push_back("a frame drawn " + std::to_string(sinceFrame.elapsed()) + " ms ago");
  return running;
}

// Lets the screen run until something animates (in the item named
// `where`, when given), within the bound.
bool wakes(ViewsHost& host, const std::string& where = {}) {
  const auto awake = [&] {
    for (const std::string& line : animating(*host.window())) {
      if (line.ends_with(" in " + where) || where.empty()) return true;
    }
    return false;
  };
  QElapsedTimer bound;
  bound.start();
  while (!awake() && bound.elapsed() < kRestBoundMs) host.settle(20);
  return awake();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "\n  " + line;
  return out;
}

// Opens the screen and lets its first work finish.
void openSettled(ViewsHost& host, const ViewsScreen& screen) {
  ASSERT_TRUE(host.open(screen));
  host.settle(300);
  if (const auto* models = host.screenModels(); models && models->settled) {
    QElapsedTimer bound;  // a hang bound only
    bound.start();
    while (!models->settled() && bound.elapsed() < 60000) host.settle(10);
    ASSERT_TRUE(models->settled()) << "the screen did not settle";
  }
}

// The application as these cases need it: a focused field's caret, which
// the platform blinks, stands still.
void stillCaret() {
  varn::ui::testing::guiApp();
  QGuiApplication::styleHints()->setCursorFlashTime(0);
}

void everyScreenAtRest(bool dark) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  stillCaret();
  ViewsHostOptions options;
  options.dark = dark;
  ViewsHost host(options);
  const auto registry = varn::ui::testing::allScreens();
  for (const ViewsScreen& screen : registry.screens()) {
    if (kAtWork.contains(screen.name)) continue;
    SCOPED_TRACE(screen.name);
    openSettled(host, screen);
    const std::vector<std::string> running = rest(host);
    EXPECT_TRUE(running.empty()) << screen.name << " never rests:" << joined(running);
  }
}

TEST(ViewsHostIdle, EverySettledScreenRestsLight) { everyScreenAtRest(false); }
TEST(ViewsHostIdle, EverySettledScreenRestsDark) { everyScreenAtRest(true); }

TEST(ViewsHostIdle, ScreensAtWorkRunOnlyWhileTheirWindowShows) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  stillCaret();
  ViewsHost host(ViewsHostOptions{});
  for (const auto& [name, indicator] : kAtWork) {
    SCOPED_TRACE(name);
    openSettled(host, varn::ui::testing::screenNamed(name));
    QQuickWindow& window = *host.window();
    ASSERT_TRUE(wakes(host)) << name << " shows no work (" << indicator << "): it belongs with the screens at rest";
    window.showMinimized();
    EXPECT_EQ(joined(rest(host)), "") << name << " animates minimised";
    window.showNormal();
    EXPECT_TRUE(wakes(host)) << name << " stays still once shown again";
    window.hide();
    EXPECT_EQ(joined(rest(host)), "") << name << " animates hidden";
    window.show();
    EXPECT_TRUE(wakes(host)) << name << " stays still once shown again";
  }
}

// The typing row sweeps at the tail of a conversation whose agent is at
// work, and stands still once the reader scrolls it out of view.
TEST(ViewsHostIdle, TheTypingRowSweepsOnlyInView) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  stillCaret();
  ViewsHostOptions options;
  options.agentWorking = true;
  ViewsHost host(options);
  host.showConversation("timeline");
  openSettled(host, varn::ui::testing::screenNamed("conversation"));
  const auto scroll = [&](const char* to) {
    const auto* action = host.screenModels()->action(SemanticActionKind::scrollThread);
    ASSERT_NE(action, nullptr);
    SemanticActionRequest request;
    request.idempotencyKey = to;
    request.action = SemanticActionKind::scrollThread;
    request.params = {{"to", to}};
    const SemanticActionResult result = (*action)(request);
    ASSERT_TRUE(result.ok) << (result.failure ? result.failure->message : "");
  };
  ASSERT_TRUE(wakes(host, "timeline.awaiting-reply")) << "no typing row sweeps at the tail";
  scroll("top");
  EXPECT_EQ(joined(rest(host)), "") << "the typing row sweeps out of view";
  scroll("bottom");
  EXPECT_TRUE(wakes(host, "timeline.awaiting-reply")) << "the typing row stands still back at the tail";
}

// Lets the screen run until nothing animates, then until its window has
// drawn `frames` more, within the bound: true when it did, as a blinking
// caret has it.
bool keepsDrawing(ViewsHost& host, int frames) {
  QQuickWindow& window = *host.window();
  QElapsedTimer bound;
  bound.start();
  while (!animating(window).empty() && bound.elapsed() < kRestBoundMs) host.settle(20);
  int drawn = 0;
  const auto counted = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { ++drawn; });
  while (drawn < frames && bound.elapsed() < 2 * kRestBoundMs) host.settle(20);
  QObject::disconnect(counted);
  return drawn >= frames;
}

// The composer's caret on the composed conversation screen blinks after the
// screen opens with it focused, and again after each kind of input and a
// change of focus; once the desktop's blink timeout has passed without
// input (on the caret's own clock, which the test moves), it stands still
// and the window draws nothing.
TEST(ViewsHostIdle, TheCaretBlinksAfterInputAndRestsAfterTheTimeout) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  varn::ui::testing::guiApp();
  // A quick blink (a frame every 100 ms), so that a caret still blinking
  // shows within the quiet a rest asks for.
  QGuiApplication::styleHints()->setCursorFlashTime(200);
  const auto clock = std::make_shared<varn::support::ManualClock>();
  ViewsHostOptions options;
  options.caretClock = clock;
  ViewsHost host(options);
  openSettled(host, varn::ui::testing::screenNamed("conversation"));
  QQuickWindow& window = *host.window();
  QQuickItem* input = varn::ui::testing::namedItem(window.contentItem(), QStringLiteral("fixture.composer.input"));
  ASSERT_NE(input, nullptr);
  QElapsedTimer bound;  // a hang bound only
  bound.start();
  while (!input->hasActiveFocus() && bound.elapsed() < kRestBoundMs) host.settle(20);
  ASSERT_TRUE(input->hasActiveFocus()) << "the screen opens with its composer focused";

  struct Input {
    const char* what;
    std::function<void()> give;
  };
  const Input inputs[] = {
      {"the opening", [] {}},
      {"a key",
       [&] {
         QTest::keyPress(&window, Qt::Key_Shift);
         QTest::keyRelease(&window, Qt::Key_Shift);
       }},
      {"the pointer", [&] { QTest::mouseMove(&window, QPoint(window.width() / 2, window.height() / 3)); }},
      {"the input method",
       [&] {
         QInputMethodEvent event;
         QCoreApplication::sendEvent(input, &event);
       }},
      {"a change of focus",
       [&] {
         input->setFocus(false);
         input->forceActiveFocus();
       }},
  };
  for (const Input& given : inputs) {
    SCOPED_TRACE(given.what);
    given.give();
    EXPECT_TRUE(keepsDrawing(host, 6)) << "the caret stands still after " << given.what;
    // The clock moves once the caret waits on it.
    bound.restart();
    while (clock->pendingSleepers() == 0 && bound.elapsed() < kRestBoundMs) host.settle(20);
    ASSERT_GT(clock->pendingSleepers(), 0u) << "nothing waits for the timeout";
    clock->advance(varn::ui::kDefaultCaretBlinkTimeout);
    EXPECT_EQ(joined(rest(host)), "") << "the caret blinks on after the timeout";
  }
  EXPECT_EQ(host.qmlWarnings(), 0u);
}

}  // namespace views_host_idle_test
