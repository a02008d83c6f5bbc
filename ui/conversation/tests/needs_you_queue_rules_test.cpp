// The needs-you queue's rules: feedback and status, the action a swipe
// stands for (and the swipes given up when it stands for none), receipts,
// the card's offset and its spoken value.
#include <gtest/gtest.h>

#include <vector>

#include "ui/conversation/cards/needs_you_queue_rules.h"

namespace needs_you_queue_rules_test {

using namespace varn::ui::conversation;
using varn::domain::PermissionAction;
using varn::domain::PermissionActionStyle;
using varn::domain::PermissionRequest;
using Q = NeedsYouCardQueue;
using PK = PermissionInteractionPhase::Kind;
namespace ev = interaction;

// The id matches the one given to the PermissionInteractionState further down, so the request and
// the state speak of the same card.
PermissionRequest withActions(std::vector<PermissionAction> actions) {
  PermissionRequest request;
  request.id = "r";
  request.actions = std::move(actions);
  return request;
}

TEST(NeedsYouCardQueue, FeedbackAndStatus) {
  // No decision means no feedback. With a decision, the flag chooses between feedback behind the
  // card and a badge that stays put.
  EXPECT_EQ(Q::feedbackPresentation(std::nullopt, false), Q::FeedbackPresentation::none);
  EXPECT_EQ(Q::feedbackPresentation(PermissionDecision::allow, false), Q::FeedbackPresentation::behindCard);
  EXPECT_EQ(Q::feedbackPresentation(PermissionDecision::reject, true), Q::FeedbackPresentation::stationaryBadge);

  using SK = Q::StatusPresentation::Kind;
  // The phase decides whether an error matters: a hold in progress shows no status even though the
  // error "x" is passed in.
  EXPECT_EQ(Q::statusPresentation(PermissionInteractionPhase::of(PK::allowHolding), 3, "x").kind, SK::none);
  EXPECT_EQ(Q::statusPresentation(PermissionInteractionPhase::of(PK::submitting), 3, std::nullopt).kind, SK::submitting);
  // The same submitting phase as above turns into a failure once an error is present, so the error
  // outranks the phase here.
  const auto failure = Q::statusPresentation(PermissionInteractionPhase::of(PK::submitting), 3, "offline");
  EXPECT_EQ(failure.kind, SK::failure);
  EXPECT_EQ(failure.error, "offline");
  // The countdown may be handed in already overrun; -2 seconds is shown as 0, not as a negative
  // number.
  const auto staged = Q::statusPresentation(PermissionInteractionPhase::of(PK::rejectStaged), -2, std::nullopt);
  EXPECT_EQ(staged.kind, SK::rejectStaged);
  EXPECT_EQ(staged.seconds, 0);
  const auto receipt = Q::statusPresentation(
      PermissionInteractionPhase::receiptOf(PermissionInteractionReceipt::expired), 0, std::nullopt);
  EXPECT_EQ(receipt.kind, SK::receipt);
  EXPECT_EQ(receipt.receipt, PermissionInteractionReceipt::expired);
}

TEST(NeedsYouCardQueue, ASwipeStandsForExactlyOneActionOrIsGivenUp) {
  // Each decision finds one action by its style, whatever the order of the list. The neutral
  // action matches neither swipe and does not by itself bring the buttons back.
  const auto single = withActions({{"deny", "Deny", PermissionActionStyle::deny},
                                   {"allow", "Allow", PermissionActionStyle::approve},
                                   {"later", "Later", PermissionActionStyle::neutral}});
  EXPECT_EQ(Q::resolvedAction(PermissionDecision::allow, single)->id, "allow");
  EXPECT_EQ(Q::resolvedAction(PermissionDecision::reject, single)->id, "deny");
  EXPECT_FALSE(Q::showsButtons(single));
  // When the edge resolves to an action, the event comes back unchanged, progress included.
  EXPECT_EQ(Q::swipeEvent(ev::DragChanged{PermissionSwipeEdge::reject, 0.4}, single),
            PermissionInteractionEvent(ev::DragChanged{PermissionSwipeEdge::reject, 0.4}));

  // Two approvals make the allow swipe ambiguous. Neither is picked by position; the decision
  // resolves to nothing and the buttons appear so that the choice is explicit.
  const auto twoApprovals = withActions({{"once", "Once", PermissionActionStyle::approve},
                                         {"always", "Always", PermissionActionStyle::approve},
                                         {"deny", "Deny", PermissionActionStyle::deny}});
  EXPECT_EQ(Q::resolvedAction(PermissionDecision::allow, twoApprovals), std::nullopt);
  EXPECT_TRUE(Q::showsButtons(twoApprovals));
  // The allow drag never reaches the reducer; the reject one does.
  EXPECT_EQ(Q::swipeEvent(ev::DragChanged{PermissionSwipeEdge::allow, 0.9}, twoApprovals),
            PermissionInteractionEvent(ev::DragCancelled{}));
  // The release must be replaced as well as the drag, otherwise a release at 0.9 could still count
  // as an allow.
  EXPECT_EQ(Q::swipeEvent(ev::DragReleased{PermissionSwipeEdge::allow, 0.9}, twoApprovals),
            PermissionInteractionEvent(ev::DragCancelled{}));
  EXPECT_EQ(Q::swipeEvent(ev::DragReleased{PermissionSwipeEdge::reject, 0.9}, twoApprovals),
            PermissionInteractionEvent(ev::DragReleased{PermissionSwipeEdge::reject, 0.9}));
  // Events that carry no edge pass through, even for a request with an ambiguous side.
  EXPECT_EQ(Q::swipeEvent(ev::Undo{}, twoApprovals), PermissionInteractionEvent(ev::Undo{}));

  // Through the reducer: a request without a deny action can be swiped
  // toward reject as far as one likes, and nothing is ever submitted.
  const auto noDeny = withActions({{"allow", "Allow", PermissionActionStyle::approve}});
  PermissionInteractionState state("r");
  // The progress of 0.9 and the five seconds sent below exceed these values, so the idle result
  // does not come from input that was too small.
  const PermissionInteractionConfiguration config{0.5, std::chrono::seconds(1), std::chrono::seconds(1)};
  for (const PermissionInteractionEvent& e :
       std::vector<PermissionInteractionEvent>{ev::DragChanged{PermissionSwipeEdge::reject, 0.9},
                                               ev::DragReleased{PermissionSwipeEdge::reject, 0.9},
                                               ev::RejectCountdownElapsed{std::chrono::seconds(5)}}) {
    // Each event is translated before it is reduced, which is the order the rule depends on. Both
    // reject drags become DragCancelled, so the countdown event finds nothing staged to submit.
    PermissionInteractionReducer::reduce(state, Q::swipeEvent(e, noDeny), config);
  }
  EXPECT_EQ(state.phase().kind, PK::idle);
}

TEST(NeedsYouCardQueue, ReceiptsOfSubmitStates) {
  using S = PermissionSubmitState;
  EXPECT_EQ(Q::interactionReceipt(S::of(S::Kind::accepted)), PermissionInteractionReceipt::accepted);
  EXPECT_EQ(Q::interactionReceipt(S::of(S::Kind::rejected)), PermissionInteractionReceipt::rejected);
  EXPECT_EQ(Q::interactionReceipt(S::of(S::Kind::stale)), PermissionInteractionReceipt::stale);
  EXPECT_EQ(Q::interactionReceipt(S::of(S::Kind::expired)), PermissionInteractionReceipt::expired);
  // A failed submit has no receipt, and neither do the idle and submitting states, which have no
  // outcome yet. A failure reaches the user through the error in statusPresentation instead.
  EXPECT_EQ(Q::interactionReceipt(S::failed("x")), std::nullopt);
  EXPECT_EQ(Q::interactionReceipt(S::of(S::Kind::idle)), std::nullopt);
  EXPECT_EQ(Q::interactionReceipt(S::of(S::Kind::submitting)), std::nullopt);
}

TEST(NeedsYouCardQueue, OffsetAndSpokenValue) {
  // Full travel is 44, so a progress of 0.5 moves the card 22. Allow moves right and reject left
  // in a left-to-right layout.
  EXPECT_DOUBLE_EQ(Q::cardOffset(PermissionDecision::allow, 0.5, false, LayoutDirection::leftToRight), 22);
  EXPECT_DOUBLE_EQ(Q::cardOffset(PermissionDecision::reject, 0.5, false, LayoutDirection::leftToRight), -22);
  // Progress is capped at 1 before scaling, so 2.0 gives 44 and not 88; the right-to-left layout
  // then flips the sign. For reject at 0.25 the same flip turns -11 into 11.
  EXPECT_DOUBLE_EQ(Q::cardOffset(PermissionDecision::allow, 2.0, false, LayoutDirection::rightToLeft), -44);
  EXPECT_DOUBLE_EQ(Q::cardOffset(PermissionDecision::reject, 0.25, false, LayoutDirection::rightToLeft), 11);
  // The flag holds the card still even with a decision and progress, and without a decision there
  // is no direction to move in.
  EXPECT_DOUBLE_EQ(Q::cardOffset(PermissionDecision::allow, 0.5, true, LayoutDirection::leftToRight), 0);
  EXPECT_DOUBLE_EQ(Q::cardOffset(std::nullopt, 0.5, false, LayoutDirection::leftToRight), 0);

  const auto value = [](PermissionInteractionPhase phase, std::optional<PermissionDecision> d, double p) {
    return Q::interactionAccessibilityValue(phase, d, p);
  };
  EXPECT_EQ(value(PermissionInteractionPhase::of(PK::idle), std::nullopt, 0), (LocalizedText{"queue.a11y.waiting", {}}));
  // The percentage is truncated, not rounded: 0.999 is spoken as 99, so 100 is not announced
  // before the hold is complete.
  EXPECT_EQ(value(PermissionInteractionPhase::of(PK::allowHolding), PermissionDecision::allow, 0.999),
            (LocalizedText{"permission.swipe_allow", {std::int64_t{99}}}));
  // A staged reject speaks of denying although no decision is passed; the phase alone is enough.
  EXPECT_EQ(value(PermissionInteractionPhase::of(PK::rejectStaged), std::nullopt, 1.0),
            (LocalizedText{"permission.swipe_deny", {std::int64_t{100}}}));
  EXPECT_EQ(value(PermissionInteractionPhase::of(PK::submitting), std::nullopt, 0),
            (LocalizedText{"permission.waiting_host", {}}));
  EXPECT_EQ(value(PermissionInteractionPhase::receiptOf(PermissionInteractionReceipt::rejected), std::nullopt, 0),
            (LocalizedText{"permission.receipt.rejected", {}}));
  const LocalizedText revealing = value(PermissionInteractionPhase::of(PK::revealing), PermissionDecision::reject, 0.42);
  EXPECT_EQ(revealing.key, "permission.swipe_progress");
  // The message takes two arguments, and the percentage is the second. The size is asserted before
  // the index is used.
  ASSERT_EQ(revealing.arguments.size(), 2u);
  EXPECT_EQ(revealing.arguments[1], varn::ui::L10nArgument(std::int64_t{42}));
}

}  // namespace needs_you_queue_rules_test
