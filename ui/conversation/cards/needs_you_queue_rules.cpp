/*
 * Turns the state of a swipe over the front card into what the queue draws, speaks and passes on.
 * The functions keep no state and work from their arguments. resolvedAction is the base: canSwipe
 * and showsButtons build on it, and swipeEvent asks canSwipe before a drag goes further. The
 * functions for feedback, status, offset and spoken value take the phase, decision or progress as
 * given, so a refused edge has to be stopped in swipeEvent, not in them.
 */
#include "ui/conversation/cards/needs_you_queue_rules.h"

#include <cmath>

#include "support/visit.h"

namespace varn::ui::conversation {

namespace {

using PhaseKind = PermissionInteractionPhase::Kind;
using StatusKind = NeedsYouCardQueue::StatusPresentation::Kind;

domain::PermissionActionStyle styleOf(PermissionDecision decision) {
  return decision == PermissionDecision::allow ? domain::PermissionActionStyle::approve
                                               : domain::PermissionActionStyle::deny;
}

const char* receiptKey(PermissionInteractionReceipt receipt) {
  switch (receipt) {
    case PermissionInteractionReceipt::accepted:
      return "permission.receipt.accepted";
    case PermissionInteractionReceipt::rejected:
      return "permission.receipt.rejected";
    case PermissionInteractionReceipt::stale:
      return "permission.receipt.stale";
    case PermissionInteractionReceipt::expired:
      return "permission.receipt.expired";
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return "permission.receipt.accepted";
}

// ⌊progress × 100⌋ as 0 to 100; a progress that is not a number reads 0.
std::int64_t percent(double progress) {
  // This test comes first because a NaN fails both comparisons below, would pass the clamp
  // unchanged and would then be cast to an integer, which is undefined.
  if (std::isnan(progress)) return 0;
  const double clamped = progress <= 0 ? 0 : progress > 1 ? 1 : progress;
  // Truncation keeps 100 for a finished swipe: 0.999 gives 99.9 and reads 99.
  return static_cast<std::int64_t>(std::trunc(clamped * 100));
}

}  // namespace

NeedsYouCardQueue::FeedbackPresentation NeedsYouCardQueue::feedbackPresentation(
    std::optional<PermissionDecision> decision, bool reduceMotion) {
  if (!decision) return FeedbackPresentation::none;
  return reduceMotion ? FeedbackPresentation::stationaryBadge : FeedbackPresentation::behindCard;
}

// Only the field that belongs to the chosen kind is filled in. The others keep their defaults, so
// two statuses of one kind with the same payload compare equal.
NeedsYouCardQueue::StatusPresentation NeedsYouCardQueue::statusPresentation(
    const PermissionInteractionPhase& phase, std::int64_t rejectSeconds,
    const std::optional<std::string>& submissionError) {
  StatusPresentation status;
  switch (phase.kind) {
    case PhaseKind::idle:
    case PhaseKind::revealing:
    case PhaseKind::allowHolding:
      status.kind = StatusKind::none;
      break;
    case PhaseKind::submitting:
      // An error counts only while the phase is submitting, where it replaces the submitting
      // status. An empty string still counts as a failure, because the test is whether the
      // optional holds a value.
      if (submissionError) {
        status.kind = StatusKind::failure;
        status.error = *submissionError;
      } else {
        status.kind = StatusKind::submitting;
      }
      break;
    case PhaseKind::rejectStaged:
      status.kind = StatusKind::rejectStaged;
      status.seconds = clampedSeconds(rejectSeconds);
      break;
    case PhaseKind::receipt:
      status.kind = StatusKind::receipt;
      status.receipt = phase.receipt;
      break;
  }
  return status;
}

std::optional<domain::PermissionAction> NeedsYouCardQueue::resolvedAction(PermissionDecision decision,
                                                                         const domain::PermissionRequest& request) {
  const domain::PermissionActionStyle style = styleOf(decision);
  const domain::PermissionAction* found = nullptr;
  for (const domain::PermissionAction& action : request.actions) {
    if (action.style != style) continue;
    // A second action of the same style makes the choice ambiguous, so the scan stops with none.
    // With the actions approve, deny, deny, allow resolves to the first and reject to nothing.
    if (found) return std::nullopt;
    found = &action;
  }
  if (!found) return std::nullopt;
  return *found;
}

std::optional<PermissionInteractionReceipt> NeedsYouCardQueue::interactionReceipt(const PermissionSubmitState& state) {
  switch (state.kind) {
    case PermissionSubmitState::Kind::accepted:
      return PermissionInteractionReceipt::accepted;
    case PermissionSubmitState::Kind::rejected:
      return PermissionInteractionReceipt::rejected;
    case PermissionSubmitState::Kind::stale:
      return PermissionInteractionReceipt::stale;
    case PermissionSubmitState::Kind::expired:
      return PermissionInteractionReceipt::expired;
    case PermissionSubmitState::Kind::failed:
    case PermissionSubmitState::Kind::idle:
    case PermissionSubmitState::Kind::submitting:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string NeedsYouCardQueue::frontPreview(const domain::PermissionRequest& request) {
  // Either front card draws it: the record the queue answers, and the
  // interactive card of a request that shows its buttons.
  return PermissionCard::previewText(
      request, PermissionCard::drawsCommand(PermissionCard::LayoutStyle::card, PermissionCard::Presentation::record,
                                            /*queueFront=*/true));
}

bool NeedsYouCardQueue::canSwipe(PermissionDecision decision, const domain::PermissionRequest& request) {
  if (!resolvedAction(decision, request)) return false;
  // A reject passes without a look at the command, so a request whose command is not drawn can
  // still be turned down by swipe.
  return decision == PermissionDecision::reject || PermissionCard::offersApproval(request, frontPreview(request));
}

bool NeedsYouCardQueue::showsButtons(const domain::PermissionRequest& request) {
  return !resolvedAction(PermissionDecision::allow, request) || !resolvedAction(PermissionDecision::reject, request);
}

PermissionInteractionEvent NeedsYouCardQueue::swipeEvent(const PermissionInteractionEvent& event,
                                                         const domain::PermissionRequest& request) {
  const auto allowed = [&](PermissionSwipeEdge edge) {
    return canSwipe(edge == PermissionSwipeEdge::allow ? PermissionDecision::allow : PermissionDecision::reject,
                    request);
  };
  if (const auto* changed = std::get_if<interaction::DragChanged>(&event); changed && !allowed(changed->edge)) {
    return interaction::DragCancelled{};
  }
  // The release is checked on its own, whatever became of the changes before it, so a release
  // toward a refused edge cannot reach the reducer as a release.
  if (const auto* released = std::get_if<interaction::DragReleased>(&event); released && !allowed(released->edge)) {
    return interaction::DragCancelled{};
  }
  return event;
}

double NeedsYouCardQueue::cardOffset(std::optional<PermissionDecision> decision, double progress, bool reduceMotion,
                                     LayoutDirection direction) {
  if (reduceMotion || !decision) return 0;
  const double magnitude = clampedProgress(progress) * maximumCardOffset;
  // Comparing the two conditions swaps the sides in a right-to-left layout: allow goes right in
  // left-to-right, reject goes right in right-to-left. At progress 0.5 the shift is 22 to the
  // right or -22 to the left.
  const bool right = (*decision == PermissionDecision::allow) == (direction == LayoutDirection::leftToRight);
  return right ? magnitude : -magnitude;
}

double NeedsYouCardQueue::clampedProgress(double progress) {
  if (progress <= 0) return 0;
  if (progress > 1) return 1;
  return progress;
}

LocalizedText NeedsYouCardQueue::interactionAccessibilityValue(const PermissionInteractionPhase& phase,
                                                               std::optional<PermissionDecision> decision,
                                                               double progress) {
  const std::int64_t p = percent(progress);
  switch (phase.kind) {
    case PhaseKind::receipt:
      return LocalizedText{receiptKey(phase.receipt), {}};
    case PhaseKind::idle:
      return LocalizedText{"queue.a11y.waiting", {}};
    case PhaseKind::revealing: {
      // With no decision the comparison is false, so the label falls to deny. It is resolved to
      // text first because it is an argument of the outer sentence; a progress of 0.456 puts 45
      // beside it.
      const char* label = decision == PermissionDecision::allow ? "common.allow" : "common.deny";
      return LocalizedText{"permission.swipe_progress", {LocalizedText{label, {}}.resolved(), p}};
    }
    case PhaseKind::allowHolding:
      return LocalizedText{"permission.swipe_allow", {p}};
    case PhaseKind::rejectStaged:
      return LocalizedText{"permission.swipe_deny", {p}};
    case PhaseKind::submitting:
      return LocalizedText{"permission.waiting_host", {}};
  }
  return LocalizedText{};
}

}  // namespace varn::ui::conversation
