#pragma once
// The geometry and timing of the shared effects and small views, and the
// module's environment values: what the drawing code (ui/theme/qml, the painted
// items) computes, kept free of the toolkit so it can be tested on its own.
//
//   - Ambient glow: three soft light spots that drift between their rest and
//     drifted positions (9 s each way, eased, reversing), blurred once with a
//     radius of 60 points. The spots glide in steps (`kGlowStepSeconds`), not
//     every frame: each step costs the window one frame, once a second, and
//     a blurred spot moves 20 points a step at most, a slow glide still. An
//     idle window's cost is that frame: fewer steps, less of a core.
//   - Sweep shimmer: a band 0.55 × W wide whose leading edge sits at
//     sweep × 1.7 × W; sweep runs linearly from -0.5 to 1.1 in 1.92 s, again
//     and again.
//   - Page edge fade, outline pencil (ui/theme/glyphs.h), page status view.
//   - Reduced motion and the capture phase as the views resolve them.
// With reduced motion on when they appear, both effects stay still. Pure
// functions and constants; thread-safe.

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "ui/theme/palette.h"

namespace varn::ui {

// --- Ambient glow ----------------------------------------------------------------

enum class SpotAnchor { topTrailing, bottomLeading, center };
struct GlowSpot {
  const PaletteColor& (*color)();
  double opacity;
  double diameter;
  SpotAnchor anchor;
  double driftX;  // points, positive to the trailing side
  double driftY;  // points, positive downwards
};
std::span<const GlowSpot> ambientGlowSpots();
inline constexpr double kGlowBlurRadius = 60;
inline constexpr double kGlowDriftSeconds = 9;
inline constexpr double kGlowStepSeconds = 1;
// The drift `elapsed` seconds into the glide: from 0 (rest) to 1 (drifted) in
// 9 s, eased in and out, and back again, again and again.
double glowDrift(double elapsedSeconds);

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};
// A spot's circle in an area (left-to-right), at rest or drifted. The
// diameter never shrinks with the area.
Rect glowSpotRect(const GlowSpot& spot, double areaWidth, double areaHeight, bool drifted);

// --- Sweep shimmer -----------------------------------------------------------------

inline constexpr double kShimmerSweepStart = -0.5;
inline constexpr double kShimmerSweepEnd = 1.1;
inline constexpr double kShimmerSeconds = 1.92;
inline constexpr double kShimmerPeakOpacity = 0.85;
struct ShimmerBand {
  double x;      // leading edge, from the text's leading edge
  double width;  // 0.55 × W
};
ShimmerBand shimmerBand(double sweep, double textWidth);

// --- Page edge fade ----------------------------------------------------------------

enum class PageEdge { top, bottom };
struct FadeStop {
  double location;
  double opacity;
};
// White in the light scheme, black in the dark one, at these opacities.
std::array<FadeStop, 3> pageEdgeFadeStops(PageEdge edge, ColorScheme scheme);

// --- Page status view ----------------------------------------------------------------

inline constexpr double kPageStatusTextGap = 6;
inline constexpr double kPageStatusActionGap = 28;
inline constexpr double kPageStatusHorizontalPadding = 16;

// --- Environment values of the module --------------------------------------------------

// The capture overrides, when set, decide; otherwise the platform.
bool resolvedReduceMotion(std::optional<bool> reduceMotionOverride, bool platformReduceMotion);
// None without an override; otherwise clamped into [0, 1].
std::optional<double> resolvedCapturePhase(std::optional<double> capturePhaseOverride);
// The timeline's "awaiting its initial anchor" over several reporting views:
// a logical or that stops asking once it is true.
bool combineAwaitingInitialAnchor(bool gathered, const std::function<bool()>& next);

// What a view reads when no ancestor sets a value.
struct ModuleEnvironment {
  std::optional<double> composerMenuTopEdge;
  int attentionInputMaximumLines = 6;
  std::optional<bool> fixtureReduceMotionOverride;
  std::optional<double> fixtureCapturePhaseOverride;
  bool messageTextSelectionEnabled = false;
  bool messageShareAllowed = true;
};

// Starting values of view properties that carry design weight (points;
// "scaled" ones grow with the text size).
namespace starting_values {
inline constexpr double attentionInputVisibleHeight = 44;
inline constexpr double attentionInputLineHeight = 22;
inline constexpr double thinkingDisclosurePointSize = 10.5;
inline constexpr double diffViewCreationIconSlot = 19;
inline constexpr double diffViewerSegmentHeight = 32;
inline constexpr double homeSectionChevronPointSize = 7;
inline constexpr double homeProjectRowIconWidth = 24;
inline constexpr double homeProjectComposeGlyphSize = 50.0 / 3;
inline constexpr double homeThreadArchiveWidth = 75;
inline constexpr double subagentCountChipRobotSide = 18;
inline constexpr double subagentDisclosureRobotSide = 20;
inline constexpr double markdownProsePointSize = 17;
inline constexpr double searchCapsuleIconPointSize = 17.5;
inline constexpr double searchCapsuleClearPointSize = 20.5;
inline constexpr double settingsIconTileSize = 29;
inline constexpr double questionCardPencilSize = 14.5;
inline constexpr double questionCardPencilSlot = 25;
inline constexpr double queueDrawerClosedTuck = 12;
}  // namespace starting_values

}  // namespace varn::ui
