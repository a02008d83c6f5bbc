#pragma once
// Turns a horizontal drag on a permission card into the interaction
// reducer's drag events (permission_interaction.h): which edge a
// drag moves toward (allow is always toward the trailing edge), how far as a
// fraction of the card's width, drags that begin in the back-swipe strip or
// turn vertical given up, and a drag cut off without its end reported as
// cancelled. It holds no decision logic: each drag delivers a run of
// `dragChanged` and then exactly one closing event, `dragReleased` or
// `dragCancelled`.
//
// The view feeds it the gesture's values in the view's local coordinates (x
// to the right in both layout directions) from the interface thread.

#include <functional>
#include <optional>

#include "support/enum_names.h"
#include "ui/conversation/cards/permission_interaction.h"

namespace varn::ui::conversation {

VARN_ENUM(PermissionSwipePhase, changed, ended, cancelled)
VARN_ENUM(LayoutDirection, leftToRight, rightToLeft)

class PermissionSwipeAdapter {
 public:
  // Drags shorter than this are not recognised.
  static constexpr double minimumDistance = 12;

  PermissionSwipeAdapter(double backEdgeExclusion, std::function<void(const PermissionInteractionEvent&)> onEvent)
      : backEdgeExclusion_(backEdgeExclusion), onEvent_(std::move(onEvent)) {}

  static std::optional<PermissionSwipeEdge> edge(double dx, LayoutDirection direction);
  static double progress(double dx, double width);
  static std::optional<PermissionInteractionEvent> event(double dx, double dy, double width, LayoutDirection direction,
                                                         PermissionSwipePhase phase);
  static bool isNavigationBackEdge(double startX, double width, LayoutDirection direction, double exclusion);

  // A recognised drag moved (its start and its translation so far).
  void changed(double startX, double dx, double dy, double width, LayoutDirection direction);
  // It ended with the finger lifted.
  void ended(double startX, double dx, double dy, double width, LayoutDirection direction);
  // The gesture stopped being recognised (the system cancelled it), or the
  // view went away: a drag that has not ended is cancelled.
  void cutOff();
  // The current drag decides nothing (it began before the card's request
  // showed, or while the card still guards it): a drag that delivers is
  // cancelled once, one not begun yet begins given up, and neither
  // delivers anything more until the next drag.
  void giveUp();

  bool physicalGestureActive() const { return physicalGestureActive_; }
  bool ignoresCurrentGesture() const { return ignoresCurrentGesture_; }

 private:
  enum class Verdict { usable, ignored, cancelled };
  Verdict classify(double startX, double dx, double dy, double width, LayoutDirection direction) const;

  double backEdgeExclusion_;
  std::function<void(const PermissionInteractionEvent&)> onEvent_;
  bool physicalGestureActive_ = false;
  bool ignoresCurrentGesture_ = false;
};

}  // namespace varn::ui::conversation
