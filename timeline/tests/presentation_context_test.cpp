#include <gtest/gtest.h>

#include "domain/chat_message.h"
#include "timeline/tests/presentation_test_support.h"
#include "timeline/tests/timeline_test_support.h"

namespace varn::timeline {
namespace presentation_context_test {

using namespace presentation_support;
using Member = ConversationPresentationContext::Member;

TEST(PresentationContext, StartsInactiveFollowingTheTailWithARestorationInFlight) {
  ContextFixture f;
  EXPECT_FALSE(f.context->isActive());
  EXPECT_TRUE(f.context->followsTail());
  EXPECT_TRUE(f.context->readingRestoreInFlight());
  EXPECT_FALSE(f.context->readingRestoreError());
  EXPECT_FALSE(f.context->hasVisibilitySaveErrors());
  EXPECT_FALSE(f.context->usesNativeAnchors());
}

TEST(PresentationContext, ActivityChangesStartGenerationsAndDropJumps) {
  ContextFixture f;
  std::vector<Member> told;
  f.context->observe([&](Member m) { told.push_back(m); });
  f.context->requestJumpToLatest();
  EXPECT_FALSE(f.context->latestJumpRequested());  // not on screen

  const support::Uuid first = f.context->visibleGeneration();
  int geometryCalls = 0;
  f.context->onGeometry = [&] { ++geometryCalls; };
  f.context->setActive(true);
  const support::Uuid active = f.context->visibleGeneration();
  f.context->setActive(true);
  EXPECT_NE(active, first);
  EXPECT_EQ(f.context->visibleGeneration(), active);  // changed once
  EXPECT_EQ(geometryCalls, 1);
  EXPECT_EQ(std::count(told.begin(), told.end(), Member::visibleGeneration), 1);

  f.context->requestJumpToLatest();
  EXPECT_TRUE(f.context->latestJumpRequested());
  int userScrolls = 0;
  f.context->onUserScroll = [&] { ++userScrolls; };
  f.context->userScrolled();
  EXPECT_FALSE(f.context->latestJumpRequested());
  EXPECT_EQ(userScrolls, 1);
  f.context->requestJumpToLatest();
  f.context->setActive(false);
  EXPECT_FALSE(f.context->latestJumpRequested());
}

TEST(PresentationContext, TheFirstVisibleRowIsTheTopmostThatReallyMeetsTheViewport) {
  ContextFixture f;
  std::map<std::string, Rect> frames{{"above", rect(-100, 100)},  // touches the top edge only
                                     {"b", rect(-20, 50)},
                                     {"a", rect(-20, 80)},
                                     {"below", rect(300, 50)}};
  f.context->update(frames, {}, screen(), true);
  // Equal tops: the first met (the map's order) stays.
  EXPECT_EQ(f.context->firstVisible(), (ReadingAnchor{"a", 20}));
  f.context->update({{"edge", rect(600, 40)}}, {}, screen(), true);
  EXPECT_FALSE(f.context->firstVisible());
}

TEST(PresentationContext, AResizeKeepsThePlaceOfTheOldLayoutButAMoveDoesNot) {
  ContextFixture f;
  f.context->setActive(true);
  f.context->setFollowsTail(false);
  // The first layout: the stored viewport was empty, nothing to keep yet.
  f.layout({{"a", 300}, {"b", 300}, {"c", 300}}, -350);
  EXPECT_FALSE(f.context->pendingAnchor());
  // Same size at another origin: no anchor.
  f.layout({{"a", 300}, {"b", 300}, {"c", 300}}, -350, rect(10, 600));
  EXPECT_FALSE(f.context->pendingAnchor());
  // A narrower window reflows: the place is taken from the old layout (b's
  // top 60 above the viewport's) and kept in the new one, where a grew to
  // 400 points and pushed b's top 40 below the viewport's.
  f.layout({{"a", 400}, {"b", 350}, {"c", 300}}, -350, rect(10, 600, 0, 200));
  EXPECT_EQ(f.context->pendingAnchor(), (ReadingAnchor{"b", 60}));
  EXPECT_EQ(f.scrolls, (std::vector<double>{100}));
}

// The place kept is measured from a row edge that the layout in the viewport
// decides, never across what lies beyond it (only estimated while the rows
// there are not made).
TEST(ReadingAnchor, TheKeptPlaceIsMeasuredFromAnEdgeLaidOutInTheViewport) {
  struct Case {
    const char* name;
    std::map<std::string, Rect> frames;
    std::optional<ReadingAnchor> kept;
  } cases[] = {
      {"the highest top in the viewport, below a row cut at its top",
       {{"a", rect(-500, 520)}, {"b", rect(20, 100)}, {"c", rect(130, 100)}},
       ReadingAnchor{"b", -20}},
      {"a top on the viewport's top edge", {{"a", rect(-300, 300)}, {"b", rect(0, 900)}}, ReadingAnchor{"b", 0}},
      {"a row covering the viewport nearer its top", {{"a", rect(-100, 900)}, {"b", rect(800, 50)}},
       ReadingAnchor{"a", 100}},
      {"a row covering the viewport nearer its bottom: its bottom, not the row after it",
       {{"a", rect(-900, 1600)}, {"b", rect(716, 50)}, {"c", rect(780, 50)}},
       ReadingAnchor{"a", -700, ReadingEdge::bottom}},
      {"nearer its bottom with no row measured after it: its own bottom",
       {{"a", rect(-900, 1600)}}, ReadingAnchor{"a", -700, ReadingEdge::bottom}},
      {"the last row with its end in view", {{"a", rect(-1200, 300)}, {"b", rect(-900, 1300)}},
       ReadingAnchor{"b", -400, ReadingEdge::bottom}},
      {"no row meets the viewport", {{"a", rect(-300, 300)}, {"b", rect(600, 40)}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keptReadingPlace(c.frames, screen()), c.kept);
  }
  EXPECT_EQ(keptReadingPlace({{"a", rect(0, 100)}}, Rect{}), std::nullopt) << "no viewport";
}

// A restored place stays the anchor while rows change around it until the
// reader scrolls: taken again from the rows as they stand (the row the place
// names not yet at its size, so that the row above it shows at the top), it
// would keep another place.
TEST(ReadingAnchor, ARestoredPlaceIsNotTakenAgainUntilTheReaderScrolls) {
  ContextFixture f;
  f.context->setActive(true);
  f.context->setFollowsTail(false);
  session::ThreadReadingState stored;
  stored.key = domain::ConversationKey{"h1", "a1"};
  stored.mode = session::ThreadReadingMode::history;
  stored.messageID = "b";
  stored.offset = -200;
  f.context->setRestore(stored);
  f.context->setPendingAnchor(ReadingAnchor{"b", -200});
  f.layout({{"a", 900}, {"b", 300}}, -700);
  f.context->preserveAnchor();  // an older page, a turn's changes
  EXPECT_EQ(f.context->pendingAnchor(), (ReadingAnchor{"b", -200}));
  // a's parts above the viewport measure 120 points shorter: b keeps its place.
  f.layout({{"a", 780}, {"b", 300}}, -700);
  EXPECT_EQ(f.scrolls, (std::vector<double>{-120}));
  f.context->userScrolled();
  f.layout({{"a", 780}, {"b", 300}}, -580);
  f.context->preserveAnchor();
  EXPECT_EQ(f.context->pendingAnchor(), (ReadingAnchor{"a", 580})) << "the reader's own place from then on";
}

// A place kept from a row's bottom holds that bottom: the row's parts above
// the viewport taking other heights move its top only.
TEST(ReadingAnchor, APlaceKeptFromARowsBottomIsCorrectedFromItsBottom) {
  ContextFixture f;
  f.context->setActive(true);
  f.context->setFollowsTail(false);
  f.context->setPendingAnchor(ReadingAnchor{"b", -400, ReadingEdge::bottom});
  f.layout({{"a", 300}, {"b", 1300}}, -1200);  // b's bottom 400 points down
  f.layout({{"a", 300}, {"b", 1180}}, -1080);  // 120 points shorter above the viewport
  EXPECT_TRUE(f.scrolls.empty());
  f.layout({{"a", 300}, {"b", 1300}}, -1150);  // its bottom 50 points lower
  EXPECT_EQ(f.scrolls, (std::vector<double>{50}));
}

// A reader who left in a row that covers the viewport, its end just under
// it, is kept from that end. The list made again on return guesses the
// row's height, makes only the rows near what it shows (not the one after
// it, which the row's true height pushes far down) and measures the row's
// parts as they come near the viewport: each measure that moves the row's
// end is corrected, until the text under the reader is the text they left.
TEST(ReadingAnchor, APlaceInARowCoveringTheViewportComesBackAsTheRowTakesItsSize) {
  const std::optional<ReadingAnchor> kept = keptReadingPlace({{"a", rect(-900, 1600)}, {"b", rect(716, 50)}}, screen());
  ASSERT_EQ(kept, (ReadingAnchor{"a", -700, ReadingEdge::bottom})) << "the row on screen, not the one after it";
  ContextFixture f;
  f.context->setActive(true);
  f.context->setFollowsTail(false);
  f.context->setPendingAnchor(*kept);
  f.layout({{"a", 1000}}, -400);  // as tall as guessed, its end at the viewport's bottom
  EXPECT_EQ(f.scrolls, (std::vector<double>{-100}));
  f.layout({{"a", 1200}}, -300);  // its parts in and under the viewport 200 points taller
  EXPECT_EQ(f.scrolls, (std::vector<double>{-100, 200}));
  f.layout({{"a", 1600}}, -900);  // those above it too, the text in view held where it stands
  EXPECT_EQ(f.scrolls, (std::vector<double>{-100, 200})) << "its end stands where the reader left it";
}

TEST(PresentationContext, ADisplayOwnerIsTheRowThatShowsAMessage) {
  ContextFixture f;
  EXPECT_EQ(f.context->displayOwner("alone"), "alone");
  f.context->setIdentityMerges({test_support::liveMerge()});
  f.context->setDisplayOwners({{"live:1", "group-row"}});
  EXPECT_EQ(f.context->displayOwner("live:2"), "group-row");
  EXPECT_EQ(f.context->displayOwner("live:4"), "live:4");
}

// --- the reading anchor ---

TEST(ReadingAnchor, PreservingDoesNothingWhileFollowingTheTailOrHoldingTheUsersAnchor) {
  ContextFixture f;
  f.context->setActive(true);
  f.layout({{"a", 300}, {"b", 300}}, -100);
  f.context->preserveAnchor();
  EXPECT_FALSE(f.context->pendingAnchor());  // following the tail

  f.context->suspendTailFollowingForReading(std::nullopt);
  ASSERT_TRUE(f.context->holdsUserReadingAnchor());
  EXPECT_EQ(f.context->pendingAnchor(), (ReadingAnchor{"a", 100}));
  f.layout({{"a", 300}, {"b", 300}}, -250);  // corrected back by 150
  f.context->preserveAnchor();
  EXPECT_EQ(f.context->pendingAnchor(), (ReadingAnchor{"a", 100}));  // held: kept
  f.context->cancelUserReadingPosition();
  EXPECT_FALSE(f.context->pendingAnchor());

  f.context->preserveAnchor();
  ASSERT_TRUE(f.context->pendingAnchor());
  f.context->cancelUserReadingPosition();
  EXPECT_TRUE(f.context->pendingAnchor());  // a preserved anchor survives
}

TEST(ReadingAnchor, EachDistinctCorrectionIsAppliedOnceFromHalfAPoint) {
  struct Case {
    double moved;
    std::size_t scrolls;
  };
  for (const Case& c : {Case{0.4, 0}, Case{0.5, 1}, Case{-0.5, 1}, Case{120, 1}}) {
    SCOPED_TRACE(c.moved);
    ContextFixture f;
    f.context->setActive(true);
    f.context->setFollowsTail(false);
    f.layout({{"a", 300}, {"b", 300}}, -100);
    f.context->preserveAnchor();
    f.layout({{"a", 300}, {"b", 300}}, -100 + c.moved);
    f.layout({{"a", 300}, {"b", 300}}, -100 + c.moved);  // the same geometry again: a late repeat
    ASSERT_EQ(f.scrolls.size(), c.scrolls);
    if (c.scrolls > 0) {
      EXPECT_DOUBLE_EQ(f.scrolls[0], c.moved);
    }
  }
}

TEST(ReadingAnchor, AMessageWithoutAFrameOfItsOwnIsCorrectedThroughItsRow) {
  ContextFixture f;
  f.context->setActive(true);
  f.context->setFollowsTail(false);
  f.context->setDisplayOwners({{"inner", "row"}});
  f.context->setPendingAnchor(ReadingAnchor{"inner", 30});
  f.layout({{"row", 400}}, -10);
  ASSERT_EQ(f.scrolls.size(), 1u);
  EXPECT_DOUBLE_EQ(f.scrolls[0], 30 - 10);
}

TEST(ReadingAnchor, NoCorrectionWhileTheUserScrollsOrWithoutAHost) {
  ContextFixture f;
  bool scrolling = true;
  f.context->isUserScrolling = [&] { return scrolling; };
  f.context->setActive(true);
  f.context->setFollowsTail(false);
  f.context->setPendingAnchor(ReadingAnchor{"a", 0});
  f.layout({{"a", 300}}, 50);
  EXPECT_TRUE(f.scrolls.empty());
  // The late update after the gesture corrects once.
  scrolling = false;
  f.layout({{"a", 300}}, 50);
  f.layout({{"a", 300}}, 50);
  EXPECT_EQ(f.scrolls, (std::vector<double>{50}));
}

TEST(ReadingAnchor, ACorrectionWhoseScrollRelaysOutAtOnceIsNotReentered) {
  ContextFixture f;
  f.context->setActive(true);
  f.context->setFollowsTail(false);
  f.context->setPendingAnchor(ReadingAnchor{"a", 0});
  double top = 40;
  // The host scrolls and lays out again inside the call, before it returns.
  f.context->adjustOffset = [&](double delta) {
    f.scrolls.push_back(delta);
    top -= delta;
    f.layout({{"a", 300}}, top);
  };
  f.layout({{"a", 300}}, top);
  EXPECT_EQ(f.scrolls, (std::vector<double>{40}));
  // The next layout finds the anchor in place.
  f.layout({{"a", 300}}, top);
  EXPECT_EQ(f.scrolls, (std::vector<double>{40}));
}

TEST(ReadingAnchor, ANewScreenfulCorrectsAgainWhatTheOldOneCorrected) {
  ContextFixture f;
  f.context->setActive(true);
  f.context->setFollowsTail(false);
  f.context->setPendingAnchor(ReadingAnchor{"a", 0});
  f.layout({{"a", 300}}, 25);
  f.context->setActive(false);
  f.context->setActive(true);  // correctAnchor runs on activation: a new generation
  EXPECT_EQ(f.scrolls, (std::vector<double>{25, 25}));
}

TEST(ReadingAnchor, SuspendingForReadingDoesNothingWhileARestorationWaits) {
  ContextFixture f;
  f.context->setActive(true);
  f.layout({{"a", 300}}, 0);
  session::ThreadReadingState state;
  state.key = domain::ConversationKey{"h1", "a1"};
  f.context->setRestore(state);
  f.context->suspendTailFollowingForReading("a");
  EXPECT_TRUE(f.context->followsTail());
  EXPECT_FALSE(f.context->holdsUserReadingAnchor());
}

TEST(ReadingAnchor, ACaptureThatCannotBeTakenYetIsTakenByTheNextLayout) {
  ContextFixture f;
  f.context->setActive(true);
  f.layout({}, 0);
  f.context->suspendTailFollowingForReading(std::nullopt);
  EXPECT_FALSE(f.context->holdsUserReadingAnchor());
  EXPECT_FALSE(f.context->followsTail());
  f.layout({{"x", 200}, {"y", 200}}, -50);
  EXPECT_TRUE(f.context->holdsUserReadingAnchor());
  EXPECT_EQ(f.context->pendingAnchor(), (ReadingAnchor{"x", 50}));
}

TEST(ReadingAnchor, MeasuredCaptureTakesTheTopmostRowNativeCapturePrefersTheNamedOne) {
  ContextFixture measured;
  measured.context->setActive(true);
  measured.layout({{"a", 300}, {"b", 300}}, -100);
  measured.context->suspendTailFollowingForReading("b");
  EXPECT_EQ(measured.context->pendingAnchor(), (ReadingAnchor{"a", 100}));

  ContextFixture native;
  NativeHost host(*native.context);
  native.context->setActive(true);
  host.showMessage("a", -100, 300);
  host.showMessage("b", 200, 300);
  host.showMessage("hidden", 700, 100);
  native.context->suspendTailFollowingForReading("b");
  EXPECT_EQ(native.context->pendingAnchor(), (ReadingAnchor{"b", -200}));
  native.context->suspendTailFollowingForReading("hidden");  // not visible: the topmost
  EXPECT_EQ(native.context->pendingAnchor(), (ReadingAnchor{"a", 100}));
}

TEST(ReadingAnchor, ANativeHostThatCommitsTheReadingOffsetIsCorrectedOnlyAtCommits) {
  ContextFixture f;
  NativeHost host(*f.context, "list", /*commitsReading=*/true);
  f.context->setActive(true);
  host.showMessage("a", -100, 300);
  f.context->suspendTailFollowingForReading(std::nullopt);
  ASSERT_TRUE(f.context->ownsNativeReadingOffset());
  host.showMessage("a", -60, 300);
  f.context->correctAnchor(false);
  EXPECT_TRUE(f.scrolls.empty());
  f.context->correctAnchor(true);
  EXPECT_EQ(f.scrolls, (std::vector<double>{40}));
  // Another scroll view's geometry does not count.
  f.context->releaseNativeScroll(host.token);
  EXPECT_FALSE(f.context->ownsNativeReadingOffset());
}

TEST(ReadingPoints, VisibleMessagesFromTheHighestStartingDown) {
  ContextFixture f;
  f.context->update({{"x", rect(-40, 100)}, {"y", rect(10, 100)}, {"z", rect(300, 100)}, {"off", rect(700, 10)}}, {},
                    screen(), true);
  const std::vector<ReadingPoint> points = f.context->olderPageReadingPoints(std::nullopt);
  EXPECT_EQ(points, (std::vector<ReadingPoint>{{"x", 40}, {"y", -10}, {"z", -300}}));
}

TEST(ReadingPoints, NativePointsLeaveOutThePullPastTheTop) {
  ContextFixture f;
  NativeHost host(*f.context);
  NativeAnchorGeometry g;
  g.frame = rect(50, 100);
  g.viewport = screen();
  g.offsetY = -30;  // pulled 30 points past the top
  g.minimumOffsetY = 0;
  host.show(NativeAnchorTarget::message("a"), g);
  EXPECT_EQ(f.context->olderPageReadingPoints(std::nullopt), (std::vector<ReadingPoint>{{"a", -20}}));
  // Measured from the pull's own minimum nothing is left out.
  EXPECT_EQ(f.context->olderPageReadingPoints(-30.0), (std::vector<ReadingPoint>{{"a", -50}}));
}

}  // namespace presentation_context_test
}  // namespace varn::timeline
