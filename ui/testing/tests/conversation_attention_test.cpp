// The attention card of the composed conversation screen over the host's
// other conversations: their requests, written through the thread store as
// their agents would, become its pages; another conversation's page opens
// that conversation's screen, whose back control comes back to the same
// card in the same place; the card pages by the channel, a drag, a
// sideways scroll and the arrow keys. Drawn light and dark, narrow and wide.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QQuickItem>
#include <QRectF>
#include <QWheelEvent>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "domain/permission_request.h"
#include "domain/tolm_change.h"
#include "observability/automation/semantic_action.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "support/tests/temporary_directory.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/composer/attention_deck_model.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/theme/theme_object.h"
#include "ui/testing/host_thread_store.h"
#include "ui/testing/screen_gestures.h"
#include "ui/testing/tests/conversation_screen_fixture.h"
#include "ui/testing/views_automation.h"
#include "ui/testing/views_screen_registry.h"

namespace conversation_attention_test {
namespace {

using conversation_screen_fixture::ConversationScreen;
using conversation_screen_fixture::Look;
using varn::ui::testing::ConversationScreenOwner;
using varn::ui::testing::ViewsAutomation;
using varn::ui::testing::ViewsHost;

// The screen opens on "plan"; two other conversations of its host ask.
constexpr const char* kHost = "host-1";
constexpr const char* kPlanAgent = "agent-plan";
constexpr const char* kProseAgent = "agent-prose";
constexpr const char* kTablesAgent = "agent-tables";

varn::support::Task<void> ask(ViewsHost& host) {
  const double now = host.tasks().clock->now().secondsSince2001;
  std::vector<varn::domain::PermissionRequest> asked;
  for (const auto& [id, agent, title, age] :
       {std::tuple{"prose-publish", kProseAgent, "Publish the README to the docs site", 120.0},
        std::tuple{"tables-run", kTablesAgent, "Run the benchmarks on the build machine", 60.0}}) {
    varn::domain::PermissionRequest r;
    r.id = id;
    r.agentID = agent;
    r.title = title;
    r.detailText = title;
    r.kind = varn::domain::PermissionKind::tool;
    r.actions = {{"allow", "Allow once", varn::domain::PermissionActionStyle::approve},
                 {"deny", "Deny", varn::domain::PermissionActionStyle::deny}};
    r.createdAt = varn::support::Date{now - age};
    asked.push_back(std::move(r));
  }
  // Named, not a temporary of the co_await (g++ 12 destroys those twice).
  varn::domain::TolmChange written = varn::domain::change::PermissionsAdded{std::move(asked)};
  co_await host.threadStore().ingest(written, kHost);
}

// The conversation screen's owner the host shows now (a screen opened again
// has an owner of its own).
ConversationScreenOwner* shownOwner(ViewsHost& host) {
  const auto* models = host.screenModels();
  if (!models) return nullptr;
  for (const auto& [name, value] : models->exposed()) {
    if (name == "conversationOwner") return qobject_cast<ConversationScreenOwner*>(value.value<QObject*>());
  }
  return nullptr;
}

varn::ui::conversation::AttentionDeckModel* deckOf(ViewsHost& host, const char* agent) {
  ConversationScreenOwner* owner = shownOwner(host);
  if (!owner || owner->screenModel().key().agentID != agent) return nullptr;
  return &owner->screenModel().attention();
}

std::string currentAgent(varn::ui::conversation::AttentionDeckModel* deck) {
  return deck ? deck->current().value("agentID").toString().toStdString() : "";
}

// The screen on "plan" with the two requests asked and the card standing
// on the first page to ask.
bool asked(ConversationScreen& s) {
  if (!s.owner() || !s.settled()) return false;
  ViewsHost& host = s.host();
  auto asking = varn::support::spawn(host.tasks().main, [&host]() { return ask(host); });
  auto* deck = &s.screen().attention();
  return s.until([&] { return deck->presentation().keys.size() == 2 && s.item("attention.conversation.open"); }) &&
         s.standing();
}

bool within(const QRectF& inner, const QRectF& outer) { return outer.adjusted(-0.5, -0.5, 0.5, 0.5).contains(inner); }

TEST(ConversationAttention, AnotherConversationsCardOpensItAndItsBackControlReturnsToTheSameCard) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "needs scripts/with-xvfb";
  ConversationScreen s("plan", Look{560, 820, false});
  ASSERT_TRUE(asked(s));
  ViewsHost& host = s.host();
  auto& deck = s.screen().attention();
  // Plan's own dock holds nothing: the pages are the others', the one that
  // asked first shown.
  EXPECT_EQ(currentAgent(&deck), kProseAgent);
  EXPECT_FALSE(deck.currentPage().value("own").toBool());
  EXPECT_EQ(deck.currentPage().value("title").toString(), "Tidy the README");
  EXPECT_EQ(deck.currentPage().value("request").toString(), "Publish the README to the docs site");
  EXPECT_EQ(s.item("conversation.back"), nullptr) << "opened from the home lists: no way back";

  quint64 time = 0;
  const QString tablesPage = QStringLiteral("attention.page.") + kHost + "/" + kTablesAgent;
  ASSERT_NE(s.item(tablesPage), nullptr);
  varn::ui::testing::click(s.window(), s.rect(tablesPage).center(), time);
  ASSERT_TRUE(s.until([&] { return currentAgent(&deck) == kTablesAgent; }));
  ASSERT_TRUE(s.standing());
  varn::ui::testing::click(s.window(), s.rect("attention.conversation.open").center(), time);

  // The tables conversation's own screen: its request in its dock, the
  // card's first page, and the way back.
  ASSERT_TRUE(s.until([&] {
    auto* opened = deckOf(host, kTablesAgent);
    return opened && currentAgent(opened) == kTablesAgent && opened->currentPage().value("own").toBool() &&
           s.item("permission.card") && s.item("conversation.back");
  }));
  EXPECT_TRUE(shownOwner(host)->screenModel().canReturn());
  ASSERT_TRUE(s.standing());
  EXPECT_FALSE(s.grab("conversation-attention-opened").isNull());
  varn::ui::testing::click(s.window(), s.rect("conversation.back").center(), time);

  // Back on plan: the tables page shown again where it stood, once the
  // screen has read the host's pages again.
  ASSERT_TRUE(s.until([&] {
    auto* back = deckOf(host, kPlanAgent);
    return back && shownOwner(host)->screenModel().attentionSettled() && currentAgent(back) == kTablesAgent &&
           back->presentation().keys.size() == 2 && s.item("attention.conversation.open");
  }));
  auto* back = deckOf(host, kPlanAgent);
  EXPECT_EQ(back->presentation().keys.front().agentID, kProseAgent);
  EXPECT_EQ(back->presentation().keys.back().agentID, kTablesAgent);
  EXPECT_EQ(s.item("conversation.back"), nullptr);
  EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty()) << ConversationScreen::qmlWarnings().join("\n").toStdString();
}

// Another conversation's card as a user meets it: in the column, above
// the composer it holds at its foot, its title, request and button inside
// its body (a body too short for them scrolls, visibly, to each), the page
// control under it. A room too short for the header, the body's least (its
// open button), the composer and the page control (the 300-point window)
// collapses the card: no header, the composer resting, and still at rest
// its title, its request and its open button whole above the composer, the
// page control showing that there are more pages.
TEST(ConversationAttention, AnotherConversationsCardStandsWholeAboveTheComposer) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "needs scripts/with-xvfb";
  for (const Look& look : conversation_screen_fixture::everyLook()) {
    SCOPED_TRACE(look.name());
    ConversationScreen s("plan", look);
    ASSERT_TRUE(asked(s));
    const auto& deck = s.screen().attention();
    const QImage frame = s.grab("conversation-attention-elsewhere");
    EXPECT_FALSE(frame.isNull());
    const QRectF window(0, 0, look.width, look.height);
    const QRectF card = s.rect("attention.card");
    const QRectF composer = s.rect("conversation.composer");
    const QRectF body = s.rect("attention.card.body");
    ASSERT_FALSE(card.isEmpty());
    ASSERT_FALSE(body.isEmpty()) << "the body shows at least its first line";
    EXPECT_TRUE(within(card, window));
    EXPECT_TRUE(within(composer, card)) << "the composer at the card's foot";
    EXPECT_TRUE(within(body, card));
    EXPECT_LE(body.bottom(), composer.top() + 0.5) << "the body under the composer";
    const bool collapsed = look.height < 400;
    EXPECT_EQ(deck.showsHeader(), !collapsed);
    EXPECT_TRUE(deck.showsPagination());
    if (collapsed) {
      EXPECT_EQ(s.item("attention.card.header"), nullptr);
    } else {
      const QRectF header = s.rect("attention.card.header");
      EXPECT_TRUE(within(header, card));
      EXPECT_LE(header.bottom(), body.top() + 0.5) << "the header over the body";
    }
    const QRectF pages = s.rect("attention.pages");
    EXPECT_GE(pages.top(), card.bottom() - 0.5);
    EXPECT_TRUE(within(pages, window));
    EXPECT_NE(s.item(QStringLiteral("attention.page.") + kHost + "/" + kTablesAgent), nullptr) << "the other page";
    // The title shows whole at once; each part whole in the body, once the
    // body is scrolled to it when it scrolls.
    EXPECT_TRUE(within(s.rect("attention.conversation.title"), body));
    // At rest, the body unscrolled: the button that opens the conversation
    // whole in it, none of it under the composer.
    const QRectF open = s.rect("attention.conversation.open");
    EXPECT_TRUE(within(open, body)) << "the open button cut at rest";
    EXPECT_FALSE(open.intersects(composer)) << "the open button under the composer";
    QQuickItem* scroller = s.item("attention.card.body");
    ASSERT_NE(scroller, nullptr);
    const bool scrolls = scroller->property("overhangs").toBool();
    EXPECT_TRUE(collapsed || !scrolls) << "only the collapsed card's body scrolls";
    if (scrolls) {
      EXPECT_NE(s.item("attention.card.body.scroll-bar"), nullptr) << "the body scrolls visibly";
    }
    for (const char* name : {"attention.conversation.title", "attention.conversation.request",
                             "attention.conversation.open"}) {
      SCOPED_TRACE(name);
      QRectF part = s.rect(name);
      ASSERT_FALSE(part.isEmpty());
      if (scrolls) {
        const double furthest = scroller->property("contentHeight").toDouble() - scroller->height();
        const double to = scroller->property("contentY").toDouble() + part.top() - body.top();
        scroller->setProperty("contentY", std::clamp(to, 0.0, furthest));
        ASSERT_TRUE(s.standing());
        part = s.rect(name);
      }
      EXPECT_TRUE(within(part, body)) << name << " whole in the body";
    }
    if (scrolls) {
      EXPECT_FALSE(s.grab("conversation-attention-elsewhere-end").isNull());
    }
    EXPECT_LE(card.width(), 560.5);
    EXPECT_NEAR(card.center().x(), look.width / 2.0, 1);
    EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty()) << ConversationScreen::qmlWarnings().join("\n").toStdString();
  }
}

// A drag of the pointer from `from` sideways by `dx` in steps, resting
// before it lets go (so that it is not flung); `whileHeld` runs before it
// lets go.
template <class WhileHeld>
void dragSideways(QQuickWindow& window, QPointF from, double dx, quint64& time, WhileHeld whileHeld) {
  using varn::ui::testing::sendMouse;
  sendMouse(window, QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton, time += 100);
  sendMouse(window, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, time += 100);
  const int steps = 16;
  for (int step = 1; step <= steps; ++step) {
    sendMouse(window, QEvent::MouseMove, from + QPointF(dx * step / steps, 0), Qt::NoButton, Qt::LeftButton,
              time += 16);
  }
  whileHeld();
  sendMouse(window, QEvent::MouseButtonRelease, from + QPointF(dx, 0), Qt::LeftButton, Qt::NoButton, time += 400);
}

void pressKey(QQuickWindow& window, Qt::Key key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &release);
}

// The page the card draws: its title as drawn, and the agent of the page
// control's current dot.
struct DrawnPage {
  std::string title;
  std::string dot;
};
DrawnPage drawnPage(ConversationScreen& s) {
  DrawnPage drawn;
  if (const QQuickItem* title = s.item("attention.conversation.title")) {
    drawn.title = title->property("text").toString().toStdString();
  }
  for (const char* agent : {kProseAgent, kTablesAgent}) {
    const QQuickItem* dot = s.item(QStringLiteral("attention.page.") + kHost + "/" + agent);
    if (dot && dot->property("modelData").toMap().value("current").toBool()) drawn.dot = agent;
  }
  return drawn;
}

// One walk over the pages at `look`.
void walkThePages(const Look& look) {
  ConversationScreen s("plan", look);
  ASSERT_TRUE(asked(s));
  auto& deck = s.screen().attention();
  const varn::ui::testing::ViewsScreenRegistry registry(varn::ui::testing::allScreens());
  varn::support::testing::TemporaryDirectory folder{"varn-attention-paging"};
  ViewsAutomation automation(s.host(), registry, (folder.path() / "control").string());
  int requests = 0;
  const auto page = [&](const char* toward) {
    return automation.execute({.idempotencyKey = "page-" + std::to_string(++requests),
                               .action = varn::observability::SemanticActionKind::newThreadAction,
                               .params = {{"control", "attentionPage"}, {"toward", toward}}});
  };
  const std::string proseTitle = deck.currentPage().value("title").toString().toStdString();
  // The card stands drawn on the page `agent`, title and dot.
  const auto shows = [&](const char* agent) {
    const bool turned = s.until([&] {
      const DrawnPage drawn = drawnPage(s);
      return currentAgent(&deck) == agent && drawn.dot == agent &&
             (agent == std::string(kProseAgent)) == (drawn.title == proseTitle);
    });
    return turned && s.standing();
  };
  ASSERT_TRUE(shows(kProseAgent));
  const QImage prose = s.grab("conversation-attention-paged-first");

  // The channel: forward to the last page, and no further.
  auto result = page("next");
  EXPECT_TRUE(result.ok) << result.failure->message;
  ASSERT_TRUE(shows(kTablesAgent));
  EXPECT_NE(s.grab("conversation-attention-paged-last"), prose);
  result = page("next");
  EXPECT_FALSE(result.ok);
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->code, varn::observability::SemanticFailureCode::targetNotFound);
  EXPECT_EQ(page("sideways").failure->code, varn::observability::SemanticFailureCode::actionRejected);
  EXPECT_EQ(currentAgent(&deck), kTablesAgent);

  // A drag toward the trailing edge across most of the card's header: the
  // page before; the page held still under the pointer meanwhile.
  quint64 time = 0;
  const QRectF card = s.rect("attention.card");
  // Where the card's header stands now (the card moves as the composer
  // leaves its focus).
  const auto header = [&] { return s.rect("attention.card.header").center(); };
  const QRectF title = s.rect("attention.conversation.title");
  dragSideways(s.window(), header(), card.width() * 0.6, time, [&] {
    s.host().settle(25);
    EXPECT_TRUE(deck.dragging());
    EXPECT_EQ(s.rect("attention.conversation.title").x(), title.x()) << "reduced motion: the page does not slide";
  });
  ASSERT_TRUE(shows(kProseAgent));
  // No page before the first: a drag the same way again turns nothing.
  ASSERT_TRUE(s.standing());
  dragSideways(s.window(), header(), card.width() * 0.6, time, [&] { EXPECT_TRUE(deck.dragging()); });
  ASSERT_TRUE(shows(kProseAgent));

  // The drag gave the card the focus: the arrow keys turn it, never past
  // the last page.
  ASSERT_TRUE(s.item("attention.deck")->hasActiveFocus());
  pressKey(s.window(), Qt::Key_Right);
  ASSERT_TRUE(shows(kTablesAgent));
  pressKey(s.window(), Qt::Key_Right);
  ASSERT_TRUE(shows(kTablesAgent));
  pressKey(s.window(), Qt::Key_Left);
  ASSERT_TRUE(shows(kProseAgent));
  EXPECT_FALSE(s.grab("conversation-attention-paged-focused").isNull());

  // A sideways scroll of the touchpad over the card, as X11 gives it.
  QWheelEvent scrolled(header(), s.window().mapToGlobal(header()), QPoint(), QPoint(-240, 0), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&s.window(), &scrolled);
  ASSERT_TRUE(shows(kTablesAgent));
  pressKey(s.window(), Qt::Key_Left);
  ASSERT_TRUE(shows(kProseAgent));

  // In the composer's text the arrow keys move the caret, not the page.
  auto& composer = s.screen().composer();
  composer.setFocused(true);
  composer.edit(QStringLiteral("ab"));
  ASSERT_TRUE(s.until([&] { return !s.item("attention.deck")->hasActiveFocus(); }));
  pressKey(s.window(), Qt::Key_Right);
  pressKey(s.window(), Qt::Key_Left);
  ASSERT_TRUE(shows(kProseAgent));
  EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty()) << ConversationScreen::qmlWarnings().join("\n").toStdString();
}

// The card pages by the channel, by a drag of the pointer across it, by a
// sideways scroll over it and by the arrow keys while it has the focus, and
// never around an end; the
// composer's text keeps its arrow keys. With reduced motion the page does
// not move while dragged.
TEST(ConversationAttention, TheCardPagesByTheChannelADragAndTheArrowKeysNeverAroundAnEnd) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "needs scripts/with-xvfb";
  for (const Look& look : conversation_screen_fixture::everyLook()) {
    if (look.width == 560 && look.height != 820) continue;
    SCOPED_TRACE(look.name());
    walkThePages(look);
  }
}

// In a window laid out mirrored (the host's --right-to-left) the pages run
// from the right: the first page's dot stands at the right of the next
// one's; a drag of the pointer toward the right turns on to the next page,
// the page following the pointer while it is held and the next one sliding
// in from the left, and one toward the left comes back, its page sliding in
// from the right; Left turns on by key, and the list drags as it does
// unmirrored. With motion, narrow and wide.
TEST(ConversationAttention, MirroredTheCardsDragsAndSlidesRunTheOtherWay) {
  if (!ConversationScreen::hasDisplay()) GTEST_SKIP() << "needs scripts/with-xvfb";
  for (const Look& look : {Look{560, 820, false, true}, Look{1280, 900, true, true}}) {
    SCOPED_TRACE(look.name());
    ConversationScreen s("plan", look);
    s.host().environment().theme().setReduceMotionOverride(false);
    ASSERT_TRUE(asked(s));
    auto& deck = s.screen().attention();
    EXPECT_TRUE(deck.rightToLeft());
    std::vector<double> slides;
    QObject::connect(&deck, &varn::ui::conversation::AttentionDeckModel::slid,
                     [&](double from) { slides.push_back(from); });
    const auto shows = [&](const char* agent) {
      return s.until([&] { return currentAgent(&deck) == agent && drawnPage(s).dot == agent; }) && s.standing();
    };
    ASSERT_TRUE(shows(kProseAgent));
    const QRectF first = s.rect(QStringLiteral("attention.page.") + kHost + "/" + kProseAgent);
    const QRectF next = s.rect(QStringLiteral("attention.page.") + kHost + "/" + kTablesAgent);
    ASSERT_FALSE(first.isEmpty() || next.isEmpty());
    EXPECT_GT(first.left(), next.left()) << "the first page's dot stands at the left";
    s.grab("conversation-attention-mirrored-first");

    quint64 time = 0;
    const double width = s.rect("attention.card").width();
    const auto header = [&] { return s.rect("attention.card.header").center(); };
    const QRectF title = s.rect("attention.conversation.title");
    dragSideways(s.window(), header(), width * 0.6, time, [&] {
      s.host().settle(50);
      EXPECT_TRUE(deck.dragging());
      EXPECT_GT(s.rect("attention.conversation.title").x(), title.x() + width * 0.3) << "the page did not follow";
    });
    ASSERT_TRUE(shows(kTablesAgent));
    ASSERT_EQ(slides.size(), 1u);
    EXPECT_LT(slides.back(), 0) << "the next page came in from the right";
    s.grab("conversation-attention-mirrored-next");

    dragSideways(s.window(), header(), -width * 0.6, time, [&] { EXPECT_TRUE(deck.dragging()); });
    ASSERT_TRUE(shows(kProseAgent));
    ASSERT_EQ(slides.size(), 2u);
    EXPECT_GT(slides.back(), 0) << "the page before came in from the left";

    ASSERT_TRUE(s.item("attention.deck")->hasActiveFocus());
    pressKey(s.window(), Qt::Key_Left);
    ASSERT_TRUE(shows(kTablesAgent));
    pressKey(s.window(), Qt::Key_Right);
    ASSERT_TRUE(shows(kProseAgent));
    EXPECT_TRUE(ConversationScreen::qmlWarnings().isEmpty())
        << ConversationScreen::qmlWarnings().join("\n").toStdString();
  }
}

}  // namespace
}  // namespace conversation_attention_test
