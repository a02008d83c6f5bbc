#pragma once
// Which vertical drags on the queue drawer belong to the drawer and which to
// its scrolling list. A drawer drag can start on three surfaces: the top
// grabber, the list, and the bottom strip behind the composer. A drag
// starts once the finger has moved 8 points; the first change that is more
// vertical than horizontal asks the owner who may move (the list, for a
// finger that rested on it 0.4 s or more before moving, keeps it), and a
// claimed drag reports began, its changes and its end. A claimed list drag
// ends at once when the waiting inputs change, and is ended by the watchdog
// once its changes have stopped for more than 0.7 s (checked every 0.25 s).
//
// Times are instants of the injected clock's continuous time, so that a
// change of the wall clock cannot end or keep a drag. Interface thread only.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/clock.h"
#include "ui/conversation/composer/queue_drawer_controller.h"

namespace varn::ui::conversation {

enum class QueueDrawerSurface { grabber, list, body };

// A drag's translation (down positive), its predicted end, and when it was seen.
struct QueueDrawerDragValue {
  double translationX = 0;
  double translationY = 0;
  double predictedX = 0;
  double predictedY = 0;
  support::Instant time{};
  friend bool operator==(const QueueDrawerDragValue&, const QueueDrawerDragValue&) = default;
};

class QueueDrawerGestures {
 public:
  static constexpr double minimumDistance = 8;
  static constexpr support::Duration listClaimStationary = std::chrono::milliseconds(400);
  static constexpr support::Duration watchdogPeriod = std::chrono::milliseconds(250);
  static constexpr support::Duration staleClaim = std::chrono::milliseconds(700);

  struct Callbacks {
    std::function<QueueDrawerDragOwner(QueueDrawerDragSurface surface, bool draggingDown)> onOwner;
    std::function<void()> onDragBegan;
    std::function<void(const QueueDrawerDragValue&)> onDragChanged;
    std::function<void(const QueueDrawerDragValue&)> onDragEnded;
  };

  explicit QueueDrawerGestures(Callbacks callbacks) : callbacks_(std::move(callbacks)) {}

  std::optional<QueueDrawerSurface> activeDrag() const { return activeDrag_; }
  // The watchdog runs exactly while the list's drag is claimed.
  bool watchdogActive() const { return activeDrag_ == QueueDrawerSurface::list; }

  // The list's touch recorder: a finger came down on the list, and went up.
  void listTouchBegan(support::Instant time);
  void listTouchEnded();

  // A finger's movement on a surface, translated from where it came down.
  void dragChanged(QueueDrawerSurface surface, const QueueDrawerDragValue& value);
  void dragEnded(QueueDrawerSurface surface, const QueueDrawerDragValue& value);

  // The identifiers of the waiting inputs; a change ends a claimed list drag.
  void waitingIDsChanged(const std::vector<std::string>& ids);
  // A watchdog check at `now`: ends a claimed list drag whose last change is
  // more than 0.7 s old.
  void watchdogCheck(support::Instant now);

 private:
  void abortListDrag();

  Callbacks callbacks_;
  std::optional<QueueDrawerSurface> activeDrag_;
  std::array<bool, 3> started_{};  // per surface: moved past the minimum distance
  std::optional<QueueDrawerDragValue> lastListDragValue_;
  std::optional<support::Instant> listTouchDown_;
  std::optional<support::Instant> lastListDragTime_;
  std::optional<std::vector<std::string>> waitingIDs_;
};

}  // namespace varn::ui::conversation
