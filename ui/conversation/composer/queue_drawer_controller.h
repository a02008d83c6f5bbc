#pragma once
// Where the queue drawer is and where it is going: a plain value its owner
// keeps and drives from four sources (the drawer's drag callbacks, a tick per
// frame while it animates, the waiting-input count, and the queue chip's
// taps and drags), with the formulas and tunables beside it. Progress 0 is
// closed and 1 fully open; values outside occur only while a finger drags the
// drawer past an end (rubber band).
//
// Every operation is constant-time, allocation-free (except the item
// filters) and ignores non-finite inputs, so no frame gap or odd gesture value
// can leave the drawer at NaN. Interface thread only; no locks.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/queued_input.h"

namespace varn::ui::conversation {

enum class QueueDrawerDetent { closed, open };
enum class QueueDrawerDragOwner { drawer, list };
// `body` is any part of the drawer other than its list.
enum class QueueDrawerDragSurface { list, body };

// Open and auto-open bookkeeping. The drawer opens on its own once at most:
// when the queue first fills from empty, unless the user has closed it by
// hand before.
struct QueueDrawerSession {
  bool open = false;
  bool userCollapsed = false;  // closed by hand while inputs waited
  bool didAutoOpen = false;
  std::int64_t waitingCount = 0;
  bool evaluatedInitial = false;

  // The first call only: the count is taken and the drawer starts closed.
  void noteAppeared(std::int64_t waitingCount);
  void setWaitingCount(std::int64_t waitingCount);
  void userDidOpen();
  void userDidCollapse();
  friend bool operator==(const QueueDrawerSession&, const QueueDrawerSession&) = default;
};

// A damped spring toward a detent, integrated in sub-steps of at most 1/60 s
// so that a long frame gap cannot make it unstable; it snaps exactly onto the
// detent once at rest.
struct QueueDrawerSpring {
  static constexpr double stiffness = 340;
  static constexpr double damping = 36;
  static constexpr double longestSubStep = 1.0 / 60;
  static constexpr double restVelocity = 0.01;
  static constexpr double restDistance = 0.001;

  double progress = 0;
  double velocity = 0;  // progress per second
  std::optional<QueueDrawerDetent> target;
  bool animating = false;

  QueueDrawerSpring() = default;
  explicit QueueDrawerSpring(double progress) : progress(progress) {}

  void beginDrag();
  void release(QueueDrawerDetent detent);
  // Advances by `dt` seconds; whether the spring still moves.
  bool step(double dt);
  friend bool operator==(const QueueDrawerSpring&, const QueueDrawerSpring&) = default;
};

struct QueueDrawerChip {
  static constexpr double hideAfterProgress = 0.02;
  static constexpr double showBelowProgress = 0.16;
  static constexpr double alphaDuration = 0.12;
  static constexpr double hysteresis = 0.0008;

  bool visible = true;
  bool animatesAlpha = false;
  bool occupiesLayout = true;
  bool hitTesting = true;
  double translation = 0;
  double scale = 1;

  // A rising drawer hides the chip past 0.02, a falling one shows it below
  // 0.16, a drawer resting above 0.98 hides it.
  static QueueDrawerChip next(double progress, double previousProgress, bool visible);
  friend bool operator==(const QueueDrawerChip&, const QueueDrawerChip&) = default;
};

struct QueueDrawerRect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const QueueDrawerRect&, const QueueDrawerRect&) = default;
};

// The drawer's rectangle in the composer's coordinates.
struct QueueDrawerFrame {
  double x = 0, y = 0, width = 0, height = 0;
  bool showsShadow = false;
  friend bool operator==(const QueueDrawerFrame&, const QueueDrawerFrame&) = default;
};

namespace QueueDrawerGeometry {
inline constexpr double closedWidthFraction = 0.76;
inline constexpr double openWidthFraction = 0.8;
inline constexpr double closedTuck = 12;  // the closed drawer's top below the composer's
inline constexpr double openTravel = 240;  // the open drawer's top above the composer's
inline constexpr double travel = closedTuck + openTravel;
inline constexpr double shadowCutoff = 0.03;

double widthFraction(double progress);
// A negative or NaN progress counts as 0; `rubberExtra` lifts the top as is.
QueueDrawerFrame frame(double progress, double rubberExtra, const QueueDrawerRect& composer, double openTravel);
}  // namespace QueueDrawerGeometry

namespace QueueDrawerMotion {
inline constexpr double flickPerSecond = 2.8;
inline constexpr double projectionSeconds = 0.18;
// How far ahead the platform's predicted end of a drag lies.
inline constexpr double predictionSeconds = 0.2;
inline constexpr double rubberCoefficient = 0.55;
inline constexpr double rubberDimension = 150;

// Extra travel beyond an end: approaches 150 points however far the finger goes.
double rubberExtra(double offsetPoints);
// Progress per second at release (down positive in, opening positive out); a
// travel below 1 counts as 1.
double progressVelocity(double translationY, double predictedTranslationY, double travel);
QueueDrawerDetent detent(double progress, double velocity);
}  // namespace QueueDrawerMotion

namespace QueueDrawerDrag {
inline constexpr double fullyOpenProgress = 0.98;
// The list keeps a drag only if the drawer is fully open and the drag is not
// a downward pull with the list at its top.
QueueDrawerDragOwner owner(bool fullyOpen, bool listAtTop, bool draggingDown);
// A drag on the body always belongs to the drawer.
QueueDrawerDragOwner owner(QueueDrawerDragSurface surface, bool fullyOpen, bool listAtTop, bool draggingDown);
}  // namespace QueueDrawerDrag

namespace QueueDrawerChipGesture {
inline constexpr double openThreshold = 24;
// Upwards by 24 points or more, more vertical than horizontal.
bool shouldOpen(double translationX, double translationY);
}  // namespace QueueDrawerChipGesture

namespace QueueDrawerReduceMotion {
// Jumps onto the detent under reduced motion, otherwise starts animating.
void release(QueueDrawerSpring& spring, QueueDrawerDetent detent, bool reduceMotion);
QueueDrawerChip chip(QueueDrawerChip chip, bool reduceMotion);
double displayedProgress(double rawProgress, bool reduceMotion);
double rubberExtra(double offsetPoints, bool reduceMotion);
}  // namespace QueueDrawerReduceMotion

namespace QueueDrawerItems {
// The waiting inputs, in queue order: the only ones the drawer lists.
std::vector<domain::QueuedInput> waiting(const std::vector<domain::QueuedInput>& items);
std::optional<std::string> sendNowHeadID(const std::vector<domain::QueuedInput>& items);
}  // namespace QueueDrawerItems

namespace QueueDrawerLayout {
inline constexpr int visibleRowCount = 3;
double expandedHeight(double contentHeight, double rowBudget);
}  // namespace QueueDrawerLayout

struct QueueDrawerController {
  // The conversation screen stands for the closed drawer with the composer's
  // own queued chip row; the drawer presents no chip of its own.
  static constexpr bool showsQueueChip = false;

  QueueDrawerSession session;
  QueueDrawerSpring spring;
  double rawProgress = 0;  // follows the finger, unclamped
  QueueDrawerChip chip;
  bool listAtTop = true;  // set by the owner from the list's report
  bool tracking = false;
  double dragOrigin = 0;
  bool reduceMotion = false;  // set by the owner from the platform's setting
  double rubberExtra = 0;  // points beyond an end while dragging
  double lastProgressSample = 0;

  // `rawProgress` while tracking, else the spring's.
  double displayedProgress() const;
  bool isFullyOpen() const;
  bool scrollEnabled() const { return isFullyOpen(); }
  static bool acceptsHits(bool open, bool tracking, bool animating) { return open || tracking || animating; }
  QueueDrawerDragOwner dragOwner(bool draggingDown) const;
  QueueDrawerDragOwner dragOwner(QueueDrawerDragSurface surface, bool draggingDown) const;
  QueueDrawerFrame frame(const QueueDrawerRect& composer) const;
  // The same with the open drawer's top `openTravel` points above the
  // composer's (an owner that fits the rise to what the drawer lists).
  QueueDrawerFrame frame(const QueueDrawerRect& composer, double openTravel) const;

  void onAppear(std::int64_t waitingCount);
  void setWaitingCount(std::int64_t waitingCount);
  void chipTapped();
  void chipDragEnded(double translationX, double translationY);
  // The composer's queued chip: it opens a closed drawer as the drawer's
  // own chip does, and closes an open one as the user's drag down would
  // (it then stays closed until the user opens it again).
  void chipToggled();

  void drawerDragBegan();
  void drawerDragChanged(double translationY);
  void drawerDragEnded(double translationY, double predictedTranslationY);
  // One frame of `dt` seconds; nothing unless the spring animates and no
  // finger tracks.
  void stepSpring(double dt);

  friend bool operator==(const QueueDrawerController&, const QueueDrawerController&) = default;

 private:
  void settle(QueueDrawerDetent detent);
  void updateChip(double progress);
};

}  // namespace varn::ui::conversation
