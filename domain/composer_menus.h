#pragma once
// The composer's menus and its row of tool buttons. Rules for: the plan pill
// (tap, dismiss); the modes the approval menu offers; the effort sheet's
// contents; the session change each menu choice asks for; whether skills
// appear; how the goal command enters the draft; the send slot's face; the
// tool buttons in the row.
//
// A mode is a planning mode when its tier is `planning`.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/approval_mode.h"
#include "domain/value_semantics.h"
#include "support/enum_names.h"

namespace varn::domain {

struct PlanTapApply {
  std::string modeID;
  friend bool operator==(const PlanTapApply& a, const PlanTapApply& b);
  template <class Self = PlanTapApply>
  static auto valueFields() { return support::FieldTable{support::field("modeID", &Self::modeID)}; }
};
struct PlanTapUnavailable {
  friend bool operator==(const PlanTapUnavailable&, const PlanTapUnavailable&) { return true; }
};
// What a tap on the plan command does.
using PlanTap = std::variant<PlanTapApply, PlanTapUnavailable>;

struct PlanDismissApply {
  std::string modeID;
  friend bool operator==(const PlanDismissApply& a, const PlanDismissApply& b);
  template <class Self = PlanDismissApply>
  static auto valueFields() { return support::FieldTable{support::field("modeID", &Self::modeID)}; }
};
struct PlanDismissCannotRestore {
  friend bool operator==(const PlanDismissCannotRestore&, const PlanDismissCannotRestore&) { return true; }
};
// What dismissing the plan pill does.
using PlanDismiss = std::variant<PlanDismissApply, PlanDismissCannotRestore>;

struct SessionConfigMode {
  std::string modeID;
  friend bool operator==(const SessionConfigMode& a, const SessionConfigMode& b);
  template <class Self = SessionConfigMode>
  static auto valueFields() { return support::FieldTable{support::field("modeID", &Self::modeID)}; }
};
struct SessionConfigThinking {
  std::string optionID;
  friend bool operator==(const SessionConfigThinking& a, const SessionConfigThinking& b);
  template <class Self = SessionConfigThinking>
  static auto valueFields() { return support::FieldTable{support::field("optionID", &Self::optionID)}; }
};
// A change of a session's configuration chosen in a menu.
using SessionConfigChange = std::variant<SessionConfigMode, SessionConfigThinking>;

struct EffortSheetModel {
  std::string title;
  std::vector<ThinkingStop> stops;
  std::optional<std::string> selectedID;
  friend bool operator==(const EffortSheetModel& a, const EffortSheetModel& b);
  template <class Self = EffortSheetModel>
  static auto valueFields() {
    return support::FieldTable{support::field("title", &Self::title),
                               support::field("stops", &Self::stops),
                               support::field("selectedID", &Self::selectedID)};
  }
};

VARN_ENUM(ComposerPosture, idle, focused)
VARN_ENUM(ComposerSlot, none, send, sendDisabled, stop)
VARN_ENUM(ComposerTool, plus, planPill, spacer, gauge, mic, slot)

namespace ComposerMenus {

// The first planning mode, or `unavailable`.
PlanTap planTap(const std::vector<ApprovalMode>& modes);

// The current mode is a planning mode of the list.
bool showsPlanPill(const std::optional<std::string>& currentModeID, const std::vector<ApprovalMode>& modes);

// Back to the recorded mode, else to the default mode, when that mode is in
// the list and not a planning mode; else `cannotRestore`.
PlanDismiss planDismiss(const std::optional<std::string>& recordedModeID, const std::optional<std::string>& defaultModeID,
                        const std::vector<ApprovalMode>& modes);

// The modes that are not planning modes, in order.
std::vector<ApprovalMode> approvalModes(const std::vector<ApprovalMode>& modes);

// The model's title, followed by the label of the current stop when the
// catalog names one of its stops.
EffortSheetModel effortSheet(const ThinkingCatalog& catalog);

SessionConfigChange thinkingChange(std::string optionID);
SessionConfigChange modeChange(std::string modeID);

bool offersSkills(bool skillsAdmitted, const std::optional<std::string>& hostID);

// "/goal" for an empty draft; the draft unchanged when it begins with "/goal";
// otherwise "/goal " followed by the draft.
std::string goalDraft(std::string_view current);

}  // namespace ComposerMenus

namespace ComposerPostureRules {

// `send` for a draft that is not blank (or may go with images alone), else
// `stop` while a turn runs, else `sendDisabled` when focused, else `none`.
ComposerSlot slot(std::string_view draft, bool turnActive, bool focused, bool imageOnlyEligible);

std::vector<ComposerTool> focusedTools(bool showsPlan, bool showsMic);
std::vector<ComposerTool> idleTools(bool showsMic, ComposerSlot slot);

}  // namespace ComposerPostureRules

}  // namespace varn::domain
