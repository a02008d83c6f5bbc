// The conversation's sweep from its own numbers: the bell of 33 stops, where
// the band stands at each phase and how opaque the content shows under it,
// the eased 1.5 s pass that starts again from 0; and the typing row's text,
// sweep and label for each phase of the indicator.
#include "ui/conversation/shimmer_sweep.h"

#include <gtest/gtest.h>

#include <cmath>

namespace shimmer_sweep_test {

using namespace varn::ui::conversation;
namespace S = ShimmerSweep;

TEST(ShimmerSweep, TheBellOfStops) {
  const auto& stops = S::dipStops();
  const std::pair<int, double> table[] = {{0, 0.0083},  {32, 0.0083}, {4, 0.0597},  {28, 0.0597}, {8, 0.2435},
                                          {24, 0.2435}, {12, 0.5661}, {20, 0.5661}, {16, 0.75}};
  for (const auto& [index, opacity] : table) {
    EXPECT_DOUBLE_EQ(stops[static_cast<std::size_t>(index)].location, index / 32.0);
    EXPECT_NEAR(stops[static_cast<std::size_t>(index)].opacity, opacity, 5e-5) << index;
  }
}

TEST(ShimmerSweep, WhereTheBandStandsAndWhatShows) {
  const double w = 200;
  // The band's middle: half a width before the text at 0, on its leading
  // edge at 0.25, its centre at 0.5, its trailing edge at 0.75.
  const std::pair<double, double> middles[] = {{0, -100}, {0.25, 0}, {0.5, 100}, {0.75, 200}, {1, 300}};
  for (const auto& [phase, middle] : middles) {
    EXPECT_NEAR(S::bandLeadingEdge(phase, w) + S::kBandWidth * w / 2, middle, 1e-9) << phase;
  }
  EXPECT_NEAR(S::visibleOpacity(100, w, 0.5), 0.8 * 0.25, 1e-9);  // under the middle
  EXPECT_DOUBLE_EQ(S::visibleOpacity(-50, w, 0.5), 0.8);          // outside the band
  // At 0 and at 1 only the faint tail (below 0.05) touches the text.
  for (const double phase : {0.0, 1.0}) {
    for (double x = 0; x <= w; x += 5) {
      EXPECT_GT(S::visibleOpacity(x, w, phase), 0.8 * 0.95) << phase << " at " << x;
      EXPECT_LE(S::visibleOpacity(x, w, phase), 0.8);
    }
  }
  EXPECT_DOUBLE_EQ(S::visibleOpacity(10, 0, 0.5), 0.8);  // nothing to sweep
}

TEST(ShimmerSweep, EasedPassesOfOneAndAHalfSeconds) {
  EXPECT_DOUBLE_EQ(S::easeInOut(0), 0);
  EXPECT_NEAR(S::easeInOut(1), 1, 1e-12);
  EXPECT_NEAR(S::easeInOut(0.5), 0.5, 1e-9);
  EXPECT_LT(S::easeInOut(0.1), 0.05);  // slow out of the start
  EXPECT_GT(S::easeInOut(0.9), 0.95);  // and into the end
  double previous = 0;
  for (double t = 0.01; t <= 1; t += 0.01) {
    EXPECT_GE(S::easeInOut(t), previous);
    previous = S::easeInOut(t);
  }
  const std::pair<double, double> times[] = {{-1, 0}, {0, 0}, {0.75, 0.5}, {1.5, 0}, {2.25, 0.5}, {NAN, 0}};
  for (const auto& [seconds, phase] : times) EXPECT_NEAR(S::phaseAt(seconds), phase, 1e-9) << seconds;
}

TEST(TypingRow, TextSweepAndLabelByPhase) {
  using Phase = varn::renderer::TypingIndicator::Phase;
  using C = TypingRowRules::Content;
  EXPECT_EQ(TypingRowRules::content(Phase::awaitingFirstToken), (C{"thinking.streaming", true, "thinking.awaiting"}));
  EXPECT_EQ(TypingRowRules::content(Phase::thinkingNoContent), (C{"thinking.streaming", true, "thinking.streaming"}));
  EXPECT_EQ(TypingRowRules::content(Phase::resyncing), (C{"thinking.resyncing", false, "thinking.resyncing"}));
}

}  // namespace shimmer_sweep_test
