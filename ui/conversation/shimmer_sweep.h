#pragma once
// The sweep that marks conversation text in progress (a pending reply, a
// thinking heading that still streams, a running tool): the content drawn
// at 0.8 opacity with a darker, more transparent band moving across it from
// the leading to the trailing edge, one eased pass every 1.5 s, again from
// the start. The band is a bell curve of 33 stops, 1.272 content widths
// wide, that cuts alpha out of the content: under its middle the content
// shows at 0.8 × 0.25. Phase 0 puts the band's middle half a width before
// the leading edge, 1 half a width past the trailing one. And what the
// typing row at the timeline's tail shows for each phase of the indicator.
// Pure; thread-safe (the stops are built once).

#include <array>
#include <string>

#include "renderer/typing_indicator.h"

namespace varn::ui::conversation::ShimmerSweep {

inline constexpr double kPassSeconds = 1.5;
inline constexpr double kContentOpacity = 0.8;
inline constexpr double kBandWidth = 1.272;   // content widths
inline constexpr double kBandOffset = 1.136;  // content widths before the leading edge at phase 0
inline constexpr int kStopCount = 33;

struct Stop {
  double location;  // 0 to 1 across the band
  double opacity;   // of the mask colour the band cuts out
};
// 0.75 × exp(−x² / 2) at x = (location − 0.5) × 6.
const std::array<Stop, kStopCount>& dipStops();

// The band's leading edge from the content's leading edge, in points.
double bandLeadingEdge(double phase, double width);
// How opaque the content shows at `x` (0 to `width`): 0.8 outside the band,
// less under it, the stops blended linearly between their locations.
double visibleOpacity(double x, double width, double phase);

// The phase `elapsed` seconds after the sweep began: each 1.5 s pass eased
// in and out (the cubic Bézier from (0.42, 0) to (0.58, 1)), then again
// from 0. Time before the start reads 0.
double phaseAt(double elapsedSeconds);
// The ease-in-out curve's progress at `t` in [0, 1].
double easeInOut(double t);

}  // namespace varn::ui::conversation::ShimmerSweep

namespace varn::ui::conversation::TypingRowRules {

struct Content {
  std::string textKey;   // the text shown
  bool sweeps = false;   // shown as sweeping text
  std::string labelKey;  // what assistive technology reads
  friend bool operator==(const Content&, const Content&) = default;
};
// Awaiting the first token and thinking show the same sweeping text (only
// their labels differ); resynchronising shows its plain text.
Content content(renderer::TypingIndicator::Phase phase);

}  // namespace varn::ui::conversation::TypingRowRules
