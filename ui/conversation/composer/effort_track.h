#pragma once
// The effort track's arithmetic: where its dots stand, where the knob and
// the band are and how opaque, which dots are filled, which stop a drag lands
// on and whether a drag counts at all. Lengths are points. Pure; thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/composer_menus.h"

namespace varn::ui::conversation {

namespace EffortTrack {

inline constexpr double kPendingOpacity = 0.65;
inline constexpr double kDragMinimumDistance = 8;
inline constexpr double kDotSide = 12;

struct Inputs {
  domain::EffortSheetModel sheet;
  std::optional<double> dragPosition;  // the owner's gesture state, a fraction of the travel
  bool dragOffered = false;            // the owner passes a gesture state at all
  std::optional<std::string> pendingOptionID;
  bool canSelect = false;
  double width = 0;
  double knobSide = 48;
  double trackHeight = 70;
  double inset = 12;  // the spacing token intraTurn
};

struct Layout {
  double travel = 0;             // between the centres of the first and last dot
  std::int64_t segments = 1;
  bool knobShown = false;
  double fraction = 0;           // of the travel
  double knobOpacity = 1;
  double knobX = 0;              // leading edge of the knob
  double bandWidth = 0;
  std::vector<double> dotCentres;  // from the leading edge
  std::vector<bool> filled;
  std::optional<std::size_t> selectedIndex;
  bool dragEnabled = false;
};

Layout layout(const Inputs& inputs);

// The stop at round(clamp(fraction, 0, 1) × (count − 1)), halves away from zero.
std::optional<domain::ThinkingStop> nearestStop(double fraction, const std::vector<domain::ThinkingStop>& stops);

// A drag's movement counts while its vertical part is below half the track
// height or below its horizontal part.
bool dragCounts(double translationWidth, double translationHeight, double trackHeight);
// The knob fraction for a finger at `x` in the track's own coordinates.
double dragFraction(double x, const Layout& layout, const Inputs& inputs);
// The stop a released drag chooses, or none (it did not count, or it lands
// on the level in effect).
std::optional<std::string> dragRelease(double x, double translationWidth, double translationHeight,
                                       const Inputs& inputs);

}  // namespace EffortTrack

}  // namespace varn::ui::conversation
