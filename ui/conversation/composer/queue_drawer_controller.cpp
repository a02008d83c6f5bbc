/*
 * Drives a drawer that slides up from behind a composer, its progress running from 0 (closed) to 1
 * (open), plus a chip that fades out as the drawer opens. Events such as count changes, taps and
 * drags go to the controller, which lets the session decide whether the drawer is open and then
 * hands a detent to the spring. Repeated stepSpring calls carry progress to that detent, and the
 * frame is computed from it on request. The first count has to arrive before later counts can open
 * the drawer. During a drag the finger sets progress and the spring stands still.
 */
#include "ui/conversation/composer/queue_drawer_controller.h"

#include <algorithm>
#include <cmath>

namespace varn::ui::conversation {

namespace {

double clampUnit(double value) {
  if (!(value >= 0)) return 0;  // negative or NaN
  return std::min(value, 1.0);
}

}  // namespace

// --- session -----------------------------------------------------------------

void QueueDrawerSession::noteAppeared(std::int64_t count) {
  if (evaluatedInitial) return;
  evaluatedInitial = true;
  waitingCount = std::max<std::int64_t>(count, 0);
  open = false;
}

void QueueDrawerSession::setWaitingCount(std::int64_t count) {
  if (!evaluatedInitial) {
    noteAppeared(count);
    return;
  }
  const std::int64_t previous = waitingCount;
  waitingCount = std::max<std::int64_t>(count, 0);
  if (waitingCount == 0) {
    open = false;
  } else if (previous == 0 && !userCollapsed && !didAutoOpen) {
    open = true;
    didAutoOpen = true;
  }
}

// Leaves userCollapsed as it is, so opening by hand does not bring automatic opening back.
void QueueDrawerSession::userDidOpen() {
  if (waitingCount > 0) open = true;
}

void QueueDrawerSession::userDidCollapse() {
  open = false;
  userCollapsed = true;
}

// --- spring ------------------------------------------------------------------

void QueueDrawerSpring::beginDrag() {
  target.reset();
  velocity = 0;
}

void QueueDrawerSpring::release(QueueDrawerDetent detent) {
  target = detent;
  animating = true;
}

// Returns true while the spring is still moving. A zero, negative or NaN dt changes nothing and
// returns false.
bool QueueDrawerSpring::step(double dt) {
  if (!animating || !target || !(dt > 0)) return false;
  const double goal = *target == QueueDrawerDetent::open ? 1.0 : 0.0;
  double x = progress;
  double u = velocity;
  // An endless gap still ends: the spring comes to rest within a few
  // simulated seconds and stops there.
  while (dt > 0) {
    // A long frame gap is split into short steps, since one big step could make the integration
    // overshoot and diverge. A dt of 2.5 times longestSubStep runs as two full steps and one half
    // step. The velocity is updated first and the position then uses the new value.
    const double s = std::min(dt, longestSubStep);
    u += s * (-stiffness * (x - goal) - damping * u);
    x += s * u;
    // Rest needs both conditions: a swinging spring is fast while it crosses the goal and slow
    // where it turns back far from it. A value that is no longer finite also ends on the goal, so
    // it never reaches the layout.
    if (!std::isfinite(u) || !std::isfinite(x) || (std::abs(u) < restVelocity && std::abs(x - goal) < restDistance)) {
      progress = goal;
      velocity = 0;
      animating = false;
      return false;
    }
    dt -= s;
  }
  progress = x;
  velocity = u;
  return true;
}

// --- chip --------------------------------------------------------------------

QueueDrawerChip QueueDrawerChip::next(double progress, double previousProgress, bool visible) {
  bool shown = visible;
  if (progress > previousProgress + hysteresis) {
    shown = visible && progress <= hideAfterProgress;
  } else if (progress < previousProgress - hysteresis) {
    shown = visible || progress < showBelowProgress;
  } else if (progress > QueueDrawerDrag::fullyOpenProgress) {
    shown = false;
  } else {
    shown = visible || progress < hideAfterProgress;
  }
  QueueDrawerChip chip;
  chip.visible = shown;
  chip.animatesAlpha = shown != visible;
  chip.occupiesLayout = true;
  chip.hitTesting = shown;
  chip.translation = 0;
  chip.scale = 1;
  return chip;
}

// --- geometry, motion, drag --------------------------------------------------

namespace QueueDrawerGeometry {

double widthFraction(double progress) {
  if (!(progress >= 0)) return closedWidthFraction;
  return closedWidthFraction + (openWidthFraction - closedWidthFraction) * std::min(progress, 1.0);
}

QueueDrawerFrame frame(double progress, double rubberExtra, const QueueDrawerRect& composer, double openTravel) {
  const double h = clampUnit(progress);
  const double lift = std::isfinite(rubberExtra) ? rubberExtra : 0;
  QueueDrawerFrame frame;
  frame.width = composer.width * widthFraction(h);
  frame.x = composer.x + (composer.width - frame.width) / 2;
  // The top edge goes from closedTuck below the composer's top at progress 0 to openTravel above
  // it at 1. A positive lift raises it further. The height is then measured down to the composer's
  // bottom edge, so the bottom stays put while the top moves.
  frame.y = composer.y + closedTuck - (openTravel + closedTuck) * h - lift;
  frame.height = std::max(composer.y + composer.height - frame.y, 0.0);
  frame.showsShadow = h > shadowCutoff;
  return frame;
}

}  // namespace QueueDrawerGeometry

namespace QueueDrawerMotion {

// Resistance grows with distance and the result never exceeds rubberDimension. When offsetPoints
// equals rubberDimension / rubberCoefficient, the inner quotient is 1 and the result is half of
// rubberDimension.
double rubberExtra(double offsetPoints) {
  const double d = offsetPoints > 0 ? offsetPoints : 0;  // NaN counts as 0
  if (std::isinf(d)) return rubberDimension;
  return rubberDimension * (1 - 1 / (d * rubberCoefficient / rubberDimension + 1));
}

double progressVelocity(double translationY, double predictedTranslationY, double travel) {
  const double distance = travel >= 1 ? travel : 1;
  // Upward movement has negative translation, so the sign is flipped to make opening positive.
  // With a travel of 200 and a prediction 100 points further up, the velocity is 0.5 /
  // predictionSeconds.
  const double v = (predictedTranslationY - translationY) / -predictionSeconds / distance;
  return std::isfinite(v) ? v : 0;
}

QueueDrawerDetent detent(double progress, double velocity) {
  // A flick is tested first and beats position, so a fast downward flick closes even a drawer
  // pulled past its open end. Slower releases are judged by where the motion would carry them:
  // from 0.4, projectionSeconds * velocity must reach 0.1 to open.
  if (velocity >= flickPerSecond) return QueueDrawerDetent::open;
  if (velocity <= -flickPerSecond) return QueueDrawerDetent::closed;
  if (progress > 1) return QueueDrawerDetent::open;
  if (progress < 0) return QueueDrawerDetent::closed;
  return progress + projectionSeconds * velocity >= 0.5 ? QueueDrawerDetent::open : QueueDrawerDetent::closed;
}

}  // namespace QueueDrawerMotion

namespace QueueDrawerDrag {

QueueDrawerDragOwner owner(bool fullyOpen, bool listAtTop, bool draggingDown) {
  // The list scrolls only in a fully open drawer. Pulling down with the list already at its top
  // moves the drawer instead.
  return fullyOpen && !(listAtTop && draggingDown) ? QueueDrawerDragOwner::list : QueueDrawerDragOwner::drawer;
}

QueueDrawerDragOwner owner(QueueDrawerDragSurface surface, bool fullyOpen, bool listAtTop, bool draggingDown) {
  if (surface == QueueDrawerDragSurface::body) return QueueDrawerDragOwner::drawer;
  return owner(fullyOpen, listAtTop, draggingDown);
}

}  // namespace QueueDrawerDrag

namespace QueueDrawerChipGesture {

bool shouldOpen(double translationX, double translationY) {
  // The movement must be strictly more vertical than horizontal, so an exact diagonal does not
  // open.
  return translationY <= -openThreshold && std::abs(translationY) > std::abs(translationX);
}

}  // namespace QueueDrawerChipGesture

namespace QueueDrawerReduceMotion {

void release(QueueDrawerSpring& spring, QueueDrawerDetent detent, bool reduceMotion) {
  // In the animated case progress and velocity are kept, so a new target given in mid-flight
  // continues smoothly from the current motion.
  spring.target = detent;
  if (reduceMotion) {
    spring.progress = detent == QueueDrawerDetent::open ? 1 : 0;
    spring.velocity = 0;
    spring.animating = false;
  } else {
    spring.animating = true;
  }
}

QueueDrawerChip chip(QueueDrawerChip chip, bool reduceMotion) {
  if (reduceMotion) {
    chip.animatesAlpha = false;
    chip.translation = 0;
    chip.scale = 1;
  }
  return chip;
}

double displayedProgress(double rawProgress, bool reduceMotion) {
  return reduceMotion ? clampUnit(rawProgress) : rawProgress;
}

double rubberExtra(double offsetPoints, bool reduceMotion) {
  return reduceMotion ? 0 : QueueDrawerMotion::rubberExtra(offsetPoints);
}

}  // namespace QueueDrawerReduceMotion

namespace QueueDrawerItems {

std::vector<domain::QueuedInput> waiting(const std::vector<domain::QueuedInput>& items) {
  std::vector<domain::QueuedInput> out;
  for (const domain::QueuedInput& item : items) {
    if (item.state == domain::QueueItemState::waiting) out.push_back(item);
  }
  return out;
}

std::optional<std::string> sendNowHeadID(const std::vector<domain::QueuedInput>& items) {
  for (const domain::QueuedInput& item : items) {
    if (item.state == domain::QueueItemState::waiting) return item.id;
  }
  return std::nullopt;
}

}  // namespace QueueDrawerItems

namespace QueueDrawerLayout {

double expandedHeight(double contentHeight, double rowBudget) { return std::min(contentHeight, rowBudget); }

}  // namespace QueueDrawerLayout

// --- controller ----------------------------------------------------------------

double QueueDrawerController::displayedProgress() const { return tracking ? rawProgress : spring.progress; }

bool QueueDrawerController::isFullyOpen() const {
  // Clamped so that a drawer pulled beyond its open end still counts as fully open.
  return clampUnit(displayedProgress()) >= QueueDrawerDrag::fullyOpenProgress;
}

QueueDrawerDragOwner QueueDrawerController::dragOwner(bool draggingDown) const {
  return QueueDrawerDrag::owner(isFullyOpen(), listAtTop, draggingDown);
}

QueueDrawerDragOwner QueueDrawerController::dragOwner(QueueDrawerDragSurface surface, bool draggingDown) const {
  return QueueDrawerDrag::owner(surface, isFullyOpen(), listAtTop, draggingDown);
}

QueueDrawerFrame QueueDrawerController::frame(const QueueDrawerRect& composer) const {
  return frame(composer, QueueDrawerGeometry::openTravel);
}

QueueDrawerFrame QueueDrawerController::frame(const QueueDrawerRect& composer, double openTravel) const {
  const double p = displayedProgress();
  double r = 0;
  // rubberExtra is stored as a magnitude and gets its sign here: past open it lifts the top edge,
  // past closed it lowers it. The geometry clamps progress itself, so this is the only way an
  // overpull becomes visible.
  if (tracking && p > 1) r = rubberExtra;
  if (tracking && p < 0) r = -rubberExtra;
  return QueueDrawerGeometry::frame(p, r, composer, openTravel);
}

void QueueDrawerController::onAppear(std::int64_t waitingCount) {
  if (session.evaluatedInitial) return;
  session.noteAppeared(waitingCount);
  spring.progress = 0;
  rawProgress = 0;
  updateChip(0);
}

void QueueDrawerController::setWaitingCount(std::int64_t waitingCount) {
  if (!session.evaluatedInitial) {
    onAppear(waitingCount);
    return;
  }
  // Both flags are read before the session changes them, to tell an automatic opening made by this
  // call from an earlier one.
  const bool wasOpen = session.open;
  const bool autoOpened = session.didAutoOpen;
  session.setWaitingCount(waitingCount);
  if (session.waitingCount == 0) {
    // Settling also ends a drag in progress, as an empty queue has nothing to hold open.
    settle(QueueDrawerDetent::closed);
  } else if (session.didAutoOpen && !autoOpened && !wasOpen) {
    settle(QueueDrawerDetent::open);
  }
}

void QueueDrawerController::chipTapped() {
  if (session.waitingCount <= 0) return;
  session.open = true;
  settle(QueueDrawerDetent::open);
}

void QueueDrawerController::chipToggled() {
  if (!session.open) {
    chipTapped();
    return;
  }
  session.userDidCollapse();
  settle(QueueDrawerDetent::closed);
}

void QueueDrawerController::chipDragEnded(double translationX, double translationY) {
  if (QueueDrawerChipGesture::shouldOpen(translationX, translationY)) chipTapped();
}

void QueueDrawerController::drawerDragBegan() {
  spring.beginDrag();
  tracking = true;
  // The spring may be caught while overshooting; clamping makes the drag start from a position
  // within the range.
  dragOrigin = clampUnit(spring.progress);
  rawProgress = dragOrigin;
  rubberExtra = 0;
}

void QueueDrawerController::drawerDragChanged(double translationY) {
  if (!std::isfinite(translationY)) return;
  // Dragging up raises progress. From an origin of 1, moving up by a fifth of the travel gives
  // 1.2, and the 0.2 beyond the end is turned back into points for the rubber band.
  double q = dragOrigin - translationY / QueueDrawerGeometry::travel;
  if (reduceMotion) {
    q = clampUnit(q);
    rubberExtra = 0;
  } else if (q < 0) {
    rubberExtra = QueueDrawerMotion::rubberExtra(-q * QueueDrawerGeometry::travel);
  } else if (q > 1) {
    rubberExtra = QueueDrawerMotion::rubberExtra((q - 1) * QueueDrawerGeometry::travel);
  } else {
    rubberExtra = 0;
  }
  rawProgress = q;
  spring.progress = q;
  updateChip(clampUnit(q));
}

void QueueDrawerController::drawerDragEnded(double translationY, double predictedTranslationY) {
  const double v = reduceMotion ? 0
                                : QueueDrawerMotion::progressVelocity(translationY, predictedTranslationY,
                                                                      QueueDrawerGeometry::travel);
  // Uses the progress of the last drag change; the translations passed in supply only the
  // velocity. This has to come before the release below, after which rawProgress follows the
  // spring.
  const QueueDrawerDetent d = QueueDrawerMotion::detent(rawProgress, v);
  tracking = false;
  rubberExtra = 0;
  QueueDrawerDetent target = QueueDrawerDetent::open;
  // An empty queue closes whatever the detent says and does not count as a collapse by the user,
  // so a later arrival may still open the drawer.
  if (session.waitingCount <= 0) {
    session.open = false;
    target = QueueDrawerDetent::closed;
  } else if (d == QueueDrawerDetent::closed) {
    session.userDidCollapse();
    target = QueueDrawerDetent::closed;
  } else {
    session.userDidOpen();
  }
  spring.velocity = 0;  // the release velocity only chose the detent
  QueueDrawerReduceMotion::release(spring, target, reduceMotion);
  rawProgress = spring.progress;
  updateChip(clampUnit(spring.progress));
}

void QueueDrawerController::stepSpring(double dt) {
  if (!spring.animating || tracking) return;
  // Covers reduced motion being in force while an animation is still running: the drawer jumps to
  // its target, or to the nearer end if it has none.
  if (reduceMotion) {
    if (!spring.target) {
      spring.target = spring.progress >= 0.5 ? QueueDrawerDetent::open : QueueDrawerDetent::closed;
    }
    spring.progress = *spring.target == QueueDrawerDetent::open ? 1 : 0;
    spring.velocity = 0;
    spring.animating = false;
  } else {
    spring.step(dt);
  }
  rawProgress = spring.progress;
  updateChip(clampUnit(spring.progress));
}

void QueueDrawerController::settle(QueueDrawerDetent detent) {
  tracking = false;
  rubberExtra = 0;
  QueueDrawerReduceMotion::release(spring, detent, reduceMotion);
  rawProgress = spring.progress;
  updateChip(clampUnit(spring.progress));
}

void QueueDrawerController::updateChip(double progress) {
  chip = QueueDrawerReduceMotion::chip(QueueDrawerChip::next(progress, lastProgressSample, chip.visible), reduceMotion);
  // Stored after the chip is computed, because the next call compares against it to find the
  // direction of travel.
  lastProgressSample = progress;
}

}  // namespace varn::ui::conversation
