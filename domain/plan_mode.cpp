/*
 * Derives what the composer shows for plan mode from a PlanSession, and changes that session on
 * taps and host reports. The view is computed afresh by ecosystem, and turnOn and turnOff consult
 * it first, so a toggle it forbids changes nothing. On a Paseo host a toggle hands back a mode to
 * apply, and plan counts as on only when the reported mode is the plan mode. On opencode a toggle
 * arms an agent name in the session, and echoStale makes that name outrank the last echo until
 * receiveOpenCodeEcho stores a new one.
 */
#include "domain/plan_mode.h"

namespace varn::domain {

namespace PlanModeReducer {

namespace {

constexpr std::string_view kPlanAgent = "plan";
constexpr std::string_view kBuildAgent = "build";
// Full-width colon between a plan mode's label and its detail.
constexpr std::string_view kSubtitleSeparator = "\xEF\xBC\x9A";

bool equalsText(const std::optional<std::string>& text, std::string_view expected) {
  return text && textEquals(*text, expected);
}

PlanModeView hiddenView() { return PlanModeView{}; }

// The mode to return to when plan mode is left.
std::optional<std::string> fallbackTarget(const PlanSession& session, const ApprovalMode& plan) {
  // A candidate equal to the plan mode is passed over, since applying it would not leave plan
  // mode. With fallback "plan" and default "auto" the result is "auto"; with both "plan" there is
  // none, and the close button stays disabled.
  if (session.fallbackModeID && !textEquals(*session.fallbackModeID, plan.id)) return session.fallbackModeID;
  if (session.defaultModeID && !textEquals(*session.defaultModeID, plan.id)) return session.defaultModeID;
  return std::nullopt;
}

PlanModeView paseoView(const PlanSession& session) {
  const auto plan = planEntry(session.modes);
  if (!plan) return hiddenView();
  const bool on = equalsText(session.reportedModeID, plan->id);
  const auto fallback = fallbackTarget(session, *plan);
  const bool blocked = session.blockers.blocksToggle();

  PlanModeView view;
  view.chip = on ? PlanChipPhase::on : PlanChipPhase::off;
  view.closeEnabled = on && !blocked && fallback.has_value();
  view.menuVisible = true;
  view.menuEnabled = !blocked;
  view.menuSubtitle = plan->detail ? plan->label + std::string(kSubtitleSeparator) + *plan->detail : plan->label;
  // The first match wins. Unknown must come first because receiving a PlanApplyFailure leaves an
  // earlier notice or rejection in place, which would otherwise be shown as the latest outcome.
  if (session.unknown) {
    view.status = PlanStatusUnknown{};
  } else if (session.notice) {
    view.status = PlanStatusDeferredToNewSession{};
  } else if (const auto* rejected = std::get_if<PlanFailureRejected>(&session.failure)) {
    view.status = PlanStatusFailed{rejected->reason};
  } else if (on && !fallback) {
    view.status = PlanStatusNoFallback{};
  }
  for (const auto& mode : session.modes) {
    if (!textEquals(mode.id, plan->id)) view.capsuleModes.push_back(mode);
  }
  view.capsuleFrozen = on;
  // The plan mode is left out of capsuleModes, so while it is on the capsule shows the mode that
  // leaving would apply. It is empty when there is no fallback.
  view.capsuleModeID = on ? fallback : session.reportedModeID;
  if (on) {
    view.placeholder = session.blockers.turnRunning ? PlanPlaceholder{PlanPlaceholderFollowUp{}}
                                                    : PlanPlaceholder{PlanPlaceholderIdleOnHost{session.hostDisplayName}};
  }
  return view;
}

// After a toggle the old echo says nothing about the new choice. With "plan" echoed and "build"
// then armed, the stale flag makes this false at once, without waiting for the host.
bool openCodeInPlan(const PlanSession& session) {
  return session.echoStale ? equalsText(session.armedOpenCodeAgent, kPlanAgent)
                           : equalsText(session.echoedOpenCodeAgent, kPlanAgent);
}

PlanModeView openCodeView(const PlanSession& session) {
  const bool inPlan = openCodeInPlan(session);
  const bool blocked = session.blockers.blocksToggle();
  PlanModeView view;
  view.chip = !inPlan ? PlanChipPhase::off : (session.echoStale ? PlanChipPhase::armed : PlanChipPhase::on);
  view.closeEnabled = inPlan && !blocked;
  view.menuVisible = true;
  view.menuEnabled = !blocked;
  view.menuSubtitle = std::string(kOpenCodeSubtitle);
  if (session.mismatch) view.status = PlanStatusMismatch{};
  if (inPlan) {
    view.placeholder = session.blockers.turnRunning ? PlanPlaceholder{PlanPlaceholderFollowUp{}}
                                                    : PlanPlaceholder{PlanPlaceholderIdleOnHost{session.hostDisplayName}};
  }
  // An armed agent stays set after its echo arrives, so it keeps going out with later prompts.
  // Leaving plan therefore sends "build" explicitly. With nothing armed, an echoed "plan" is
  // carried on, and any other echo sends no agent.
  if (session.armedOpenCodeAgent) {
    view.outgoingOpenCodeAgent = session.armedOpenCodeAgent;
  } else if (equalsText(session.echoedOpenCodeAgent, kPlanAgent)) {
    view.outgoingOpenCodeAgent = std::string(kPlanAgent);
  }
  if (inPlan) view.createSessionAgent = std::string(kPlanAgent);
  return view;
}

void clearOutcome(PlanSession& session) {
  session.notice = false;
  session.failure = PlanFailureNone{};
  session.unknown = false;
}

}  // namespace

// The id is searched through the whole list first, so a mode called "plan" wins even when another
// planning mode precedes it or several exist.
std::optional<ApprovalMode> planEntry(const std::vector<ApprovalMode>& modes) {
  for (const auto& mode : modes) {
    if (textEquals(mode.id, kPlanAgent)) return mode;
  }
  const ApprovalMode* planning = nullptr;
  for (const auto& mode : modes) {
    if (!mode.isPlanning()) continue;
    if (planning) return std::nullopt;  // two or more: ambiguous
    planning = &mode;
  }
  if (planning) return *planning;
  return std::nullopt;
}

PlanModeView view(const PlanSession& session) {
  switch (session.ecosystem) {
    case HostEcosystem::paseo: return paseoView(session);
    case HostEcosystem::opencode: return openCodeView(session);
    default: return hiddenView();
  }
}

PlanEffect turnOn(PlanSession& session) {
  const auto current = view(session);
  if (!current.menuVisible || !current.menuEnabled) return PlanEffectNone{};
  clearOutcome(session);
  session.mismatch = false;
  if (session.ecosystem == HostEcosystem::opencode) {
    session.armedOpenCodeAgent = std::string(kPlanAgent);
    session.echoStale = true;
    return PlanEffectNone{};
  }
  const auto plan = planEntry(session.modes);  // present: the menu is visible
  // Remembers the mode to come back to before plan replaces it. With no reported mode an older
  // fallback is dropped, so leaving uses the default mode. If plan is already reported, the
  // fallback is kept, because overwriting it with the plan id would lose the way back.
  if (!session.reportedModeID) {
    session.fallbackModeID.reset();
  } else if (!textEquals(*session.reportedModeID, plan->id)) {
    session.fallbackModeID = session.reportedModeID;
  }
  return PlanEffectApplyMode{plan->id};
}

PlanEffect turnOff(PlanSession& session) {
  const auto current = view(session);
  if (!current.closeEnabled) return PlanEffectNone{};
  if (session.ecosystem == HostEcosystem::opencode) {
    session.armedOpenCodeAgent = std::string(kBuildAgent);
    session.echoStale = true;
    session.mismatch = false;
    return PlanEffectNone{};
  }
  // Both dereferences rely on closeEnabled, which on this path holds only when a plan entry and a
  // fallback exist. Loosening that condition in paseoView would break them.
  const auto fallback = fallbackTarget(session, *planEntry(session.modes));
  clearOutcome(session);
  return PlanEffectApplyMode{*fallback};
}

void receive(const ApprovalApplyOutcome& outcome, const std::optional<std::string>& reportedModeID,
             PlanSession& session) {
  session.reportedModeID = reportedModeID;
  if (std::holds_alternative<ApprovalApplyAcceptedNotice>(outcome)) {
    session.notice = true;
    session.failure = PlanFailureNone{};
  } else if (const auto* rejected = std::get_if<ApprovalApplyRejected>(&outcome)) {
    session.notice = false;
    session.failure = PlanFailureRejected{rejected->reason};
  } else {
    session.notice = false;
    session.failure = PlanFailureNone{};
  }
  session.unknown = false;
}

// The outcome is not known, so notice and failure keep their values and only the unknown flag is
// raised. The next known outcome or an allowed turnOn clears it.
void receive(PlanApplyFailure, const std::optional<std::string>& reportedModeID, PlanSession& session) {
  session.reportedModeID = reportedModeID;
  session.unknown = true;
}

void receiveOpenCodeEcho(const std::optional<std::string>& agent, PlanSession& session) {
  session.echoedOpenCodeAgent = agent;
  session.echoStale = false;
  // The host's answer wins over the armed choice. If "plan" was armed and "build" comes back,
  // mismatch is set and "build" becomes the armed agent, so the next prompt does not ask for
  // "plan" again. An echo without an agent is no mismatch and leaves the armed name alone.
  if (session.armedOpenCodeAgent && agent && !textEquals(*session.armedOpenCodeAgent, *agent)) {
    session.mismatch = true;
    session.armedOpenCodeAgent = agent;
  } else {
    session.mismatch = false;
  }
}

}  // namespace PlanModeReducer

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(PlanBlockers)
VARN_DOMAIN_DEFINE_EQUALS(PlanFailureRejected)
VARN_DOMAIN_DEFINE_EQUALS(PlanEffectApplyMode)
VARN_DOMAIN_DEFINE_EQUALS(PlanSession)
VARN_DOMAIN_DEFINE_EQUALS(PlanStatusFailed)
VARN_DOMAIN_DEFINE_EQUALS(PlanPlaceholderIdleOnHost)
VARN_DOMAIN_DEFINE_EQUALS(PlanModeView)
VARN_DOMAIN_DEFINE_EQUALS(ModelChangeConfirmed)
VARN_DOMAIN_DEFINE_EQUALS(ModelChangeRejected)

}  // namespace varn::domain
