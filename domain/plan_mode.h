#pragma once
// Plan mode: the composer's switch that puts a conversation's agent into
// planning and takes it out again.
//
// On a Paseo host plan mode is one of the session's approval modes: turning it
// on applies that mode, turning it off applies the mode the user came from.
// On an opencode host it is an agent name: "plan" is armed for the next
// prompt and the host echoes the agent it used; leaving arms "build". Every
// other ecosystem has no plan mode.
//
// Callers hold a `PlanSession` for each conversation, update it from host
// reports, draw `PlanModeReducer::view`, call `turnOn`/`turnOff` on a
// tap, run the returned `PlanEffect`, and feed outcomes back through
// `receive` (Paseo) or `receiveOpenCodeEcho` (opencode). Nothing here is
// encoded; text comparisons are canonical.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/approval_mode.h"
#include "domain/host_ecosystem.h"
#include "domain/value_semantics.h"
#include "support/enum_names.h"

namespace varn::domain {

// Conditions that forbid toggling plan mode now.
struct PlanBlockers {
  bool turnRunning = false;
  bool offline = false;
  bool queued = false;
  bool applyInFlight = false;

  bool blocksToggle() const { return turnRunning || offline || queued || applyInFlight; }

  friend bool operator==(const PlanBlockers& a, const PlanBlockers& b);
  template <class Self = PlanBlockers>
  static auto valueFields() {
    return support::FieldTable{support::field("turnRunning", &Self::turnRunning),
                               support::field("offline", &Self::offline),
                               support::field("queued", &Self::queued),
                               support::field("applyInFlight", &Self::applyInFlight)};
  }
};

struct PlanFailureNone {
  friend bool operator==(const PlanFailureNone&, const PlanFailureNone&) { return true; }
};
struct PlanFailureRejected {
  std::optional<std::string> reason;
  friend bool operator==(const PlanFailureRejected& a, const PlanFailureRejected& b);
  template <class Self = PlanFailureRejected>
  static auto valueFields() { return support::FieldTable{support::field("reason", &Self::reason)}; }
};
// The last mode change was rejected (with the host's reason), or not.
using PlanFailure = std::variant<PlanFailureNone, PlanFailureRejected>;

// The error of a mode change whose outcome was never learned.
struct PlanApplyFailure {
  friend bool operator==(const PlanApplyFailure&, const PlanApplyFailure&) { return true; }
};

struct PlanEffectNone {
  friend bool operator==(const PlanEffectNone&, const PlanEffectNone&) { return true; }
};
struct PlanEffectApplyMode {
  std::string modeID;
  friend bool operator==(const PlanEffectApplyMode& a, const PlanEffectApplyMode& b);
  template <class Self = PlanEffectApplyMode>
  static auto valueFields() { return support::FieldTable{support::field("modeID", &Self::modeID)}; }
};
// What the caller must do after `turnOn` or `turnOff`.
using PlanEffect = std::variant<PlanEffectNone, PlanEffectApplyMode>;

// Everything the reducer knows about one conversation.
struct PlanSession {
  HostEcosystem ecosystem = HostEcosystem::paseo;
  std::vector<ApprovalMode> modes;
  std::optional<std::string> reportedModeID;
  std::optional<std::string> defaultModeID;
  std::optional<std::string> fallbackModeID;
  std::optional<std::string> armedOpenCodeAgent;
  std::optional<std::string> echoedOpenCodeAgent;
  bool echoStale = false;
  PlanBlockers blockers;
  std::string hostDisplayName;
  bool notice = false;
  PlanFailure failure = PlanFailureNone{};
  bool unknown = false;
  bool mismatch = false;

  friend bool operator==(const PlanSession& a, const PlanSession& b);
  template <class Self = PlanSession>
  static auto valueFields() {
    return support::FieldTable{support::field("ecosystem", &Self::ecosystem),
                               support::field("modes", &Self::modes),
                               support::field("reportedModeID", &Self::reportedModeID),
                               support::field("defaultModeID", &Self::defaultModeID),
                               support::field("fallbackModeID", &Self::fallbackModeID),
                               support::field("armedOpenCodeAgent", &Self::armedOpenCodeAgent),
                               support::field("echoedOpenCodeAgent", &Self::echoedOpenCodeAgent),
                               support::field("echoStale", &Self::echoStale),
                               support::field("blockers", &Self::blockers),
                               support::field("hostDisplayName", &Self::hostDisplayName),
                               support::field("notice", &Self::notice),
                               support::field("failure", &Self::failure),
                               support::field("unknown", &Self::unknown),
                               support::field("mismatch", &Self::mismatch)};
  }
};

VARN_ENUM(PlanChipPhase, hidden, off, armed, on)

struct PlanStatusNone {
  friend bool operator==(const PlanStatusNone&, const PlanStatusNone&) { return true; }
};
struct PlanStatusFailed {
  std::optional<std::string> reason;
  friend bool operator==(const PlanStatusFailed& a, const PlanStatusFailed& b);
  template <class Self = PlanStatusFailed>
  static auto valueFields() { return support::FieldTable{support::field("reason", &Self::reason)}; }
};
struct PlanStatusDeferredToNewSession {
  friend bool operator==(const PlanStatusDeferredToNewSession&, const PlanStatusDeferredToNewSession&) { return true; }
};
struct PlanStatusNoFallback {
  friend bool operator==(const PlanStatusNoFallback&, const PlanStatusNoFallback&) { return true; }
};
struct PlanStatusUnknown {
  friend bool operator==(const PlanStatusUnknown&, const PlanStatusUnknown&) { return true; }
};
struct PlanStatusMismatch {
  friend bool operator==(const PlanStatusMismatch&, const PlanStatusMismatch&) { return true; }
};
// The status line under the composer.
using PlanStatus = std::variant<PlanStatusNone, PlanStatusFailed, PlanStatusDeferredToNewSession, PlanStatusNoFallback,
                                PlanStatusUnknown, PlanStatusMismatch>;

struct PlanPlaceholderIdleOnHost {
  std::string hostDisplayName;
  friend bool operator==(const PlanPlaceholderIdleOnHost& a, const PlanPlaceholderIdleOnHost& b);
  template <class Self = PlanPlaceholderIdleOnHost>
  static auto valueFields() {
    return support::FieldTable{support::field("hostDisplayName", &Self::hostDisplayName)};
  }
};
struct PlanPlaceholderHostDefault {
  friend bool operator==(const PlanPlaceholderHostDefault&, const PlanPlaceholderHostDefault&) { return true; }
};
struct PlanPlaceholderFollowUp {
  friend bool operator==(const PlanPlaceholderFollowUp&, const PlanPlaceholderFollowUp&) { return true; }
};
// The placeholder of the composer's text field.
using PlanPlaceholder = std::variant<PlanPlaceholderIdleOnHost, PlanPlaceholderHostDefault, PlanPlaceholderFollowUp>;

// What the composer draws.
struct PlanModeView {
  PlanChipPhase chip = PlanChipPhase::hidden;
  bool closeEnabled = false;
  bool menuVisible = false;
  bool menuEnabled = false;
  std::optional<std::string> menuSubtitle;
  PlanStatus status = PlanStatusNone{};
  std::vector<ApprovalMode> capsuleModes;
  bool capsuleFrozen = false;
  std::optional<std::string> capsuleModeID;
  PlanPlaceholder placeholder = PlanPlaceholderHostDefault{};
  std::optional<std::string> outgoingOpenCodeAgent;
  std::optional<std::string> createSessionAgent;

  friend bool operator==(const PlanModeView& a, const PlanModeView& b);
  template <class Self = PlanModeView>
  static auto valueFields() {
    return support::FieldTable{support::field("chip", &Self::chip),
                               support::field("closeEnabled", &Self::closeEnabled),
                               support::field("menuVisible", &Self::menuVisible),
                               support::field("menuEnabled", &Self::menuEnabled),
                               support::field("menuSubtitle", &Self::menuSubtitle),
                               support::field("status", &Self::status),
                               support::field("capsuleModes", &Self::capsuleModes),
                               support::field("capsuleFrozen", &Self::capsuleFrozen),
                               support::field("capsuleModeID", &Self::capsuleModeID),
                               support::field("placeholder", &Self::placeholder),
                               support::field("outgoingOpenCodeAgent", &Self::outgoingOpenCodeAgent),
                               support::field("createSessionAgent", &Self::createSessionAgent)};
  }
};

struct ModelChangeConfirmed {
  std::string modelID;
  friend bool operator==(const ModelChangeConfirmed& a, const ModelChangeConfirmed& b);
  template <class Self = ModelChangeConfirmed>
  static auto valueFields() { return support::FieldTable{support::field("modelID", &Self::modelID)}; }
};
struct ModelChangeRejected {
  std::string code;
  friend bool operator==(const ModelChangeRejected& a, const ModelChangeRejected& b);
  template <class Self = ModelChangeRejected>
  static auto valueFields() { return support::FieldTable{support::field("code", &Self::code)}; }
};
struct ModelChangeUnknown {
  friend bool operator==(const ModelChangeUnknown&, const ModelChangeUnknown&) { return true; }
};
// The answer to a change of a session's model.
using ModelChangeResult = std::variant<ModelChangeConfirmed, ModelChangeRejected, ModelChangeUnknown>;

namespace PlanModeReducer {

// The menu subtitle of an opencode conversation (a localisation key).
inline constexpr std::string_view kOpenCodeSubtitle = "composer.plan.opencode.subtitle";

// The mode whose id is "plan"; else the one planning mode when there is
// exactly one; else none.
std::optional<ApprovalMode> planEntry(const std::vector<ApprovalMode>& modes);

PlanModeView view(const PlanSession& session);

// Both leave the session unchanged and answer `none` unless the view allows
// the toggle.
PlanEffect turnOn(PlanSession& session);
PlanEffect turnOff(PlanSession& session);

// Records the outcome of a Paseo mode change and the mode the host now reports.
void receive(const ApprovalApplyOutcome& outcome, const std::optional<std::string>& reportedModeID,
             PlanSession& session);
void receive(PlanApplyFailure failure, const std::optional<std::string>& reportedModeID, PlanSession& session);

// Records the agent an opencode host echoed.
void receiveOpenCodeEcho(const std::optional<std::string>& agent, PlanSession& session);

}  // namespace PlanModeReducer

}  // namespace varn::domain
