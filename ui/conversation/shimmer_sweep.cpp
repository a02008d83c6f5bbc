/*
 * Turns elapsed time into the opacity of one point of the content. phaseAt gives an eased phase,
 * bandLeadingEdge places the band for it, and visibleOpacity reads the stop table at the point's
 * place in the band. Only that table outlives a call; the typing row's choice of text is a plain
 * mapping beside it.
 */
#include "ui/conversation/shimmer_sweep.h"

#include <algorithm>
#include <cmath>

namespace varn::ui::conversation::ShimmerSweep {

const std::array<Stop, kStopCount>& dipStops() {
  static const std::array<Stop, kStopCount> stops = [] {
    std::array<Stop, kStopCount> out{};
    for (int i = 0; i < kStopCount; ++i) {
      // Stop 16 has t = 0.5 and x = 0, the full cut of 0.75; the end stops, at x = ±3, cut only
      // about 0.008, so the band has no visible edge.
      const double t = static_cast<double>(i) / (kStopCount - 1);
      const double x = (t - 0.5) * 6;
      out[static_cast<std::size_t>(i)] = {t, 0.75 * std::exp(-x * x / 2)};
    }
    return out;
  }();
  return stops;
}

// At width 100 the edge runs from -113.6 to 86.4, which takes the band's middle from -50 to 150.
double bandLeadingEdge(double phase, double width) { return (2 * phase - kBandOffset) * width; }

double visibleOpacity(double x, double width, double phase) {
  // Written as a negation so that NaN is turned away along with zero, which would divide by zero
  // below.
  if (!(width > 0)) return kContentOpacity;
  const double t = (x - bandLeadingEdge(phase, width)) / (kBandWidth * width);
  if (!(t >= 0 && t <= 1)) return kContentOpacity;
  const auto& stops = dipStops();
  const double scaled = t * (kStopCount - 1);
  // At t = 1 `scaled` is 32; the cap at 31 keeps `below + 1` inside the table, and `within`
  // becomes 1.
  const auto below = static_cast<std::size_t>(std::min<double>(std::floor(scaled), kStopCount - 2));
  const double within = scaled - static_cast<double>(below);
  const double cut = stops[below].opacity + (stops[below + 1].opacity - stops[below].opacity) * within;
  return kContentOpacity * (1 - cut);
}

double easeInOut(double t) {
  if (!(t > 0)) return 0;
  if (t >= 1) return 1;
  // x(s) and y(s) of the Bézier with control points (0.42, 0) and (0.58, 1);
  // x grows with s, so bisection finds the s whose x is t.
  const auto coordinate = [](double s, double p1, double p2) {
    const double r = 1 - s;
    return 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s;
  };
  double low = 0;
  double high = 1;
  for (int i = 0; i < 60; ++i) {
    const double mid = (low + high) / 2;
    (coordinate(mid, 0.42, 0.58) < t ? low : high) = mid;
  }
  return coordinate((low + high) / 2, 0, 1);
}

double phaseAt(double elapsedSeconds) {
  if (!(elapsedSeconds > 0)) return 0;
  // At 3.75 s the remainder is 0.75 s, half a pass, which eases to 0.5; at exactly 1.5 s the phase
  // is 0 again.
  return easeInOut(std::fmod(elapsedSeconds, kPassSeconds) / kPassSeconds);
}

}  // namespace varn::ui::conversation::ShimmerSweep

namespace varn::ui::conversation::TypingRowRules {

Content content(renderer::TypingIndicator::Phase phase) {
  using Phase = renderer::TypingIndicator::Phase;
  switch (phase) {
    case Phase::awaitingFirstToken: return {"thinking.streaming", true, "thinking.awaiting"};
    case Phase::thinkingNoContent: return {"thinking.streaming", true, "thinking.streaming"};
    case Phase::resyncing: return {"thinking.resyncing", false, "thinking.resyncing"};
  }
  return {"thinking.streaming", true, "thinking.streaming"};
}

}  // namespace varn::ui::conversation::TypingRowRules
