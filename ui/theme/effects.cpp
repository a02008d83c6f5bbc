/*
 * Turns elapsed time, sizes and overrides into plain numbers for drawing, with no state kept
 * between calls. For the glow, glowSpotRect gives a spot's two end positions and glowDrift how far
 * between them it is, from 0 to 1; nothing here blends the two. The resolved functions settle an
 * optional override.
 */
#include "ui/theme/effects.h"

#include <algorithm>
#include <cmath>

namespace varn::ui {

std::span<const GlowSpot> ambientGlowSpots() {
  static const GlowSpot spots[] = {
      {&palette::ambientAccent, 1.0, 340, SpotAnchor::topTrailing, -70, 60},
      {&palette::tilePro, 0.1, 300, SpotAnchor::bottomLeading, 60, -50},
      {&palette::tileCloudSync, 0.08, 260, SpotAnchor::center, -40, -60},
  };
  return spots;
}

// An area narrower than the spot gives a negative x: 300 wide with diameter 340 puts a topTrailing
// spot at -40, or at -110 once drifted by -70.
Rect glowSpotRect(const GlowSpot& spot, double areaWidth, double areaHeight, bool drifted) {
  const double d = spot.diameter;
  double x = 0;
  double y = 0;
  switch (spot.anchor) {
    case SpotAnchor::topTrailing: x = areaWidth - d; y = 0; break;
    case SpotAnchor::bottomLeading: x = 0; y = areaHeight - d; break;
    case SpotAnchor::center: x = (areaWidth - d) / 2; y = (areaHeight - d) / 2; break;
  }
  if (drifted) {
    x += spot.driftX;
    y += spot.driftY;
  }
  return Rect{x, y, d, d};
}

double glowDrift(double elapsedSeconds) {
  if (!(elapsedSeconds > 0)) return 0;
  const double legs = elapsedSeconds / kGlowDriftSeconds;
  const double leg = std::floor(legs);
  double t = legs - leg;
  // At 11.25 s, legs is 1.25 and t turns from 0.25 to 0.75, eased to 0.875.
  if (static_cast<long long>(leg) % 2 == 1) t = 1 - t;  // on the way back
  return t < 0.5 ? 2 * t * t : 1 - (2 - 2 * t) * (2 - 2 * t) / 2;
}

// Over the sweep's range x runs from -0.85 to 1.87 text widths, so the band starts and ends wholly
// outside the text.
ShimmerBand shimmerBand(double sweep, double textWidth) { return {sweep * 1.7 * textWidth, 0.55 * textWidth}; }

std::array<FadeStop, 3> pageEdgeFadeStops(PageEdge edge, ColorScheme scheme) {
  const bool dark = scheme == ColorScheme::dark;
  if (edge == PageEdge::top) return {{{0, dark ? 0.92 : 0.72}, {0.55, dark ? 0.55 : 0.28}, {1, 0}}};
  return {{{0, 0}, {0.42, dark ? 0.62 : 0.40}, {1, dark ? 0.94 : 0.84}}};
}

bool resolvedReduceMotion(std::optional<bool> reduceMotionOverride, bool platformReduceMotion) {
  return reduceMotionOverride.value_or(platformReduceMotion);
}

std::optional<double> resolvedCapturePhase(std::optional<double> capturePhaseOverride) {
  if (!capturePhaseOverride) return std::nullopt;
  const double phase = *capturePhaseOverride;
  // Written as a negation because NaN fails every ordered comparison; std::min below would hand it
  // through.
  if (!(phase > 0)) return 0.0;  // 0 or less, and not a number
  return std::min(phase, 1.0);
}

bool combineAwaitingInitialAnchor(bool gathered, const std::function<bool()>& next) {
  return gathered || next();
}

}  // namespace varn::ui
