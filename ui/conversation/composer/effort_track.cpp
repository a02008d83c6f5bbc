/*
 * Computes the track's geometry from one set of inputs and turns pointer movement into a stop. The
 * layout function is the base: drag and release call it afresh with the inputs of that moment, so
 * a change of width or stops during a gesture is taken into account. The Drag class keeps only the
 * start point, whether the drag was recognised and the last fraction. A press has to come before
 * moves and a release, which otherwise do nothing.
 */
#include "ui/conversation/composer/effort_track.h"

#include <algorithm>
#include <cmath>

namespace varn::ui::conversation::EffortTrack {

namespace {

std::optional<std::size_t> indexOf(const std::vector<domain::ThinkingStop>& stops, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  for (std::size_t i = 0; i < stops.size(); ++i) {
    if (stops[i].id == *id) return i;
  }
  return std::nullopt;
}

}  // namespace

// Example with five stops, width 400, inset 12 and knob 48: travel is 400 - 24 - 48 = 328. With
// the third stop selected, the fraction is 2 / 4 = 0.5, knobX is 164 + 12 = 176 and the band is
// 164 + 48 = 212 wide. The third dot's centre is 12 + 24 + 164 = 200, the middle of the knob.
Layout layout(const Inputs& in) {
  Layout out;
  const auto& stops = in.sheet.stops;
  const auto count = static_cast<std::int64_t>(stops.size());
  // At least one segment, so the divisions below never divide by zero with one stop or none.
  out.segments = count > 1 ? count - 1 : 1;
  out.travel = std::max(in.width - 2 * in.inset - in.knobSide, 0.0);
  out.selectedIndex = indexOf(stops, in.sheet.selectedID);
  const auto pending = indexOf(stops, in.pendingOptionID);
  const auto segments = static_cast<double>(out.segments);
  // The order sets precedence: a live drag over a pending choice, and that over the selected stop.
  if (in.canSelect && in.dragOffered && in.dragPosition) {
    out.knobShown = true;
    out.fraction = *in.dragPosition;
  } else if (pending) {
    out.knobShown = true;
    out.fraction = static_cast<double>(*pending) / segments;
  } else if (out.selectedIndex) {
    out.knobShown = true;
    out.fraction = static_cast<double>(*out.selectedIndex) / segments;
  }
  out.knobOpacity = pending ? kPendingOpacity : 1;
  out.knobX = out.travel * out.fraction + in.inset;
  out.bandWidth = out.knobShown ? out.travel * out.fraction + in.knobSide : 0;
  for (std::size_t i = 0; i < stops.size(); ++i) {
    out.dotCentres.push_back(in.inset + in.knobSide / 2 +
                             (count > 1 ? static_cast<double>(i) * out.travel / segments : 0));
    // Strictly less, so the dot under a resting knob is not filled.
    out.filled.push_back(out.knobShown && static_cast<double>(i) / segments < out.fraction);
  }
  out.dragEnabled = in.dragOffered && in.canSelect && count >= 2 && out.travel > 0;
  return out;
}

std::optional<domain::ThinkingStop> nearestStop(double fraction, const std::vector<domain::ThinkingStop>& stops) {
  if (stops.empty()) return std::nullopt;
  // NaN would pass through clamp and make the cast to an index undefined, so a fraction that is
  // not finite counts as 0.
  const double clamped = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
  // With five stops, 0.6 gives 2.4 and so index 2, while 0.625 gives 2.5 and so index 3.
  const auto index = static_cast<std::size_t>(std::round(clamped * static_cast<double>(stops.size() - 1)));
  return stops[std::min(index, stops.size() - 1)];
}

bool dragCounts(double translationWidth, double translationHeight, double trackHeight) {
  // On a track 70 high, a vertical movement of 30 counts whatever the horizontal one; a vertical
  // 50 needs more than 50 across.
  return std::abs(translationHeight) < std::max(trackHeight / 2, std::abs(translationWidth));
}

double dragFraction(double x, const Layout& layout, const Inputs& inputs) {
  if (layout.travel <= 0) return 0;
  // Half the knob is taken off so that the knob's centre, not its leading edge, follows the
  // finger.
  return std::clamp((x - inputs.inset - inputs.knobSide / 2) / layout.travel, 0.0, 1.0);
}

std::optional<std::string> dragRelease(double x, double translationWidth, double translationHeight,
                                       const Inputs& inputs) {
  const Layout shape = layout(inputs);
  if (!shape.dragEnabled || !dragCounts(translationWidth, translationHeight, inputs.trackHeight)) return std::nullopt;
  const auto stop = nearestStop(dragFraction(x, shape, inputs), inputs.sheet.stops);
  if (!stop || stop->id == inputs.sheet.selectedID) return std::nullopt;
  return stop->id;
}

std::optional<std::size_t> stopAt(double x, double y, const Layout& layout, const Inputs& inputs) {
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  const double half = inputs.knobSide / 2;
  if (std::abs(y - inputs.trackHeight / 2) > half) return std::nullopt;
  // Where squares overlap on a narrow track, the earlier stop wins.
  for (std::size_t i = 0; i < layout.dotCentres.size(); ++i) {
    if (std::abs(x - layout.dotCentres[i]) <= half) return i;
  }
  return std::nullopt;
}

bool Drag::reaches(double x, double y) const {
  return start_ && std::hypot(x - start_->x, y - start_->y) >= kDragMinimumDistance;
}

void Drag::press(double x, double y) {
  cancel();
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  start_ = Point{x, y};
}

void Drag::move(double x, double y, const Inputs& inputs) {
  if (!start_ || !std::isfinite(x) || !std::isfinite(y)) return;
  const Layout shape = layout(inputs);
  if (!shape.dragEnabled) return;
  // Once recognised, a drag stays one even if the finger comes back within the minimum distance.
  if (!recognised_ && !reaches(x, y)) return;
  recognised_ = true;
  if (dragCounts(x - start_->x, y - start_->y, inputs.trackHeight)) position_ = dragFraction(x, shape, inputs);
}

Drag::Release Drag::release(double x, double y, const Inputs& inputs) {
  Release out;
  if (start_ && std::isfinite(x) && std::isfinite(y)) {
    // The lift point is tested too, so a quick flick with no move event in between still counts as
    // a drag. While dragging is disabled, an unrecognised gesture ends as a tap however far it
    // went.
    const bool dragged = recognised_ || (layout(inputs).dragEnabled && reaches(x, y));
    if (dragged) {
      out.choice = dragRelease(x, x - start_->x, y - start_->y, inputs);
    } else {
      out.tap = true;
    }
  }
  cancel();
  return out;
}

void Drag::cancel() {
  start_.reset();
  recognised_ = false;
  position_.reset();
}

}  // namespace varn::ui::conversation::EffortTrack
