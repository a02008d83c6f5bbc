/*
 * Turns new-thread state into what a screen shows: text keys, option rows, creation stages, panel
 * geometry and animation progress. The functions work on the values passed in and keep no mutable
 * state, so no order of calls is needed between them. Some return text keys and others return
 * resolved text, and a caller has to know which it got or a raw key reaches the screen. Branch
 * lists go through `branchSections`, which the picker's flat list and the compact panel's height
 * both build on, so the two agree on which branches count and how they are grouped.
 */
#include "ui/conversation/new-thread/new_thread_presentation.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <utility>
#include <variant>

#include "support/enum_names.h"
#include "support/text.h"
#include "ui/conversation/composer/attention_layout.h"
#include "ui/conversation/localized_text.h"
#include "ui/conversation/text_containment.h"
#include "ui/conversation/text_isolation.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui::conversation {

using domain::ThreadField;
using domain::ThreadOption;
using domain::ThreadValidationCode;

namespace {

// Resolves at the call and returns a plain string, which won't follow a later change of language;
// code that keeps a text for long should keep its key.
std::string presentationText(std::string_view key) { return LocalizedText{std::string(key), {}}.resolved(); }

// `substr` clamps the length, so a text shorter than the prefix compares unequal instead of
// reading past its end.
bool hasPrefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

namespace NewThreadAX {
std::string resumeCreation(std::string_view id) { return "new-thread.resume-" + std::string(id); }
std::string selectorOption(std::string_view id) { return "new-thread.selector-option-" + std::string(id); }
std::string providerStatus(std::string_view id) { return "new-thread.provider-status-" + std::string(id); }
}  // namespace NewThreadAX

namespace NewThreadPresentation {

// The one rule behind the model and provider controls as well. The test for an empty value has to
// come first, as the phase is read through the optional.
bool showsSelectors(const std::optional<session::CreationProgress>& progress) {
  return !progress || std::holds_alternative<session::CreationProgress::Failed>(progress->phase);
}
bool showsModelControl(const std::optional<session::CreationProgress>& progress) { return showsSelectors(progress); }
bool showsProviderControl(const std::optional<session::CreationProgress>& progress) {
  return showsModelControl(progress);
}

// Returns text keys, not resolved text. Codes are compared exactly, case and hyphens included, and
// the first match wins.
CreationFailureCopy creationFailureCopy(const std::optional<std::string>& code) {
  struct Entry {
    std::string_view code, title, reason;
  };
  static constexpr Entry table[] = {
      {"branchSwitchBlockedDirty", "new_thread.failure.title.blocked", "new_thread.failure.reason.dirty"},
      {"branchSwitchBlockedActiveSessions", "new_thread.failure.title.blocked",
       "new_thread.failure.reason.active_sessions"},
      {"branchSwitchDirtyConflict", "new_thread.failure.title.blocked", "new_thread.failure.reason.dirty_conflict"},
      {"branchOccupiedByWorktree", "new_thread.failure.title.git_conflict",
       "new_thread.failure.reason.branch_occupied"},
      {"worktreePathConflict", "new_thread.failure.title.git_conflict", "new_thread.failure.reason.path_conflict"},
      {"branchNameConflict", "new_thread.failure.title.git_conflict", "new_thread.failure.reason.name_conflict"},
      {"startRefInvalid", "new_thread.failure.title.git_conflict", "new_thread.failure.reason.start_ref_invalid"},
      {"branchSetupFailed", "new_thread.failure.title.environment", "new_thread.failure.reason.environment"},
      {"approval-mode-unavailable", "new_thread.failure.title.environment", "new_thread.approval.unavailable"},
      {"thinking-option-unavailable", "new_thread.failure.title.environment",
       "thread_validation.thinking_option_unavailable"},
      {"thinking-option-unsupported", "new_thread.failure.title.environment",
       "thread_validation.thinking_option_unavailable"},
      {"unknown", "new_thread.failure.title.unknown", "new_thread.failure.reason.unknown"},
  };
  if (code) {
    for (const Entry& entry : table) {
      if (entry.code == *code) return {std::string(entry.title), std::string(entry.reason)};
    }
  }
  // Reached with no code at all or with one the table doesn't list. The literal code "unknown" has
  // its own entry and doesn't come here.
  return {"new_thread.status.failed", "new_thread.retry_hint"};
}

// Splits branches into local and remote by the id's prefix and keeps the given order within each
// group. A query of only white space is trimmed to nothing and filters nothing out; " fix "
// searches for "fix".
std::vector<ThreadOptionSection> branchSections(const std::vector<ThreadOption>& options, std::string_view matching,
                                                std::string_view languageTag) {
  // White space and line breaks of every kind, an ideographic space too.
  const std::string_view query = support::trimWhitespaceAndNewlines(matching);
  ThreadOptionSection local{"new_thread.branch.group.local", {}};
  ThreadOptionSection remote{"new_thread.branch.group.remote", {}};
  for (const ThreadOption& option : options) {
    // Skipped before the query is looked at, so no search can bring this entry back.
    if (option.id == originHEADOptionID) continue;
    // Either the title or the id may match, so a branch whose title is shortened can still be
    // found by its full id.
    if (!query.empty() && !localizedCaseInsensitiveContains(option.title, query, languageTag) &&
        !localizedCaseInsensitiveContains(option.id, query, languageTag)) {
      continue;
    }
    (hasPrefix(option.id, remotePrefix) ? remote : local).options.push_back(option);
  }
  // Local comes before remote, and a group without branches is left out so that no bare heading
  // appears. When nothing matches the result is empty, which `compactBranchPanelHeight` tests for.
  std::vector<ThreadOptionSection> sections;
  if (!local.options.empty()) sections.push_back(std::move(local));
  if (!remote.options.empty()) sections.push_back(std::move(remote));
  return sections;
}

// A reason is either the marker, which needs a text looked up, or words that are shown as they
// stand.
std::string disabledReasonText(std::string_view reason) {
  if (reason == occupiedMarker) return presentationText("new_thread.branch.occupied");
  return std::string(reason);
}

// Git refuses to check out a branch that another worktree holds, yet lets a new branch start from
// it. The occupied marker therefore doesn't rule a base out, while any other reason does.
bool isBranchOffBaseEligible(const ThreadOption& option) {
  return !option.disabledReason || *option.disabledReason == occupiedMarker;
}

// Two passes, so that an eligible default wins wherever it stands in the list. A default disabled
// for another reason is passed over: with such a "main" followed by an open "dev", the answer is
// "dev".
std::optional<std::string> defaultBranchOffBaseID(const std::vector<ThreadOption>& options) {
  for (const ThreadOption& option : options) {
    if (option.isDefault && isBranchOffBaseEligible(option)) return option.id;
  }
  for (const ThreadOption& option : options) {
    if (isBranchOffBaseEligible(option)) return option.id;
  }
  return std::nullopt;
}

std::string branchOffBaseTitle(const ThreadOption& option) {
  if (!option.disabledReason) return option.title;
  return TextIsolation::amidText(option.title) + " \u00B7 " +
         TextIsolation::amidText(disabledReasonText(*option.disabledReason));
}

// The order of the tests decides which status is shown. Removed beats disabled, and disabled beats
// the remaining phases, so a switched-off provider that is still loading reads as disabled. A
// ready, enabled provider that can't be selected also reads as disabled.
std::optional<std::string> providerStatusKey(const domain::ProviderChoice& choice) {
  using domain::ProviderRowPhase;
  if (choice.phase == ProviderRowPhase::removed) return "new_thread.provider_status.removed";
  if (!choice.enabled) return "new_thread.provider_status.disabled";
  switch (choice.phase) {
    case ProviderRowPhase::unavailable:
      return "new_thread.provider_status.unavailable";
    case ProviderRowPhase::discoveryFailed:
      return "new_thread.provider_status.discovery_failed";
    case ProviderRowPhase::loading:
      return "new_thread.provider_status.loading";
    case ProviderRowPhase::ready:
    case ProviderRowPhase::removed:
      break;
  }
  if (choice.selectable) return std::nullopt;
  return "new_thread.provider_status.disabled";
}

// True in exactly the cases where `providerStatusKey` returns nothing. Change the two together, or
// a row could be blocked without a reason or carry a status while it can be chosen.
bool providerRowSelectable(const domain::ProviderChoice& choice) {
  return choice.phase == domain::ProviderRowPhase::ready && choice.enabled && choice.selectable;
}

// While a provider choice is pending, models appear only once the selection and the catalog both
// belong to that provider and no load is running. This keeps the previous provider's models from
// showing under the new one's title. With "b" pending and "a" still selected, the result is the
// loading frame titled for "b".
CascadeModelFrame cascadeModelFrame(const std::optional<std::string>& pendingProviderID,
                                    const std::optional<std::string>& selectedProviderID,
                                    const std::optional<std::string>& catalogProviderID,
                                    const std::optional<std::string>& pendingProviderTitle,
                                    const std::optional<std::string>& selectedProviderTitle,
                                    const std::vector<ThreadOption>& modelOptions, bool choicesInFlight,
                                    bool loadFailed) {
  if (!pendingProviderID) return {selectedProviderTitle, modelOptions, false, loadFailed};
  const CascadeModelFrame loadingFrame{pendingProviderTitle, {}, true, false};
  if (!selectedProviderID || *selectedProviderID != *pendingProviderID) return loadingFrame;
  // Tested before the failure flag, so a failure that is still set while a new load runs doesn't
  // show through.
  if (choicesInFlight) return loadingFrame;
  const auto title = selectedProviderTitle ? selectedProviderTitle : pendingProviderTitle;
  // The pending id is known to be present here, so an empty catalog id can't match it.
  if (catalogProviderID == pendingProviderID) return {title, modelOptions, false, loadFailed};
  // The catalog belongs to another provider or to none, so its models are withheld and only the
  // failure is passed on.
  if (loadFailed) return {title, {}, false, true};
  return loadingFrame;
}

// Prefers the draft's host, then the default, then the first in the list. A draft host that has
// left the list is ignored rather than returned as an id no row carries.
std::optional<std::string> initialEnvironmentHost(const std::vector<ThreadOption>& hosts,
                                                  const std::optional<std::string>& draftHostID) {
  if (draftHostID) {
    for (const ThreadOption& host : hosts) {
      if (host.id == *draftHostID) return *draftHostID;
    }
  }
  for (const ThreadOption& host : hosts) {
    if (host.isDefault) return host.id;
  }
  // Has to come before `front()`, which is undefined on an empty vector.
  if (hosts.empty()) return std::nullopt;
  return hosts.front().id;
}

// The key is built from the enumerator's name, so renaming a code also changes the text it looks
// up. Occupied branches are the exception and share the text of disabled branch rows.
std::string validationTextKey(ThreadValidationCode code) {
  if (code == ThreadValidationCode::branchOccupied) return "new_thread.branch.occupied";
  // The case name in snake case: "selectHost" → "select_host".
  std::string key = "thread_validation.";
  // Each capital gets its own underscore, so a name ending in "ID" would end in "_i_d". The
  // arithmetic covers A to Z only and doesn't depend on the locale.
  for (const char c : support::rawValue(code)) {
    if (c >= 'A' && c <= 'Z') {
      key += '_';
      key += static_cast<char>(c - 'A' + 'a');
    } else {
      key += c;
    }
  }
  return key;
}

// Unlike `validationTextKey`, this keeps the name's capitals: "selectHost" gives
// "new_thread.validation_detail.selectHost".
std::string validationDetailTextKey(ThreadValidationCode code) {
  return "new_thread.validation_detail." + std::string(support::rawValue(code));
}

std::string validationText(ThreadValidationCode code) { return presentationText(validationTextKey(code)); }
std::string validationDetailText(ThreadValidationCode code) { return presentationText(validationDetailTextKey(code)); }

// Passes over image errors and sends a provider error to the model field. Errors on images,
// provider and host, in that order, give the model field; a list with image errors alone gives
// nothing.
std::optional<domain::ThreadField> scrollTargetField(const std::vector<domain::ThreadValidationError>& errors) {
  for (const auto& error : errors) {
    if (error.field == domain::ThreadField::images) continue;
    return error.field == domain::ThreadField::provider ? domain::ThreadField::model : error.field;
  }
  return std::nullopt;
}

}  // namespace NewThreadPresentation

namespace NewThreadPanelMotion {

// Reduced motion is tested first, so it applies to opening and closing alike. The four curve
// numbers are the two control points as x, y, x, y, the order in which `progressAt` reads them.
Motion of(bool reduceMotion, bool closing) {
  if (reduceMotion) return Motion{0.16, {0.42, 0, 0.58, 1}, 1};
  if (closing) return Motion{0.2, {0.42, 0, 1, 1}, 0.8};
  return Motion{0.36, {0.3, 0.5, 0.15, 1}, 0.8};
}

// The negated comparisons also catch NaN: a duration that is zero, negative or NaN counts as
// finished, which keeps the division below from ever seeing it. Times at or before the start give
// 0.
double progressAt(const Motion& motion, double seconds) {
  if (!(motion.seconds > 0) || !(seconds < motion.seconds)) return 1;
  if (!(seconds > 0)) return 0;
  // One coordinate of a cubic Bézier curve whose ends are fixed at 0 and 1, which is why the first
  // term is missing and the last has no factor. With a = 0, b = 1 and s = 0.5 it gives 0.375 +
  // 0.125 = 0.5.
  const auto bezier = [](double a, double b, double s) {
    const double u = 1 - s;
    return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
  };
  const double x = seconds / motion.seconds;
  // Time is the curve's x, so the parameter that yields x has to be found before y can be read.
  // Halving works because x rises steadily while both control x values lie within 0 to 1, as they
  // do for the curves in `of`. Forty halvings narrow the range to below 1e-12.
  double low = 0;
  double high = 1;
  for (int i = 0; i < 40; ++i) {
    const double mid = (low + high) / 2;
    (bezier(motion.curve[0], motion.curve[2], mid) < x ? low : high) = mid;
  }
  return bezier(motion.curve[1], motion.curve[3], (low + high) / 2);
}

// A critically damped spring: it rises without overshooting and nears 1 with no set end, so the
// caller has to decide when to stop. After 0.14 seconds omega times time is pi and the progress
// about 0.82; after 0.28 seconds it is about 0.99.
double springProgress(double seconds) {
  if (!(seconds > 0)) return 0;
  const double omega = 2 * 3.14159265358979323846 / 0.28;
  return 1 - (1 + omega * seconds) * std::exp(-omega * seconds);
}

}  // namespace NewThreadPanelMotion

namespace NewThreadSelectorStaging {

// Reveals the fields step by step: the host alone, then the project too, then the full staged
// list. A field missing from the map counts as unselected, and a selected project doesn't show
// while the host is unselected.
std::vector<ThreadField> visibleFields(const std::map<ThreadField, Field>& fields) {
  const auto selected = [&](ThreadField field) {
    const auto found = fields.find(field);
    return found != fields.end() && found->second.selected;
  };
  if (!selected(ThreadField::host)) return {ThreadField::host};
  if (!selected(ThreadField::project)) return {ThreadField::host, ThreadField::project};
  return {std::begin(stagedFields), std::end(stagedFields)};
}

bool spinning(const std::map<ThreadField, Field>& fields, ThreadField field, bool visible, bool localBranchSettled) {
  if (!visible) return false;
  const auto found = fields.find(field);
  if (found == fields.end()) return false;
  if (field == ThreadField::branch && localBranchSettled) return false;
  const Field& entry = found->second;
  // A spinner stands in for missing content, so a selection, a default or options already on
  // display each suppress it even while a load runs.
  return entry.loading && !entry.selected && !entry.hasDefault && !entry.hasDisplayedOptions;
}

}  // namespace NewThreadSelectorStaging

namespace NewThreadRows {

std::string_view glyph(ThreadField field) {
  // No `default` case, so that compilers can warn when a new field is left out; the return below
  // covers a value outside the enumerators.
  switch (field) {
    case ThreadField::host:
    case ThreadField::mode:
      return "desktopcomputer";
    case ThreadField::project:
      return "folder";
    case ThreadField::branch:
      return "arrow.triangle.branch";
    case ThreadField::provider:
      return "person.crop.circle";
    case ThreadField::model:
      return "cube";
    case ThreadField::images:
      return "photo";
  }
  return "photo";
}

// Only the branch title depends on the mode: in a worktree the row names the branch to start from,
// otherwise the current branch.
std::string titleKey(ThreadField field, domain::ThreadWorkMode mode) {
  switch (field) {
    case ThreadField::host:
      return "new_thread.field.host";
    case ThreadField::project:
      return "new_thread.field.project";
    case ThreadField::mode:
      return "new_thread.field.mode";
    case ThreadField::branch:
      return mode == domain::ThreadWorkMode::worktree ? "new_thread.field.base_branch"
                                                      : "new_thread.field.current_branch";
    case ThreadField::provider:
      return "new_thread.field.provider";
    case ThreadField::model:
      return "new_thread.field.agent_model";
    case ThreadField::images:
      return "common.image";
  }
  return "common.image";
}

// The images identifier is spelled out in the switch and again after it, so the two have to change
// together.
std::string_view axIdentifier(ThreadField field) {
  switch (field) {
    case ThreadField::host:
      return NewThreadAX::host;
    case ThreadField::project:
      return NewThreadAX::project;
    case ThreadField::mode:
      return NewThreadAX::mode;
    case ThreadField::branch:
      return NewThreadAX::branch;
    case ThreadField::provider:
      return NewThreadAX::provider;
    case ThreadField::model:
      return NewThreadAX::model;
    case ThreadField::images:
      return "new-thread.images";
  }
  return "new-thread.images";
}

std::string_view gitFailureKey(session::GitRefreshFailure failure) {
  switch (failure) {
    case session::GitRefreshFailure::noSource:
      return "new_thread.git_no_source";
    case session::GitRefreshFailure::timeout:
      return "new_thread.git_timeout";
    case session::GitRefreshFailure::directoryRejected:
    case session::GitRefreshFailure::unconfirmed:
      return "new_thread.git_unconfirmed";
  }
  return "new_thread.git_unconfirmed";
}

}  // namespace NewThreadRows

namespace CreationEnvironmentPresentation {

// The result is either empty or exactly three entries, in the order `stageLabelKey` numbers them.
// `workspaceReady`, for instance, marks the first complete, the second current and the third
// pending.
std::vector<StageState> states(const std::optional<domain::ThreadCreationStatus::Phase>& phase) {
  using Phase = domain::ThreadCreationStatus::Phase;
  using S = StageState;
  if (!phase) return {};
  switch (*phase) {
    case Phase::accepted:
      return {S::current, S::pending, S::pending};
    case Phase::workspaceReady:
      return {S::complete, S::current, S::pending};
    case Phase::agentReady:
      return {S::complete, S::complete, S::current};
    case Phase::completed:
      return {S::complete, S::complete, S::complete};
    case Phase::failed:
    case Phase::unknown:
    case Phase::notFound:
      break;
  }
  return {};
}

std::string_view stageLabelKey(std::size_t index) {
  static constexpr std::array<std::string_view, 3> keys = {
      "new_thread.environment.workspace", "new_thread.environment.agent", "new_thread.environment.conversation"};
  // An index past the last stage gives an empty view instead of reading beyond the array.
  return index < keys.size() ? keys[index] : std::string_view();
}

std::string_view stateTextKey(StageState state) {
  switch (state) {
    case StageState::complete:
      return "new_thread.environment.complete";
    case StageState::current:
      return "new_thread.environment.current";
    case StageState::pending:
      return "new_thread.environment.pending";
  }
  return "new_thread.environment.pending";
}

// Completion outranks confirming, and confirming outranks the worktree title. An empty phase
// compares unequal to `completed`, so it needs no test of its own.
std::string_view titleKey(const std::optional<domain::ThreadCreationStatus::Phase>& phase, bool confirming,
                          bool worktree) {
  if (phase == domain::ThreadCreationStatus::Phase::completed) return "new_thread.environment.ready";
  if (confirming) return "new_thread.environment.confirming";
  if (worktree) return "new_thread.environment.worktree";
  return "new_thread.environment.title";
}

}  // namespace CreationEnvironmentPresentation

namespace NewThreadPanelPlacement {

// Half of what the column leaves free: a 700-wide column in a 1000-wide page gives 150. Clamping
// keeps a negative width, or a column wider than the page, from giving a negative inset.
double columnInset(double pageWidth) {
  const double width = std::max(pageWidth, 0.0);
  return std::max((width - AttentionLayout::columnWidth(width)) / 2, 0.0);
}

Placement place(ThreadField field, double pageWidth, double pageHeight, const Rect& row,
                std::optional<double> contentHeight, std::optional<double> compactBranchHeight) {
  Placement placement;
  // The panel stands its leading inset in from either edge, at most its width.
  placement.width = std::min(std::max(pageWidth - 2 * tokens::spacing::selectorPanelLeading, 0.0),
                             tokens::spacing::selectorPanelWidth);
  // In a wide page the rows keep to the column, and the panel to its rows.
  placement.leading = tokens::spacing::selectorPanelLeading + columnInset(pageWidth);
  // The mode panel starts at the middle of its row and overlaps its lower half; the others start
  // 9.3 below their row.
  const double preferredTop = field == ThreadField::mode ? row.y + row.height / 2 : row.y + row.height + 9.3;
  const double above = std::max(row.y - 9.3, 0.0);
  const double below = std::max(pageHeight - preferredTop, 0.0);
  placement.spaceAbove = above;
  // A compact branch panel covers its row instead of hanging below it, and slides up when the page
  // ends too soon. With a page height of 800, a row at 700 and a panel of 192, the top is min(596,
  // 700) = 596. The lower bound of 12 is applied last, so it wins on a very short page.
  if (field == ThreadField::branch && compactBranchHeight) {
    placement.maxHeight = std::min(std::max(pageHeight - 24, 0.0), *compactBranchHeight);
    placement.topOffset = std::max(std::min(pageHeight - 12 - placement.maxHeight, row.y), 12.0);
    return placement;
  }
  // Opening upward takes both too little room below and more room above; when both sides are
  // tight, the panel still opens down if below is at least as large.
  const double threshold = field == ThreadField::branch ? 248 : 160;
  placement.opensUpward = below < threshold && below < above;
  // Takes the larger side when below is tight, which matches the direction just chosen. For a
  // model row at 640, 50 high, in an 800 page, below is 100.7 and above 630.7, so 618.7 is
  // available.
  const double available = below < threshold ? std::max(std::max(above, below) - 12, 0.0) : std::max(below - 12, 0.0);
  // Until the content has been measured, the panel takes all the available height.
  const double wanted = contentHeight ? *contentHeight + 16 : available;
  placement.maxHeight = std::min(available, wanted);
  // Zero is no position when the panel opens upward; `spaceAbove` then tells how far down the page
  // its lower edge may reach.
  placement.topOffset = placement.opensUpward ? 0 : preferredTop;
  return placement;
}

// Gives a height only for one to four branches whose choices loaded; otherwise `place` falls back
// to its ordinary layout. Four is also the count up to which `showsBranchSearch` hides the search
// field while the query is empty.
std::optional<double> compactBranchPanelHeight(const std::vector<ThreadOption>& branchOptions, bool choicesLoadFailed,
                                               std::optional<double> contentHeight, bool worktree,
                                               double inlineSpacing) {
  // The empty query keeps the height from changing as the user types a search.
  const auto sections = NewThreadPresentation::branchSections(branchOptions, "", "");
  if (sections.empty()) return std::nullopt;
  std::size_t count = 0;
  for (const auto& section : sections) count += section.options.size();
  if (count < 1 || count > 4 || choicesLoadFailed) return std::nullopt;
  double content = 0;
  if (contentHeight) {
    content = *contentHeight;
  } else {
    // An estimate used until a measured height arrives. Three local branches and one remote give 4
    // × 44 + 2 × 22 = 220; a worktree with a spacing of 8 adds 53, and the 16 below makes 289.
    content = 44.0 * static_cast<double>(count) + 22.0 * static_cast<double>(sections.size());
    if (worktree) content += inlineSpacing + 44 + 1;
  }
  return content + 16;
}

}  // namespace NewThreadPanelPlacement

namespace NewThreadSelectorListRules {

RowState row(const ThreadOption& option, const std::optional<domain::ProviderChoice>& choice, bool failed,
             bool retainOptionRowsOnFailure) {
  RowState state;
  // Comes first and returns early, so a loading provider shows a placeholder with no status or
  // reason, even after a failure.
  if (choice && choice->enabled && choice->phase == domain::ProviderRowPhase::loading) {
    state.placeholder = true;
    return state;
  }
  if (choice) state.statusKey = NewThreadPresentation::providerStatusKey(*choice);
  // Keeps the rows in view after a failed load but lets none be chosen. Such a row can end up
  // blocked without a reason text.
  if (failed && retainOptionRowsOnFailure) {
    state.blocked = true;
  } else if (!choice) {
    // Without a provider choice any disabled reason blocks the row, the occupied marker included,
    // although `isBranchOffBaseEligible` accepts that branch as a base.
    state.blocked = option.disabledReason.has_value();
  } else {
    state.blocked = !NewThreadPresentation::providerRowSelectable(*choice);
  }
  if (state.blocked) {
    // The provider's status goes before the option's own reason when both exist.
    if (state.statusKey) {
      state.reasonText = presentationText(*state.statusKey);
    } else if (option.disabledReason) {
      state.reasonText = NewThreadPresentation::disabledReasonText(*option.disabledReason);
    }
  }
  return state;
}

// Flattens the groups in the order they are shown, local before remote, so a position in this list
// matches the row on screen. An ungrouped list is returned whole, without the filtering
// `branchSections` does.
std::vector<ThreadOption> pickerOptions(const std::vector<ThreadOption>& options, bool grouped,
                                        std::string_view languageTag) {
  if (!grouped) return options;
  std::vector<ThreadOption> flat;
  for (auto& section : NewThreadPresentation::branchSections(options, "", languageTag)) {
    for (auto& option : section.options) flat.push_back(std::move(option));
  }
  return flat;
}

// The raw query counts, spaces included, so a field that has text in it stays and can be cleared
// even when four or fewer options remain.
bool showsBranchSearch(bool grouped, bool failed, std::size_t pickerOptionCount, std::string_view rawQuery) {
  return grouped && !failed && (pickerOptionCount > 4 || !rawQuery.empty());
}

std::vector<ThreadOption> eligibleBases(const std::vector<ThreadOption>& pickerOptions) {
  std::vector<ThreadOption> eligible;
  for (const ThreadOption& option : pickerOptions) {
    if (NewThreadPresentation::isBranchOffBaseEligible(option)) eligible.push_back(option);
  }
  return eligible;
}

// Honours the selection only while it is among the eligible bases; otherwise it falls back to the
// default rule, which gives nothing for an empty list.
std::optional<std::string> base(const std::vector<ThreadOption>& eligible,
                                const std::optional<std::string>& selectedID) {
  if (selectedID) {
    for (const ThreadOption& option : eligible) {
      if (option.id == *selectedID) return option.id;
    }
  }
  return NewThreadPresentation::defaultBranchOffBaseID(eligible);
}

double panelHeight(double listHeight, double headerHeight, bool headerShown, double footerHeight, bool footerShown) {
  // Without a positive list height the whole panel is 0, header and footer included; the negated
  // test treats NaN the same way.
  if (!(listHeight > 0)) return 0;
  return listHeight + (headerShown ? headerHeight : 0) + (footerShown ? footerHeight : 0);
}

// An empty selection never equals an id, so with nothing selected each row reads out its title.
std::string accessibleValue(const ThreadOption& option, const std::optional<std::string>& selectedID) {
  return selectedID == option.id ? presentationText("common.ok") : option.title;
}

// Skips the separator when there is no hint, so a bare value isn't read with a trailing full stop.
std::string accessibleDescription(std::string_view value, std::string_view hint) {
  if (hint.empty()) return std::string(value);
  return std::string(value) + ". " + std::string(hint);
}

}  // namespace NewThreadSelectorListRules

namespace ProjectCreationTexts {
// Returns a key for the caller to resolve. A value outside the enumerators reads as `unavailable`.
std::string_view failureKey(domain::ProjectCreation::Failure failure) {
  using F = domain::ProjectCreation::Failure;
  switch (failure) {
    case F::invalidName:
      return "new_thread.create_project.invalid_name";
    case F::directoryExists:
      return "new_thread.create_project.exists";
    case F::permissionDenied:
      return "new_thread.create_project.permission";
    case F::locationUnavailable:
      return "new_thread.create_project.location_unavailable";
    case F::registrationFailed:
      return "new_thread.create_project.registration_failed";
    case F::unavailable:
      return "new_thread.create_project.unavailable";
    case F::outcomeUnknown:
      return "new_thread.create_project.outcome_unknown";
  }
  return "new_thread.create_project.unavailable";
}
}  // namespace ProjectCreationTexts

}  // namespace varn::ui::conversation
