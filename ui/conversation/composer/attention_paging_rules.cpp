/*
 * Decides from plain numbers whether a drag, a wheel gesture or a key turns the page, and where
 * the moving page is drawn. Drags and wheel gestures share one width-based turn distance, and both
 * mirror the horizontal axis first so that a negative value means forward in either layout. Only
 * the wheel needs memory between events, which the caller keeps and passes in.
 */
#include "ui/conversation/composer/attention_paging_rules.h"

#include <algorithm>
#include <cmath>

namespace varn::ui::conversation::AttentionPaging {

namespace {

double finiteOrZero(double value) { return std::isfinite(value) ? value : 0; }

}  // namespace

double turnDistance(double width) {
  const double w = std::max(finiteOrZero(width), 0.0);
  // Width 300 gives 75, width 100 is raised to 44 and width 600 is cut to 120.
  return std::clamp(w * kTurnShare, kLeastTurnDistance, kMostTurnDistance);
}

AttentionTurn dragTurn(double dx, double dy, double velocityX, double width, bool rightToLeft) {
  // Right to left is left to right seen in a mirror.
  const double mirror = rightToLeft ? -1 : 1;
  dx = mirror * finiteOrZero(dx);
  dy = finiteOrZero(dy);
  velocityX = mirror * finiteOrZero(velocityX);
  // An exact diagonal counts as vertical. A drag of no length also ends here, so `dx` is not zero
  // when its sign is read below.
  if (std::abs(dx) <= std::abs(dy)) return AttentionTurn::none;
  const AttentionTurn toward = dx < 0 ? AttentionTurn::forward : AttentionTurn::backward;
  if (std::abs(dx) >= turnDistance(width)) return toward;
  // A flick back against the drag does not count: with `dx` -30 on a card 300 wide, a velocity of
  // -700 turns forward and +700 turns nothing.
  const bool flungTheSameWay = (velocityX < 0) == (dx < 0) && std::abs(velocityX) >= kFlickSpeed;
  if (flungTheSameWay && std::abs(dx) >= kFlickDistance) return toward;
  return AttentionTurn::none;
}

bool towardNext(double dx, bool rightToLeft) { return rightToLeft ? finiteOrZero(dx) > 0 : finiteOrZero(dx) < 0; }

double slideFrom(bool forward, double releasedAt, double width, bool rightToLeft) {
  const double w = std::max(finiteOrZero(width), 0.0);
  // The page comes from the right when going forward left to right or backward right to left.
  // Going forward left to right, released at -80 on a width of 300, it starts at 220.
  return finiteOrZero(releasedAt) + (forward != rightToLeft ? w : -w);
}

double followOffset(double dx, bool hasBeyond, bool reduceMotion) {
  if (reduceMotion) return 0;
  dx = finiteOrZero(dx);
  return hasBeyond ? dx : dx * kEndGive;
}

AttentionTurn wheelTurn(AttentionWheelGesture& gesture, double dx, double dy, double at, AttentionWheelPhase phase,
                        double width, bool rightToLeft) {
  dx = (rightToLeft ? -1 : 1) * finiteOrZero(dx);
  dy = finiteOrZero(dy);
  at = finiteOrZero(at);
  // A clock that runs backwards counts as a pause too, so a stale time cannot hold an old gesture
  // open.
  const bool paused = gesture.lastAt && (at - *gesture.lastAt >= kWheelPause || at < *gesture.lastAt);
  // The reset comes before this event is added, so the first event's own distance counts toward
  // the new gesture.
  if (phase == AttentionWheelPhase::begins || paused) gesture = {};
  gesture.lastAt = at;
  if (phase == AttentionWheelPhase::ends) {
    gesture = {};
    return AttentionTurn::none;
  }
  // `lastAt` is already updated, so ignored events still keep the gesture alive. After a turn, a
  // long run-out of scrolling turns nothing more until a pause or a new beginning.
  if (gesture.turned || std::abs(dx) <= std::abs(dy)) return AttentionTurn::none;
  // The sum is signed, so scrolling back takes away from what was travelled.
  gesture.travelled += dx;
  if (std::abs(gesture.travelled) < turnDistance(width)) return AttentionTurn::none;
  gesture.turned = true;
  return gesture.travelled < 0 ? AttentionTurn::forward : AttentionTurn::backward;
}

AttentionTurn keyTurn(AttentionKey key, bool rightToLeft) {
  switch (key) {
    case AttentionKey::right: return rightToLeft ? AttentionTurn::backward : AttentionTurn::forward;
    case AttentionKey::left: return rightToLeft ? AttentionTurn::forward : AttentionTurn::backward;
    case AttentionKey::other: return AttentionTurn::none;
  }
  return AttentionTurn::none;
}

}  // namespace varn::ui::conversation::AttentionPaging
