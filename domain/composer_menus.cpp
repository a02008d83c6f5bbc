/*
 * Decides what the composer's menus and tool row show and which change a choice asks for. Each
 * function works from its arguments alone and keeps no state, so the caller supplies the current
 * mode list, catalog or draft every time. Ids are compared with textEquals() rather than byte by
 * byte.
 */
#include "domain/composer_menus.h"

#include "support/text.h"

namespace varn::domain {

namespace {

// The result points into `modes`, so it is valid only while that vector lives unchanged; null
// means no mode has the id.
const ApprovalMode* firstWithID(const std::vector<ApprovalMode>& modes, std::string_view id) {
  for (const auto& mode : modes) {
    if (textEquals(mode.id, id)) return &mode;
  }
  return nullptr;
}

// An id that is absent, no longer listed or that of a planning mode fails. Restoring a planning
// mode would leave the user in the plan they just dismissed.
bool isRestorable(const std::optional<std::string>& id, const std::vector<ApprovalMode>& modes) {
  if (!id) return false;
  const ApprovalMode* mode = firstWithID(modes, *id);
  return mode && !mode->isPlanning();
}

}  // namespace

namespace ComposerMenus {

PlanTap planTap(const std::vector<ApprovalMode>& modes) {
  for (const auto& mode : modes) {
    if (mode.isPlanning()) return PlanTapApply{mode.id};
  }
  return PlanTapUnavailable{};
}

bool showsPlanPill(const std::optional<std::string>& currentModeID, const std::vector<ApprovalMode>& modes) {
  if (!currentModeID) return false;
  // Looks past the first mode with this id, so with duplicate ids one planning mode among them is
  // enough.
  for (const auto& mode : modes) {
    if (textEquals(mode.id, *currentModeID) && mode.isPlanning()) return true;
  }
  return false;
}

PlanDismiss planDismiss(const std::optional<std::string>& recordedModeID, const std::optional<std::string>& defaultModeID,
                        const std::vector<ApprovalMode>& modes) {
  // The recorded mode is tried first; a true result also proves that the optional holds a value.
  if (isRestorable(recordedModeID, modes)) return PlanDismissApply{*recordedModeID};
  if (isRestorable(defaultModeID, modes)) return PlanDismissApply{*defaultModeID};
  return PlanDismissCannotRestore{};
}

std::vector<ApprovalMode> approvalModes(const std::vector<ApprovalMode>& modes) {
  std::vector<ApprovalMode> result;
  for (const auto& mode : modes) {
    if (!mode.isPlanning()) result.push_back(mode);
  }
  return result;
}

EffortSheetModel effortSheet(const ThinkingCatalog& catalog) {
  EffortSheetModel model{catalog.modelTitle.value_or(std::string()), catalog.stops, std::nullopt};
  // Without a current id, or with one that matches no stop, the sheet keeps the plain title and
  // has no selection.
  if (catalog.stops.empty() || !catalog.currentID) return model;
  for (const auto& stop : catalog.stops) {
    if (!textEquals(stop.id, *catalog.currentID)) continue;
    model.selectedID = catalog.currentID;
    // Title "Alpha" and stop "High" give "Alpha High"; without a model title it is just "High",
    // with no leading blank.
    model.title = model.title.empty() ? stop.label : model.title + " " + stop.label;
    break;
  }
  return model;
}

SessionConfigChange thinkingChange(std::string optionID) { return SessionConfigThinking{std::move(optionID)}; }
SessionConfigChange modeChange(std::string modeID) { return SessionConfigMode{std::move(modeID)}; }

bool offersSkills(bool skillsAdmitted, const std::optional<std::string>& hostID) {
  return skillsAdmitted && hostID && !hostID->empty();
}

std::string goalDraft(std::string_view current) {
  constexpr std::string_view kGoal = "/goal";
  if (current.empty()) return std::string(kGoal);
  // A plain prefix test, so "/goals" is left unchanged as well.
  if (current.starts_with(kGoal)) return std::string(current);
  return std::string(kGoal) + " " + std::string(current);
}

}  // namespace ComposerMenus

namespace ComposerPostureRules {

ComposerSlot slot(std::string_view draft, bool turnActive, bool focused, bool imageOnlyEligible) {
  // Comes before the running turn, so a typed draft shows send rather than stop; a draft of white
  // space alone does not count.
  if (!support::isBlank(draft) || imageOnlyEligible) return ComposerSlot::send;
  if (turnActive) return ComposerSlot::stop;
  if (focused) return ComposerSlot::sendDisabled;
  return ComposerSlot::none;
}

std::vector<ComposerTool> focusedTools(bool showsPlan, bool showsMic) {
  std::vector<ComposerTool> tools{ComposerTool::plus};
  if (showsPlan) tools.push_back(ComposerTool::planPill);
  tools.push_back(ComposerTool::spacer);
  tools.push_back(ComposerTool::gauge);
  if (showsMic) tools.push_back(ComposerTool::mic);
  tools.push_back(ComposerTool::slot);
  return tools;
}

// Leaves out the plan pill and gauge of the focused row, and drops the slot when it has nothing to
// show.
std::vector<ComposerTool> idleTools(bool showsMic, ComposerSlot slot) {
  std::vector<ComposerTool> tools{ComposerTool::plus, ComposerTool::spacer};
  if (showsMic) tools.push_back(ComposerTool::mic);
  if (slot != ComposerSlot::none) tools.push_back(ComposerTool::slot);
  return tools;
}

}  // namespace ComposerPostureRules

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(PlanTapApply)
VARN_DOMAIN_DEFINE_EQUALS(PlanDismissApply)
VARN_DOMAIN_DEFINE_EQUALS(SessionConfigMode)
VARN_DOMAIN_DEFINE_EQUALS(SessionConfigThinking)
VARN_DOMAIN_DEFINE_EQUALS(EffortSheetModel)

}  // namespace varn::domain
