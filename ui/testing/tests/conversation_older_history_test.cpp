// The composed conversation screen over the fixture `timeline`, whose host
// holds 2,800 messages before the 200 the thread store keeps: a reader who
// drags toward the top reaches the conversation's first message, the older
// pages coming one after another (the store's, then the host's) as the
// reader nears the top, and no page moves the text the reader looks at.
// How the text stood is read from the screen's motion trace: the topmost
// row as each page was about to be inserted, and in every frame drawn after.
#include <gtest/gtest.h>

#include <QQuickItem>

#include <cstddef>

#include "support/task_handle.h"
#include "timeline/older_pages.h"
#include "timeline/timeline_list_model.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/testing/screen_gestures.h"
#include "ui/testing/tests/conversation_screen_fixture.h"
#include "ui/testing/tests/older_page_landings.h"

namespace conversation_older_history_test {

using conversation_screen_fixture::ConversationScreen;
using conversation_screen_fixture::Look;

constexpr std::size_t kWholeThread = 3000;

// Every page's row stood where it stood before the page, within a point,
// in every frame drawn after it until it came to rest.
void expectTheTextStayed(ConversationScreen& screen, std::size_t pages) {
  const older_page_landings::Landings landed = older_page_landings::landingsOf(screen.host().motion().events());
  EXPECT_EQ(landed.size(), pages);
  older_page_landings::expectEachPageKeptTheText(landed);
}

// Drags toward the top until the list stands there, then lets the page it
// started land before the next. The drags run as the channel's do: in one
// task of the host's main executor, so that the page's load begins as soon
// as they end, before the window has laid out or measured where they left
// the rows.
void dragOnce(ConversationScreen& screen, QQuickItem& timeline, quint64& time) {
  bool dragged = false;
  varn::support::spawn(screen.host().tasks().main, [&]() -> varn::support::Task<void> {
    for (int drags = 0; !timeline.property("atYBeginning").toBool() && drags < 500; ++drags) {
      varn::ui::testing::dragAlong(screen.window(), timeline, time, true);
    }
    dragged = true;
    co_return;
  });
  ASSERT_TRUE(screen.until([&] { return dragged; }));
  screen.host().settle(5);
  if (!screen.screen().timeline().showsOlderLoading()) return;
  ASSERT_TRUE(screen.until([&] { return !screen.screen().timeline().showsOlderLoading(); }));
  ASSERT_TRUE(screen.standing());
}

TEST(ConversationOlderHistory, DraggingTowardTheTopReachesTheFirstMessageAndNoPageMovesTheText) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  ConversationScreen screen("timeline", Look{560, 820, false});
  ASSERT_NE(screen.owner(), nullptr);
  ASSERT_TRUE(screen.settled());
  const varn::timeline::TimelineListModel& list = screen.screen().listModel();
  ASSERT_EQ(list.messageIDs().size(), 100u);
  QQuickItem* timeline = screen.item(QStringLiteral("conversation.timeline"));
  ASSERT_NE(timeline, nullptr);
  quint64 time = 1000;
  int drags = 0;
  // A bound that only catches a list that never gets there.
  while (list.messageIDs().size() < kWholeThread && drags < 20000 && !testing::Test::HasFatalFailure()) {
    dragOnce(screen, *timeline, time);
    ++drags;
  }
  ASSERT_EQ(list.messageIDs().size(), kWholeThread) << "after " << drags << " drags";
  EXPECT_EQ(list.messageIDs().front(), "timeline-o1");
  ASSERT_TRUE(screen.until([&] { return !screen.screen().timeline().showsOlderLoading(); }));
  ASSERT_TRUE(screen.standing());
  // At the top, the conversation's first message under no indicator.
  while (!timeline->property("atYBeginning").toBool() && drags < 20000) {
    varn::ui::testing::dragAlong(screen.window(), *timeline, time, true);
    ++drags;
  }
  ASSERT_TRUE(screen.standing());
  EXPECT_NE(screen.item(QStringLiteral("message-timeline-o1")), nullptr);
  EXPECT_EQ(screen.item(QStringLiteral("conversation.older-history-indicator")), nullptr);
  // The window's hundred, the store's second hundred, then 28 of the host's.
  expectTheTextStayed(screen, 29);
  EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty()) << ConversationScreen::qmlWarnings().join("\n").toStdString();
}

// A reader whose finger rests on the list near its top as the page comes:
// the page waits under the finger (the list follows the finger from where
// the drag began, so it could not keep the text there), and lands once the
// finger has let go, the text staying where the reader left it.
TEST(ConversationOlderHistory, APageWaitsForTheReadersFingerToLetGo) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  ConversationScreen screen("timeline", Look{560, 820, true});
  ASSERT_NE(screen.owner(), nullptr);
  ASSERT_TRUE(screen.settled());
  QQuickItem* timeline = screen.item(QStringLiteral("conversation.timeline"));
  ASSERT_NE(timeline, nullptr);
  varn::ui::conversation::TimelineViewModel& rows = screen.screen().timeline();
  const varn::timeline::TimelineListModel& list = screen.screen().listModel();
  quint64 time = 1000;
  // Up to the top of the window shown, where its first page starts loading.
  for (int drags = 0; !rows.showsOlderLoading() && drags < 500; ++drags) {
    varn::ui::testing::dragAlong(screen.window(), *timeline, time, true);
    screen.host().settle(5);
  }
  ASSERT_TRUE(rows.showsOlderLoading());
  for (int drags = 0; !timeline->property("atYBeginning").toBool() && drags < 500; ++drags) {
    varn::ui::testing::dragAlong(screen.window(), *timeline, time, true);
  }
  // The finger comes down, drags the list a little way back and rests for
  // longer than a page takes to load.
  QQuickWindow& window = screen.window();
  const QPointF from = timeline->mapToScene(QPointF(4, timeline->height() * 0.5));
  using varn::ui::testing::sendMouse;
  sendMouse(window, QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton, time += 100);
  sendMouse(window, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, time += 100);
  QPointF at = from;
  for (int step = 0; step < 4; ++step) {
    at -= QPointF(0, 20);
    sendMouse(window, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, time += 16);
  }
  ASSERT_TRUE(timeline->property("dragging").toBool());
  screen.host().settle(2 * static_cast<int>(varn::timeline::TimelineOlderPages::kMinimumLoading.count()));
  EXPECT_EQ(list.messageIDs().size(), 100u) << "the page landed under the finger";
  EXPECT_TRUE(rows.showsOlderLoading());
  // Let go without a flick: the page lands, and the text stays.
  sendMouse(window, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, time += 400);
  ASSERT_TRUE(screen.until([&] { return !rows.showsOlderLoading(); }));
  ASSERT_TRUE(screen.standing());
  EXPECT_EQ(list.messageIDs().size(), 200u);
  expectTheTextStayed(screen, 1);
  EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty()) << ConversationScreen::qmlWarnings().join("\n").toStdString();
}

}  // namespace conversation_older_history_test
