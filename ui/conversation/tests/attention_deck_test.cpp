// The attention deck's pages from the store's open requests, and the deck
// model over them: another conversation's page drawn from its entry,
// opening its full screen through the owner and coming back to the same
// card in the same place; the deck paged by a drag and the arrow keys.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "domain/tolm_snapshot.h"
#include "support/clock.h"
#include "ui/conversation/composer/attention_deck_model.h"
#include "ui/conversation/composer/attention_pages.h"
#include "ui/conversation/composer/attention_paging_rules.h"

namespace varn::ui::conversation {
namespace {

domain::ConversationKey key(const char* agent) { return domain::ConversationKey{"host", agent}; }

domain::PermissionRequest request(const char* id, const char* agent, const char* title, double at) {
  domain::PermissionRequest r;
  r.id = id;
  r.agentID = agent;
  r.title = title;
  r.createdAt = support::Date{at};
  return r;
}

domain::AgentSummary agent(const char* id, const char* host, const char* title) {
  domain::AgentSummary a;
  a.id = id;
  a.hostID = host;
  a.title = title;
  return a;
}

TEST(AttentionPages, OneConversationPerPageTheLongestWaitingFirst) {
  struct Case {
    const char* name;
    std::vector<domain::PermissionRequest> requests;
    std::vector<domain::AgentSummary> agents;
    std::vector<AttentionPage> pages;
  };
  const std::vector<Case> cases = {
      {"none", {}, {}, {}},
      {"by the oldest request, the agent's title and its count",
       {request("1", "b", "Run tests", 30), request("2", "a", "Install", 20), request("3", "b", "Push", 10)},
       {agent("b", "host", "Build"), agent("a", "host", "Docs")},
       {{key("b"), "Build", "Push", 2}, {key("a"), "Docs", "Install", 1}}},
      {"ties by agent id, the id when the store has no title",
       {request("1", "z", "Z", 5), request("2", "m", "M", 5)},
       {agent("z", "host", "")},
       {{key("m"), "m", "M", 1}, {key("z"), "z", "Z", 1}}},
      {"another host's agent of the same id names nothing",
       {request("1", "a", "A", 1)},
       {agent("a", "other", "Elsewhere")},
       {{key("a"), "a", "A", 1}}},
      {"a request of no agent is nobody's page", {request("1", "", "Lost", 1)}, {}, {}},
  };
  for (const Case& c : cases) {
    domain::TolmSnapshot tail;
    tail.permissions = c.requests;
    tail.agents = c.agents;
    EXPECT_EQ(attentionPages(tail, "host"), c.pages) << c.name;
  }
}

TEST(AttentionPages, TheOwnConversationLeadsWhileDocked) {
  const std::vector<AttentionPage> pages = {{key("b"), "B", "", 1}, {key("own"), "Own", "", 1}, {key("b"), "B", "", 1},
                                            {key("c"), "C", "", 1}};
  struct Case {
    bool docked;
    std::vector<domain::ConversationKey> order;
  };
  for (const Case& c : {Case{true, {key("own"), key("b"), key("c")}}, Case{false, {key("b"), key("c")}}}) {
    EXPECT_EQ(attentionOrder(key("own"), c.docked, pages), c.order) << c.docked;
  }
  EXPECT_TRUE(attentionOrder(key("own"), false, {}).empty());
}

struct Opened {
  domain::ConversationKey key;
  AttentionAway away;
};

TEST(AttentionDeckModel, AnotherConversationsPageOpensItsFullScreenAndComesBackInPlace) {
  std::optional<Opened> opened;
  AttentionDeckModel deck;
  deck.setOwnKey(key("own"));
  deck.onOpenFull = [&](domain::ConversationKey k, AttentionAway away) { opened = Opened{k, std::move(away)}; };
  EXPECT_FALSE(deck.shown());
  deck.setPages(true, {{key("b"), "Build", "Run tests", 2}, {key("c"), "Docs", "Install", 1}});
  ASSERT_TRUE(deck.shown());
  EXPECT_TRUE(deck.currentPage().value("own").toBool());
  EXPECT_EQ(deck.pages().size(), 3);
  EXPECT_EQ(deck.pages()[1].toMap().value("title").toString(), "Build");
  EXPECT_FALSE(deck.openCurrent()) << "the own page is answered in its dock";
  EXPECT_FALSE(opened);

  ASSERT_TRUE(deck.showNext());
  QVariantMap page = deck.currentPage();
  EXPECT_FALSE(page.value("own").toBool());
  EXPECT_EQ(page.value("agentID").toString(), "b");
  EXPECT_EQ(page.value("title").toString(), "Build");
  EXPECT_EQ(page.value("request").toString(), "Run tests");
  EXPECT_TRUE(page.value("requestMarks").value<QList<int>>().isEmpty());
  EXPECT_EQ(page.value("requestCount").toInt(), 2);
  // A request's override is a mark, its range handed to the drawing.
  deck.setPages(true, {{key("b"), "Build", "Run \u202Etests", 2}, {key("c"), "Docs", "Install", 1}});
  page = deck.currentPage();
  EXPECT_EQ(page.value("request").toString(), QString::fromUtf8("Run \u27E8U+202E\u27E9tests"));
  EXPECT_EQ(page.value("requestMarks").value<QList<int>>(), (QList<int>{4, 12}));

  // Its request answered meanwhile elsewhere: the card shown keeps its page
  // and what it drew.
  deck.setPages(true, {{key("c"), "Docs", "Install", 1}});
  EXPECT_EQ(deck.currentPage().value("title").toString(), "Build");
  ASSERT_TRUE(deck.openCurrent());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->key, key("b"));
  EXPECT_EQ(opened->away.bookmark.order, (std::vector<domain::ConversationKey>{key("own"), key("b"), key("c")}));
  EXPECT_FALSE(deck.shown()) << "away on the full screen";
  EXPECT_FALSE(deck.openCurrent());

  // The deck made again on the way back: the same card between the same
  // neighbours, whether or not it still qualifies.
  AttentionDeckModel back;
  back.setOwnKey(key("own"));
  back.restore(opened->away);
  back.setPages(true, {{key("c"), "Docs", "Install", 1}});
  EXPECT_TRUE(back.shown());
  EXPECT_EQ(back.current().value("agentID").toString(), "b");
  EXPECT_EQ(back.presentation().keys, (std::vector<domain::ConversationKey>{key("own"), key("b"), key("c")}));
  EXPECT_TRUE(back.hasPrevious());
  EXPECT_TRUE(back.hasNext());
  ASSERT_TRUE(back.showNext());
  EXPECT_EQ(back.presentation().keys, (std::vector<domain::ConversationKey>{key("own"), key("c")}))
      << "left behind and no longer qualifying";

  // Nothing needs the user any more: the card goes.
  back.setPages(false, {});
  EXPECT_FALSE(back.shown());
}

TEST(AttentionDeckModel, WithoutAnOwnerNothingOpens) {
  AttentionDeckModel deck;
  deck.setOwnKey(key("own"));
  deck.setPages(false, {{key("b"), "Build", "Run tests", 1}});
  ASSERT_TRUE(deck.shown());
  EXPECT_FALSE(deck.openCurrent());
  EXPECT_TRUE(deck.shown());
  EXPECT_EQ(deck.current().value("agentID").toString(), "b");
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(AttentionPaging, ADragTurnsThePageOnceFarOrFastEnoughAndSideways) {
  struct Case {
    const char* name;
    double dx, dy, velocityX, width;
    AttentionTurn turn;
  };
  using enum AttentionTurn;
  const std::vector<Case> cases = {
      {"past the distance toward the leading edge", -121, 10, 0, 528, forward},
      {"past the distance toward the trailing edge", 121, -10, 0, 528, backward},
      {"just short of it, let go at rest", -119, 0, 0, 528, none},
      {"short but flung the way it went", -60, 0, -700, 528, forward},
      {"short and flung back against it", -60, 0, 700, 528, none},
      {"flung but hardly moved", -20, 0, -2000, 528, none},
      {"flung a little too slowly", -60, 0, -590, 528, none},
      {"more vertical than sideways", -200, 210, 0, 528, none},
      {"as vertical as sideways", -200, -200, -900, 528, none},
      {"a narrow card still asks for a finger's width", -43, 0, 0, 100, none},
      {"a finger's width on a narrow card", -44, 0, 0, 100, forward},
      {"a quarter of a middling card", 75, 0, 0, 300, backward},
      {"no width counts as the least distance", -44, 0, 0, kNaN, forward},
      {"a drag of no number turns nothing", kNaN, 0, -900, 528, none},
      {"an endless drag turns nothing", -kInfinity, 0, 0, 528, none},
      {"a speed of no number is no flick", -60, kNaN, kNaN, 528, none},
  };
  for (const Case& c : cases) EXPECT_EQ(AttentionPaging::dragTurn(c.dx, c.dy, c.velocityX, c.width), c.turn) << c.name;
  // Laid out right to left, each drag seen in a mirror turns the same way.
  for (const Case& c : cases) {
    EXPECT_EQ(AttentionPaging::dragTurn(-c.dx, c.dy, -c.velocityX, c.width, true), c.turn) << c.name << ", mirrored";
  }

  for (const auto& [width, distance] : std::vector<std::pair<double, double>>{
           {0, 44}, {-5, 44}, {kNaN, 44}, {176, 44}, {300, 75}, {480, 120}, {528, 120}, {kInfinity, 44}}) {
    EXPECT_DOUBLE_EQ(AttentionPaging::turnDistance(width), distance) << width;
  }
}

TEST(AttentionPaging, ThePageFollowsTheDragGivingOnlyALittleAtAnEndAndNothingWithoutMotion) {
  struct Case {
    double dx;
    bool hasBeyond, reduceMotion;
    double offset;
  };
  for (const Case& c : std::vector<Case>{{-50, true, false, -50},
                                         {80, true, false, 80},
                                         {-50, false, false, -10},
                                         {-50, true, true, 0},
                                         {-50, false, true, 0},
                                         {kNaN, true, false, 0}}) {
    EXPECT_DOUBLE_EQ(AttentionPaging::followOffset(c.dx, c.hasBeyond, c.reduceMotion), c.offset)
        << c.dx << " " << c.hasBeyond << " " << c.reduceMotion;
  }
  using AttentionPaging::AttentionKey;
  // Pages laid out right to left have the next one at the left.
  const struct {
    AttentionKey key;
    bool rightToLeft;
    AttentionTurn turn;
  } keys[] = {
      {AttentionKey::right, false, AttentionTurn::forward}, {AttentionKey::left, false, AttentionTurn::backward},
      {AttentionKey::right, true, AttentionTurn::backward}, {AttentionKey::left, true, AttentionTurn::forward},
      {AttentionKey::other, false, AttentionTurn::none},    {AttentionKey::other, true, AttentionTurn::none},
  };
  for (const auto& k : keys) {
    EXPECT_EQ(AttentionPaging::keyTurn(k.key, k.rightToLeft), k.turn)
        << static_cast<int>(k.key) << " " << k.rightToLeft;
  }
}

TEST(AttentionPaging, ASidewaysScrollTurnsThePageOncePerGesture) {
  struct Event {
    double dx, dy, at;
    AttentionPaging::AttentionWheelPhase phase = AttentionPaging::AttentionWheelPhase::none;
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<AttentionTurn> turns;  // one per event
  };
  using enum AttentionTurn;
  using Phase = AttentionPaging::AttentionWheelPhase;
  const std::vector<Case> cases = {
      {"one long event toward the leading edge", {{-240, 0, 0}}, {forward}},
      {"toward the trailing edge", {{130, 10, 0}}, {backward}},
      {"short events add up, and the gesture turns once",
       {{-50, 0, 0}, {-50, 0, 0.02}, {-50, 0, 0.04}, {-200, 0, 0.06}},
       {none, none, forward, none}},
      {"a pause starts a gesture of its own",
       {{-130, 0, 0}, {-130, 0, 0.1}, {-130, 0, 0.4}},
       {forward, none, forward}},
      {"what a pause cut off adds to nothing", {{-100, 0, 0}, {-100, 0, 0.3}}, {none, none}},
      {"the platform's begin and end bound a gesture however fast",
       {{0, 0, 0, Phase::begins}, {-130, 0, 0, Phase::moves}, {0, 0, 0, Phase::ends}, {-130, 0, 0, Phase::begins}},
       {none, forward, none, forward}},
      {"its momentum after the fingers lift turns no second page",
       {{-130, 0, 0, Phase::moves}, {-130, 0, 0.01, Phase::moves}},
       {forward, none}},
      {"vertical scrolling adds nothing", {{-100, 120, 0}, {-100, 0, 0.01}, {-30, 0, 0.02}}, {none, none, forward}},
      {"back and forth", {{-100, 0, 0}, {90, 0, 0.01}, {140, 0, 0.02}}, {none, none, backward}},
      {"a delta of no number is none", {{std::nan(""), 0, 0}, {-130, 0, 0.01}}, {none, forward}},
      {"time going back starts anew", {{-100, 0, 1}, {-100, 0, 0.5}}, {none, none}},
  };
  for (const Case& c : cases) {
    for (const bool rightToLeft : {false, true}) {
      // Laid out right to left, each gesture seen in a mirror.
      AttentionPaging::AttentionWheelGesture gesture;
      std::vector<AttentionTurn> turns;
      for (const Event& e : c.events) {
        turns.push_back(
            AttentionPaging::wheelTurn(gesture, rightToLeft ? -e.dx : e.dx, e.dy, e.at, e.phase, 528, rightToLeft));
      }
      EXPECT_EQ(turns, c.turns) << c.name << (rightToLeft ? ", mirrored" : "");
    }
  }
}

// The page turned to comes in from the side the old one left toward: from
// the right of a left-to-right deck going forward, from its left in a
// right-to-left one, beside where a drag let the old one go.
TEST(AttentionPaging, ThePageTurnedToComesInFromTheSideBeyond) {
  struct Case {
    bool forward;
    double releasedAt, width;
    bool rightToLeft;
    double from;
  };
  for (const Case& c : std::vector<Case>{{true, 0, 528, false, 528},
                                         {false, 0, 528, false, -528},
                                         {true, 0, 528, true, -528},
                                         {false, 0, 528, true, 528},
                                         {true, -130, 528, false, 398},
                                         {true, 130, 528, true, -398},
                                         {true, kNaN, kNaN, false, 0}}) {
    EXPECT_DOUBLE_EQ(AttentionPaging::slideFrom(c.forward, c.releasedAt, c.width, c.rightToLeft), c.from)
        << c.forward << " " << c.releasedAt << " " << c.rightToLeft;
  }
  for (const auto& [dx, rightToLeft, next] : std::vector<std::tuple<double, bool, bool>>{
           {-5, false, true}, {5, false, false}, {5, true, true}, {-5, true, false}, {0, false, false},
           {0, true, false}, {kNaN, true, false}}) {
    EXPECT_EQ(AttentionPaging::towardNext(dx, rightToLeft), next) << dx << " " << rightToLeft;
  }
}

// Three pages on a card 528 points wide (a 560-point column).
struct PagedDeck {
  support::ManualClock clock;
  AttentionDeckModel deck;
  std::vector<double> slides;
  explicit PagedDeck(bool reduceMotion) {
    deck.setClock(&clock);
    deck.setOwnKey(key("own"));
    deck.setReduceMotion(reduceMotion);
    deck.setPages(false, {{key("b"), "B", "", 1}, {key("c"), "C", "", 1}, {key("d"), "D", "", 1}});
    deck.measured(560, 600, 40, 100, 20);
    QObject::connect(&deck, &AttentionDeckModel::slid, [this](double from) { slides.push_back(from); });
  }
  std::string shown() const { return deck.current().value("agentID").toString().toStdString(); }
};

TEST(AttentionDeckModel, TheArrowKeysAndThePageTurnToTheNeighboursNeverAroundAnEnd) {
  PagedDeck p(false);
  ASSERT_DOUBLE_EQ(p.deck.cardWidth(), 528);
  ASSERT_EQ(p.shown(), "b");
  EXPECT_FALSE(p.deck.keyPressed(Qt::Key_Left)) << "no page before the first";
  EXPECT_FALSE(p.deck.keyPressed(Qt::Key_Up));
  EXPECT_FALSE(p.deck.keyPressed(Qt::Key_Space));
  EXPECT_EQ(p.shown(), "b");
  EXPECT_TRUE(p.slides.empty());
  EXPECT_TRUE(p.deck.keyPressed(Qt::Key_Right));
  EXPECT_EQ(p.shown(), "c");
  EXPECT_TRUE(p.deck.page(true));
  EXPECT_EQ(p.shown(), "d");
  EXPECT_FALSE(p.deck.page(true)) << "no page after the last";
  EXPECT_FALSE(p.deck.keyPressed(Qt::Key_Right));
  EXPECT_EQ(p.shown(), "d");
  EXPECT_TRUE(p.deck.keyPressed(Qt::Key_Left));
  EXPECT_EQ(p.shown(), "c");
  // Each turn slides the new page in from the side it comes from.
  EXPECT_EQ(p.slides, (std::vector<double>{528, 528, -528}));
  // The page control follows the page shown.
  const QVariantList pages = p.deck.pages();
  ASSERT_EQ(pages.size(), 3);
  EXPECT_TRUE(pages[1].toMap().value("current").toBool());
  // Laid out right to left, Left turns on to the page at the left, Right
  // back; neither around an end.
  EXPECT_TRUE(p.deck.keyPressed(Qt::Key_Left, true));
  EXPECT_EQ(p.shown(), "d");
  EXPECT_FALSE(p.deck.keyPressed(Qt::Key_Left, true));
  EXPECT_TRUE(p.deck.keyPressed(Qt::Key_Right, true));
  EXPECT_TRUE(p.deck.keyPressed(Qt::Key_Right, true));
  EXPECT_EQ(p.shown(), "b");
  EXPECT_FALSE(p.deck.keyPressed(Qt::Key_Right, true));
}

TEST(AttentionDeckModel, ADragFollowsThePointerAndTurnsThePageOnlyWhenLetGoFarOrFastEnough) {
  PagedDeck p(false);
  // Toward the leading edge past the distance: the next page, sliding in
  // beside where the drag left the old one.
  p.deck.dragMoved(-130, 4);
  EXPECT_TRUE(p.deck.dragging());
  EXPECT_DOUBLE_EQ(p.deck.dragOffset(), -130);
  EXPECT_TRUE(p.deck.dragEnded(-130, 4, 0));
  EXPECT_EQ(p.shown(), "c");
  EXPECT_FALSE(p.deck.dragging());
  EXPECT_DOUBLE_EQ(p.deck.dragOffset(), 0);
  EXPECT_EQ(p.slides, (std::vector<double>{-130 + 528}));

  // Short and let go at rest: the page goes back from where it was let go.
  p.slides.clear();
  p.deck.dragMoved(60, 0);
  EXPECT_FALSE(p.deck.dragEnded(60, 0, 0));
  EXPECT_EQ(p.shown(), "c");
  EXPECT_EQ(p.slides, (std::vector<double>{60}));

  // Short but flung; then a drag more vertical than sideways.
  p.slides.clear();
  p.deck.dragMoved(-70, 0);
  EXPECT_TRUE(p.deck.dragEnded(-70, 0, -900));
  EXPECT_EQ(p.shown(), "d");
  p.deck.dragMoved(150, 180);
  EXPECT_FALSE(p.deck.dragEnded(150, 180, 0));
  EXPECT_EQ(p.shown(), "d");

  // Past the last page the card gives a little and turns nothing.
  p.slides.clear();
  p.deck.dragMoved(-200, 0);
  EXPECT_DOUBLE_EQ(p.deck.dragOffset(), -200 * AttentionPaging::kEndGive);
  EXPECT_FALSE(p.deck.dragEnded(-200, 0, -900));
  EXPECT_EQ(p.shown(), "d");
  EXPECT_EQ(p.slides, (std::vector<double>{-200 * AttentionPaging::kEndGive}));

  // A drag cut off goes back without turning.
  p.deck.dragMoved(200, 0);
  p.deck.dragCancelled();
  EXPECT_FALSE(p.deck.dragging());
  EXPECT_DOUBLE_EQ(p.deck.dragOffset(), 0);
  EXPECT_EQ(p.shown(), "d");
}

// Laid out right to left, a drag toward the right turns on to the next
// page, which slides in from the left; past the last one a drag that way
// gives a little and turns nothing; a scroll that way turns on too.
TEST(AttentionDeckModel, LaidOutRightToLeftItsDragsScrollsAndSlidesAreMirrored) {
  PagedDeck p(false);
  p.deck.setRightToLeft(true);
  p.deck.dragMoved(130, 4);
  EXPECT_DOUBLE_EQ(p.deck.dragOffset(), 130);
  EXPECT_TRUE(p.deck.dragEnded(130, 4, 0));
  EXPECT_EQ(p.shown(), "c");
  EXPECT_EQ(p.slides, (std::vector<double>{130 - 528}));
  p.slides.clear();
  p.deck.dragMoved(-130, 0);
  EXPECT_TRUE(p.deck.dragEnded(-130, 0, 0));
  EXPECT_EQ(p.shown(), "b");
  EXPECT_EQ(p.slides, (std::vector<double>{-130 + 528}));
  p.slides.clear();
  p.deck.dragMoved(-200, 0);
  EXPECT_DOUBLE_EQ(p.deck.dragOffset(), -200 * AttentionPaging::kEndGive) << "no page before the first";
  EXPECT_FALSE(p.deck.dragEnded(-200, 0, 0));
  EXPECT_EQ(p.shown(), "b");
  EXPECT_TRUE(p.deck.wheeled(130, 0, 0, 0, Qt::NoScrollPhase));
  EXPECT_EQ(p.shown(), "c");
  EXPECT_EQ(p.slides, (std::vector<double>{-200 * AttentionPaging::kEndGive, -528}));
}

TEST(AttentionDeckModel, ASidewaysScrollTurnsThePageOncePerGestureInPixelsOrTheWheelsDegrees) {
  PagedDeck p(false);
  // A touchpad that gives pixels: its angle deltas are not added as well.
  EXPECT_FALSE(p.deck.wheeled(-60, 0, -480, 0, Qt::NoScrollPhase));
  EXPECT_TRUE(p.deck.wheeled(-70, 0, -560, 0, Qt::NoScrollPhase));
  EXPECT_EQ(p.shown(), "c");
  EXPECT_FALSE(p.deck.wheeled(-200, 0, 0, 0, Qt::NoScrollPhase)) << "the same gesture";
  EXPECT_EQ(p.shown(), "c");
  // A wheel in degrees, after a pause: one notch tilted past a page.
  p.clock.advance(std::chrono::milliseconds(300));
  EXPECT_TRUE(p.deck.wheeled(0, 0, -120, 0, Qt::NoScrollPhase));
  EXPECT_EQ(p.shown(), "d");
  p.clock.advance(std::chrono::milliseconds(300));
  EXPECT_FALSE(p.deck.wheeled(0, 0, -120, 0, Qt::NoScrollPhase)) << "no page after the last";
  // The platform's phases bound gestures without a pause.
  EXPECT_FALSE(p.deck.wheeled(0, 0, 0, 0, Qt::ScrollBegin));
  EXPECT_TRUE(p.deck.wheeled(130, 0, 0, 0, Qt::ScrollUpdate));
  EXPECT_FALSE(p.deck.wheeled(0, 0, 0, 0, Qt::ScrollEnd));
  EXPECT_FALSE(p.deck.wheeled(0, 0, 0, 0, Qt::ScrollBegin));
  EXPECT_TRUE(p.deck.wheeled(130, 0, 0, 0, Qt::ScrollUpdate));
  EXPECT_EQ(p.shown(), "b");
  EXPECT_EQ(p.slides, (std::vector<double>{528, 528, -528, -528}));

  AttentionDeckModel unclocked;
  unclocked.setPages(false, {{key("b"), "B", "", 1}, {key("c"), "C", "", 1}});
  EXPECT_FALSE(unclocked.wheeled(-200, 0, 0, 0, Qt::NoScrollPhase)) << "no clock, no gestures";
}

TEST(AttentionDeckModel, WithReducedMotionThePagesTurnWithoutSliding) {
  PagedDeck p(true);
  p.deck.dragMoved(-150, 0);
  EXPECT_TRUE(p.deck.dragging());
  EXPECT_DOUBLE_EQ(p.deck.dragOffset(), 0) << "the page stays in its place while dragged";
  EXPECT_TRUE(p.deck.dragEnded(-150, 0, 0));
  EXPECT_TRUE(p.deck.keyPressed(Qt::Key_Right));
  EXPECT_EQ(p.shown(), "d");
  p.deck.dragMoved(30, 0);
  EXPECT_FALSE(p.deck.dragEnded(30, 0, 0));
  EXPECT_TRUE(p.slides.empty());
  // Motion turned off in the middle of a drag puts the page back at once.
  p.deck.setReduceMotion(false);
  p.deck.dragMoved(90, 0);
  EXPECT_DOUBLE_EQ(p.deck.dragOffset(), 90);
  p.deck.setReduceMotion(true);
  EXPECT_DOUBLE_EQ(p.deck.dragOffset(), 0);
}

// The conversation's dock tells the deck its room, and the deck decides
// what yields for the docked request at rest and what it offers the card.
// The install request of the fixture (299 whole, 274 at rest, 230 compact)
// under a 60-point bar: in an 820-point window everything stays and the
// card is offered what its pieces take; in a 300-point one the composer
// steps out of the way and the card takes the whole room, its body all of
// it, until the user focuses the composer, which then stands at its foot
// at one line and leaves the body what is left.
TEST(AttentionDeckModel, TheDocksRoomDecidesWhatYieldsForTheRequestAtRest) {
  AttentionDeckModel deck;
  deck.setOwnKey(key("own"));
  deck.setPages(true, {});
  ASSERT_TRUE(deck.shown());
  const auto measure = [&](double screen, bool focused) {
    deck.measuredDock({{"width", 560},       {"screenHeight", screen}, {"room", screen - 60},
                       {"capsule", 26},      {"margin", 12},           {"header", 32},
                       {"composer", focused ? 112.0 : 82.0},           {"composerFocused", focused},
                       {"natural", 299},     {"whole", 299},           {"rest", 274},
                       {"compactRest", 230}, {"bodyLine", 17}});
  };
  measure(820, true);
  EXPECT_TRUE(deck.showsCapsule());
  EXPECT_DOUBLE_EQ(deck.dockMargin(), 12);
  EXPECT_TRUE(deck.showsHeader());
  EXPECT_FALSE(deck.compact());
  EXPECT_TRUE(deck.composerShown());
  EXPECT_FALSE(deck.composerRests());
  EXPECT_DOUBLE_EQ(deck.availableHeight(), 32 + 299 + 112 + 32);
  EXPECT_DOUBLE_EQ(deck.bodyHeight(), 299);

  measure(300, false);
  EXPECT_FALSE(deck.showsCapsule());
  EXPECT_DOUBLE_EQ(deck.dockMargin(), 0);
  EXPECT_FALSE(deck.showsHeader());
  EXPECT_TRUE(deck.compact());
  EXPECT_FALSE(deck.composerShown());
  EXPECT_TRUE(deck.composerRests());
  EXPECT_TRUE(deck.plan().fits);
  EXPECT_DOUBLE_EQ(deck.cardHeight(), 240);
  EXPECT_DOUBLE_EQ(deck.bodyHeight(), 240);

  measure(300, true);
  EXPECT_TRUE(deck.composerShown()) << "the composer the user focused stands";
  EXPECT_TRUE(deck.composerRests());
  EXPECT_EQ(deck.maximumLines(), 1);
  EXPECT_DOUBLE_EQ(deck.cardHeight(), 240);
  EXPECT_DOUBLE_EQ(deck.bodyHeight(), 240 - 112);
}

// A remnant of the room over the card goes to the card where it is too
// short to show anything whole: for the records of other pending questions
// that stand there, their first record's controls (84 here), so that none
// shows cut. A 520-point window under a 60-point bar, with no capsule and
// no margin to yield, the card offered 394 of the room: 66 over it. With a
// capsule and a margin the capsule yields for the records' controls
// instead: the card offered 359 of the 448 the margin leaves, 89 over it.
TEST(AttentionDeckModel, ARemnantTooShortForARecordsControlsGoesToTheCard) {
  AttentionDeckModel deck;
  deck.setOwnKey(key("own"));
  deck.setPages(true, {});
  const auto measure = [&](double records, double capsule, double margin, double rest) {
    deck.measuredDock({{"width", 560},    {"screenHeight", 520}, {"room", 460},     {"capsule", capsule},
                       {"margin", margin}, {"header", 32},       {"composer", 112}, {"composerFocused", true},
                       {"natural", rest}, {"whole", rest},       {"rest", rest},    {"compactRest", 200},
                       {"bodyLine", 17},  {"records", records}});
  };
  measure(0, 0, 0, 250);
  EXPECT_DOUBLE_EQ(deck.cardHeight(), 32 + 250 + 112);
  measure(84, 0, 0, 250);
  EXPECT_DOUBLE_EQ(deck.cardHeight(), 460) << "the card takes the room the record could not show in";
  EXPECT_DOUBLE_EQ(deck.bodyHeight(), 460 - 32 - 112);
  measure(84, 26, 12, 215);
  EXPECT_FALSE(deck.showsCapsule());
  EXPECT_DOUBLE_EQ(deck.cardHeight(), 32 + 215 + 112) << "the record's controls over the card";
}

// What stands above the card keeps its room: the card yields to it down to
// its body's rest, the capsule and the margin with it, and while the
// composer moves its posture the plan of what yields stands (its heights
// on the way, read as a focused composer's, would drop the header for a
// frame or two and give it back). An 820-point window under a 60-point
// bar, the body 299 whole and 274 at rest, the composer 112 focused.
TEST(AttentionDeckModel, TheCardYieldsToWhatStandsAboveItDownToItsRest) {
  AttentionDeckModel deck;
  deck.setOwnKey(key("own"));
  deck.setPages(true, {});
  const auto measure = [&](double above, double composer = 112, bool moving = false) {
    deck.measuredDock({{"width", 560},        {"screenHeight", 820}, {"room", 760},
                       {"capsule", 26},       {"margin", 12},        {"header", 32},
                       {"composer", composer}, {"composerFocused", true}, {"natural", 299},
                       {"whole", 299},        {"rest", 274},         {"compactRest", 230},
                       {"bodyLine", 17},      {"records", 84},       {"above", above},
                       {"composerMoving", moving}});
  };
  measure(0);
  EXPECT_DOUBLE_EQ(deck.cardHeight(), 32 + 299 + 112);
  measure(300);
  EXPECT_TRUE(deck.showsCapsule());
  EXPECT_DOUBLE_EQ(deck.cardHeight(), 760 - 12 - 26 - 300) << "its body shorter than whole";
  EXPECT_DOUBLE_EQ(deck.bodyHeight(), 760 - 12 - 26 - 300 - 32 - 112);
  measure(320);
  EXPECT_FALSE(deck.showsCapsule()) << "the capsule yields for what stands above";
  EXPECT_DOUBLE_EQ(deck.dockMargin(), 12);
  EXPECT_DOUBLE_EQ(deck.cardHeight(), 760 - 12 - 320);
  measure(336);
  EXPECT_FALSE(deck.showsCapsule());
  EXPECT_DOUBLE_EQ(deck.dockMargin(), 0) << "then the margin";
  EXPECT_DOUBLE_EQ(deck.cardHeight(), 760 - 336);
  measure(500);
  EXPECT_TRUE(deck.showsCapsule()) << "too little for all of it: room for the records' controls alone";
  EXPECT_DOUBLE_EQ(deck.dockMargin(), 12);
  EXPECT_TRUE(deck.showsHeader());
  EXPECT_DOUBLE_EQ(deck.bodyHeight(), 274) << "never under its rest";

  measure(0);
  ASSERT_TRUE(deck.showsHeader());
  for (const double composer : {140.0, 180.0, 240.0, 112.0}) {
    measure(320, composer, true);
    EXPECT_TRUE(deck.showsCapsule()) << composer << ": the plan stands while the composer moves";
    EXPECT_TRUE(deck.showsHeader()) << composer;
    EXPECT_DOUBLE_EQ(deck.cardHeight() - deck.bodyHeight(), 32 + composer) << "the card follows it";
  }
  measure(320, 112, false);
  EXPECT_FALSE(deck.showsCapsule()) << "settled, the plan is made again";

  // The focus given up before the composer's height follows it (a frame
  // later): the focused height read as the pill's would hide the capsule
  // for that frame and give it back.
  const auto posture = [&](bool focused, double composer) {
    deck.measuredDock({{"width", 560},          {"screenHeight", 820}, {"room", 760},
                       {"capsule", 26},         {"margin", 12},        {"header", 32},
                       {"composer", composer},  {"composerFocused", focused}, {"natural", 299},
                       {"whole", 299},          {"rest", 274},         {"compactRest", 230},
                       {"bodyLine", 17},        {"records", 84},       {"above", 300}});
  };
  posture(true, 112);
  ASSERT_TRUE(deck.showsCapsule());
  posture(false, 112);
  EXPECT_TRUE(deck.showsCapsule()) << "the plan stands until the height follows the focus";
  posture(false, 61);
  EXPECT_TRUE(deck.showsCapsule());
  EXPECT_DOUBLE_EQ(deck.cardHeight() - deck.bodyHeight(), 32 + 61) << "the card follows the composer";
}

}  // namespace
}  // namespace varn::ui::conversation
