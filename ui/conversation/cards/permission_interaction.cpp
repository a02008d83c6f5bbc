/*
 * Runs the swipe that answers a permission request as a state machine: `reduce` takes one event,
 * changes the state in place and returns the effects the caller has to carry out, such as starting
 * a timer or submitting. No timer runs here; time arrives as elapsed events that add up in the
 * state. An allow is held past the trigger until its time is up, while a reject is staged on
 * release and counts down, and both end in `submitting`. A receipt then holds until another
 * request replaces the current one.
 */
#include "ui/conversation/cards/permission_interaction.h"

#include <cmath>
#include <limits>

#include "support/text.h"
#include "support/visit.h"

namespace varn::ui::conversation {

namespace {

using Kind = PermissionInteractionPhase::Kind;
using Effect = PermissionInteractionEffect;
using Effects = std::vector<PermissionInteractionEffect>;

// Both comparisons are false for NaN, so it passes through, and callers have to handle it
// themselves.
double clampedToUnit(double value) {
  if (value <= 0) return 0;
  if (value > 1) return 1;
  return value;  // a value that is not a number stays one
}

// Signed overflow would be undefined, so the sum stops at the maximum: with `a` at 3 below it and
// `b` at 5, the result is the maximum. The check covers a positive `b`, which is what `elapsed`
// passes.
PermissionDuration saturatingSum(PermissionDuration a, PermissionDuration b) {
  using Rep = PermissionDuration::rep;
  if (b.count() > 0 && a.count() > std::numeric_limits<Rep>::max() - b.count()) return PermissionDuration::max();
  return a + b;
}

PermissionDecision decisionOf(PermissionSwipeEdge edge) {
  return edge == PermissionSwipeEdge::allow ? PermissionDecision::allow : PermissionDecision::reject;
}

}  // namespace

// Invalidation locks in any phase, even though `invalidated` puts the phase back to `idle`.
bool PermissionInteractionState::isLocked() const {
  return phase_.kind == Kind::receipt || phase_.kind == Kind::submitting || isInvalidated_;
}

// A staged reject gives no decision here, although `revealProgress` still reports how far its drag
// went.
std::optional<PermissionDecision> PermissionInteractionState::revealDecision() const {
  if ((phase_.kind != Kind::revealing && phase_.kind != Kind::allowHolding) || !dragEdge_) return std::nullopt;
  return decisionOf(*dragEdge_);
}

double PermissionInteractionState::revealProgress() const {
  const bool dragging =
      phase_.kind == Kind::revealing || phase_.kind == Kind::allowHolding || phase_.kind == Kind::rejectStaged;
  return dragging ? dragProgress_ : 0;
}

PermissionDuration PermissionInteractionState::stagedRejectElapsed() const {
  return phase_.kind == Kind::rejectStaged ? rejectElapsed_ : PermissionDuration::zero();
}

// The id must match both the request on screen and the one this state belongs to, so a
// confirmation meant for a replaced request is refused.
bool PermissionInteractionState::canConfirm(std::string_view requestID, std::string_view shownRequestID) const {
  if (!support::canonicalEquals(requestID, shownRequestID) || !support::canonicalEquals(requestID, requestID_)) {
    return false;
  }
  const bool open = phase_.kind == Kind::idle || phase_.kind == Kind::revealing || phase_.kind == Kind::allowHolding ||
                    phase_.kind == Kind::rejectStaged;
  return open && !isInvalidated_;
}

// The transitions behind `reduce`. Each one changes the state it is given and returns its effects
// in the order they are to be carried out.
struct PermissionInteractionReducer::Access {
  // Both elapsed times go back to zero with the drag, so a later hold or countdown never inherits
  // time from an earlier one. The phase is left to the caller.
  static void clearDrag(PermissionInteractionState& s) {
    s.dragEdge_.reset();
    s.dragProgress_ = 0;
    s.allowElapsed_ = PermissionDuration::zero();
    s.rejectElapsed_ = PermissionDuration::zero();
  }
  static void backToIdle(PermissionInteractionState& s) {
    s.phase_ = PermissionInteractionPhase::of(Kind::idle);
    clearDrag(s);
  }
  // The trigger is clamped like the progress, so a setting of 1.4 acts as 1 and a full drag can
  // still reach it. If either value is NaN the answer is no, and neither decision can be armed.
  static bool pastTrigger(const PermissionInteractionConfiguration& c, double progress) {
    const double trigger = std::isnan(c.triggerProgress) ? c.triggerProgress : clampedToUnit(c.triggerProgress);
    const double p = clampedToUnit(progress);
    if (std::isnan(trigger) || std::isnan(p)) return false;
    return p >= trigger;
  }

  // A drag change in `idle` or `revealing`.
  static Effects dragFromIdle(PermissionInteractionState& s, const PermissionInteractionConfiguration& c,
                              PermissionSwipeEdge edge, double progress) {
    // Written as a negation so that NaN, for which every comparison is false, also returns to
    // `idle` and is never stored as the progress.
    if (!(progress > 0)) {
      backToIdle(s);
      return {};
    }
    s.dragEdge_ = edge;
    s.dragProgress_ = progress;
    // Only the allow side arms while the drag is still going on; a reject past the trigger stays
    // `revealing` until `dragReleased` stages it. With a trigger of 0.5, an allow at 0.4 reveals
    // and at 0.5 starts the hold.
    if (edge == PermissionSwipeEdge::allow && pastTrigger(c, progress)) {
      s.phase_ = PermissionInteractionPhase::of(Kind::allowHolding);
      s.allowElapsed_ = PermissionDuration::zero();
      return {Effect::of(Effect::Kind::startAllowTimer), Effect::of(Effect::Kind::haptic)};
    }
    s.phase_ = PermissionInteractionPhase::of(Kind::revealing);
    return {};
  }

  static Effects dragChanged(PermissionInteractionState& s, const PermissionInteractionConfiguration& c,
                             const interaction::DragChanged& event) {
    const double progress = clampedToUnit(event.progress);
    switch (s.phase_.kind) {
      case Kind::receipt:
      case Kind::rejectStaged:
      case Kind::submitting:
        // Once a reject is staged or a submission is out, further dragging changes nothing.
        return {};
      case Kind::allowHolding: {
        if (event.edge == PermissionSwipeEdge::allow && pastTrigger(c, progress)) {
          // Moving about past the trigger updates the progress alone: the hold keeps its elapsed
          // time, and no second timer or haptic is asked for.
          s.dragProgress_ = progress;
          return {};
        }
        // Cleared first so that the time held so far is lost; coming back past the trigger starts
        // a full hold again.
        backToIdle(s);
        // Below the trigger or across to the other side: a reveal again,
        // which this event cannot re-arm.
        Effects effects{Effect::of(Effect::Kind::cancelAllowTimer)};
        // With the progress at zero this ends in `idle`, otherwise in `revealing` with the event's
        // edge. The cancellation stays first in the list.
        const Effects more = dragFromIdle(s, c, event.edge, progress);
        effects.insert(effects.end(), more.begin(), more.end());
        return effects;
      }
      case Kind::idle:
      case Kind::revealing:
        return dragFromIdle(s, c, event.edge, progress);
    }
    return {};
  }

  static Effects dragReleased(PermissionInteractionState& s, const PermissionInteractionConfiguration& c,
                              const interaction::DragReleased& event) {
    switch (s.phase_.kind) {
      case Kind::idle:
        backToIdle(s);
        return {};
      case Kind::revealing:
        // The last drag and the release must agree on the reject edge and both be past the
        // trigger. With a trigger of 0.5, a drag at 0.7 released at 0.4 goes back to `idle`, as
        // does any release on the allow side.
        if (event.edge == PermissionSwipeEdge::reject && s.dragEdge_ == PermissionSwipeEdge::reject &&
            pastTrigger(c, s.dragProgress_) && pastTrigger(c, event.progress)) {
          s.phase_ = PermissionInteractionPhase::of(Kind::rejectStaged);
          s.rejectElapsed_ = PermissionDuration::zero();
          return {Effect::of(Effect::Kind::startRejectTimer)};
        }
        backToIdle(s);
        return {};
      case Kind::allowHolding:
        // Letting go before the hold is complete abandons the allow; nothing is submitted.
        backToIdle(s);
        return {Effect::of(Effect::Kind::cancelAllowTimer)};
      case Kind::rejectStaged:
      case Kind::submitting:
      case Kind::receipt:
        return {};
    }
    return {};
  }

  // A timer's tick in the phase it belongs to. When the time runs out the
  // timer is cancelled before the submission: a repeating timer left running
  // in `submitting` would tick until the card went away.
  static Effects elapsed(PermissionInteractionState& s, Kind phase, PermissionDuration& elapsedSoFar,
                         PermissionDuration limit, PermissionDuration tick, Effect::Kind cancel,
                         PermissionDecision decision) {
    // A tick that arrives after its timer was cancelled finds another phase and is dropped, and a
    // zero or negative tick cannot move the count.
    if (s.phase_.kind != phase || tick <= PermissionDuration::zero()) return {};
    elapsedSoFar = saturatingSum(elapsedSoFar, tick);
    // Reaching the limit exactly is enough. With a limit of 600 ms and ticks of 250 ms, the third
    // tick brings 750 ms and submits.
    if (elapsedSoFar < limit) return {};
    // Leaving the timed phase here means the next tick fails the phase check, so one hold or
    // countdown submits once.
    s.phase_ = PermissionInteractionPhase::of(Kind::submitting);
    return {Effect::of(cancel), Effect::submit(decision)};
  }

  // The cancellation of the timer that runs in `phase`, if one does.
  static Effects stopTimerOf(Kind phase) {
    if (phase == Kind::allowHolding) return {Effect::of(Effect::Kind::cancelAllowTimer)};
    if (phase == Kind::rejectStaged) return {Effect::of(Effect::Kind::cancelRejectTimer)};
    return {};
  }

  static Effects requestReplaced(PermissionInteractionState& s, const interaction::RequestReplaced& event) {
    // The same request announced again leaves a running drag or countdown alone.
    if (support::canonicalEquals(event.requestID, s.requestID_)) return {};
    // Read before `backToIdle` overwrites the phase, since `stopTimerOf` needs the old one to know
    // which timer to cancel.
    const Kind was = s.phase_.kind;
    s.requestID_ = event.requestID;
    backToIdle(s);
    // The one place that lifts an invalidation; a receipt is cleared by the `backToIdle` above.
    s.isInvalidated_ = false;
    return stopTimerOf(was);
  }

  // Taken in every other phase, not just `submitting`, so a request decided elsewhere also stops a
  // hold or countdown in progress here.
  static Effects receipt(PermissionInteractionState& s, const interaction::Receipt& event) {
    const Kind was = s.phase_.kind;
    if (was == Kind::receipt) return {};  // the first receipt wins
    clearDrag(s);
    s.phase_ = PermissionInteractionPhase::receiptOf(event.receipt);
    Effects effects = stopTimerOf(was);
    effects.push_back(Effect::of(Effect::Kind::haptic));
    return effects;
  }

  // Leaving a drag: `cancelsStaged` also drops a staged reject (backgrounding).
  static Effects leave(PermissionInteractionState& s, bool cancelsStaged) {
    switch (s.phase_.kind) {
      case Kind::revealing:
        backToIdle(s);
        return {};
      case Kind::allowHolding:
        backToIdle(s);
        return {Effect::of(Effect::Kind::cancelAllowTimer)};
      case Kind::rejectStaged:
        // A cancelled drag leaves the countdown running, because the reject was staged by a
        // release that had already ended its drag.
        if (!cancelsStaged) return {};
        backToIdle(s);
        return {Effect::of(Effect::Kind::cancelRejectTimer)};
      case Kind::idle:
      case Kind::submitting:
      case Kind::receipt:
        // A submission already handed out is not taken back by leaving.
        return {};
    }
    return {};
  }

  static Effects invalidated(PermissionInteractionState& s) {
    const Kind was = s.phase_.kind;
    s.isInvalidated_ = true;
    // A receipt already shown stays, with the flag set beside it. From any other phase,
    // `submitting` included, the state returns to `idle` but remains locked by the flag.
    if (was == Kind::receipt) return {};
    backToIdle(s);
    return stopTimerOf(was);
  }
};

std::vector<PermissionInteractionEffect> PermissionInteractionReducer::reduce(
    PermissionInteractionState& state, const PermissionInteractionEvent& event,
    const PermissionInteractionConfiguration& configuration) {
  using A = Access;
  // An invalidated request ignores drags, ticks and undo. A replacement must pass because it
  // clears the flag, and a receipt because the outcome can still be shown.
  if (state.isInvalidated_ && !std::holds_alternative<interaction::RequestReplaced>(event) &&
      !std::holds_alternative<interaction::Receipt>(event)) {
    return {};
  }
  return std::visit(
      support::Overloaded{
          [&](const interaction::DragChanged& e) { return A::dragChanged(state, configuration, e); },
          [&](const interaction::DragReleased& e) { return A::dragReleased(state, configuration, e); },
          [&](const interaction::AllowHoldElapsed& e) {
            // The counter goes in by reference, so `elapsed` adds to the hold's own time in the
            // state; the countdown below does the same with its own.
            return A::elapsed(state, Kind::allowHolding, state.allowElapsed_, configuration.allowHold, e.elapsed,
                              Effect::Kind::cancelAllowTimer, PermissionDecision::allow);
          },
          [&](const interaction::RejectCountdownElapsed& e) {
            return A::elapsed(state, Kind::rejectStaged, state.rejectElapsed_, configuration.rejectDelay, e.elapsed,
                              Effect::Kind::cancelRejectTimer, PermissionDecision::reject);
          },
          [&](const interaction::RequestReplaced& e) { return A::requestReplaced(state, e); },
          [&](const interaction::Receipt& e) { return A::receipt(state, e); },
          [&](const interaction::DragCancelled&) { return A::leave(state, false); },
          [&](const interaction::Undo&) {
            // Undo works only while the countdown runs; after it has submitted, there is nothing
            // left to withdraw here.
            if (state.phase_.kind != Kind::rejectStaged) return Effects{};
            A::backToIdle(state);
            return Effects{Effect::of(Effect::Kind::cancelRejectTimer)};
          },
          [&](const interaction::Backgrounded&) { return A::leave(state, true); },
          [&](const interaction::RequestInvalidated&) { return A::invalidated(state); },
      },
      event);
}

}  // namespace varn::ui::conversation
