#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "domain/tolm_snapshot.h"
#include "session/navigation_state.h"
#include "support/task_handle.h"
#include "timeline/conversation_presentation_context.h"
#include "timeline/tests/timeline_test_support.h"
#include "timeline/timeline_follow.h"

namespace varn::timeline {
namespace timeline_follow_test {

using namespace test_support;
using Origin = TimelineFollow::PositionOrigin;

// A list of rows under a viewport, scrolled by offset: the geometry the view
// would report, without a view.
struct SyntheticList {
  double viewportHeight = 600;
  double contentHeight = 2000;
  double offset = 0;
  double contentBottom() const { return contentHeight - offset; }
  double maxOffset() const { return std::max(0.0, contentHeight - viewportHeight); }
};

struct Pin {
  std::string target;
  bool animated;
  friend bool operator==(const Pin&, const Pin&) = default;
};

struct Followed {
  explicit Followed(bool withContext = false, bool anchored = false, bool reduceMotion = false) {
    domain::TolmSnapshot snapshot;
    snapshot.messages = {userMessage("u1", "q", "t1"), agentMessage("a1", {text("one")}, "t1"),
                         userMessage("u2", "q", "t2"), agentMessage("a2", {text("two")}, "t2")};
    f.model->apply(snapshot, false);
    if (anchored) f.model->modifyScroll([](renderer::ScrollState& s) { s.mode = renderer::ScrollState::Anchored{"a1"}; });
    if (withContext) {
      context = ConversationPresentationContext::make(domain::ConversationKey{"h1", "a1"}, f.clock);
      context->setActive(true);
    }
    TimelineFollow::Options options;
    options.model = f.model.get();
    options.context = context;
    options.clock = f.clock;
    options.reduceMotion = reduceMotion;
    options.host.scrollToTail = [this](const std::string& target, bool animated) {
      pins.push_back({target, animated});
      list.offset = list.maxOffset();
      report();
    };
    options.host.scrollToTop = [this](const std::string& target) { tops.push_back(target); };
    options.host.scrollToEnd = [this](const std::string& target) { ends.push_back(target); };
    options.host.tailScrollID = [] { return std::string("a2"); };
    follow = TimelineFollow::make(std::move(options));
  }
  // The view's geometry reports after a scroll.
  void report() {
    follow->tailAnchorChanged(list.contentBottom(), list.viewportHeight);
    follow->contentBottomChanged(list.contentBottom(), list.viewportHeight);
  }
  // A user drag that ends `above` points above the content's end.
  void dragTo(double distanceFromBottom) {
    follow->updateUserScrollPhase(true);
    list.offset = list.maxOffset() - distanceFromBottom;
    report();
    follow->updateUserScrollPhase(false);
  }
  void poll() {
    ioc.restart();
    ioc.poll();
  }
  // Opens the list: the settle loop runs until the tail has settled.
  void open() {
    auto loop = support::spawn(ioc.get_executor(), [this]() { return follow->openingSettleLoop(); });
    for (int i = 0; i < 12 && !follow->tailShown(); ++i) {
      poll();
      f.clock->advance(std::chrono::milliseconds(40));
    }
    poll();
  }

  ModelFixture f;
  boost::asio::io_context ioc;
  std::shared_ptr<ConversationPresentationContext> context;
  SyntheticList list;
  std::vector<Pin> pins;
  std::vector<std::string> tops;
  std::vector<std::string> ends;
  std::shared_ptr<TimelineFollow> follow;
};

TEST(TimelineFollow, AListThatOpensAtItsTailStaysHiddenUntilTheTailHoldsStill) {
  Followed still;
  EXPECT_TRUE(still.follow->opensAtTail());
  EXPECT_FALSE(still.follow->tailShown());
  auto loop = support::spawn(still.ioc.get_executor(), [&]() { return still.follow->openingSettleLoop(); });
  still.poll();
  ASSERT_EQ(still.pins.size(), 1u);  // the opening pin
  EXPECT_FALSE(still.follow->tailShown());
  still.f.clock->advance(std::chrono::milliseconds(40));
  still.poll();
  EXPECT_FALSE(still.follow->tailShown());  // seen once
  still.f.clock->advance(std::chrono::milliseconds(40));
  still.poll();
  EXPECT_TRUE(still.follow->tailShown());  // seen twice at one place

  // A tail that keeps moving (streaming text) is shown after nine passes.
  Followed moving;
  auto movingLoop = support::spawn(moving.ioc.get_executor(), [&]() { return moving.follow->openingSettleLoop(); });
  int sleeps = 0;  // 40 ms sleeps of the loop before the list shows
  for (;;) {
    moving.poll();
    if (moving.follow->tailShown() || sleeps > 20) break;
    moving.list.contentHeight += 10;  // the tail grows under a pinned offset
    moving.report();
    moving.f.clock->advance(std::chrono::milliseconds(40));
    ++sleeps;
  }
  EXPECT_TRUE(moving.follow->tailShown());
  EXPECT_EQ(sleeps, TimelineFollow::kOpeningPasses);
}

// Rows take their real sizes after they appear: a list brought to its tail
// keeps its bottom through their sizes until the reader scrolls, and again
// once it is brought there; a reader who browses keeps the place they read.
TEST(TimelineFollow, APinnedTailKeepsItsBottomUntilTheReaderScrolls) {
  Followed l;
  l.open();
  l.dragTo(0);  // touched at the tail: the opening's anchor is given up
  EXPECT_FALSE(l.follow->anchorsOpeningSizeChanges()) << "not brought to the tail since";
  l.follow->bottomInsetChanged();  // a pin
  ASSERT_FALSE(l.pins.empty());
  EXPECT_TRUE(l.follow->anchorsOpeningSizeChanges());
  l.follow->updateUserScrollPhase(true);
  EXPECT_FALSE(l.follow->anchorsOpeningSizeChanges());
  l.follow->updateUserScrollPhase(false);
  EXPECT_FALSE(l.follow->anchorsOpeningSizeChanges()) << "the reader's scroll ended it";
  l.follow->viewportResized();  // a pin again
  EXPECT_TRUE(l.follow->anchorsOpeningSizeChanges()) << "brought to the tail again";

  Followed browsing;
  browsing.open();
  browsing.dragTo(400);
  ASSERT_TRUE(browsing.follow->isBrowsing());
  browsing.follow->viewportResized();
  EXPECT_FALSE(browsing.follow->anchorsOpeningSizeChanges());
}

TEST(TimelineFollow, AnAnchoredListOrAPendingRestoreIsShownAtOnce) {
  Followed anchored(false, true);
  EXPECT_FALSE(anchored.follow->opensAtTail());
  EXPECT_TRUE(anchored.follow->tailShown());
  EXPECT_TRUE(anchored.follow->isBrowsing());
}

TEST(TimelineFollow, WhereADragEndsDecidesWhetherFollowingResumes) {
  struct Case {
    double endsAbove;
    bool suspended;
    bool browsing;
  };
  const Case cases[] = {{0, false, false}, {1, false, false}, {1.5, true, false}, {100, true, false}, {300, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endsAbove);
    Followed l;
    l.open();
    l.dragTo(c.endsAbove);
    EXPECT_EQ(l.follow->followState().gate.suspended, c.suspended);
    EXPECT_EQ(l.follow->isBrowsing(), c.browsing);
    EXPECT_EQ(l.follow->canFollowTail(), !c.suspended && !c.browsing);
    // New output while suspended does not pin; coming back to the bottom resumes.
    const std::size_t pinsBefore = l.pins.size();
    l.follow->frameAdvanced(l.f.model->frameVersion());
    if (c.suspended) {
      EXPECT_EQ(l.pins.size(), pinsBefore);
      if (!c.browsing) {
        l.list.offset = l.list.maxOffset() - 0.5;
        l.report();
        EXPECT_FALSE(l.follow->followState().gate.suspended);
      }
    } else {
      EXPECT_EQ(l.pins.size(), pinsBefore + 1);
    }
  }
}

TEST(TimelineFollow, WhileDraggingBrowsingStartsPast140AndEndsUnder40) {
  Followed l;
  l.open();
  l.follow->updateUserScrollPhase(true);
  l.list.offset = l.list.maxOffset() - 141;
  l.report();
  EXPECT_TRUE(l.follow->isBrowsing());
  EXPECT_TRUE(std::holds_alternative<renderer::ScrollState::Anchored>(l.f.model->scroll().mode));
  l.list.offset = l.list.maxOffset() - 39;
  l.report();
  EXPECT_FALSE(l.follow->isBrowsing());
  l.list.offset = l.list.maxOffset() - 200;
  l.report();
  EXPECT_TRUE(l.follow->isBrowsing());
  // A jump asked for during the drag keeps the browsing until the drag ends.
  l.follow->requestJump();
  l.list.offset = l.list.maxOffset() - 10;
  l.report();
  EXPECT_TRUE(l.follow->isBrowsing());
  l.follow->updateUserScrollPhase(false);
  EXPECT_FALSE(l.follow->isBrowsing());
  EXPECT_FALSE(l.follow->localJumpRequested());
}

TEST(TimelineFollow, TheJumpBackLandsAnimatedAndPinsInsideItsWindowAnimateToo) {
  for (const bool reduceMotion : {false, true}) {
    SCOPED_TRACE(reduceMotion);
    Followed l(false, false, reduceMotion);
    l.open();
    l.dragTo(500);
    ASSERT_TRUE(l.follow->isBrowsing());
    l.pins.clear();
    l.follow->requestJump();
    EXPECT_FALSE(l.follow->isBrowsing());
    ASSERT_EQ(l.pins.size(), 1u);
    EXPECT_EQ(l.pins[0], (Pin{"a2", !reduceMotion}));
    l.f.clock->advance(std::chrono::milliseconds(200));
    l.follow->frameAdvanced(l.f.model->frameVersion());
    EXPECT_EQ(l.pins.back(), (Pin{"a2", !reduceMotion}));  // inside the 0.35 s window
    l.f.clock->advance(std::chrono::milliseconds(200));
    l.follow->frameAdvanced(l.f.model->frameVersion());
    EXPECT_EQ(l.pins.back(), (Pin{"a2", false}));
    EXPECT_FALSE(l.follow->animatedPinDeadline());
  }
}

TEST(TimelineFollow, FramesPinOnlyWhenTheyMay) {
  struct Case {
    const char* name;
    bool context;
    bool active;
    bool manualLayout;
    std::size_t pins;  // after two advances to the same frame and one to the next
  };
  const Case cases[] = {
      {"without a context every advance pins", false, false, false, 3},
      {"an active context pins once per frame", true, true, false, 2},
      {"an inactive context never pins", true, false, false, 0},
      {"a manual layout owns its frame", false, false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Followed l(c.context);
    l.open();
    if (c.context && !c.active) l.context->setActive(false);
    if (c.manualLayout) l.follow->performManualLayout(std::nullopt, [] {});
    l.pins.clear();
    const std::int64_t frame = l.f.model->frameVersion();
    l.follow->frameAdvanced(frame);
    l.follow->frameAdvanced(frame);
    l.f.upsertLive(agentMessage("a3", {text("three")}, "t2"));  // a new frame
    l.follow->frameAdvanced(l.f.model->frameVersion());
    EXPECT_EQ(l.pins.size(), c.pins);
  }
}

TEST(TimelineFollow, AReadingRestoreAnchorsItsMessageOrReturnsToTheTail) {
  Followed l(true);
  l.open();
  l.context->setDisplayOwners({{"a1", "u1"}});
  session::ThreadReadingState history;
  history.mode = session::ThreadReadingMode::history;
  history.messageID = "a1";
  history.offset = 12;
  l.follow->restoreChanged(history, {{"a1", "u1"}}, {});
  EXPECT_TRUE(l.follow->isBrowsing());
  ASSERT_EQ(l.tops, (std::vector<std::string>{"u1"}));  // the row that shows the message
  EXPECT_EQ(l.f.model->scroll().mode, renderer::ScrollState::Mode(renderer::ScrollState::Anchored{"a1"}));
  ASSERT_TRUE(l.context->pendingAnchor());
  EXPECT_EQ(l.context->pendingAnchor()->offset, 12);

  // A place kept from the message's bottom brings its row's end into view.
  history.edge = session::ThreadReadingEdge::bottom;
  history.offset = -300;
  l.follow->restoreChanged(history, {{"a1", "u1"}}, {});
  EXPECT_EQ(l.tops.size(), 1u);
  EXPECT_EQ(l.ends, (std::vector<std::string>{"u1"}));
  EXPECT_EQ(l.context->pendingAnchor(), (ReadingAnchor{"a1", -300, ReadingEdge::bottom}));

  session::ThreadReadingState tail;
  tail.mode = session::ThreadReadingMode::followTail;
  l.pins.clear();
  l.follow->restoreChanged(tail, {}, {});
  EXPECT_FALSE(l.follow->isBrowsing());
  EXPECT_TRUE(l.context->followsTail());
  EXPECT_FALSE(l.context->pendingAnchor());
  EXPECT_FALSE(l.pins.empty());
  EXPECT_TRUE(l.follow->canFollowTail());

  // A history restore without a message only reveals the list.
  Followed hidden(true);
  session::ThreadReadingState bare;
  bare.mode = session::ThreadReadingMode::history;
  hidden.follow->restoreChanged(bare, {}, {});
  EXPECT_TRUE(hidden.follow->tailShown());
  EXPECT_FALSE(hidden.follow->isBrowsing());
  EXPECT_TRUE(hidden.tops.empty());
}

// A restored reading position holds the list until the reader scrolls: a
// drag takes it over (the restore, its anchor and a jump asked for before
// are dropped), and one that ends at the bottom resumes following, so new
// output is pinned again; one that ends higher browses on from there.
TEST(TimelineFollow, AReaderWhoScrollsAfterARestoreTakesThePlaceOver) {
  struct Case {
    double endsAbove;
    bool follows;
  };
  for (const Case c : {Case{0, true}, Case{300, false}}) {
    SCOPED_TRACE(c.endsAbove);
    Followed l(true);
    l.open();
    session::ThreadReadingState history;
    history.mode = session::ThreadReadingMode::history;
    history.messageID = "a1";
    history.offset = 12;
    l.context->setRestore(history);
    l.follow->restoreChanged(l.context->restore(), {}, {});
    l.list.offset = 200;
    l.report();
    ASSERT_TRUE(l.follow->isBrowsing());
    ASSERT_FALSE(l.follow->canFollowTail()) << "held by the restore";

    l.context->requestJumpToLatest();
    l.follow->updateUserScrollPhase(true);
    EXPECT_FALSE(l.context->restore());
    EXPECT_FALSE(l.context->pendingAnchor());
    EXPECT_FALSE(l.context->latestJumpRequested());
    l.list.offset = l.list.maxOffset() - c.endsAbove;
    l.report();
    l.follow->updateUserScrollPhase(false);
    EXPECT_EQ(l.follow->isBrowsing(), !c.follows);
    EXPECT_EQ(l.follow->canFollowTail(), c.follows);
    EXPECT_EQ(l.context->followsTail(), c.follows);

    l.pins.clear();
    l.f.upsertLive(agentMessage("a3", {text("three")}, "t2"));
    l.follow->frameAdvanced(l.f.model->frameVersion());
    EXPECT_EQ(l.pins.size(), c.follows ? 1u : 0u) << "new output follows only a reader at the bottom";
  }
}

// A restored message folded into another message's row by an identity merge
// is brought to the top through the merges the rows were derived with.
TEST(TimelineFollow, ARestoreFindsItsRowThroughTheModelsMerges) {
  Followed l(true);
  l.open();
  const domain::TranscriptIdentityMerge merge = liveMerge();
  session::ThreadReadingState history;
  history.mode = session::ThreadReadingMode::history;
  history.messageID = "live:2";
  l.follow->restoreChanged(history, {{"live:1", "group-row"}}, {merge});
  EXPECT_EQ(l.tops, (std::vector<std::string>{"group-row"}));
  EXPECT_EQ(l.context->identityMerges(), (std::vector<domain::TranscriptIdentityMerge>{merge}));
  ASSERT_TRUE(l.context->pendingAnchor());
  EXPECT_EQ(l.context->pendingAnchor()->id, "live:2");
}

TEST(ScrollActivityMonitor, ReportsOnlyAChangeOfActivity) {
  struct Step {
    bool tracking, dragging, decelerating;
    bool changed, active;
  };
  const Step steps[] = {{false, false, false, false, false}, {true, false, false, true, true},
                        {false, true, false, false, true},   {false, false, true, false, true},
                        {false, false, false, true, false},  {false, false, false, false, false}};
  ScrollActivityMonitor monitor;
  for (const Step& step : steps) {
    EXPECT_EQ(monitor.update(step.tracking, step.dragging, step.decelerating), step.changed);
    EXPECT_EQ(monitor.isActive, step.active);
  }
  ScrollActivityMonitor active(true);
  EXPECT_FALSE(active.update(false, true, false));
  EXPECT_TRUE(active.update(false, false, false));
}

TEST(TimelineFollow, TheOpeningWaitsForAConversationWithRows) {
  ModelFixture f;  // empty
  TimelineFollow::Options options;
  options.model = f.model.get();
  options.clock = f.clock;
  int pins = 0;
  options.host.scrollToTail = [&](const std::string&, bool) { ++pins; };
  options.host.tailScrollID = [] { return std::string("timeline-bottom-anchor"); };
  const auto follow = TimelineFollow::make(std::move(options));
  follow->settleInitialTail();
  EXPECT_FALSE(follow->didInitialAnchor());
  f.upsertLive(userMessage("u", "hi"));
  follow->frameAdvanced(f.model->frameVersion());
  EXPECT_TRUE(follow->didInitialAnchor());
  EXPECT_EQ(pins, 1);
}

TEST(TimelineOpeningTail, OnlyABottomInsideTheViewportCounts) {
  struct Case {
    std::optional<double> bottom;
    double viewport;
    bool kept;
  };
  const Case cases[] = {{600, 600, true}, {640, 600, true}, {640.5, 600, false}, {0, 600, false},
                        {300, 1, false},  {std::nullopt, 600, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bottom.value_or(-1));
    TimelineOpeningTail tail;
    tail.wasSampled = true;
    tail.update(c.bottom, c.viewport);
    EXPECT_EQ(tail.visibleBottom.has_value(), c.kept);
  }
  TimelineOpeningTail tail;
  tail.update(500, 600);
  tail.wasSampled = true;
  tail.update(500, 600);
  EXPECT_TRUE(tail.wasSampled);  // the same place keeps the sample
  tail.update(510, 600);
  EXPECT_FALSE(tail.wasSampled);  // a move restarts it
}

}  // namespace timeline_follow_test
}  // namespace varn::timeline
