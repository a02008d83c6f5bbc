/*
 * Turns raw drag translations into interaction events and tracks one physical drag with two flags.
 * `changed` opens a drag and delivers its moves; `ended`, `cutOff` or `giveUp` closes its
 * delivery. Once a drag is ignored, nothing more is sent for it. The flags are updated before each
 * closing event goes out, so a handler that calls back into the adapter finds the drag already
 * closed.
 */
#include "ui/conversation/cards/permission_swipe_adapter.h"

#include <algorithm>
#include <cmath>

namespace varn::ui::conversation {

std::optional<PermissionSwipeEdge> PermissionSwipeAdapter::edge(double dx, LayoutDirection direction) {
  if (dx == 0) return std::nullopt;
  // Moving right (dx > 0) means allow in a left-to-right layout and reject in a right-to-left one.
  const bool trailing = direction == LayoutDirection::leftToRight ? dx > 0 : dx < 0;
  return trailing ? PermissionSwipeEdge::allow : PermissionSwipeEdge::reject;
}

double PermissionSwipeAdapter::progress(double dx, double width) {
  // Written as a negation so that a NaN width also yields 0, as do zero and negative widths.
  // Otherwise 90 left or right on a width of 300 gives 0.3, and anything past the full width gives
  // 1.
  if (!(width > 0)) return 0;
  return std::clamp(std::abs(dx) / width, 0.0, 1.0);
}

std::optional<PermissionInteractionEvent> PermissionSwipeAdapter::event(double dx, double dy, double width,
                                                                        LayoutDirection direction,
                                                                        PermissionSwipePhase phase) {
  // A tie counts as vertical, which also covers a drag with no movement at all. Each path of this
  // method returns a value, so callers may dereference the result.
  if (phase == PermissionSwipePhase::cancelled || std::abs(dy) >= std::abs(dx)) return interaction::DragCancelled{};
  // |dx| > |dy| ≥ 0, so the drag has an edge.
  const PermissionSwipeEdge toward = edge(dx, direction).value_or(PermissionSwipeEdge::allow);
  const double p = progress(dx, width);
  if (phase == PermissionSwipePhase::changed) return interaction::DragChanged{toward, p};
  return interaction::DragReleased{toward, p};
}

bool PermissionSwipeAdapter::isNavigationBackEdge(double startX, double width, LayoutDirection direction,
                                                  double exclusion) {
  if (direction == LayoutDirection::leftToRight) return startX <= exclusion;
  // With a width of 400 and an exclusion of 20, the right-to-left strip starts at 380, inclusive.
  return startX >= width - exclusion;
}

PermissionSwipeAdapter::Verdict PermissionSwipeAdapter::classify(double startX, double dx, double dy, double width,
                                                                 LayoutDirection direction) const {
  if (isNavigationBackEdge(startX, width, direction, backEdgeExclusion_)) return Verdict::ignored;
  if (std::abs(dy) >= std::abs(dx)) return Verdict::cancelled;
  return Verdict::usable;
}

void PermissionSwipeAdapter::changed(double startX, double dx, double dy, double width, LayoutDirection direction) {
  // Only the first move of a drag clears the ignore flag. After `giveUp` the drag already counts
  // as active, so this reset is skipped and the drag stays ignored.
  if (!physicalGestureActive_) {
    physicalGestureActive_ = true;
    ignoresCurrentGesture_ = false;
  }
  const Verdict verdict = classify(startX, dx, dy, width, direction);
  if (ignoresCurrentGesture_) return;
  if (verdict != Verdict::usable) {
    ignoresCurrentGesture_ = true;
    onEvent_(interaction::DragCancelled{});
    return;
  }
  onEvent_(*event(dx, dy, width, direction, PermissionSwipePhase::changed));
}

void PermissionSwipeAdapter::ended(double startX, double dx, double dy, double width, LayoutDirection direction) {
  const Verdict verdict = classify(startX, dx, dy, width, direction);
  // Read before the active flag is cleared below. An end with no preceding `changed`, or after the
  // drag was ignored, sends nothing.
  const bool delivers = physicalGestureActive_ && !ignoresCurrentGesture_;
  physicalGestureActive_ = false;
  if (!delivers) return;
  if (verdict != Verdict::usable) {
    ignoresCurrentGesture_ = true;
    onEvent_(interaction::DragCancelled{});
    return;
  }
  onEvent_(*event(dx, dy, width, direction, PermissionSwipePhase::ended));
}

void PermissionSwipeAdapter::cutOff() {
  const bool unfinished = physicalGestureActive_ && !ignoresCurrentGesture_;
  physicalGestureActive_ = false;
  if (!unfinished) return;
  ignoresCurrentGesture_ = true;
  onEvent_(interaction::DragCancelled{});
}

void PermissionSwipeAdapter::giveUp() {
  const bool delivering = physicalGestureActive_ && !ignoresCurrentGesture_;
  // Set even when no drag is under way, so the next `changed` takes itself for a continuation and
  // stays silent until `ended` or `cutOff` clears the flag.
  physicalGestureActive_ = true;
  ignoresCurrentGesture_ = true;
  if (delivering) onEvent_(interaction::DragCancelled{});
}

}  // namespace varn::ui::conversation
