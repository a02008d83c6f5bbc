/*
 * Pins the numbers behind the theme's drawn effects and the rules that settle its environment
 * values. The functions are called directly with plain arguments, so no application or window is
 * needed.
 */
#include "ui/theme/effects.h"

#include <gtest/gtest.h>

#include <limits>

namespace effects_test {

using namespace varn::ui;

TEST(Effects, GlowSpotsAtRestTouchTheirEdgesAndKeepTheirSize) {
  const auto spots = ambientGlowSpots();
  ASSERT_EQ(spots.size(), 3u);
  // At rest the first spot touches the right edge, 800 - 340 = 460, the second the bottom, 600 -
  // 300 = 300, and the third is centred, (800 - 260) / 2 = 270. With the flag set, a spot moves
  // but keeps its size.
  EXPECT_EQ(glowSpotRect(spots[0], 800, 600, false), (Rect{460, 0, 340, 340}));
  EXPECT_EQ(glowSpotRect(spots[1], 800, 600, false), (Rect{0, 300, 300, 300}));
  EXPECT_EQ(glowSpotRect(spots[2], 800, 600, false), (Rect{270, 170, 260, 260}));
  EXPECT_EQ(glowSpotRect(spots[0], 800, 600, true), (Rect{390, 60, 340, 340}));
  EXPECT_EQ(glowSpotRect(spots[2], 100, 100, true), (Rect{-120, -140, 260, 260}));  // reaches beyond a small area
  EXPECT_EQ(spots[1].opacity, 0.1);
  EXPECT_EQ(spots[2].opacity, 0.08);
}

TEST(Effects, ShimmerBandLiesBeforeAndAfterTheTextAtTheEndsOfASweep) {
  const ShimmerBand start = shimmerBand(kShimmerSweepStart, 100);
  // Over a text 100 wide the band is 55 wide: it ends 30 before the text at the start and begins
  // 87 beyond it at the end.
  EXPECT_DOUBLE_EQ(start.x, -85);
  EXPECT_DOUBLE_EQ(start.x + start.width, -30);
  const ShimmerBand end = shimmerBand(kShimmerSweepEnd, 100);
  EXPECT_DOUBLE_EQ(end.x, 187);
  EXPECT_DOUBLE_EQ(end.x + end.width, 242);
}

TEST(Effects, PageEdgeFadeStops) {
  EXPECT_EQ(pageEdgeFadeStops(PageEdge::top, ColorScheme::dark)[0].opacity, 0.92);
  EXPECT_EQ(pageEdgeFadeStops(PageEdge::top, ColorScheme::light)[0].opacity, 0.72);
  EXPECT_EQ(pageEdgeFadeStops(PageEdge::bottom, ColorScheme::light)[1].location, 0.42);
  EXPECT_EQ(pageEdgeFadeStops(PageEdge::bottom, ColorScheme::dark)[2].opacity, 0.94);
}

TEST(Effects, EnvironmentResolution) {
  EXPECT_FALSE(resolvedReduceMotion(false, true));
  EXPECT_TRUE(resolvedReduceMotion(std::nullopt, true));
  EXPECT_EQ(resolvedCapturePhase(1.5), 1.0);
  EXPECT_EQ(resolvedCapturePhase(-0.2), 0.0);
  EXPECT_EQ(resolvedCapturePhase(0.4), 0.4);
  EXPECT_EQ(resolvedCapturePhase(std::nullopt), std::nullopt);
  // NaN compares false with both bounds, so a plain clamp could let it through.
  EXPECT_EQ(resolvedCapturePhase(std::numeric_limits<double>::quiet_NaN()), 0.0);
  int asked = 0;
  // The second source is a callback, not asked once the first is true.
  EXPECT_TRUE(combineAwaitingInitialAnchor(true, [&] { return ++asked, false; }));
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(combineAwaitingInitialAnchor(false, [] { return true; }));
  const ModuleEnvironment environment;
  EXPECT_EQ(environment.attentionInputMaximumLines, 6);
  EXPECT_FALSE(environment.messageTextSelectionEnabled);
  EXPECT_TRUE(environment.messageShareAllowed);
}

}  // namespace effects_test
