// The new-thread screen as a user who types at once meets it: keys given
// the way the platform gives them, right after its window shows and before
// its composer's entry focus has come, all land in the composer's draft in
// the order typed, with the entry focus's wait and without it.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>

#include <cstdlib>
#include <string>

#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/new-thread/new_thread_view_model.h"
#include "ui/testing/screen_gestures.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"
#include "ui/theme/tests/qt_test_app.h"

namespace new_thread_first_keys_test {
namespace {

using varn::ui::conversation::ComposerViewModel;
using varn::ui::conversation::NewThreadViewModel;
using varn::ui::testing::ViewsHost;

// A key pressed and let go as the platform hands it over, delivered at once
// (no event loop turns between two keys, so no entry focus comes between).
void typeKey(QQuickWindow& window, int key, const QString& text) {
  qt_handleKeyEvent(&window, QEvent::KeyPress, key, Qt::NoModifier, text);
  qt_handleKeyEvent(&window, QEvent::KeyRelease, key, Qt::NoModifier, text);
}

class NewThreadFirstKeys : public ::testing::TestWithParam<bool> {};

TEST_P(NewThreadFirstKeys, KeysTypedAsTheWindowShowsLandInTheComposer) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs scripts/with-xvfb";
  varn::ui::testing::guiApp();
  varn::ui::testing::ViewsHostOptions options;
  options.reduceMotion = GetParam();
  ViewsHost host(options);
  ASSERT_TRUE(host.open(varn::ui::testing::screenNamed("new-thread-host"), 560, 820));
  QQuickWindow& window = *host.window();
  const QString typed = QStringLiteral("abcdefghijk");
  for (const QChar letter : typed) typeKey(window, Qt::Key_A + (letter.unicode() - 'a'), QString(letter));
  typeKey(window, Qt::Key_Backspace, QStringLiteral("\b"));

  NewThreadViewModel* screen = nullptr;
  for (const auto& [name, value] : host.screenModels()->exposed()) {
    if (name == "newThread") screen = qobject_cast<NewThreadViewModel*>(value.value<QObject*>());
  }
  ASSERT_NE(screen, nullptr);
  ComposerViewModel& composer = *screen->composer();
  const QQuickItem* input = varn::ui::testing::namedItem(window.contentItem(), "fixture.composer.input");
  ASSERT_NE(input, nullptr);
  // The entry focus comes (the bound only catches a hang); the keys it was
  // given meanwhile follow it at the loop's next turn.
  for (int turn = 0; turn < 2400 && !(composer.focused() && input->hasActiveFocus()); ++turn) host.settle(25);
  ASSERT_TRUE(composer.focused() && input->hasActiveFocus()) << "the input never took the focus";
  host.settle(0);
  EXPECT_EQ(composer.draft().toStdString(), "abcdefghij");
}

INSTANTIATE_TEST_SUITE_P(Motion, NewThreadFirstKeys, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("reduced") : std::string("full");
                         });

}  // namespace
}  // namespace new_thread_first_keys_test
