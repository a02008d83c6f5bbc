#pragma once
// The state machine behind answering a permission request by swiping its card.
//
// A drag toward either edge shows a decision. Allow: keep the drag beyond
// the trigger point for a set time. Reject: release beyond the trigger; it
// is staged, then sent when a countdown ends, and the user can undo it until
// then. The host's receipt closes the interaction.
//
// `PermissionInteractionReducer::reduce` is pure and synchronous: it changes
// a state in place for one event and returns effects for the host to run in
// order (timers whose firing comes back as an event, a haptic tap, the
// submission). It keeps no clock and sends nothing; an event that
// does not fit the phase changes nothing. Values only; the host calls it on
// the interface thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/enum_names.h"

namespace varn::ui::conversation {

VARN_ENUM(PermissionDecision, allow, reject)
// The card edge a drag moves toward, named by the decision it stands for.
VARN_ENUM(PermissionSwipeEdge, allow, reject)
// The host's final word on a submitted decision.
VARN_ENUM(PermissionInteractionReceipt, accepted, rejected, stale, expired)

inline constexpr PermissionInteractionReceipt kAllPermissionInteractionReceipts[] = {
    PermissionInteractionReceipt::accepted, PermissionInteractionReceipt::rejected,
    PermissionInteractionReceipt::stale, PermissionInteractionReceipt::expired};

// Signed and exact; sums saturate instead of wrapping.
using PermissionDuration = std::chrono::nanoseconds;

struct PermissionInteractionPhase {
  enum class Kind { receipt, idle, revealing, allowHolding, rejectStaged, submitting };
  Kind kind = Kind::idle;
  PermissionInteractionReceipt receipt = PermissionInteractionReceipt::accepted;  // for `receipt` only

  static PermissionInteractionPhase of(Kind kind) { return {kind, PermissionInteractionReceipt::accepted}; }
  static PermissionInteractionPhase receiptOf(PermissionInteractionReceipt r) { return {Kind::receipt, r}; }
  friend bool operator==(const PermissionInteractionPhase& a, const PermissionInteractionPhase& b) {
    return a.kind == b.kind && (a.kind != Kind::receipt || a.receipt == b.receipt);
  }
};

namespace interaction {
struct DragChanged {
  PermissionSwipeEdge edge = PermissionSwipeEdge::allow;
  double progress = 0;  // fraction of the card width travelled
  friend bool operator==(const DragChanged&, const DragChanged&) = default;
};
struct DragReleased {
  PermissionSwipeEdge edge = PermissionSwipeEdge::allow;
  double progress = 0;
  friend bool operator==(const DragReleased&, const DragReleased&) = default;
};
struct AllowHoldElapsed {
  PermissionDuration elapsed{};  // since the allow-hold timer's previous tick
  friend bool operator==(const AllowHoldElapsed&, const AllowHoldElapsed&) = default;
};
struct RejectCountdownElapsed {
  PermissionDuration elapsed{};
  friend bool operator==(const RejectCountdownElapsed&, const RejectCountdownElapsed&) = default;
};
struct RequestReplaced {
  std::string requestID;  // the card now shows this request
  friend bool operator==(const RequestReplaced&, const RequestReplaced&) = default;
};
struct Receipt {
  PermissionInteractionReceipt receipt = PermissionInteractionReceipt::accepted;
  friend bool operator==(const Receipt&, const Receipt&) = default;
};
// The drag ended without a release: cancelled by the system, the view went
// away, the drag turned vertical or began in the back-swipe strip.
struct DragCancelled {
  friend bool operator==(const DragCancelled&, const DragCancelled&) = default;
};
struct Undo {
  friend bool operator==(const Undo&, const Undo&) = default;
};
struct Backgrounded {
  friend bool operator==(const Backgrounded&, const Backgrounded&) = default;
};
// The shown request can no longer be answered.
struct RequestInvalidated {
  friend bool operator==(const RequestInvalidated&, const RequestInvalidated&) = default;
};
}  // namespace interaction

using PermissionInteractionEvent =
    std::variant<interaction::DragChanged, interaction::DragReleased, interaction::AllowHoldElapsed,
                 interaction::RejectCountdownElapsed, interaction::RequestReplaced, interaction::Receipt,
                 interaction::DragCancelled, interaction::Undo, interaction::Backgrounded,
                 interaction::RequestInvalidated>;

struct PermissionInteractionEffect {
  enum class Kind { submit, startAllowTimer, cancelAllowTimer, startRejectTimer, cancelRejectTimer, haptic };
  Kind kind = Kind::haptic;
  PermissionDecision decision = PermissionDecision::allow;  // for `submit` only

  static PermissionInteractionEffect of(Kind kind) { return {kind, PermissionDecision::allow}; }
  static PermissionInteractionEffect submit(PermissionDecision d) { return {Kind::submit, d}; }
  friend bool operator==(const PermissionInteractionEffect& a, const PermissionInteractionEffect& b) {
    return a.kind == b.kind && (a.kind != Kind::submit || a.decision == b.decision);
  }
};

struct PermissionInteractionConfiguration {
  double triggerProgress = 0;     // fraction of the width that arms a decision; read as if clamped to 0..1
  PermissionDuration allowHold{};  // how long an allow drag stays past the trigger before it is submitted
  PermissionDuration rejectDelay{};  // how long a staged reject waits before it is submitted
  friend bool operator==(const PermissionInteractionConfiguration&, const PermissionInteractionConfiguration&) = default;
};

class PermissionInteractionState {
 public:
  explicit PermissionInteractionState(std::string requestID) : requestID_(std::move(requestID)) {}

  const std::string& requestID() const { return requestID_; }
  const PermissionInteractionPhase& phase() const { return phase_; }
  bool isInvalidated() const { return isInvalidated_; }

  // In `submitting` or a receipt, or invalidated.
  bool isLocked() const;
  // The decision a drag shows while revealing or holding an allow.
  std::optional<PermissionDecision> revealDecision() const;
  // The drag's progress while revealing, holding or staged; 0 otherwise.
  double revealProgress() const;
  // The staged reject's elapsed time while staged; zero otherwise.
  PermissionDuration stagedRejectElapsed() const;
  // Whether a confirmation for `requestID` may act while the host shows
  // `shownRequestID`: both equal this state's request, the state not
  // invalidated, nothing submitted.
  bool canConfirm(std::string_view requestID, std::string_view shownRequestID) const;

  friend bool operator==(const PermissionInteractionState&, const PermissionInteractionState&) = default;

 private:
  friend struct PermissionInteractionReducer;
  std::string requestID_;
  PermissionInteractionPhase phase_;
  bool isInvalidated_ = false;
  std::optional<PermissionSwipeEdge> dragEdge_;
  double dragProgress_ = 0;
  PermissionDuration allowElapsed_{};
  PermissionDuration rejectElapsed_{};
};

struct PermissionInteractionReducer {
  static std::vector<PermissionInteractionEffect> reduce(PermissionInteractionState& state,
                                                         const PermissionInteractionEvent& event,
                                                         const PermissionInteractionConfiguration& configuration);

 private:
  struct Access;  // the steps of `reduce`, with access to the state
};

}  // namespace varn::ui::conversation
