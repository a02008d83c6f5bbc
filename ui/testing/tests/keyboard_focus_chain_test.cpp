// Every composed screen worked by keyboard alone, in this test's own
// process: Tab walks the focus through every control in reading order and
// round, Shift+Tab walks it back the same way, each control it reaches has
// an accessible role and name, and the controls a user needs are among
// them (the composer and its tools, the model's capsule, a docked
// request's answers, the jump button, the open queue drawer's rows, a
// reply's copy and share, a turn's fold header, its group card of reads and
// subagent disclosure,
// home's search and rows, the new thread's rows), the needs-you
// queue's Allow and Deny each ringed round its own mark, and the new
// thread's host sheet takes the focus as it opens and gives it back to its
// row on Escape, or when Return presses its Cancel. Space presses
// what holds the focus: the jump button takes the reader to the latest,
// Stop stops the turn, Allow answers the permission (the focus going on
// to the next card's text, never to a control that approves); Return opens the
// subagents' picker and the more menu, each keeping the focus until Escape
// closes it; Space opens the capsule's details and Return a queued
// message's menu, Escape closing each; Space and Return fold a turn,
// open and fold a group card and toggle a subagent disclosure (the focus
// staying on each), copy a reply
// and share its prompt. In the shortest window the model's capsule the
// queue's risen drawer covers is passed and no stop. A reply's links are
// stops in reading order, ringed round their lines, that Return opens,
// its code wider than the card a stop its arrows scroll; home's host chips
// take Tab, their arrows and Return. A long conversation's rows go on into
// its older turns: a walk goes through some of them at a time and on past
// the list, and waits where Shift+Tab at the list's top waits for an older
// page. Light and dark, no QML warning.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ui/conversation/cards/needs_you_queue_model.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/testing/fake_host.h"
#include "ui/testing/screen_gestures.h"
#include "ui/testing/tests/conversation_screen_fixture.h"
#include "ui/testing/tests/fixture_copy.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"
#include "ui/theme/keyboard_focus.h"
#include "ui/theme/tests/qt_test_app.h"

namespace keyboard_focus_chain_test {

using conversation_screen_fixture::ConversationScreen;
using conversation_screen_fixture::Look;
using varn::ui::testing::ViewsHost;

void key(QQuickWindow& window, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, code, modifiers);
  QCoreApplication::sendEvent(&window, &press);
  QKeyEvent release(QEvent::KeyRelease, code, modifiers);
  QCoreApplication::sendEvent(&window, &release);
}

struct Stop {
  std::string name;  // its objectName
  bool described = false;
  std::string why;
  bool inView = true;  // within the scrolling view it stands in, if any
  bool inRow = false;  // in a list's row
  // How the way from the stop before, both in one list's rows, leaves the
  // rows' reading order: back against the way, or past a row with a stop.
  std::string outOfOrder;
};

// The row of a list that `item` stands in (the list's delegate above it):
// the list and the row's index; none outside a list's rows (its header and
// footer too).
struct InRow {
  QQuickItem* list = nullptr;
  int index = -1;
};
InRow rowOf(QQuickItem& item) {
  for (QQuickItem* up = &item; up->parentItem(); up = up->parentItem()) {
    QQuickItem* content = up->parentItem();
    QQuickItem* view = content->parentItem();
    if (view && view->inherits("QQuickListView") && view->property("contentItem").value<QQuickItem*>() == content) {
      const QVariant index = up->property("index");
      return index.isValid() ? InRow{view, index.toInt()} : InRow{};
    }
  }
  return {};
}

// A control Tab stops at in `item` or under it, none when there is none.
QQuickItem* stopIn(QQuickItem& item) {
  if (!item.isVisible() || !item.isEnabled()) return nullptr;
  if (item.activeFocusOnTab()) return &item;
  for (QQuickItem* child : item.childItems()) {
    if (QQuickItem* stop = stopIn(*child)) return stop;
  }
  return nullptr;
}

// How the way from row `from` to row `to` of `list` (`forward` down)
// leaves the rows' reading order; empty when it keeps it. Back against the
// way it goes only round the chain's end: from the last row made that has
// a stop to the first (a list alone in its window).
std::string leavesReadingOrder(QQuickItem& list, int from, int to, bool forward) {
  const bool round = forward ? to < from : to > from;
  for (QQuickItem* row : list.property("contentItem").value<QQuickItem*>()->childItems()) {
    const QVariant index = row->property("index");
    if (!index.isValid()) continue;
    const int at = index.toInt();
    // Between the two, or, round the end, beyond either.
    const bool between = round ? (forward ? at > from || at < to : at < from || at > to)
                               : at > std::min(from, to) && at < std::max(from, to);
    if (!between) continue;
    if (QQuickItem* stop = stopIn(*row)) {
      return "row " + std::to_string(from) + " then row " + std::to_string(to) + ", past row " +
             std::to_string(at) + "'s " + stop->objectName().toStdString();
    }
  }
  return {};
}

// Whether some of `item` shows in the nearest scrolling view above it (a
// focus the keyboard moved to a row out of view scrolls the row in).
bool showsInItsView(QQuickItem& item) {
  for (QQuickItem* view = item.parentItem(); view; view = view->parentItem()) {
    if (!view->inherits("QQuickFlickable")) continue;
    const QRectF at = item.mapRectToItem(view, QRectF(0, 0, item.width(), item.height()));
    return at.intersects(QRectF(0, 0, view->width(), view->height()));
  }
  return true;
}

// Whether the list's older rows are on their way (a page loads): Shift+Tab
// at its top waits for them.
bool olderRowsCome(QQuickItem* list) {
  QVariant comes;
  return list && list->metaObject()->indexOfMethod("rowsComeAbove()") >= 0 &&
         QMetaObject::invokeMethod(list, "rowsComeAbove", Q_RETURN_ARG(QVariant, comes)) && comes.toBool();
}

// A long conversation's rows go on into its older turns, more of them than
// a walk goes through: it passes on after this many of a list's stops in a
// row, to the first control past the list that way.
constexpr int kRowStopsAtATime = 30;

// The first control past `list` that way from `from`, none when there is none.
QQuickItem* pastTheList(QQuickItem& from, QQuickItem& list, bool forward) {
  QQuickItem* at = &from;
  for (int step = 0; step < 4000; ++step) {
    at = at->nextItemInFocusChain(forward);
    if (!at || at == &from) return nullptr;
    if (!list.isAncestorOf(at) && varn::ui::KeyboardFocus::standsAsControl(*at)) return at;
  }
  return nullptr;
}

// The controls Tab reaches, from where the focus is, until it comes round
// again (a bound only catches a chain that never closes). Where Shift+Tab
// at a list's top waits for its older rows, the walk waits for them too
// and goes on.
std::vector<Stop> walk(ViewsHost& host, bool forward) {
  // As an assistive technology has it: Qt Quick Controls describe
  // themselves only then.
  QAccessible::setActive(true);
  QQuickWindow& window = *host.window();
  std::vector<QQuickItem*> seen;
  std::vector<Stop> stops;
  InRow last;
  int rowStops = 0;
  for (int step = 0; step < 120; ++step) {
    QQuickItem* before = window.activeFocusItem();
    if (QQuickItem* list = last.list; list && rowStops >= kRowStopsAtATime && before) {
      if (QQuickItem* past = pastTheList(*before, *list, forward)) past->forceActiveFocus(Qt::TabFocusReason);
    } else {
      key(window, forward ? Qt::Key_Tab : Qt::Key_Backtab, forward ? Qt::NoModifier : Qt::ShiftModifier);
    }
    host.settle(20);
    // A control past the rows a list shows takes the focus after a frame.
    conversation_screen_fixture::runUntil(host, [] { return !varn::ui::KeyboardFocus::application().tabbing(); });
    QQuickItem* at = window.activeFocusItem();
    const InRow in = at ? rowOf(*at) : InRow{};
    rowStops = in.list && in.list == last.list ? rowStops + 1 : in.list ? 1 : 0;
    if (QQuickItem* list = in.list ? in.list : at; !forward && olderRowsCome(list)) {
      conversation_screen_fixture::runUntil(host, [&] { return !olderRowsCome(list); });
      conversation_screen_fixture::standStill(host);
      if (at == before || at == list) continue;
    }
    if (!at || std::find(seen.begin(), seen.end(), at) != seen.end()) break;
    seen.push_back(at);
    std::string name = at->objectName().toStdString();
    if (name.empty()) {
      name = std::string("(") + at->metaObject()->className();
      for (QQuickItem* up = at->parentItem(); up && name.size() < 200; up = up->parentItem()) {
        if (!up->objectName().isEmpty()) {
          name += " in " + up->objectName().toStdString();
          break;
        }
      }
      name += ")";
    }
    Stop stop{name, false, {}, showsInItsView(*at), false, {}};
    stop.inRow = in.list != nullptr;
    if (in.list && in.list == last.list) stop.outOfOrder = leavesReadingOrder(*in.list, last.index, in.index, forward);
    last = in;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(at);
    const QString label = accessible ? accessible->text(QAccessible::Name) : QString();
    const bool role = accessible && accessible->role() != QAccessible::NoRole && accessible->role() != QAccessible::Client;
    stop.described = role && !label.trimmed().isEmpty();
    stop.why = !accessible ? "no accessible interface" : !role ? "no role" : "no name";
    stops.push_back(stop);
  }
  return stops;
}

std::vector<std::string> names(const std::vector<Stop>& stops) {
  std::vector<std::string> out;
  for (const auto& stop : stops) out.push_back(stop.name);
  return out;
}

// Both ways round: every stop described, each of `needed` on the way, a
// list's rows met in the order they are read, each way, none with a stop
// passed over; and, where the way meets no list's rows, back through the
// same stops (`sameBack`). A list makes its rows near its viewport only,
// and others as the focus scrolls it: the rows either way meets depend on
// where each began.
void expectChain(ViewsHost& host, const std::vector<std::string>& needed, const std::string& where,
                 bool sameBack = true) {
  SCOPED_TRACE(where);
  const std::vector<Stop> there = walk(host, true);
  ASSERT_GE(there.size(), needed.size());
  for (const auto& stop : there) {
    EXPECT_TRUE(stop.described) << stop.name << ": " << stop.why;
    EXPECT_TRUE(stop.inView) << stop.name << " has the focus out of view";
  }
  std::vector<std::string> forward = names(there);
  for (const auto& name : needed) {
    EXPECT_NE(std::find(forward.begin(), forward.end(), name), forward.end())
        << name << " is out of Tab's reach: " << [&] {
             std::string out;
             for (const auto& stop : forward) out += stop + " ";
             return out;
           }();
  }
  const std::vector<Stop> backStops = walk(host, false);
  std::vector<std::string> back = names(backStops);
  const auto listed = [](const std::vector<std::string>& way) {
    std::string out;
    for (const auto& stop : way) out += stop + " ";
    return out;
  };
  for (const auto& name : needed) {
    EXPECT_NE(std::find(back.begin(), back.end(), name), back.end())
        << name << " is out of Shift+Tab's reach: " << listed(back);
  }
  const auto inRow = [](const Stop& stop) { return stop.inRow; };
  for (const auto& [way, stops] : {std::pair{"Tab", &there}, std::pair{"Shift+Tab", &backStops}}) {
    for (const auto& stop : *stops) {
      EXPECT_TRUE(stop.outOfOrder.empty()) << way << " to " << stop.name << ": " << stop.outOfOrder;
    }
  }
  if (!sameBack || std::any_of(there.begin(), there.end(), inRow) ||
      std::any_of(backStops.begin(), backStops.end(), inRow)) {
    return;
  }
  // Once Tab has scrolled the list off its latest row, the jump to it is
  // there to take on the way back.
  if (std::find(forward.begin(), forward.end(), "timeline.jump-to-bottom") == forward.end()) {
    std::erase(back, "timeline.jump-to-bottom");
  }
  std::sort(back.begin(), back.end());
  std::sort(forward.begin(), forward.end());
  EXPECT_EQ(back, forward) << "Shift+Tab reaches what Tab does";
}

class KeyboardFocusChain : public ::testing::TestWithParam<Look> {};

// A host of the case's own in its appearance, motion reduced.
std::unique_ptr<ViewsHost> hostIn(const Look& look) {
  varn::ui::testing::guiApp();
  varn::ui::testing::ViewsHostOptions options;
  options.dark = look.dark;
  options.reduceMotion = true;
  return std::make_unique<ViewsHost>(options);
}

// Opens `screen` in the host at the look's size, its window active and
// standing still.
bool openActive(ViewsHost& host, const char* screen, const Look& look, QQuickWindow*& window) {
  if (!host.open(varn::ui::testing::screenNamed(screen), look.width, look.height)) return false;
  window = host.window();
  window->requestActivate();
  return conversation_screen_fixture::runUntil(host, [&] { return window->isExposed() && window->isActive(); }) &&
         conversation_screen_fixture::standStill(host);
}

TEST_P(KeyboardFocusChain, TheConversationWithItsRequests) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  ConversationScreen s("permissions", GetParam());
  ASSERT_NE(s.owner(), nullptr);
  auto& requests = s.screen().requests();
  ASSERT_TRUE(s.until([&] { return requests.dockShowsQueue(); }));
  ASSERT_TRUE(s.standing());
  // The model's capsule where it shows: the shortest window's dock makes
  // it yield to the request.
  QQuickItem* capsule = s.item("composer.model-context");
  std::vector<std::string> queueStops{"permission.text",        "needs-you.allow-action", "needs-you.deny-action",
                                      "attention.deck",         "fixture.composer.input", "fixture.composer.create"};
  // The reply's copy and share where the dock leaves the list room for
  // them (a least hit): a shorter window's docked queue covers the rows,
  // and Tab passes them.
  QQuickItem* list = s.item("conversation.timeline");
  ASSERT_NE(list, nullptr);
  const double room = list->height() - list->property("coveredBottom").toDouble();
  if (room >= 44) queueStops.insert(queueStops.end(), {"message.actions.copy", "message.actions.share"});
  if (capsule && capsule->isEnabled()) queueStops.push_back("composer.model-context");
  expectChain(s.host(), queueStops, "the needs-you queue");
  // Space on the capsule opens the model's details, Escape closes them,
  // the focus back on the capsule.
  if (capsule && capsule->isEnabled()) {
    capsule->forceActiveFocus(Qt::TabFocusReason);
    key(s.window(), Qt::Key_Space);
    EXPECT_TRUE(s.until([&] { return s.item("composer.model-details") != nullptr; })) << "Space opened no details";
    key(s.window(), Qt::Key_Escape);
    EXPECT_TRUE(s.until([&] { return s.item("composer.model-details") == nullptr && capsule->hasActiveFocus(); }))
        << "Escape left the details open or the focus elsewhere";
  } else {
    EXPECT_EQ(GetParam().height, 300) << "only the shortest window's dock hides the capsule";
  }

  // Allow and Deny each cover the queue's front card: the ring goes round
  // the mark of the one that holds the focus, which tells what it does.
  const auto ringed = [&] {
    QQuickItem* ring = s.item("focus-ring");
    auto* at = ring ? ring->parentItem()->property("ringed").value<QQuickItem*>() : nullptr;
    return at ? at->objectName().toStdString() : std::string();
  };
  QQuickItem* allow = s.item("needs-you.allow-action");
  QQuickItem* deny = s.item("needs-you.deny-action");
  ASSERT_TRUE(allow && deny);
  for (const auto& [control, mark, other] : {std::tuple{deny, "needs-you.deny-mark", "needs-you.allow-mark"},
                                             std::tuple{allow, "needs-you.allow-mark", "needs-you.deny-mark"}}) {
    control->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_TRUE(s.until([&] { return ringed() == mark; })) << mark << ", the ring round: " << ringed();
    QQuickItem* shown = s.item(mark);
    EXPECT_TRUE(shown && shown->isVisible()) << mark;
    EXPECT_EQ(s.item(other), nullptr) << other << " shows beside " << mark;
  }

  // Allow pressed by Space (the request on screen a moment): the queue's
  // front answered, a permission docked.
  ASSERT_TRUE(s.until([&] { return requests.queue().takesDecision(); }));
  key(s.window(), Qt::Key_Space);
  ASSERT_TRUE(s.until([&] { return requests.dockShowsPermission() && s.item("permission.action.deny") != nullptr; }));
  ASSERT_TRUE(s.standing());
  // The keyboard goes on to the next card's text, which approves nothing.
  const auto focusedName = [&] {
    QQuickItem* at = s.window().activeFocusItem();
    return at ? at->objectName().toStdString() : std::string("none");
  };
  EXPECT_TRUE(s.until([&] { return focusedName() == "permission.text"; })) << focusedName();
  // The composer where it shows: the shortest window sends it out of the
  // way while a request is docked there.
  const auto withComposer = [&](std::vector<std::string> needed) {
    if (s.screen().attention().composerShown()) needed.push_back("fixture.composer.input");
    return needed;
  };
  expectChain(s.host(), withComposer({"permission.text", "permission.action.allow", "permission.action.deny"}),
              "a docked permission");

  ASSERT_TRUE(s.dockQuestion());
  ASSERT_TRUE(s.standing());
  // The arrows go along the options, the ring round the one focused;
  // Return chooses it, which turns to the next question.
  QQuickItem* first = s.item("permission.question.option.0");
  ASSERT_NE(first, nullptr);
  first->forceActiveFocus(Qt::TabFocusReason);
  key(s.window(), Qt::Key_Down);
  s.host().settle(20);
  ASSERT_NE(s.window().activeFocusItem(), nullptr);
  EXPECT_EQ(s.window().activeFocusItem()->objectName(), "permission.question.option.1");
  QQuickItem* ring = s.item("focus-ring");
  const QRectF focused = ConversationScreen::rectOf(*s.window().activeFocusItem());
  ASSERT_NE(ring, nullptr) << "the ring shows, the option scrolled into view";
  EXPECT_TRUE(ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height())).intersects(focused));
  ASSERT_TRUE(s.until([&] { return requests.questionCard() && requests.questionCard()->takesDecision(); }));
  key(s.window(), Qt::Key_Return);
  ASSERT_TRUE(s.standing());
  expectChain(s.host(),
              withComposer({"permission.question.option.0", "permission.question.option.1",
                            "permission.question.previous"}),
              "a docked question");
  EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty()) << ConversationScreen::qmlWarnings().join('\n').toStdString();
}

// The more button of the queue's first message, in the drawer open while
// the agent works.
constexpr const char* kQueuedMore = "fixture.pending-queue.more.agent-timeline-queued-1";

TEST_P(KeyboardFocusChain, StopAndTheJumpButton) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  ConversationScreen s("timeline", GetParam(), /*agentWorking=*/true);
  ASSERT_NE(s.owner(), nullptr);
  ASSERT_TRUE(s.settled());
  QQuickItem* list = s.item("conversation.timeline");
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(s.until([&] { return list->isEnabled() && !list->property("moving").toBool(); }));
  // The reader drags up until they browse (a short window's first drag
  // may leave the rows it moved under the dock), each drag once the list
  // and its rows stand still again.
  auto& timeline = s.screen().timeline();
  quint64 time = 0;
  for (int drag = 0; drag < 5 && !timeline.showsJumpButton(); ++drag) {
    varn::ui::testing::dragDown(s.window(), *list, time);
    ASSERT_TRUE(s.until([&] { return !list->property("moving").toBool(); }));
    ASSERT_TRUE(s.standing());
  }
  ASSERT_TRUE(timeline.showsJumpButton());
  ASSERT_TRUE(s.until([&] { return !list->property("moving").toBool(); }));
  ASSERT_TRUE(s.standing());
  // A list too short to hold the button in the fade over its foot has it in
  // the dock beside the model's capsule (the shortest window's); under the
  // queue's open drawer risen beside the dock there is none (the medium
  // window's; the shortest one's drawer rises once the composer gives up
  // the focus, and covers the capsule's row: the keyboard walk, its drawer
  // closed, presses the jump button there).
  QQuickItem* jump = s.item("timeline.jump-to-bottom");
  const bool drawerOpen = s.screen().queueDrawer() && s.screen().queueDrawer()->progress() > 0;
  if (jump && !(GetParam().height <= 300 && drawerOpen)) {
    const QRectF place = ConversationScreen::rectOf(*jump);
    EXPECT_TRUE(QRectF(0, 0, GetParam().width, GetParam().height).contains(place)) << "the button shows whole";
    if (QQuickItem* capsule = s.item("composer.model-context")) {
      EXPECT_FALSE(place.intersects(ConversationScreen::rectOf(*capsule))) << "the button covers the capsule";
    }
    // Shift+Tab from the composer's field comes to the button before the
    // rows (Tab, which goes on down through the rows to the latest, ends
    // the browsing on its way); Return on it takes the reader to the latest.
    QQuickItem* field = s.item("fixture.composer.input");
    ASSERT_NE(field, nullptr);
    field->forceActiveFocus(Qt::TabFocusReason);
    for (int step = 0; step < 8 && s.window().activeFocusItem() != jump; ++step) {
      key(s.window(), Qt::Key_Backtab, Qt::ShiftModifier);
      s.host().settle(20);
    }
    ASSERT_EQ(s.window().activeFocusItem(), jump) << "Shift+Tab from the composer passed the jump button";
    QAccessibleInterface* described = QAccessible::queryAccessibleInterface(jump);
    EXPECT_TRUE(described && described->role() == QAccessible::Button &&
                !described->text(QAccessible::Name).isEmpty());
    key(s.window(), Qt::Key_Return);
    EXPECT_TRUE(s.until([&] { return !timeline.showsJumpButton(); })) << "Return took the reader to the latest";
    expectChain(s.host(), {"fixture.composer.input", "fixture.composer.stop", kQueuedMore},
                "browsing while the agent works");
  } else {
    EXPECT_TRUE(drawerOpen && GetParam().height <= 520) << "only the risen queue leaves no room for the jump button";
    expectChain(s.host(), {"fixture.composer.input", "fixture.composer.stop", kQueuedMore},
                "browsing while the agent works");
  }

  // The open drawer's rows: Return on a queued message's more button opens
  // its menu with the focus in it; Escape closes it, the focus back on the
  // button. (The shortest window's drawer shows only while the composer
  // does not hold the focus, which Escape may give it first.)
  if (GetParam().height > 300) {
    // Off the composer, whose focus takes the room a short window's drawer
    // rises in.
    QQuickItem* queueChip = s.item("conversation.queue");
    ASSERT_NE(queueChip, nullptr);
    queueChip->forceActiveFocus(Qt::TabFocusReason);
    QQuickItem* queuedMore = nullptr;
    EXPECT_TRUE(s.until([&] { return (queuedMore = s.item(kQueuedMore)) != nullptr; }));
    ASSERT_NE(queuedMore, nullptr) << "the drawer shows its first row";
    queuedMore->forceActiveFocus(Qt::TabFocusReason);
    key(s.window(), Qt::Key_Return);
    EXPECT_TRUE(s.until([&] { return s.item("fixture.pending-queue.menu.withdraw") != nullptr; }))
        << "Return opened no menu";
    key(s.window(), Qt::Key_Escape);
    EXPECT_TRUE(s.until([&] {
      return s.item("fixture.pending-queue.menu.withdraw") == nullptr && queuedMore->hasActiveFocus();
    })) << "Escape left the menu open or the focus elsewhere";
  }

  const auto inPopup = [&] {
    for (QQuickItem* at = s.window().activeFocusItem(); at; at = at->parentItem()) {
      if (at->inherits("QQuickPopupItem")) return true;
    }
    return false;
  };
  // The subagents' picker: Return on their chip opens it with the focus in
  // it, Tab goes round its controls, Escape closes it, the focus back on
  // the chip.
  QQuickItem* chip = s.item("conversation.subagents");
  ASSERT_NE(chip, nullptr);
  chip->forceActiveFocus(Qt::TabFocusReason);
  key(s.window(), Qt::Key_Return);
  ASSERT_TRUE(s.until([&] { return s.item("subagent.close") != nullptr && inPopup(); }))
      << "Return opened the subagents' picker, the focus in it";
  expectChain(s.host(), {"subagent.close", "subagent.parent"}, "the subagents' picker");
  key(s.window(), Qt::Key_Escape);
  EXPECT_TRUE(s.until([&] { return s.item("subagent.close") == nullptr && chip->hasActiveFocus(); }))
      << "Escape closed the picker";

  // The more menu: Return on its button (a Qt Quick Controls one) opens
  // it and takes the focus there; Escape closes it, the focus back on the
  // button.
  QQuickItem* moreFace = s.item("conversation.more");
  ASSERT_NE(moreFace, nullptr);
  QQuickItem* more = moreFace->parentItem();
  more->forceActiveFocus(Qt::TabFocusReason);
  key(s.window(), Qt::Key_Return);
  const auto inMenu = inPopup;
  EXPECT_TRUE(s.until([&] { return s.item("conversation.new-thread") != nullptr && inMenu(); }))
      << "Return opened the more menu, the focus in it";
  s.host().settle(100);
  EXPECT_TRUE(inMenu()) << "the menu keeps the focus";
  key(s.window(), Qt::Key_Escape);
  EXPECT_TRUE(s.until([&] { return s.item("conversation.new-thread") == nullptr && more->hasActiveFocus(); }))
      << "Escape closed it";

  // The shortest window's drawer rises over the model's capsule once the
  // composer gives up the focus: Shift+Tab that comes to the capsule as the
  // focus leaves the composer goes on past it as the drawer covers it, and
  // it is no stop while covered; a stop again once shown.
  if (GetParam().height <= 300) {
    ASSERT_TRUE(s.screen().queueDrawer() && s.screen().queueDrawer()->progress() > 0) << "the drawer open";
    QQuickItem* field = s.item("fixture.composer.input");
    QQuickItem* capsule = s.item("composer.model-context");
    ASSERT_TRUE(field && capsule);
    const auto shownAsStop = [&] { return capsule->opacity() > 0 && capsule->activeFocusOnTab(); };
    field->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(s.until(shownAsStop)) << "beside the focused composer the drawer stays down";
    ASSERT_TRUE(s.standing());
    QQuickItem* queueChip = s.item("conversation.queue");
    ASSERT_NE(queueChip, nullptr);
    ASSERT_EQ(queueChip->nextItemInFocusChain(false), capsule);
    queueChip->forceActiveFocus(Qt::TabFocusReason);
    key(s.window(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(capsule->hasActiveFocus());
    ASSERT_TRUE(s.until([&] { return capsule->opacity() <= 0; })) << "the drawer rose over the capsule";
    ASSERT_TRUE(s.standing());
    QQuickItem* at = s.window().activeFocusItem();
    ASSERT_NE(at, nullptr);
    EXPECT_NE(at, capsule) << "the focus stays on the capsule under the drawer";
    EXPECT_TRUE(varn::ui::KeyboardFocus::standsAsControl(*at)) << at->objectName().toStdString();
    EXPECT_FALSE(capsule->activeFocusOnTab()) << "covered, no stop";
    field->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_TRUE(s.until(shownAsStop)) << "shown again, a stop again";
  }

  QQuickItem* stop = s.item("fixture.composer.stop");
  ASSERT_NE(stop, nullptr);
  stop->forceActiveFocus(Qt::TabFocusReason);
  key(s.window(), Qt::Key_Space);
  EXPECT_TRUE(s.until([&] { return !s.host().fakeHost().record().interruptedTurns.empty(); })) << "Space stopped the turn";
  EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty()) << ConversationScreen::qmlWarnings().join('\n').toStdString();
}

// The controls of the timeline's rows a mouse user presses: a reply's
// copy and share, a finished turn's fold header, a turn's subagent
// disclosure; Tab and Shift+Tab reach each, and Space and Return press
// it as a click does.
TEST_P(KeyboardFocusChain, TheRowsControls) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  const std::unique_ptr<ViewsHost> owned = hostIn(GetParam());
  ViewsHost& host = *owned;
  QQuickWindow* window = nullptr;
  const auto open = [&](const char* screen) {
    if (!openActive(host, screen, GetParam(), window)) return false;
    // The walk begins on a control: the first Tab of a window that just
    // opened may land on its own item.
    const auto onAControl = [&] {
      QQuickItem* at = window->activeFocusItem();
      return at && at != window->contentItem();
    };
    for (int tab = 0; tab < 3 && !onAControl(); ++tab) {
      key(*window, Qt::Key_Tab);
      host.settle(20);
    }
    return onAControl();
  };
  const auto shown = [&](const QString& name) { return varn::ui::testing::shownItem(window->contentItem(), name); };
  const auto until = [&](auto done) { return conversation_screen_fixture::runUntil(host, done); };
  const auto& pasted = host.record().pasteboardWrites;

  ASSERT_TRUE(open("timeline-rows"));
  // The folded turn's header wherever the list made its row (the shortest
  // window makes the rows near the tail only).
  std::vector<std::string> rowStops{"turn-group-rows-u2", "file-edits.toggle", "message.actions.copy",
                                    "message.actions.share"};
  if (shown(QStringLiteral("turn-group-rows-u1"))) rowStops.push_back("turn-group-rows-u1");
  expectChain(host, rowStops, "a folded and an open turn");
  // Space folds the open turn and unfolds it again, Return as well.
  QQuickItem* header = shown(QStringLiteral("turn-group-rows-u2"));
  ASSERT_NE(header, nullptr);
  const QString open0 = header->property("accessibleValue").toString();
  header->forceActiveFocus(Qt::TabFocusReason);
  for (const int code : {Qt::Key_Space, Qt::Key_Return}) {
    const QString before = header->property("accessibleValue").toString();
    key(*window, code);
    EXPECT_TRUE(until([&] { return header->property("accessibleValue").toString() != before; }))
        << code << " left the turn " << before.toStdString();
  }
  EXPECT_EQ(header->property("accessibleValue").toString(), open0);
  // Space opens the group card of the three reads and Return folds it
  // again, the focus staying on its header (the turn unfolded above makes
  // its rows again).
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("file-edits.toggle")) != nullptr; }));
  QQuickItem* group = shown(QStringLiteral("file-edits.toggle"));
  const auto groupOpen = [&] { return shown(QStringLiteral("file-edits.items")) != nullptr; };
  ASSERT_FALSE(groupOpen());
  group->forceActiveFocus(Qt::TabFocusReason);
  key(*window, Qt::Key_Space);
  EXPECT_TRUE(until(groupOpen)) << "Space opened no group card";
  key(*window, Qt::Key_Return);
  EXPECT_TRUE(until([&] { return !groupOpen(); })) << "Return folded no group card";
  EXPECT_EQ(window->activeFocusItem(), group);
  // Return copies the reply, Space shares its turn's prompt.
  for (const auto& [control, code] : {std::pair{"message.actions.copy", Qt::Key_Return},
                                      std::pair{"message.actions.share", Qt::Key_Space}}) {
    QQuickItem* action = shown(QString::fromLatin1(control));
    ASSERT_NE(action, nullptr) << control;
    const std::size_t before = pasted.size();
    action->forceActiveFocus(Qt::TabFocusReason);
    key(*window, code);
    EXPECT_TRUE(until([&] { return pasted.size() == before + 1; })) << control << " wrote nothing";
  }

  ASSERT_TRUE(open("timeline-subagents"));
  expectChain(host, {"subagent.disclosure.created", "subagent.disclosure.completed", "turn-group-sub-u2"},
              "turns that started subagents");
  // Space opens a subagent row's list and closes it again, the focus
  // staying on its summary.
  const QString summary = QStringLiteral("subagent.disclosure.completed");
  QQuickItem* disclosure = shown(summary);
  ASSERT_NE(disclosure, nullptr);
  const auto chevron = [&] {
    QQuickItem* row = window->activeFocusItem();
    QQuickItem* glyph = row && row->objectName() == summary
                            ? varn::ui::testing::shownItem(row, QStringLiteral("subagent.chevron.completed"))
                            : nullptr;
    return glyph ? glyph->property("name").toString() : QString();
  };
  disclosure->forceActiveFocus(Qt::TabFocusReason);
  const QString closed = chevron();
  ASSERT_FALSE(closed.isEmpty());
  key(*window, Qt::Key_Space);
  EXPECT_TRUE(until([&] { return !chevron().isEmpty() && chevron() != closed; })) << "Space opened nothing";
  key(*window, Qt::Key_Return);
  EXPECT_TRUE(until([&] { return chevron() == closed; })) << "Return closed nothing";
  EXPECT_EQ(host.qmlWarnings(), 0u);
}

// The cards a turn's rows hold and a message's photos and annotations, by
// keyboard alone: each control on Tab's way; Space copies a command, Return
// opens an attached picture's and a photo's viewer and an annotation's sheet, and Escape closes each,
// the focus back on what opened it.
TEST_P(KeyboardFocusChain, TheCardsAndPhotosControls) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  const std::unique_ptr<ViewsHost> owned = hostIn(GetParam());
  ViewsHost& host = *owned;
  QQuickWindow* window = nullptr;
  const auto open = [&](const char* screen) { return openActive(host, screen, GetParam(), window); };
  const auto shown = [&](const QString& name) { return varn::ui::testing::shownItem(window->contentItem(), name); };
  const auto until = [&](auto done) { return conversation_screen_fixture::runUntil(host, done); };
  const auto focusedName = [&] {
    QQuickItem* at = window->activeFocusItem();
    return at ? at->objectName().toStdString() : std::string();
  };
  // Tab from the window's start until `name` holds the focus.
  const auto tabTo = [&](const std::string& name) {
    for (int step = 0; step < 60 && focusedName() != name; ++step) {
      key(*window, Qt::Key_Tab);
      host.settle(20);
    }
    return focusedName() == name;
  };

  ASSERT_TRUE(open("message-cards"));
  for (const char* control : {"fixture.tool-call.toggle", "fixture.tool-call.copy-command",
                              "fixture.tool-call.copy-output", "fixture.thinking.toggle",
                              "message.system-error.details", "task-progress.toggle"}) {
    if (!shown(QString::fromLatin1(control))) continue;  // past a short window's end
    EXPECT_TRUE(tabTo(control)) << control << " is out of Tab's reach";
  }
  if (shown(QStringLiteral("fixture.tool-call.copy-command"))) {
    const auto& pasted = host.record().pasteboardWrites;
    const std::size_t before = pasted.size();
    ASSERT_TRUE(tabTo("fixture.tool-call.copy-command"));
    key(*window, Qt::Key_Space);
    EXPECT_TRUE(until([&] { return pasted.size() == before + 1; })) << "Space copied no command";
  }

  const struct {
    const char* screen;
    const char* opener;
    const char* opened;
  } sheets[] = {{"message-cards", "attachment.cell.image", "image-viewer.close"},
                {"message-rows", "message.sent-images.squares", "image-viewer.close"},
                {"message-rows", "message.annotation.open", "message.annotation.close"}};
  for (const auto& [screen, opener, opened] : sheets) {
    SCOPED_TRACE(opener);
    if (host.screen()->name != screen) {
      ASSERT_TRUE(open(screen));
    }
    // The first of the control's name that is a Tab stop (a photo's square
    // under the strip's name).
    const std::function<QQuickItem*(QQuickItem*)> stopNamed = [&](QQuickItem* item) -> QQuickItem* {
      if (!item || !item->isVisible()) return nullptr;
      if (item->objectName() == QLatin1String(opener)) {
        if (QQuickItem* stop = stopIn(*item)) return stop;
      }
      for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = stopNamed(child)) return found;
      }
      return nullptr;
    };
    QQuickItem* control = stopNamed(window->contentItem());
    if (!control) continue;  // past a short window's end
    control->forceActiveFocus(Qt::TabFocusReason);
    key(*window, Qt::Key_Return);
    EXPECT_TRUE(until([&] { return shown(QString::fromLatin1(opened)) != nullptr; })) << "Return opened nothing";
    key(*window, Qt::Key_Escape);
    EXPECT_TRUE(until([&] { return shown(QString::fromLatin1(opened)) == nullptr; })) << "Escape closed nothing";
    EXPECT_TRUE(until([&] { return window->activeFocusItem() == control; })) << "the focus went to " << focusedName();
  }
  EXPECT_EQ(host.qmlWarnings(), 0u);
}

// The menus a pointer opens take their keys: the plus menu opens by Return
// with the focus on its first item, its arrows come round at its ends,
// Escape closes it with the focus back on "+"; a user's bubble opens its
// copy menu by the Menu key and by Shift+F10 with the focus on Copy,
// Escape closes it and Return copies, the focus back on the bubble each
// time; the effort sheet opens from its gauge with the focus on its track,
// whose Home and End choose a level.
TEST_P(KeyboardFocusChain, TheMenusTakeTheirKeys) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  ConversationScreen s("timeline", GetParam());
  ASSERT_NE(s.owner(), nullptr);
  ASSERT_TRUE(s.settled());
  const auto focusedName = [&] {
    QQuickItem* at = s.window().activeFocusItem();
    return at ? at->objectName().toStdString() : std::string("none");
  };
  auto& composer = s.screen().composer();
  QQuickItem* plus = s.item("fixture.composer.create");
  ASSERT_NE(plus, nullptr);
  // The keyboard moves the focus (a menu opened by a click takes none).
  key(s.window(), Qt::Key_Tab);
  plus->forceActiveFocus(Qt::TabFocusReason);
  key(s.window(), Qt::Key_Return);
  QQuickItem* menu = nullptr;
  ASSERT_TRUE(s.until([&] {
    menu = s.item("fixture.composer.plus-popover");
    return composer.plusOpen() && menu && varn::ui::KeyboardFocus::within(menu, s.window().activeFocusItem());
  })) << "the focus on " << focusedName();
  const std::string first = focusedName();
  key(s.window(), Qt::Key_Up);
  const std::string last = focusedName();
  EXPECT_NE(last, first) << "Up from the first item comes round to the last";
  key(s.window(), Qt::Key_Down);
  EXPECT_EQ(focusedName(), first) << "Down from the last comes round to the first";
  key(s.window(), Qt::Key_Tab);
  EXPECT_TRUE(varn::ui::KeyboardFocus::within(menu, s.window().activeFocusItem())) << "Tab stays in the menu";
  key(s.window(), Qt::Key_Escape);
  EXPECT_TRUE(s.until([&] { return !composer.plusOpen() && plus->hasActiveFocus(); })) << focusedName();

  // The effort sheet, opened from its gauge by Return, takes the focus on
  // its track, whose arrows choose a level; Escape closes it, the focus
  // back on the gauge.
  QQuickItem* gauge = s.item("fixture.composer.effort");
  if (gauge && gauge->isEnabled()) {
    gauge->forceActiveFocus(Qt::TabFocusReason);
    key(s.window(), Qt::Key_Return);
    ASSERT_TRUE(s.until([&] { return composer.effortOpen(); }));
    if (s.item("fixture.composer.effort.track")) {
      EXPECT_TRUE(s.until([&] { return focusedName() == "fixture.composer.effort.track"; })) << focusedName();
      const auto& asked = s.host().fakeHost().record().composerRequests;
      const std::size_t before = asked.size();
      key(s.window(), Qt::Key_End);
      key(s.window(), Qt::Key_Home);
      EXPECT_TRUE(s.until([&] { return asked.size() > before; })) << "the arrows chose no level";
    }
    key(s.window(), Qt::Key_Escape);
    EXPECT_TRUE(s.until([&] { return !composer.effortOpen() && gauge->hasActiveFocus(); })) << focusedName();
  }

  // The bubble's copy menu, from a bubble on screen.
  QQuickItem* bubble = s.item("message.user-menu");
  if (bubble) {
    const auto& pasted = s.host().fakeHost().record().pasteboardWrites;
    const std::size_t before = pasted.size();
    for (const auto& [code, modifiers, close] : {std::tuple{Qt::Key_Menu, Qt::NoModifier, Qt::Key_Escape},
                                                 std::tuple{Qt::Key_F10, Qt::ShiftModifier, Qt::Key_Return}}) {
      bubble->forceActiveFocus(Qt::TabFocusReason);
      key(s.window(), code, modifiers);
      EXPECT_TRUE(s.until([&] { return focusedName() == "message.user-menu.copy"; })) << code << ": " << focusedName();
      key(s.window(), close);
      EXPECT_TRUE(s.until([&] { return !s.item("message.user-menu.copy") && bubble->hasActiveFocus(); }))
          << close << " left " << focusedName();
    }
    EXPECT_EQ(pasted.size(), before + 1) << "Return on Copy copied once, Escape nothing";
  } else {
    ADD_FAILURE() << "no user bubble on screen";
  }
  EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty()) << ConversationScreen::qmlWarnings().join('\n').toStdString();
}

// A reply's links and its code wider than the card, by keyboard alone, as
// in a browser: Tab goes through the links in the order they are read and
// on to the code's copy button and its scrolling rows (code that fits
// takes no Tab but its button's); each link reads as a link named by its
// text and destination, shows in the list clear of the composer, and is
// ringed round its lines (a link over two lines twice); Return opens it
// through the outer open action, Space not; the rows' Left, Right, Home
// and End scroll them.
TEST_P(KeyboardFocusChain, TheRepliesLinksAndWideCode) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  const std::string notes = "https://example.com/keys/notes";
  const std::string mail = "mailto:keys@example.com";
  const std::string reply =
      "Read [the notes on how the anchor is captured before the merge runs, and why the reading place then holds, "
      "which wrap over lines in any window](" + notes + ") or write to keys@example.com.\n\n```\n" +
      "const auto anchor = window.captureTheAnchorBeforeTheMerge(); " + std::string(200, 'x') +
      "\n```\n\n```\nshort();\n```\n";
  const views_host_test::FixtureCopy fixtures("prose", [&](nlohmann::json& conversation) {
    views_host_test::addReply(conversation,
                              nlohmann::json::array({{{"text", {{"_0", {{"content", reply}, {"thinking", false}}}}}}}));
  });
  ASSERT_FALSE(fixtures.folder().empty());
  ConversationScreen s("prose", GetParam(), false, fixtures.folder());
  ASSERT_NE(s.owner(), nullptr);
  ASSERT_TRUE(s.settled());
  ASSERT_TRUE(s.standing());
  QQuickWindow& window = s.window();
  QQuickItem* list = s.item("conversation.timeline");
  ASSERT_NE(list, nullptr);
  const auto linkOf = [](QQuickItem* item) {
    return item && item->objectName() == "prose.link" ? item->property("destination").toString().toStdString()
                                                       : std::string();
  };
  // Where the composer's room begins, in the window.
  const auto listFoot = [&] {
    return list->mapToScene(QPointF(0, list->height() - list->property("bottomInset").toDouble())).y();
  };
  const auto ring = [&] { return s.item("focus-ring"); };
  const auto ringedNow = [&] {
    QQuickItem* shown = ring();
    return shown ? shown->parentItem()->property("ringed").value<QQuickItem*>() : nullptr;
  };

  // Tab round the screen, the reply's stops met on the way.
  std::vector<QQuickItem*> seen;
  for (int step = 0; step < 150; ++step) {
    key(window, Qt::Key_Tab);
    s.host().settle(20);
    QQuickItem* at = window.activeFocusItem();
    if (!at || std::find(seen.begin(), seen.end(), at) != seen.end()) break;
    seen.push_back(at);
    const std::string link = linkOf(at);
    if (link.empty()) continue;
    SCOPED_TRACE(link);
    const QRectF place = ConversationScreen::rectOf(*at);
    EXPECT_TRUE(showsInItsView(*at)) << "a link out of view";
    EXPECT_LE(place.bottom(), listFoot() + 1) << "a link under the composer";
    EXPECT_TRUE(s.until([&] { return ringedNow() == at; })) << "no ring round the link";
    if (link == notes) {
      const QVariantList lines = at->property("focusRingRects").toList();
      EXPECT_GE(lines.size(), 2) << "the link stands on one line";
      const QVariantList more = ring()->parentItem()->property("moreFrames").toList();
      EXPECT_EQ(more.size() + 1, lines.size()) << "the ring goes round each of its lines";
    }
  }
  const auto indexOf = [&](const std::string& destination) {
    const auto at = std::find_if(seen.begin(), seen.end(), [&](QQuickItem* item) { return linkOf(item) == destination; });
    return at == seen.end() ? -1 : static_cast<int>(at - seen.begin());
  };
  ASSERT_GE(indexOf(notes), 0) << "Tab never came to the reply's first link";
  EXPECT_EQ(indexOf(mail), indexOf(notes) + 1) << "Tab goes from link to link as they are read";
  // The code: its rows a stop where they scroll sideways, none where they fit.
  QQuickItem* rows = nullptr;
  for (QQuickItem* at : seen) {
    if (!at->inherits("QQuickTextEdit")) continue;
    QQuickItem* view = at->property("focusRingItem").value<QQuickItem*>();
    if (!view || !view->inherits("QQuickFlickable")) continue;
    EXPECT_GT(view->property("contentWidth").toDouble(), view->width()) << "code that fits took Tab";
    if (!rows) rows = at;
  }
  ASSERT_NE(rows, nullptr) << "Tab never came to the wide code's rows";
  EXPECT_GT(std::find(seen.begin(), seen.end(), rows) - seen.begin(), indexOf(mail));

  // As an assistive technology reads them.
  QAccessible::setActive(true);
  s.host().settle(20);
  for (const auto& [destination, text] : {std::pair{notes, std::string("the notes on how the anchor")},
                                          std::pair{mail, std::string("keys@example.com")}}) {
    QQuickItem* link = seen[static_cast<std::size_t>(indexOf(destination))];
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(link);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), QAccessible::Link);
    const std::string name = read->text(QAccessible::Name).toStdString();
    EXPECT_NE(name.find(text), std::string::npos) << name;
    EXPECT_NE(name.find(destination), std::string::npos) << name;
  }

  // Return opens a link, Space not.
  const auto& opened = s.host().fakeHost().record().openedURLs;
  QQuickItem* first = seen[static_cast<std::size_t>(indexOf(notes))];
  first->forceActiveFocus(Qt::TabFocusReason);
  key(window, Qt::Key_Space);
  s.host().settle(20);
  EXPECT_TRUE(opened.empty() || opened.back() != notes) << "Space opened the link";
  first->forceActiveFocus(Qt::TabFocusReason);
  key(window, Qt::Key_Return);
  EXPECT_TRUE(s.until([&] { return !opened.empty() && opened.back() == notes; })) << "Return opened nothing";

  // The rows scroll sideways by their keys, ringed round their view.
  rows->forceActiveFocus(Qt::TabFocusReason);
  QQuickItem* view = rows->property("focusRingItem").value<QQuickItem*>();
  EXPECT_TRUE(s.until([&] { return ringedNow() == view; })) << "no ring round the code";
  const double furthest = view->property("contentWidth").toDouble() - view->width();
  for (const auto& [code, to] : {std::pair{Qt::Key_Right, std::min(40.0, furthest)}, std::pair{Qt::Key_End, furthest},
                                 std::pair{Qt::Key_Home, 0.0}}) {
    key(window, code);
    s.host().settle(20);
    EXPECT_EQ(view->property("contentX").toDouble(), to) << code;
  }
  QAccessible::setActive(false);
  EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty()) << ConversationScreen::qmlWarnings().join('\n').toStdString();
}

// Home's host chips by keyboard: Tab comes to the first, ringed, read as
// a button named by its host; the arrows go along the strip, Home and End
// to its ends; Return and Space choose a host, and choose it again to
// show every host.
TEST_P(KeyboardFocusChain, TheHomeHostsTakeTheirKeys) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  const std::unique_ptr<ViewsHost> owned = hostIn(GetParam());
  ViewsHost& host = *owned;
  QQuickWindow* window = nullptr;
  ASSERT_TRUE(openActive(host, "home", GetParam(), window));
  const auto focusedName = [&] {
    QQuickItem* at = window->activeFocusItem();
    return at ? at->objectName().toStdString() : std::string("none");
  };
  for (int step = 0; step < 12 && focusedName() != "home.host.host-1"; ++step) {
    key(*window, Qt::Key_Tab);
    host.settle(20);
  }
  ASSERT_EQ(focusedName(), "home.host.host-1");
  QQuickItem* first = window->activeFocusItem();
  const auto until = [&](auto done) { return conversation_screen_fixture::runUntil(host, done); };
  EXPECT_TRUE(until([&] {
    QQuickItem* ring = varn::ui::testing::shownItem(window->contentItem(), "focus-ring");
    return ring && ring->parentItem()->property("ringed").value<QQuickItem*>() == first;
  })) << "no ring round the host";
  QAccessible::setActive(true);
  QAccessibleInterface* read = QAccessible::queryAccessibleInterface(first);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->role(), QAccessible::Button);
  EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("host-1"));
  QAccessible::setActive(false);
  for (const auto& [code, to] : {std::pair{Qt::Key_Right, "home.host.host-2"}, std::pair{Qt::Key_Left, "home.host.host-1"},
                                 std::pair{Qt::Key_End, "home.host.host-2"}, std::pair{Qt::Key_Home, "home.host.host-1"}}) {
    key(*window, code);
    host.settle(20);
    EXPECT_EQ(focusedName(), to) << code;
  }
  const auto selected = [&](const char* name) {
    QQuickItem* chip = varn::ui::testing::shownItem(window->contentItem(), QString::fromLatin1(name));
    return chip && chip->property("selected").toBool();
  };
  key(*window, Qt::Key_Return);
  EXPECT_TRUE(until([&] { return selected("home.host.host-1"); })) << "Return chose no host";
  key(*window, Qt::Key_Space);
  EXPECT_TRUE(until([&] { return !selected("home.host.host-1"); })) << "Space chose the host again";
  key(*window, Qt::Key_Right);
  host.settle(20);
  key(*window, Qt::Key_Space);
  EXPECT_TRUE(until([&] { return selected("home.host.host-2") && !selected("home.host.host-1"); }));
  EXPECT_EQ(focusedName(), "home.host.host-2");
  EXPECT_EQ(host.qmlWarnings(), 0u);
}

TEST_P(KeyboardFocusChain, HomeAndTheNewThread) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  const std::unique_ptr<ViewsHost> owned = hostIn(GetParam());
  ViewsHost& host = *owned;
  ASSERT_TRUE(host.open(varn::ui::testing::screenNamed("home"), GetParam().width, GetParam().height));
  ASSERT_TRUE(conversation_screen_fixture::standStill(host));
  const std::vector<Stop> home = walk(host, true);
  for (const auto& stop : home) EXPECT_TRUE(stop.described) << stop.name << ": " << stop.why;
  const auto rows = std::count_if(home.begin(), home.end(),
                                  [](const Stop& stop) { return stop.name.starts_with("home.thread."); });
  EXPECT_GE(rows, 2) << "Tab reaches home's rows";
  expectChain(host, {"home.search.open"}, "home", /*sameBack=*/false);

  ASSERT_TRUE(host.open(varn::ui::testing::screenNamed("new-thread-host"), GetParam().width, GetParam().height));
  ASSERT_TRUE(conversation_screen_fixture::standStill(host));
  expectChain(host, {"new-thread.back", "new-thread.host", "fixture.composer.input"}, "the new thread");
  // Each stop of the form drawn with its ring.
  for (int step = 0; step < 40; ++step) {
    key(*host.window(), Qt::Key_Tab);
    host.settle(20);
    QQuickItem* at = host.window()->activeFocusItem();
    if (!at || at->objectName() == "new-thread.back") break;
    QQuickItem* ring = varn::ui::testing::shownItem(host.window()->contentItem(), "focus-ring");
    EXPECT_TRUE(ring && ring->width() > 0) << at->objectName().toStdString() << " (" << at->metaObject()->className()
                                           << ") draws no ring";
  }

  // Return opens the host's sheet with the focus in it; Escape closes it,
  // the focus back on the row.
  QQuickItem* row = varn::ui::testing::shownItem(host.window()->contentItem(), "new-thread.host");
  ASSERT_NE(row, nullptr);
  row->forceActiveFocus(Qt::TabFocusReason);
  key(*host.window(), Qt::Key_Return);
  const auto focusedName = [&] {
    QQuickItem* at = host.window()->activeFocusItem();
    return at ? at->objectName().toStdString() : std::string();
  };
  EXPECT_TRUE(conversation_screen_fixture::runUntil(host, [&] { return focusedName() == "new-thread.environment.cancel"; }))
      << focusedName();
  key(*host.window(), Qt::Key_Escape);
  EXPECT_TRUE(conversation_screen_fixture::runUntil(host, [&] { return focusedName() == "new-thread.host"; }))
      << focusedName();
  EXPECT_EQ(varn::ui::testing::shownItem(host.window()->contentItem(), "new-thread.environment.list"), nullptr);

  // Return presses the sheet's Cancel, a button as Space would: the sheet
  // closes, the focus back on the row.
  key(*host.window(), Qt::Key_Return);
  ASSERT_TRUE(conversation_screen_fixture::runUntil(host, [&] { return focusedName() == "new-thread.environment.cancel"; }))
      << focusedName();
  key(*host.window(), Qt::Key_Return);
  EXPECT_TRUE(conversation_screen_fixture::runUntil(
      host, [&] { return !varn::ui::testing::shownItem(host.window()->contentItem(), "new-thread.environment.list"); }));
  EXPECT_TRUE(conversation_screen_fixture::runUntil(host, [&] { return focusedName() == "new-thread.host"; }))
      << focusedName();
}

INSTANTIATE_TEST_SUITE_P(Looks, KeyboardFocusChain, ::testing::ValuesIn(conversation_screen_fixture::everyLook()),
                         [](const auto& info) {
                           std::string name = info.param.name();
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace keyboard_focus_chain_test
