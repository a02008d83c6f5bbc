// The composed conversation screen at the window sizes a user meets it in,
// light and dark, at its tail, while the reader browses with rows under the
// dock (the needs-you queue docked, and the question), and with the agent at
// work, looked at from its drawn frames: what floats over the rows (the
// composer, the attention card that is the dock's ground, the model's
// capsule) shows nothing of the rows under it; no control lies under
// another it must not (the subagents' chip over no row, the records clear
// of the dock, the jump button inside the list); and a wide window keeps
// the rows, the records and the dock in one column.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QQuickItem>
#include <QRectF>
#include <QWheelEvent>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "domain/tolm_change.h"
#include "support/clock.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "ui/conversation/composer/composer_menus_model.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/timeline/conversation_screen_model.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/testing/host_thread_store.h"
#include "ui/testing/tests/conversation_screen_fixture.h"
#include "ui/testing/tests/luminance_spread.h"

namespace conversation_surfaces_test {
namespace {

using conversation_screen_fixture::ConversationScreen;
using conversation_screen_fixture::Look;
using varn::ui::testing::ViewsElement;
using views_host_test::luminanceSpread;

// The most luminance may spread inside a stretch of a ground where the
// ground draws nothing of its own: a ground that lets a row's text through
// spreads by tens of levels, a whole one by none (its own edge aside).
constexpr int kGroundSpread = 6;
// The conversation's column in a wide window: the attention card and its
// margins.
constexpr double kColumn = 592;

// The fixture conversation the screen opens on, and the replies added for
// a reader to browse: enough to fill the tallest window above its dock
// twice over.
constexpr const char* kHost = "host-2";
constexpr const char* kAgent = "agent-permissions";
constexpr int kAddedReplies = 12;

enum class State { atTail, browsing, questionDocked, agentWorking };
const State kStates[] = {State::atTail, State::browsing, State::questionDocked, State::agentWorking};
const char* nameOf(State state) {
  switch (state) {
    case State::atTail: return "at-tail";
    case State::browsing: return "browsing";
    case State::questionDocked: return "question-docked";
    case State::agentWorking: return "agent-working";
  }
  return "";
}

// Replies written through the host's thread store, as its agent would.
varn::support::Task<void> addReplies(varn::ui::testing::ViewsHost& host) {
  using varn::domain::ChatMessage;
  std::vector<ChatMessage> added;
  const varn::support::Date now = host.tasks().clock->now();
  for (int i = 1; i <= kAddedReplies; ++i) {
    ChatMessage m;
    m.id = std::string(kAgent) + "-browse-" + std::to_string(i);
    m.agentID = kAgent;
    m.role = i % 2 ? varn::domain::MessageRole::user : varn::domain::MessageRole::agent;
    m.parts = {varn::domain::MessagePart::text(
        i % 2 ? "What does step " + std::to_string(i) + " of the setup change?"
              : "Step " + std::to_string(i) +
                    " writes the cache's settings, checks that the service reads them back, and then runs "
                    "the test suite once more against the warmed cache to compare its timings with the "
                    "cold run.")};
    m.state = varn::domain::MessageState::done;
    m.createdAt = varn::support::Date{now.secondsSince2001 + i};
    added.push_back(std::move(m));
  }
  // Named, not a temporary of the co_await (g++ 12 destroys those twice).
  varn::domain::TolmChange written =
      varn::domain::change::MessagesUpserted{std::move(added), varn::domain::MessageSource::live};
  co_await host.threadStore().ingest(written, kHost);
}

// The screen, standing in the state before `state` (or just opened, for
// the first state on a screen), brought into `state`: "" once there, else
// what went wrong. The reader browses from the tail, then opens the question.
std::string bring(ConversationScreen& s, State state) {
  if (state == State::atTail || state == State::agentWorking) {
    if (!s.owner()) return "the conversation screen did not open";
    if (!s.settled()) return "the screen did not settle";
  }
  if (state == State::browsing) {
    varn::ui::testing::ViewsHost& host = s.host();
    auto adding = varn::support::spawn(host.tasks().main, [&host]() { return addReplies(host); });
    const std::string last = "message-" + std::string(kAgent) + "-browse-" + std::to_string(kAddedReplies);
    const bool listed = s.until([&] {
      const auto now = host.elements();
      return std::any_of(now.begin(), now.end(), [&](const ViewsElement& e) { return e.objectName == last; });
    });
    if (!listed) return "the added replies never reached the list";
    QQuickItem* list = s.item("conversation.timeline");
    if (!list || !s.until([&] { return list->isEnabled() && !list->property("moving").toBool(); })) {
      return "the list never came to rest at its tail";
    }
    quint64 time = 0;
    varn::ui::testing::dragDown(s.window(), *list, time);  // a reader's drag toward the start
    if (!s.until([&] { return !list->property("moving").toBool() && !list->property("atYEnd").toBool(); })) {
      return "the list did not leave its tail";
    }
  }
  if (state == State::questionDocked) {
    if (!s.dockQuestion()) return "the question's card never stood in the dock";
    // The reader's wheel over the list's edge beside the dock, which may
    // leave little of the list to drag; where it leaves none of it in view
    // there is nothing to browse.
    QQuickItem* list = s.item("conversation.timeline");
    if (!list || !s.standing()) return "the screen never stood still under the question";
    const QRectF shown = ConversationScreen::rectOf(*list);
    if (s.rect("conversation.dock").top() > shown.top() + 1) {
      const QPointF at(4, shown.bottom() - 8);
      for (int turn = 0; turn < 8; ++turn) {
        QWheelEvent wheel(at, s.window().mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&s.window(), &wheel);
      }
      if (!s.until([&] { return s.screen().timeline().browsing(); })) return "the wheel did not leave the tail";
    }
  }
  if (!s.standing()) return "the screen never stood still";
  return "";
}

// What the screen drew in a state: the frame and its shown elements.
struct Drawn {
  QImage frame;
  std::vector<ViewsElement> elements;

  std::vector<QRectF> shown(const std::string& name) const {
    std::vector<QRectF> found;
    for (const ViewsElement& e : elements) {
      if (e.objectName == name && e.visible) found.push_back(e.rect);
    }
    return found;
  }
  // Those of that name, shown or cut away by a clipping ancestor.
  std::vector<QRectF> all(const std::string& name) const {
    std::vector<QRectF> found;
    for (const ViewsElement& e : elements) {
      if (e.objectName == name) found.push_back(e.rect);
    }
    return found;
  }
  std::optional<QRectF> one(const std::string& name) const {
    const std::vector<QRectF> found = shown(name);
    return found.empty() ? std::nullopt : std::optional<QRectF>(found.front());
  }
  // The message rows shown, each cut to the part of it the list shows.
  std::vector<QRectF> rows() const {
    std::vector<QRectF> found;
    const std::optional<QRectF> list = one("conversation.timeline");
    if (!list) return found;
    for (const ViewsElement& e : elements) {
      if (!e.visible || !e.objectName.starts_with("message-")) continue;
      if (const QRectF seen = e.rect.intersected(*list); !seen.isEmpty()) found.push_back(seen);
    }
    return found;
  }
};

Drawn draw(ConversationScreen& s, State state) {
  Drawn drawn;
  drawn.elements = s.host().elements();
  drawn.frame = s.grab(std::string("surfaces-") + nameOf(state));
  return drawn;
}

// Brings the screen of `look` into each state in turn and hands `check`
// what it drew there. A reader at the tail browses, then opens the
// question: one screen, each of those states brought from the one before;
// the agent at work has a screen of its own.
template <class Check>
void eachState(const Look& look, Check check) {
  std::optional<ConversationScreen> s;
  for (const State state : kStates) {
    SCOPED_TRACE(nameOf(state));
    if (!s || state == State::agentWorking) s.emplace("permissions", look, state == State::agentWorking);
    ASSERT_EQ(bring(*s, state), "");
    check(state, draw(*s, state));
  }
}

// A stretch of a ground's rectangle, in fractions of its width and height.
QRectF part(const QRectF& r, double left, double top, double right, double bottom) {
  return QRectF(r.x() + left * r.width(), r.y() + top * r.height(), (right - left) * r.width(),
                (bottom - top) * r.height());
}

bool anyIntersects(const std::vector<QRectF>& rects, const QRectF& r) {
  return std::any_of(rects.begin(), rects.end(), [&](const QRectF& each) { return each.intersects(r); });
}

class ConversationSurfaces : public ::testing::TestWithParam<Look> {
 protected:
  void TearDown() override {
    EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty())
        << ConversationScreen::qmlWarnings().join(QLatin1Char('\n')).toStdString();
  }
};

// The grounds over the rows show none of them: where a ground draws
// nothing of its own (the composer's panel between its placeholder and its
// tool buttons, the strip of the attention card beside its header, the
// capsule's inset before its name), its luminance does not spread while
// rows lie under it. The browsing state has them under each ground.
TEST_P(ConversationSurfaces, NoRowShowsThroughWhatFloatsOverIt) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  bool someRowUnder = false;
  eachState(GetParam(), [&](State, const Drawn& screen) {
    const std::vector<QRectF> rows = screen.rows();
    struct Ground {
      const char* element;
      double left, top, right, bottom;
    } grounds[] = {
        {"fixture.composer.surface", 0.42, 0.08, 0.66, 0.92},
        {"attention.card.header", 0.45, 0.15, 0.9, 0.85},
        {"composer.model-context.face", 0.02, 0.3, 0.06, 0.7},
    };
    for (const Ground& g : grounds) {
      const std::optional<QRectF> at = screen.one(g.element);
      if (!at || !anyIntersects(rows, *at)) continue;
      someRowUnder = true;
      EXPECT_LE(luminanceSpread(screen.frame, part(*at, g.left, g.top, g.right, g.bottom)), kGroundSpread)
          << g.element << ": rows show through it";
    }
  });
  if (HasFatalFailure()) return;
  // A short window's dock takes all the room under the bar for its
  // request's controls: no row shows there.
  if (GetParam().height >= 400) {
    EXPECT_TRUE(someRowUnder) << "no state had rows under a ground";
  }
}

// The subagents' chip covers no row; the question's records stand above
// the dock, their answer buttons whole and clear of the composer, the
// attention card and the queue's drawer; the jump button stands inside the
// list above the dock; in a wide window
// the rows, the records, the card, the composer and the capsule share one
// column centred in it.
TEST_P(ConversationSurfaces, NothingLiesUnderWhatItMustNot) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  const Look look = GetParam();
  eachState(look, [&](State state, const Drawn& screen) {
    const std::vector<QRectF> rows = screen.rows();
    if (const std::optional<QRectF> chip = screen.one("conversation.subagents")) {
      EXPECT_FALSE(anyIntersects(rows, *chip)) << "the subagents' chip covers a row";
    } else {
      EXPECT_NE(state, State::agentWorking) << "the helper's chip shows";
    }
    // The queue's drawer shows each queued row whole, or shows that it
    // scrolls to the rows it cannot hold.
    if (const std::optional<QRectF> drawerList = screen.one("conversation.queue-drawer.list")) {
      bool cut = false;
      for (const char* row : {"fixture.pending-queue.line.agent-permissions-queued-1",
                              "fixture.pending-queue.line.agent-permissions-queued-2",
                              "fixture.pending-queue.attachment.agent-permissions-queued-2-photo"}) {
        for (const QRectF& r : screen.all(row)) cut = cut || drawerList->intersected(r) != r;
      }
      if (cut) {
        EXPECT_TRUE(screen.one("conversation.queue-drawer.scroll-bar")) << "a queued row cut with no scroll bar";
      }
    }
    const std::optional<QRectF> dock = screen.one("conversation.dock");
    ASSERT_TRUE(dock);
    // Each record's controls whole in the room above the dock, clear of
    // what stands under it.
    const QRectF room = screen.one("conversation.question-records").value_or(QRectF());
    const QRectF drawer = screen.one("conversation.queue-drawer").value_or(QRectF());
    for (const QRectF& open : screen.shown("permission.question.open")) {
      if (!open.intersects(room)) continue;
      EXPECT_EQ(open.intersected(room), open) << "a record's answer cut by its room";
      for (const QRectF& over : {screen.one("attention.card").value_or(QRectF()),
                                 screen.one("fixture.composer.panel").value_or(QRectF()), drawer}) {
        EXPECT_FALSE(open.intersects(over)) << "a record's answer under the dock or the drawer";
      }
      EXPECT_GE(open.top(), dock->top() - 0.5) << "a record above the dock's top";
    }
    if (state == State::agentWorking && look.height >= 500) {
      EXPECT_FALSE(screen.shown("permission.question.open").empty()) << "the record's answer does not show";
    }
    // The jump button inside the list, above what covers its foot, in the
    // fade standing on it (over no row the reader reads).
    if (const std::optional<QRectF> jump = screen.one("timeline.jump-to-bottom")) {
      const QRectF list = screen.one("conversation.timeline").value_or(QRectF());
      EXPECT_GE(jump->top(), list.top() - 0.5) << "the jump button over the bar";
      EXPECT_LE(jump->bottom(), dock->top() + 0.5) << "the jump button over the dock";
      const double fade =
          varn::ui::conversation::TimelineViewModel::bottomFadeHeight(list.height(), list.bottom() - dock->top());
      EXPECT_GE(jump->top(), dock->top() - fade - 0.5) << "the jump button over the rows above the fade";
    }
    const double column = std::min<double>(look.width, kColumn);
    const double left = (look.width - column) / 2 - 0.5;
    const double right = (look.width + column) / 2 + 0.5;
    std::vector<std::pair<std::string, QRectF>> inColumn;
    for (const QRectF& row : rows) inColumn.emplace_back("a message row", row);
    for (const char* element : {"conversation.question-records", "attention.card", "fixture.composer.panel",
                                "composer.model-context", "conversation.dock"}) {
      for (const QRectF& r : screen.shown(element)) inColumn.emplace_back(element, r);
    }
    for (const auto& [what, r] : inColumn) {
      EXPECT_GE(r.left(), left) << what << " left of the column";
      EXPECT_LE(r.right(), right) << what << " right of the column";
    }
  });
}

// The composer's panels over the rows of a long conversation, whose rows
// fill the list at every size, the reader browsing (rows under the dock,
// as the last reply's are once the list moves): the plus popover and the slash
// commands show none of the rows under them where they draw nothing of
// their own (beside their rows' titles), and the model's capsule, which
// stands where the slash commands rise, yields to them: no control lies
// under the panel (nor shows through it).
TEST_P(ConversationSurfaces, TheComposersPanelsShowNoRowAndCoverNoControl) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  ConversationScreen s("timeline", GetParam());
  ASSERT_TRUE(s.owner());
  ASSERT_TRUE(s.settled());
  auto& composer = s.screen().composer();
  composer.setFocused(true);
  QQuickItem* list = s.item("conversation.timeline");
  ASSERT_TRUE(list && s.until([&] { return list->isEnabled() && !list->property("moving").toBool(); }));
  quint64 time = 0;
  varn::ui::testing::dragDown(s.window(), *list, time);
  ASSERT_TRUE(s.until([&] { return !list->property("moving").toBool() && !list->property("atYEnd").toBool(); }));
  ASSERT_TRUE(s.standing());
  struct Panel {
    const char* element;
    const char* state;
    double left, top, right, bottom;  // a stretch of it beside its rows' titles
  };
  const Panel panels[] = {{"fixture.composer.plus-popover", "plus", 0.7, 0.2, 0.92, 0.8},
                          {"fixture.composer.commands", "slash", 0.6, 0.2, 0.92, 0.8}};
  for (const Panel& panel : panels) {
    SCOPED_TRACE(panel.state);
    if (panel.state == std::string("plus")) {
      composer.menus().togglePlus();
    } else {
      composer.edit(QStringLiteral("/"));
    }
    ASSERT_TRUE(s.until([&] { return s.item(panel.element) != nullptr; }));
    ASSERT_TRUE(s.standing());
    Drawn drawn;
    drawn.elements = s.host().elements();
    drawn.frame = s.grab(std::string("surfaces-panel-") + panel.state);
    const std::optional<QRectF> at = drawn.one(panel.element);
    ASSERT_TRUE(at);
    EXPECT_TRUE(anyIntersects(drawn.rows(), *at)) << "no row under the panel";
    EXPECT_LE(luminanceSpread(drawn.frame, part(*at, panel.left, panel.top, panel.right, panel.bottom)), kGroundSpread)
        << "rows show through it";
    if (QQuickItem* capsule = s.item("composer.model-context"); capsule && capsule->opacity() > 0) {
      EXPECT_FALSE(ConversationScreen::rectOf(*capsule).intersects(*at)) << "the capsule under the panel";
    }
    if (panel.state == std::string("plus")) {
      composer.menus().togglePlus();
    } else {
      composer.edit(QString());
    }
    ASSERT_TRUE(s.until([&] { return s.item(panel.element) == nullptr; }));
  }
}

INSTANTIATE_TEST_SUITE_P(Looks, ConversationSurfaces, testing::ValuesIn(conversation_screen_fixture::everyLook()),
                         [](const testing::TestParamInfo<Look>& info) {
                           std::string name = info.param.name();
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace conversation_surfaces_test
