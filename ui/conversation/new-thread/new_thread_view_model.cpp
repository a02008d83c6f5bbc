/*
 * Runs the new-thread screen's actions and keeps its view state in step with the form. Actions
 * that write the view state finish with notify, which hands the composer fresh inputs, rebuilds
 * the keyed list models and then emits changed, so QML reads values derived from form and state
 * together. Form changes arrive through one observer and are compared with the last snapshot, so
 * the reactions follow transitions. Asynchronous work is spawned with a shared hold on the form,
 * while the view model is reached through a QPointer that must be tested after every suspension.
 * Picks in the agent-to-model cascade carry an attempt number by which a late answer sees it was
 * overtaken.
 */
#include "ui/conversation/new-thread/new_thread_view_model.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>
#include <variant>

#include "support/enum_names.h"
#include "support/error.h"
#include "support/task_handle.h"
#include "ui/conversation/composer/attention_layout.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_view_model.h"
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

// The items of a keyed list model: the value under `key` that identifies an
// entry, and the entry's values whole under `role`.
QVariantList keyedItems(const QVariantList& entries, const QString& key, const QString& role) {
  // With key "field" and role "row", an entry {field: "branch", title: "x"} becomes {field:
  // "branch", row: {field: "branch", title: "x"}}. An entry lacking the key gets an invalid
  // QVariant as its identity.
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
  // Posting to the task's own executor queues the rest behind work already waiting there. A caller
  // that spawns a task and then calls notify thus has the closed panel published before the form
  // is asked for anything.
  auto executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

// None for a name that is no raw value of the enum; callers treat that as a tap on nothing.
std::optional<ThreadField> fieldNamed(const QString& name) {
  return support::enumFromRaw<ThreadField>(name.toStdString());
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
  // The first snapshot is taken before the observer is set, so the first form change is compared
  // with real values and not with an empty record.
  seen_ = seen();
  state_.revealedSelectorCount = static_cast<int>(seen_.visibleCount);
  setListModels();
  QPointer<NewThreadViewModel> guard(this);
  // The form is shared and can outlive the screen, hence the guard inside the callback.
  form_->observe([guard] {
    if (guard) guard->formChanged();
  });
  // Without a clock the screen has no composer: the bindings stay empty, and notify and
  // composerSelection test for that.
  if (tasks_.clock) {
    composerBindings_ = std::make_shared<NewThreadComposerBindings>(*this);
    // The clock outlives the screen: the composer borrows it.
    std::shared_ptr<support::Clock> clock(std::shared_ptr<void>(), tasks_.clock);
    composerController_ = ComposerController::make(composerBindings_, tasks_.main, clock);
    // The inputs are set before the view model is built over the controller, so it starts from a
    // filled controller.
    composerController_->setInputs(newThreadComposerInputs(*this));
    composer_ = new ComposerViewModel(composerController_, tasks_, this);
  }
}

// Running tasks may still hold the form, so it must drop its observer here. The bindings were made
// over this object and are detached because the controller shares them.
NewThreadViewModel::~NewThreadViewModel() {
  form_->stopObserving();
  if (composerBindings_) composerBindings_->detach();
}

// The one way a change reaches QML. The order matters: composer inputs first, then the list
// models, then the signal, so a handler of changed finds all of them up to date.
void NewThreadViewModel::notify() {
  // The composer's inputs follow the form and the screen; a write of the
  // composer's own bindings lands here too, once.
  if (composerController_ && !refreshingComposer_) {
    // Raised for the length of setInputs. A nested notify skips this branch, which stops the
    // recursion, but still rebuilds the lists and emits changed.
    refreshingComposer_ = true;
    composerController_->setInputs(newThreadComposerInputs(*this));
    refreshingComposer_ = false;
  }
  setListModels();
  Q_EMIT changed();
}

// Rows are identified by their field and chips by their axID; tapRow and tapChip look their target
// up by the same values.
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
  // The count only rises here, so rows the constructor already counted as revealed are not hidden
  // again.
  state_.revealedSelectorCount = std::max(state_.revealedSelectorCount, static_cast<int>(visibleFields().size()));
  // The form and the preset are copied into the task, so loading goes on even if the screen closes
  // meanwhile.
  support::spawn(tasks_.main, [guard = QPointer<NewThreadViewModel>(this), form = form_,
                               preset = inputs_.fixturePresetSelector]() -> support::Task<void> {
    co_await form->load();
    // A preset selector opens only after the load has ended. Host and project have no panel of
    // their own here; both lead to the environment picker.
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
  // A copy of just the values formChanged reacts to. A value that needs a reaction to its
  // transition has to be added here as well as there.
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
  // The old snapshot is copied and the new one stored before any reaction runs, so a form callback
  // raised by a reaction does not see the same transition again.
  const Seen before = seen_;
  seen_ = seen();
  const Seen& now = seen_;

  // Acts on the change from hidden to shown only; a later form change while the environment stays
  // shown leaves fullscreen alone.
  if (now.showsCreationEnvironment && !before.showsCreationEnvironment) state_.composerFullscreen = false;
  // Losing the project directory closes the open panel unless it is the host's or the project's.
  if (now.projectDirectoryWithdrawn && !before.projectDirectoryWithdrawn && state_.openField &&
      *state_.openField != ThreadField::host && *state_.openField != ThreadField::project) {
    setOpenField(std::nullopt);
  }
  if (now.errors != before.errors && state_.validationDetail) {
    // An open detail survives as long as its code is still among the errors, even when other
    // errors come or go.
    const bool stillListed = std::any_of(now.errors.begin(), now.errors.end(),
                                         [&](const auto& error) { return error.code == *state_.validationDetail; });
    if (!stillListed) state_.validationDetail.reset();
  }
  if (now.projectIsNonGit && !before.projectIsNonGit) {
    if (state_.openField == ThreadField::branch || state_.openField == ThreadField::mode) setOpenField(std::nullopt);
    state_.showingBranchConfirmation = false;
  }
  // Covers a new creation as well as the end of one, where the ID becomes none: panels and a
  // confirmation about the earlier creation must not carry over.
  if (now.progressID != before.progressID) {
    state_.recoveryOpen = false;
    state_.confirmsRecreation = false;
    state_.validationDetail.reset();
  }
  if (!(now.selection == before.selection)) {
    // Only a selection change that answers the failure replaces the stored ID; with no answer the
    // earlier ID is kept.
    if (auto corrected = present().correctedFailure(before.selection, now.selection)) {
      state_.correctedFailureID = std::move(corrected);
    }
  }
  if (now.modelChoicesInFlight != before.modelChoicesInFlight || now.choicesLoadFailed != before.choicesLoadFailed) {
    releaseSettledCascadePending();
  }
  // A new draft sets the count outright, the same draft can only raise it. With 5 rows revealed
  // and 3 now visible, the same draft keeps 5 while a new one starts at 3.
  if (now.draftID != before.draftID) {
    state_.revealedSelectorCount = static_cast<int>(now.visibleCount);
  } else if (now.visibleCount != before.visibleCount) {
    state_.revealedSelectorCount = std::max(state_.revealedSelectorCount, static_cast<int>(now.visibleCount));
  }
  if (picker_) picker_->formChanged();
  notify();
  // Scrolling is asked for after notify, so the row it names is already in the list model. The
  // second argument is true when the target is the host or project.
  if (now.errors != before.errors) {
    if (const auto field = NewThreadPresentation::scrollTargetField(now.errors)) {
      Q_EMIT scrollToRow(qs(support::rawValue(*field)), *field == ThreadField::host || *field == ThreadField::project);
    }
  }
}

// Switches the open panel and what hangs on it, but leaves notify to the caller so that several
// changes are published together. Setting the field that is already open does nothing.
void NewThreadViewModel::setOpenField(std::optional<ThreadField> field) {
  const auto old = state_.openField;
  if (old == field) return;
  state_.openField = field;
  if (field) closeFeedbackPanels();
  // The measured height and the search text belong to the panel being left; kept, they would size
  // and filter the next one.
  state_.panelContentHeight.reset();
  state_.branchQuery.clear();
  // Leaving the model panel also overtakes an agent pick still under way.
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
    // The host ID is copied, so the retry stays with the host that was selected when the panel
    // opened.
    support::spawn(tasks_.main, [form = form_, host = *hostID]() -> support::Task<void> {
      co_await form->retryUnconfirmedChoices(host);
    });
  }
}

void NewThreadViewModel::closeFeedbackPanels() {
  state_.recoveryOpen = false;
  state_.validationDetail.reset();
}

void NewThreadViewModel::resetCascade() {
  // Raised even when no pick is pending. A pick running as attempt 4 finds the count at 5 when it
  // resumes and leaves the view state alone.
  ++state_.cascadeProviderAttempt;
  state_.cascadePendingProviderID.reset();
  // Only a change from the model list back to the agent list makes the measured height stale.
  if (state_.showsCascadeModels) {
    state_.showsCascadeModels = false;
    state_.panelContentHeight.reset();
  }
}

// Ends the pending mark once the form has caught up with the pick: it has selected that agent, its
// availability describes that same agent, and no model choices are still loading. If one of these
// fails the mark stays and is tried again at a later change of the loading or failure flags.
void NewThreadViewModel::releaseSettledCascadePending() {
  if (!state_.cascadePendingProviderID) return;
  if (form_->selectedOptionID(ThreadField::provider) != state_.cascadePendingProviderID) return;
  const auto availability = form_->availability();
  if (!availability || availability->selection.providerID != state_.cascadePendingProviderID) return;
  if (form_->modelChoicesInFlight()) return;
  state_.cascadePendingProviderID.reset();
}

// --- derived values

QString NewThreadViewModel::title() const { return keyText("new_thread.title.default"); }
QString NewThreadViewModel::backLabel() const { return keyText("common.back"); }
bool NewThreadViewModel::showsCreationEnvironment() const { return form_->showsCreationEnvironment(); }
bool NewThreadViewModel::canEditDraft() const { return form_->canEditDraft(); }

// --- actions

void NewThreadViewModel::tapRow(const QString& name) {
  // Comes before the checks, so a tap on a row that cannot open still closes the composer's plus
  // overlay.
  formTapped();
  const auto field = fieldNamed(name);
  // The configuration area takes no taps while the draft cannot be edited.
  if (!field || !form_->canEditDraft() || !showsSelectors()) return;
  const auto row = present().row(*field);
  // A row drawn as an issue opens no panel; its tap belongs to retryRow.
  if (!row || !row->enabled || row->issue) return;
  if (*field == ThreadField::model) {
    // Done before setOpenField, which resets the cascade only when the model panel is the one
    // being left, so these values survive the opening. The panel starts on the models if the
    // current one can be selected, otherwise on the agents.
    ++state_.cascadeProviderAttempt;
    state_.cascadePendingProviderID.reset();
    state_.showsCascadeModels = present().hasSelectableCurrentModel();
  }
  // setOpenField returns early for a panel that is already open, so on a repeated tap this is the
  // call that reaches the form.
  form_->openSelector(*field);
  setOpenField(*field);
  notify();
}

void NewThreadViewModel::retryRow(const QString& name) {
  formTapped();
  const auto field = fieldNamed(name);
  if (!field) return;
  const auto row = present().row(*field);
  if (!row || !row->issue || !row->enabled) return;
  // A failed git load needs the git data read again; other row issues go through a retry of the
  // choices.
  const bool gitFailure = *field == ThreadField::branch && form_->gitRetryFailure().has_value();
  if (gitFailure) {
    // The token tells overlapping retries apart. If a second retry starts while the first runs,
    // the first one's end finds another token and leaves the second's marker standing.
    const support::Uuid token = support::Uuid::random();
    state_.gitRetrySelection = form_->draft().selection;
    gitRetryToken_ = token;
    support::spawn(tasks_.main, [guard = QPointer<NewThreadViewModel>(this), form = form_,
                                 token]() -> support::Task<void> {
      try {
        co_await form->reloadGit();
      } catch (...) {
        // The failure shows in the form's git failure; the marker ends either
        // way. Nothing holds this task to cancel it.
      }
      // Checked after the reload: the screen may be gone, the marker already cleared, or a newer
      // retry in charge.
      if (!guard || !guard->state_.gitRetrySelection || !(guard->gitRetryToken_ == token)) co_return;
      guard->state_.gitRetrySelection.reset();
      guard->notify();
    });
    notify();
    return;
  }
  // Resolved before the task starts; for the model row this can be the agent behind it.
  const auto retry = present().rowRetryField(*field);
  support::spawn(tasks_.main, [form = form_, retry]() -> support::Task<void> { co_await form->retryChoices(retry); });
}

void NewThreadViewModel::closePanel() {
  setOpenField(std::nullopt);
  notify();
}

void NewThreadViewModel::pickOption(const QString& optionID) {
  const auto list = selectorList();
  if (!list) return;
  // The ID is looked up in the list as it is now, so a tap on an option that has since vanished is
  // dropped.
  const auto option = findThreadOption(list->options, optionID.toStdString());
  if (!option) return;
  // Blocked rows cannot be picked.
  std::optional<domain::ProviderChoice> choice;
  // Provider details exist only for lists of provider choices; elsewhere the row rules judge the
  // option without them.
  if (list->providerChoices) choice = form_->providerChoice(option->id);
  const auto state = NewThreadSelectorListRules::row(*option, choice, list->failed, list->retainOptionRowsOnFailure);
  if (state.blocked || state.placeholder) return;
  const ThreadOption picked = *option;
  // The model panel shows two lists under one field, so the cascade flag decides whether the
  // option is a model or an agent.
  if (list->field == ThreadField::model) {
    if (list->cascadeModels) {
      modelPick(picked);
    } else {
      agentPick(picked);
    }
    return;
  }
  const ThreadField field = list->field;
  // The panel closes first and the selection follows after a yield. The option and field were
  // copied beforehand, because closing changes the state they came from.
  setOpenField(std::nullopt);
  support::spawn(tasks_.main, [form = form_, picked, field]() -> support::Task<void> {
    co_await yieldOnce();
    co_await form->selectOption(picked, field);
  });
  notify();
}

void NewThreadViewModel::agentPick(const ThreadOption& option) {
  // Picking the agent already selected asks the form for nothing; it moves on to the models and
  // overtakes any pick still pending.
  if (form_->selectedOptionID(ThreadField::provider) == option.id) {
    ++state_.cascadeProviderAttempt;
    state_.cascadePendingProviderID.reset();
    state_.showsCascadeModels = true;
    state_.panelContentHeight.reset();
    notify();
    return;
  }
  // The model list shows at once, before the form has answered. The attempt number captured here
  // lets the task below recognise its own pick.
  const unsigned attempt = ++state_.cascadeProviderAttempt;
  state_.cascadePendingProviderID = option.id;
  state_.showsCascadeModels = true;
  state_.panelContentHeight.reset();
  notify();
  support::spawn(tasks_.main, [guard = QPointer<NewThreadViewModel>(this), form = form_, attempt,
                               id = option.id]() -> support::Task<void> {
    co_await yieldOnce();
    // True while the screen exists, no later attempt has begun and the pending agent is still this
    // one. It is asked again after each suspension, and must hold before the guard is used.
    const auto current = [&] {
      return guard && guard->state_.cascadeProviderAttempt == attempt && guard->state_.cascadePendingProviderID == id;
    };
    // Leaving the panel or switching back during the yield stops the pick before the form is
    // touched.
    if (!current() || !guard->state_.showsCascadeModels) co_return;
    co_await form->selectProvider(id);
    if (!current()) co_return;
    // Once the form has taken the agent, the pending mark is left for
    // releaseSettledCascadePending, which waits for the models too.
    if (form->selectedOptionID(ThreadField::provider) == id) co_return;
    // The form did not take the pick: back to the agent list.
    guard->state_.cascadePendingProviderID.reset();
    guard->state_.showsCascadeModels = false;
    guard->state_.panelContentHeight.reset();
    guard->notify();
  });
}

// Closing the panel resets the cascade, so the models are left and the chosen one is applied after
// the yield.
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
  // The model panel showing agents retries the agents; showing models, it retries the models.
  if (field == ThreadField::model && !list->cascadeModels) field = ThreadField::provider;
  support::spawn(tasks_.main, [form = form_, field]() -> support::Task<void> { co_await form->retryChoices(field); });
}

// Goes back to the agent list without changing the form, which keeps its selected agent until
// another is picked.
void NewThreadViewModel::switchAgent() {
  if (!state_.showsCascadeModels) return;
  ++state_.cascadeProviderAttempt;
  state_.cascadePendingProviderID.reset();
  state_.showsCascadeModels = false;
  state_.panelContentHeight.reset();
  notify();
}

void NewThreadViewModel::beginNewBranch(const QString& base) {
  state_.branchCreationBase = base.toStdString();
  // Starts from the form's new branch name if it has one, otherwise from an empty field.
  state_.branchName = form_->newBranchName().value_or(std::string());
  setOpenField(std::nullopt);
  state_.showingBranchConfirmation = true;
  notify();
}

void NewThreadViewModel::setBranchName(const QString& name) {
  state_.branchName = name.toStdString();
  notify();
}

void NewThreadViewModel::confirmNewBranch() {
  // The form can change while the confirmation is open, so name, work mode and base are all
  // checked again. When a check fails the confirmation stays open and nothing is sent.
  if (!state_.branchCreationBase || !present().branchNameValid()) return;
  if (form_->draft().selection.mode != ThreadWorkMode::worktree) return;
  const auto base = findThreadOption(form_->options(ThreadField::branch), state_.branchCreationBase);
  if (!base || !NewThreadPresentation::isBranchOffBaseEligible(*base)) return;
  state_.showingBranchConfirmation = false;
  // Name and base are copied as confirmed; later typing does not alter the request.
  support::spawn(tasks_.main, [form = form_, name = state_.branchName, ref = *state_.branchCreationBase]() -> support::Task<void> {
    co_await form->setNewBranch(name, ref);
  });
  notify();
}

void NewThreadViewModel::cancelNewBranch() {
  // Name and base are left in place; beginNewBranch overwrites both.
  state_.showingBranchConfirmation = false;
  notify();
}

void NewThreadViewModel::openEnvironmentPicker() {
  formTapped();
  setOpenField(std::nullopt);
  // A second opening keeps the existing picker and its state.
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
  // Cleared at once, though the object still lives until the event loop deletes it: form changes
  // no longer reach it, and a new opening makes a new picker.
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
  // The retry is tied to the status shown, so a late tap after the host has come back asks for
  // nothing.
  if (!status().hostUnavailable) return;
  support::spawn(tasks_.main,
                 [form = form_]() -> support::Task<void> { co_await form->retryChoices(ThreadField::host); });
}

void NewThreadViewModel::tapChip(const QString& axID) {
  for (const Chip& chip : chips()) {
    if (qs(chip.axID) != axID) continue;
    switch (chip.kind) {
      case Chip::Kind::review:
        tapReviewChip();
        return;
      case Chip::Kind::validation:
        if (chip.code) tapValidationChip(qs(support::rawValue(*chip.code)));
        return;
      case Chip::Kind::branchOccupied:
        tapBranchOccupiedChip();
        return;
      // A failure chip only informs; tapping it has no effect.
      case Chip::Kind::failure:
        return;
    }
  }
}

void NewThreadViewModel::tapReviewChip() {
  if (!present().unknownOutcomeFailure()) return;
  // Closing an overlay leaves the feedback panels alone, so the toggle below works on the state
  // the user saw.
  setComposerOverlay(ComposerOverlay::none);
  state_.recoveryOpen = !state_.recoveryOpen;
  notify();
}

void NewThreadViewModel::tapValidationChip(const QString& name) {
  const auto code = support::enumFromRaw<ThreadValidationCode>(name.toStdString());
  if (!code) return;
  setComposerOverlay(ComposerOverlay::none);
  // The same chip closes its detail; another chip's code replaces the one shown.
  if (state_.validationDetail == *code) {
    state_.validationDetail.reset();
  } else {
    state_.validationDetail = *code;
  }
  notify();
}

void NewThreadViewModel::tapBranchOccupiedChip() {
  setComposerOverlay(ComposerOverlay::none);
  // Opening the branch panel also closes the feedback panels.
  setOpenField(ThreadField::branch);
  notify();
}

void NewThreadViewModel::viewThreads() {
  if (inputs_.onBack) inputs_.onBack();
}

// Only raises the question; the submission waits for confirmRecreation.
void NewThreadViewModel::recreate() {
  if (!feedbackPanel().canRecreate) return;
  state_.confirmsRecreation = true;
  notify();
}

void NewThreadViewModel::confirmRecreation() {
  state_.confirmsRecreation = false;
  notify();
  // Asked again because the draft or the failure may have changed while the confirmation was open.
  // The confirmation is closed in either case.
  if (!present().recreationAllowed()) return;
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
  state_.confirmsRecreation = false;
  notify();
}

void NewThreadViewModel::openApprovalMenu() {
  formTapped();
  // Remembers which selection the menu was opened for. If host A was selected then and host B is
  // now, selectApproval ignores the choice.
  approvalMenuSelection_ = form_->draft().selection;
}

void NewThreadViewModel::selectApproval(const QString& approvalModeID, bool hostDefault) {
  if (!approvalMenuSelection_ || !(*approvalMenuSelection_ == form_->draft().selection)) return;
  // No ID stands for the host's default; any other choice must be among the options offered to
  // this screen.
  if (hostDefault) {
    form_->selectDraftApproval(std::nullopt);
    return;
  }
  const std::string id = approvalModeID.toStdString();
  if (!findThreadOption(inputs_.draftApprovalOptions, id)) return;
  form_->selectDraftApproval(id);
}

void NewThreadViewModel::setRowFrame(const QString& name, const QRectF& frame) {
  const auto field = fieldNamed(name);
  if (!field) return;
  const NewThreadPanelPlacement::Rect rect{frame.x(), frame.y(), frame.width(), frame.height()};
  const auto found = state_.rowFrames.find(*field);
  // Notifying can make QML lay out again and report its frames once more, so an unchanged frame
  // has to end here for the exchange to settle.
  if (found != state_.rowFrames.end() && found->second == rect) return;
  state_.rowFrames[*field] = rect;
  notify();
}

double NewThreadViewModel::composerColumnWidth(double pageWidth) { return AttentionLayout::columnWidth(pageWidth); }

double NewThreadViewModel::columnInset(double pageWidth) { return NewThreadPanelPlacement::columnInset(pageWidth); }

void NewThreadViewModel::setPageSize(double width, double height) {
  if (width == state_.pageWidth && height == state_.pageHeight) return;
  state_.pageWidth = width;
  state_.pageHeight = height;
  // While the layout is held only the page size follows. Held at 800, a resize to 500 stores a
  // page height of 500 and leaves 800 available to the composer; releasing the hold then takes
  // over 500.
  if (height > 0 && !inputs_.holdsLayoutDuringBackTransition) state_.composerAvailableHeight = height;
  notify();
}

void NewThreadViewModel::setHoldsLayoutDuringBackTransition(bool holds) {
  if (holds == inputs_.holdsLayoutDuringBackTransition) return;
  // Read before the flag changes, so the signal goes out only when the fixed height really differs
  // afterwards.
  const double before = fixedPageHeight();
  inputs_.holdsLayoutDuringBackTransition = holds;
  // The height measured while the layout was held is the page's once more.
  if (!holds && state_.pageHeight > 0) state_.composerAvailableHeight = state_.pageHeight;
  notify();
  if (fixedPageHeight() != before) Q_EMIT fixedPageHeightChanged();
}

void NewThreadViewModel::setPanelContentHeight(double height) {
  // Written as a negation so that NaN is refused along with zero and negative heights.
  if (!(height > 0) || state_.panelContentHeight == height) return;
  state_.panelContentHeight = height;
  notify();
}

void NewThreadViewModel::setBranchQuery(const QString& query) {
  state_.branchQuery = query.toStdString();
  notify();
}

void NewThreadViewModel::setSlashPanelVisible(bool visible) {
  if (visible == state_.slashPanelVisible) return;
  state_.slashPanelVisible = visible;
  // The slash panel and the feedback panels are not shown together; opening one closes the others,
  // while hiding it reopens nothing.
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
    // Any name other than the three above closes the overlay.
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
  // Opening an overlay closes the feedback panels, whereas closing one leaves them as they are.
  if (overlay != ComposerOverlay::none) closeFeedbackPanels();
  notify();
}

void NewThreadViewModel::setComposerFullscreen(bool fullscreen) {
  if (fullscreen == state_.composerFullscreen) return;
  state_.composerFullscreen = fullscreen;
  notify();
}

void NewThreadViewModel::updateText(const QString& text) { form_->updateText(text.toStdString()); }

support::Task<bool> NewThreadViewModel::send() {
  // The form is held locally, so the submission does not depend on this object once it has
  // suspended.
  auto form = form_;
  try {
    co_return co_await form->submit();
  } catch (const support::Error& error) {
    // An unavailable host is an ordinary "not sent"; every other error goes on to the caller.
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
    // The ID is checked when the task runs, against the models offered at that moment, so a choice
    // that has gone is dropped.
    if (!guard) co_return;
    const auto models = guard->present().composerModels();
    if (!findThreadOption(models, id)) co_return;
    co_await form->selectModel(id);
  });
}

void NewThreadViewModel::selectComposerProvider(const QString& id) {
  support::spawn(tasks_.main, [guard = QPointer<NewThreadViewModel>(this), form = form_,
                               id = id.toStdString()]() -> support::Task<void> {
    if (!guard) co_return;
    // Judged against the agents offered as the task runs, not those shown at the tap.
    const auto providers = guard->present().composerDraftProviders();
    if (!findThreadOption(providers, id)) co_return;
    co_await form->selectProvider(id);
  });
}

void NewThreadViewModel::retryComposerModels() {
  const auto field = present().composerModelRetryField();
  if (!field) return;
  support::spawn(tasks_.main, [guard = QPointer<NewThreadViewModel>(this), form = form_,
                               field = *field]() -> support::Task<void> {
    // Between the tap and this step the field to retry may have changed or a load may have begun;
    // either makes the retry pointless.
    if (!guard || guard->present().composerModelRetryField() != field || form->modelChoicesInFlight()) co_return;
    co_await form->retryChoices(field);
  });
}

void NewThreadViewModel::selectThinkingOption(const QString& id) {
  form_->selectThinkingOption(id.toStdString(), form_->draft().selection);
}

}  // namespace varn::ui::conversation
