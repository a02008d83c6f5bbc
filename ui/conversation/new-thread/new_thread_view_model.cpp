#include "ui/conversation/new-thread/new_thread_view_model.h"

#include <algorithm>
#include <cmath>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>
#include <variant>

#include "domain/git_branch_name_rule.h"
#include "support/enum_names.h"
#include "support/error.h"
#include "support/task_handle.h"
#include "ui/conversation/composer/approval_presentation.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_view_model.h"
#include "ui/conversation/localized_text.h"
#include "ui/conversation/new-thread/environment_picker_model.h"
#include "ui/conversation/new-thread/new_thread_composer.h"
#include "ui/conversation/variant_list_model.h"

namespace varn::ui::conversation {

using domain::ThreadField;
using domain::ThreadOption;
using domain::ThreadValidationCode;
using domain::ThreadWorkMode;
namespace readiness = session::submission_readiness;

namespace {

std::string newThreadText(std::string_view key) { return LocalizedText{std::string(key), {}}.resolved(); }

// The items of a keyed list model: the value under `key` that identifies an
// entry, and the entry's values whole under `role`.
QVariantList keyedItems(const QVariantList& entries, const QString& key, const QString& role) {
  QVariantList items;
  for (const QVariant& entry : entries) {
    QVariantMap item;
    item[key] = entry.toMap().value(key);
    item[role] = entry;
    items.push_back(item);
  }
  return items;
}

// Lets the current step of the interface thread finish before the task goes on.
support::Task<void> yieldOnce() {
  auto executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

std::optional<ThreadField> fieldNamed(const QString& name) {
  return support::enumFromRaw<ThreadField>(name.toStdString());
}

QString fieldName(std::optional<ThreadField> field) {
  return field ? qs(support::rawValue(*field)) : QString();
}

// A copy: the form answers its option lists by value.
std::optional<ThreadOption> findOption(const std::vector<ThreadOption>& options, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  for (const ThreadOption& option : options) {
    if (option.id == *id) return option;
  }
  return std::nullopt;
}

bool waitingFor(const session::SubmissionReadiness& value, ThreadField field) {
  const auto* waiting = std::get_if<readiness::Waiting>(&value);
  return waiting && waiting->field == field;
}

bool retryFor(const session::SubmissionReadiness& value, ThreadField field) {
  const auto* retry = std::get_if<readiness::Retry>(&value);
  return retry && retry->field == field;
}

bool readyOrInvalid(const session::SubmissionReadiness& value) {
  return std::holds_alternative<readiness::Ready>(value) || std::holds_alternative<readiness::Invalid>(value);
}

bool failedPhase(const std::optional<session::CreationProgress>& progress) {
  return progress && std::holds_alternative<session::CreationProgress::Failed>(progress->phase);
}

std::optional<std::string> failureCode(const std::optional<session::CreationProgress>& progress) {
  if (!progress) return std::nullopt;
  const auto* failed = std::get_if<session::CreationProgress::Failed>(&progress->phase);
  return failed ? failed->code : std::nullopt;
}

QVariantMap optionValue(const ThreadOption& option) {
  QVariantMap value;
  value["id"] = qs(option.id);
  value["title"] = qs(option.title);
  value["detail"] = option.detail ? qs(*option.detail) : QString();
  value["disabledReason"] = option.disabledReason ? qs(*option.disabledReason) : QString();
  value["isDefault"] = option.isDefault;
  return value;
}

}  // namespace

NewThreadViewModel::NewThreadViewModel(std::shared_ptr<NewThreadForm> form, NewThreadScreenInputs inputs,
                                       ViewTasks tasks, QObject* parent)
    : QObject(parent),
      form_(std::move(form)),
      inputs_(std::move(inputs)),
      tasks_(std::move(tasks)),
      rowsModel_(new VariantListModel(this)),
      chipsModel_(new VariantListModel(this)) {
  seen_ = seen();
  revealedSelectorCount_ = static_cast<int>(seen_.visibleCount);
  setListModels();
  QPointer<NewThreadViewModel> guard(this);
  form_->observe([guard] {
    if (guard) guard->formChanged();
  });
  if (tasks_.clock) {
    composerBindings_ = std::make_shared<NewThreadComposerBindings>(*this);
    // The clock outlives the screen: the composer borrows it.
    std::shared_ptr<support::Clock> clock(std::shared_ptr<void>(), tasks_.clock);
    composerController_ = ComposerController::make(composerBindings_, tasks_.main, clock);
    composerController_->setInputs(newThreadComposerInputs(*this));
    composer_ = new ComposerViewModel(composerController_, tasks_, this);
  }
}

NewThreadViewModel::~NewThreadViewModel() {
  form_->stopObserving();
  if (composerBindings_) composerBindings_->detach();
}

void NewThreadViewModel::notify() {
  // The composer's inputs follow the form and the screen; a write of the
  // composer's own bindings lands here too, once.
  if (composerController_ && !refreshingComposer_) {
    refreshingComposer_ = true;
    composerController_->setInputs(newThreadComposerInputs(*this));
    refreshingComposer_ = false;
  }
  setListModels();
  Q_EMIT changed();
}

void NewThreadViewModel::setListModels() {
  const QString field = QStringLiteral("field");
  const QString axID = QStringLiteral("axID");
  rowsModel_->setKeyed(keyedItems(rowsValue(), field, QStringLiteral("row")), field);
  chipsModel_->setKeyed(keyedItems(chipsValue(), axID, QStringLiteral("chip")), axID);
}

QObject* NewThreadViewModel::rowsObject() const { return rowsModel_; }
QObject* NewThreadViewModel::chipsObject() const { return chipsModel_; }

QObject* NewThreadViewModel::composerObject() const { return composer_; }

std::optional<domain::TextRange> NewThreadViewModel::composerSelection() const {
  return composerBindings_ ? composerBindings_->selection() : std::nullopt;
}

void NewThreadViewModel::appear() {
  if (appeared_) return;
  appeared_ = true;
  revealedSelectorCount_ = std::max(revealedSelectorCount_, static_cast<int>(visibleFields().size()));
  support::spawn(tasks_.main, [guard = QPointer<NewThreadViewModel>(this), form = form_,
                               preset = inputs_.fixturePresetSelector]() -> support::Task<void> {
    co_await form->load();
    if (!guard || !preset) co_return;
    if (*preset == ThreadField::host || *preset == ThreadField::project) {
      guard->openEnvironmentPicker();
    } else {
      form->openSelector(*preset);
      guard->setOpenField(*preset);
    }
    guard->notify();
  });
  notify();
}

// --- reactions

NewThreadViewModel::Seen NewThreadViewModel::seen() const {
  Seen now;
  now.errors = form_->errors();
  now.projectIsNonGit = form_->projectIsNonGit();
  if (auto progress = form_->progress()) now.progressID = progress->id;
  now.selection = form_->draft().selection;
  now.draftID = form_->draft().id;
  now.showsCreationEnvironment = form_->showsCreationEnvironment();
  now.projectDirectoryWithdrawn = form_->projectDirectoryWithdrawn();
  now.modelChoicesInFlight = form_->modelChoicesInFlight();
  now.choicesLoadFailed = form_->choicesLoadFailed();
  now.visibleCount = visibleFields().size();
  return now;
}

void NewThreadViewModel::formChanged() {
  const Seen before = seen_;
  seen_ = seen();
  const Seen& now = seen_;

  if (now.showsCreationEnvironment && !before.showsCreationEnvironment) composerFullscreen_ = false;
  if (now.projectDirectoryWithdrawn && !before.projectDirectoryWithdrawn && openField_ &&
      *openField_ != ThreadField::host && *openField_ != ThreadField::project) {
    setOpenField(std::nullopt);
  }
  if (now.errors != before.errors && validationDetail_) {
    const bool stillListed = std::any_of(now.errors.begin(), now.errors.end(),
                                         [&](const auto& error) { return error.code == *validationDetail_; });
    if (!stillListed) validationDetail_.reset();
  }
  if (now.projectIsNonGit && !before.projectIsNonGit) {
    if (openField_ == ThreadField::branch || openField_ == ThreadField::mode) setOpenField(std::nullopt);
    showingBranchConfirmation_ = false;
  }
  if (now.progressID != before.progressID) {
    recoveryOpen_ = false;
    confirmsRecreation_ = false;
    validationDetail_.reset();
  }
  if (!(now.selection == before.selection)) applyFailureCorrection(before.selection, now.selection);
  if (now.modelChoicesInFlight != before.modelChoicesInFlight || now.choicesLoadFailed != before.choicesLoadFailed) {
    releaseSettledCascadePending();
  }
  if (now.draftID != before.draftID) {
    revealedSelectorCount_ = static_cast<int>(now.visibleCount);
  } else if (now.visibleCount != before.visibleCount) {
    revealedSelectorCount_ = std::max(revealedSelectorCount_, static_cast<int>(now.visibleCount));
  }
  if (picker_) picker_->formChanged();
  notify();
  if (now.errors != before.errors) {
    if (const auto field = NewThreadPresentation::scrollTargetField(now.errors)) {
      Q_EMIT scrollToRow(qs(support::rawValue(*field)));
    }
  }
}

void NewThreadViewModel::applyFailureCorrection(const domain::ThreadSelection& before,
                                                const domain::ThreadSelection& after) {
  const auto progress = form_->progress();
  if (!failedPhase(progress)) return;
  const auto code = failureCode(progress);
  if (code == "unknown") return;
  if (code == "branchOccupiedByWorktree") {
    const bool placeChanged = before.hostID != after.hostID || before.eco != after.eco ||
                              before.machineID != after.machineID || before.projectID != after.projectID ||
                              before.mode != after.mode || before.baseRef != after.baseRef ||
                              before.newBranchName != after.newBranchName;
    if (!placeChanged) return;
  }
  correctedFailureID_ = progress->id;
}

void NewThreadViewModel::setOpenField(std::optional<ThreadField> field) {
  const auto old = openField_;
  if (old == field) return;
  openField_ = field;
  if (field) closeFeedbackPanels();
  panelContentHeight_.reset();
  branchQuery_.clear();
  if (old == ThreadField::model) resetCascade();
  if (!field) {
    form_->closeSelector();
    return;
  }
  form_->openSelector(*field);
  // A panel whose choices the host has not confirmed asks for them again as
  // it opens; the project list never does.
  const auto availability = form_->availability();
  const auto& hostID = form_->draft().selection.hostID;
  if (*field != ThreadField::project && availability && availability->retryableFields.count(*field) > 0 && hostID) {
    support::spawn(tasks_.main, [form = form_, host = *hostID]() -> support::Task<void> {
      co_await form->retryUnconfirmedChoices(host);
    });
  }
}

void NewThreadViewModel::closeFeedbackPanels() {
  recoveryOpen_ = false;
  validationDetail_.reset();
}

void NewThreadViewModel::resetCascade() {
  ++cascadeProviderAttempt_;
  cascadePendingProviderID_.reset();
  if (showsCascadeModels_) {
    showsCascadeModels_ = false;
    panelContentHeight_.reset();
  }
}

void NewThreadViewModel::releaseSettledCascadePending() {
  if (!cascadePendingProviderID_) return;
  if (form_->selectedOptionID(ThreadField::provider) != cascadePendingProviderID_) return;
  const auto availability = form_->availability();
  if (!availability || availability->selection.providerID != cascadePendingProviderID_) return;
  if (form_->modelChoicesInFlight()) return;
  cascadePendingProviderID_.reset();
}

// --- derived values

QString NewThreadViewModel::title() const { return qs(newThreadText("new_thread.title.default")); }
bool NewThreadViewModel::showsSelectors() const { return NewThreadPresentation::showsSelectors(form_->progress()); }
bool NewThreadViewModel::showsCreationEnvironment() const { return form_->showsCreationEnvironment(); }
bool NewThreadViewModel::canEditDraft() const { return form_->canEditDraft(); }

std::map<ThreadField, NewThreadSelectorStaging::Field> NewThreadViewModel::selectorStagingFields() const {
  std::map<ThreadField, NewThreadSelectorStaging::Field> fields;
  const auto loading = form_->loadingFields();
  const bool inFlight = form_->choicesInFlight();
  for (const ThreadField field : NewThreadSelectorStaging::stagedFields) {
    NewThreadSelectorStaging::Field entry;
    if (field == ThreadField::mode) {
      entry.selected = true;
    } else if (field == ThreadField::branch) {
      entry.selected = form_->selectedOptionID(field).has_value() || form_->newBranchName().has_value();
    } else {
      entry.selected = form_->selectedOptionID(field).has_value();
    }
    const auto options = form_->options(field);
    entry.hasDefault = std::any_of(options.begin(), options.end(), [](const auto& o) { return o.isDefault; });
    entry.loading = inFlight || loading.count(field) > 0;
    if (field == ThreadField::model) {
      const auto availability = form_->availability();
      entry.hasDisplayedOptions = availability && availability->selection == form_->draft().selection &&
                                  (!form_->options(ThreadField::provider).empty() || !options.empty());
    }
    fields[field] = entry;
  }
  return fields;
}

std::vector<ThreadField> NewThreadViewModel::visibleFields() const {
  return NewThreadSelectorStaging::visibleFields(selectorStagingFields());
}

bool NewThreadViewModel::canConfigureDraftModel() const {
  const auto& selection = form_->draft().selection;
  return form_->canEditDraft() && selection.hostID && selection.projectID && !form_->projectDirectoryWithdrawn() &&
         !form_->providerDirectoryUnsupported();
}

std::vector<ThreadField> NewThreadViewModel::rowFields() const {
  const auto visible = visibleFields();
  const std::size_t n = std::max<std::size_t>(static_cast<std::size_t>(revealedSelectorCount_), visible.size());
  std::vector<ThreadField> fields;
  for (std::size_t i = 0; i < n && i < std::size(NewThreadSelectorStaging::stagedFields); ++i) {
    const ThreadField field = NewThreadSelectorStaging::stagedFields[i];
    if (field == ThreadField::host || field == ThreadField::project) continue;
    if ((field == ThreadField::mode || field == ThreadField::branch) && form_->projectIsNonGit()) continue;
    if (field == ThreadField::model && !canConfigureDraftModel()) continue;
    fields.push_back(field);
  }
  return fields;
}

bool NewThreadViewModel::localBranchSettled() const {
  const auto& draft = form_->draft();
  if (draft.selection.mode != ThreadWorkMode::local) return false;
  if (form_->currentPaseoLocalBranch()) return true;
  const auto availability = form_->availability();
  return availability && availability->selection == draft.selection;
}

std::optional<std::string> NewThreadViewModel::cascadeAgentTitle() const {
  const auto selected = form_->selectedOptionID(ThreadField::provider);
  if (const auto option = findOption(form_->options(ThreadField::provider), selected)) return option->title;
  return std::nullopt;
}

std::string NewThreadViewModel::rowValue(ThreadField field) const {
  const auto& draft = form_->draft();
  const auto availability = form_->availability();
  if (field == ThreadField::mode) {
    return newThreadText(draft.selection.mode == ThreadWorkMode::worktree ? "new_thread.mode.worktree" : "new_thread.mode.local");
  }
  const auto selectedTitle = [&](ThreadField f) -> std::optional<std::string> {
    if (const auto option = findOption(form_->options(f), form_->selectedOptionID(f))) return option->title;
    return std::nullopt;
  };
  if (field == ThreadField::branch) {
    if (auto name = form_->newBranchName()) return *name;
    if (auto local = form_->currentPaseoLocalBranch()) return *local;
    const bool pinned = draft.selection.mode == ThreadWorkMode::local && availability &&
                        !availability->supportsLocalBranchSwitch;
    if (pinned) {
      if (availability->currentBranchName && !availability->currentBranchName->empty() &&
          draft.selection.eco != "paseo") {
        return *availability->currentBranchName;
      }
      return newThreadText(form_->choicesInFlight() ? "new_thread.loading_options" : "new_thread.resolved_by_host");
    }
    if (draft.selection.mode == ThreadWorkMode::worktree || form_->selectedOptionID(field)) {
      if (auto title = selectedTitle(field)) return *title;
      return newThreadText("new_thread.choose_branch");
    }
    const auto branches = form_->options(field);
    const auto firstDefault = std::find_if(branches.begin(), branches.end(), [](const auto& o) { return o.isDefault; });
    if (firstDefault != branches.end() && !firstDefault->title.empty()) return firstDefault->title;
    if (const auto project =
            findOption(form_->options(ThreadField::project), form_->selectedOptionID(ThreadField::project))) {
      if (project->currentBranch && !project->currentBranch->empty()) return *project->currentBranch;
    }
    return newThreadText(!availability || form_->choicesInFlight() ? "new_thread.loading_options"
                                                       : "new_thread.current_branch_unknown");
  }
  if (auto title = selectedTitle(field)) {
    if (field == ThreadField::model) {
      const auto agent = cascadeAgentTitle();
      return (agent ? *agent : newThreadText("new_thread.choose_provider")) + " \u00B7 " + *title;
    }
    return *title;
  }
  switch (field) {
    case ThreadField::host:
      return newThreadText("new_thread.choose_host");
    case ThreadField::project:
      if (auto preset = form_->presetProjectTitle()) return *preset;
      return newThreadText("new_thread.choose_project");
    case ThreadField::provider:
      return newThreadText("new_thread.choose_provider");
    case ThreadField::model:
      return newThreadText("new_thread.choose_model");
    default:
      return {};
  }
}

std::vector<NewThreadViewModel::Row> NewThreadViewModel::rows() const {
  const auto staging = selectorStagingFields();
  const auto visible = NewThreadSelectorStaging::visibleFields(staging);
  const auto readiness = form_->submissionReadiness();
  const auto& draft = form_->draft();
  const auto availability = form_->availability();
  const bool settled = localBranchSettled();
  std::vector<Row> rows;
  for (const ThreadField field : rowFields()) {
    Row row;
    row.field = field;
    row.axID = std::string(NewThreadRows::axIdentifier(field));
    row.glyph = std::string(NewThreadRows::glyph(field));
    row.title = newThreadText(NewThreadRows::titleKey(field, draft.selection.mode));
    row.unlocked = std::find(visible.begin(), visible.end(), field) != visible.end();
    const bool spinning = NewThreadSelectorStaging::spinning(staging, field, row.unlocked, settled);

    auto error = form_->error(field);
    if (field == ThreadField::model && !error) error = form_->error(ThreadField::provider);
    if (error && error->code == ThreadValidationCode::branchOccupied) error.reset();
    bool waiting = waitingFor(readiness, field);
    if (field == ThreadField::model) waiting = waiting || waitingFor(readiness, ThreadField::provider);
    const bool gitBusy = field == ThreadField::branch &&
                         (form_->gitReadInProgress() || (gitRetry_ && gitRetry_->selection == draft.selection));
    row.busy = row.unlocked && (spinning || waiting || gitBusy);
    row.pinned = field == ThreadField::branch && draft.selection.mode == ThreadWorkMode::local && availability &&
                 !availability->supportsLocalBranchSwitch;
    std::optional<std::string> gitFailure;
    if (field == ThreadField::branch && !row.busy) {
      if (auto failure = form_->gitRetryFailure()) gitFailure = newThreadText(NewThreadRows::gitFailureKey(*failure));
    }
    row.value = gitFailure ? *gitFailure : rowValue(field);
    bool retryField = retryFor(readiness, field);
    if (field == ThreadField::model) retryField = retryField || retryFor(readiness, ThreadField::provider);
    row.hasError = error.has_value();
    row.issue = !row.busy && (gitFailure || retryField);
    if (row.issue) {
      row.issueTitle = gitFailure ? *gitFailure : newThreadText("new_thread.cannot_confirm_options");
      row.issueDetail = newThreadText(gitFailure ? "new_thread.directory.git" : "new_thread.directory.catalog");
      row.enabled = row.unlocked;
    } else {
      row.enabled = row.unlocked && !(row.busy && field != ThreadField::model) && !(!row.busy && row.pinned);
    }
    row.accessibleLabel = row.busy ? row.title : row.title + ", " + row.value;
    row.accessibleValue = row.busy ? newThreadText("new_thread.loading_options") : row.value;
    row.hint = error ? NewThreadPresentation::validationText(error->code) : std::string();
    rows.push_back(std::move(row));
  }
  return rows;
}

NewThreadViewModel::EnvironmentEntry NewThreadViewModel::environmentEntry() const {
  EnvironmentEntry entry;
  const std::string host = rowValue(ThreadField::host);
  const std::string project = rowValue(ThreadField::project);
  entry.summary = form_->draft().selection.hostID ? host + " \u00B7 " + project : newThreadText("new_thread.choose_environment");
  entry.loading = waitingFor(form_->submissionReadiness(), ThreadField::host) &&
                  form_->options(ThreadField::host).empty();
  auto error = form_->error(ThreadField::host);
  if (!error) error = form_->error(ThreadField::project);
  entry.accessibleLabel = newThreadText("new_thread.choose_environment") + ", " + host + ", " + project;
  entry.accessibleValue = entry.loading ? newThreadText("new_thread.loading_options") : host;
  entry.hint = error ? NewThreadPresentation::validationText(error->code) : std::string();
  return entry;
}

NewThreadViewModel::Approval NewThreadViewModel::approval() const {
  Approval approval;
  approval.shown = !inputs_.draftApprovalOptions.empty();
  const auto& selection = form_->draft().selection;
  approval.selectedID = selection.approvalModeID;
  if (const auto option = findOption(inputs_.draftApprovalOptions, selection.approvalModeID)) {
    approval.value = ApprovalModePresentation::draftCopy(*option, selection.providerID).title;
  } else if (selection.approvalModeID) {
    approval.value = *selection.approvalModeID;
  } else {
    approval.value = newThreadText("new_thread.approval.host_default");
  }
  approval.entries.push_back({std::nullopt, newThreadText("new_thread.approval.host_default"), std::nullopt, {}});
  for (const ThreadOption& option : inputs_.draftApprovalOptions) {
    const auto copy = ApprovalModePresentation::draftCopy(option, selection.providerID);
    domain::ApprovalMode mode;
    mode.id = option.id;
    mode.label = option.title;
    approval.entries.push_back({option.id, copy.title, copy.detail, ApprovalModePresentation::symbol(mode)});
  }
  return approval;
}

NewThreadViewModel::Status NewThreadViewModel::status() const {
  Status status;
  const auto progress = form_->progress();
  if (progress && !std::holds_alternative<session::CreationProgress::Failed>(progress->phase)) {
    const bool succeeded = std::holds_alternative<session::CreationProgress::Succeeded>(progress->phase);
    if (form_->showsCreationEnvironment()) {
      using Phase = domain::ThreadCreationStatus::Phase;
      const std::optional<Phase> stage = succeeded ? std::optional<Phase>(Phase::completed) : form_->creationStage();
      bool confirming = false;
      if (!succeeded) {
        confirming = progress->isConfirmingConfiguration() ||
                     (progress->status &&
                      (progress->status->phase == Phase::unknown || progress->status->phase == Phase::notFound));
      }
      status.progress = Status::Progress::card;
      status.cardWorktree = form_->draft().selection.mode == ThreadWorkMode::worktree;
      status.cardTitle = newThreadText(CreationEnvironmentPresentation::titleKey(stage, confirming, status.cardWorktree));
      const auto states = CreationEnvironmentPresentation::states(stage);
      for (std::size_t i = 0; i < states.size(); ++i) {
        status.stages.push_back({"new-thread.environment.stage-" + std::to_string(i),
                                 newThreadText(CreationEnvironmentPresentation::stageLabelKey(i)),
                                 newThreadText(CreationEnvironmentPresentation::stateTextKey(states[i])), states[i]});
      }
      status.cardOpening = stage == Phase::completed;
      if (states.empty()) status.progressText = newThreadText("new_thread.status.creating");
    } else {
      status.progress = Status::Progress::line;
      status.progressText = newThreadText(succeeded ? "new_thread.environment.opening" : "new_thread.status.creating");
    }
  }
  if (auto error = form_->error(ThreadField::images)) {
    status.imageError = NewThreadPresentation::validationText(error->code);
  }
  status.hostUnavailable = form_->canEditDraft() && form_->selectedHostUnavailable();
  if (auto error = form_->error(ThreadField::provider)) {
    const auto errors = form_->errors();
    if (std::find(errors.begin(), errors.end(), *error) == errors.end()) {
      status.providerError = NewThreadPresentation::validationText(error->code);
    }
  }
  status.draftUnsaved = form_->takeoverFailed() && !progress;
  return status;
}

bool NewThreadViewModel::unknownOutcomeFailure() const { return failureCode(form_->progress()) == "unknown"; }

std::optional<std::string> NewThreadViewModel::shownFailureCode() const {
  const auto progress = form_->progress();
  if (!failedPhase(progress)) return std::nullopt;
  if (correctedFailureID_ == progress->id) return std::nullopt;
  return failureCode(progress);
}

std::vector<NewThreadViewModel::Chip> NewThreadViewModel::chips() const {
  if (slashPanelVisible_) return {};
  const auto failureChip = [](const std::string& code) {
    const auto copy = NewThreadPresentation::creationFailureCopy(code);
    Chip chip;
    chip.kind = Chip::Kind::failure;
    chip.label = newThreadText(copy.titleKey);
    chip.value = newThreadText(copy.reasonKey);
    chip.axID = std::string(NewThreadAX::failureArea);
    return chip;
  };
  if (unknownOutcomeFailure()) {
    Chip chip;
    chip.kind = Chip::Kind::review;
    chip.label = newThreadText("new_thread.review.chip");
    chip.selected = recoveryOpen_;
    chip.axID = "new-thread.review-chip";
    return {chip};
  }
  const auto errors = form_->errors();
  if (!errors.empty()) {
    std::vector<Chip> chips;
    for (const auto& error : errors) {
      Chip chip;
      chip.kind = Chip::Kind::validation;
      chip.icon = true;
      chip.code = error.code;
      chip.label = error.code == ThreadValidationCode::branchOccupied
                       ? newThreadText("new_thread.branch.occupied_chip")
                       : NewThreadPresentation::validationText(error.code);
      chip.selected = validationDetail_ == error.code;
      chip.axID = "new-thread.validation-chip-" + std::string(support::rawValue(error.code));
      chips.push_back(std::move(chip));
    }
    return chips;
  }
  const auto code = shownFailureCode();
  if (form_->projectIsNonGit()) {
    if (!code) return {};
    return {failureChip(*code)};
  }
  if (!code) return {};
  if (*code == "branchOccupiedByWorktree") {
    Chip chip;
    chip.kind = Chip::Kind::branchOccupied;
    chip.label = newThreadText("new_thread.branch.occupied_chip");
    chip.hint = newThreadText(form_->draft().selection.mode == ThreadWorkMode::worktree ? "new_thread.field.base_branch"
                                                                            : "new_thread.field.current_branch");
    chip.axID = "new-thread.branch-occupied-chip";
    return {chip};
  }
  return {failureChip(*code)};
}

NewThreadViewModel::FeedbackPanel NewThreadViewModel::feedbackPanel() const {
  FeedbackPanel panel;
  if (unknownOutcomeFailure()) {
    if (recoveryOpen_) {
      panel.kind = FeedbackPanel::Kind::recovery;
      panel.heading = newThreadText("new_thread.failure.title.unknown");
      panel.detail = newThreadText("new_thread.review.detail");
      panel.canRecreate = readyOrInvalid(form_->submissionReadiness());
    }
    return panel;
  }
  if (!validationDetail_) return panel;
  const auto errors = form_->errors();
  if (std::none_of(errors.begin(), errors.end(), [&](const auto& e) { return e.code == *validationDetail_; })) {
    return panel;
  }
  panel.kind = FeedbackPanel::Kind::detail;
  panel.heading = *validationDetail_ == ThreadValidationCode::branchOccupied
                      ? newThreadText("new_thread.branch.occupied_chip")
                      : NewThreadPresentation::validationText(*validationDetail_);
  panel.detail = NewThreadPresentation::validationDetailText(*validationDetail_);
  return panel;
}

std::optional<ThreadField> NewThreadViewModel::visibleSelector() const {
  const auto progress = form_->progress();
  if ((!progress || failedPhase(progress)) && form_->canEditDraft()) return openField_;
  return std::nullopt;
}

bool NewThreadViewModel::providerSelectorFailed() const {
  if (form_->choicesLoadFailed()) return true;
  if (form_->providerDirectoryUnsupported()) return false;
  const auto availability = form_->availability();
  return availability && availability->retryableFields.count(ThreadField::provider) > 0;
}

bool NewThreadViewModel::providerSelectorLoading() const {
  const auto readiness = form_->submissionReadiness();
  if (waitingFor(readiness, ThreadField::provider) || waitingFor(readiness, ThreadField::model) ||
      form_->choicesInFlight()) {
    return true;
  }
  return form_->loadingFields().count(ThreadField::provider) > 0;
}

bool NewThreadViewModel::hasSelectableCurrentModel() const {
  if (form_->providerDirectoryUnsupported() || providerSelectorFailed()) return false;
  const auto provider =
      findOption(form_->options(ThreadField::provider), form_->selectedOptionID(ThreadField::provider));
  const auto model =
      findOption(form_->options(ThreadField::model), form_->selectedOptionID(ThreadField::model));
  return provider && model && !provider->disabledReason && !model->disabledReason;
}

NewThreadPresentation::CascadeModelFrame NewThreadViewModel::currentCascadeModelFrame() const {
  const auto availability = form_->availability();
  std::optional<std::string> catalog;
  if (availability) catalog = availability->selection.providerID;
  std::optional<std::string> pendingTitle;
  if (const auto pending = findOption(form_->options(ThreadField::provider), cascadePendingProviderID_)) {
    pendingTitle = pending->title;
  }
  return NewThreadPresentation::cascadeModelFrame(
      cascadePendingProviderID_, form_->selectedOptionID(ThreadField::provider), catalog, pendingTitle,
      cascadeAgentTitle(), form_->options(ThreadField::model), form_->modelChoicesInFlight(),
      form_->choicesLoadFailed() || form_->richModelDirectoryFailed());
}

std::optional<NewThreadViewModel::SelectorList> NewThreadViewModel::selectorList() const {
  const auto field = visibleSelector();
  if (!field) return std::nullopt;
  const auto availability = form_->availability();
  const auto retryable = [&](ThreadField f) { return availability && availability->retryableFields.count(f) > 0; };
  SelectorList list;
  list.field = *field;
  if (*field != ThreadField::model) {
    list.fieldIcon = std::string(NewThreadRows::glyph(*field));
    list.options = form_->options(*field);
    list.grouped = *field == ThreadField::branch;
    list.selectedID = form_->selectedOptionID(*field);
    list.loading = form_->loadingFields().count(*field) > 0;
    list.failed = form_->choicesLoadFailed();
    list.retryable = retryable(*field);
    list.emptyText = newThreadText(*field == ThreadField::project ? "new_thread.empty_project" : "new_thread.empty_options");
    list.createsBranch = *field == ThreadField::branch &&
                         form_->draft().selection.mode == ThreadWorkMode::worktree &&
                         !form_->projectDirectoryWithdrawn();
    return list;
  }
  const auto providers = form_->options(ThreadField::provider);
  const bool agents = !showsCascadeModels_ || form_->providerDirectoryUnsupported() ||
                      (providerSelectorFailed() && providers.empty());
  if (agents) {
    list.fieldIcon = "person.crop.circle";
    list.options = providers;
    list.selectedID = form_->selectedOptionID(ThreadField::provider);
    list.loading = providerSelectorLoading();
    list.failed = providerSelectorFailed();
    list.providerChoices = true;
    list.retryable = retryable(ThreadField::provider);
    list.emptyText = newThreadText(form_->providerDirectoryUnsupported() ? "new_thread.provider_status.unsupported"
                                                             : "new_thread.empty_options");
    return list;
  }
  const auto frame = currentCascadeModelFrame();
  list.cascadeModels = true;
  list.fieldIcon = "cube";
  list.options = frame.options;
  list.selectedID = form_->selectedOptionID(ThreadField::model);
  list.loading = frame.loading || form_->modelChoicesInFlight();
  list.failed = frame.failed;
  list.retryable = !frame.loading && retryable(ThreadField::model);
  list.retainOptionRowsOnFailure = !frame.loading && form_->richModelDirectoryFailed();
  list.emptyText = newThreadText("new_thread.empty_options");
  list.switchAgent = true;
  list.switchAgentTitle = frame.providerTitle;
  return list;
}

std::optional<double> NewThreadViewModel::compactBranchPanelHeight() const {
  return NewThreadPanelPlacement::compactBranchPanelHeight(
      form_->options(ThreadField::branch), form_->choicesLoadFailed(), panelContentHeight_,
      form_->draft().selection.mode == ThreadWorkMode::worktree, inputs_.inlineSpacing);
}

std::optional<NewThreadPanelPlacement::Placement> NewThreadViewModel::panelPlacement() const {
  const auto field = visibleSelector();
  if (!field) return std::nullopt;
  const auto frame = rowFrames_.find(*field);
  if (frame == rowFrames_.end()) return std::nullopt;
  return NewThreadPanelPlacement::place(*field, pageWidth_, pageHeight_, frame->second, panelContentHeight_,
                                        *field == ThreadField::branch ? compactBranchPanelHeight() : std::nullopt);
}

bool NewThreadViewModel::submissionAllowed() const {
  if (unknownOutcomeFailure()) return false;
  return readyOrInvalid(form_->submissionReadiness());
}

std::vector<ThreadOption> NewThreadViewModel::composerModels() const {
  if (!form_->canEditDraft() || form_->projectDirectoryWithdrawn()) return {};
  std::vector<ThreadOption> models;
  for (auto& option : form_->options(ThreadField::model)) {
    if (!option.disabledReason) models.push_back(std::move(option));
  }
  return models;
}

std::vector<ThreadOption> NewThreadViewModel::composerDraftProviders() const {
  if (!canConfigureDraftModel()) return {};
  std::vector<ThreadOption> providers;
  for (auto& option : form_->options(ThreadField::provider)) {
    const auto choice = form_->providerChoice(option.id);
    const bool offered = choice ? NewThreadPresentation::providerRowSelectable(*choice) : !option.disabledReason;
    if (offered) providers.push_back(std::move(option));
  }
  return providers;
}

std::optional<ThreadField> NewThreadViewModel::composerModelRetryField() const {
  if (!canConfigureDraftModel()) return std::nullopt;
  if (form_->richModelDirectoryFailed()) return ThreadField::model;
  const auto readiness = form_->submissionReadiness();
  if (retryFor(readiness, ThreadField::provider)) return ThreadField::provider;
  if (retryFor(readiness, ThreadField::model)) return ThreadField::model;
  return std::nullopt;
}

std::optional<std::string> NewThreadViewModel::branchAlertMessage() const {
  if (!branchName_.empty() && !domain::GitBranchNameRule::isValidBranchName(branchName_)) {
    return newThreadText("new_thread.branch.invalid_name");
  }
  if (branchCreationBase_) {
    if (const auto base = findOption(form_->options(ThreadField::branch), branchCreationBase_)) {
      return NewThreadPresentation::branchOffBaseTitle(*base);
    }
  }
  return std::nullopt;
}

double NewThreadViewModel::fixedPageHeight() const {
  return inputs_.holdsLayoutDuringBackTransition && composerAvailableHeight_ > 0 ? composerAvailableHeight_ : 0;
}

// --- actions

void NewThreadViewModel::tapRow(const QString& name) {
  formTapped();
  const auto field = fieldNamed(name);
  // The configuration area takes no taps while the draft cannot be edited.
  if (!field || !form_->canEditDraft() || !showsSelectors()) return;
  const auto all = rows();
  const auto row = std::find_if(all.begin(), all.end(), [&](const Row& r) { return r.field == *field; });
  if (row == all.end() || !row->enabled || row->issue) return;
  if (*field == ThreadField::model) {
    ++cascadeProviderAttempt_;
    cascadePendingProviderID_.reset();
    showsCascadeModels_ = hasSelectableCurrentModel();
  }
  form_->openSelector(*field);
  setOpenField(*field);
  notify();
}

void NewThreadViewModel::retryRow(const QString& name) {
  formTapped();
  const auto field = fieldNamed(name);
  if (!field) return;
  const auto all = rows();
  const auto row = std::find_if(all.begin(), all.end(), [&](const Row& r) { return r.field == *field; });
  if (row == all.end() || !row->issue || !row->enabled) return;
  const bool gitFailure = *field == ThreadField::branch && form_->gitRetryFailure().has_value();
  if (gitFailure) {
    const support::Uuid token = support::Uuid::random();
    gitRetry_ = GitRetry{form_->draft().selection, token};
    support::spawn(tasks_.main, [guard = QPointer<NewThreadViewModel>(this), form = form_,
                                 token]() -> support::Task<void> {
      try {
        co_await form->reloadGit();
      } catch (...) {
        // The failure shows in the form's git failure; the marker ends either
        // way. Nothing holds this task to cancel it.
      }
      if (!guard || !guard->gitRetry_ || !(guard->gitRetry_->id == token)) co_return;
      guard->gitRetry_.reset();
      guard->notify();
    });
    notify();
    return;
  }
  const auto readiness = form_->submissionReadiness();
  std::optional<ThreadField> retry;
  if (retryFor(readiness, *field)) retry = *field;
  if (*field == ThreadField::model && !retry && retryFor(readiness, ThreadField::provider)) {
    retry = ThreadField::provider;
  }
  support::spawn(tasks_.main, [form = form_, retry]() -> support::Task<void> { co_await form->retryChoices(retry); });
}

void NewThreadViewModel::closePanel() {
  setOpenField(std::nullopt);
  notify();
}

void NewThreadViewModel::pickOption(const QString& optionID) {
  const auto list = selectorList();
  if (!list) return;
  const auto option = findOption(list->options, optionID.toStdString());
  if (!option) return;
  // Blocked rows cannot be picked.
  std::optional<domain::ProviderChoice> choice;
  if (list->providerChoices) choice = form_->providerChoice(option->id);
  const auto state = NewThreadSelectorListRules::row(*option, choice, list->failed, list->retainOptionRowsOnFailure);
  if (state.blocked || state.placeholder) return;
  const ThreadOption picked = *option;
  if (list->field == ThreadField::model) {
    if (list->cascadeModels) {
      modelPick(picked);
    } else {
      agentPick(picked);
    }
    return;
  }
  const ThreadField field = list->field;
  setOpenField(std::nullopt);
  support::spawn(tasks_.main, [form = form_, picked, field]() -> support::Task<void> {
    co_await yieldOnce();
    co_await form->selectOption(picked, field);
  });
  notify();
}

void NewThreadViewModel::agentPick(const ThreadOption& option) {
  if (form_->selectedOptionID(ThreadField::provider) == option.id) {
    ++cascadeProviderAttempt_;
    cascadePendingProviderID_.reset();
    showsCascadeModels_ = true;
    panelContentHeight_.reset();
    notify();
    return;
  }
  const unsigned attempt = ++cascadeProviderAttempt_;
  cascadePendingProviderID_ = option.id;
  showsCascadeModels_ = true;
  panelContentHeight_.reset();
  notify();
  support::spawn(tasks_.main, [guard = QPointer<NewThreadViewModel>(this), form = form_, attempt,
                               id = option.id]() -> support::Task<void> {
    co_await yieldOnce();
    const auto current = [&] {
      return guard && guard->cascadeProviderAttempt_ == attempt && guard->cascadePendingProviderID_ == id;
    };
    if (!current() || !guard->showsCascadeModels_) co_return;
    co_await form->selectProvider(id);
    if (!current()) co_return;
    if (form->selectedOptionID(ThreadField::provider) == id) co_return;
    // The form did not take the pick: back to the agent list.
    guard->cascadePendingProviderID_.reset();
    guard->showsCascadeModels_ = false;
    guard->panelContentHeight_.reset();
    guard->notify();
  });
}

void NewThreadViewModel::modelPick(const ThreadOption& option) {
  setOpenField(std::nullopt);
  support::spawn(tasks_.main, [form = form_, id = option.id]() -> support::Task<void> {
    co_await yieldOnce();
    co_await form->selectModel(id);
  });
  notify();
}

void NewThreadViewModel::retryPanel() {
  const auto list = selectorList();
  if (!list || list->loading) return;
  ThreadField field = list->field;
  if (field == ThreadField::model && !list->cascadeModels) field = ThreadField::provider;
  support::spawn(tasks_.main, [form = form_, field]() -> support::Task<void> { co_await form->retryChoices(field); });
}

void NewThreadViewModel::switchAgent() {
  if (!showsCascadeModels_) return;
  ++cascadeProviderAttempt_;
  cascadePendingProviderID_.reset();
  showsCascadeModels_ = false;
  panelContentHeight_.reset();
  notify();
}

void NewThreadViewModel::beginNewBranch(const QString& base) {
  branchCreationBase_ = base.toStdString();
  branchName_ = form_->newBranchName().value_or(std::string());
  setOpenField(std::nullopt);
  showingBranchConfirmation_ = true;
  notify();
}

void NewThreadViewModel::setBranchName(const QString& name) {
  branchName_ = name.toStdString();
  notify();
}

void NewThreadViewModel::confirmNewBranch() {
  if (!branchCreationBase_ || !domain::GitBranchNameRule::isValidBranchName(branchName_)) return;
  if (form_->draft().selection.mode != ThreadWorkMode::worktree) return;
  const auto base = findOption(form_->options(ThreadField::branch), branchCreationBase_);
  if (!base || !NewThreadPresentation::isBranchOffBaseEligible(*base)) return;
  showingBranchConfirmation_ = false;
  support::spawn(tasks_.main, [form = form_, name = branchName_, ref = *branchCreationBase_]() -> support::Task<void> {
    co_await form->setNewBranch(name, ref);
  });
  notify();
}

void NewThreadViewModel::cancelNewBranch() {
  showingBranchConfirmation_ = false;
  notify();
}

void NewThreadViewModel::openEnvironmentPicker() {
  formTapped();
  setOpenField(std::nullopt);
  if (!picker_) {
    QPointer<NewThreadViewModel> guard(this);
    picker_ = new NewThreadEnvironmentPickerModel(form_, tasks_, [guard] {
      if (guard) guard->closeEnvironmentPicker();
    }, this);
  }
  notify();
}

void NewThreadViewModel::closeEnvironmentPicker() {
  if (!picker_) return;
  // Deleted later: the picker may be inside one of its own actions.
  picker_->deleteLater();
  picker_ = nullptr;
  notify();
}

void NewThreadViewModel::resume(const QString& creationID) {
  formTapped();
  static_cast<void>(form_->resumeCreation(creationID.toStdString()));
}

void NewThreadViewModel::removeForkAttachment() { form_->removeForkAttachment(); }

void NewThreadViewModel::retryHost() {
  formTapped();
  if (!status().hostUnavailable) return;
  support::spawn(tasks_.main,
                 [form = form_]() -> support::Task<void> { co_await form->retryChoices(ThreadField::host); });
}

void NewThreadViewModel::tapReviewChip() {
  if (!unknownOutcomeFailure()) return;
  setComposerOverlay(ComposerOverlay::none);
  recoveryOpen_ = !recoveryOpen_;
  notify();
}

void NewThreadViewModel::tapValidationChip(const QString& name) {
  const auto code = support::enumFromRaw<ThreadValidationCode>(name.toStdString());
  if (!code) return;
  setComposerOverlay(ComposerOverlay::none);
  if (validationDetail_ == *code) {
    validationDetail_.reset();
  } else {
    validationDetail_ = *code;
  }
  notify();
}

void NewThreadViewModel::tapBranchOccupiedChip() {
  setComposerOverlay(ComposerOverlay::none);
  setOpenField(ThreadField::branch);
  notify();
}

void NewThreadViewModel::viewThreads() {
  if (inputs_.onBack) inputs_.onBack();
}

void NewThreadViewModel::recreate() {
  if (!feedbackPanel().canRecreate) return;
  confirmsRecreation_ = true;
  notify();
}

void NewThreadViewModel::confirmRecreation() {
  confirmsRecreation_ = false;
  notify();
  if (!unknownOutcomeFailure() || !readyOrInvalid(form_->submissionReadiness())) return;
  support::spawn(tasks_.main, [form = form_]() -> support::Task<void> {
    try {
      static_cast<void>(co_await form->submit());
    } catch (const std::exception&) {
      // The outcome shows in the form's progress and errors; nothing holds
      // this task to cancel it.
    }
  });
}

void NewThreadViewModel::cancelRecreation() {
  confirmsRecreation_ = false;
  notify();
}

void NewThreadViewModel::openApprovalMenu() {
  formTapped();
  approvalMenuSelection_ = form_->draft().selection;
}

void NewThreadViewModel::selectApproval(const QString& approvalModeID, bool hostDefault) {
  if (!approvalMenuSelection_ || !(*approvalMenuSelection_ == form_->draft().selection)) return;
  if (hostDefault) {
    form_->selectDraftApproval(std::nullopt);
    return;
  }
  const std::string id = approvalModeID.toStdString();
  if (!findOption(inputs_.draftApprovalOptions, id)) return;
  form_->selectDraftApproval(id);
}

void NewThreadViewModel::setRowFrame(const QString& name, const QRectF& frame) {
  const auto field = fieldNamed(name);
  if (!field) return;
  const NewThreadPanelPlacement::Rect rect{frame.x(), frame.y(), frame.width(), frame.height()};
  const auto found = rowFrames_.find(*field);
  if (found != rowFrames_.end() && found->second == rect) return;
  rowFrames_[*field] = rect;
  notify();
}

void NewThreadViewModel::setPageSize(double width, double height) {
  if (width == pageWidth_ && height == pageHeight_) return;
  pageWidth_ = width;
  pageHeight_ = height;
  if (height > 0 && !inputs_.holdsLayoutDuringBackTransition) composerAvailableHeight_ = height;
  notify();
}

void NewThreadViewModel::setPanelContentHeight(double height) {
  if (!(height > 0) || panelContentHeight_ == height) return;
  panelContentHeight_ = height;
  notify();
}

void NewThreadViewModel::setBranchQuery(const QString& query) {
  branchQuery_ = query.toStdString();
  notify();
}

void NewThreadViewModel::setSlashPanelVisible(bool visible) {
  if (visible == slashPanelVisible_) return;
  slashPanelVisible_ = visible;
  if (visible) closeFeedbackPanels();
  notify();
}

void NewThreadViewModel::setComposerOverlay(const QString& overlay) {
  if (overlay == "plus") {
    setComposerOverlay(ComposerOverlay::plus);
  } else if (overlay == "effort") {
    setComposerOverlay(ComposerOverlay::effort);
  } else if (overlay == "approval") {
    setComposerOverlay(ComposerOverlay::approval);
  } else {
    setComposerOverlay(ComposerOverlay::none);
  }
  notify();
}

void NewThreadViewModel::formTapped() {
  if (composerOverlay_ == ComposerOverlay::plus) setComposerOverlay(ComposerOverlay::none);
}

void NewThreadViewModel::setComposerOverlay(ComposerOverlay overlay) {
  if (overlay == composerOverlay_) return;
  composerOverlay_ = overlay;
  if (overlay != ComposerOverlay::none) closeFeedbackPanels();
  notify();
}

void NewThreadViewModel::setComposerFullscreen(bool fullscreen) {
  if (fullscreen == composerFullscreen_) return;
  composerFullscreen_ = fullscreen;
  notify();
}

void NewThreadViewModel::updateText(const QString& text) { form_->updateText(text.toStdString()); }

support::Task<bool> NewThreadViewModel::send() {
  auto form = form_;
  try {
    co_return co_await form->submit();
  } catch (const support::Error& error) {
    if (error.is(session::NewThreadSubmissionError::hostUnavailable)) co_return false;
    throw;
  }
}

void NewThreadViewModel::sendFromView() {
  if (!submissionAllowed() || !form_->canEditDraft()) return;
  support::spawn(tasks_.main, [guard = QPointer<NewThreadViewModel>(this)]() -> support::Task<void> {
    if (!guard) co_return;
    try {
      static_cast<void>(co_await guard->send());
    } catch (const std::exception&) {
      // A failed handoff shows in the form's progress; nothing holds this
      // task to cancel it.
    }
  });
}

void NewThreadViewModel::selectComposerModel(const QString& id) {
  support::spawn(tasks_.main, [guard = QPointer<NewThreadViewModel>(this), form = form_,
                               id = id.toStdString()]() -> support::Task<void> {
    if (!guard) co_return;
    const auto models = guard->composerModels();
    if (!findOption(models, id)) co_return;
    co_await form->selectModel(id);
  });
}

void NewThreadViewModel::selectComposerProvider(const QString& id) {
  support::spawn(tasks_.main, [guard = QPointer<NewThreadViewModel>(this), form = form_,
                               id = id.toStdString()]() -> support::Task<void> {
    if (!guard) co_return;
    const auto providers = guard->composerDraftProviders();
    if (!findOption(providers, id)) co_return;
    co_await form->selectProvider(id);
  });
}

void NewThreadViewModel::retryComposerModels() {
  const auto field = composerModelRetryField();
  if (!field) return;
  support::spawn(tasks_.main, [guard = QPointer<NewThreadViewModel>(this), form = form_,
                               field = *field]() -> support::Task<void> {
    if (!guard || guard->composerModelRetryField() != field || form->modelChoicesInFlight()) co_return;
    co_await form->retryChoices(field);
  });
}

void NewThreadViewModel::selectThinkingOption(const QString& id) {
  form_->selectThinkingOption(id.toStdString(), form_->draft().selection);
}

// --- values for the QML

QString NewThreadViewModel::openFieldName() const { return fieldName(openField_); }
QString NewThreadViewModel::visibleSelectorName() const { return fieldName(visibleSelector()); }

QVariantList NewThreadViewModel::resumeButtonsValue() const {
  QVariantList list;
  if (!showsSelectors()) return list;
  for (const auto& creation : form_->restorableCreations()) {
    QVariantMap button;
    button["id"] = qs(creation.id);
    button["title"] = qs(newThreadText("new_thread.environment.resume"));
    button["axID"] = qs(NewThreadAX::resumeCreation(creation.id));
    list.push_back(button);
  }
  return list;
}

QVariantMap NewThreadViewModel::environmentEntryValue() const {
  const auto entry = environmentEntry();
  QVariantMap value;
  value["summary"] = qs(entry.summary);
  value["loading"] = entry.loading;
  value["accessibleName"] = qs(entry.accessibleLabel);
  value["accessibleValue"] = qs(entry.accessibleValue);
  value["hint"] = qs(entry.hint);
  value["loadingText"] = qs(newThreadText("new_thread.loading_options"));
  return value;
}

QVariantList NewThreadViewModel::rowsValue() const {
  QVariantList list;
  for (const Row& row : rows()) {
    QVariantMap value;
    value["field"] = qs(support::rawValue(row.field));
    value["axID"] = qs(row.axID);
    value["glyph"] = qs(row.glyph);
    value["title"] = qs(row.title);
    value["value"] = qs(row.value);
    value["unlocked"] = row.unlocked;
    value["busy"] = row.busy;
    value["enabled"] = row.enabled;
    value["hasError"] = row.hasError;
    value["chevron"] = !row.pinned;
    value["issue"] = row.issue;
    value["issueTitle"] = qs(row.issueTitle);
    value["issueDetail"] = qs(row.issueDetail);
    value["accessibleName"] = qs(row.accessibleLabel);
    value["accessibleValue"] = qs(row.accessibleValue);
    value["hint"] = qs(row.hint);
    value["elideMiddle"] = row.field != ThreadField::project;
    list.push_back(value);
  }
  return list;
}

QVariantMap NewThreadViewModel::approvalValue() const {
  const auto approval = this->approval();
  QVariantMap value;
  value["shown"] = approval.shown;
  value["title"] = qs(newThreadText("new_thread.approval"));
  value["value"] = qs(approval.value);
  QVariantList entries;
  for (const auto& entry : approval.entries) {
    QVariantMap item;
    item["id"] = entry.id ? qs(*entry.id) : QString();
    item["hostDefault"] = !entry.id.has_value();
    item["title"] = qs(entry.title);
    item["detail"] = entry.detail ? qs(*entry.detail) : QString();
    item["symbol"] = qs(entry.symbol);
    item["selected"] = entry.id == approval.selectedID;
    entries.push_back(item);
  }
  value["entries"] = entries;
  return value;
}

QVariantMap NewThreadViewModel::statusValue() const {
  const auto status = this->status();
  QVariantMap value;
  value["progress"] = status.progress == Status::Progress::card   ? QStringLiteral("card")
                      : status.progress == Status::Progress::line ? QStringLiteral("line")
                                                                  : QString();
  value["progressText"] = qs(status.progressText);
  value["cardTitle"] = qs(status.cardTitle);
  value["cardWorktree"] = status.cardWorktree;
  value["cardOpening"] = status.cardOpening;
  value["openingText"] = qs(newThreadText("new_thread.environment.opening"));
  QVariantList stages;
  for (const auto& stage : status.stages) {
    QVariantMap item;
    item["axID"] = qs(stage.axID);
    item["label"] = qs(stage.label);
    item["stateText"] = qs(stage.stateText);
    item["state"] = stage.state == CreationEnvironmentPresentation::StageState::complete  ? QStringLiteral("complete")
                    : stage.state == CreationEnvironmentPresentation::StageState::current ? QStringLiteral("current")
                                                                                          : QStringLiteral("pending");
    stages.push_back(item);
  }
  value["stages"] = stages;
  value["imageError"] = status.imageError ? qs(*status.imageError) : QString();
  value["hostUnavailable"] = status.hostUnavailable;
  value["hostUnavailableTitle"] = qs(newThreadText("new_thread.host_not_connected"));
  value["hostUnavailableDetail"] = qs(newThreadText("new_thread.directory.host"));
  value["providerError"] = status.providerError ? qs(*status.providerError) : QString();
  value["draftUnsaved"] = status.draftUnsaved ? qs(newThreadText("new_thread.draft_unsaved")) : QString();
  return value;
}

QVariantList NewThreadViewModel::chipsValue() const {
  QVariantList list;
  for (const Chip& chip : chips()) {
    QVariantMap value;
    value["kind"] = chip.kind == Chip::Kind::review           ? QStringLiteral("review")
                    : chip.kind == Chip::Kind::validation     ? QStringLiteral("validation")
                    : chip.kind == Chip::Kind::branchOccupied ? QStringLiteral("branchOccupied")
                                                              : QStringLiteral("failure");
    value["label"] = qs(chip.label);
    value["icon"] = chip.icon;
    value["selected"] = chip.selected;
    value["axID"] = qs(chip.axID);
    value["value"] = qs(chip.value);
    value["hint"] = qs(chip.hint);
    value["code"] = chip.code ? qs(support::rawValue(*chip.code)) : QString();
    list.push_back(value);
  }
  return list;
}

QVariantMap NewThreadViewModel::feedbackPanelValue() const {
  const auto panel = feedbackPanel();
  QVariantMap value;
  value["kind"] = panel.kind == FeedbackPanel::Kind::recovery ? QStringLiteral("recovery")
                  : panel.kind == FeedbackPanel::Kind::detail ? QStringLiteral("detail")
                                                              : QString();
  value["heading"] = qs(panel.heading);
  value["detail"] = qs(panel.detail);
  value["canRecreate"] = panel.canRecreate;
  value["listTitle"] = qs(newThreadText("new_thread.review.list"));
  value["recreateTitle"] = qs(newThreadText("new_thread.review.recreate"));
  return value;
}

QVariantMap NewThreadViewModel::forkAttachmentValue() const {
  QVariantMap value;
  const auto& draft = form_->draft();
  value["shown"] = draft.forkAttachment.has_value() && !form_->showsCreationEnvironment();
  if (draft.forkAttachment) {
    value["text"] = qs(newThreadText(draft.forkAttachment->matches(draft.selection) ? "conversation.fork_attachment"
                                                                        : "conversation.fork_attachment_scope"));
  }
  value["removeLabel"] = qs(newThreadText("conversation.fork_remove"));
  value["removeEnabled"] = form_->canEditDraft();
  return value;
}

QVariantMap NewThreadViewModel::selectorListValue(const SelectorList& list) const {
  QVariantMap value;
  value["field"] = qs(support::rawValue(list.field));
  value["cascadeModels"] = list.cascadeModels;
  value["fieldIcon"] = qs(list.fieldIcon);
  value["loading"] = list.loading;
  value["failed"] = list.failed;
  value["emptyText"] = qs(list.emptyText);
  value["switchAgent"] = list.switchAgent;
  value["switchAgentText"] = qs(newThreadText("new_thread.cascade.switch_agent"));
  value["switchAgentTitle"] = list.switchAgentTitle ? qs(*list.switchAgentTitle) : QString();

  const auto picker = NewThreadSelectorListRules::pickerOptions(list.options, list.grouped, inputs_.languageTag);
  const bool search = NewThreadSelectorListRules::showsBranchSearch(list.grouped, list.failed, picker.size(),
                                                                    branchQuery_);
  value["showsSearch"] = search;
  value["searchPlaceholder"] = qs(newThreadText("common.search"));
  value["query"] = qs(branchQuery_);

  bool retainsRich = false;
  if (list.providerChoices) {
    for (const auto& option : list.options) retainsRich = retainsRich || form_->providerChoice(option.id).has_value();
  }
  const bool retained = retainsRich || (list.retainOptionRowsOnFailure && !list.options.empty());
  std::vector<NewThreadPresentation::ThreadOptionSection> sections;
  if (list.grouped) sections = NewThreadPresentation::branchSections(list.options, branchQuery_, inputs_.languageTag);
  QString state;
  if (list.failed && !retained) {
    state = "failure";
  } else if (list.options.empty() && !list.loading) {
    state = "empty";
  } else if (!list.options.empty() && (!list.grouped || !sections.empty())) {
    state = "rows";
  } else if (!list.options.empty()) {
    state = "noResults";
  } else {
    state = list.providerChoices ? "placeholders" : "loading";
  }
  value["state"] = state;
  value["loadingText"] = qs(newThreadText("new_thread.loading_options"));
  value["noResultsText"] = qs(newThreadText("search.no_results"));

  const auto rowValueOf = [&](const ThreadOption& option) {
    std::optional<domain::ProviderChoice> choice;
    if (list.providerChoices) choice = form_->providerChoice(option.id);
    const auto rule = NewThreadSelectorListRules::row(option, choice, list.failed, list.retainOptionRowsOnFailure);
    QVariantMap row = optionValue(option);
    const bool selected = list.selectedID == option.id;
    row["selected"] = selected;
    row["placeholder"] = rule.placeholder;
    row["blocked"] = rule.blocked;
    row["axID"] = qs(rule.placeholder ? NewThreadAX::providerStatus(option.id) : NewThreadAX::selectorOption(option.id));
    row["statusAxID"] = qs(NewThreadAX::providerStatus(option.id));
    row["status"] = rule.statusKey ? qs(newThreadText(*rule.statusKey)) : QString();
    row["issueTitle"] = rule.reasonText ? qs(*rule.reasonText) : QString();
    QString subtitle;
    QString subtitleKind;
    if (rule.statusKey) {
      subtitle = qs(newThreadText(*rule.statusKey));
      subtitleKind = "status";
    } else if (option.disabledReason) {
      subtitle = qs(NewThreadPresentation::disabledReasonText(*option.disabledReason));
      subtitleKind = "reason";
    } else if (option.detail && !(list.grouped && *option.detail == option.id)) {
      subtitle = qs(*option.detail);
      subtitleKind = "detail";
    }
    row["subtitle"] = subtitle;
    row["subtitleKind"] = subtitleKind;
    const auto value = NewThreadSelectorListRules::accessibleValue(option, list.selectedID);
    row["accessibleValue"] = qs(value);
    row["accessibleDescription"] = qs(NewThreadSelectorListRules::accessibleDescription(
        value, rule.statusKey ? newThreadText(*rule.statusKey) : std::string()));
    row["placeholderValue"] = qs(newThreadText(list.failed ? "new_thread.load_failed" : "new_thread.provider_status.loading"));
    return row;
  };
  QVariantList groups;
  if (state == "rows") {
    if (list.grouped) {
      for (const auto& section : sections) {
        QVariantMap group;
        group["header"] = qs(newThreadText(section.headerKey));
        QVariantList rows;
        for (const auto& option : section.options) rows.push_back(rowValueOf(option));
        group["rows"] = rows;
        groups.push_back(group);
      }
    } else {
      QVariantMap group;
      group["header"] = QString();
      QVariantList rows;
      for (const auto& option : list.options) rows.push_back(rowValueOf(option));
      group["rows"] = rows;
      groups.push_back(group);
    }
  }
  value["groups"] = groups;

  const bool issueInFooter = (!list.failed && list.retryable) || (list.failed && retained);
  value["issueInFooter"] = issueInFooter;
  value["issueTitle"] = qs(newThreadText(list.failed ? "new_thread.load_failed" : "new_thread.cannot_confirm_options"));
  value["issueDetail"] = qs(newThreadText("new_thread.directory.catalog"));
  value["optionIssueDetail"] = qs(newThreadText("new_thread.directory.option"));
  value["createsBranch"] = list.createsBranch;
  if (list.createsBranch) {
    const auto eligible = NewThreadSelectorListRules::eligibleBases(picker);
    const auto base = NewThreadSelectorListRules::base(eligible, list.selectedID);
    value["createTitle"] = qs(newThreadText("new_thread.branch.create"));
    value["base"] = base ? qs(*base) : QString();
    QVariantList bases;
    if (eligible.size() >= 2) {
      for (const auto& option : eligible) {
        QVariantMap item;
        item["id"] = qs(option.id);
        item["title"] = qs(NewThreadPresentation::branchOffBaseTitle(option));
        bases.push_back(item);
      }
    }
    value["bases"] = bases;
    value["baseMenuLabel"] = qs(newThreadText("new_thread.field.base_branch"));
  }
  return value;
}

QVariantMap NewThreadViewModel::panelValue() const {
  QVariantMap value;
  const auto list = selectorList();
  const auto placement = panelPlacement();
  value["shown"] = list.has_value();
  value["placed"] = placement.has_value();
  if (placement) {
    value["width"] = placement->width;
    value["maxHeight"] = placement->maxHeight;
    value["topOffset"] = placement->topOffset;
    value["opensUpward"] = placement->opensUpward;
    value["spaceAbove"] = placement->spaceAbove;
  }
  if (list) value["list"] = selectorListValue(*list);
  return value;
}

QVariantMap NewThreadViewModel::panelMotion(bool reduceMotion, bool closing) const {
  const auto motion = NewThreadPanelMotion::of(reduceMotion, closing);
  QVariantList curve;
  for (const double point : motion.curve) curve.push_back(point);
  curve.push_back(1.0);  // a spline ends at (1, 1)
  curve.push_back(1.0);
  return {{"duration", static_cast<int>(std::lround(motion.seconds * 1000))},
          {"curve", curve},
          {"startScale", motion.startScale}};
}

QVariantMap NewThreadViewModel::branchAlertValue() const {
  QVariantMap value;
  value["shown"] = showingBranchConfirmation_;
  value["title"] = qs(newThreadText("new_thread.branch.create"));
  value["placeholder"] = qs(newThreadText("new_thread.branch.new_name"));
  value["name"] = qs(branchName_);
  const auto message = branchAlertMessage();
  value["message"] = message ? qs(*message) : QString();
  value["confirmEnabled"] = domain::GitBranchNameRule::isValidBranchName(branchName_);
  value["cancelTitle"] = qs(newThreadText("common.cancel"));
  value["confirmTitle"] = qs(newThreadText("common.create"));
  return value;
}

QObject* NewThreadViewModel::environmentPickerObject() const { return picker_; }

}  // namespace varn::ui::conversation
