// The composed conversation screen read by keys, in this test's own
// process (the keys come to the window as the platform's would), at the
// four sizes, light and dark: Page Up and Page Down from the composer move
// the list by less than its room (the lines at the room's edge stay in
// view) and back, the composer keeping the arrows, and the page keys and
// Control+Home over a draft taller than its field; Shift+Tab goes from the
// composer on into older turns, each control it reaches described, in the
// list's room (clear of the dock and the fade) with its ring round it,
// never over the dock, and Tab back down, in the long conversation and in
// those of code blocks, tables, changed files and docked requests; the arrows on a row's control
// move the list, the focus staying in it; Home goes to the list's top,
// where the next older page lands as a drag's does, the reader's text
// kept; End to the latest; and Control+Home from the empty composer, again
// and again, reads the conversation to its first message through the
// pages the host holds. No QML warning.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>
#include <string>

#include "timeline/timeline_list_model.h"
#include "ui/conversation/timeline/timeline_keys_object.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/testing/tests/conversation_screen_fixture.h"
#include "ui/testing/tests/fixture_copy.h"
#include "ui/testing/tests/older_page_landings.h"
#include "ui/theme/keyboard_focus.h"

namespace conversation_keys_test {

using conversation_screen_fixture::ConversationScreen;
using conversation_screen_fixture::Look;

void key(QQuickWindow& window, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, code, modifiers);
  QCoreApplication::sendEvent(&window, &press);
  QKeyEvent release(QEvent::KeyRelease, code, modifiers);
  QCoreApplication::sendEvent(&window, &release);
}

class ConversationKeys : public ::testing::TestWithParam<Look> {
 protected:
  // The screen over `fixture`, settled, the focus in its composer's field.
  bool open(const std::string& fixture, const std::filesystem::path& fixtures = {}) {
    screen_ = std::make_unique<ConversationScreen>(fixture, GetParam(), false, fixtures);
    if (!screen_->owner() || !screen_->settled() || !screen_->standing()) return false;
    list_ = screen_->item(QStringLiteral("conversation.timeline"));
    field_ = screen_->item(QStringLiteral("fixture.composer.input"));
    if (!list_ || !field_) return false;
    field_->forceActiveFocus(Qt::TabFocusReason);
    return screen_->until([&] { return field_->hasActiveFocus(); });
  }
  ConversationScreen& s() { return *screen_; }
  QQuickWindow& window() { return screen_->window(); }
  double contentY() const { return list_->property("contentY").toDouble(); }
  // The list's room: its height less the dock, the composer and the fade.
  double room() const { return list_->height() - list_->property("revealBottom").toDouble(); }
  // A key, then the screen's work it started, until the list rests.
  void press(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    key(window(), code, modifiers);
    s().host().settle(20);
    ASSERT_TRUE(s().until([&] {
      return !list_->property("moving").toBool() && !varn::ui::KeyboardFocus::application().tabbing();
    }));
  }
  QQuickItem* focused() { return window().activeFocusItem(); }
  std::string focusedName() {
    QQuickItem* at = focused();
    return !at ? "none" : at == list_ ? "the list" : at->objectName().toStdString();
  }
  bool inList(QQuickItem* item) const { return item && item != list_ && list_->isAncestorOf(item); }
  // The focused control of the list's rows stands whole in its room, is
  // described, and its ring stands round it, none of it over the dock.
  void expectShownWhole(const std::string& where) {
    SCOPED_TRACE(where + ", " + focusedName());
    QQuickItem* at = focused();
    ASSERT_TRUE(inList(at));
    const QRectF frame = at->mapRectToItem(list_, QRectF(0, 0, at->width(), at->height()));
    EXPECT_GE(frame.top(), -0.5) << "above the list's top";
    // Above the fade, or, where the list ends before it can go that far
    // (its tail's room under the fade), above what covers its foot.
    const bool atEnd = list_->property("atYEnd").toBool();
    const double clear = atEnd ? list_->height() - list_->property("coveredBottom").toDouble() : room();
    // One taller than the room shows its top at the room's top.
    if (frame.height() > clear + 0.5) {
      EXPECT_NEAR(frame.top(), 0, 0.5) << "taller than the room, its top elsewhere";
    } else {
      EXPECT_LE(frame.bottom(), clear + 0.5) << (atEnd ? "under the dock" : "in the fade or under the dock");
    }
    QAccessible::setActive(true);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(at);
    ASSERT_NE(accessible, nullptr);
    EXPECT_NE(accessible->role(), QAccessible::NoRole);
    EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty());
    QQuickItem* ring = s().item(QStringLiteral("focus-ring"));
    ASSERT_NE(ring, nullptr) << "no ring drawn";
    const QRectF drawn = ConversationScreen::rectOf(*ring);
    EXPECT_TRUE(drawn.intersects(ConversationScreen::rectOf(*at))) << "the ring stands elsewhere";
    EXPECT_LE(drawn.bottom(), s().rect(QStringLiteral("conversation.dock")).top() + 0.5) << "the ring over the dock";
  }
  // The row of the list that `item` stands in, -1 outside its rows.
  int rowOf(QQuickItem* item) const {
    QQuickItem* content = list_->property("contentItem").value<QQuickItem*>();
    for (QQuickItem* up = item; up && up->parentItem(); up = up->parentItem()) {
      if (up->parentItem() == content) return up->property("index").isValid() ? up->property("index").toInt() : -1;
    }
    return -1;
  }

  std::unique_ptr<ConversationScreen> screen_;
  QQuickItem* list_ = nullptr;
  QQuickItem* field_ = nullptr;
};

TEST_P(ConversationKeys, PagesArrowsHomeAndEndMoveTheList) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  ASSERT_TRUE(open("timeline"));
  auto& timeline = s().screen().timeline();
  // From the composer's empty field: a page up, less than the room, and
  // back; the arrows stay the field's.
  const double tail = contentY();
  press(Qt::Key_PageUp);
  const double paged = tail - contentY();
  EXPECT_GT(paged, room() / 2) << "room " << room();
  EXPECT_LT(paged, room()) << "the lines at the room's top left the view";
  EXPECT_TRUE(field_->hasActiveFocus());
  press(Qt::Key_PageUp);
  EXPECT_NEAR(tail - contentY(), 2 * paged, 1.0);
  press(Qt::Key_PageDown);
  press(Qt::Key_PageDown);
  EXPECT_NEAR(contentY(), tail, 1.0);
  press(Qt::Key_Up);
  EXPECT_NEAR(contentY(), tail, 1.0) << "Up moved the list from the composer";
  // A draft taller than the field keeps the page keys, whose caret they
  // move a page; over a typed draft Control+Home moves the caret, not the
  // list.
  for (int line = 0; line < 12; ++line) {
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_L, Qt::NoModifier, QStringLiteral("l"));
    QCoreApplication::sendEvent(&window(), &typed);
    if (line < 11) key(window(), Qt::Key_Return, Qt::ShiftModifier);
  }
  ASSERT_TRUE(s().standing());
  const double typedAt = contentY();  // the list pinned above the grown composer
  const int end = field_->property("cursorPosition").toInt();
  ASSERT_EQ(end, 23) << "twelve lines typed";
  press(Qt::Key_PageUp);
  EXPECT_LT(field_->property("cursorPosition").toInt(), end) << "Page Up left the caret";
  EXPECT_GT(field_->property("cursorPosition").toInt(), 0) << "Page Up went past a page";
  press(Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(field_->property("cursorPosition").toInt(), 0);
  EXPECT_NEAR(contentY(), typedAt, 1.0) << "the draft's keys moved the list";
  field_->setProperty("text", QString());
  s().host().settle(20);

  // Shift+Tab into the newest reply's controls, shown whole in the room.
  for (int step = 0; step < 12 && !inList(focused()); ++step) press(Qt::Key_Backtab, Qt::ShiftModifier);
  expectShownWhole("the newest reply");
  // The arrows on it move the list to a row's top, no further than a
  // third of the room (or a line), the focus kept in the list.
  const double reach = std::max(room() / 3, 40.0);
  const double before = contentY();
  press(Qt::Key_Up);
  EXPECT_LT(contentY(), before - 0.5);
  EXPECT_GE(contentY(), before - reach - 0.5) << "Up went further than a third of the room";
  EXPECT_TRUE(focused() == list_ || inList(focused())) << focusedName();
  const double up = contentY();
  press(Qt::Key_Down);
  EXPECT_GT(contentY(), up + 0.5);
  EXPECT_LE(contentY(), up + reach + 0.5) << "Down went further than a third of the room";
  EXPECT_TRUE(focused() == list_ || inList(focused())) << focusedName();

  // Home: the list's top, where the next older page loads and lands, the
  // reader's text kept; End: the latest.
  const std::size_t held = s().screen().listModel().messageIDs().size();
  press(Qt::Key_Home);
  EXPECT_TRUE(focused() == list_) << focusedName();
  ASSERT_TRUE(s().until([&] { return s().screen().listModel().messageIDs().size() > held; }))
      << "no older page came";
  ASSERT_TRUE(s().until([&] { return !varn::ui::conversation::olderRowsComing(timeline); }));
  ASSERT_TRUE(s().standing());
  older_page_landings::expectEachPageKeptTheText(older_page_landings::landingsOf(s().host().motion().events()));
  EXPECT_TRUE(timeline.showsJumpButton());
  press(Qt::Key_End);
  EXPECT_TRUE(s().until([&] { return !timeline.showsJumpButton() && list_->property("atYEnd").toBool(); }));
  EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty()) << ConversationScreen::qmlWarnings().join('\n').toStdString();
}

TEST_P(ConversationKeys, TabGoesOnIntoOlderTurnsAndBack) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  ASSERT_TRUE(open("timeline"));
  for (int step = 0; step < 12 && !inList(focused()); ++step) press(Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_TRUE(inList(focused())) << focusedName();
  const int first = rowOf(focused());
  // Up through twenty of the rows' controls, each shown whole, the rows
  // met going up.
  int row = first;
  for (int step = 0; step < 20; ++step) {
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    expectShownWhole("Shift+Tab " + std::to_string(step));
    const int at = rowOf(focused());
    EXPECT_LE(at, row) << "Shift+Tab went down";
    row = at;
  }
  EXPECT_LT(row, first - 10) << "Shift+Tab stayed among the newest turns";
  // And down again the same way.
  for (int step = 0; step < 20; ++step) {
    press(Qt::Key_Tab);
    expectShownWhole("Tab " + std::to_string(step));
    const int at = rowOf(focused());
    EXPECT_GE(at, row) << "Tab went up";
    row = at;
  }
  EXPECT_EQ(row, first);
  EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty()) << ConversationScreen::qmlWarnings().join('\n').toStdString();
}

// Every control of the rows Tab and Shift+Tab reach from the composer in
// conversations of code blocks, tables, changed files and docked requests
// stands whole in the list's room, its ring never over the dock; where
// the dock leaves the list no room for one, Tab passes its rows.
TEST_P(ConversationKeys, NoFocusedControlStandsUnderTheComposer) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  for (const char* fixture : {"code_blocks", "tables", "changes", "permissions"}) {
    SCOPED_TRACE(fixture);
    ASSERT_TRUE(open(fixture));
    int inRows = 0;
    for (const bool forward : {false, true}) {
      field_->forceActiveFocus(Qt::TabFocusReason);
      bool entered = false;
      for (int step = 0; step < 60; ++step) {
        press(forward ? Qt::Key_Tab : Qt::Key_Backtab, forward ? Qt::NoModifier : Qt::ShiftModifier);
        ASSERT_TRUE(s().standing());
        if (focused() == field_) break;  // round the window
        if (!inList(focused())) {
          if (entered) break;
          continue;
        }
        entered = true;
        ++inRows;
        expectShownWhole(std::string(forward ? "Tab " : "Shift+Tab ") + std::to_string(step));
      }
    }
    // None where the dock leaves the list less than a control's least hit
    // uncovered (a docked request in a short window): Tab passes the rows.
    const double uncovered = list_->height() - list_->property("coveredBottom").toDouble();
    if (uncovered >= 44) {
      EXPECT_GT(inRows, 0) << "no control of the rows reached";
    } else {
      EXPECT_EQ(inRows, 0) << "a control reached in a room of " << uncovered;
    }
    EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty()) << ConversationScreen::qmlWarnings().join('\n').toStdString();
  }
}

// A conversation whose host holds two pages before the two the store
// keeps: Control+Home from the empty composer reads it to its first message.
TEST_P(ConversationKeys, ControlHomeReadsToTheFirstMessage) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  const views_host_test::FixtureCopy fixtures("timeline", [](nlohmann::json& conversation) {
    conversation["hostOlder"] = 200;
  });
  ASSERT_FALSE(fixtures.folder().empty());
  ASSERT_TRUE(open("timeline", fixtures.folder()));
  auto& timeline = s().screen().timeline();
  const auto& messages = s().screen().listModel().messageIDs();
  for (int presses = 0; presses < 20 && (messages.size() < 400 || !list_->property("atYBeginning").toBool());
       ++presses) {
    press(Qt::Key_Home, Qt::ControlModifier);
    ASSERT_TRUE(s().until([&] { return !varn::ui::conversation::olderRowsComing(timeline); }));
    ASSERT_TRUE(s().standing());
  }
  ASSERT_EQ(messages.size(), 400u);
  EXPECT_EQ(messages.front(), "timeline-o1");
  EXPECT_TRUE(list_->property("atYBeginning").toBool());
  EXPECT_NE(s().item(QStringLiteral("message-timeline-o1")), nullptr);
  EXPECT_TRUE(field_->hasActiveFocus()) << focusedName();
  const older_page_landings::Landings landed = older_page_landings::landingsOf(s().host().motion().events());
  EXPECT_EQ(landed.size(), 3u);
  older_page_landings::expectEachPageKeptTheText(landed);
  press(Qt::Key_End, Qt::ControlModifier);
  EXPECT_TRUE(s().until([&] { return !timeline.showsJumpButton() && list_->property("atYEnd").toBool(); }));
  EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty()) << ConversationScreen::qmlWarnings().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Looks, ConversationKeys, ::testing::ValuesIn(conversation_screen_fixture::everyLook()),
                         [](const auto& info) {
                           std::string name = info.param.name();
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace conversation_keys_test
