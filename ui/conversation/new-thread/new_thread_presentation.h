#pragma once
// The rules by which the new-thread screen turns the form model's values into
// what it shows, and the identifiers its controls carry. Everything here is a
// function of its arguments: localisation keys come back as keys, except
// where a rule resolves a text itself (the occupied-branch labels and the
// validation texts).
//
// Branch options follow the hosts' own markers: the disabled reason
// "occupied" marks a branch that another worktree has checked out (it may
// still be the base of a new branch), "refs/remotes/origin/HEAD" is the
// remote's symbolic head (never listed), and an id under "refs/remotes/" is a
// remote-tracking branch.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "domain/project_creation.h"
#include "domain/thread_creation_availability.h"
#include "domain/thread_creation_rules.h"
#include "domain/thread_creation_status.h"
#include "domain/thread_selection.h"
#include "session/creation_records.h"
#include "session/new_thread_rules.h"

namespace varn::ui::conversation {

// The accessibility identifiers of the new-thread screen. The styles are
// mixed on purpose: automation and the hosts' tooling look them up as written.
namespace NewThreadAX {
inline constexpr std::string_view open = "home.new-thread";
inline constexpr std::string_view openProjectCreation = "new-thread.create-project";
inline constexpr std::string_view projectName = "new-thread.project-name";
inline constexpr std::string_view submitProjectCreation = "new-thread.create-project.submit";
inline constexpr std::string_view host = "new-thread.host";
inline constexpr std::string_view project = "new-thread.project";
inline constexpr std::string_view mode = "new-thread.mode";
inline constexpr std::string_view branch = "new-thread.branch";
inline constexpr std::string_view provider = "new-thread.provider";
inline constexpr std::string_view model = "new-thread.model";
inline constexpr std::string_view send = "new-thread.send";
inline constexpr std::string_view title = "new-thread.title";
inline constexpr std::string_view status = "new-thread.status";
inline constexpr std::string_view environment = "new-thread.environment";
inline constexpr std::string_view selectorList = "new-thread.selector-list";
inline constexpr std::string_view selectorRetry = "new-thread.selector-retry";
inline constexpr std::string_view projectEmpty = "new-thread.empty-project";
inline constexpr std::string_view failureArea = "new-thread.failure-area";
inline constexpr std::string_view failureRetry = "new-thread.failure-retry";
inline constexpr std::string_view branchCreate = "new-thread.branch.create";
inline constexpr std::string_view branchNewName = "new-thread.branch.new-name";
inline constexpr std::string_view branchNewBase = "new-thread.branch.new-base";
inline constexpr std::string_view branchNewConfirm = "new-thread.branch.new-confirm";
inline constexpr std::string_view clearDraft = "new-thread.clear-draft";
std::string resumeCreation(std::string_view id);
std::string selectorOption(std::string_view id);
std::string providerStatus(std::string_view id);
}  // namespace NewThreadAX

namespace NewThreadPresentation {

struct CreationFailureCopy {
  std::string titleKey;
  std::string reasonKey;
  friend bool operator==(const CreationFailureCopy&, const CreationFailureCopy&) = default;
};

struct ThreadOptionSection {
  std::string headerKey;
  std::vector<domain::ThreadOption> options;
  friend bool operator==(const ThreadOptionSection&, const ThreadOptionSection&) = default;
};

// What the model list of the agent-to-model cascade shows.
struct CascadeModelFrame {
  std::optional<std::string> providerTitle;
  std::vector<domain::ThreadOption> options;
  bool loading = false;
  bool failed = false;
  friend bool operator==(const CascadeModelFrame&, const CascadeModelFrame&) = default;
};

inline constexpr std::string_view originHEADOptionID = "refs/remotes/origin/HEAD";
inline constexpr std::string_view occupiedMarker = "occupied";
inline constexpr std::string_view remotePrefix = "refs/remotes/";

// No creation yet, or the creation failed: the form (selectors, provider and
// model controls) is on screen. All three appear and disappear together.
bool showsSelectors(const std::optional<session::CreationProgress>& progress);
bool showsModelControl(const std::optional<session::CreationProgress>& progress);
bool showsProviderControl(const std::optional<session::CreationProgress>& progress);

// Codes are compared exactly, letter case included.
CreationFailureCopy creationFailureCopy(const std::optional<std::string>& code);

// Local, then remote branches, each kept in input order; the query is trimmed
// and matched against title or id, ignoring case as `languageTag` folds it.
std::vector<ThreadOptionSection> branchSections(const std::vector<domain::ThreadOption>& options,
                                                std::string_view matching, std::string_view languageTag);

// The localised occupied text for the marker, any other reason unchanged.
std::string disabledReasonText(std::string_view reason);
bool isBranchOffBaseEligible(const domain::ThreadOption& option);
std::optional<std::string> defaultBranchOffBaseID(const std::vector<domain::ThreadOption>& options);
std::string branchOffBaseTitle(const domain::ThreadOption& option);

std::optional<std::string> providerStatusKey(const domain::ProviderChoice& choice);
bool providerRowSelectable(const domain::ProviderChoice& choice);

CascadeModelFrame cascadeModelFrame(const std::optional<std::string>& pendingProviderID,
                                    const std::optional<std::string>& selectedProviderID,
                                    const std::optional<std::string>& catalogProviderID,
                                    const std::optional<std::string>& pendingProviderTitle,
                                    const std::optional<std::string>& selectedProviderTitle,
                                    const std::vector<domain::ThreadOption>& modelOptions, bool choicesInFlight,
                                    bool loadFailed);

// The draft's host when offered, else the first default host, else the first.
std::optional<std::string> initialEnvironmentHost(const std::vector<domain::ThreadOption>& hosts,
                                                  const std::optional<std::string>& draftHostID);

// The keys of a validation code's short and detail texts, and the texts.
std::string validationTextKey(domain::ThreadValidationCode code);
std::string validationDetailTextKey(domain::ThreadValidationCode code);
std::string validationText(domain::ThreadValidationCode code);
std::string validationDetailText(domain::ThreadValidationCode code);

// The row the form scrolls to when its errors change: the row of the first
// error that is not about images (those have no row). The agent has no row
// of its own: the model row shows its error, so an agent's error scrolls
// there. None otherwise.
std::optional<domain::ThreadField> scrollTargetField(const std::vector<domain::ThreadValidationError>& errors);

}  // namespace NewThreadPresentation

// Which staged selector rows (host, project, mode, branch, model) are
// revealed: host alone until a host is selected, then host and project until
// a project is selected, then all five.
namespace NewThreadSelectorStaging {
struct Field {
  bool selected = false;
  bool hasDefault = false;
  bool loading = false;
  bool hasDisplayedOptions = false;
  friend bool operator==(const Field&, const Field&) = default;
};
inline constexpr domain::ThreadField stagedFields[] = {domain::ThreadField::host, domain::ThreadField::project,
                                                       domain::ThreadField::mode, domain::ThreadField::branch,
                                                       domain::ThreadField::model};
std::vector<domain::ThreadField> visibleFields(const std::map<domain::ThreadField, Field>& fields);
// A field that still loads while nothing is selected, defaulted or shown for it.
bool spinning(const std::map<domain::ThreadField, Field>& fields, domain::ThreadField field, bool visible,
              bool localBranchSettled);
}  // namespace NewThreadSelectorStaging

// The per-field constants of the selector rows.
namespace NewThreadRows {
std::string_view glyph(domain::ThreadField field);
std::string titleKey(domain::ThreadField field, domain::ThreadWorkMode mode);
std::string_view axIdentifier(domain::ThreadField field);
// The key of a git refresh failure's row text.
std::string_view gitFailureKey(session::GitRefreshFailure failure);
}  // namespace NewThreadRows

// The three stages of a running creation (workspace, agent, conversation).
namespace CreationEnvironmentPresentation {
enum class StageState { complete, current, pending };
std::vector<StageState> states(const std::optional<domain::ThreadCreationStatus::Phase>& phase);
std::string_view stageLabelKey(std::size_t index);
std::string_view stateTextKey(StageState state);
std::string_view titleKey(const std::optional<domain::ThreadCreationStatus::Phase>& phase, bool confirming,
                          bool worktree);
}  // namespace CreationEnvironmentPresentation

// Where a selector panel sits over the page, from the page size, the row's
// frame and what its content measured.
namespace NewThreadPanelPlacement {
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};
struct Placement {
  double width = 0;
  double maxHeight = 0;
  double topOffset = 0;
  bool opensUpward = false;
  double spaceAbove = 0;  // the frame height of an upward panel
  double leading = 0;     // the panel's leading edge in the page
  friend bool operator==(const Placement&, const Placement&) = default;
};
// How far the screen's one column (the conversation's) stands in from either
// edge of the page: nothing while the page is no wider than the column.
double columnInset(double pageWidth);
Placement place(domain::ThreadField field, double pageWidth, double pageHeight, const Rect& row,
                std::optional<double> contentHeight, std::optional<double> compactBranchHeight);
// The branch panel's height when the list is short (one to four branches and
// choices loaded), else none.
std::optional<double> compactBranchPanelHeight(const std::vector<domain::ThreadOption>& branchOptions,
                                               bool choicesLoadFailed, std::optional<double> contentHeight,
                                               bool worktree, double inlineSpacing);
}  // namespace NewThreadPanelPlacement

// How a selector panel comes and goes: a fade, with a scale from 0.8 unless
// motion is reduced. Opening follows a critically damped spring (response
// 0.28 s), drawn as the cubic Bézier that stays closest to it; closing eases
// in over 0.2 s; with reduced motion both ease in and out over 0.16 s.
namespace NewThreadPanelMotion {
struct Motion {
  double seconds = 0;
  std::array<double, 4> curve{};  // the Bézier's control points x1, y1, x2, y2
  double startScale = 1;          // the scale it opens from and closes to
  friend bool operator==(const Motion&, const Motion&) = default;
};
Motion of(bool reduceMotion, bool closing);
// How far the motion is `seconds` after it started, 0 to 1.
double progressAt(const Motion& motion, double seconds);
// The spring the opening stands for: 1 − (1 + ωt)·e^(−ωt), ω = 2π / 0.28 s.
double springProgress(double seconds);
}  // namespace NewThreadPanelMotion

// The selector list's row and footer rules.
namespace NewThreadSelectorListRules {
struct RowState {
  bool placeholder = false;  // an enabled provider that is still loading
  std::optional<std::string> statusKey;
  bool blocked = false;
  // The trailing issue button's title: the status text, else the reason text.
  std::optional<std::string> reasonText;
};
RowState row(const domain::ThreadOption& option, const std::optional<domain::ProviderChoice>& choice, bool failed,
             bool retainOptionRowsOnFailure);
std::vector<domain::ThreadOption> pickerOptions(const std::vector<domain::ThreadOption>& options, bool grouped,
                                                std::string_view languageTag);
bool showsBranchSearch(bool grouped, bool failed, std::size_t pickerOptionCount, std::string_view rawQuery);
std::vector<domain::ThreadOption> eligibleBases(const std::vector<domain::ThreadOption>& pickerOptions);
std::optional<std::string> base(const std::vector<domain::ThreadOption>& eligible,
                                const std::optional<std::string>& selectedID);
double panelHeight(double listHeight, double headerHeight, bool headerShown, double footerHeight, bool footerShown);
// What a row reads as after its title: the localised "common.ok" for the
// selected option, otherwise the option's title.
std::string accessibleValue(const domain::ThreadOption& option, const std::optional<std::string>& selectedID);
// Qt Quick's accessibility gives an item a name and a description but no
// value, so a row says its value in its description, followed by its hint
// (the status text) when it has one.
std::string accessibleDescription(std::string_view value, std::string_view hint);
}  // namespace NewThreadSelectorListRules

namespace ProjectCreationTexts {
std::string_view failureKey(domain::ProjectCreation::Failure failure);
}

}  // namespace varn::ui::conversation
