/*
 * Exercises the plan-mode rules on a PlanSession value that the caller owns. turnOn, turnOff,
 * receive and receiveOpenCodeEcho change the session in place, the first two also returning the
 * effect to carry out, and view derives the visible state from it. For Paseo a switch goes out as
 * an apply-mode effect and takes hold when receive brings the reported mode back. For OpenCode no
 * effect is issued: an agent is armed in the session and confirmed by an echo. The other
 * ecosystems tested get an empty view.
 */
#include <gtest/gtest.h>

#include "domain/plan_mode.h"

namespace varn::domain {
namespace plan_mode_test {

using namespace PlanModeReducer;

ApprovalMode mode(std::string id, ApprovalColorTier tier = ApprovalColorTier::safe,
                  std::optional<std::string> detail = std::nullopt) {
  return ApprovalMode{id, "L-" + id, std::move(detail), tier, false};
}

// The plan mode sits at index 1, which the empty-detail case relies on when it edits modes[1]. The
// default mode is "ask", so a session that reports "plan" still has somewhere to return to unless
// a test changes the default.
PlanSession paseo(std::optional<std::string> reported = "ask") {
  PlanSession s;
  s.ecosystem = HostEcosystem::paseo;
  s.modes = {mode("ask"), mode("plan", ApprovalColorTier::planning, "Think first"), mode("auto")};
  s.reportedModeID = std::move(reported);
  s.defaultModeID = "ask";
  s.hostDisplayName = "Studio";
  return s;
}

PlanSession openCode() {
  PlanSession s;
  s.ecosystem = HostEcosystem::opencode;
  s.hostDisplayName = "Box";
  return s;
}

TEST(PlanModeReducer, PlanEntry) {
  // An entry with the id "plan" wins over one that merely has the planning tier, even when it
  // comes later and its own tier is safe.
  EXPECT_EQ(planEntry({mode("x", ApprovalColorTier::planning), mode("plan")}), mode("plan"));
  EXPECT_EQ(planEntry({mode("a"), mode("p", ApprovalColorTier::planning)}), mode("p", ApprovalColorTier::planning));
  // Two planning tiers without a "plan" id are ambiguous, so neither is picked; the view of such a
  // session then equals a default PlanModeView.
  EXPECT_EQ(planEntry({mode("p1", ApprovalColorTier::planning), mode("p2", ApprovalColorTier::planning)}), std::nullopt);
  EXPECT_EQ(planEntry({mode("a")}), std::nullopt);
  auto session = paseo();
  session.modes = {mode("p1", ApprovalColorTier::planning), mode("p2", ApprovalColorTier::planning)};
  EXPECT_EQ(view(session), PlanModeView{});
}

TEST(PlanModeReducer, PaseoViewOffAndOn) {
  const auto off = view(paseo());
  EXPECT_EQ(off.chip, PlanChipPhase::off);
  EXPECT_FALSE(off.closeEnabled);
  EXPECT_TRUE(off.menuVisible && off.menuEnabled);
  EXPECT_EQ(off.menuSubtitle, "L-plan\xEF\xBC\x9AThink first");
  // The capsule offers the modes without the plan entry, because plan is switched by the chip and
  // menu instead.
  EXPECT_EQ(off.capsuleModes, (std::vector{mode("ask"), mode("auto")}));
  EXPECT_FALSE(off.capsuleFrozen);
  EXPECT_EQ(off.capsuleModeID, "ask");
  EXPECT_EQ(off.placeholder, PlanPlaceholder{PlanPlaceholderHostDefault{}});
  EXPECT_EQ(off.status, PlanStatus{PlanStatusNone{}});

  auto session = paseo("plan");
  // A stored fallback is preferred to the default: the capsule shows "auto" here although the
  // default is "ask".
  session.fallbackModeID = "auto";
  const auto on = view(session);
  EXPECT_EQ(on.chip, PlanChipPhase::on);
  EXPECT_TRUE(on.closeEnabled);
  EXPECT_TRUE(on.capsuleFrozen);
  EXPECT_EQ(on.capsuleModeID, "auto");
  EXPECT_EQ(on.placeholder, PlanPlaceholder{PlanPlaceholderIdleOnHost{"Studio"}});
  session.blockers.turnRunning = true;
  const auto busy = view(session);
  EXPECT_EQ(busy.placeholder, PlanPlaceholder{PlanPlaceholderFollowUp{}});
  EXPECT_FALSE(busy.closeEnabled);
  EXPECT_FALSE(busy.menuEnabled);
  // While off, a running turn leaves the host placeholder.
  auto offBusy = paseo();
  offBusy.blockers.turnRunning = true;
  EXPECT_EQ(view(offBusy).placeholder, PlanPlaceholder{PlanPlaceholderHostDefault{}});

  // Empty detail still adds the separator.
  auto emptyDetail = paseo();
  emptyDetail.modes[1].detail = "";
  EXPECT_EQ(view(emptyDetail).menuSubtitle, "L-plan\xEF\xBC\x9A");
}

TEST(PlanModeReducer, PaseoNoFallback) {
  auto session = paseo("plan");
  // With no stored fallback and a default that is plan itself, there is no mode to go back to.
  // Closing is disabled, the capsule has no mode, and turnOff yields no effect.
  session.defaultModeID = "plan";
  const auto v = view(session);
  EXPECT_FALSE(v.closeEnabled);
  EXPECT_EQ(v.status, PlanStatus{PlanStatusNoFallback{}});
  EXPECT_EQ(v.capsuleModeID, std::nullopt);
  EXPECT_EQ(turnOff(session), PlanEffect{PlanEffectNone{}});
}

TEST(PlanModeReducer, PaseoTurnOnOffAndReceive) {
  auto session = paseo("auto");
  // The mode reported at this moment, "auto", is remembered as the fallback. The chip turns on
  // after receive reports "plan", not when the effect is returned.
  EXPECT_EQ(turnOn(session), PlanEffect{PlanEffectApplyMode{"plan"}});
  EXPECT_EQ(session.fallbackModeID, "auto");
  receive(ApprovalApplyAccepted{}, "plan", session);
  EXPECT_EQ(view(session).chip, PlanChipPhase::on);
  // Turning on again while on keeps the fallback.
  EXPECT_EQ(turnOn(session), PlanEffect{PlanEffectApplyMode{"plan"}});
  // Storing the reported mode again at this point would make "plan" its own fallback and leave
  // turnOff without a target.
  EXPECT_EQ(session.fallbackModeID, "auto");
  EXPECT_EQ(turnOff(session), PlanEffect{PlanEffectApplyMode{"auto"}});
  EXPECT_EQ(session.fallbackModeID, "auto");

  // Without a reported mode, turning on forgets the stored fallback.
  auto unreported = paseo(std::nullopt);
  unreported.fallbackModeID = "auto";
  EXPECT_EQ(turnOn(unreported), PlanEffect{PlanEffectApplyMode{"plan"}});
  EXPECT_EQ(unreported.fallbackModeID, std::nullopt);

  // Any blocker refuses and leaves the session unchanged.
  auto blocked = paseo();
  blocked.blockers.queued = true;
  const auto before = blocked;
  EXPECT_EQ(turnOn(blocked), PlanEffect{PlanEffectNone{}});
  EXPECT_EQ(blocked, before);
}

TEST(PlanModeReducer, PaseoOutcomes) {
  auto session = paseo();
  receive(ApprovalApplyRejected{"nope"}, "ask", session);
  EXPECT_EQ(view(session).status, PlanStatus{PlanStatusFailed{"nope"}});
  // A failure with no reported mode makes the outcome unknown. That status outranks the earlier
  // rejection, which stays stored in the session, and the reported mode is cleared.
  receive(PlanApplyFailure{}, std::nullopt, session);
  EXPECT_EQ(view(session).status, PlanStatus{PlanStatusUnknown{}});
  EXPECT_EQ(session.failure, PlanFailure{PlanFailureRejected{"nope"}});
  EXPECT_EQ(session.reportedModeID, std::nullopt);
  receive(ApprovalApplyAccepted{}, "ask", session);
  EXPECT_FALSE(session.unknown);
  EXPECT_EQ(view(session).status, PlanStatus{PlanStatusNone{}});
  receive(ApprovalApplyAcceptedNotice{"later"}, "ask", session);
  EXPECT_EQ(view(session).status, PlanStatus{PlanStatusDeferredToNewSession{}});
  // A new attempt drops the notice left by the previous one.
  turnOn(session);
  EXPECT_FALSE(session.notice);
}

TEST(PlanModeReducer, OpenCodeStates) {
  auto session = openCode();
  auto v = view(session);
  EXPECT_EQ(v.chip, PlanChipPhase::off);
  EXPECT_EQ(v.menuSubtitle, "composer.plan.opencode.subtitle");
  EXPECT_EQ(v.outgoingOpenCodeAgent, std::nullopt);

  // Turning on moves the chip to armed, not on, and view names "plan" as the agent both for
  // outgoing input and for creating a session.
  EXPECT_EQ(turnOn(session), PlanEffect{PlanEffectNone{}});
  v = view(session);
  EXPECT_EQ(v.chip, PlanChipPhase::armed);
  EXPECT_EQ(v.outgoingOpenCodeAgent, "plan");
  EXPECT_EQ(v.createSessionAgent, "plan");
  EXPECT_EQ(v.placeholder, PlanPlaceholder{PlanPlaceholderIdleOnHost{"Box"}});

  receiveOpenCodeEcho("plan", session);
  EXPECT_EQ(view(session).chip, PlanChipPhase::on);

  EXPECT_EQ(turnOff(session), PlanEffect{PlanEffectNone{}});
  v = view(session);
  EXPECT_EQ(v.chip, PlanChipPhase::off);
  // After plan was on, the way back is explicit: "build" is sent, whereas an untouched session
  // sends no agent. Session creation gets no agent in either case.
  EXPECT_EQ(v.outgoingOpenCodeAgent, "build");
  EXPECT_EQ(v.createSessionAgent, std::nullopt);
  receiveOpenCodeEcho("build", session);
  EXPECT_FALSE(session.echoStale);
  EXPECT_FALSE(session.mismatch);

  // An echo of another agent while "plan" is armed is a mismatch.
  turnOn(session);
  receiveOpenCodeEcho("review", session);
  v = view(session);
  EXPECT_EQ(v.chip, PlanChipPhase::off);
  EXPECT_EQ(v.status, PlanStatus{PlanStatusMismatch{}});
  // The echoed agent replaces the armed one, so the session follows what the host says it runs.
  EXPECT_EQ(session.armedOpenCodeAgent, "review");
  // An echo without an agent clears it.
  receiveOpenCodeEcho(std::nullopt, session);
  EXPECT_FALSE(session.mismatch);

  // Echoed "plan" without anything armed still sends "plan".
  auto echoed = openCode();
  receiveOpenCodeEcho("plan", echoed);
  EXPECT_EQ(view(echoed).outgoingOpenCodeAgent, "plan");
  echoed.blockers.turnRunning = true;
  EXPECT_EQ(view(echoed).placeholder, PlanPlaceholder{PlanPlaceholderFollowUp{}});
}

TEST(PlanModeReducer, OtherEcosystemsAreHidden) {
  for (auto ecosystem : {HostEcosystem::happy, HostEcosystem::herdr, HostEcosystem::terminalOnly,
                         HostEcosystem::companion}) {
    auto session = paseo("plan");
    session.ecosystem = ecosystem;
    EXPECT_EQ(view(session), PlanModeView{});
    EXPECT_EQ(turnOn(session), PlanEffect{PlanEffectNone{}});
  }
  // Equal payloads do not make two results equal; the alternative held counts too.
  EXPECT_NE(ModelChangeResult{ModelChangeConfirmed{"m"}}, ModelChangeResult{ModelChangeRejected{"m"}});
}

}  // namespace plan_mode_test
}  // namespace varn::domain
