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

// The stop whose tappable square (knob side, centred on its dot and on the
// track's middle) holds the point, or none.
std::optional<std::size_t> stopAt(double x, double y, const Layout& layout, const Inputs& inputs);

// The drag along the track, held as the owner's gesture state: the knob's
// fraction while a finger moves. It counts once the finger has moved 8
// points from where it went down; a movement that does not count keeps the
// last position (none before any). Points that are not finite are ignored,
// and a lift at one ends the drag without a choice.
class Drag {
 public:
  struct Release {
    std::optional<std::string> choice;  // the stop the drag lands on
    bool tap = false;                   // no drag: a tap on what lies under the point
  };

  void press(double x, double y);
  void move(double x, double y, const Inputs& inputs);
  // Ends the gesture: the position goes back to none.
  Release release(double x, double y, const Inputs& inputs);
  void cancel();

  bool pressed() const { return start_.has_value(); }
  bool recognised() const { return recognised_; }
  const std::optional<double>& position() const { return position_; }

 private:
  struct Point {
    double x = 0, y = 0;
  };
  bool reaches(double x, double y) const;

  std::optional<Point> start_;
  bool recognised_ = false;
  std::optional<double> position_;
};

}  // namespace EffortTrack

}  // namespace varn::ui::conversation
