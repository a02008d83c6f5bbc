/*
 * Drives the tail intents of a presentation context, which are promises to bring the end of the
 * list back into view. A test asks for an intent, lets a native host report where the tail stands,
 * and then calls the pin, which joins the two: it lands the tail if the report comes from the
 * intent's own layout frame, and otherwise leaves the intent waiting. Scroll movements are
 * recorded in the context fixture, so an empty record proves that nothing moved. The later tests
 * show what refuses, cancels or outlasts an intent: a kept anchor, a manual layout, the user's
 * scroll, a released host.
 */
#include <gtest/gtest.h>

#include "timeline/tests/presentation_test_support.h"

namespace varn::timeline {
namespace tail_intents_test {

using namespace presentation_support;

// A native host owning scrolling, on screen, whose tail "tail" has its
// bottom `below` points under the visible bottom, measured in `frame`.
struct Tailed {
  Tailed() : host(*f.context) { f.context->setActive(true); }
  void tailAt(double below, std::optional<std::int64_t> frame, double offsetY = 1000, double maximum = 5000) {
    NativeAnchorGeometry g;
    // A value of 500 puts the tail's bottom exactly on the visible bottom. With `below` at 42 the
    // argument is 542, and the pin has to scroll by 42.
    g.frame = rect(500 + below, 100);
    g.viewport = screen();
    g.offsetY = offsetY;
    g.minimumOffsetY = 0;
    g.maximumOffsetY = maximum;
    g.layoutFrame = frame;
    host.show(NativeAnchorTarget::tail("tail"), g);
  }
  bool follow(std::int64_t frame) {
    // Both callbacks are inert, so whether a follow starts depends on the frame number and the
    // context's state alone.
    return f.context->beginContentFollow(frame, "tail", [] { return true; }, [] {});
  }
  // Must stay declared before `host`: members are built in declaration order, and the host's
  // initializer already dereferences `f.context`.
  ContextFixture f;
  NativeHost host;
};

TEST(ContentFollow, OneRequestPerLayoutFrame) {
  Tailed t;
  EXPECT_TRUE(t.follow(7));
  EXPECT_FALSE(t.follow(7));
  EXPECT_TRUE(t.f.context->contentFollow());  // the first stays
  EXPECT_EQ(t.f.context->contentFollow()->frame, 7);
}

TEST(ContentFollow, ARequestWhileAnAnchorIsKeptStartsNothing) {
  Tailed t;
  t.f.context->setPendingAnchor(ReadingAnchor{"m", 0});
  EXPECT_FALSE(t.follow(8));
  EXPECT_FALSE(t.f.context->contentFollow());
  // The refused request still records its frame, so the context knows that frame 8 has asked.
  EXPECT_EQ(t.f.context->lastContentFollowFrame(), 8);
}

TEST(ContentFollow, ThePinWaitsForItsFramesLayoutAndThenLandsTheTail) {
  Tailed t;
  ASSERT_TRUE(t.follow(8));
  t.tailAt(42, 7);  // an older layout frame is still on screen: a late report
  EXPECT_FALSE(t.f.context->pinMaterializedContentTail());
  EXPECT_TRUE(t.f.context->contentFollow());
  // A report without a layout frame cannot be matched to frame 8, so it is treated like the late
  // one: no scroll, and the intent stays.
  t.tailAt(42, std::nullopt);
  EXPECT_FALSE(t.f.context->pinMaterializedContentTail());
  EXPECT_TRUE(t.f.context->contentFollow());
  t.tailAt(42, 8);
  EXPECT_TRUE(t.f.context->pinMaterializedContentTail());
  EXPECT_FALSE(t.f.context->contentFollow());
  // The record holds distances, not offsets: from offset 1000 the entry is 42, not 1042.
  EXPECT_EQ(t.f.scrolls, (std::vector<double>{42}));
  EXPECT_FALSE(t.f.context->pinMaterializedContentTail());  // consumed
}

TEST(ContentFollow, SmallCorrectionsPinWithoutScrollingAndLargeOnesStopAtTheEnd) {
  struct Case {
    const char* name;
    double below;
    double maximum;
    std::vector<double> scrolls;
  };
  // Each case starts at offset 1000. A tail 300 below with a largest offset of 1100 has 100 left
  // to move, so the scroll is cut to 100. At 0.3 the pin succeeds without a scroll, and -60 moves
  // the list back.
  const Case cases[] = {
      {"0.3 points below", 0.3, 5000, {}},
      {"past the largest offset", 300, 1100, {100}},
      {"above the visible bottom", -60, 5000, {-60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tailed t;
    ASSERT_TRUE(t.follow(1));
    t.tailAt(c.below, 1, 1000, c.maximum);
    EXPECT_TRUE(t.f.context->pinMaterializedContentTail());
    EXPECT_EQ(t.f.scrolls, c.scrolls);
  }
}

TEST(ContentFollow, AnIntentOfAnEarlierScreenfulIsDropped) {
  Tailed t;
  ASSERT_TRUE(t.follow(1));
  t.tailAt(50, 1);
  // The geometry and the frame both fit a pin here. Leaving and re-entering the active state is
  // what makes the intent stale.
  t.f.context->setActive(false);
  t.f.context->setActive(true);
  EXPECT_FALSE(t.f.context->pinMaterializedContentTail());
  EXPECT_TRUE(t.f.scrolls.empty());
}

TEST(ContentFollow, MeasuredModeOnlyRecordsTheFrame) {
  // No native host is built on this context, which is what leaves it in measured mode.
  ContextFixture f;
  f.context->setActive(true);
  EXPECT_FALSE(f.context->beginContentFollow(3, "tail", [] { return true; }, [] {}));
  EXPECT_EQ(f.context->lastContentFollowFrame(), 3);
  EXPECT_FALSE(f.context->contentFollow());
  EXPECT_FALSE(f.context->pinMaterializedContentTail());
}

TEST(TailLanding, WithoutAHostThatCommitsTheOffsetALandingGivesUpTwoSecondsAfterItIsDue) {
  Tailed t;
  // Moves the clock off its start, so the instants below match only if they are counted from now
  // and not from the clock's origin.
  t.f.clock->advance(std::chrono::seconds(10));
  const support::Instant now = t.f.clock->monotonicNow();
  t.f.context->beginExplicitTailLanding(4, "tail", std::chrono::milliseconds(300), [] { return true; });
  ASSERT_TRUE(t.f.context->tailLanding());
  const auto& landing = *t.f.context->tailLanding();
  EXPECT_EQ(landing.earliest, now + std::chrono::milliseconds(300));
  // The deadline is counted from the due time: 300 ms of delay plus 2000 ms of patience gives 2300
  // ms from now.
  EXPECT_EQ(landing.deadline, now + std::chrono::milliseconds(2300));
  EXPECT_EQ(landing.frame, 4);
  EXPECT_EQ(landing.corrections, 0);

  ContextFixture committed;
  NativeHost host(*committed.context, "list", /*commitsReading=*/true);
  committed.context->setActive(true);
  committed.context->beginExplicitTailLanding(4, "tail", std::chrono::milliseconds(300), [] { return true; });
  ASSERT_TRUE(committed.context->tailLanding());
  EXPECT_FALSE(committed.context->tailLanding()->deadline);
}

TEST(TailLanding, NeedsANativeHostThatOwnsScrolling) {
  ContextFixture measured;
  measured.context->setActive(true);
  measured.context->beginExplicitTailLanding(1, "tail", {}, [] { return true; });
  EXPECT_FALSE(measured.context->tailLanding());
  Tailed released;
  // Gives up scroll ownership with the host's own token. The host object still exists, so it is
  // ownership and not presence that a landing needs.
  released.host.context.releaseNativeScroll(released.host.token);
  released.f.context->beginExplicitTailLanding(1, "tail", {}, [] { return true; });
  EXPECT_FALSE(released.f.context->tailLanding());
}

TEST(ManualLayout, MeasuredModeStartsNoneAndLeavesTheAnchor) {
  ContextFixture f;
  f.context->setActive(true);
  f.context->setPendingAnchor(ReadingAnchor{"m", 10});
  bool completed = false;
  // A refused start reports through its return value alone: the completion is not called, and the
  // anchor set above survives.
  EXPECT_FALSE(f.context->beginManualLayout([&](bool) { completed = true; }));
  EXPECT_EQ(f.context->pendingAnchor(), (ReadingAnchor{"m", 10}));
  EXPECT_FALSE(completed);
}

TEST(ManualLayout, WhileItRunsNothingIsCorrectedOrFollowed) {
  Tailed t;
  bool cancelled = false;
  t.f.context->queueTailCorrection([&] { cancelled = true; }, NativeAnchorGeometry{});
  t.host.showMessage("m", -50, 300);
  t.f.context->setFollowsTail(false);
  t.f.context->setPendingAnchor(ReadingAnchor{"m", 0});
  ASSERT_TRUE(t.f.context->beginManualLayout([](bool) {}));
  EXPECT_TRUE(cancelled);  // the queued correction went with the other intents
  EXPECT_FALSE(t.f.context->hasQueuedTailCorrection());
  EXPECT_FALSE(t.f.context->pendingAnchor());
  // Sets the anchor again after the layout has cleared it, so that correctAnchor has something to
  // work on and the missing scroll is due to the running layout.
  t.f.context->setPendingAnchor(ReadingAnchor{"m", 0});
  t.f.context->correctAnchor(false);
  EXPECT_TRUE(t.f.scrolls.empty());
  t.f.context->setFollowsTail(true);
  // A pending anchor would refuse a follow by itself. Clearing it leaves the manual layout as the
  // reason for the refusal.
  t.f.context->setPendingAnchor(std::nullopt);
  EXPECT_FALSE(t.follow(2));
  // In the cancelling test below the same call makes the context hold a reading anchor. During a
  // manual layout it leaves tail following on.
  t.f.context->suspendTailFollowingForReading(std::nullopt);
  EXPECT_TRUE(t.f.context->followsTail());
  // The user's scroll ends it.
  t.f.context->userScrolled();
  EXPECT_FALSE(t.f.context->manualLayout());
}

TEST(TailIntents, TheUsersScrollCancelsThemAndTheHeldAnchor) {
  Tailed t;
  ASSERT_TRUE(t.follow(1));
  t.f.context->beginExplicitTailLanding(1, "tail", {}, [] { return true; });
  t.host.showMessage("m", -50, 300);
  t.f.context->suspendTailFollowingForReading(std::nullopt);
  // Without this check the expectations after the cancel could pass on an anchor that was never
  // held.
  ASSERT_TRUE(t.f.context->holdsUserReadingAnchor());
  t.f.context->cancelTailIntents();
  EXPECT_FALSE(t.f.context->contentFollow());
  EXPECT_FALSE(t.f.context->tailLanding());
  EXPECT_FALSE(t.f.context->holdsUserReadingAnchor());
  EXPECT_FALSE(t.f.context->pendingAnchor());
}

TEST(NativeRegistry, OnlyTheRegisteringHostRemovesItsRegistration) {
  Tailed t;
  t.tailAt(20, 1);
  const support::Uuid stranger = support::Uuid::random();
  t.f.context->unregisterNativeAnchor(NativeAnchorTarget::tail("tail"), t.host.scrollID, stranger);
  ASSERT_TRUE(t.follow(1));
  // The pin still finds the geometry, which proves that the removal with a foreign token had no
  // effect.
  EXPECT_TRUE(t.f.context->pinMaterializedContentTail());
  t.f.context->unregisterNativeAnchor(NativeAnchorTarget::tail("tail"), t.host.scrollID, t.host.token);
  // Needs a new frame number, because frame 1 has already had its request.
  ASSERT_TRUE(t.follow(2));
  EXPECT_FALSE(t.f.context->pinMaterializedContentTail());  // nothing registered: the intent waits
  EXPECT_TRUE(t.f.context->contentFollow());
}

}  // namespace tail_intents_test
}  // namespace varn::timeline
