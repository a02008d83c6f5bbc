/*
 * Adapts session::NewThreadModel to the NewThreadForm interface that the screen, composer and
 * environment picker work against. Queries and plain setters forward straight to the model, or to
 * its creation part for progress and restorable creations, and no form state is cached here.
 * Asynchronous calls first copy the shared model pointer into their own frame. Changes travel the
 * other way through a single replaceable listener, which the model's observer reaches by weak
 * reference.
 */
#include "ui/conversation/new-thread/new_thread_form.h"

#include <utility>

namespace varn::ui::conversation {

using domain::ThreadField;

// The parameter is moved into model_, so the body has to use the member; the parameter is null by
// then.
SessionNewThreadForm::SessionNewThreadForm(std::shared_ptr<session::NewThreadModel> model)
    : model_(std::move(model)), listener_(std::make_shared<std::function<void()>>()) {
  // The model can outlive this form, for example while a pending call still holds it. The observer
  // therefore keeps only a weak pointer to the listener's holder and captures no this; once the
  // form is gone the lock fails and the notification is dropped.
  std::weak_ptr<std::function<void()>> weak = listener_;
  // Which member changed is discarded: the listener hears only that something did and has to read
  // the form again.
  model_->observe([weak](session::NewThreadModel::Member) {
    const auto listener = weak.lock();
    // Two separate checks: the holder may be gone with the form, or it may exist with no function
    // in it, as before the first observe or after stopObserving.
    if (listener && *listener) (*listener)();
  });
}

// Releasing listener_ here is what ends notifications; the observer registered with the model is
// not removed.
SessionNewThreadForm::~SessionNewThreadForm() = default;

// Replaces the function inside the shared holder, so there is one listener at a time and a second
// observe displaces the first. The holder itself must stay the same object, since the model's
// observer points to it.
void SessionNewThreadForm::observe(std::function<void()> changed) { *listener_ = std::move(changed); }
// Empties the function but keeps the holder, so observe can be called again later.
void SessionNewThreadForm::stopObserving() { *listener_ = nullptr; }

// Returns a reference into the model, not a copy. A caller that needs the draft beyond the current
// step, such as in a stored callback, has to copy it.
const domain::NewThreadDraft& SessionNewThreadForm::draft() const { return model_->draft(); }
std::vector<domain::ThreadValidationError> SessionNewThreadForm::errors() const { return model_->errors(); }
std::optional<domain::ThreadValidationError> SessionNewThreadForm::error(ThreadField field) const {
  return model_->error(field);
}
std::optional<session::CreationProgress> SessionNewThreadForm::progress() const { return model_->creation().progress(); }
std::optional<domain::ThreadCreationStatus::Phase> SessionNewThreadForm::creationStage() const {
  return model_->creation().creationStage();
}
std::vector<session::CreationProgress> SessionNewThreadForm::restorableCreations() const {
  return model_->creation().restorableCreations();
}
std::optional<domain::ThreadCreationAvailability> SessionNewThreadForm::availability() const {
  return model_->availability();
}
bool SessionNewThreadForm::canEditDraft() const { return model_->canEditDraft(); }
bool SessionNewThreadForm::showsCreationEnvironment() const { return model_->creation().showsCreationEnvironment(); }
session::SubmissionReadiness SessionNewThreadForm::submissionReadiness() const {
  return model_->submissionReadiness();
}
std::vector<domain::ThreadOption> SessionNewThreadForm::options(ThreadField field) const {
  return model_->options(field);
}
std::optional<std::string> SessionNewThreadForm::selectedOptionID(ThreadField field) const {
  return model_->selectedOptionID(field);
}
std::optional<domain::ProviderChoice> SessionNewThreadForm::providerChoice(const std::string& id) const {
  return model_->providerChoice(id);
}
std::set<ThreadField> SessionNewThreadForm::loadingFields() const { return model_->loadingFields(); }
bool SessionNewThreadForm::choicesInFlight() const { return model_->choicesInFlight(); }
bool SessionNewThreadForm::choicesLoadFailed() const { return model_->choicesLoadFailed(); }
bool SessionNewThreadForm::modelChoicesInFlight() const { return model_->modelChoicesInFlight(); }
bool SessionNewThreadForm::richModelDirectoryFailed() const { return model_->richModelDirectoryFailed(); }
std::vector<domain::ThinkingStop> SessionNewThreadForm::selectedModelThinkingOptions() const {
  return model_->selectedModelThinkingOptions();
}
bool SessionNewThreadForm::gitReadInProgress() const { return model_->gitReadInProgress(); }
std::optional<session::GitRefreshFailure> SessionNewThreadForm::gitRetryFailure() const {
  return model_->gitRetryFailure();
}
std::optional<std::string> SessionNewThreadForm::currentPaseoLocalBranch() const {
  return model_->currentPaseoLocalBranch();
}
std::optional<std::string> SessionNewThreadForm::newBranchName() const { return model_->newBranchName(); }
std::optional<std::string> SessionNewThreadForm::presetProjectTitle() const { return model_->presetProjectTitle(); }
bool SessionNewThreadForm::projectIsNonGit() const { return model_->projectIsNonGit(); }
bool SessionNewThreadForm::projectDirectoryWithdrawn() const { return model_->projectDirectoryWithdrawn(); }
bool SessionNewThreadForm::providerDirectoryUnsupported() const { return model_->providerDirectoryUnsupported(); }
bool SessionNewThreadForm::selectedHostUnavailable() const { return model_->selectedHostUnavailable(); }
bool SessionNewThreadForm::takeoverFailed() const { return model_->takeoverFailed(); }
std::vector<domain::ThreadOption> SessionNewThreadForm::environmentHosts() const { return model_->environmentHosts(); }

// The model's asynchronous members are awaited through a strong reference, so
// a screen that goes away mid-call does not release the model under them.
support::Task<void> SessionNewThreadForm::load() {
  // The copy is made when the body starts, so the form must still exist then. After the co_await
  // only the local may be used, because this may be gone; the same holds for the other coroutines
  // below.
  auto model = model_;
  co_await model->load();
}
support::Task<bool> SessionNewThreadForm::submit() {
  auto model = model_;
  co_return co_await model->submit();
}
void SessionNewThreadForm::openSelector(ThreadField field) { model_->openSelector(field); }
void SessionNewThreadForm::closeSelector() { model_->closeSelector(); }
// An empty field is handed on as it is, leaving its meaning to the model.
support::Task<void> SessionNewThreadForm::retryChoices(std::optional<ThreadField> field) {
  auto model = model_;
  co_await model->retryChoices(field);
}
// Taken by value so that the string lives in the coroutine's frame. A reference parameter could
// dangle once the call is suspended, so the coroutines here take their arguments by value.
support::Task<void> SessionNewThreadForm::retryUnconfirmedChoices(std::string hostID) {
  auto model = model_;
  co_await model->retryUnconfirmedChoices(std::move(hostID));
}
support::Task<void> SessionNewThreadForm::reloadGit() {
  auto model = model_;
  co_await model->reloadGit();
}
support::Task<void> SessionNewThreadForm::selectOption(domain::ThreadOption option, ThreadField field) {
  auto model = model_;
  co_await model->selectOption(std::move(option), field);
}
support::Task<void> SessionNewThreadForm::selectProvider(std::string optionID) {
  auto model = model_;
  co_await model->selectProvider(std::move(optionID));
}
support::Task<void> SessionNewThreadForm::selectModel(std::string optionID) {
  auto model = model_;
  co_await model->selectModel(std::move(optionID));
}
// An ordinary call that ends before it returns, so references are fine here, unlike in the
// coroutines. The second argument is the selection the caller had on display when the stop was
// offered, which may differ from the current draft.
void SessionNewThreadForm::selectThinkingOption(const std::string& stopID, const domain::ThreadSelection& shown) {
  model_->selectThinkingOption(stopID, shown);
}
void SessionNewThreadForm::selectDraftApproval(std::optional<std::string> approvalModeID) {
  model_->selectDraftApproval(std::move(approvalModeID));
}
void SessionNewThreadForm::updateText(std::string text) { model_->updateText(std::move(text)); }
void SessionNewThreadForm::setAttachments(std::vector<domain::InputAttachment> attachments) {
  model_->setAttachments(std::move(attachments));
}
void SessionNewThreadForm::removeForkAttachment() { model_->removeForkAttachment(); }
support::Task<void> SessionNewThreadForm::setNewBranch(std::string name, std::string baseRef) {
  auto model = model_;
  co_await model->setNewBranch(std::move(name), std::move(baseRef));
}
bool SessionNewThreadForm::resumeCreation(const std::string& id) { return model_->resumeCreation(id); }
// The directory returned here is the value that applyEnvironment, validateProject and
// createProject take, so those calls work from a particular read rather than from whatever the
// form holds at the time.
support::Task<SessionNewThreadForm::EnvironmentDirectory> SessionNewThreadForm::readEnvironment(
    std::string hostOptionID, bool force) {
  auto model = model_;
  co_return co_await model->readEnvironment(std::move(hostOptionID), force);
}
// Completes without suspending, and the result is the model's own answer; a caller should check it
// before treating the environment as applied.
bool SessionNewThreadForm::applyEnvironment(const EnvironmentDirectory& directory, const std::string& projectID) {
  return model_->applyEnvironment(directory, projectID);
}
support::Task<std::string> SessionNewThreadForm::validateProject(std::string name, EnvironmentDirectory directory) {
  auto model = model_;
  co_return co_await model->validateProject(std::move(name), std::move(directory));
}
// The expected directory travels with the name, so the model receives the path the caller was
// counting on as well as the name to create.
support::Task<void> SessionNewThreadForm::createProject(std::string name, EnvironmentDirectory directory,
                                                        std::string expectedDirectory) {
  auto model = model_;
  co_await model->createProject(std::move(name), std::move(directory), std::move(expectedDirectory));
}

}  // namespace varn::ui::conversation
