#pragma once
// The rules of the needs-you card queue, which stacks the pending permission
// requests and is answered by swiping its front card: how the revealed
// decision shows, the status line, which action a decision stands for, the
// receipt of a card's submit state, the card's offset and its spoken value.
//
// A swipe submits the request's one `approve` action for allow and its one
// `deny` action for reject. A request with none or several of either cannot
// be answered that way: its swipe toward that edge is given up before
// anything is armed (so the reducer never reaches `submitting` with nothing
// to send), no accessibility action is offered for it, and the card shows
// its own buttons instead. Allow is offered (by swipe, key or button) only
// beside the command it approves: the front card draws the request's
// command as the dock's card does.

#include <cstdint>
#include <optional>
#include <string>

#include "domain/permission_request.h"
#include "ui/conversation/cards/permission_card_rules.h"
#include "ui/conversation/cards/permission_interaction.h"
#include "ui/conversation/cards/permission_swipe_adapter.h"
#include "ui/conversation/localized_text.h"

namespace varn::ui::conversation {

struct NeedsYouCardQueue {
  enum class FeedbackPresentation { none, behindCard, stationaryBadge };

  struct StatusPresentation {
    enum class Kind { rejectStaged, failure, receipt, none, submitting };
    Kind kind = Kind::none;
    std::int64_t seconds = 0;                                                       // rejectStaged
    std::string error;                                                              // failure
    PermissionInteractionReceipt receipt = PermissionInteractionReceipt::accepted;  // receipt
    friend bool operator==(const StatusPresentation&, const StatusPresentation&) = default;
  };

  // The most the card moves with the finger.
  static constexpr double maximumCardOffset = 44;
  static constexpr double backEdgeExclusion = 24;

  static FeedbackPresentation feedbackPresentation(std::optional<PermissionDecision> decision, bool reduceMotion);
  static StatusPresentation statusPresentation(const PermissionInteractionPhase& phase, std::int64_t rejectSeconds,
                                               const std::optional<std::string>& submissionError);

  // The one action of the decision's style (`approve` for allow, `deny` for
  // reject); none with no such action or several.
  static std::optional<domain::PermissionAction> resolvedAction(PermissionDecision decision,
                                                                const domain::PermissionRequest& request);
  // The receipt a card's submit state stands for; none for `failed`, `idle`
  // and `submitting`.
  static std::optional<PermissionInteractionReceipt> interactionReceipt(const PermissionSubmitState& state);

  // Whether a swipe (or the accessibility action) may give `decision`:
  // the request has one action of its kind, and an allow's command is on
  // the front card (PermissionCard::offersApproval).
  static bool canSwipe(PermissionDecision decision, const domain::PermissionRequest& request);
  // What the front card draws as its command (PermissionCard::previewText).
  static std::string frontPreview(const domain::PermissionRequest& request);
  // The card shows its own buttons: some decision cannot be swiped.
  static bool showsButtons(const domain::PermissionRequest& request);
  // A drag event as the reducer should see it: a drag toward an edge whose
  // decision cannot be swiped is given up (`dragCancelled`); others pass.
  static PermissionInteractionEvent swipeEvent(const PermissionInteractionEvent& event,
                                               const domain::PermissionRequest& request);

  // Front card's sideways shift: progress × 44 points, to the trailing edge
  // on allow, to the leading edge on reject.
  static double cardOffset(std::optional<PermissionDecision> decision, double progress, bool reduceMotion,
                           LayoutDirection direction);
  // Progress clamped to 0..1 (a value that is not a number passes), and
  // seconds not below 0.
  static double clampedProgress(double progress);
  static std::int64_t clampedSeconds(std::int64_t seconds) { return seconds < 0 ? 0 : seconds; }

  // The front card's spoken value for the phase.
  static LocalizedText interactionAccessibilityValue(const PermissionInteractionPhase& phase,
                                                     std::optional<PermissionDecision> decision, double progress);
};

}  // namespace varn::ui::conversation
