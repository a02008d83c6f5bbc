// The new-thread screen as a user who types at once meets it: keys given
// the way the platform gives them, right after its window shows and before
// its composer's entry focus has come, all land in the composer's draft in
// the order typed, at each window size a user meets, light and dark, with the
// entry focus's wait and without it.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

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

struct Look {
  int width;
  int height;
  bool dark;
  bool reduceMotion;
};

class NewThreadFirstKeys : public ::testing::TestWithParam<Look> {};

TEST_P(NewThreadFirstKeys, KeysTypedAsTheWindowShowsLandInTheComposer) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs scripts/with-xvfb";
  varn::ui::testing::guiApp();
  varn::ui::testing::ViewsHostOptions options;
  const Look look = GetParam();
  options.dark = look.dark;
  options.reduceMotion = look.reduceMotion;
  ViewsHost host(options);
  ASSERT_TRUE(host.open(varn::ui::testing::screenNamed("new-thread-host"), look.width, look.height));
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

std::vector<Look> looks() {
  std::vector<Look> all;
  for (const bool dark : {false, true}) {
    for (const auto& [width, height] : {std::pair{560, 820}, {560, 520}, {560, 300}, {1280, 900}}) {
      all.push_back({width, height, dark, false});
    }
  }
  all.push_back({560, 820, false, true});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Looks, NewThreadFirstKeys, ::testing::ValuesIn(looks()),
                         [](const ::testing::TestParamInfo<Look>& info) {
                           const Look& look = info.param;
                           return std::to_string(look.width) + "x" + std::to_string(look.height) +
                                  (look.dark ? "_dark" : "_light") + (look.reduceMotion ? "_reduced" : "");
                         });

}  // namespace
}  // namespace new_thread_first_keys_test
