// The conversation screen in a window, drawn offscreen: the composer docked
// under the timeline is the list's bottom inset, so a composer that grows by
// lines never covers the last lines while the list follows its tail; the
// composer takes the focus on entry; the prose the reader sees is recorded
// as read; and dictation ends when the screen goes.
#include <gtest/gtest.h>

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>
#include <string>
#include <vector>

#include "domain/history_replacement.h"
#include "domain/tolm_change.h"
#include "domain/tolm_snapshot.h"
#include "session/navigation_state.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/conversation_qml.h"
#include "ui/conversation/testing/fixture_message.h"
#include "ui/conversation/tests/window_settle.h"
#include "ui/conversation/timeline/conversation_screen_model.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/theme/l10n.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/ui_qml.h"

namespace varn::ui::conversation {
namespace conversation_screen_view_test {

using domain::ChatMessage;
using domain::MessagePart;
using domain::MessageRole;

std::vector<ChatMessage> conversation() {
  std::vector<ChatMessage> messages;
  for (int i = 1; i <= 6; ++i) {
    const std::string n = std::to_string(i);
    messages.push_back(testing::fixtureMessage("u" + n, MessageRole::user, "t" + n,
                                               {MessagePart::text("Question " + n + "?")}, i * 2));
    messages.push_back(testing::fixtureMessage(
        "a" + n, MessageRole::agent, "t" + n,
        {MessagePart::text("Answer " + n + ": a paragraph long enough to wrap across the width of the list twice "
                           "over, so that the rows stand tall.")},
        i * 2 + 1));
  }
  return messages;
}

// Replies whose prose takes far more room than a row is first given: the
// list places rows at estimated heights until it has made them.
std::vector<ChatMessage> tallConversation() {
  std::vector<ChatMessage> messages = conversation();
  std::string tall;
  for (int paragraph = 1; paragraph <= 30; ++paragraph) {
    tall += "Paragraph " + std::to_string(paragraph) +
            " of a long answer, long enough to wrap across the width of the list.\n\n";
  }
  for (ChatMessage& message : messages) {
    if (message.id == "a1" || message.id == "a2" || message.id == "a3") message.parts = {MessagePart::text(tall)};
  }
  return messages;
}

struct ScreenWindow : testing::WindowViews {
  support::StreamContinuation<domain::TolmChange> feed;
  std::vector<std::string> steps;  // the dictation's
  std::vector<std::string> read;
  std::vector<session::ThreadReadingState> saved;
  std::unique_ptr<ConversationScreenModel> screen;
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
  QStringList warnings;  // what the engine printed of the screen's QML

  // `stored`: the reading position the conversation opens at.
  explicit ScreenWindow(std::optional<session::ThreadReadingState> stored = std::nullopt,
                        std::vector<ChatMessage> messages = conversation()) {
    ui::TolmL10n::setLanguageOverride("en");
    theme.setReduceMotionOverride(true);
    ConversationScreenModel::Options options;
    options.key = domain::ConversationKey{"h1", "a1"};
    options.owner.changes = [this] {
      auto [stream, continuation] = support::makeAsyncStream<domain::TolmChange>();
      feed = continuation;
      return std::move(stream);
    };
    options.owner.window = [messages]() -> support::Task<domain::TolmSnapshot> {
      domain::TolmSnapshot window;
      window.messages = messages;
      co_return window;
    };
    options.owner.readingState = [stored]() -> support::Task<std::optional<session::ThreadReadingState>> {
      co_return stored;
    };
    options.owner.saveReadingState = [this](session::ThreadReadingState state) -> support::Task<void> {
      saved.push_back(std::move(state));
      co_return;
    };
    options.owner.recordReads = [this](std::vector<ChatMessage> messages) -> support::Task<void> {
      for (const ChatMessage& m : messages) read.push_back(m.id);
      co_return;
    };
    options.composer.focusOnEntry = true;
    options.composer.dictationAdmitted = true;
    options.composer.onSend = [](std::string, std::vector<domain::InputAttachment>,
                                 std::optional<std::string>) -> support::Task<ComposerSendOutcome> {
      co_return ComposerSendOutcome::delivered;
    };
    ComposerDictation dictation;
    dictation.start = [this]() -> support::Task<void> {
      steps.push_back("start");
      co_return;
    };
    dictation.finish = [](std::string draft) -> support::Task<std::string> { co_return draft; };
    dictation.cancel = [this]() -> support::Task<void> {
      steps.push_back("cancel");
      co_return;
    };
    dictation.levels = [] { return std::optional<support::AsyncStream<float>>(); };
    options.composer.dictation = dictation;
    options.tasks = run.tasks();
    options.clock = std::shared_ptr<support::Clock>(&run.clock, [](support::Clock*) {});
    options.environment = &environment;
    options.reduceMotion = true;
    screen = std::make_unique<ConversationScreenModel>(std::move(options));
    ui::installUiModule(engine, theme, ui::findResourceBundle());
    ui::installConversationModule(engine, environment);
    engine.rootContext()->setContextProperty("screenModel", screen.get());
    QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& errors) {
      for (const QQmlError& error : errors) warnings.push_back(error.toString());
    });
    engine.loadData(
        "import QtQuick\nimport QtQuick.Window\nimport Varn.Ui 1.0\nimport Varn.Conversation 1.0\n"
        "Window { visible: true; width: 420; height: 640\n"
        "  ConversationScreen { anchors.fill: parent; screen: screenModel; title: 'Fixture' } }");
    if (!engine.rootObjects().isEmpty()) window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    // The opening: the window read, the tail settled over its passes.
    for (int pass = 0; pass < 12 && screen->timeline().awaitingInitialAnchor(); ++pass) {
      run.advance(std::chrono::milliseconds(40), std::chrono::milliseconds(40));
      spin();
    }
    spin();
  }
  ~ScreenWindow() { close(); }

  void close() {
    engine.clearComponentCache();
    for (QObject* root : engine.rootObjects()) delete root;
    window = nullptr;
    spin();
  }
  void spin() { testing::settleWindow(run, window); }
  QRectF rectOf(const char* name) {
    QQuickItem* item = window ? testing::findItem(window->contentItem(), name) : nullptr;
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
  }
};

// The last row's bottom stands above the dock's top while the list follows:
// after it opens, as the composer takes three more lines, and as a longer
// reply comes in under it.
TEST(ConversationScreenView, AGrowingComposerNeverCoversTheLastLines) {
  ScreenWindow w;
  ASSERT_NE(w.window, nullptr);
  ASSERT_FALSE(w.screen->timeline().awaitingInitialAnchor());
  const auto lastLineShows = [&](const char* row) {
    const QRectF last = w.rectOf(row);
    const QRectF dock = w.rectOf("conversation.dock");
    EXPECT_FALSE(last.isEmpty()) << row;
    EXPECT_LE(last.bottom(), dock.top() + 0.5) << row << " ends at " << last.bottom() << ", the dock starts at "
                                                << dock.top();
    EXPECT_GT(last.bottom(), dock.top() - 120) << "the list stands at its tail";
  };
  lastLineShows("message-a6");

  // A reader who touched the list and let go at its tail follows it from
  // now on: sizes that change no longer keep the bottom by themselves.
  w.screen->timeline().reportUserScrolling(true);
  w.screen->timeline().reportUserScrolling(false);
  ASSERT_FALSE(w.screen->timeline().browsing());
  w.screen->composer().setFocused(true);
  w.spin();
  const double before = w.rectOf("conversation.dock").height();
  w.screen->composer().edit(QStringLiteral("One\nTwo\nThree\nFour\nFive\nSix\nSeven"));
  w.spin();
  EXPECT_GT(w.rectOf("conversation.dock").height(), before + 30) << "the composer took its lines";
  lastLineShows("message-a6");

  ChatMessage asked =
      testing::fixtureMessage("u7", MessageRole::user, "t7", {MessagePart::text("And one more?")}, 14);
  ChatMessage more = testing::fixtureMessage(
      "a7", MessageRole::agent, "t7",
      {MessagePart::text("A reply that came in under the composer, long enough to take two lines of the list.")}, 15);
  w.feed.yield(domain::change::MessagesUpserted{{asked, more}, domain::MessageSource::live});
  for (int frame = 0; frame < 10; ++frame) {
    w.run.advance(std::chrono::milliseconds(16), std::chrono::milliseconds(16));
    w.screen->listModel().advanceFrame(w.run.clock.now().secondsSince2001);
    w.spin();
  }
  lastLineShows("message-a7");
  EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join(QLatin1Char('\n')).toStdString();
}

// A history replacement re-reads the conversation under new ids (every row
// goes and comes again): a list that followed its tail stands at the new
// tail, not at its top.
TEST(ConversationScreenView, AReplacedHistoryKeepsAFollowingListAtItsTail) {
  ScreenWindow w;
  ASSERT_NE(w.window, nullptr);
  w.screen->timeline().reportUserScrolling(true);
  w.screen->timeline().reportUserScrolling(false);
  ASSERT_FALSE(w.screen->timeline().browsing());

  domain::TranscriptHistoryReplacement replacement;
  replacement.agentID = "a1";
  replacement.retiredEpoch = "s";
  replacement.epoch = "s2";
  for (ChatMessage message : conversation()) {
    message.id = "again-" + message.id;
    message.position = domain::TranscriptCoordinate{"s2", message.position->value};
    replacement.messages.push_back(std::move(message));
  }
  w.feed.yield(domain::change::HistoryReplaced{replacement});
  for (int frame = 0; frame < 10; ++frame) {
    w.run.advance(std::chrono::milliseconds(16), std::chrono::milliseconds(16));
    w.screen->listModel().advanceFrame(w.run.clock.now().secondsSince2001);
    w.spin();
  }
  EXPECT_TRUE(w.rectOf("message-a6").isEmpty()) << "the retired rows went";
  const QRectF last = w.rectOf("message-again-a6");
  const QRectF dock = w.rectOf("conversation.dock");
  ASSERT_FALSE(last.isEmpty()) << "the list stands at its tail";
  EXPECT_LE(last.bottom(), dock.top() + 0.5);
  EXPECT_GT(last.bottom(), dock.top() - 120);
  EXPECT_FALSE(w.screen->timeline().browsing());
  EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join(QLatin1Char('\n')).toStdString();
}

// A conversation opens where its reader stopped: the stored message at the
// top of the list, the list browsing; closed again, it keeps that place.
TEST(ConversationScreenView, OpensAtTheStoredReadingPosition) {
  session::ThreadReadingState stored;
  stored.key = domain::ConversationKey{"h1", "a1"};
  stored.revision = 3;
  stored.mode = session::ThreadReadingMode::history;
  stored.messageID = "a2";
  stored.offset = 30;
  ScreenWindow w(stored);
  ASSERT_NE(w.window, nullptr);
  EXPECT_FALSE(w.screen->restoring());
  EXPECT_TRUE(w.screen->timeline().browsing());
  const QRectF list = w.rectOf("conversation.timeline");
  const QRectF anchored = w.rectOf("message-a2");
  ASSERT_FALSE(anchored.isEmpty()) << "the stored message is on screen";
  EXPECT_NEAR(anchored.top(), list.top() - 30, 16) << "30 points into it at the list's top";
  EXPECT_TRUE(w.rectOf("message-a6").isEmpty() || w.rectOf("message-a6").top() > list.bottom())
      << "not at the tail";
  w.close();
  for (const session::ThreadReadingState& saved : w.saved) {
    EXPECT_EQ(saved.mode, session::ThreadReadingMode::history);
    EXPECT_EQ(saved.messageID, std::optional<std::string>("a2"));
    EXPECT_NEAR(saved.offset, 30, 2) << "closed where it opened";
  }
  EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join(QLatin1Char('\n')).toStdString();
}

// A stored place below replies the list first places at estimated heights:
// once they take their real sizes, the stored message still stands at the
// top, as far into it as it was read.
TEST(ConversationScreenView, ARestoredPlaceHoldsWhileTheRowsAboveTakeTheirSizes) {
  session::ThreadReadingState stored;
  stored.key = domain::ConversationKey{"h1", "a1"};
  stored.revision = 1;
  stored.mode = session::ThreadReadingMode::history;
  stored.messageID = "u5";
  stored.offset = 10;
  ScreenWindow w(stored, tallConversation());
  ASSERT_NE(w.window, nullptr);
  for (int frame = 0; frame < 10; ++frame) {
    w.run.advance(std::chrono::milliseconds(16), std::chrono::milliseconds(16));
    w.spin();
  }
  const QRectF list = w.rectOf("conversation.timeline");
  const QRectF anchored = w.rectOf("message-u5");
  ASSERT_FALSE(anchored.isEmpty()) << "the stored message is on screen";
  EXPECT_NEAR(anchored.top(), list.top() - 10, 16);
  EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join(QLatin1Char('\n')).toStdString();
}

// On the screen the composer takes the focus on entry, the prose in view is
// recorded as read (the furthest reply), and a dictation under way ends when
// the screen goes.
TEST(ConversationScreenView, TheScreenFocusesReadsAndEndsDictationWhenItGoes) {
  ScreenWindow w;
  ASSERT_NE(w.window, nullptr);
  EXPECT_TRUE(w.screen->composer().focused());
  ASSERT_FALSE(w.read.empty());
  EXPECT_EQ(w.read.back(), "a6");

  w.screen->composer().startDictation();
  w.spin();
  ASSERT_EQ(w.screen->composer().dictationState(), QStringLiteral("recording"));
  w.close();
  EXPECT_EQ(w.steps, (std::vector<std::string>{"start", "cancel"}));
  EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace conversation_screen_view_test
}  // namespace varn::ui::conversation
