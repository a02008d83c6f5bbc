// The swipe adapter: edges by layout direction, progress, the back-swipe
// strip, vertical drags, and exactly one closing event per drag.
#include <gtest/gtest.h>

#include <vector>

#include "ui/conversation/cards/permission_swipe_adapter.h"

namespace permission_swipe_adapter_test {

using namespace varn::ui::conversation;
namespace ev = interaction;

TEST(PermissionSwipeAdapter, PureFunctions) {
  EXPECT_EQ(PermissionSwipeAdapter::edge(10, LayoutDirection::leftToRight), PermissionSwipeEdge::allow);
  EXPECT_EQ(PermissionSwipeAdapter::edge(10, LayoutDirection::rightToLeft), PermissionSwipeEdge::reject);
  EXPECT_EQ(PermissionSwipeAdapter::edge(-10, LayoutDirection::leftToRight), PermissionSwipeEdge::reject);
  EXPECT_EQ(PermissionSwipeAdapter::edge(-10, LayoutDirection::rightToLeft), PermissionSwipeEdge::allow);
  EXPECT_EQ(PermissionSwipeAdapter::edge(0, LayoutDirection::leftToRight), std::nullopt);
  EXPECT_DOUBLE_EQ(PermissionSwipeAdapter::progress(450, 300), 1.0);
  EXPECT_DOUBLE_EQ(PermissionSwipeAdapter::progress(-75, 300), 0.25);
  EXPECT_DOUBLE_EQ(PermissionSwipeAdapter::progress(75, 0), 0.0);
  EXPECT_EQ(PermissionSwipeAdapter::event(30, 30, 300, LayoutDirection::leftToRight, PermissionSwipePhase::changed),
            PermissionInteractionEvent(ev::DragCancelled{}));
  EXPECT_EQ(PermissionSwipeAdapter::event(90, 0, 300, LayoutDirection::leftToRight, PermissionSwipePhase::cancelled),
            PermissionInteractionEvent(ev::DragCancelled{}));
  EXPECT_EQ(PermissionSwipeAdapter::event(90, 5, 300, LayoutDirection::leftToRight, PermissionSwipePhase::ended),
            PermissionInteractionEvent(ev::DragReleased{PermissionSwipeEdge::allow, 0.3}));
  EXPECT_TRUE(PermissionSwipeAdapter::isNavigationBackEdge(24, 300, LayoutDirection::leftToRight, 24));
  EXPECT_FALSE(PermissionSwipeAdapter::isNavigationBackEdge(25, 300, LayoutDirection::leftToRight, 24));
  EXPECT_TRUE(PermissionSwipeAdapter::isNavigationBackEdge(276, 300, LayoutDirection::rightToLeft, 24));
  EXPECT_FALSE(PermissionSwipeAdapter::isNavigationBackEdge(275, 300, LayoutDirection::rightToLeft, 24));
}

struct Recorder {
  std::vector<PermissionInteractionEvent> events;
  PermissionSwipeAdapter adapter{24, [this](const PermissionInteractionEvent& e) { events.push_back(e); }};
};

TEST(PermissionSwipeAdapter, DeliversChangesThenOneClosingEvent) {
  Recorder r;
  r.adapter.changed(100, 30, 2, 300, LayoutDirection::leftToRight);
  r.adapter.changed(100, 60, 4, 300, LayoutDirection::leftToRight);
  r.adapter.ended(100, 90, 4, 300, LayoutDirection::leftToRight);
  r.adapter.cutOff();  // the gesture state resets after a normal end: nothing more
  EXPECT_EQ(r.events, (std::vector<PermissionInteractionEvent>{ev::DragChanged{PermissionSwipeEdge::allow, 0.1},
                                                               ev::DragChanged{PermissionSwipeEdge::allow, 0.2},
                                                               ev::DragReleased{PermissionSwipeEdge::allow, 0.3}}));
}

TEST(PermissionSwipeAdapter, GivesUpDragsThatCannotAnswer) {
  struct Case {
    const char* name;
    LayoutDirection direction;
    double startX;
    std::vector<std::pair<double, double>> moves;  // translations; the last one ends the drag
  };
  const std::vector<Case> cases = {
      {"starts in the back-swipe strip", LayoutDirection::leftToRight, 10, {{40, 0}, {200, 0}, {280, 0}}},
      {"starts in the strip of a right-to-left layout", LayoutDirection::rightToLeft, 290, {{-40, 0}, {-200, 0}}},
      {"turns vertical", LayoutDirection::leftToRight, 100, {{20, 20}, {120, 0}, {160, 0}}},
  };
  for (const Case& c : cases) {
    Recorder r;
    for (std::size_t i = 0; i + 1 < c.moves.size(); ++i) {
      r.adapter.changed(c.startX, c.moves[i].first, c.moves[i].second, 300, c.direction);
    }
    r.adapter.ended(c.startX, c.moves.back().first, c.moves.back().second, 300, c.direction);
    EXPECT_EQ(r.events, std::vector<PermissionInteractionEvent>{ev::DragCancelled{}}) << c.name;
  }
  // A later drag starts afresh.
  Recorder r;
  r.adapter.changed(10, 40, 0, 300, LayoutDirection::leftToRight);
  r.adapter.ended(10, 40, 0, 300, LayoutDirection::leftToRight);
  r.adapter.changed(100, -60, 0, 300, LayoutDirection::leftToRight);
  EXPECT_EQ(r.events.back(), PermissionInteractionEvent(ev::DragChanged{PermissionSwipeEdge::reject, 0.2}));
}

TEST(PermissionSwipeAdapter, ADragCutOffIsCancelledOnce) {
  Recorder r;
  r.adapter.changed(100, 60, 0, 300, LayoutDirection::leftToRight);
  r.adapter.cutOff();  // the system cancelled the gesture, or the view went away
  r.adapter.cutOff();
  r.adapter.ended(100, 60, 0, 300, LayoutDirection::leftToRight);  // an end after the cut-off is not delivered
  EXPECT_EQ(r.events, (std::vector<PermissionInteractionEvent>{ev::DragChanged{PermissionSwipeEdge::allow, 0.2},
                                                               ev::DragCancelled{}}));
  // An end with no change before it delivers nothing.
  Recorder fresh;
  fresh.adapter.ended(100, 60, 0, 300, LayoutDirection::leftToRight);
  EXPECT_TRUE(fresh.events.empty());
}

// A drag given up (its request was replaced, or the card still guards
// it) decides nothing for the rest of its way: a delivering one is
// cancelled once, one given up before its first change delivers nothing;
// the next drag starts afresh.
TEST(PermissionSwipeAdapter, ADragGivenUpDeliversNothingMore) {
  Recorder under;
  under.adapter.changed(100, 60, 0, 300, LayoutDirection::leftToRight);
  under.adapter.giveUp();
  under.adapter.giveUp();
  under.adapter.changed(100, 200, 0, 300, LayoutDirection::leftToRight);
  under.adapter.ended(100, 200, 0, 300, LayoutDirection::leftToRight);
  EXPECT_EQ(under.events, (std::vector<PermissionInteractionEvent>{ev::DragChanged{PermissionSwipeEdge::allow, 0.2},
                                                                   ev::DragCancelled{}}));
  Recorder begun;
  begun.adapter.giveUp();
  begun.adapter.changed(100, 200, 0, 300, LayoutDirection::leftToRight);
  begun.adapter.ended(100, 200, 0, 300, LayoutDirection::leftToRight);
  EXPECT_TRUE(begun.events.empty());
  begun.adapter.changed(100, -60, 0, 300, LayoutDirection::leftToRight);
  EXPECT_EQ(begun.events, (std::vector<PermissionInteractionEvent>{ev::DragChanged{PermissionSwipeEdge::reject, 0.2}}));
}

}  // namespace permission_swipe_adapter_test
