/*
 * Turns finger movement on the drawer's surfaces into at most one claimed drag at a time, reported
 * through the callbacks. dragChanged() waits for the minimum distance and a mostly vertical move,
 * asks onOwner, then records the claim in activeDrag_, which later changes and the end must match.
 * dragEnded() releases a claim; abortListDrag(), shared by waitingIDsChanged() and
 * watchdogCheck(), releases the list's early with its last value.
 */
#include "ui/conversation/composer/queue_drawer_gestures.h"

#include <cmath>

namespace varn::ui::conversation {

namespace {

std::size_t index(QueueDrawerSurface surface) { return static_cast<std::size_t>(surface); }

}  // namespace

void QueueDrawerGestures::listTouchBegan(support::Instant time) {
  // A second touch before listTouchEnded() keeps the earlier instant, so the rest is measured from
  // the first.
  if (!listTouchDown_) listTouchDown_ = time;
}

void QueueDrawerGestures::listTouchEnded() { listTouchDown_.reset(); }

void QueueDrawerGestures::dragChanged(QueueDrawerSurface surface, const QueueDrawerDragValue& value) {
  if (!std::isfinite(value.translationX) || !std::isfinite(value.translationY)) return;
  bool& started = started_[index(surface)];
  if (!started) {
    if (std::hypot(value.translationX, value.translationY) < minimumDistance) return;
    started = true;
  }
  if (surface == QueueDrawerSurface::list) {
    lastListDragValue_ = value;
    lastListDragTime_ = value.time;
  }
  if (activeDrag_ == surface) {
    if (callbacks_.onDragChanged) callbacks_.onDragChanged(value);
    return;
  }
  if (activeDrag_) return;
  // An equal split stays unclaimed, but later changes are tested again: 6 by 6 has covered 8.49
  // points and fails here, then 6 by 9 passes.
  if (!(std::abs(value.translationY) > std::abs(value.translationX))) return;
  // A finger that rested before it moved is scrolling the list.
  if (surface == QueueDrawerSurface::list && listTouchDown_ && value.time - *listTouchDown_ >= listClaimStationary) {
    return;
  }
  const QueueDrawerDragSurface asked =
      surface == QueueDrawerSurface::list ? QueueDrawerDragSurface::list : QueueDrawerDragSurface::body;
  const bool down = value.translationY > 0;
  if (!callbacks_.onOwner || callbacks_.onOwner(asked, down) == QueueDrawerDragOwner::list) return;
  activeDrag_ = surface;
  if (callbacks_.onDragBegan) callbacks_.onDragBegan();
  if (callbacks_.onDragChanged) callbacks_.onDragChanged(value);
}

void QueueDrawerGestures::dragEnded(QueueDrawerSurface surface, const QueueDrawerDragValue& value) {
  started_[index(surface)] = false;
  if (activeDrag_ != surface) return;
  activeDrag_.reset();
  if (callbacks_.onDragEnded) callbacks_.onDragEnded(value);
}

void QueueDrawerGestures::waitingIDsChanged(const std::vector<std::string>& ids) {
  // The first report is the initial value, not a change.
  const bool changed = waitingIDs_ && *waitingIDs_ != ids;
  waitingIDs_ = ids;
  if (changed) abortListDrag();
}

void QueueDrawerGestures::watchdogCheck(support::Instant now) {
  if (activeDrag_ != QueueDrawerSurface::list || !lastListDragTime_) return;
  if (now - *lastListDragTime_ > staleClaim) abortListDrag();
}

void QueueDrawerGestures::abortListDrag() {
  if (activeDrag_ != QueueDrawerSurface::list) return;
  // Released before the callback, so a dragEnded() that follows directly finds no claim and
  // reports no second end.
  activeDrag_.reset();
  if (lastListDragValue_ && callbacks_.onDragEnded) callbacks_.onDragEnded(*lastListDragValue_);
}

}  // namespace varn::ui::conversation
