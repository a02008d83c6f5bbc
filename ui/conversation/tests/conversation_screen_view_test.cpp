// The conversation screen in a window, drawn offscreen: the composer docked
// under the timeline is the list's bottom inset, so a composer that grows by
// lines never covers the last lines while the list follows its tail; the
// composer takes the focus on entry; the prose the reader sees is recorded
// as read; dictation ends when the screen goes; and a list held at its
// bottom comes to rest at its tail, however tall the rows it makes anew.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QThreadPool>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "domain/history_replacement.h"
#include "domain/tolm_change.h"
#include "domain/tolm_snapshot.h"
#include "session/navigation_state.h"
#include "ui/conversation/cards/permission_card_rules.h"
#include "ui/conversation/composer/composer_send_model.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/composer/queue_drawer_model.h"
#include "ui/conversation/conversation_qml.h"
#include "ui/conversation/prose/markdown_text_view_model.h"
#include "ui/conversation/testing/fixture_message.h"
#include "ui/conversation/tests/window_settle.h"
#include "ui/conversation/timeline/conversation_screen_model.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/conversation/worker_answer.h"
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
  // `queue`: what the owner does with its queued inputs (none: no queue);
  // `reduceMotion` off: the views move as they do by default;
  // `requests`: the open requests the conversation opens with.
  explicit ScreenWindow(std::optional<session::ThreadReadingState> stored = std::nullopt,
                        std::vector<ChatMessage> messages = conversation(),
                        std::optional<PendingQueueActions> queue = std::nullopt, bool reduceMotion = true,
                        std::vector<domain::PermissionRequest> requests = {}, QSize size = {420, 640}) {
    ui::TolmL10n::setLanguageOverride("en");
    theme.setReduceMotionOverride(reduceMotion);
    ConversationScreenModel::Options options;
    options.key = domain::ConversationKey{"h1", "a1"};
    options.owner.changes = [this] {
      auto [stream, continuation] = support::makeAsyncStream<domain::TolmChange>();
      feed = continuation;
      return std::move(stream);
    };
    options.owner.window = [messages, requests]() -> support::Task<domain::TolmSnapshot> {
      domain::TolmSnapshot window;
      window.messages = messages;
      window.permissions = requests;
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
    options.owner.queue = std::move(queue);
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
    options.reduceMotion = reduceMotion;
    screen = std::make_unique<ConversationScreenModel>(std::move(options));
    ui::installUiModule(engine, theme, ui::findResourceBundle());
    ui::installConversationModule(engine, environment);
    engine.rootContext()->setContextProperty("screenModel", screen.get());
    QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& errors) {
      for (const QQmlError& error : errors) warnings.push_back(error.toString());
    });
    engine.loadData(QStringLiteral("import QtQuick\nimport QtQuick.Window\nimport Varn.Ui 1.0\n"
                                   "import Varn.Conversation 1.0\nWindow { visible: true; width: %1; height: %2\n"
                                   "  ConversationScreen { anchors.fill: parent; screen: screenModel; title: 'Fixture' } }")
                        .arg(size.width())
                        .arg(size.height())
                        .toUtf8());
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
  void spin() {
    testing::settleWindow(run, window);
    // What the views let go of goes now, as the application's event loop
    // would take it between two frames.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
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

// A reader who drags the list to its tail and lets go there follows it at
// once: a reply that comes in right after comes into view with no jump
// button, though the list counts itself moving for a while after such a
// release.
TEST(ConversationScreenView, AListLetGoAtItsTailFollowsWhatComesInRightAfter) {
  ScreenWindow w;
  ASSERT_NE(w.window, nullptr);
  QQuickItem* list = testing::findItem(w.window->contentItem(), "conversation.timeline");
  ASSERT_NE(list, nullptr);
  // A finger's drag from a little above the tail down to it, held still
  // at the end before it lets go (no flick).
  list->setProperty("contentY", list->property("contentY").toDouble() - 60);
  w.spin();
  const QPoint from = list->mapToScene(QPointF(4, list->height() * 0.6)).toPoint();
  QTest::mouseMove(w.window, from);
  QTest::mousePress(w.window, Qt::LeftButton, {}, from, 16);
  for (int moved = 20; moved <= 120; moved += 20) QTest::mouseMove(w.window, from - QPoint(0, moved), 16);
  QTest::mouseRelease(w.window, Qt::LeftButton, {}, from - QPoint(0, 120), 400);
  ASSERT_TRUE(list->property("atYEnd").toBool());

  ChatMessage asked =
      testing::fixtureMessage("u7", MessageRole::user, "t7", {MessagePart::text("And one more?")}, 14);
  ChatMessage more = testing::fixtureMessage(
      "a7", MessageRole::agent, "t7",
      {MessagePart::text("A reply that came in right after the reader let go, long enough to take several lines "
                         "of the list: it wraps across the width of the list more than twice over, and then once "
                         "more, and again, so that it stands taller than a screenful of its first lines.")},
      15);
  w.feed.yield(domain::change::MessagesUpserted{{asked, more}, domain::MessageSource::live});
  for (int frame = 0; frame < 10; ++frame) {
    w.run.advance(std::chrono::milliseconds(16), std::chrono::milliseconds(16));
    w.screen->listModel().advanceFrame(w.run.clock.now().secondsSince2001);
    w.spin();
  }
  EXPECT_FALSE(w.screen->timeline().browsing()) << "the reply came with a jump button";
  const QRectF last = w.rectOf("message-a7");
  const QRectF dock = w.rectOf("conversation.dock");
  ASSERT_FALSE(last.isEmpty());
  EXPECT_LE(last.bottom(), dock.top() + 0.5);
  EXPECT_GT(last.bottom(), dock.top() - 120) << "the list stands at its latest output";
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
  // The place is kept from the top of the row after it, which shows.
  const QRectF next = w.rectOf("message-u3");
  ASSERT_FALSE(next.isEmpty());
  w.close();
  for (const session::ThreadReadingState& saved : w.saved) {
    EXPECT_EQ(saved.mode, session::ThreadReadingMode::history);
    EXPECT_EQ(saved.messageID, std::optional<std::string>("u3"));
    EXPECT_NEAR(saved.offset, list.top() - next.top(), 1) << "closed where it opened";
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

  w.screen->composer().sending().startDictation();
  w.spin();
  ASSERT_EQ(w.screen->composer().sending().dictationState(), QStringLiteral("recording"));
  w.close();
  EXPECT_EQ(w.steps, (std::vector<std::string>{"start", "cancel"}));
  EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join(QLatin1Char('\n')).toStdString();
}


// The queue's drawer in motion while the owner's queue changes under it:
// each change inserts, moves, removes or updates only its own rows, so the
// rows that stay keep their delegates (rows made anew inside the list's
// layout as the drawer moved are what took the screen down), and at every
// frame the drawer lists what waits, in the queue's order.
TEST(ConversationScreenView, TheQueueDrawersRowsChangeOneByOneWhileItMoves) {
  using namespace std::chrono_literals;
  PendingQueueActions actions;
  actions.onCancel = [](std::string) -> support::Task<bool> { co_return true; };
  ScreenWindow w(std::nullopt, conversation(), actions, /*reduceMotion=*/false);
  ASSERT_NE(w.window, nullptr);
  QueueDrawerModel* drawer = w.screen->queueDrawer();
  ASSERT_NE(drawer, nullptr);

  domain::InputAttachment photo;
  photo.id = "photo";
  photo.outboxKey = "outbox/photo.png";
  photo.mimeType = "image/png";
  photo.state = domain::InputAttachmentState::uploading;
  const auto input = [&](std::string id, bool withPhoto = false,
                         domain::QueueItemState state = domain::QueueItemState::waiting) {
    domain::QueuedInput item;
    item.id = id;
    item.key = domain::ConversationKey{"h1", "a1"};
    item.text = "Queued " + id;
    item.state = state;
    item.reason = domain::QueueReason::agentBusy;
    if (withPhoto) item.attachments = {photo};
    return item;
  };
  const auto line = [&](const std::string& id) {
    return testing::findItem(w.window->contentItem(), ("fixture.pending-queue.line." + id).c_str());
  };
  // The lines the drawer shows, top to bottom.
  const auto shownOrder = [&](const std::vector<std::string>& ids) {
    std::vector<std::pair<double, std::string>> shown;
    for (const std::string& id : ids) {
      if (QQuickItem* item = line(id); item && item->isVisible()) shown.emplace_back(item->mapToScene({0, 0}).y(), id);
    }
    std::sort(shown.begin(), shown.end());
    std::vector<std::string> order;
    for (const auto& [y, id] : shown) order.push_back(id);
    return order;
  };
  int changesInMotion = 0;
  // The owner's new queue, and a few of the drawer's frames after it.
  const auto change = [&](std::vector<domain::QueuedInput> items, int frames = 3) {
    if (drawer->controller().spring.animating) ++changesInMotion;
    std::set<std::string> eligible;
    for (const auto& item : items) eligible.insert(item.id);
    w.screen->setQueuedInputs(std::move(items), std::move(eligible));
    // As the application's loop may take them: what the views let go of
    // goes, and the drawer's next frame comes before the window lays out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    w.run.clock.advance(16ms);
    drawer->frameTick();
    w.spin();
    for (int frame = 1; frame < frames; ++frame) {
      w.run.clock.advance(16ms);
      drawer->frameTick();
      w.spin();
    }
  };

  change({input("a")});  // the first input to wait raises the drawer
  ASSERT_TRUE(drawer->controller().spring.animating) << "the drawer moves";
  const QPointer<QQuickItem> a = line("a");
  ASSERT_FALSE(a.isNull());
  change({input("a"), input("b", true), input("c")});
  const QPointer<QQuickItem> b = line("b");
  const QPointer<QQuickItem> c = line("c");
  ASSERT_TRUE(b && c);
  EXPECT_EQ(line("a"), a.data()) << "the row that stays keeps its delegate as others come";
  QQuickItem* square = testing::findItem(w.window->contentItem(), "fixture.pending-queue.attachment.photo");
  ASSERT_NE(square, nullptr);
  const QPointer<QQuickItem> picture(square);

  photo.state = domain::InputAttachmentState::uploaded;
  change({input("a"), input("b", true), input("c")});
  EXPECT_EQ(line("b"), b.data()) << "a change of the row's attachment updates the row in place";
  EXPECT_EQ(testing::findItem(w.window->contentItem(), "fixture.pending-queue.attachment.photo"), picture.data());

  change({input("c"), input("a"), input("b", true)});
  EXPECT_EQ(shownOrder({"a", "b", "c"}), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_TRUE(line("a") == a.data() && line("b") == b.data() && line("c") == c.data()) << "moved, not made anew";

  change({input("c"), input("a", false, domain::QueueItemState::dispatching), input("b", true)});
  EXPECT_EQ(shownOrder({"a", "b", "c"}), (std::vector<std::string>{"c", "b"})) << "only what waits is listed";
  EXPECT_TRUE(line("b") == b.data() && line("c") == c.data());

  // Closed by the chip as its last rows leave, opened again for a new one,
  // each change landing while the drawer moves.
  drawer->chipToggled();
  change({input("b", true)}, 2);
  change({}, 2);
  change({input("d")}, 2);
  drawer->chipToggled();
  change({input("d"), input("e")}, 2);
  change({input("e")}, 40);
  EXPECT_EQ(shownOrder({"d", "e"}), std::vector<std::string>{"e"});
  EXPECT_GE(changesInMotion, 6) << "the rows changed while the drawer moved";
  EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join(QLatin1Char('\n')).toStdString();
}

// Where the list stands and which delegates it holds.
struct ListShape {
  double contentY = 0;
  double contentHeight = 0;
  double originY = 0;
  std::vector<QPointer<QQuickItem>> rows;
  bool operator==(const ListShape& other) const {
    const auto alive = [](const QPointer<QQuickItem>& row) { return !row.isNull(); };
    return contentY == other.contentY && contentHeight == other.contentHeight && originY == other.originY &&
           rows == other.rows && std::all_of(rows.begin(), rows.end(), alive);
  }
};

ListShape shapeOf(QQuickItem* list) {
  ListShape shape{list->property("contentY").toDouble(), list->property("contentHeight").toDouble(),
                  list->property("originY").toDouble(), {}};
  auto* content = list->property("contentItem").value<QQuickItem*>();
  for (QQuickItem* row : content->childItems()) shape.rows.emplace_back(row);
  return shape;
}

// Turns of the event loop, each with the layout pass it asks for, until the
// list stands still (the same place and delegates three turns running):
// their count, or -1 if it still moves after `bound` turns.
int turnsUntilStill(ScreenWindow& w, int bound) {
  QQuickItem* list = testing::findItem(w.window->contentItem(), "conversation.timeline");
  ListShape last = shapeOf(list);
  int still = 0;
  for (int turn = 1; turn <= bound; ++turn) {
    w.run.settle();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The wait's bound only catches a window that never draws.
    if (QQuickTest::qIsPolishScheduled(w.window)) QQuickTest::qWaitForPolish(w.window, 120000);
    ListShape now = shapeOf(list);
    still = now == last ? still + 1 : 0;
    last = std::move(now);
    if (still == 3) return turn;
  }
  return -1;
}

// A reply far taller than the list, its prose in rows the list's prose
// column makes near the viewport only, under a short question, and the
// turn after it. Every pin to the tail that finds the last row unmade lets
// the list make its rows anew, the tall reply's prose column among them.
std::vector<ChatMessage> tallReplyConversation(const std::string& reply) {
  return {testing::fixtureMessage("u1", MessageRole::user, "t1", {MessagePart::text("Why does it jump?")}, 1),
          testing::fixtureMessage("a1", MessageRole::agent, "t1", {MessagePart::text(reply)}, 2),
          testing::fixtureMessage("u2", MessageRole::user, "t2", {MessagePart::text("And then?")}, 3),
          testing::fixtureMessage("a2", MessageRole::agent, "t2", {MessagePart::text("Then it holds.")}, 4)};
}

// Ends the program if a case outlives a bound far beyond its need: a layout
// pass that never returns holds the thread the turns are counted on, so
// only another thread can tell it from a slow one.
class FreezeGuard {
 public:
  FreezeGuard(std::chrono::seconds bound, const char* what)
      : watcher_([this, bound, what] {
          std::unique_lock lock(mutex_);
          if (done_.wait_for(lock, bound, [this] { return over_; })) return;
          std::fprintf(stderr, "frozen: %s\n", what);
          std::fflush(stderr);
          std::_Exit(EXIT_FAILURE);
        }) {}
  ~FreezeGuard() {
    {
      std::lock_guard lock(mutex_);
      over_ = true;
    }
    done_.notify_one();
    watcher_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool over_ = false;
  std::thread watcher_;
};

// A list that holds its bottom reaches a fixed point in a bounded number of
// turns, with the last line above the composer: as it opens, and when the
// reader, who left for the top (the last row released), jumps back to the
// latest output. The tall reply's rows are guessed about right (plain
// sentences), too short (words of the widest letters), or are the rows of
// one long table of wrapping cells, whose view is far taller than its row's
// guess until it has laid out its cells.
TEST(ConversationScreenView, ABottomHeldListSettlesAtItsTailOverATallReply) {
  std::string sentences;
  std::string wide;
  std::string table = "| step | what it does |\n|---|---|\n";
  for (int i = 1; i <= 20; ++i) {
    const std::string n = std::to_string(i);
    sentences += "Paragraph " + n + " of a long answer, long enough to wrap across the width of the list.\n\n";
    wide += "WWMW MWWM WMMW " + n + " MMWW WWMM MWMW WMWM WWWW MMMM WMWW MWMM WWMW MWWM WMMW MMWW WWMM\n\n";
    table += "| " + n + " | WWMW MWWM WMMW MMWW WWMM MWMW WMWM WWWW MMMM WMWW MWMM WWMW MWWM WMMW MMWW |\n";
  }
  const struct {
    const char* name;
    std::string reply;
  } cases[] = {{"plain sentences", sentences}, {"wide words", wide}, {"a long table", table}};
  constexpr int kBound = 60;  // it stands still within a handful
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case takes seconds; a freeze spins for ever, its memory growing.
    const FreezeGuard guard(std::chrono::seconds(60), "a layout pass of the bottom-held list never returned");
    ScreenWindow w(std::nullopt, tallReplyConversation(c.reply));
    ASSERT_NE(w.window, nullptr);
    const auto lastLineShows = [&] {
      const QRectF last = w.rectOf("message-a2");
      const QRectF dock = w.rectOf("conversation.dock");
      ASSERT_FALSE(last.isEmpty()) << "the last row is made";
      EXPECT_LE(last.bottom(), dock.top() + 0.5);
      EXPECT_GT(last.bottom(), dock.top() - 120) << "the list stands at its tail";
    };
    const int opened = turnsUntilStill(w, kBound);
    EXPECT_GE(opened, 0) << "the list never stood still as it opened";
    lastLineShows();

    QQuickItem* list = testing::findItem(w.window->contentItem(), "conversation.timeline");
    w.screen->timeline().reportUserScrolling(true);
    list->setProperty("contentY", list->property("originY").toDouble() - list->property("topMargin").toDouble());
    w.spin();
    w.screen->timeline().reportUserScrolling(false);
    w.spin();
    ASSERT_TRUE(w.screen->timeline().browsing());
    EXPECT_TRUE(w.rectOf("message-a2").isEmpty()) << "the last row was released";
    w.screen->timeline().jumpToLatest();
    const int jumped = turnsUntilStill(w, kBound);
    EXPECT_GE(jumped, 0) << "the list never stood still after the jump";
    EXPECT_FALSE(w.screen->timeline().browsing());
    lastLineShows();
    EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join(QLatin1Char('\n')).toStdString();
  }
}

// The long views of a screen's window: its prose views whose text settles
// on a worker.
int longProseViews(QQuickItem* item) {
  int count = 0;
  if (item->objectName() == QLatin1String("markdown.text")) {
    const auto* model = qvariant_cast<MarkdownTextViewModel*>(item->property("model"));
    if (model && model->contentText().size() >= MarkdownTextViewModel::kSettleOnWorkerBytes) ++count;
  }
  for (QQuickItem* child : item->childItems()) count += longProseViews(child);
  return count;
}

// A screen opened on a thread of long replies makes the tail's alone:
// while its text settles on a worker its view stands where its estimate
// placed it, so the list neither scrolls the replies above into sight nor
// makes each of them to settle in turn.
TEST(ConversationScreenView, AScreenOpenedOnLongRepliesMakesTheTailsAlone) {
  std::string reply;
  for (int i = 1; reply.size() < 4 * MarkdownTextViewModel::kSettleOnWorkerBytes; ++i) {
    reply += "Paragraph " + std::to_string(i) + " of a long answer, long enough to wrap across the width of the list.\n\n";
  }
  std::vector<ChatMessage> messages;
  for (int i = 1; i <= 8; ++i) {
    const std::string n = std::to_string(i);
    messages.push_back(testing::fixtureMessage("u" + n, MessageRole::user, "t" + n,
                                               {MessagePart::text("Question " + n + "?")}, i * 2));
    messages.push_back(testing::fixtureMessage("a" + n, MessageRole::agent, "t" + n, {MessagePart::text(reply)}, i * 2 + 1));
  }
  const FreezeGuard guard(std::chrono::seconds(120), "the screen over long replies never stood still");
  ScreenWindow w(std::nullopt, messages);
  ASSERT_NE(w.window, nullptr);
  EXPECT_LE(longProseViews(w.window->contentItem()), 1) << "the opening made the replies above";
  EXPECT_GE(turnsUntilStill(w, 60), 0);
  viewWorkers().waitForDone();
  EXPECT_GE(turnsUntilStill(w, 60), 0);
  EXPECT_FALSE(w.rectOf("message-a8").isEmpty()) << "the tail is made";
  EXPECT_TRUE(w.rectOf("message-a7").isEmpty()) << "the reply above stays unmade";
  EXPECT_EQ(longProseViews(w.window->contentItem()), 1);
  EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join(QLatin1Char('\n')).toStdString();
}

// A reader who stops inside a long reply that covers the list finds its
// text where it stood when the conversation opens again, though the list
// made anew first stands the reply at its estimate, over 30 % short of its
// real height: its text is prepared on the views' workers, held busy here
// until the list has shown the estimate. Until the reply stands at its
// real height the list still awaits its opening anchor; then the stored
// place is applied again, and the text stands within a point of where the
// reader left it, the agent done or at work in a turn below.
TEST(ConversationScreenView, AReplyLeftAtItsEstimateOpensAgainWithItsTextWhereItStood) {
  std::string reply;
  // Short items: the part's estimate, from the text's length, is far
  // short of their lines.
  for (int i = 1; reply.size() < MarkdownTextViewModel::kSettleOnWorkerBytes + 512; ++i) {
    reply += "- " + std::to_string(i) + "\n";
  }
  for (const bool working : {false, true}) {
    SCOPED_TRACE(working ? "the agent at work" : "the agent done");
    std::vector<ChatMessage> messages = tallReplyConversation(reply);
    if (working) {
      messages.push_back(testing::fixtureMessage("a3", MessageRole::agent, "t2", {MessagePart::text("Still at")}, 5));
      messages.back().state = domain::MessageState::streaming;
    }
    constexpr int kBound = 60;
    std::optional<session::ThreadReadingState> kept;
    double top = 0;
    double real = 0;
    {
      ScreenWindow w(std::nullopt, messages);
      ASSERT_NE(w.window, nullptr);
      viewWorkers().waitForDone();
      ASSERT_GE(turnsUntilStill(w, kBound), 0);
      QQuickItem* list = testing::findItem(w.window->contentItem(), "conversation.timeline");
      const QRectF shown = w.rectOf("conversation.timeline");
      // Up into the reply, until it covers the list.
      for (int step = 0; step < 40 && !(w.rectOf("message-a1").top() < shown.top() - 200 &&
                                         w.rectOf("message-a1").bottom() > shown.bottom() + 200);
           ++step) {
        w.screen->timeline().reportUserScrolling(true);
        list->setProperty("contentY", list->property("contentY").toDouble() - 300);
        w.spin();
        w.screen->timeline().reportUserScrolling(false);
        w.spin();
      }
      ASSERT_GE(turnsUntilStill(w, kBound), 0);
      w.screen->readingSettled();
      w.spin();
      const QRectF row = w.rectOf("message-a1");
      ASSERT_LT(row.top(), shown.top()) << "the reply covers the list";
      ASSERT_GT(row.bottom(), shown.bottom()) << "the reply covers the list";
      top = row.top();
      real = row.height();
      ASSERT_FALSE(w.saved.empty());
      kept = w.saved.back();
      ASSERT_EQ(kept->messageID, "a1");
      EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join(QLatin1Char('\n')).toStdString();
    }
    // The workers held: the reply's text waits behind them.
    std::mutex gate;
    std::unique_lock held(gate);
    for (int i = 0; i < viewWorkers().maxThreadCount(); ++i) {
      viewWorkers().start([&gate] { const std::lock_guard wait(gate); });
    }
    ScreenWindow again(kept, messages);
    ASSERT_NE(again.window, nullptr);
    again.spin();
    const double estimate = again.rectOf("message-a1").height();
    ASSERT_GT(estimate, 0);
    ASSERT_GT(std::abs(real - estimate), 0.3 * estimate) << "the estimate " << estimate << " against " << real;
    EXPECT_TRUE(again.screen->timeline().awaitingInitialAnchor()) << "settled at the estimate";
    held.unlock();
    viewWorkers().waitForDone();
    ASSERT_GE(turnsUntilStill(again, kBound), 0);
    const QRectF row = again.rectOf("message-a1");
    EXPECT_NEAR(row.height(), real, 0.5);
    EXPECT_NEAR(row.top(), top, 1);
    EXPECT_FALSE(again.screen->timeline().awaitingInitialAnchor());
    EXPECT_TRUE(again.warnings.isEmpty()) << again.warnings.join(QLatin1Char('\n')).toStdString();
  }
}

// A reader who stops in the last reply, its top far above the list and its
// end in view, finds its end where it stood when the conversation opens
// again: the list made anew gives the reply's prose above the list other
// heights than the list that kept the place (it estimated them, having made
// the prose near the tail only), and the place is kept from the end.
TEST(ConversationScreenView, ALastReplyLeftNearItsEndOpensAgainWithItsEndWhereItStood) {
  std::string wide;
  for (int i = 1; i <= 20; ++i) {
    wide += "WWMW MWWM WMMW " + std::to_string(i) + " MMWW WWMM MWMW WMWM WWWW MMMM WMWW MWMM WWMW MWWM WMMW MMWW WWMM\n\n";
  }
  const std::vector<ChatMessage> messages = {
      testing::fixtureMessage("u1", MessageRole::user, "t1", {MessagePart::text("Why does it jump?")}, 1),
      testing::fixtureMessage("a1", MessageRole::agent, "t1", {MessagePart::text(wide)}, 2)};
  constexpr int kBound = 60;
  std::optional<session::ThreadReadingState> kept;
  double end = 0;
  {
    ScreenWindow w(std::nullopt, messages);
    ASSERT_NE(w.window, nullptr);
    ASSERT_GE(turnsUntilStill(w, kBound), 0);
    QQuickItem* list = testing::findItem(w.window->contentItem(), "conversation.timeline");
    w.screen->timeline().reportUserScrolling(true);
    list->setProperty("contentY", list->property("contentY").toDouble() - 60);
    w.spin();
    w.screen->timeline().reportUserScrolling(false);
    ASSERT_GE(turnsUntilStill(w, kBound), 0);
    w.screen->readingSettled();
    w.spin();
    const QRectF shown = w.rectOf("conversation.timeline");
    const QRectF last = w.rectOf("message-a1");
    ASSERT_LT(last.top(), shown.top() - shown.height()) << "its top far above the list";
    ASSERT_LT(last.bottom(), shown.bottom()) << "its end in view";
    end = last.bottom();
    ASSERT_FALSE(w.saved.empty());
    kept = w.saved.back();
    EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join(QLatin1Char('\n')).toStdString();
  }
  ScreenWindow again(kept, messages);
  ASSERT_NE(again.window, nullptr);
  ASSERT_GE(turnsUntilStill(again, kBound), 0);
  const QRectF last = again.rectOf("message-a1");
  ASSERT_FALSE(last.isEmpty());
  EXPECT_NEAR(last.bottom(), end, 1);
  EXPECT_TRUE(again.warnings.isEmpty()) << again.warnings.join(QLatin1Char('\n')).toStdString();
}

// A tool request of agent "a1" with an allow and a deny action.
domain::PermissionRequest toolRequest(std::string id, double at, std::string detail) {
  domain::PermissionRequest r;
  r.id = std::move(id);
  r.agentID = "a1";
  r.title = "Run the test suite";
  r.detailText = std::move(detail);
  r.actions = {{"allow", "Allow once", domain::PermissionActionStyle::approve},
               {"deny", "Deny", domain::PermissionActionStyle::deny}};
  r.kind = domain::PermissionKind::tool;
  r.createdAt = support::Date{at};
  return r;
}

// A question request of agent "a1" asking `asked`.
domain::PermissionRequest questionRequest(domain::PermissionQuestion asked) {
  domain::PermissionRequest question;
  question.id = "question";
  question.agentID = "a1";
  question.title = "One question";
  question.kind = domain::PermissionKind::question;
  question.createdAt = support::Date{3};
  question.questions = std::vector<domain::PermissionQuestion>{std::move(asked)};
  return question;
}

// The open queue drawer stands on what is at the screen's foot (the
// composer, or the attention card while a request is docked), at the host's
// size: its list ends at the foot's top edge with its rows on it, nothing
// empty between, at most three rows risen (a fourth scrolls in under the
// foot), and what shows of it covers no card (the question records ride
// above it, in what it leaves above the timeline's third, which gives them
// their first record whole where it can, and scroll there).
TEST(ConversationScreenView, TheOpenQueueDrawersRowsEndAtTheFootsTopEdge) {
  using namespace std::chrono_literals;
  const auto tool = [](std::string id, double at) {
    return toolRequest(std::move(id), at, "The agent wants to run npm test in the project folder.");
  };
  const domain::PermissionRequest question = questionRequest(
      {"db", "Database", "Which database should the service use?", {{"Postgres", std::nullopt}, {"SQLite", std::nullopt}},
       false, true});
  struct Case {
    const char* name;
    std::vector<domain::PermissionRequest> requests;
    int waiting;
    bool reduceMotion;
    int risen;  // the rows with room above the foot, the last perhaps in part
  };
  const Case cases[] = {
      {"over the composer, two rows", {}, 2, true, 2},
      {"over the composer, four rows of which three show", {}, 4, false, 3},
      {"over the attention card, under a question's record", {tool("t1", 1), tool("t2", 2), question}, 2, false, 2},
      // A permission card alone is taller: the drawer still takes its two
      // thirds of the room above it, three rows, and the records have none.
      {"over the attention card, four rows, reduced motion", {tool("t1", 1), question}, 4, true, 3},
  };
  PendingQueueActions actions;
  actions.onCancel = [](std::string) -> support::Task<bool> { co_return true; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenWindow w(std::nullopt, conversation(), actions, c.reduceMotion, c.requests, QSize(560, 820));
    ASSERT_NE(w.window, nullptr);
    QueueDrawerModel* drawer = w.screen->queueDrawer();
    ASSERT_NE(drawer, nullptr);
    std::vector<domain::QueuedInput> items;
    std::set<std::string> eligible;
    for (int i = 1; i <= c.waiting; ++i) {
      domain::QueuedInput item;
      item.id = "q" + std::to_string(i);
      item.key = domain::ConversationKey{"h1", "a1"};
      item.text = "Queued input " + std::to_string(i);
      item.state = domain::QueueItemState::waiting;
      item.reason = domain::QueueReason::agentBusy;
      eligible.insert(item.id);
      items.push_back(std::move(item));
    }
    w.screen->setQueuedInputs(std::move(items), std::move(eligible));  // the first to wait raises it
    w.spin();
    for (int frame = 0; frame < 200 && drawer->controller().spring.animating; ++frame) {
      w.run.clock.advance(16ms);
      drawer->frameTick();
      w.spin();
    }
    ASSERT_DOUBLE_EQ(drawer->progress(), 1.0) << "the drawer stands open";

    const QRectF foot = w.rectOf(c.requests.empty() ? "conversation.composer" : "attention.card");
    const QRectF shown = w.rectOf("conversation.queue-drawer");
    const QRectF list = w.rectOf("conversation.queue-drawer.list");
    ASSERT_FALSE(foot.isEmpty());
    ASSERT_FALSE(list.isEmpty());
    EXPECT_NEAR(list.bottom(), foot.top(), 1.0) << "the list ends at the foot's top edge";
    const auto row = [&](int i) { return w.rectOf(("fixture.pending-queue.line.q" + std::to_string(i)).c_str()); };
    EXPECT_GE(row(1).top(), list.top()) << "the first row in sight";
    // Under the last row only the queue's own insets (its row's and its
    // panel's), or the row goes on under the foot.
    EXPECT_GE(row(c.waiting).bottom(), list.bottom() - 20) << "the last row ends at " << row(c.waiting).bottom()
                                                           << ", the list at " << list.bottom();
    if (c.waiting > c.risen) {
      EXPECT_GE(row(c.risen + 1).top(), list.bottom() - 0.5) << "the next row waits under the foot";
    }
    const QRectF above(shown.left(), shown.top(), shown.width(), foot.top() - shown.top());
    // A record shows only where the records' own scrolling room lets it.
    const QRectF recordsRoom = w.rectOf("conversation.question-records");
    for (const char* card : {"permission.question.record", "attention.card", "needs-you.card.current"}) {
      const QRectF r = std::string_view(card) == "permission.question.record" ? w.rectOf(card).intersected(recordsRoom)
                                                                               : w.rectOf(card);
      if (r.isEmpty()) continue;
      const QRectF both = above.intersected(r);
      EXPECT_TRUE(both.height() < 0.5 || both.width() < 0.5) << "the drawer covers " << card;
    }
    const QRectF record = w.rectOf("permission.question.record");
    EXPECT_EQ(record.isEmpty(), c.requests.empty()) << "the question's record shows with the requests";
    const QRectF timeline = w.rectOf("conversation.timeline");
    const double covered = record.isEmpty() ? shown.top() : std::min(std::max(record.top(), recordsRoom.top()), shown.top());
    if (c.risen > 1) {
      // Less what the first record needs whole (its height and the records'
      // padding under it).
      const double recordNeeds = record.isEmpty() ? 0 : record.height() + 8;
      EXPECT_GE(covered - timeline.top(), std::max((foot.top() - timeline.top()) / 3 - recordNeeds, 0.0) - 1)
          << "the timeline keeps its share";
    }
    EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join(QLatin1Char('\n')).toStdString();
  }
}

// A request of a megabyte of text (a permission's detail; a question's
// prompt and four long options): the dock, the needs-you queue and the
// question's record draw it cut (no text item on the screen holds more
// than the card's bound), and "Show all" opens the whole of it in the
// reader, which makes the pieces near its viewport only.
TEST(ConversationScreenView, ALongRequestTextIsDrawnCutWithTheWholeTextATapAway) {
  const auto longText = [](std::size_t bytes, const char* line) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) text += std::string(line) + " " + std::to_string(i) + ".\n";
    return text;
  };
  const std::string detail = longText(1024 * 1024, "Step of what the agent wants to run in the project folder");
  const auto tool = [&](std::string id, double at) { return toolRequest(std::move(id), at, detail); };
  domain::PermissionQuestion asked{"db", "Database", longText(1024 * 1024, "Which database should it use"), {}, false, true};
  std::vector<std::string> whole{asked.prompt};
  for (int i = 0; i < 4; ++i) {
    asked.options.push_back({"Option " + std::to_string(i), longText(256 * 1024, "What this option does")});
    whole.push_back(asked.options.back().label);
    whole.push_back(*asked.options.back().description);
  }
  const domain::PermissionRequest question = questionRequest(asked);
  struct Case {
    const char* name;
    std::vector<domain::PermissionRequest> requests;
    const char* showAll;
    std::vector<std::string> texts;  // what the reader shows, whole
  };
  const std::vector<Case> cases = {
      {"two permissions of a megabyte's detail", {tool("t1", 1), tool("t2", 2)}, "permission.show-all", {detail}},
      {"a question of a megabyte's prompt", {question}, "permission.question.show-all", whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenWindow w(std::nullopt, conversation(), std::nullopt, true, c.requests, QSize(560, 820));
    ASSERT_NE(w.window, nullptr);
    qsizetype longest = 0;
    for (QQuickItem* item : w.window->contentItem()->findChildren<QQuickItem*>()) {
      const QVariant text = item->property("text");
      if (text.typeId() == QMetaType::QString) longest = std::max(longest, text.toString().size());
    }
    EXPECT_LE(longest, static_cast<qsizetype>(PermissionCard::kShownBytes));
    QQuickItem* showAll = testing::findItem(w.window->contentItem(), c.showAll);
    ASSERT_NE(showAll, nullptr);
    ASSERT_TRUE(showAll->isVisible());
    EXPECT_EQ(testing::findItem(w.window->contentItem(), "permission.reader"), nullptr) << "made before it opens";

    // The card scrolls inside its budget: a reader scrolls it to its end.
    for (QQuickItem* item = showAll; item; item = item->parentItem()) {
      if (!item->inherits("QQuickFlickable")) continue;
      item->setProperty("contentY", std::max(0.0, item->property("contentHeight").toDouble() - item->height()));
      w.spin();
      break;
    }
    quint64 clickTime = 0;
    testing::clickItem(w.run, w.window, clickTime, showAll);
    w.spin();
    QQuickItem* text = testing::findItem(w.window->contentItem(), "permission.reader.text");
    ASSERT_NE(text, nullptr) << "the reader did not open";
    std::size_t pieces = 0;
    for (const std::string& each : c.texts) pieces += PermissionCard::readerPieces(each).size();
    EXPECT_EQ(text->property("count").toInt(), static_cast<int>(pieces));
    EXPECT_GT(pieces, 400u);
    auto* content = text->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(content, nullptr);
    EXPECT_GT(content->childItems().size(), 0);
    EXPECT_LT(content->childItems().size(), 40) << "the reader made pieces far from its viewport";
    EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join(QLatin1Char('\n')).toStdString();
  }
}

}  // namespace conversation_screen_view_test
}  // namespace varn::ui::conversation
