// The composer's card in a window, drawn offscreen: the input field's input
// method feeds the composer, so preedit text is never sent and only
// committed text reaches the draft; the send button sends what was
// committed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "history-images/testing/test_images.h"
#include "support/parked_task.h"
#include "ui/conversation/cards/needs_you_queue_model.h"
#include "ui/conversation/cards/permission_card_model.h"
#include "ui/conversation/cards/transcript_card_models.h"
#include "ui/conversation/composer/attachment_strip_model.h"
#include "ui/conversation/composer/attention_deck_model.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_editing_session.h"
#include "ui/conversation/composer/composer_settings_model.h"
#include "ui/conversation/composer/composer_send_model.h"
#include "ui/conversation/composer/composer_menus_model.h"
#include "ui/conversation/composer/composer_placement_model.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/composer/image_viewer_model.h"
#include "ui/conversation/composer/pending_queue_model.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/conversation_qml.h"
#include "ui/conversation/conversation_services.h"
#include "ui/conversation/tests/scripted_channel.h"
#include "ui/conversation/tests/view_test_support.h"
#include "ui/conversation/tests/window_settle.h"
#include "ui/conversation/view_tasks.h"
#include "ui/theme/l10n.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/tests/qt_test_app.h"
#include "ui/theme/theme_object.h"
#include "ui/conversation/prose/agent_markdown_blocks_model.h"
#include "ui/conversation/prose/prose_fonts.h"
#include "ui/conversation/styled_text.h"
#include "ui/theme/markdown_theme.h"
#include "ui/theme/ui_qml.h"

namespace varn::ui::conversation {
namespace composer_view_test {

struct CardFixture : testing::WindowViews {
  std::shared_ptr<ComposerOwnedValues> values = std::make_shared<ComposerOwnedValues>();
  std::shared_ptr<ComposerController> controller = ComposerController::make(
      values, run.main.get_executor(), std::shared_ptr<support::Clock>(&run.clock, [](support::Clock*) {}));
  std::vector<std::string> sent;
  std::unique_ptr<ComposerViewModel> model;
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
  quint64 clickTime = 0;

  // `first`: what the card's first inputs add (some are read only then).
  // `body`: the window's content in place of the card.
  // `context`: further objects the body reads by name.
  explicit CardFixture(int height = 160, const std::function<void(ComposerInputs&)>& first = {},
                       const QByteArray& body = {}, const std::vector<std::pair<QString, QObject*>>& context = {}) {
    ComposerInputs in;
    in.onSend = [this](std::string text, std::vector<domain::InputAttachment>,
                       std::optional<std::string>) -> support::Task<ComposerSendOutcome> {
      sent.push_back(std::move(text));
      co_return ComposerSendOutcome::delivered;
    };
    if (first) first(in);
    controller->setInputs(std::move(in));
    model = std::make_unique<ComposerViewModel>(controller, run.tasks());
    ui::TolmL10n::setLanguageOverride("en");
    theme.setReduceMotionOverride(true);
    ui::installUiModule(engine, theme, ui::findResourceBundle());
    ui::installConversationModule(engine, environment);
    engine.rootContext()->setContextProperty("composerModel", model.get());
    for (const auto& [name, object] : context) engine.rootContext()->setContextProperty(name, object);
    engine.loadData(
        "import QtQuick\nimport QtQuick.Window\nimport Varn.Ui 1.0\nimport Varn.Conversation 1.0\n"
        "Window { visible: true; width: 400; height: " + QByteArray::number(height) + "\n"
        + (body.isEmpty() ? QByteArray("  ComposerCard { anchors.left: parent.left; anchors.right: parent.right;"
                                       " anchors.bottom: parent.bottom; model: composerModel } }")
                          : body + "\n}"));
    if (!engine.rootObjects().isEmpty()) window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  }
  ~CardFixture() {
    engine.clearComponentCache();
    for (QObject* root : engine.rootObjects()) delete root;
  }

  void spin() { testing::settleWindow(run, window); }
  // The composer's token family the card reads, to change a member.
  QObject* composerTokens() { return theme.tokens()->property("Composer").value<QObject*>(); }
  // The window settled with the executors the models under test run on.
  void spinWith(testing::ViewExecutors& other) {
    for (int i = 0; i < 3; ++i) {
      other.settle();
      spin();
    }
  }

  void click(QQuickItem* item, std::optional<QPointF> local = std::nullopt) {
    testing::clickItem(run, window, clickTime, item, local);
  }

  // Keys as a keyboard gives them, to the item with focus; one character each.
  void type(const QString& text) {
    for (const QChar ch : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
      QCoreApplication::sendEvent(window, &press);
      QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
      QCoreApplication::sendEvent(window, &release);
    }
    spin();
  }
  // A pointer pressed, moved and let go as the pointer gives them, stamped by
  // the fixture's event clock: a press comes a second after the last event
  // and each later event a frame after the one before, so that what reads the
  // events' times (a flick's velocity, a long press) never sees time go back.
  void press(QPointF at) {
    QMouseEvent event(QEvent::MouseButtonPress, at, at, window->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    clickTime += 1000;
    event.setTimestamp(clickTime);
    QCoreApplication::sendEvent(window, &event);
  }
  void move(QPointF at) {
    QMouseEvent event(QEvent::MouseMove, at, at, window->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
    clickTime += 16;
    event.setTimestamp(clickTime);
    QCoreApplication::sendEvent(window, &event);
  }
  void release(QPointF at) {
    QMouseEvent event(QEvent::MouseButtonRelease, at, at, window->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
    clickTime += 16;
    event.setTimestamp(clickTime);
    QCoreApplication::sendEvent(window, &event);
  }
  // A drag from `from` by `by` in even steps, then the window settles.
  void drag(QPointF from, QPointF by, int steps = 10) {
    press(from);
    for (int step = 1; step <= steps; ++step) move(from + by * (static_cast<double>(step) / steps));
    release(from + by);
    spin();
  }

  void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(window, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QCoreApplication::sendEvent(window, &release);
    spin();
  }

  QQuickItem* find(const char* name) { return testing::findItem(window->contentItem(), name); }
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
  EXPECT_EQ(f.controller->field().draftText(), "");
  f.model->sending().send();
  f.spin();
  EXPECT_TRUE(f.sent.empty());

  // It commits "你好": the draft holds it, the composition is over, and it is sent.
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("你好"));
  QCoreApplication::sendEvent(input, &commit);
  f.spin();
  EXPECT_FALSE(f.model->composing());
  EXPECT_EQ(f.controller->field().draftText(), "你好");
  EXPECT_EQ(f.model->sending().slot(), "send");
  f.model->sending().send();
  f.spin();
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0], "你好");
  EXPECT_EQ(f.controller->field().draftText(), "");
  EXPECT_EQ(input->property("text").toString(), QString());
}

// The field's keys as a desktop chat client has them: Return, Control+Return
// and the keypad's Enter send, Shift+Return breaks the line, Return sends
// nothing while an input method composes or the draft is empty, and Tab
// moves on to the tool row and Shift+Tab back, inserting nothing.
TEST(ComposerCardView, ReturnSendsShiftReturnBreaksTheLineAndTabMovesOn) {
  CardFixture f;
  ASSERT_NE(f.window, nullptr);
  f.spin();
  QQuickItem* input = f.find("fixture.composer.input");
  ASSERT_NE(input, nullptr);
  input->forceActiveFocus();
  f.spin();

  f.type("hello");
  f.key(Qt::Key_Return);
  ASSERT_EQ(f.sent, std::vector<std::string>{"hello"});
  EXPECT_EQ(f.controller->field().draftText(), "");

  f.type("a");
  f.key(Qt::Key_Return, Qt::ShiftModifier);
  f.type("b");
  EXPECT_EQ(f.controller->field().draftText(), "a\nb");
  f.key(Qt::Key_Return, Qt::ControlModifier);
  f.type("c");
  f.key(Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(f.sent, (std::vector<std::string>{"hello", "a\nb", "c"}));

  // Nothing to send: no send, and no line either.
  f.key(Qt::Key_Return);
  EXPECT_EQ(f.sent.size(), 3u);
  EXPECT_EQ(input->property("text").toString(), QString());

  // While the input method composes, Return is the composition's.
  QInputMethodEvent composing(QStringLiteral("ni"), {});
  QCoreApplication::sendEvent(input, &composing);
  f.spin();
  f.key(Qt::Key_Return);
  EXPECT_EQ(f.sent.size(), 3u);
  EXPECT_EQ(input->property("text").toString(), QString());
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("你"));
  QCoreApplication::sendEvent(input, &commit);
  f.spin();

  // Tab leaves the field for the row's first tool; Shift+Tab comes back.
  f.key(Qt::Key_Tab);
  EXPECT_FALSE(input->hasActiveFocus());
  ASSERT_NE(f.window->activeFocusItem(), nullptr);
  EXPECT_EQ(f.window->activeFocusItem()->objectName(), "fixture.composer.create");
  EXPECT_EQ(f.controller->field().draftText(), "你");
  f.key(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(input->hasActiveFocus());
  EXPECT_EQ(f.controller->field().draftText(), "你");
  // Space on a tool presses it: the send button sends.
  QQuickItem* send = f.find("fixture.composer.send");
  ASSERT_NE(send, nullptr);
  send->forceActiveFocus(Qt::TabFocusReason);
  f.spin();
  f.key(Qt::Key_Space);
  EXPECT_EQ(f.sent, (std::vector<std::string>{"hello", "a\nb", "c", "你"}));
}

// While slash commands are offered, Down and Up move the highlight and
// Return picks the highlighted command instead of sending; Escape closes
// the list until the text changes.
TEST(ComposerCardView, ReturnPicksTheHighlightedSuggestion) {
  std::vector<domain::SessionServiceTier> tiers;
  CardFixture f(400, [&](ComposerInputs& in) {
    in.serviceTiers = {domain::SessionServiceTier::standard, domain::SessionServiceTier::fast,
                       domain::SessionServiceTier::ultrafast};
    in.onSelectServiceTier = [&tiers](domain::SessionServiceTier tier) { tiers.push_back(tier); };
  });
  ASSERT_NE(f.window, nullptr);
  f.spin();
  QQuickItem* input = f.find("fixture.composer.input");
  ASSERT_NE(input, nullptr);
  input->forceActiveFocus();
  f.spin();
  f.type("/");
  const QVariantList rows = f.model->menus().slashRows();
  ASSERT_GE(rows.size(), 3) << "fast, ultrafast and goal";
  f.key(Qt::Key_Escape);
  EXPECT_TRUE(f.model->menus().slashRows().isEmpty());
  f.type("g");
  f.key(Qt::Key_Backspace);
  ASSERT_EQ(f.model->menus().slashRows().size(), rows.size());
  f.key(Qt::Key_Down);
  f.key(Qt::Key_Down);
  f.key(Qt::Key_Up);
  EXPECT_TRUE(f.model->menus().slashRows().at(1).toMap().value("highlighted").toBool());
  EXPECT_FALSE(f.model->menus().slashRows().at(0).toMap().value("highlighted").toBool());
  ASSERT_EQ(rows.at(1).toMap().value("command").toString(), "ultrafast");
  f.key(Qt::Key_Return);
  EXPECT_TRUE(f.sent.empty());
  EXPECT_EQ(tiers, std::vector<domain::SessionServiceTier>{domain::SessionServiceTier::ultrafast});
}

// The field and the composer share one selection: the field tells its caret
// as it moves, and a draft the composer writes (a slash command, the goal
// row) reaches the field with the composer's caret, so typing goes on after
// what the composer wrote.
TEST(ComposerCardView, TheFieldAndTheComposerShareOneCaret) {
  struct Case {
    const char* name;
    std::function<void(CardFixture&)> write;  // from a focused field holding "fix it"
    QString shown;                            // what the composer wrote
  };
  const std::vector<Case> cases = {
      {"the goal command",
       [](CardFixture& f) {
         f.key(Qt::Key_Home);
         for (int i = 0; i < 6; ++i) f.key(Qt::Key_Delete);
         f.type(QStringLiteral("/go"));
         ASSERT_EQ(f.model->slashCommands(), QStringList{"goal"});
         f.model->menus().selectSlashCommand(QStringLiteral("goal"));
       },
       QStringLiteral("/goal ")},
      {"the goal row, the caret at the start",
       [](CardFixture& f) {
         f.key(Qt::Key_Home);
         f.model->menus().choosePlusRow(QStringLiteral("goal"));
       },
       QStringLiteral("/goal fix it")},
  };
  for (const Case& c : cases) {
    CardFixture f(480);
    ASSERT_NE(f.window, nullptr);
    f.spin();
    QQuickItem* input = f.find("fixture.composer.input");
    ASSERT_NE(input, nullptr);
    f.click(input);
    ASSERT_TRUE(input->hasActiveFocus()) << c.name;
    f.type(QStringLiteral("fix it"));
    ASSERT_EQ(f.controller->field().draftText(), "fix it") << c.name;
    EXPECT_EQ(f.controller->field().selection(), (domain::TextRange{6, 0})) << c.name;
    c.write(f);
    f.spin();
    EXPECT_EQ(input->property("text").toString(), c.shown) << c.name;
    EXPECT_EQ(input->property("cursorPosition").toInt(), c.shown.size()) << c.name;
    f.type(QStringLiteral("ship $"));
    EXPECT_EQ(f.controller->field().draftText(), (c.shown + QStringLiteral("ship $")).toStdString()) << c.name;
    EXPECT_EQ(input->property("text").toString(), c.shown + QStringLiteral("ship $")) << c.name;
    EXPECT_EQ(f.controller->field().selection(), (domain::TextRange{c.shown.size() + 6, 0})) << c.name;
  }
}

// With an editing session, an input method's uncommitted text reaches the
// session's marked range: a send waits until the text is committed, and
// only committed text is sent.
TEST(ComposerCardView, WithASessionPreeditTextHoldsTheSend) {
  CardFixture f;
  ASSERT_NE(f.window, nullptr);
  const auto session = ComposerEditingSession::make(
      domain::ConversationKey{"host-1", "agent-1"}, [](session::ComposerDraft) -> support::Task<void> { co_return; },
      f.run.main.get_executor(), std::shared_ptr<support::Clock>(&f.run.clock, [](support::Clock*) {}));
  ComposerInputs in = f.controller->inputs();
  in.editingSession = session;
  f.controller->setInputs(std::move(in));
  f.spin();
  QQuickItem* input = f.find("fixture.composer.input");
  ASSERT_NE(input, nullptr);
  f.click(input);
  f.type(QStringLiteral("hi "));
  EXPECT_EQ(session->text(), "hi ");

  QInputMethodEvent composing(QStringLiteral("nihao"), {});
  QCoreApplication::sendEvent(input, &composing);
  f.spin();
  ASSERT_TRUE(session->markedRange().has_value());
  EXPECT_EQ(*session->markedRange(), (domain::TextRange{3, 5}));
  EXPECT_EQ(session->presentationText(), "hi nihao");
  EXPECT_EQ(session->text(), "hi ");
  EXPECT_EQ(input->property("text").toString(), QStringLiteral("hi ")) << "the field keeps its own preedit";
  f.model->sending().send();
  f.spin();
  EXPECT_TRUE(f.sent.empty()) << "nothing is sent during a composition";

  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("你好"));
  QCoreApplication::sendEvent(input, &commit);
  f.spin();
  EXPECT_FALSE(session->markedRange().has_value());
  EXPECT_EQ(session->text(), "hi 你好");
  f.model->sending().send();
  f.spin();
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0], "hi 你好");
  EXPECT_EQ(input->property("text").toString(), QString()) << "the sent draft left the field";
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
  f.model->sending().send();
  f.spin();
  QQuickItem* pending = f.find("fixture.composer.submission.pending");
  ASSERT_NE(pending, nullptr);
  EXPECT_TRUE(pending->isVisible());
  QQuickItem* progress = f.find("fixture.composer.submission.progress");
  ASSERT_NE(progress, nullptr);
  EXPECT_TRUE(progress->isVisible()) << "the line has its progress indicator";
  EXPECT_GT(progress->width(), 0);
  ASSERT_EQ(waiting.size(), 1u);
  fail = true;
  std::move(waiting.front()).resume();
  waiting.pop_front();
  f.spin();
  EXPECT_FALSE(pending->isVisible());
  QQuickItem* failure = f.find("fixture.composer.failure");
  ASSERT_NE(failure, nullptr);
  EXPECT_TRUE(failure->isVisible());
  EXPECT_EQ(f.model->sending().failedText(), QStringLiteral("hello"));
}

// The one field changes place with the posture and keeps its focus; the
// plus button opens the popover over the card and a tap beside it closes it;
// the controller's own focus requests reach the field.
TEST(ComposerCardView, TheFieldKeepsFocusAcrossPosturesAndThePopoverOpensAndCloses) {
  CardFixture f(480);
  ASSERT_NE(f.window, nullptr);
  f.spin();
  QQuickItem* input = f.find("fixture.composer.input");
  QQuickItem* plus = f.find("fixture.composer.create");
  ASSERT_NE(input, nullptr);
  ASSERT_NE(plus, nullptr);
  EXPECT_EQ(f.model->toolPieces(), (QStringList{"plus", "field", "spacer"}));
  // Idle: the field sits in the row, after the plus button.
  EXPECT_GT(input->mapToScene({0, 0}).x(), plus->mapToScene({0, 0}).x() + plus->width() - 1);
  EXPECT_NEAR(input->mapToScene({0, input->height() / 2}).y(), plus->mapToScene({0, plus->height() / 2}).y(), 3);

  f.click(input);
  EXPECT_TRUE(input->hasActiveFocus());
  EXPECT_TRUE(f.model->focused());
  EXPECT_EQ(f.model->toolPieces(), (QStringList{"plus", "spacer", "gauge", "slot"}));
  // Focused: the field has a line of its own above the row.
  EXPECT_LT(input->mapToScene({0, input->height()}).y(), plus->mapToScene({0, 0}).y() + 1);
  QQuickItem* send = f.find("fixture.composer.send");
  ASSERT_NE(send, nullptr);
  EXPECT_TRUE(send->isVisible());  // the disabled disk of an empty draft
  EXPECT_FALSE(send->property("enabled").toBool()) << f.model->sending().slot().toStdString();  // the MouseArea's own flag

  f.click(plus);
  EXPECT_EQ(f.model->overlay(), "plus");
  QQuickItem* popover = f.find("fixture.composer.plus-popover");
  ASSERT_NE(popover, nullptr);
  EXPECT_TRUE(popover->isVisible());
  EXPECT_TRUE(input->hasActiveFocus()) << "the plus button takes no focus";
  // The goal row: "/goal" in the field, the popover closed.
  // (the goal row has no identifier: it is the popover's one unnamed button)
  QQuickItem* goal = nullptr;
  std::vector<QQuickItem*> open{popover};
  while (!open.empty()) {
    QQuickItem* item = open.back();
    open.pop_back();
    if (item->objectName().isEmpty() && item->inherits("QQuickMouseArea") && item->isVisible()) goal = item;
    for (QQuickItem* child : item->childItems()) open.push_back(child);
  }
  ASSERT_NE(goal, nullptr);
  f.click(goal);
  EXPECT_EQ(f.model->overlay(), "none");
  EXPECT_EQ(input->property("text").toString(), QStringLiteral("/goal"));

  f.click(plus);
  ASSERT_EQ(f.model->overlay(), "plus");
  // A tap on the card beside the popover closes it.
  QQuickItem* panel = f.find("fixture.composer.panel");
  ASSERT_NE(panel, nullptr);
  f.click(panel, QPointF(panel->width() - 10, panel->height() / 2));
  EXPECT_EQ(f.model->overlay(), "none");

  // The goal row's "/goal" lists the goal command in the slash panel, which
  // stands over the card's upper part (the strip's place included): a tap
  // there is the panel's. The field is emptied as a user would, so that the
  // strip below is uncovered.
  QQuickItem* slash = f.find("fixture.composer.command.goal");
  ASSERT_NE(slash, nullptr);
  EXPECT_TRUE(slash->isVisible());
  input->setProperty("text", QString());
  f.spin();
  slash = f.find("fixture.composer.command.goal");
  EXPECT_TRUE(slash == nullptr || !slash->isVisible());

  // Idle with staged attachments: the count button stands before the field
  // and brings the focus, and with it the strip, back.
  input->setFocus(false);
  f.spin();
  EXPECT_FALSE(f.model->focused());
  domain::InputAttachment staged;
  staged.id = "staged-1";
  staged.mimeType = "image/png";
  staged.outboxKey = "outbox/1";
  staged.byteSize = 10;
  f.values->attachmentsValue = {staged};
  f.controller->field().noteBindings();
  f.spin();
  QQuickItem* count = f.find("fixture.composer.attachment-count");
  QQuickItem* strip = f.find("fixture.composer.attachments");
  ASSERT_NE(count, nullptr);
  ASSERT_NE(strip, nullptr);
  EXPECT_TRUE(count->isVisible());
  EXPECT_FALSE(strip->isVisible());
  f.click(count);
  EXPECT_TRUE(input->hasActiveFocus());
  EXPECT_TRUE(strip->isVisible());
  EXPECT_FALSE(count->isVisible()) << "the focused row has no field piece";
  QQuickItem* remove = f.find("fixture.composer.remove-attachment.staged-1");
  ASSERT_NE(remove, nullptr);
  EXPECT_TRUE(remove->isVisible());
  f.click(remove);  // the first tap removes it
  EXPECT_TRUE(f.values->attachmentsValue.empty());
  EXPECT_FALSE(strip->isVisible());
}

// The focused and the composing looks are reached through the card's
// motion: at the change the posture has not moved yet, and it eases into
// the focused insets, corner radius and height; a composition's preedit
// lengthens the input's line, which reaches the text's height. Under reduced
// motion the focused look is there at the change. Wall time bounds the
// waits only to catch a hang.
TEST(ComposerCardView, TheFocusedAndComposingLooksAreReachedThroughTheirMotion) {
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    CardFixture f(480);
    ASSERT_NE(f.window, nullptr);
    f.theme.setReduceMotionOverride(reduced);
    f.spin();
    EXPECT_EQ(f.model->reduceMotion(), reduced) << "the card hands the environment's setting down";
    QQuickItem* panel = f.find("fixture.composer.panel");
    QQuickItem* surface = f.find("fixture.composer.surface");
    QQuickItem* input = f.find("fixture.composer.input");
    ASSERT_TRUE(panel && surface && input);
    struct Look {
      double inset, bottomInset, radius;
    };
    const auto look = [&] {
      const QRectF at = panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height()));
      return Look{at.x(), f.window->height() - at.bottom(), surface->property("radius").toDouble()};
    };
    const auto waitFor = [&](const std::function<bool()>& reached) {
      QElapsedTimer waited;
      waited.start();
      while (!reached() && waited.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      f.spin();
      return reached();
    };
    EXPECT_NEAR(look().inset, 34, 0.5);
    EXPECT_NEAR(look().bottomInset, 34, 0.5);
    EXPECT_NEAR(look().radius, 24, 0.01);
    EXPECT_NEAR(panel->height(), 48, 0.5);

    input->forceActiveFocus();  // the change itself: no frame has run since
    ASSERT_TRUE(f.model->focused());
    EXPECT_EQ(f.model->cardMotion().value("posture").toBool(), !reduced);
    EXPECT_NEAR(look().inset, reduced ? 12 : 34, 0.5) << "the posture eases, or is there at once";
    EXPECT_NEAR(look().radius, reduced ? 23 : 24, 0.01);
    EXPECT_TRUE(waitFor([&] {
      const Look now = look();
      return std::abs(now.inset - 12) < 0.01 && std::abs(now.bottomInset - 13) < 0.01 &&
             std::abs(now.radius - 23) < 0.001 && panel->height() > 48 + 44 - 1;
    })) << look().inset << " " << look().bottomInset << " " << look().radius << " " << panel->height();

    // A long preedit wraps onto more lines: the line grows to the text.
    QQuickItem* line = f.find("fixture.composer.input-line");
    ASSERT_NE(line, nullptr);
    const double oneLine = line->height();
    QInputMethodEvent composing(QStringLiteral("zhe shi yi ge hen chang de pinyin shu ru, ta huan hang dao di er hang, "
                                               "di san hang, di si hang, ran hou di wu hang, zui hou hai you di liu "
                                               "hang he di qi hang, yi zhi dao shu ru fa ba ta ti jiao wei zhi"),
                                {});
    QCoreApplication::sendEvent(input, &composing);
    ASSERT_TRUE(f.model->composing());
    EXPECT_EQ(f.model->cardMotion().value("field").toBool(), !reduced);
    EXPECT_FALSE(f.model->cardMotion().value("posture").toBool());
    const auto textHeight = [&] { return line->property("textHeight").toDouble(); };
    EXPECT_GT(textHeight(), oneLine + 10) << "the preedit wraps onto more lines";
    EXPECT_NEAR(line->implicitHeight(), reduced ? textHeight() : oneLine, 0.01) << "the line eases, or is there at once";
    EXPECT_TRUE(waitFor([&] { return std::abs(line->height() - textHeight()) < 0.01; }))
        << line->height() << " towards " << textHeight();
    EXPECT_TRUE(f.sent.empty());
  }
}

// Whether `item` lies inside `ancestor` in the item tree.
bool within(QQuickItem* item, QQuickItem* ancestor) {
  for (QQuickItem* at = item; at; at = at->parentItem()) {
    if (at == ancestor) return true;
  }
  return false;
}

QRectF sceneRect(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// Each staged attachment's tile is its cell of an attachment strip, fetched
// from the outbox: the image's picture once it has loaded, the document's
// placeholder at once; the tile is a square of the composer's preview side.
TEST(ComposerCardView, TheStagedAttachmentsTilesAreTheirCells) {
  auto channel = std::make_shared<testing::ScriptedChannel>();
  channel->images["outbox/photo"] = history_images::testing::makePng(history_images::testing::TestImage{});
  CardFixture f(320, [&](ComposerInputs& in) {
    in.attachmentChannel = channel;
    in.attachmentHostID = "studio";
  });
  ASSERT_NE(f.window, nullptr);
  domain::InputAttachment photo;
  photo.id = "photo";
  photo.kind = domain::AttachmentKind::image;
  photo.mimeType = "image/png";
  photo.outboxKey = "outbox/photo";
  photo.byteSize = 10;
  photo.fileName = "photo.png";
  domain::InputAttachment notes = photo;
  notes.id = "notes";
  notes.kind = domain::AttachmentKind::document;
  notes.mimeType = "application/pdf";
  notes.outboxKey = "outbox/notes";
  notes.fileName = "notes.pdf";
  f.values->attachmentsValue = {photo, notes};
  f.controller->field().noteBindings();
  f.controller->field().setFocused(true);
  f.spin();
  QElapsedTimer bound;  // only catches a hang: decoding comes back from a thread of its own
  bound.start();
  while (!f.find("attachment.cell.image") && bound.elapsed() < 60000) f.spin();
  QQuickItem* image = f.find("attachment.cell.image");
  QQuickItem* placeholder = f.find("attachment.cell.placeholder");
  ASSERT_NE(image, nullptr);
  ASSERT_NE(placeholder, nullptr);
  std::vector<QQuickItem*> tiles;
  std::vector<QQuickItem*> open{f.window->contentItem()};
  while (!open.empty()) {
    QQuickItem* item = open.back();
    open.pop_back();
    if (item->objectName() == QLatin1String("fixture.composer.attachment-tile")) tiles.push_back(item);
    for (QQuickItem* child : item->childItems()) open.push_back(child);
  }
  ASSERT_EQ(tiles.size(), 2u);
  const bool imageFirst = within(image, tiles[0]);
  EXPECT_TRUE(within(image, tiles[imageFirst ? 0 : 1]));
  EXPECT_TRUE(within(placeholder, tiles[imageFirst ? 1 : 0]));
  for (QQuickItem* tile : tiles) {
    EXPECT_EQ(tile->width(), 96);
    EXPECT_EQ(tile->height(), 96);
    EXPECT_TRUE(tile->clip());
  }
  // The square is the composer's preview side.
  QObject* composer = f.composerTokens();
  ASSERT_NE(composer, nullptr);
  ASSERT_TRUE(composer->setProperty("attachmentPreviewSide", 80));
  f.spin();
  for (QQuickItem* tile : tiles) {
    EXPECT_EQ(tile->width(), 80);
    EXPECT_EQ(tile->height(), 80);
  }
  ASSERT_EQ(channel->requests.size(), 1u);
  EXPECT_EQ(channel->requests[0].ref, "outbox/photo");
  EXPECT_EQ(channel->requests[0].ecosystem, "outbox");
  EXPECT_EQ(channel->requests[0].hostID, "studio");
}

// A message of ten thousand files draws its strip's first cells and a
// "+N more" cell, each tap on which draws the next step of them; no cell
// makes its image viewer before it opens.
TEST(AttachmentStripView, AStripOfManyFilesDrawsItsFirstCellsAndMoreOnATap) {
  const auto cellsMade = [&](QQuickItem* root) {
    std::size_t made = 0;
    std::vector<QQuickItem*> open{root};
    while (!open.empty()) {
      QQuickItem* item = open.back();
      open.pop_back();
      if (item->objectName().startsWith(QLatin1String("attachment.cell."))) ++made;
      for (QQuickItem* child : item->childItems()) open.push_back(child);
    }
    return made;
  };
  testing::ViewExecutors cellTasks;  // placeholders: nothing loads
  const auto strip =
      std::make_unique<AttachmentStripModel>(AttachmentSource{}, AttachmentLoadState::loading, true, cellTasks.tasks());
  std::vector<AttachmentStripItem> items;
  constexpr std::size_t kFiles = 10000;
  for (std::size_t i = 0; i < kFiles; ++i) {
    items.push_back({"file-" + std::to_string(i), "notes " + std::to_string(i) + ".pdf", "application/pdf", 10,
                     std::nullopt, std::nullopt});
  }
  strip->update(items);
  CardFixture f(640, {}, "  Flickable { anchors.fill: parent; contentHeight: strip.implicitHeight\n"
                         "    AttachmentStrip { id: strip; objectName: 'strip'; width: 400; model: testStrip } }",
                {{"testStrip", strip.get()}});
  ASSERT_NE(f.window, nullptr);
  QQuickItem* drawn = f.find("strip");
  ASSERT_NE(drawn, nullptr);
  const std::size_t step = AttachmentStrip::kShownStep;
  EXPECT_EQ(cellsMade(drawn), step);
  EXPECT_EQ(strip->moreCount(), static_cast<int>(kFiles - step));
  std::size_t popups = 0;
  for (QObject* object : f.window->findChildren<QObject*>()) popups += object->inherits("QQuickPopup") ? 1 : 0;
  EXPECT_EQ(popups, 0u) << "viewers made before they open";
  QQuickItem* more = f.find("attachment.more");
  ASSERT_NE(more, nullptr);
  ASSERT_TRUE(more->isVisible());
  testing::clickItem(f.run, f.window, f.clickTime, more);
  f.spin();
  EXPECT_EQ(cellsMade(drawn), 2 * step);
  EXPECT_EQ(strip->moreCount(), static_cast<int>(kFiles - 2 * step));
  // Told again the same files, the strip keeps its cells and what it draws.
  strip->update(items);
  f.spin();
  EXPECT_EQ(cellsMade(drawn), 2 * step);
}

// The owner's views stand around the card: the accessory in the room kept
// above it, the overlay its clearance above that, the feedback panel over
// the panel; a slash list puts the overlay and the feedback panel away. The
// card reports the input's metrics and the tool row's frame as drawn.
TEST(ComposerCardView, TheOwnersViewsStandAroundTheCardWhichReportsItsMeasures) {
  CardFixture f(400);
  ASSERT_NE(f.window, nullptr);
  const auto component = [&](const char* name, int height) {
    auto made = std::make_unique<QQmlComponent>(&f.engine);
    made->setData("import QtQuick\nRectangle { objectName: \"" + QByteArray(name) + "\"; implicitHeight: " +
                      QByteArray::number(height) + "; color: \"#884488\" }",
                  QUrl());
    return made;
  };
  const auto accessory = component("owner.accessory", 30);
  const auto overlay = component("owner.overlay", 20);
  const auto feedback = component("owner.feedback", 24);
  f.model->placement().setTopAccessory(accessory.get());
  f.model->placement().setTopOverlay(overlay.get());
  f.model->placement().setTopOverlayClearance(6);
  f.model->placement().setFeedbackPanel(feedback.get());
  f.spin();
  f.spin();
  QQuickItem* panel = f.find("fixture.composer.panel");
  QQuickItem* shownAccessory = f.find("owner.accessory");
  QQuickItem* shownOverlay = f.find("owner.overlay");
  QQuickItem* shownFeedback = f.find("owner.feedback");
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(shownAccessory, nullptr);
  ASSERT_NE(shownOverlay, nullptr);
  ASSERT_NE(shownFeedback, nullptr);
  EXPECT_DOUBLE_EQ(f.model->placement().topAccessoryHeight(), 30);
  const QRectF card = sceneRect(panel);  // the idle card shows the panel alone
  EXPECT_NEAR(sceneRect(shownAccessory).bottom(), card.top(), 0.5);
  EXPECT_NEAR(sceneRect(shownAccessory).height(), 30, 0.5);
  EXPECT_NEAR(sceneRect(shownOverlay).bottom(), sceneRect(shownAccessory).top() - 6, 0.5);
  EXPECT_TRUE(shownOverlay->isVisible());
  EXPECT_TRUE(shownFeedback->isVisible());
  EXPECT_NEAR(sceneRect(shownFeedback).bottom(),
              card.top() - f.theme.spacing()->property("intraTurn").toDouble() - 30 -
                  f.theme.spacing()->property("tight").toDouble(),
              0.5);

  // The tool row's frame, in the card's own space.
  QQuickItem* row = f.find("fixture.composer.tool-row");
  ASSERT_NE(row, nullptr);
  QQuickItem* cardRoot = f.window->contentItem()->childItems().at(0);
  const QRectF drawn = row->mapRectToItem(cardRoot, QRectF(0, 0, row->width(), row->height()));
  const QVariantMap frame = f.model->placement().toolRowFrame().toMap();
  EXPECT_NEAR(frame.value("x").toDouble(), drawn.x(), 0.5);
  EXPECT_NEAR(frame.value("y").toDouble(), drawn.y(), 0.5);
  EXPECT_NEAR(frame.value("width").toDouble(), drawn.width(), 0.5);
  EXPECT_NEAR(frame.value("height").toDouble(), drawn.height(), 0.5);

  // Three lines focused: the input's metrics follow.
  QQuickItem* input = f.find("fixture.composer.input");
  f.click(input);
  input->setProperty("text", QStringLiteral("one\ntwo\nthree"));
  f.spin();
  const QVariantMap metrics = f.model->placement().inputMetrics();
  EXPECT_EQ(metrics.value("measuredLineCount").toLongLong(), 3);
  EXPECT_GT(metrics.value("naturalHeight").toDouble(), 44);
  EXPECT_NEAR(metrics.value("visibleHeight").toDouble(), f.find("fixture.composer.input-line")->height(), 0.5);
  EXPECT_GT(metrics.value("lineHeight").toDouble(), 0);

  // A slash list: the overlay and the feedback panel give way.
  input->setProperty("text", QStringLiteral("/go"));
  f.spin();
  QQuickItem* goal = f.find("fixture.composer.command.goal");
  ASSERT_NE(goal, nullptr);
  EXPECT_TRUE(goal->isVisible());
  EXPECT_FALSE(shownOverlay->isVisible());
  EXPECT_FALSE(shownFeedback->isVisible());
  f.model->placement().setTopAccessory(nullptr);
  f.model->placement().setTopOverlay(nullptr);
  f.model->placement().setFeedbackPanel(nullptr);
  f.spin();
}

// Under the menu top edge the popover is only as tall as the room up to it
// and scrolls its rows; without an edge it takes its ideal height.
TEST(ComposerCardView, ThePlusPopoverStopsAtTheMenuTopEdgeAndScrolls) {
  CardFixture f(400, [](ComposerInputs& in) {
    in.onPickImage = [] {};
    in.onPickFile = [] {};
    in.onPickPrompt = [] {};
  });
  ASSERT_NE(f.window, nullptr);
  f.model->menus().togglePlus();
  f.spin();
  QQuickItem* popover = f.find("fixture.composer.plus-popover");
  ASSERT_NE(popover, nullptr);
  ASSERT_TRUE(popover->isVisible());
  const double ideal = popover->property("idealHeight").toDouble();
  EXPECT_GT(ideal, 120);
  EXPECT_NEAR(popover->height(), ideal, 0.5);
  EXPECT_NEAR(sceneRect(popover).bottom(), 400 - 86, 0.5);

  f.model->placement().setMenuTopEdge(400 - 86 - 120);  // 120 points of room
  f.spin();
  EXPECT_NEAR(popover->height(), 120, 0.5);
  EXPECT_NEAR(sceneRect(popover).top(), 400 - 86 - 120, 0.5);
  QQuickItem* scroller = nullptr;
  for (QQuickItem* child : popover->childItems()) {
    if (child->inherits("QQuickFlickable")) scroller = child;
  }
  ASSERT_NE(scroller, nullptr);
  EXPECT_TRUE(scroller->property("interactive").toBool());
  EXPECT_DOUBLE_EQ(scroller->property("contentY").toDouble(), 0) << "it starts at the top";

  f.model->placement().setMenuTopEdge(QVariant());
  f.spin();
  EXPECT_NEAR(popover->height(), ideal, 0.5);
  EXPECT_FALSE(scroller->property("interactive").toBool());
}

ComposerDictation immediateDictation() {
  ComposerDictation dictation;
  dictation.start = []() -> support::Task<void> { co_return; };
  dictation.finish = [](std::string draft) -> support::Task<std::string> { co_return draft; };
  dictation.cancel = []() -> support::Task<void> { co_return; };
  dictation.levels = [] { return std::optional<support::AsyncStream<float>>(); };
  return dictation;
}

// The row's controls by piece, as drawn.
const char* pieceControl(const QString& piece) {
  if (piece == "plus") return "fixture.composer.create";
  if (piece == "field") return "fixture.composer.input";
  if (piece == "planPill") return "fixture.composer.plan.pill";
  if (piece == "gauge") return "fixture.composer.effort";
  if (piece == "mic") return "fixture.composer.dictation";
  if (piece == "slot") return "fixture.composer.send";
  return nullptr;  // the spacer draws nothing
}

// Every piece of the row takes its own place, whether it is there when the
// card is first laid out or comes later (the mic once dictation is offered,
// the send slot once there is text, the attachment count once something is
// staged): the row's controls stand left to right in the view model's order
// without covering each other, and each takes its own taps.
TEST(ComposerCardView, EveryPieceOfTheRowTakesItsOwnPlace) {
  struct Case {
    const char* name;
    bool laidOutFirst;  // the card drawn once with the plain inputs before these come
    bool focused;
    bool dictation;
    const char* draft;
    bool staged;
    QStringList pieces;
  };
  const Case cases[] = {
      {"idle, the mic offered at once", false, false, true, "", false, {"plus", "field", "spacer", "mic"}},
      {"idle, the mic offered later", true, false, true, "", false, {"plus", "field", "spacer", "mic"}},
      {"idle, text typed", false, false, true, "hello", false, {"plus", "field", "spacer", "mic", "slot"}},
      {"idle, text without the mic", true, false, false, "hello", false, {"plus", "field", "spacer", "slot"}},
      {"idle, an image staged", false, false, true, "", true, {"plus", "field", "spacer", "mic"}},
      {"focused, the mic offered", true, true, true, "", false, {"plus", "spacer", "gauge", "mic", "slot"}},
      {"focused, text typed", true, true, true, "hello", false, {"plus", "spacer", "gauge", "mic", "slot"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CardFixture f(320);
    ASSERT_NE(f.window, nullptr);
    if (c.laidOutFirst) f.spin();
    QQuickItem* input = f.find("fixture.composer.input");
    ASSERT_NE(input, nullptr);
    if (c.focused) {
      f.click(input);
      ASSERT_TRUE(f.model->focused());
    }
    ComposerInputs in;
    in.dictationAdmitted = c.dictation;
    if (c.dictation) in.dictation = immediateDictation();
    in.onSend = [](std::string, std::vector<domain::InputAttachment>,
                   std::optional<std::string>) -> support::Task<ComposerSendOutcome> {
      co_return ComposerSendOutcome::delivered;
    };
    f.controller->setInputs(std::move(in));
    if (c.staged) {
      domain::InputAttachment staged;
      staged.id = "staged-1";
      staged.mimeType = "image/png";
      staged.outboxKey = "outbox/1";
      staged.byteSize = 10;
      f.values->attachmentsValue = {staged};
      f.controller->field().noteBindings();
    }
    f.spin();
    if (*c.draft) f.model->edit(QString::fromUtf8(c.draft));
    f.spin();
    ASSERT_EQ(f.model->toolPieces(), c.pieces);

    std::vector<std::pair<QString, QRectF>> drawn;
    for (const QString& piece : c.pieces) {
      const char* name = pieceControl(piece);
      if (!name) continue;
      QQuickItem* item = f.find(name);
      ASSERT_NE(item, nullptr) << name;
      ASSERT_TRUE(item->isVisible()) << name;
      drawn.emplace_back(piece, item->mapRectToScene(QRectF(0, 0, item->width(), item->height())));
    }
    if (c.staged) {
      QQuickItem* count = f.find("fixture.composer.attachment-count");
      ASSERT_NE(count, nullptr);
      ASSERT_TRUE(count->isVisible());
      const QRectF rect = count->mapRectToScene(QRectF(0, 0, count->width(), count->height()));
      drawn.insert(drawn.begin() + 1, {QStringLiteral("count"), rect});  // before the field
    }
    for (std::size_t i = 1; i < drawn.size(); ++i) {
      EXPECT_LE(drawn[i - 1].second.right(), drawn[i].second.left() + 0.5)
          << drawn[i - 1].first.toStdString() << " ends at " << drawn[i - 1].second.right() << ", "
          << drawn[i].first.toStdString() << " starts at " << drawn[i].second.left();
    }

    // The plus button's tap opens the popover and a second closes it.
    f.click(f.find("fixture.composer.create"));
    EXPECT_EQ(f.model->overlay(), "plus");
    EXPECT_EQ(f.model->sending().dictationState(), "idle");
    f.click(f.find("fixture.composer.create"));
    EXPECT_EQ(f.model->overlay(), "none");
    if (c.dictation) {
      f.click(f.find("fixture.composer.dictation"));
      EXPECT_EQ(f.model->sending().dictationState(), "recording");
    }
  }
}

// The full-screen editor: the card takes the owner's whole space without
// insets, the input keeps its line above plus and the slot whether or not it
// has focus, no slash panel shows, and the plus button's place stays empty
// while its popover is up. Its surface in the dark scheme is the editor's
// own fill, without a border.
TEST(ComposerCardView, TheFullScreenEditorFillsTheOwnersSpaceAndKeepsItsInput) {
  CardFixture f(480);
  ASSERT_NE(f.window, nullptr);
  // The owner gives the card its space while the editor is on.
  QQuickItem* card = f.window->contentItem()->childItems().value(0);
  ASSERT_NE(card, nullptr);
  card->setProperty("height", 480);
  f.values->fullscreenEditorValue = true;
  f.values->draftValue = "/f";
  ComposerInputs in;
  in.dictationAdmitted = true;
  in.dictation = immediateDictation();
  in.serviceTiers = {domain::SessionServiceTier::standard, domain::SessionServiceTier::fast};
  in.onSelectServiceTier = [](domain::SessionServiceTier) {};
  f.controller->setInputs(std::move(in));
  f.controller->field().noteBindings();
  f.spin();

  EXPECT_FALSE(f.model->focused());
  EXPECT_EQ(f.model->toolPieces(), (QStringList{"plus", "spacer", "slot"}));
  QQuickItem* panel = f.find("fixture.composer.panel");
  QQuickItem* input = f.find("fixture.composer.input");
  QQuickItem* plus = f.find("fixture.composer.create");
  QQuickItem* send = f.find("fixture.composer.send");
  QQuickItem* mic = f.find("fixture.composer.dictation");
  QQuickItem* gauge = f.find("fixture.composer.effort");
  ASSERT_TRUE(panel && input && plus && send && mic && gauge);
  const auto rect = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
  EXPECT_EQ(rect(panel), QRectF(0, 0, 400, 480));
  EXPECT_TRUE(input->isVisible());
  EXPECT_TRUE(send->isVisible());
  EXPECT_FALSE(mic->isVisible());
  EXPECT_FALSE(gauge->isVisible());
  // The input above the line, the line at the panel's foot.
  EXPECT_LE(rect(input).bottom(), rect(plus).top() + 0.5);
  EXPECT_NEAR(rect(plus).bottom(), 480 - 16, 1);
  EXPECT_NEAR(rect(plus).left(), 15, 1);
  EXPECT_NEAR(rect(send).right(), 400 - 9, 1);
  EXPECT_NEAR(rect(f.find("fixture.composer.input-line")).top(), 18, 1);
  EXPECT_EQ(input->property("text").toString(), QStringLiteral("/f"));

  // Focused, the input stays where it was and the line keeps its pieces; the
  // draft lists a command, but the editor shows no slash panel.
  const QRectF unfocused = rect(input);
  f.click(input);
  ASSERT_TRUE(f.model->focused());
  EXPECT_EQ(rect(input), unfocused);
  EXPECT_EQ(f.model->toolPieces(), (QStringList{"plus", "spacer", "slot"}));
  EXPECT_FALSE(f.controller->evaluate().slashCommands.empty());
  EXPECT_TRUE(f.model->menus().slashRows().isEmpty());
  QQuickItem* commands = f.find("fixture.composer.commands");
  EXPECT_TRUE(commands == nullptr || !commands->isVisible());

  f.click(plus);
  EXPECT_EQ(f.model->overlay(), "plus");
  EXPECT_FALSE(f.model->plusFaceShown());
  EXPECT_EQ(plus->opacity(), 0);
  f.model->menus().dismissOverlay();
  f.spin();
  EXPECT_TRUE(f.model->plusFaceShown());

  EXPECT_EQ(f.model->surface(true), "fullscreenDark");
  EXPECT_EQ(f.model->surface(false), "material");
  f.theme.setDark(true);
  f.spin();
  QQuickItem* surface = f.find("fixture.composer.surface");
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->property("fillColor").value<QColor>(), QColor(0x1C, 0x1C, 0x1E));
  EXPECT_EQ(surface->property("strokeColor").value<QColor>().alpha(), 0);
  EXPECT_DOUBLE_EQ(surface->property("radius").toDouble(), 36);

  // Back in the card without focus: the idle posture's insets return.
  input->setFocus(false);
  f.values->fullscreenEditorValue = false;
  f.controller->field().noteBindings();
  f.spin();
  EXPECT_EQ(f.model->toolPieces(), (QStringList{"plus", "field", "spacer", "mic", "slot"}));
  EXPECT_NEAR(rect(panel).left(), 34, 0.5);
  EXPECT_NEAR(rect(panel).height(), 48, 0.5);
  // The ground of the dark scheme's panel material at 0.8: its fill (0x28
  // at 0.8) at 0.8 over the 0x18 canvas, opaque.
  const QColor material = surface->property("fillColor").value<QColor>();
  EXPECT_EQ(material.red(), 0x22);
  EXPECT_EQ(material.alpha(), 255);
  EXPECT_GT(surface->property("strokeColor").value<QColor>().alpha(), 0);
}

// The settings of the conversation the card's setting controls show: three
// levels, two models, a fast tier in effect, three approval modes (one
// dangerous, one plan mode that the sheet does not list).
struct SettingsCalls {
  std::vector<std::string> levels;
  std::vector<std::string> models;
  std::vector<std::string> modes;
  std::vector<domain::SessionServiceTier> tiers;
};

ComposerInputs settingsInputs(SettingsCalls& calls) {
  ComposerInputs in;
  in.showsModelControl = true;
  in.showsAdvancedSessionModelSettings = true;
  in.thinkingCatalog.modelTitle = "Model A";
  in.thinkingCatalog.currentID = "medium";
  in.thinkingCatalog.stops = {{"low", "Low", false}, {"medium", "Medium", true}, {"high", "High", false}};
  in.thinkingSelectionEnabled = true;
  in.onSelectThinkingOption = [&calls](const std::string& id) { calls.levels.push_back(id); };
  in.modelContext.modelName = "Model A";
  in.modelContext.modelOptions = {{"model-a", "Model A", 200000}, {"model-b", "Model B", 400000}};
  in.selectedModelID = "model-a";
  in.onSelectModel = [&calls](const std::string& id) { calls.models.push_back(id); };
  in.serviceTiers = {domain::SessionServiceTier::standard, domain::SessionServiceTier::fast};
  in.currentServiceTier = domain::SessionServiceTier::fast;
  in.onSelectServiceTier = [&calls](domain::SessionServiceTier tier) { calls.tiers.push_back(tier); };
  domain::ApprovalMode ask{"ask", "Ask first", std::string(" Asks before edits \n"), domain::ApprovalColorTier::safe};
  domain::ApprovalMode full{"danger-full-access", "Full access", std::nullopt, domain::ApprovalColorTier::dangerous};
  domain::ApprovalMode plan{"plan", "Plan", std::nullopt, domain::ApprovalColorTier::planning};
  in.approvalContext.modes = {ask, full, plan};
  in.approvalContext.confirmedModeID = "ask";
  in.onSelectApprovalMode = [&calls](const std::string& id) { calls.modes.push_back(id); };
  return in;
}

// The gauge of the focused row opens the effort sheet; a tap on a dot
// chooses its level (not the one in effect) and leaves the sheet open; the
// sheet's title opens the model settings, whose header brings the effort
// sheet back and whose speed menu picks a tier.
TEST(ComposerCardView, TheGaugeOpensTheEffortSheetWhoseDotsAndTitleAct) {
  CardFixture f(720);
  ASSERT_NE(f.window, nullptr);
  SettingsCalls calls;
  f.controller->setInputs(settingsInputs(calls));
  f.spin();
  f.click(f.find("fixture.composer.input"));
  ASSERT_TRUE(f.model->focused());
  QQuickItem* speed = f.find("fixture.composer.speed");
  ASSERT_NE(speed, nullptr);
  EXPECT_TRUE(speed->isVisible()) << "the fast tier is in effect";
  QQuickItem* gauge = f.find("fixture.composer.effort");
  ASSERT_NE(gauge, nullptr);
  ASSERT_TRUE(gauge->isVisible());
  f.click(gauge);
  ASSERT_EQ(f.model->overlay(), "effort");
  QQuickItem* sheet = f.find("fixture.composer.effort.sheet");
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());

  // The dots stand in order along the track; the one in effect calls nothing.
  QQuickItem* low = f.find("fixture.composer.effort.stop.low");
  QQuickItem* medium = f.find("fixture.composer.effort.stop.medium");
  QQuickItem* high = f.find("fixture.composer.effort.stop.high");
  ASSERT_TRUE(low && medium && high);
  EXPECT_LT(low->mapToScene({0, 0}).x(), medium->mapToScene({0, 0}).x());
  EXPECT_LT(medium->mapToScene({0, 0}).x(), high->mapToScene({0, 0}).x());
  f.click(medium);
  EXPECT_TRUE(calls.levels.empty());
  f.click(high);
  EXPECT_EQ(calls.levels, (std::vector<std::string>{"high"}));
  EXPECT_EQ(f.model->overlay(), "effort") << "a choice leaves the sheet open";

  // The title is the settings button: the sheet goes, the model settings come.
  QQuickItem* title = f.find("fixture.composer.effort.title");
  ASSERT_NE(title, nullptr);
  f.click(title);
  EXPECT_EQ(f.model->overlay(), "none");
  EXPECT_TRUE(f.model->settings().settingsShown());
  QQuickItem* settingsSheet = f.find("composer.draft-settings");
  ASSERT_NE(settingsSheet, nullptr);
  EXPECT_TRUE(settingsSheet->isVisible());
  QQuickItem* speedRow = f.find("composer.draft-settings.speed");
  ASSERT_NE(speedRow, nullptr);
  f.click(speedRow);
  QQuickItem* standard = f.find("composer.draft-settings.speed.standard");
  ASSERT_NE(standard, nullptr);
  // The menu's item is picked by its own signal: the menu fades in on
  // the style's animation clock, which the test does not drive.
  EXPECT_TRUE(standard->property("checkable").toBool());
  EXPECT_FALSE(standard->property("checked").toBool());
  QMetaObject::invokeMethod(standard, "triggered");
  f.spin();
  EXPECT_EQ(calls.tiers, (std::vector<domain::SessionServiceTier>{domain::SessionServiceTier::standard}));
  QQuickItem* back = f.find("composer.draft-settings.close");
  ASSERT_NE(back, nullptr);
  f.click(back);
  EXPECT_FALSE(f.model->settings().settingsShown());
  EXPECT_TRUE(calls.models.empty());
}

// The effort sheet closes: a tap on its ground beside the title and the
// track reaches the layer that closes it, and so does Escape. A composer with
// nothing to show in the sheet never opens one.
TEST(ComposerCardView, TheEffortSheetClosesAndAnEmptyOneIsNeverOffered) {
  {
    CardFixture f(720);
    ASSERT_NE(f.window, nullptr);
    SettingsCalls calls;
    f.controller->setInputs(settingsInputs(calls));
    f.spin();
    f.click(f.find("fixture.composer.input"));
    QQuickItem* gauge = f.find("fixture.composer.effort");
    ASSERT_NE(gauge, nullptr);
    f.click(gauge);
    ASSERT_EQ(f.model->overlay(), "effort");
    QQuickItem* sheet = f.find("fixture.composer.effort.sheet");
    ASSERT_NE(sheet, nullptr);
    // Its lower left corner: under the track, beside nothing that acts.
    f.click(sheet, QPointF(12, sheet->height() - 12));
    EXPECT_EQ(f.model->overlay(), "none") << "a tap on the ground closes the sheet";
    EXPECT_TRUE(calls.levels.empty());

    f.click(gauge);
    ASSERT_EQ(f.model->overlay(), "effort");
    f.key(Qt::Key_Escape);
    EXPECT_EQ(f.model->overlay(), "none") << "Escape closes the sheet";
    EXPECT_TRUE(f.find("fixture.composer.input")->hasActiveFocus()) << "and the field keeps its focus";
  }
  {
    CardFixture f(720);
    ASSERT_NE(f.window, nullptr);
    f.spin();
    f.click(f.find("fixture.composer.input"));
    QQuickItem* gauge = f.find("fixture.composer.effort");
    ASSERT_NE(gauge, nullptr);
    EXPECT_FALSE(f.model->settings().gaugeEnabled());
    f.click(gauge);
    EXPECT_EQ(f.model->overlay(), "none") << "no model settings, no sheet";
    f.controller->sheets().openEffortSheet();
    EXPECT_EQ(f.model->overlay(), "none");
  }
}

// The gauge's menu holds the model details while the model context is
// available, reached by a secondary click or a long press, also in a new
// thread whose gauge a tap would not open; without the context the gauge
// has no menu. Its item stands as the gauge's accessibility action too.
TEST(ComposerCardView, TheGaugesMenuOpensTheModelDetails) {
  struct Case {
    const char* name;
    bool showsModelControl;
    bool isNewThread;  // with nothing else to set: a tap does nothing
    bool longPress;
    bool offered;
  };
  const Case cases[] = {
      {"a conversation, secondary click", true, false, false, true},
      {"a conversation, long press", true, false, true, true},
      {"a new thread with nothing to set", true, true, false, true},
      {"no model context", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CardFixture f(480);
    ASSERT_NE(f.window, nullptr);
    SettingsCalls calls;
    ComposerInputs in = settingsInputs(calls);
    in.showsModelControl = c.showsModelControl;
    in.isNewThread = c.isNewThread;
    if (c.isNewThread) {
      in.modelContext.modelOptions.clear();
      in.thinkingCatalog.stops.clear();
      in.serviceTiers.clear();
    }
    f.controller->setInputs(std::move(in));
    f.spin();
    f.click(f.find("fixture.composer.input"));
    QQuickItem* gauge = f.find("fixture.composer.effort");
    ASSERT_NE(gauge, nullptr);
    ASSERT_TRUE(gauge->isVisible());
    EXPECT_EQ(f.model->settings().gaugeEnabled(), !c.isNewThread);

    const QPointF at = gauge->mapToScene(QPointF(gauge->width() / 2, gauge->height() / 2));
    if (c.longPress) {
      QMouseEvent press(QEvent::MouseButtonPress, at, at, f.window->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
      QCoreApplication::sendEvent(f.window, &press);
      QElapsedTimer held;
      held.start();
      // A hang bound only: the press-and-hold fires after Qt's own delay.
      while (held.elapsed() < 10000 && !f.find("fixture.composer.effort.menu.modelContext")) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      }
      QMouseEvent release(QEvent::MouseButtonRelease, at, at, f.window->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                          Qt::NoModifier);
      QCoreApplication::sendEvent(f.window, &release);
      f.spin();
    } else {
      QMouseEvent press(QEvent::MouseButtonPress, at, at, f.window->mapToGlobal(at), Qt::RightButton, Qt::RightButton,
                        Qt::NoModifier);
      QCoreApplication::sendEvent(f.window, &press);
      QMouseEvent release(QEvent::MouseButtonRelease, at, at, f.window->mapToGlobal(at), Qt::RightButton, Qt::NoButton,
                          Qt::NoModifier);
      QCoreApplication::sendEvent(f.window, &release);
      f.spin();
    }
    EXPECT_EQ(f.model->overlay(), "none") << "the menu is not the effort sheet";
    QQuickItem* item = f.find("fixture.composer.effort.menu.modelContext");
    QQuickItem* action = f.find("fixture.composer.effort.action.modelContext");
    if (!c.offered) {
      EXPECT_TRUE(item == nullptr || !item->isVisible());
      EXPECT_EQ(action, nullptr);
      EXPECT_TRUE(f.model->settings().gaugeMenu().isEmpty());
      continue;
    }
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isVisible());
    EXPECT_EQ(item->property("text").toString(), QString::fromStdString(LocalizedText{"composer.model_context", {}}.resolved()));
    ASSERT_NE(action, nullptr);
    EXPECT_FALSE(f.model->modelDetailsShown());
    f.click(item);
    EXPECT_TRUE(f.model->modelDetailsShown());
  }
}

// A track whose owner offers the drag: the knob follows the finger along
// the track and the lift chooses the nearest level; a press that never moves
// far enough taps the dot under it; a drag up and away chooses nothing.
TEST(ComposerCardView, ADraggedEffortTrackChoosesTheNearestLevel) {
  CardFixture f(200, {},
                "  ComposerEffortTrack { objectName: \"track\"; x: 0; y: 0; width: 400;"
                " settings: composerModel.settings; dragOffered: true }");
  ASSERT_NE(f.window, nullptr);
  SettingsCalls calls;
  f.controller->setInputs(settingsInputs(calls));  // low, medium (in effect), high
  f.spin();
  QQuickItem* track = f.find("track");
  QQuickItem* area = f.find("fixture.composer.effort.drag");
  ASSERT_NE(track, nullptr);
  ASSERT_NE(area, nullptr);
  ASSERT_TRUE(area->isVisible());
  // Dots at 12 + 24 = 36, 200 and 364 (travel 400 - 24 - 48 = 328).
  const auto send = [&](QEvent::Type type, double x, double y, Qt::MouseButtons held) {
    const QPointF at = track->mapToScene(QPointF(x, y));
    QMouseEvent event(type, at, at, f.window->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(f.window, &event);
    QCoreApplication::processEvents();
  };
  const auto drag = [&](std::vector<QPointF> points) {
    send(QEvent::MouseButtonPress, points.front().x(), points.front().y(), Qt::LeftButton);
    for (std::size_t i = 1; i + 1 < points.size(); ++i) {
      send(QEvent::MouseMove, points[i].x(), points[i].y(), Qt::LeftButton);
    }
    send(QEvent::MouseButtonRelease, points.back().x(), points.back().y(), Qt::NoButton);
    f.spin();
  };

  // From the knob towards the end: the knob follows while the finger moves.
  send(QEvent::MouseButtonPress, 200, 35, Qt::LeftButton);
  send(QEvent::MouseMove, 230, 36, Qt::LeftButton);
  send(QEvent::MouseMove, 282, 36, Qt::LeftButton);
  ASSERT_TRUE(f.model->settings().effortDragPosition().isValid());
  EXPECT_NEAR(f.model->settings().effortDragPosition().toDouble(), 0.75, 1e-6);
  EXPECT_NEAR(f.model->settings().effortLayout(400, 12, 48, true).value("knobX").toDouble(), 12 + 246, 1e-6);
  send(QEvent::MouseMove, 330, 36, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, 330, 36, Qt::NoButton);
  f.spin();
  EXPECT_EQ(calls.levels, (std::vector<std::string>{"high"}));
  EXPECT_FALSE(f.model->settings().effortDragPosition().isValid()) << "the lift resets the gesture state";

  drag({{36, 35}, {38, 37}, {38, 37}});  // a tap on the first dot
  EXPECT_EQ(calls.levels, (std::vector<std::string>{"high", "low"}));
  drag({{200, 35}, {204, 60}, {206, 120}, {206, 120}});  // up and away
  EXPECT_EQ(calls.levels.size(), 2u);
  drag({{364, 35}, {300, 35}, {215, 35}, {215, 35}});  // back onto the level in effect
  EXPECT_EQ(calls.levels.size(), 2u);
}

// Opens the approval sheet over the settings whose choices `calls` records.
void openApprovalSheet(CardFixture& f, SettingsCalls& calls) {
  f.controller->setInputs(settingsInputs(calls));
  f.values->overlayValue = ComposerOverlay::approval;
  f.controller->field().noteBindings();
  f.spin();
}

// The approval sheet lists the modes that are not plan mode, marks the one
// in effect, and a tap on a row tells the owner and closes the sheet; while
// the owner gives a reason against changing, the rows do nothing.
TEST(ComposerCardView, TheApprovalSheetChoosesAModeAndClosesUnlessDisabled) {
  CardFixture f(720);
  ASSERT_NE(f.window, nullptr);
  SettingsCalls calls;
  openApprovalSheet(f, calls);
  QQuickItem* ask = f.find("fixture.composer.approval.mode.ask");
  QQuickItem* full = f.find("fixture.composer.approval.mode.danger-full-access");
  ASSERT_TRUE(ask && full);
  EXPECT_TRUE(ask->isVisible());
  EXPECT_EQ(f.find("fixture.composer.approval.mode.plan"), nullptr);
  EXPECT_LT(ask->mapToScene({0, 0}).y(), full->mapToScene({0, 0}).y());
  // A row speaks its detail line after its title, then why it takes no tap.
  const auto spoken = [&](const char* name) {
    QQuickItem* row = f.find(name);
    return row ? QQmlProperty(row, "Accessible.description", qmlContext(row)).read().toString() : QString("none");
  };
  EXPECT_EQ(spoken("fixture.composer.approval.mode.ask"), QStringLiteral("Asks before edits"));
  EXPECT_EQ(spoken("fixture.composer.approval.mode.danger-full-access"), QString());

  SettingsCalls disabledCalls;
  ComposerInputs disabled = settingsInputs(disabledCalls);
  disabled.approvalContext.disabledReason = "A turn is running";
  f.controller->setInputs(std::move(disabled));
  f.spin();
  EXPECT_EQ(spoken("fixture.composer.approval.mode.ask"), QStringLiteral("Asks before edits. A turn is running"));
  EXPECT_EQ(spoken("fixture.composer.approval.mode.danger-full-access"), QStringLiteral("A turn is running"));
  f.click(f.find("fixture.composer.approval.mode.danger-full-access"));
  EXPECT_TRUE(disabledCalls.modes.empty());
  EXPECT_EQ(f.model->overlay(), "approval");

  f.controller->setInputs(settingsInputs(calls));
  f.spin();
  f.click(f.find("fixture.composer.approval.mode.danger-full-access"));
  EXPECT_EQ(calls.modes, (std::vector<std::string>{"danger-full-access"}));
  EXPECT_EQ(f.model->overlay(), "none");
}

// The card draws with the composer's tokens: a token changed reaches the
// screen (the resting panel's height, the approval card's inset and
// corners, the approval rows' group inset and height, the focused input
// line's side insets).
TEST(ComposerCardView, TheCardDrawsWithTheComposersTokens) {
  CardFixture f(720);
  ASSERT_NE(f.window, nullptr);
  auto* composer = f.composerTokens();
  ASSERT_NE(composer, nullptr);
  QQuickItem* panel = f.find("fixture.composer.panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->height(), 48);
  composer->setProperty("idleHeight", 60);
  f.spin();
  EXPECT_EQ(panel->height(), 60);

  SettingsCalls calls;
  openApprovalSheet(f, calls);
  QQuickItem* card = f.find("fixture.composer.approval.card");
  ASSERT_NE(card, nullptr);
  const auto inset = [&] { return card->x(); };  // from the composer's left edge
  EXPECT_EQ(card->property("radius").toDouble(), 34);
  EXPECT_EQ(inset(), 8);
  composer->setProperty("approvalSheetRadius", 20);
  composer->setProperty("approvalSheetInset", 14);
  f.spin();
  EXPECT_EQ(card->property("radius").toDouble(), 20);
  EXPECT_EQ(inset(), 14);

  // The approval rows: their group's inset and their own height.
  QQuickItem* ask = f.find("fixture.composer.approval.mode.ask");
  ASSERT_NE(ask, nullptr);
  const double rowHeight = ask->height();
  const double rowX = ask->mapToScene({0, 0}).x();
  composer->setProperty("approvalRowVerticalInset", 20);
  composer->setProperty("approvalGroupInset", 30);
  f.spin();
  EXPECT_DOUBLE_EQ(ask->height(), rowHeight + 2 * (20 - 14));
  EXPECT_DOUBLE_EQ(ask->mapToScene({0, 0}).x(), rowX + 30 - 76.0 / 3);
  composer->setProperty("approvalRowMinimumLayoutHeight", rowHeight + 2 * (20 - 14) + 30);
  f.spin();
  EXPECT_DOUBLE_EQ(ask->height(), rowHeight + 2 * (20 - 14) + 30);

  // The card's padding over and under the rows.
  QQuickItem* rows = f.find("fixture.composer.approval.sheet");
  ASSERT_NE(rows, nullptr);
  const auto padding = [&] { return std::pair{rows->y(), card->height() - rows->y() - rows->height()}; };
  EXPECT_EQ(padding(), (std::pair{24.0, 16.0}));
  composer->setProperty("approvalSheetTopPadding", 30);
  composer->setProperty("approvalSheetBottomPadding", 10);
  f.spin();
  EXPECT_EQ(padding(), (std::pair{30.0, 10.0}));

  // Focused, with the sheet closed: the input's own line stands the input
  // inset inside the panel on both sides.
  f.values->overlayValue = ComposerOverlay::none;
  f.controller->field().noteBindings();
  f.spin();
  QQuickItem* input = f.find("fixture.composer.input");
  ASSERT_NE(input, nullptr);
  f.click(input);
  ASSERT_TRUE(f.model->focused());
  QQuickItem* line = f.find("fixture.composer.input-line");
  ASSERT_NE(line, nullptr);
  ASSERT_TRUE(line->isVisible());
  const double across = line->parentItem()->width();
  EXPECT_DOUBLE_EQ(line->x(), 16);
  EXPECT_DOUBLE_EQ(line->width(), across - 2 * 16);
  composer->setProperty("focusedInputHorizontalInset", 24);
  f.spin();
  EXPECT_DOUBLE_EQ(line->x(), 24);
  EXPECT_DOUBLE_EQ(line->width(), across - 2 * 24);

  // The text stands inside the line's top and bottom insets, in whole
  // lines: under them at most the rest of a line beside the bottom inset.
  QQuickItem* view = f.find("fixture.composer.input-view");
  ASSERT_NE(view, nullptr);
  const double textLine = input->property("contentHeight").toDouble() / std::max(input->property("lineCount").toInt(), 1);
  ASSERT_GT(textLine, 0);
  const auto expectInsets = [&](double top, double bottom) {
    const QRectF outer = line->mapRectToScene(QRectF(0, 0, line->width(), line->height()));
    const QRectF inner = view->mapRectToScene(QRectF(0, 0, view->width(), view->height()));
    EXPECT_DOUBLE_EQ(inner.top() - outer.top(), top);
    EXPECT_GE(outer.bottom() - inner.bottom(), bottom);
    EXPECT_LT(outer.bottom() - inner.bottom(), bottom + textLine);
  };
  expectInsets(11, 11);
  composer->setProperty("focusedTextBottomInset", 20);
  f.spin();
  expectInsets(11, 20);
}

// A skill search without a usable skill shows the catalogue's status: the
// load runs when it shows, a failure offers the retry, whose tap loads again.
TEST(ComposerCardView, TheSkillSearchLoadsTheCatalogueAndRetriesOnATap) {
  CardFixture f(480);
  ASSERT_NE(f.window, nullptr);
  testing::AnswerGate<bool> gate;
  ComposerInputs in;
  in.skillsAdmitted = true;
  in.skillHostID = "studio";
  in.reloadSkills = [&gate]() { return gate.answer(); };
  f.controller->setInputs(std::move(in));
  f.spin();
  // The line's case as the card reads it: one of loading, failed and empty.
  const auto shows = [&](const char* state) {
    EXPECT_EQ(f.model->menus().skillCatalogState(), state);
    EXPECT_EQ(f.model->menus().skillCatalogLoading(), state == std::string("loading")) << state;
    EXPECT_EQ(f.model->menus().skillCatalogFailed(), state == std::string("failed")) << state;
    EXPECT_EQ(f.model->menus().skillCatalogEmpty(), state == std::string("empty")) << state;
  };
  shows("");
  QQuickItem* input = f.find("fixture.composer.input");
  ASSERT_NE(input, nullptr);
  f.click(input);
  f.type(QStringLiteral("$"));  // typed: the caret stands after it
  ASSERT_TRUE(f.model->menus().skillSearchShown()) << f.controller->field().draftText() << " at "
                                           << (f.controller->field().selection() ? f.controller->field().selection()->location : -1)
                                           << " focused " << f.model->focused();
  shows("loading");
  ASSERT_EQ(gate.calls, 1);
  gate.release(false);
  f.spin();
  shows("failed");
  QQuickItem* retry = f.find("composer.skill-retry");
  ASSERT_NE(retry, nullptr);
  EXPECT_TRUE(retry->isVisible());
  f.click(retry);
  EXPECT_EQ(gate.calls, 2);
  shows("loading");
  gate.release(true);
  f.spin();
  shows("empty");
  QQuickItem* empty = f.find("composer.skills-empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->isVisible());
  EXPECT_EQ(gate.calls, 2) << "no load without a retry or a new showing";
}

domain::HostSkillEntry pickerSkill(std::string name, domain::SkillSyncState state) {
  domain::HostSkillEntry entry;
  entry.hostID = "studio";
  entry.name = std::move(name);
  entry.path = "skills/" + entry.name;
  entry.bodyHash = "hash";
  entry.state = state;
  return entry;
}

// The skill picker opens with the card: a row that is not ready takes no
// tap, a ready one puts its token into the draft and closes the sheet.
TEST(ComposerCardView, TheSkillPickerInsertsATappedReadySkillAndCloses) {
  CardFixture f(480, [](ComposerInputs& in) {
    in.skillEntries = {pickerSkill("deploy", domain::SkillSyncState::mirrored),
                       pickerSkill("triage", domain::SkillSyncState::stale)};
    in.initialSkillPickerPresented = true;
  });
  ASSERT_NE(f.window, nullptr);
  f.spin();
  QQuickItem* sheet = f.find("fixture.skill.sheet");
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  QQuickItem* triage = f.find("fixture.skill.entry.triage");
  ASSERT_NE(triage, nullptr);
  f.click(triage);
  EXPECT_TRUE(f.model->skillPickerShown());
  EXPECT_EQ(f.controller->field().draftText(), "");
  QQuickItem* deploy = f.find("fixture.skill.entry.deploy");
  ASSERT_NE(deploy, nullptr);
  f.click(deploy);
  EXPECT_EQ(f.controller->field().draftText(),
            domain::ComposerInlineSkill::fromEntry(pickerSkill("deploy", domain::SkillSyncState::mirrored)).token());
  EXPECT_FALSE(f.model->skillPickerShown());
  EXPECT_FALSE(sheet->isVisible());
}

// The capsule beside the card: the model's name, the ring and the
// percentage in one pill, which a tap turns into the details sheet.
TEST(ComposerCardView, TheModelContextCapsuleOpensItsSheet) {
  CardFixture f(
      480,
      [](ComposerInputs& in) {
        in.showsModelControl = true;
        in.modelContext.modelName = "Model A";
        in.modelContext.contextWindow = 1000;
        in.modelContext.usedTokens = 250;
        in.modelContext.pendingRequestedModelID = "model-b";
      },
      "  ModelContextCapsule { anchors.centerIn: parent; details: composerModel.modelDetails }");
  ASSERT_NE(f.window, nullptr);
  testing::activateWindow(f.window);  // Escape closes the sheet below
  f.spin();
  QQuickItem* capsule = f.find("composer.model-context");
  ASSERT_NE(capsule, nullptr);
  ASSERT_TRUE(capsule->isVisible());
  EXPECT_GE(capsule->width(), 44);
  EXPECT_GE(capsule->height(), 44);
  QQuickItem* name = f.find("composer.model-context.name");
  QQuickItem* dot = f.find("composer.model-context.pending");
  QQuickItem* ring = f.find("composer.model-context.ring");
  QQuickItem* percent = f.find("composer.model-context.percent");
  ASSERT_TRUE(name && dot && ring && percent);
  EXPECT_EQ(name->property("text").toString(), QStringLiteral("Model A"));
  EXPECT_EQ(percent->property("text").toString(), QStringLiteral("25%"));
  EXPECT_TRUE(dot->isVisible());
  EXPECT_EQ(ring->width(), 14);
  EXPECT_EQ(ring->height(), 14);
  // In reading order: name, dot, ring, percentage.
  EXPECT_LT(name->mapToScene({0, 0}).x(), dot->mapToScene({0, 0}).x());
  EXPECT_LT(dot->mapToScene({0, 0}).x(), ring->mapToScene({0, 0}).x());
  EXPECT_LT(ring->mapToScene({0, 0}).x(), percent->mapToScene({0, 0}).x());

  f.click(capsule);
  QQuickItem* title = f.find("composer.model-details.title");
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(title->isVisible());
  f.key(Qt::Key_Escape);
  EXPECT_FALSE(title->isVisible());
  EXPECT_FALSE(capsule->property("showDetail").toBool());
}

// The image viewer has a close button, and a zoomed picture follows a drag
// of the pointer as far as it reaches.
TEST(ComposerCardView, TheImageViewerClosesAndAZoomedImagePans) {
  testing::ViewExecutors viewerRun;
  ImageViewerModel viewer(QStringLiteral("photo.png"), std::nullopt, 1, false, false, viewerRun.tasks());
  QImage picture(400, 300, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  viewer.setPreparedImage(picture);
  CardFixture f(480, {},
                "  ImageViewer { id: shown; anchors.fill: parent; model: viewerModel;"
                " property int closes: 0; objectName: \"viewer\"; onCloseRequested: closes += 1 }",
                {{QStringLiteral("viewerModel"), &viewer}});
  ASSERT_NE(f.window, nullptr);
  f.spin();
  QQuickItem* shown = f.find("viewer");
  QQuickItem* image = f.find("fixture.image-viewer.image");
  QQuickItem* close = f.find("image-viewer.close");
  ASSERT_TRUE(shown && image && close);
  EXPECT_TRUE(close->isVisible());
  EXPECT_GE(close->width(), 44);

  // Unzoomed, a drag leaves the picture where it is.
  const QPointF middle(200, 300);
  f.drag(middle, QPointF(-60, 0));
  EXPECT_EQ(image->x(), 0);
  EXPECT_EQ(image->y(), 0);
  viewer.doubleTap();
  f.spin();
  f.drag(middle, QPointF(-60, 30));
  EXPECT_NEAR(viewer.panX(), -60, 8);  // the drag's threshold may take a few points
  EXPECT_NEAR(viewer.panY(), 30, 8);
  EXPECT_NEAR(image->x(), viewer.panX(), 0.5) << "the picture stands where the viewer says";
  EXPECT_NEAR(image->y(), viewer.panY(), 0.5);

  f.click(close);
  EXPECT_EQ(shown->property("closes").toInt(), 1);
}

// The pending queue by pointer: a row dragged by its handle lands between
// the others, a full swipe runs its edge's first action, and the row's menu
// (its "more" button) offers what the swipes do; an attachment line shows
// its picture in a 72-point square.
TEST(ComposerCardView, TheQueuesRowsReorderSwipeAndOfferTheirActions) {
  testing::ViewExecutors queueRun;
  std::vector<std::string> calls;
  PendingQueueActions actions;
  actions.onEdit = [](std::string, std::string) -> support::Task<bool> { co_return true; };
  actions.onCancel = [&](std::string id) -> support::Task<bool> {
    calls.push_back("cancel " + id);
    co_return true;
  };
  actions.onMove = [&](std::vector<std::string> order) -> support::Task<bool> {
    std::string joined = "move";
    for (const auto& id : order) joined += " " + id;
    calls.push_back(joined);
    co_return true;
  };
  actions.onSendNowItemID = [&](std::string id) -> support::Task<bool> {
    calls.push_back("sendNow " + id);
    co_return true;
  };
  const auto queued = [](std::string id, std::vector<domain::InputAttachment> attachments = {}) {
    domain::QueuedInput item;
    item.id = id;
    item.key = domain::ConversationKey{"host-1", "agent-1"};
    item.text = "input " + id;
    item.attachments = std::move(attachments);
    return item;
  };
  domain::InputAttachment photo;
  photo.id = "p";
  photo.outboxKey = "outbox-p";
  photo.mimeType = "image/png";
  photo.state = domain::InputAttachmentState::uploading;
  PendingQueueModel queue({queued("a"), queued("b"), queued("c", {photo})}, actions, std::nullopt, {"a"},
                          std::nullopt, queueRun.tasks());
  CardFixture f(560, {}, "  PendingQueue { x: 0; y: 0; width: 400; model: pendingQueue }",
                {{QStringLiteral("pendingQueue"), &queue}});
  ASSERT_NE(f.window, nullptr);
  const auto settle = [&] { f.spinWith(queueRun); };
  settle();
  QQuickItem* square = f.find("fixture.pending-queue.attachment.p");
  ASSERT_NE(square, nullptr);
  EXPECT_EQ(square->width(), 72);
  EXPECT_EQ(square->height(), 72);

  const auto drag = [&](QQuickItem* item, QPointF by) {
    f.drag(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)), by, 12);
    settle();
  };

  // a's handle to just under b's middle: a lands behind b.
  QQuickItem* handle = f.find("fixture.pending-queue.handle.a");
  QQuickItem* lineB = f.find("fixture.pending-queue.line.b");
  ASSERT_TRUE(handle && lineB);
  ASSERT_TRUE(handle->isVisible());
  const double below = lineB->mapToScene({0, lineB->height() / 2 + 4}).y() -
                       handle->mapToScene({0, handle->height() / 2}).y();
  drag(handle, QPointF(0, below));
  EXPECT_EQ(calls, (std::vector<std::string>{"move b a c"}));

  // b swiped fully toward the leading edge: withdrawn.
  drag(f.find("fixture.pending-queue.face.b"), QPointF(-320, 0));
  EXPECT_EQ(calls.back(), "cancel b");
  // a swiped fully the other way: sent at once.
  drag(f.find("fixture.pending-queue.face.a"), QPointF(320, 0));
  EXPECT_EQ(calls.back(), "sendNow a");
  // A short swipe opens the trailing actions and runs nothing.
  const std::size_t before = calls.size();
  drag(f.find("fixture.pending-queue.face.c"), QPointF(-90, 0));
  EXPECT_EQ(calls.size(), before);
  QQuickItem* trailing = f.find("fixture.pending-queue.trailing.c");
  ASSERT_NE(trailing, nullptr);
  EXPECT_TRUE(trailing->isVisible());
  EXPECT_EQ(trailing->width(), 128) << "withdraw and edit";

  // Without a swipe: the "more" button's menu.
  QQuickItem* more = f.find("fixture.pending-queue.more.b");
  ASSERT_NE(more, nullptr);
  EXPECT_TRUE(more->isVisible());
  EXPECT_GE(more->width(), 44);
  f.click(more);
  QObject* menu = f.find("fixture.pending-queue.line.b")->findChild<QObject*>(QStringLiteral("fixture.pending-queue.menu.b"));
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->property("visible").toBool()) << "the more button opens the row's menu";
  QObject* editItem = nullptr;
  for (QObject* object : menu->findChildren<QObject*>()) {
    if (object->objectName() == QLatin1String("fixture.pending-queue.menu.edit")) editItem = object;
  }
  ASSERT_NE(editItem, nullptr);
  EXPECT_TRUE(editItem->property("visible").toBool());
  QMetaObject::invokeMethod(editItem, "triggered");
  settle();
  EXPECT_FALSE(queue.editingId().isEmpty());
}

// A reject swipe let go where the reject line's "Undo" comes up stays
// staged (the release is the swipe's, not a tap on "Undo"), and its countdown
// ends in the deny; while the card moves, the allow or deny ground stands in
// the card's place behind it.
TEST(NeedsYouCardQueueView, ARejectSwipeIsNotUndoneByItsOwnReleaseAndItsGroundStaysPut) {
  using namespace std::chrono_literals;
  testing::ViewExecutors cardRun;
  std::vector<std::string> sent;
  domain::PermissionRequest request;
  request.id = "r";
  request.title = "Run tests";
  request.kind = domain::PermissionKind::tool;
  request.detailText = "npm test";
  request.actions = {{"deny", "Deny", domain::PermissionActionStyle::deny},
                     {"allow", "Allow", domain::PermissionActionStyle::approve}};
  NeedsYouQueueModel queue(
      PermissionInteractionConfiguration{0.5, 1s, 3s},
      [&sent](domain::PermissionRequest, domain::PermissionAction action) -> support::Task<PermissionSubmitState> {
        sent.push_back(action.id);
        co_return PermissionSubmitState::of(PermissionSubmitState::Kind::rejected);
      },
      nullptr, cardRun.tasks());
  queue.setRequests(request, std::nullopt);
  cardRun.advance(PermissionDecisionGuard::kHold);  // shown a moment: it takes a swipe
  PermissionCardModel card(request, PermissionCard::Presentation::record, PermissionCard::LayoutStyle::card,
                           PermissionSubmitState::of(PermissionSubmitState::Kind::idle), std::nullopt, true,
                           [](domain::PermissionAction) -> support::Task<PermissionSubmitState> {
                             co_return PermissionSubmitState::of(PermissionSubmitState::Kind::accepted);
                           },
                           cardRun.tasks());
  // The queue stands on the window's bottom edge, as above a composer: the
  // reject line that comes up under it lifts the card.
  // Under it, a control that counts the clicks that reach it: a swipe's
  // release is no click of anything below the card.
  CardFixture f(360, {},
                "  MouseArea { objectName: \"under\"; anchors.fill: parent; property int clicks: 0;"
                " onClicked: clicks += 1 }\n"
                "  NeedsYouCardQueue { model: needsYouQueue; currentCard: needsYouFront; x: 16; width: 368;"
                " anchors.bottom: parent.bottom; anchors.bottomMargin: 8 }",
                {{QStringLiteral("needsYouQueue"), &queue}, {QStringLiteral("needsYouFront"), &card}});
  ASSERT_NE(f.window, nullptr);
  const auto settle = [&] { f.spinWith(cardRun); };
  settle();
  QQuickItem* front = f.find("needs-you.card.current");
  ASSERT_NE(front, nullptr);
  // Pressed near the card's top-right corner, moved toward the leading edge
  // past the reject threshold, let go near its top-left.
  const QPointF from = front->mapToScene(QPointF(front->width() - 24, 12));
  f.press(from);
  QPointF at = from;
  for (int step = 1; step <= 10; ++step) {
    at = QPointF(from.x() - 26 * step, from.y() + step / 5.0);
    f.move(at);
  }
  settle();
  QQuickItem* ground = f.find("needs-you.backdrop");
  EXPECT_NE(ground, nullptr);
  EXPECT_EQ(queue.feedback(), "behindCard");
  EXPECT_LT(front->x(), 0);
  if (ground) {
    EXPECT_TRUE(ground->isVisible()) << "the ground shows while the card moves";
    EXPECT_EQ(ground->x(), 0) << "and stays in the card's place";
    EXPECT_EQ(ground->width(), front->width());
  }
  f.release(at);
  settle();
  EXPECT_EQ(queue.phase(), "rejectStaged") << "the release undid nothing";
  EXPECT_EQ(f.find("under")->property("clicks").toInt(), 0) << "the swipe's release clicked nothing";
  cardRun.clock.advance(3100ms);
  settle();
  EXPECT_EQ(sent, std::vector<std::string>{"deny"});
}

// An open thinking section draws its sections' text through the Markdown
// view: the agent's emphasis and code are styled, never shown as marks.
TEST(ThinkingSectionView, TheSectionsTextIsDrawnAsMarkdown) {
  ThinkingSectionModel thinking("**Planning**\nLook at *these* tests and run `make check`.", false, true, {});
  CardFixture f(320, {}, "  ThinkingSection { x: 16; y: 16; width: 368; model: thinkingModel }",
                {{QStringLiteral("thinkingModel"), &thinking}});
  ASSERT_NE(f.window, nullptr);
  f.spin();
  ASSERT_TRUE(thinking.showsSections());
  QQuickItem* body = f.find("fixture.thinking.body");
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(body->isVisible());
  EXPECT_TRUE(body->inherits("QQuickItem"));
  EXPECT_GT(body->height(), 0);
  QObject* markdown = body->property("model").value<QObject*>();
  ASSERT_NE(markdown, nullptr) << "the body is a Markdown view";
  EXPECT_EQ(markdown->property("content").toString(), QStringLiteral("Look at *these* tests and run `make check`."));
  // No label on screen shows the raw marks.
  std::vector<QQuickItem*> open{f.window->contentItem()};
  while (!open.empty()) {
    QQuickItem* item = open.back();
    open.pop_back();
    const QString shown = item->property("text").toString();
    EXPECT_FALSE(item->isVisible() && shown.contains(QStringLiteral("*these*"))) << shown.toStdString();
    for (QQuickItem* child : item->childItems()) open.push_back(child);
  }
}

// A thinking section's text is set apart from the reply: the footnote's
// size and the secondary ink, on the light path and once settled, light
// and dark.
TEST(ThinkingSectionView, TheSectionsTextIsSetInTheFootnoteAndTheSecondaryInk) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    ThinkingSectionModel thinking("**Planning**\nLook at *these* tests.\n\n- then run them", false, true, {});
    CardFixture f(320, {}, "  ThinkingSection { x: 16; y: 16; width: 368; model: thinkingModel }",
                  {{QStringLiteral("thinkingModel"), &thinking}});
    ASSERT_NE(f.window, nullptr);
    f.theme.setDark(dark);
    f.spin();
    QQuickItem* body = f.find("fixture.thinking.body");
    ASSERT_NE(body, nullptr);
    QObject* view = body->property("model").value<QObject*>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->property("footnote").toBool());
    EXPECT_TRUE(view->property("rendersProcessText").toBool());
    QQuickItem* blocks = f.find("markdown.blocks");
    ASSERT_NE(blocks, nullptr);
    auto* rows = qobject_cast<AgentMarkdownBlocksModel*>(blocks->property("model").value<QObject*>());
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->rows().size(), 2u);
    const double footnote = prose::proseFootnotePointSize(f.theme.textScale());
    EXPECT_LT(footnote, prose::proseBodyPointSize(f.theme.textScale()));
    // The size the theme's footnote token draws at, not one of the prose's own.
    EXPECT_EQ(static_cast<int>(prose::wholePoints(footnote)), f.theme.font(QStringLiteral("footnote")).pixelSize());
    const QColor secondary = f.theme.color(QStringLiteral("contentSecondary"));
    for (std::size_t i = 0; i < rows->rows().size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_DOUBLE_EQ(rows->rows()[i].pointSize, footnote);
      const auto label = rows->label(i).value<StyledText>();
      ASSERT_FALSE(label.runs.empty());
      for (const StyledRun& run : label.runs) {
        if (run.image) continue;
        EXPECT_EQ(run.format.font().pixelSize(), static_cast<int>(prose::wholePoints(footnote))) << run.text.toStdString();
        EXPECT_EQ(run.format.foreground().color(), secondary) << run.text.toStdString();
      }
    }
    // The item's marker column is measured at the footnote's size too.
    const BulletMetrics reply = bulletMetrics(1, prose::proseBodyPointSize(f.theme.textScale()));
    EXPECT_LT(rows->rows()[1].bulletWidth, reply.minimumWidth + reply.trailingPadding);
  }
}

// The disclosure opens and closes the sections with a spring that runs on
// after the tap (the sections stay made while they close); with reduced
// motion the change is whole at once.
TEST(ThinkingSectionView, TheSectionsOpenAndCloseWithASpringAndAtOnceWithReducedMotion) {
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    ThinkingSectionModel thinking("**Planning**\nLook at the tests.", false, true, {});
    CardFixture f(320, {}, "  ThinkingSection { x: 16; y: 16; width: 368; model: thinkingModel }",
                  {{QStringLiteral("thinkingModel"), &thinking}});
    ASSERT_NE(f.window, nullptr);
    f.theme.setReduceMotionOverride(reduced);
    f.spin();
    QQuickItem* content = f.find("fixture.thinking.content");
    ASSERT_NE(content, nullptr);
    QQuickItem* reveal = content->parentItem();
    const double full = content->implicitHeight();
    ASSERT_GT(full, 0);
    EXPECT_DOUBLE_EQ(reveal->height(), full);
    const auto waitFor = [&](const std::function<bool()>& done) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // catches a hang only
      while (!done() && std::chrono::steady_clock::now() < deadline) {
        f.spin();
        QTest::qWait(5);
      }
      return done();
    };
    const auto shown = [&] { return reveal->property("shown").toDouble(); };
    thinking.toggle();
    ASSERT_FALSE(thinking.showsSections());
    if (reduced) {
      EXPECT_EQ(shown(), 0);
      EXPECT_FALSE(reveal->isVisible());
    } else {
      // The close has only begun: the sections are still there, whole.
      EXPECT_EQ(shown(), 1);
      EXPECT_TRUE(reveal->isVisible());
      ASSERT_TRUE(waitFor([&] { return shown() > 0 && shown() < 1; }));
      EXPECT_TRUE(reveal->clip());
      EXPECT_GT(reveal->height(), 0);
      EXPECT_LT(reveal->height(), full);
      ASSERT_TRUE(waitFor([&] { return !reveal->isVisible(); }));
    }
    thinking.toggle();
    ASSERT_TRUE(thinking.showsSections());
    EXPECT_EQ(shown(), reduced ? 1 : 0);
    ASSERT_TRUE(waitFor([&] { return reveal->height() == full && !reveal->clip(); }));
    EXPECT_TRUE(reveal->isVisible());
  }
}

// The plan sheet's second button says "skip" over an empty note and "send"
// once the user typed one, whether or not the owner writes the note back.
TEST(PlanExecuteSheetView, TheSkipOrSendLabelFollowsTheTypedNote) {
  CardFixture f(480, {}, "  PlanExecuteSheet { x: 16; y: 16; width: 368; title: \"Plan\"; canReject: true }");
  ASSERT_NE(f.window, nullptr);
  f.spin();
  QQuickItem* note = f.find("conversation.plan-note");
  QQuickItem* button = f.find("conversation.plan-skip-send");
  ASSERT_TRUE(note && button);
  EXPECT_EQ(button->property("label").toString(), keyText("plan.sheet.skip"));
  f.click(note);
  f.type(QStringLiteral("Keep the old client"));
  EXPECT_EQ(note->property("text").toString(), QStringLiteral("Keep the old client"));
  EXPECT_EQ(button->property("label").toString(), keyText("plan.sheet.send"));
  for (int i = 0; i < 19; ++i) f.key(Qt::Key_Backspace);
  EXPECT_EQ(button->property("label").toString(), keyText("plan.sheet.skip"));
}

// The permission dock shows a scroll bar only while its content overhangs
// it: a card that fits (also within the half point a measure ignores) draws
// none.
TEST(PermissionDockView, AScrollBarOnlyWhileTheContentOverhangs) {
  struct Case {
    const char* name;
    double content;
    bool bar;
  };
  for (const Case& c : {Case{"fits", 120, false}, Case{"fits within half a point", 400.4, false},
                        Case{"overhangs", 640, true}}) {
    CardFixture f(720, {},
                  "  PermissionDock { objectName: \"dock\"; x: 16; y: 16; width: 368; maximumHeight: 400\n"
                  "    Rectangle { width: parent.width; height: " +
                      QByteArray::number(c.content) + "; color: \"gray\" } }");
    ASSERT_NE(f.window, nullptr) << c.name;
    f.spin();
    QQuickItem* dock = f.find("dock");
    QQuickItem* bar = f.find("permission.dock.scroll-bar");
    ASSERT_TRUE(dock && bar) << c.name;
    EXPECT_EQ(bar->isVisible(), c.bar) << c.name << " at " << dock->height();
    EXPECT_LE(dock->height(), 400.5) << c.name;
  }
}

// An attention deck 400 points wide under a bar with 612 points below it,
// 12 of them its margin from the window's foot (600 offered the card), over
// the model named attentionDeck: a header 40 high, a body `body` high and a
// composer 100 high.
QByteArray deckOfPieces(int body) {
  return "  AttentionCardDeck { x: 0; y: 0; width: 400; room: 612; screenHeight: 612; margin: 12\n"
         "    composerHeight: 100; deck: attentionDeck\n"
         "    header: Rectangle { objectName: \"header\"; implicitHeight: 40; color: \"gray\" }\n"
         "    body: Rectangle { implicitHeight: " + QByteArray::number(body) + "; color: \"silver\" }\n"
         "    composer: Rectangle { objectName: \"composer\"; implicitHeight: 100; color: \"gray\" } }";
}

// The attention deck draws its card at the budget the deck computes from
// what the card's pieces measure, and its page control selects a page.
TEST(AttentionCardDeckView, TheCardStandsAtItsBudgetAndItsPagesSelect) {
  AttentionDeckModel deck;
  deck.setQualified({{"host", "a"}, {"host", "b"}});
  CardFixture f(720, {}, deckOfPieces(900), {{QStringLiteral("attentionDeck"), &deck}});
  ASSERT_NE(f.window, nullptr);
  f.spin();
  QQuickItem* card = f.find("attention.card");
  QQuickItem* body = f.find("attention.card.body");
  ASSERT_TRUE(card && body);
  // 600 less the page control: the budget's margin above the card would
  // leave a strip too short to show anything, so the card takes it.
  EXPECT_EQ(deck.cardHeight(), 548) << "600 less the page control";
  EXPECT_EQ(card->width(), 368);
  EXPECT_EQ(card->height(), deck.cardHeight());
  EXPECT_EQ(body->height(), deck.bodyHeight());
  EXPECT_EQ(body->height(), 548 - 40 - 100);
  QQuickItem* page = f.find("attention.page.host/b");
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->isVisible());
  f.click(page);
  EXPECT_EQ(deck.current().value("agentID").toString(), "b");
}

// With motion the card's page follows a sideways drag (a little past the
// last page), and after a turn the new page slides in from the side it
// comes from to its place; the composer's piece does not move.
TEST(AttentionCardDeckView, ThePageFollowsADragAndSlidesInAfterATurn) {
  AttentionDeckModel deck;
  deck.setQualified({{"host", "a"}, {"host", "b"}});
  CardFixture f(720, {}, deckOfPieces(200), {{QStringLiteral("attentionDeck"), &deck}});
  ASSERT_NE(f.window, nullptr);
  f.theme.setReduceMotionOverride(false);
  f.spin();
  ASSERT_FALSE(deck.reduceMotion());
  QQuickItem* page = f.find("attention.card.page");
  QQuickItem* header = f.find("header");
  QQuickItem* composer = f.find("composer");
  ASSERT_TRUE(page && header && composer);
  const double composerX = composer->mapToScene(QPointF()).x();
  std::vector<double> slides;
  QObject::connect(&deck, &AttentionDeckModel::slid, [&](double from) { slides.push_back(from); });
  const auto settled = [&] {
    QElapsedTimer bound;
    bound.start();
    while (page->x() != 0 && bound.elapsed() < 120000) f.spin();
    return page->x() == 0;
  };

  // Toward the leading edge, past the distance: followed, then the next page.
  const QPointF from = header->mapToScene(QPointF(header->width() / 2, header->height() / 2));
  f.press(from);
  for (int step = 1; step <= 10; ++step) f.move(from + QPointF(-15.0 * step, 0));
  f.spin();
  EXPECT_DOUBLE_EQ(page->x(), -150);
  EXPECT_DOUBLE_EQ(composer->mapToScene(QPointF()).x(), composerX);
  f.release(from + QPointF(-150, 0));
  ASSERT_EQ(deck.current().value("agentID").toString(), "b");
  EXPECT_EQ(slides, (std::vector<double>{-150 + deck.cardWidth()})) << "in from beside where the old one was let go";
  // Set as the release is handled, before any frame moves it.
  EXPECT_DOUBLE_EQ(page->x(), slides.front());
  EXPECT_TRUE(settled());

  // Past the last page the page gives a fifth of the drag and goes back.
  f.press(from);
  for (int step = 1; step <= 10; ++step) f.move(from + QPointF(-15.0 * step, 0));
  f.spin();
  EXPECT_DOUBLE_EQ(page->x(), -30);
  f.release(from + QPointF(-150, 0));
  EXPECT_EQ(deck.current().value("agentID").toString(), "b");
  EXPECT_DOUBLE_EQ(page->x(), -30) << "back from where it was let go";
  EXPECT_TRUE(settled());
}

// A sideways scroll over the card (a touchpad's two fingers, in the
// wheel's degrees as X11 gives them) turns the page once per gesture; a
// vertical one turns nothing.
TEST(AttentionCardDeckView, ASidewaysScrollOverTheCardTurnsThePageOncePerGesture) {
  AttentionDeckModel deck;
  deck.setQualified({{"host", "a"}, {"host", "b"}, {"host", "c"}});
  CardFixture f(720, {}, deckOfPieces(200), {{QStringLiteral("attentionDeck"), &deck}});
  ASSERT_NE(f.window, nullptr);
  deck.setClock(&f.run.clock);
  f.spin();
  QQuickItem* header = f.find("header");
  ASSERT_NE(header, nullptr);
  const QPointF at = header->mapToScene(QPointF(header->width() / 2, header->height() / 2));
  const auto scroll = [&](QPoint angle) {
    QWheelEvent event(at, f.window->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(f.window, &event);
    f.spin();
  };
  const auto shown = [&] { return deck.current().value("agentID").toString().toStdString(); };
  scroll({0, -360});
  EXPECT_EQ(shown(), "a") << "scrolled up or down";
  for (int i = 0; i < 4; ++i) scroll({-60, 0});
  EXPECT_EQ(shown(), "b") << "one page for the whole gesture";
  f.run.clock.advance(std::chrono::milliseconds(400));
  scroll({-240, 0});
  EXPECT_EQ(shown(), "c");
  f.run.clock.advance(std::chrono::milliseconds(400));
  scroll({240, 0});
  EXPECT_EQ(shown(), "b");
}

// The model details sheet follows the composer's flag both ways: an escape
// closes it and tells the composer, and it opens again the next time.
TEST(ComposerCardView, TheModelDetailsSheetClosesOnEscapeAndOpensAgain) {
  CardFixture f(480, [](ComposerInputs& in) {
    in.showsModelControl = true;
    in.modelContext.modelName = "Model A";
    in.modelContext.contextWindow = 1000;
    in.modelContext.usedTokens = 250;
  });
  ASSERT_NE(f.window, nullptr);
  testing::activateWindow(f.window);
  f.spin();
  for (int round = 0; round < 2; ++round) {
    f.model->openModelDetails();
    f.spin();
    QQuickItem* title = f.find("composer.model-details.title");
    ASSERT_NE(title, nullptr) << round;
    EXPECT_TRUE(title->isVisible()) << round;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(f.window, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(f.window, &release);
    f.spin();
    EXPECT_FALSE(f.model->modelDetailsShown()) << round;
    EXPECT_FALSE(title->isVisible()) << round;
  }
}

// While a turn runs and there is nothing to send, the dictation panel's
// right-hand button is the stop button, which interrupts the turn; with a
// draft it is the dictation's send. The cancel on the left sits on the
// composer's button face.
TEST(ComposerCardView, TheDictationPanelStopsTheTurnWhenThereIsNothingToSend) {
  CardFixture f(320);
  ASSERT_NE(f.window, nullptr);
  int interrupts = 0;
  ComposerInputs in;
  in.turnActive = true;
  in.dictationAdmitted = true;
  in.onInterrupt = [&interrupts] { ++interrupts; };
  ComposerDictation dictation;
  dictation.start = []() -> support::Task<void> { co_return; };
  dictation.finish = [](std::string draft) -> support::Task<std::string> { co_return draft; };
  dictation.cancel = []() -> support::Task<void> { co_return; };
  dictation.levels = [] { return std::optional<support::AsyncStream<float>>(); };
  in.dictation = dictation;
  f.controller->setInputs(std::move(in));
  f.spin();
  QQuickItem* mic = f.find("fixture.composer.dictation");
  ASSERT_NE(mic, nullptr);
  ASSERT_TRUE(mic->isVisible());
  f.model->sending().startDictation();  // the mic's action
  f.spin();
  ASSERT_EQ(f.model->sending().dictationState(), "recording");
  ASSERT_EQ(f.model->sending().slot(), "stop");
  QQuickItem* bar = f.find("fixture.composer.dictation.bar");
  ASSERT_NE(bar, nullptr);
  QQuickItem* surface = f.find("fixture.composer.surface");
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->property("radius").toDouble(), 28) << "the dictation panel's own corners";
  QQuickItem* cancelFace = f.find("fixture.composer.dictation.cancel-face");
  ASSERT_NE(cancelFace, nullptr);
  EXPECT_TRUE(cancelFace->isVisible());
  EXPECT_EQ(cancelFace->width(), 32);
  auto* composer = f.composerTokens();
  ASSERT_NE(composer, nullptr);
  composer->setProperty("buttonFaceSide", 36);
  f.spin();
  EXPECT_EQ(cancelFace->width(), 36);
  EXPECT_EQ(cancelFace->property("radius").toDouble(), 18);
  composer->setProperty("buttonFaceSide", 32);
  f.spin();
  QQuickItem* stop = nullptr;
  for (QQuickItem* child : bar->childItems()) {
    if (child->objectName() == QLatin1String("fixture.composer.stop")) stop = child;
  }
  ASSERT_NE(stop, nullptr);
  EXPECT_TRUE(stop->isVisible());
  QQuickItem* send = f.find("fixture.composer.dictation.send");
  ASSERT_NE(send, nullptr);
  EXPECT_FALSE(send->isVisible());
  f.click(stop);
  EXPECT_EQ(interrupts, 1);
  EXPECT_EQ(f.model->sending().dictationState(), "recording") << "stopping the turn leaves the dictation running";
}

// A window of any body, for the small shared views.
struct WindowFixture : testing::WindowViews {
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;

  explicit WindowFixture(const QByteArray& body) {
    ui::TolmL10n::setLanguageOverride("en");
    theme.setReduceMotionOverride(true);
    ui::installUiModule(engine, theme, ui::findResourceBundle());
    ui::installConversationModule(engine, environment);
    engine.loadData("import QtQuick\nimport QtQuick.Window\nimport Varn.Ui 1.0\nimport Varn.Conversation 1.0\n"
                    "Window { id: win; visible: true; width: 400; height: 400\n" + body + "\n}");
    if (!engine.rootObjects().isEmpty()) window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  }
  ~WindowFixture() {
    for (QObject* root : engine.rootObjects()) delete root;
  }
  void spin() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  QObject* find(const char* name) { return window->findChild<QObject*>(QLatin1String(name)); }
  // A press and release at the item's centre, as the pointer gives them.
  void click(QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    ASSERT_NE(item, nullptr);
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QMouseEvent press(QEvent::MouseButtonPress, at, at, item->window()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(item->window(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, item->window()->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(item->window(), &release);
    spin();
  }
};

TEST(DirectoryIssueButtonView, RetryClosesThePopoverFirstAndRunsOnlyFromItsButton) {
  WindowFixture f(
      "property var retries: []\n"
      "DirectoryIssueButton { objectName: 'issue'; iconOnly: true; title: 'Host unreachable';"
      " detail: 'The host did not answer.'; onRetry: win.retries = win.retries.concat([expanded]) }");
  ASSERT_NE(f.window, nullptr);
  f.spin();
  QObject* button = f.find("issue");
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->property("expanded").toBool());
  f.click(button);
  EXPECT_TRUE(button->property("expanded").toBool());
  EXPECT_TRUE(f.window->property("retries").toList().isEmpty());  // opening retries nothing
  QObject* retry = f.find("new-thread.directory-detail.retry");
  ASSERT_NE(retry, nullptr);
  f.click(retry);
  const QVariantList retries = f.window->property("retries").toList();
  ASSERT_EQ(retries.size(), 1);
  EXPECT_FALSE(retries[0].toBool()) << "the popover is closed when retry runs";
  EXPECT_FALSE(button->property("expanded").toBool());
}

TEST(SelectorPanelContentHeightReaderView, ReportsWhenShownAndOnEveryChange) {
  WindowFixture f(
      "property var reports: []\n"
      "Item { objectName: 'content'; width: 100; height: 30\n"
      "  SelectorPanelContentHeightReader { anchors.fill: parent; onReport: (h) => win.reports = win.reports.concat([h]) } }");
  ASSERT_NE(f.window, nullptr);
  f.spin();
  QObject* content = f.find("content");
  ASSERT_NE(content, nullptr);
  content->setProperty("height", 50);
  f.spin();
  content->setProperty("height", 50);
  f.spin();
  const QVariantList reports = f.window->property("reports").toList();
  ASSERT_GE(reports.size(), 2);
  EXPECT_DOUBLE_EQ(reports.front().toDouble(), 30);
  EXPECT_DOUBLE_EQ(reports.back().toDouble(), 50);
  EXPECT_EQ(reports.size(), 2) << "an unchanged height reports nothing";
}

}  // namespace composer_view_test
}  // namespace varn::ui::conversation
