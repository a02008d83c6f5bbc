// The composer's card in a window, drawn offscreen: the input field's input
// method feeds the composer, so preedit text is never sent and only
// committed text reaches the draft; the send button sends what was
// committed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <deque>
#include <memory>

#include "support/parked_task.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/conversation_qml.h"
#include "ui/conversation/conversation_services.h"
#include "ui/conversation/tests/view_test_support.h"
#include "ui/theme/l10n.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/tests/qt_test_app.h"
#include "ui/theme/theme_object.h"
#include "ui/theme/ui_qml.h"

#if defined(__SANITIZE_ADDRESS__)
// Qt Quick's caches (fonts, glyph images, textures) live to the end of the
// process; their suppressions name frames that only a full unwind sees.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

namespace varn::ui::conversation {
namespace composer_view_test {

struct CardFixture {
  QGuiApplication& app = ui::testing::guiApp();
  testing::ViewExecutors run;
  ui::ThemeObject theme;
  ui::ConversationEnvironment environment{
      ui::makeConversationServices(run.main.get_executor(),
                                   std::shared_ptr<support::Clock>(&run.clock, [](support::Clock*) {}),
                                   [](const std::string&) {}, [](const std::string&) {}),
      theme};
  std::shared_ptr<ComposerOwnedValues> values = std::make_shared<ComposerOwnedValues>();
  std::shared_ptr<ComposerController> controller = ComposerController::make(
      values, run.main.get_executor(), std::shared_ptr<support::Clock>(&run.clock, [](support::Clock*) {}));
  std::vector<std::string> sent;
  std::unique_ptr<ComposerViewModel> model;
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;

  CardFixture() {
    ComposerInputs in;
    in.onSend = [this](std::string text, std::vector<domain::InputAttachment>,
                       std::optional<std::string>) -> support::Task<ComposerSendOutcome> {
      sent.push_back(std::move(text));
      co_return ComposerSendOutcome::delivered;
    };
    controller->setInputs(std::move(in));
    model = std::make_unique<ComposerViewModel>(controller);
    ui::TolmL10n::setLanguageOverride("en");
    theme.setReduceMotionOverride(true);
    ui::installUiModule(engine, theme, ui::findResourceBundle());
    ui::installConversationModule(engine, environment);
    engine.rootContext()->setContextProperty("composerModel", model.get());
    engine.loadData(
        "import QtQuick\nimport QtQuick.Window\nimport Varn.Ui 1.0\nimport Varn.Conversation 1.0\n"
        "Window { visible: true; width: 400; height: 160\n"
        "  ComposerCard { anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom;"
        " model: composerModel } }");
    if (!engine.rootObjects().isEmpty()) window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  }
  ~CardFixture() {
    engine.clearComponentCache();
    for (QObject* root : engine.rootObjects()) delete root;
  }

  void spin() {
    for (int i = 0; i < 10; ++i) {
      run.settle();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
  }

  QQuickItem* find(const char* name) {
    std::vector<QQuickItem*> open{window->contentItem()};
    while (!open.empty()) {
      QQuickItem* item = open.back();
      open.pop_back();
      if (item->objectName() == QLatin1String(name)) return item;
      for (QQuickItem* child : item->childItems()) open.push_back(child);
    }
    return nullptr;
  }
};

TEST(ComposerCardView, PreeditTextIsNeverSentAndCommittedTextIs) {
  CardFixture f;
  ASSERT_NE(f.window, nullptr);
  f.spin();
  QQuickItem* input = f.find("fixture.composer.input");
  ASSERT_NE(input, nullptr);
  input->forceActiveFocus();
  f.spin();

  // The input method composes "nihao": nothing is committed yet.
  QInputMethodEvent composing(QStringLiteral("nihao"), {});
  QCoreApplication::sendEvent(input, &composing);
  f.spin();
  EXPECT_TRUE(f.model->composing());
  EXPECT_EQ(f.controller->draftText(), "");
  f.model->send();
  f.spin();
  EXPECT_TRUE(f.sent.empty());

  // It commits "你好": the draft holds it, the composition is over, and it is sent.
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("你好"));
  QCoreApplication::sendEvent(input, &commit);
  f.spin();
  EXPECT_FALSE(f.model->composing());
  EXPECT_EQ(f.controller->draftText(), "你好");
  EXPECT_EQ(f.model->slot(), "send");
  f.model->send();
  f.spin();
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0], "你好");
  EXPECT_EQ(f.controller->draftText(), "");
  EXPECT_EQ(input->property("text").toString(), QString());
}

TEST(ComposerCardView, TheCardShowsThePendingSendAndTheFailure) {
  CardFixture f;
  ASSERT_NE(f.window, nullptr);
  std::deque<support::ParkedTask> waiting;
  bool fail = false;
  ComposerInputs in;
  in.onSend = [&](std::string, std::vector<domain::InputAttachment>,
                  std::optional<std::string>) -> support::Task<ComposerSendOutcome> {
    co_await support::parkTask([&](support::ParkedTask parked) { waiting.push_back(std::move(parked)); });
    if (fail) throw std::runtime_error("host gone");
    co_return ComposerSendOutcome::delivered;
  };
  f.controller->setInputs(std::move(in));
  f.model->edit(QStringLiteral("hello"));
  f.model->send();
  f.spin();
  QQuickItem* pending = f.find("fixture.composer.submission.pending");
  ASSERT_NE(pending, nullptr);
  EXPECT_TRUE(pending->isVisible());
  ASSERT_EQ(waiting.size(), 1u);
  fail = true;
  std::move(waiting.front()).resume();
  waiting.pop_front();
  f.spin();
  EXPECT_FALSE(pending->isVisible());
  QQuickItem* failure = f.find("fixture.composer.failure");
  ASSERT_NE(failure, nullptr);
  EXPECT_TRUE(failure->isVisible());
  EXPECT_EQ(f.model->failedText(), QStringLiteral("hello"));
}

}  // namespace composer_view_test
}  // namespace varn::ui::conversation
