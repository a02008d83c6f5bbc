/*
 * Computes what the new-thread screen shows from three sources: the form model (form_), the
 * screen's own view state (state_) and values handed in from outside (inputs_). The methods are
 * const and cache nothing, so a caller asks again after a change and gets an answer for the new
 * state. Rows start from selectorStagingFields(), which feeds the staging rules, then rowFields()
 * and rows(). An open panel goes from visibleSelector() to selectorList() and then
 * selectorListView(). Submission readiness and creation progress run through nearly everything,
 * and an "unknown" creation failure overrides the ordinary chips, feedback details and sending.
 */
#include "ui/conversation/new-thread/new_thread_presenter.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "domain/git_branch_name_rule.h"
#include "support/enum_names.h"
#include "ui/conversation/composer/approval_presentation.h"
#include "ui/conversation/text_isolation.h"
#include "ui/theme/l10n.h"

namespace varn::ui::conversation {

using domain::ThreadField;
using domain::ThreadOption;
using domain::ThreadValidationCode;
using domain::ThreadWorkMode;
namespace readiness = session::submission_readiness;

namespace {

// Readiness is a variant holding one state at a time, so at most one field is waited for, and
// while it waits no field can match retryFor().
bool waitingFor(const session::SubmissionReadiness& value, ThreadField field) {
  const auto* waiting = std::get_if<readiness::Waiting>(&value);
  return waiting && waiting->field == field;
}

bool retryFor(const session::SubmissionReadiness& value, ThreadField field) {
  const auto* retry = std::get_if<readiness::Retry>(&value);
  return retry && retry->field == field;
}

// Invalid counts as well as Ready: validation errors alone do not block sending, while the Waiting
// and Retry states do.
bool readyOrInvalid(const session::SubmissionReadiness& value) {
  return std::holds_alternative<readiness::Ready>(value) || std::holds_alternative<readiness::Invalid>(value);
}

bool failedPhase(const std::optional<session::CreationProgress>& progress) {
  return progress && std::holds_alternative<session::CreationProgress::Failed>(progress->phase);
}

// None has three causes: no creation, a creation that has not failed, and a failure that carries
// no code. Callers that must tell these apart check failedPhase() first.
std::optional<std::string> failureCode(const std::optional<session::CreationProgress>& progress) {
  if (!progress) return std::nullopt;
  const auto* failed = std::get_if<session::CreationProgress::Failed>(&progress->phase);
  return failed ? failed->code : std::nullopt;
}

}  // namespace

// The first option with the id wins if ids repeat. The result is a copy, so it outlives a
// temporary list passed in by the caller. An id that is set but no longer listed gives none, the
// same as no id.
std::optional<ThreadOption> findThreadOption(const std::vector<ThreadOption>& options,
                                             const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  for (const ThreadOption& option : options) {
    if (option.id == *id) return option;
  }
  return std::nullopt;
}

bool NewThreadPresenter::showsSelectors() const { return NewThreadPresentation::showsSelectors(form_.progress()); }

// Gathers the facts the staging rules work on, one entry for each staged field. Both the visible
// rows and the spinners derive from this map, so a new staged field needs its facts set here.
std::map<ThreadField, NewThreadSelectorStaging::Field> NewThreadPresenter::selectorStagingFields() const {
  std::map<ThreadField, NewThreadSelectorStaging::Field> fields;
  const auto loading = form_.loadingFields();
  const bool inFlight = form_.choicesInFlight();
  for (const ThreadField field : NewThreadSelectorStaging::stagedFields) {
    NewThreadSelectorStaging::Field entry;
    if (field == ThreadField::mode) {
      // A work mode is in effect from the start, so this row neither waits for a choice nor spins
      // for want of one.
      entry.selected = true;
    } else if (field == ThreadField::branch) {
      // A branch still to be created has no option id. Its typed name has to count as the
      // selection, or the field would look unselected.
      entry.selected = form_.selectedOptionID(field).has_value() || form_.newBranchName().has_value();
    } else {
      entry.selected = form_.selectedOptionID(field).has_value();
    }
    const auto options = form_.options(field);
    entry.hasDefault = std::any_of(options.begin(), options.end(), [](const auto& o) { return o.isDefault; });
    // A load of the choices as a whole marks all staged fields as loading, whichever of them
    // loadingFields() names.
    entry.loading = inFlight || loading.count(field) > 0;
    if (field == ThreadField::model) {
      const auto availability = form_.availability();
      // An availability answer for an earlier selection does not count, so old options cannot pass
      // for current ones after the host or project changes. The agents' options count too, because
      // the model row also stands for the agent. For the other fields this flag stays false.
      entry.hasDisplayedOptions = availability && availability->selection == form_.draft().selection &&
                                  (!form_.options(ThreadField::provider).empty() || !options.empty());
    }
    fields[field] = entry;
  }
  return fields;
}

std::vector<ThreadField> NewThreadPresenter::visibleFields() const {
  return NewThreadSelectorStaging::visibleFields(selectorStagingFields());
}

// Model and agent controls need an editable draft with both a host and a project. The row, the
// composer's agent list and the composer's retry all use this one condition, which keeps them in
// step.
bool NewThreadPresenter::canConfigureDraftModel() const {
  const auto& selection = form_.draft().selection;
  return form_.canEditDraft() && selection.hostID && selection.projectID && !form_.projectDirectoryWithdrawn() &&
         !form_.providerDirectoryUnsupported();
}

std::vector<ThreadField> NewThreadPresenter::rowFields() const {
  const auto visible = visibleFields();
  // Rows already revealed stay on screen when the staging shrinks. With five revealed and the
  // project then cleared, two fields are visible but n stays 5, so mode and branch remain as
  // locked rows instead of vanishing.
  const std::size_t n = std::max<std::size_t>(static_cast<std::size_t>(state_.revealedSelectorCount), visible.size());
  std::vector<ThreadField> fields;
  // The second bound keeps the index inside the array if the revealed count exceeds the number of
  // staged fields.
  for (std::size_t i = 0; i < n && i < std::size(NewThreadSelectorStaging::stagedFields); ++i) {
    const ThreadField field = NewThreadSelectorStaging::stagedFields[i];
    // Host and project are shown by environmentEntry() and get no row, yet they still use up the
    // count: n = 3 covers host, project and mode and yields the mode row alone.
    if (field == ThreadField::host || field == ThreadField::project) continue;
    if ((field == ThreadField::mode || field == ThreadField::branch) && form_.projectIsNonGit()) continue;
    if (field == ThreadField::model && !canConfigureDraftModel()) continue;
    fields.push_back(field);
  }
  return fields;
}

// Tells the spinner rule that a local draft's branch needs no more waiting: either the form knows
// the local branch, or availability has answered for exactly the current selection. A worktree
// draft is never settled this way, since its base has to be chosen.
bool NewThreadPresenter::localBranchSettled() const {
  const auto& draft = form_.draft();
  if (draft.selection.mode != ThreadWorkMode::local) return false;
  if (form_.currentPaseoLocalBranch()) return true;
  const auto availability = form_.availability();
  return availability && availability->selection == draft.selection;
}

std::optional<std::string> NewThreadPresenter::cascadeAgentTitle() const {
  const auto selected = form_.selectedOptionID(ThreadField::provider);
  if (const auto option = findThreadOption(form_.options(ThreadField::provider), selected)) return option->title;
  return std::nullopt;
}

// The text a row shows as its value. Each field falls back from what the user chose to what the
// host reports, and last to a prompt or a loading text. rows() may replace the result with a git
// failure text.
std::string NewThreadPresenter::rowValue(ThreadField field) const {
  const auto& draft = form_.draft();
  const auto availability = form_.availability();
  if (field == ThreadField::mode) {
    return TolmL10n::string(draft.selection.mode == ThreadWorkMode::worktree ? "new_thread.mode.worktree" : "new_thread.mode.local");
  }
  const auto selectedTitle = [&](ThreadField f) -> std::optional<std::string> {
    if (const auto option = findThreadOption(form_.options(f), form_.selectedOptionID(f))) return option->title;
    return std::nullopt;
  };
  if (field == ThreadField::branch) {
    // The order matters: a branch about to be created outranks the local branch, and both outrank
    // anything taken from availability or the options.
    if (auto name = form_.newBranchName()) return *name;
    if (auto local = form_.currentPaseoLocalBranch()) return *local;
    // Pinned means the host cannot switch branches for a local thread. Until availability arrives
    // this is not known, and the row is treated as not pinned. rows() repeats the condition, so
    // change both together.
    const bool pinned = draft.selection.mode == ThreadWorkMode::local && availability &&
                        !availability->supportsLocalBranchSwitch;
    if (pinned) {
      if (availability->currentBranchName && !availability->currentBranchName->empty() &&
          draft.selection.eco != "paseo") {
        return *availability->currentBranchName;
      }
      return TolmL10n::string(form_.choicesInFlight() ? "new_thread.loading_options" : "new_thread.resolved_by_host");
    }
    // A worktree's base is never guessed from a default: without a listed selection the row asks
    // for one. The same prompt appears when a local selection's id is no longer among the options.
    if (draft.selection.mode == ThreadWorkMode::worktree || form_.selectedOptionID(field)) {
      if (auto title = selectedTitle(field)) return *title;
      return TolmL10n::string("new_thread.choose_branch");
    }
    const auto branches = form_.options(field);
    // From here on the draft is local, not pinned and has no explicit choice. The default branch's
    // title comes first and the project's own current branch second; an empty text counts as
    // missing in both.
    const auto firstDefault = std::find_if(branches.begin(), branches.end(), [](const auto& o) { return o.isDefault; });
    if (firstDefault != branches.end() && !firstDefault->title.empty()) return firstDefault->title;
    if (const auto project =
            findThreadOption(form_.options(ThreadField::project), form_.selectedOptionID(ThreadField::project))) {
      if (project->currentBranch && !project->currentBranch->empty()) return *project->currentBranch;
    }
    // "Unknown" is said only once availability has arrived and no choices are loading; before that
    // the name may still turn up.
    return TolmL10n::string(!availability || form_.choicesInFlight() ? "new_thread.loading_options"
                                                       : "new_thread.current_branch_unknown");
  }
  if (auto title = selectedTitle(field)) {
    if (field == ThreadField::model) {
      // The model row names both halves of the choice as "agent · model". If the model is listed
      // but its agent is not, the agent half becomes the prompt to choose one. Each half goes
      // through amidText on its own, leaving the separator outside both.
      const auto agent = cascadeAgentTitle();
      return TextIsolation::amidText(agent ? *agent : TolmL10n::string("new_thread.choose_provider")) + " \u00B7 " +
             TextIsolation::amidText(*title);
    }
    return *title;
  }
  switch (field) {
    case ThreadField::host:
      return TolmL10n::string("new_thread.choose_host");
    case ThreadField::project:
      // A project preset by title has no listed option yet, so its title stands in for the prompt.
      if (auto preset = form_.presetProjectTitle()) return *preset;
      return TolmL10n::string("new_thread.choose_project");
    case ThreadField::provider:
      return TolmL10n::string("new_thread.choose_provider");
    case ThreadField::model:
      return TolmL10n::string("new_thread.choose_model");
    // Mode and branch have returned above. What remains is a field without a row, such as images,
    // and it has no value text.
    default:
      return {};
  }
}

// Builds the rows from one reading of staging, readiness and availability, so that all rows agree
// with each other. The steps within a row depend on their order: busy decides whether a git
// failure is shown, and that decides value, issue and enabled.
std::vector<NewThreadPresenter::Row> NewThreadPresenter::rows() const {
  const auto staging = selectorStagingFields();
  const auto visible = NewThreadSelectorStaging::visibleFields(staging);
  const auto readiness = form_.submissionReadiness();
  const auto& draft = form_.draft();
  const auto availability = form_.availability();
  const bool settled = localBranchSettled();
  std::vector<Row> rows;
  for (const ThreadField field : rowFields()) {
    Row row;
    row.field = field;
    row.axID = std::string(NewThreadRows::axIdentifier(field));
    row.glyph = std::string(NewThreadRows::glyph(field));
    row.title = TolmL10n::string(NewThreadRows::titleKey(field, draft.selection.mode));
    // A row kept on screen only by the revealed count is not among the visible fields. It stays
    // locked: never busy and never enabled.
    row.unlocked = std::find(visible.begin(), visible.end(), field) != visible.end();
    const bool spinning = NewThreadSelectorStaging::spinning(staging, field, row.unlocked, settled);

    auto error = form_.error(field);
    // The agent has no row of its own, so its error appears on the model row, unless the model has
    // an error itself.
    if (field == ThreadField::model && !error) error = form_.error(ThreadField::provider);
    // An occupied branch is reported by its chip, not on the row. Clearing it before hasError and
    // hint are set keeps the row free of both.
    if (error && error->code == ThreadValidationCode::branchOccupied) error.reset();
    bool waiting = waitingFor(readiness, field);
    if (field == ThreadField::model) waiting = waiting || waitingFor(readiness, ThreadField::provider);
    const bool gitBusy = field == ThreadField::branch &&
                         (form_.gitReadInProgress() || state_.gitRetrySelection == draft.selection);
    row.busy = row.unlocked && (spinning || waiting || gitBusy);
    row.pinned = field == ThreadField::branch && draft.selection.mode == ThreadWorkMode::local && availability &&
                 !availability->supportsLocalBranchSwitch;
    std::optional<std::string> gitFailure;
    // While a read or retry is under way the previous failure is held back, so the row shows
    // progress and not an outdated error.
    if (field == ThreadField::branch && !row.busy) {
      if (auto failure = form_.gitRetryFailure()) gitFailure = TolmL10n::string(NewThreadRows::gitFailureKey(*failure));
    }
    row.value = gitFailure ? *gitFailure : rowValue(field);
    bool retryField = retryFor(readiness, field);
    if (field == ThreadField::model) retryField = retryField || retryFor(readiness, ThreadField::provider);
    row.hasError = error.has_value();
    // A busy row never offers its issue, which avoids inviting a retry while something is still
    // running.
    row.issue = !row.busy && (gitFailure || retryField);
    if (row.issue) {
      // With both a git failure and a catalogue retry pending, the git failure supplies the title
      // and the detail.
      row.issueTitle = gitFailure ? *gitFailure : TolmL10n::string("new_thread.cannot_confirm_options");
      row.issueDetail = TolmL10n::string(gitFailure ? "new_thread.directory.git" : "new_thread.directory.catalog");
      // An issue keeps even a pinned branch row enabled, because the row has to be pressed to deal
      // with it.
      row.enabled = row.unlocked;
    } else {
      // Without an issue, being busy disables every row but the model's, whose panel can be opened
      // while it loads. A pinned branch stays disabled once it is idle. For example, an unlocked
      // busy model row gives true && true && true, and an unlocked busy branch row fails the
      // second term.
      row.enabled = row.unlocked && !(row.busy && field != ThreadField::model) && !(!row.busy && row.pinned);
    }
    // While busy the value moves out of the label and the loading text takes its place, so an old
    // value is not read out. When idle, a branch row reads like "Branch, main".
    row.accessibleLabel = row.busy ? row.title : row.title + ", " + row.value;
    row.accessibleValue = row.busy ? TolmL10n::string("new_thread.loading_options") : row.value;
    row.hint = error ? NewThreadPresentation::validationText(error->code) : std::string();
    rows.push_back(std::move(row));
  }
  return rows;
}

// Sums up host and project in one entry, in place of their rows. It reuses rowValue(), so a host
// without a project reads as the host's name followed by the prompt to choose a project.
NewThreadPresenter::EnvironmentEntry NewThreadPresenter::environmentEntry() const {
  EnvironmentEntry entry;
  const std::string host = rowValue(ThreadField::host);
  const std::string project = rowValue(ThreadField::project);
  entry.summary = form_.draft().selection.hostID
                      ? TextIsolation::amidText(host) + " \u00B7 " + TextIsolation::amidText(project)
                      : TolmL10n::string("new_thread.choose_environment");
  // Once a single host is listed the entry no longer counts as loading, even if readiness still
  // waits for the host.
  entry.loading = waitingFor(form_.submissionReadiness(), ThreadField::host) &&
                  form_.options(ThreadField::host).empty();
  // A host error comes before a project error, and only one of them becomes the hint.
  auto error = form_.error(ThreadField::host);
  if (!error) error = form_.error(ThreadField::project);
  entry.accessibleLabel = TolmL10n::string("new_thread.choose_environment") + ", " + host + ", " + project;
  entry.accessibleValue = entry.loading ? TolmL10n::string("new_thread.loading_options") : host;
  entry.hint = error ? NewThreadPresentation::validationText(error->code) : std::string();
  return entry;
}

NewThreadPresenter::Approval NewThreadPresenter::approval() const {
  Approval approval;
  approval.shown = !inputs_.draftApprovalOptions.empty();
  const auto& selection = form_.draft().selection;
  approval.selectedID = selection.approvalModeID;
  if (const auto option = findThreadOption(inputs_.draftApprovalOptions, selection.approvalModeID)) {
    approval.value = ApprovalModePresentation::draftCopy(*option, selection.providerID).title;
  } else if (selection.approvalModeID) {
    // The chosen mode is missing from the offered options. Showing its raw id keeps the choice
    // visible, where the host-default text would misstate what the draft holds.
    approval.value = *selection.approvalModeID;
  } else {
    approval.value = TolmL10n::string("new_thread.approval.host_default");
  }
  // The entry without an id stands for leaving the mode to the host. It comes first, so the list
  // has one entry more than there are options, even when the menu is not shown.
  approval.entries.push_back({std::nullopt, TolmL10n::string("new_thread.approval.host_default"), std::nullopt, {}});
  for (const ThreadOption& option : inputs_.draftApprovalOptions) {
    const auto copy = ApprovalModePresentation::draftCopy(option, selection.providerID);
    // The symbol lookup takes a domain mode, so a temporary one is filled with just the id and
    // label.
    domain::ApprovalMode mode;
    mode.id = option.id;
    mode.label = option.title;
    approval.entries.push_back({option.id, copy.title, copy.detail, ApprovalModePresentation::symbol(mode)});
  }
  return approval;
}

// Covers a running or succeeded creation, plus problems that have no row or chip. A failed
// creation sets no progress here; chips() and feedbackPanel() present it.
NewThreadPresenter::Status NewThreadPresenter::status() const {
  Status status;
  const auto progress = form_.progress();
  if (progress && !std::holds_alternative<session::CreationProgress::Failed>(progress->phase)) {
    const bool succeeded = std::holds_alternative<session::CreationProgress::Succeeded>(progress->phase);
    if (form_.showsCreationEnvironment()) {
      using Phase = domain::ThreadCreationStatus::Phase;
      // Success overrides whatever stage the form last reported, so the card ends as completed
      // even if the final stage update never came.
      const std::optional<Phase> stage = succeeded ? std::optional<Phase>(Phase::completed) : form_.creationStage();
      bool confirming = false;
      if (!succeeded) {
        // Confirming also covers a status whose phase is unknown or not found, where the outcome
        // still has to be established. After success it stays false.
        confirming = progress->isConfirmingConfiguration() ||
                     (progress->status &&
                      (progress->status->phase == Phase::unknown || progress->status->phase == Phase::notFound));
      }
      status.progress = Status::Progress::card;
      status.cardWorktree = form_.draft().selection.mode == ThreadWorkMode::worktree;
      status.cardTitle = TolmL10n::string(CreationEnvironmentPresentation::titleKey(stage, confirming, status.cardWorktree));
      const auto states = CreationEnvironmentPresentation::states(stage);
      for (std::size_t i = 0; i < states.size(); ++i) {
        status.stages.push_back({"new-thread.environment.stage-" + std::to_string(i),
                                 TolmL10n::string(CreationEnvironmentPresentation::stageLabelKey(i)),
                                 TolmL10n::string(CreationEnvironmentPresentation::stateTextKey(states[i])), states[i]});
      }
      status.cardOpening = stage == Phase::completed;
      // With no stages to draw, the card falls back to a plain text so that it is not left blank.
      if (states.empty()) status.progressText = TolmL10n::string("new_thread.status.creating");
    } else {
      status.progress = Status::Progress::line;
      status.progressText = TolmL10n::string(succeeded ? "new_thread.environment.opening" : "new_thread.status.creating");
    }
  }
  if (auto error = form_.error(ThreadField::images)) {
    status.imageError = NewThreadPresentation::validationText(error->code);
  }
  status.hostUnavailable = form_.canEditDraft() && form_.selectedHostUnavailable();
  if (auto error = form_.error(ThreadField::provider)) {
    // Entries of errors() already get a chip. Only an agent error missing from that list is shown
    // here, which avoids saying the same thing twice.
    const auto errors = form_.errors();
    if (std::find(errors.begin(), errors.end(), *error) == errors.end()) {
      status.providerError = NewThreadPresentation::validationText(error->code);
    }
  }
  // The notice is limited to the time before any creation exists; a creation, even a failed one,
  // hides it.
  status.draftUnsaved = form_.takeoverFailed() && !progress;
  return status;
}

// "unknown" means it is not established whether the thread was created. Sending again could make a
// second one, so this state has its own chip, panel and permission, recreationAllowed().
bool NewThreadPresenter::unknownOutcomeFailure() const { return failureCode(form_.progress()) == "unknown"; }

// A failure stays hidden once its id is recorded as corrected. The record names one creation, so a
// later failure with another id shows again.
std::optional<std::string> NewThreadPresenter::shownFailureCode() const {
  const auto progress = form_.progress();
  if (!failedPhase(progress)) return std::nullopt;
  if (state_.correctedFailureID == progress->id) return std::nullopt;
  return failureCode(progress);
}

// Picks one group of chips by priority: none while the slash panel is open, then the unknown
// outcome, then all validation errors, then a single creation failure. A lower group is not mixed
// in with a higher one.
std::vector<NewThreadPresenter::Chip> NewThreadPresenter::chips() const {
  if (state_.slashPanelVisible) return {};
  const auto failureChip = [](const std::string& code) {
    const auto copy = NewThreadPresentation::creationFailureCopy(code);
    Chip chip;
    chip.kind = Chip::Kind::failure;
    chip.label = TolmL10n::string(copy.titleKey);
    chip.value = TolmL10n::string(copy.reasonKey);
    chip.axID = std::string(NewThreadAX::failureArea);
    return chip;
  };
  // This comes before the validation errors, so reviewing the uncertain creation is the only thing
  // offered until it is dealt with.
  if (unknownOutcomeFailure()) {
    Chip chip;
    chip.kind = Chip::Kind::review;
    chip.label = TolmL10n::string("new_thread.review.chip");
    chip.selected = state_.recoveryOpen;
    chip.axID = "new-thread.review-chip";
    return {chip};
  }
  const auto errors = form_.errors();
  if (!errors.empty()) {
    std::vector<Chip> chips;
    for (const auto& error : errors) {
      Chip chip;
      chip.kind = Chip::Kind::validation;
      chip.icon = true;
      chip.code = error.code;
      // The chip takes the short occupied text; the full explanation is left to feedbackPanel(),
      // which uses the same short text as its heading.
      chip.label = error.code == ThreadValidationCode::branchOccupied
                       ? TolmL10n::string("new_thread.branch.occupied_chip")
                       : NewThreadPresentation::validationText(error.code);
      chip.selected = state_.validationDetail == error.code;
      chip.axID = "new-thread.validation-chip-" + std::string(support::rawValue(error.code));
      chips.push_back(std::move(chip));
    }
    return chips;
  }
  const auto code = shownFailureCode();
  // Without git there is no branch row to point to, so even the occupied-branch code gets the
  // ordinary failure chip here instead of the branch chip below.
  if (form_.projectIsNonGit()) {
    if (!code) return {};
    return {failureChip(*code)};
  }
  if (!code) return {};
  if (*code == "branchOccupiedByWorktree") {
    Chip chip;
    chip.kind = Chip::Kind::branchOccupied;
    chip.label = TolmL10n::string("new_thread.branch.occupied_chip");
    // The hint names the field as the branch row does: the base branch for a worktree, the current
    // branch for a local thread.
    chip.hint = TolmL10n::string(form_.draft().selection.mode == ThreadWorkMode::worktree ? "new_thread.field.base_branch"
                                                                            : "new_thread.field.current_branch");
    chip.axID = "new-thread.branch-occupied-chip";
    return {chip};
  }
  return {failureChip(*code)};
}

// Returns a panel of the default kind when there is nothing to show. At most one of recovery and
// validation detail is open.
NewThreadPresenter::FeedbackPanel NewThreadPresenter::feedbackPanel() const {
  FeedbackPanel panel;
  if (unknownOutcomeFailure()) {
    if (state_.recoveryOpen) {
      panel.kind = FeedbackPanel::Kind::recovery;
      panel.heading = TolmL10n::string("new_thread.failure.title.unknown");
      panel.detail = TolmL10n::string("new_thread.review.detail");
      panel.canRecreate = readyOrInvalid(form_.submissionReadiness());
    }
    // This return also applies when recovery is closed: a validation detail left open must not
    // appear beside an unknown outcome.
    return panel;
  }
  if (!state_.validationDetail) return panel;
  const auto errors = form_.errors();
  // The opened detail is view state and can outlast its error. Once no current error has that code
  // the panel closes by itself, without anyone clearing the state.
  if (std::none_of(errors.begin(), errors.end(), [&](const auto& e) { return e.code == *state_.validationDetail; })) {
    return panel;
  }
  panel.kind = FeedbackPanel::Kind::detail;
  panel.heading = *state_.validationDetail == ThreadValidationCode::branchOccupied
                      ? TolmL10n::string("new_thread.branch.occupied_chip")
                      : NewThreadPresentation::validationText(*state_.validationDetail);
  panel.detail = NewThreadPresentation::validationDetailText(*state_.validationDetail);
  return panel;
}

// openField records only the wish to have a panel open. While a creation runs or the draft is
// locked the panel is withheld but the field is kept, so it can return if the creation fails.
std::optional<ThreadField> NewThreadPresenter::visibleSelector() const {
  const auto progress = form_.progress();
  if ((!progress || failedPhase(progress)) && form_.canEditDraft()) return state_.openField;
  return std::nullopt;
}

bool NewThreadPresenter::providerSelectorFailed() const {
  if (form_.choicesLoadFailed()) return true;
  // An unsupported directory is not a failed load, and a retry would not help. The check comes
  // before the retryable fields, so that such a host shows its own empty text.
  if (form_.providerDirectoryUnsupported()) return false;
  const auto availability = form_.availability();
  return availability && availability->retryableFields.count(ThreadField::provider) > 0;
}

bool NewThreadPresenter::providerSelectorLoading() const {
  const auto readiness = form_.submissionReadiness();
  // Waiting for the model counts as well, because the agent list and the model list share one
  // panel.
  if (waitingFor(readiness, ThreadField::provider) || waitingFor(readiness, ThreadField::model) ||
      form_.choicesInFlight()) {
    return true;
  }
  return form_.loadingFields().count(ThreadField::provider) > 0;
}

// Both the agent and the model must be chosen, still listed and free of a disabled reason. A
// selected id that has dropped out of the options does not count.
bool NewThreadPresenter::hasSelectableCurrentModel() const {
  if (form_.providerDirectoryUnsupported() || providerSelectorFailed()) return false;
  const auto provider =
      findThreadOption(form_.options(ThreadField::provider), form_.selectedOptionID(ThreadField::provider));
  const auto model =
      findThreadOption(form_.options(ThreadField::model), form_.selectedOptionID(ThreadField::model));
  return provider && model && !provider->disabledReason && !model->disabledReason;
}

NewThreadPresentation::CascadeModelFrame NewThreadPresenter::currentCascadeModelFrame() const {
  const auto availability = form_.availability();
  std::optional<std::string> catalog;
  // The model options belong to the agent named in the availability's selection, which may differ
  // from the one now selected or pending. All three ids go to the frame rule so it can compare
  // them.
  if (availability) catalog = availability->selection.providerID;
  std::optional<std::string> pendingTitle;
  if (const auto pending = findThreadOption(form_.options(ThreadField::provider), state_.cascadePendingProviderID)) {
    pendingTitle = pending->title;
  }
  return NewThreadPresentation::cascadeModelFrame(
      state_.cascadePendingProviderID, form_.selectedOptionID(ThreadField::provider), catalog, pendingTitle,
      cascadeAgentTitle(), form_.options(ThreadField::model), form_.modelChoicesInFlight(),
      form_.choicesLoadFailed() || form_.richModelDirectoryFailed());
}

// Describes the open panel before search and row rules apply. The model field covers two steps in
// one panel, agents first and then that agent's models; every other field has a single list.
std::optional<NewThreadPresenter::SelectorList> NewThreadPresenter::selectorList() const {
  const auto field = visibleSelector();
  if (!field) return std::nullopt;
  const auto availability = form_.availability();
  const auto retryable = [&](ThreadField f) { return availability && availability->retryableFields.count(f) > 0; };
  SelectorList list;
  list.field = *field;
  if (*field != ThreadField::model) {
    list.fieldIcon = std::string(NewThreadRows::glyph(*field));
    list.options = form_.options(*field);
    list.grouped = *field == ThreadField::branch;
    list.selectedID = form_.selectedOptionID(*field);
    list.loading = form_.loadingFields().count(*field) > 0;
    list.failed = form_.choicesLoadFailed();
    list.retryable = retryable(*field);
    list.emptyText = TolmL10n::string(*field == ThreadField::project ? "new_thread.empty_project" : "new_thread.empty_options");
    // A new branch can be created only for a worktree draft whose project is still there; this
    // also decides whether selectorListView() works out base branches.
    list.createsBranch = *field == ThreadField::branch &&
                         form_.draft().selection.mode == ThreadWorkMode::worktree &&
                         !form_.projectDirectoryWithdrawn();
    return list;
  }
  const auto providers = form_.options(ThreadField::provider);
  // The agent step also takes over when models cannot be reached through an agent: the directory
  // is unsupported, or it failed with no agents listed. If it failed but agents are still known,
  // the model step remains.
  const bool agents = !state_.showsCascadeModels || form_.providerDirectoryUnsupported() ||
                      (providerSelectorFailed() && providers.empty());
  if (agents) {
    list.fieldIcon = "person.crop.circle";
    list.options = providers;
    list.selectedID = form_.selectedOptionID(ThreadField::provider);
    list.loading = providerSelectorLoading();
    list.failed = providerSelectorFailed();
    list.providerChoices = true;
    list.retryable = retryable(ThreadField::provider);
    list.emptyText = TolmL10n::string(form_.providerDirectoryUnsupported() ? "new_thread.provider_status.unsupported"
                                                             : "new_thread.empty_options");
    return list;
  }
  const auto frame = currentCascadeModelFrame();
  list.cascadeModels = true;
  list.fieldIcon = "cube";
  list.options = frame.options;
  list.selectedID = form_.selectedOptionID(ThreadField::model);
  list.loading = frame.loading || form_.modelChoicesInFlight();
  list.failed = frame.failed;
  list.retryable = !frame.loading && retryable(ThreadField::model);
  // When only the rich model directory fails, the models already listed stay usable, so the view
  // keeps the rows and moves the issue to the footer.
  list.retainOptionRowsOnFailure = !frame.loading && form_.richModelDirectoryFailed();
  list.emptyText = TolmL10n::string("new_thread.empty_options");
  list.switchAgent = true;
  list.switchAgentTitle = frame.providerTitle;
  return list;
}

std::optional<double> NewThreadPresenter::compactBranchPanelHeight() const {
  return NewThreadPanelPlacement::compactBranchPanelHeight(
      form_.options(ThreadField::branch), form_.choicesLoadFailed(), state_.panelContentHeight,
      form_.draft().selection.mode == ThreadWorkMode::worktree, inputs_.inlineSpacing);
}

std::optional<NewThreadPanelPlacement::Placement> NewThreadPresenter::panelPlacement() const {
  const auto field = visibleSelector();
  if (!field) return std::nullopt;
  const auto frame = state_.rowFrames.find(*field);
  // A row that has not reported its frame gives no placement, so the panel has nothing to be laid
  // out against until the frame arrives.
  if (frame == state_.rowFrames.end()) return std::nullopt;
  return NewThreadPanelPlacement::place(*field, state_.pageWidth, state_.pageHeight, frame->second, state_.panelContentHeight,
                                        *field == ThreadField::branch ? compactBranchPanelHeight() : std::nullopt);
}

// Never true together with recreationAllowed(): the two share the readiness test but require
// opposite answers about the unknown outcome.
bool NewThreadPresenter::submissionAllowed() const {
  if (unknownOutcomeFailure()) return false;
  return readyOrInvalid(form_.submissionReadiness());
}

// Disabled models are left out altogether, whereas the selector panel lists them with their
// reason.
std::vector<ThreadOption> NewThreadPresenter::composerModels() const {
  if (!form_.canEditDraft() || form_.projectDirectoryWithdrawn()) return {};
  std::vector<ThreadOption> models;
  for (auto& option : form_.options(ThreadField::model)) {
    if (!option.disabledReason) models.push_back(std::move(option));
  }
  return models;
}

std::vector<ThreadOption> NewThreadPresenter::composerDraftProviders() const {
  if (!canConfigureDraftModel()) return {};
  std::vector<ThreadOption> providers;
  for (auto& option : form_.options(ThreadField::provider)) {
    const auto choice = form_.providerChoice(option.id);
    // A known provider choice decides by itself, even against the option's disabled reason; that
    // reason counts only for agents without a choice.
    const bool offered = choice ? NewThreadPresentation::providerRowSelectable(*choice) : !option.disabledReason;
    if (offered) providers.push_back(std::move(option));
  }
  return providers;
}

std::optional<ThreadField> NewThreadPresenter::composerModelRetryField() const {
  if (!canConfigureDraftModel()) return std::nullopt;
  // A failed rich model directory comes before readiness, which may report something else. Of the
  // two checks that follow at most one can match, as readiness holds a single state.
  if (form_.richModelDirectoryFailed()) return ThreadField::model;
  const auto readiness = form_.submissionReadiness();
  if (retryFor(readiness, ThreadField::provider)) return ThreadField::provider;
  if (retryFor(readiness, ThreadField::model)) return ThreadField::model;
  return std::nullopt;
}

std::optional<std::string> NewThreadPresenter::branchAlertMessage() const {
  // An empty name is merely unfinished and raises no alert. An invalid one outranks the base's
  // title.
  if (!state_.branchName.empty() && !domain::GitBranchNameRule::isValidBranchName(state_.branchName)) {
    return TolmL10n::string("new_thread.branch.invalid_name");
  }
  if (state_.branchCreationBase) {
    // The base is looked up again in the current options, so one that has since disappeared gives
    // no message instead of an outdated title.
    if (const auto base = findThreadOption(form_.options(ThreadField::branch), state_.branchCreationBase)) {
      return NewThreadPresentation::branchOffBaseTitle(*base);
    }
  }
  return std::nullopt;
}

// Zero stands for no fixed height. The composer's height is used only while the layout is held for
// the back transition and a positive height has been measured.
double NewThreadPresenter::fixedPageHeight() const {
  return inputs_.holdsLayoutDuringBackTransition && state_.composerAvailableHeight > 0 ? state_.composerAvailableHeight : 0;
}


// Builds all rows to return one, so a caller that needs several should take rows() once. The
// temporary list lives until the loop ends, which is why a row can be moved out of it.
std::optional<NewThreadPresenter::Row> NewThreadPresenter::row(ThreadField field) const {
  for (Row& row : rows()) {
    if (row.field == field) return std::move(row);
  }
  return std::nullopt;
}

// Follows the same rule as the issue flag in rows(): pressing the model row may have to retry the
// agent's field, and the caller needs to know which.
std::optional<ThreadField> NewThreadPresenter::rowRetryField(ThreadField field) const {
  const auto readiness = form_.submissionReadiness();
  if (retryFor(readiness, field)) return field;
  if (field == ThreadField::model && retryFor(readiness, ThreadField::provider)) return ThreadField::provider;
  return std::nullopt;
}

bool NewThreadPresenter::recreationAllowed() const {
  return unknownOutcomeFailure() && readyOrInvalid(form_.submissionReadiness());
}

// Gives the id of the failure that an edit has made outdated, or none if it still stands. It only
// answers; shownFailureCode() hides the failure once the id is stored in
// state_.correctedFailureID.
std::optional<std::string> NewThreadPresenter::correctedFailure(const domain::ThreadSelection& before,
                                                                const domain::ThreadSelection& after) const {
  const auto progress = form_.progress();
  if (!failedPhase(progress)) return std::nullopt;
  const auto code = failureCode(progress);
  // No edit to the draft can settle whether the earlier creation went through, so this failure is
  // never treated as corrected.
  if (code == "unknown") return std::nullopt;
  if (code == "branchOccupiedByWorktree") {
    // An occupied branch is cured only by changing where the thread will work. Switching the model
    // leaves the failure in place, while another baseRef clears it. For any other code, or none,
    // the id is returned without comparing the selections.
    const bool placeChanged = before.hostID != after.hostID || before.eco != after.eco ||
                              before.machineID != after.machineID || before.projectID != after.projectID ||
                              before.mode != after.mode || before.baseRef != after.baseRef ||
                              before.newBranchName != after.newBranchName;
    if (!placeChanged) return std::nullopt;
  }
  return progress->id;
}

// Unlike branchAlertMessage(), this makes no exception for an empty name; the validity rule alone
// decides.
bool NewThreadPresenter::branchNameValid() const {
  return domain::GitBranchNameRule::isValidBranchName(state_.branchName);
}

std::vector<NewThreadPresenter::ResumeButton> NewThreadPresenter::resumeButtons() const {
  std::vector<ResumeButton> buttons;
  // Earlier creations are offered only while the form is on screen, not during a running creation.
  if (!showsSelectors()) return buttons;
  for (const auto& creation : form_.restorableCreations()) {
    buttons.push_back({creation.id, NewThreadAX::resumeCreation(creation.id)});
  }
  return buttons;
}

NewThreadPresenter::ForkAttachment NewThreadPresenter::forkAttachment() const {
  ForkAttachment fork;
  const auto& draft = form_.draft();
  // The attachment gives way to the creation card. The text below is still filled in while it is
  // hidden, so check shown first.
  fork.shown = draft.forkAttachment.has_value() && !form_.showsCreationEnvironment();
  if (draft.forkAttachment) {
    // An attachment that does not match the draft's current host, project or other selection gets
    // the scope text, telling the user that it does not fit the choice.
    fork.text = TolmL10n::string(draft.forkAttachment->matches(draft.selection) ? "conversation.fork_attachment"
                                                                                : "conversation.fork_attachment_scope");
  }
  fork.removeEnabled = form_.canEditDraft();
  return fork;
}

// Turns a selector list into what the panel draws: one kind of content, its rows, the footer issue
// and the bases for a new branch. It must be given the list from the same state, since it reads
// the search query and provider choices afresh.
NewThreadPresenter::SelectorListView NewThreadPresenter::selectorListView(const SelectorList& list) const {
  SelectorListView view;
  view.list = list;
  // Derived without the search query, so typing changes neither the number that decides on the
  // search field nor the bases offered below.
  const auto picker = NewThreadSelectorListRules::pickerOptions(list.options, list.grouped, inputs_.languageTag);
  view.showsSearch =
      NewThreadSelectorListRules::showsBranchSearch(list.grouped, list.failed, picker.size(), state_.branchQuery);

  bool retainsRich = false;
  if (list.providerChoices) {
    // One agent with a known choice is enough to keep the whole list after a failed load.
    for (const auto& option : list.options) retainsRich = retainsRich || form_.providerChoice(option.id).has_value();
  }
  const bool retained = retainsRich || (list.retainOptionRowsOnFailure && !list.options.empty());
  std::vector<NewThreadPresentation::ThreadOptionSection> sections;
  if (list.grouped) {
    sections = NewThreadPresentation::branchSections(list.options, state_.branchQuery, inputs_.languageTag);
  }
  using Content = SelectorListView::Content;
  // The order settles overlaps: an unretained failure hides any options, and "empty" is said only
  // when nothing is loading. Five branches with a query that matches none have options but no
  // sections, and so give noResults. Only an empty list that is still loading reaches the last
  // case.
  if (list.failed && !retained) {
    view.content = Content::failure;
  } else if (list.options.empty() && !list.loading) {
    view.content = Content::empty;
  } else if (!list.options.empty() && (!list.grouped || !sections.empty())) {
    view.content = Content::rows;
  } else if (!list.options.empty()) {
    view.content = Content::noResults;
  } else {
    view.content = list.providerChoices ? Content::placeholders : Content::loading;
  }

  const auto optionRow = [&](const ThreadOption& option) {
    std::optional<domain::ProviderChoice> choice;
    if (list.providerChoices) choice = form_.providerChoice(option.id);
    const auto rule = NewThreadSelectorListRules::row(option, choice, list.failed, list.retainOptionRowsOnFailure);
    OptionRow row;
    row.option = option;
    row.selected = list.selectedID == option.id;
    row.placeholder = rule.placeholder;
    row.blocked = rule.blocked;
    // A placeholder row carries the status identifier itself, as there is no option to pick yet.
    row.axID = rule.placeholder ? NewThreadAX::providerStatus(option.id) : NewThreadAX::selectorOption(option.id);
    row.statusAxID = NewThreadAX::providerStatus(option.id);
    if (rule.statusKey) row.status = TolmL10n::string(*rule.statusKey);
    row.issueTitle = rule.reasonText;
    // One subtitle at most: the status outranks the disabled reason, which outranks the detail.
    if (row.status) {
      row.subtitle = *row.status;
      row.subtitleKind = OptionRow::SubtitleKind::status;
    } else if (option.disabledReason) {
      row.subtitle = NewThreadPresentation::disabledReasonText(*option.disabledReason);
      row.subtitleKind = OptionRow::SubtitleKind::reason;
    } else if (option.detail && !(list.grouped && *option.detail == option.id)) {
      row.subtitle = *option.detail;
      row.subtitleKind = OptionRow::SubtitleKind::detail;
    }
    row.accessibleValue = NewThreadSelectorListRules::accessibleValue(option, list.selectedID);
    row.accessibleDescription =
        NewThreadSelectorListRules::accessibleDescription(row.accessibleValue, row.status.value_or(std::string()));
    row.placeholderValue =
        TolmL10n::string(list.failed ? "new_thread.load_failed" : "new_thread.provider_status.loading");
    return row;
  };
  if (view.content == Content::rows) {
    // Grouped rows come from the filtered sections under their headers. A plain list becomes one
    // group without a header and ignores the branch query.
    if (list.grouped) {
      for (const auto& section : sections) {
        OptionGroup group{TolmL10n::string(section.headerKey), {}};
        for (const auto& option : section.options) group.rows.push_back(optionRow(option));
        view.groups.push_back(std::move(group));
      }
    } else {
      OptionGroup group;
      for (const auto& option : list.options) group.rows.push_back(optionRow(option));
      view.groups.push_back(std::move(group));
    }
  }

  // The footer carries the issue whenever rows remain on screen beside it: a retryable field that
  // did not fail, or a failure with retained rows. An unretained failure already fills the panel
  // as its content.
  view.issueInFooter = (!list.failed && list.retryable) || (list.failed && retained);
  view.issueTitle = TolmL10n::string(list.failed ? "new_thread.load_failed" : "new_thread.cannot_confirm_options");
  if (list.createsBranch) {
    const auto eligible = NewThreadSelectorListRules::eligibleBases(picker);
    view.base = NewThreadSelectorListRules::base(eligible, list.selectedID);
    // A choice of base is listed only from two eligible branches up. With exactly one, bases stays
    // empty and view.base alone says what the new branch starts from.
    if (eligible.size() >= 2) {
      for (const auto& option : eligible) {
        view.bases.push_back({option.id, NewThreadPresentation::branchOffBaseTitle(option)});
      }
    }
  }
  return view;
}

}  // namespace varn::ui::conversation
