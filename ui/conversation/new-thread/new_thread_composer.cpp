/*
 * Connects the shared composer to the new-thread screen in two directions. The bindings read and
 * write live state through the screen, while newThreadComposerInputs takes a snapshot of the form,
 * the presenter and the owner's settings and returns it as one ComposerInputs value. Callbacks in
 * that value go back to the screen through a guarded pointer, because they may run long after the
 * snapshot was built. Text, images and selections live in the form's draft, so a send passes no
 * content of its own.
 */
#include "ui/conversation/new-thread/new_thread_composer.h"

#include <QPointer>
#include <utility>

#include "domain/host_descriptor.h"
#include "support/task_handle.h"
#include "ui/conversation/composer/model_settings_rules.h"
#include "ui/conversation/new-thread/new_thread_presentation.h"
#include "ui/conversation/new-thread/new_thread_view_model.h"

namespace varn::ui::conversation {

using domain::ThreadField;

// Keeps a plain pointer that does not clear itself, so detach has to run before the screen is
// destroyed. The accessors below test it for null, which covers the time after detach only.
NewThreadComposerBindings::NewThreadComposerBindings(NewThreadViewModel& screen) : screen_(&screen) {}

std::string NewThreadComposerBindings::draft() const { return screen_ ? screen_->form().draft().text : std::string(); }
void NewThreadComposerBindings::setDraft(std::string draft) {
  if (screen_) screen_->form().updateText(std::move(draft));
}
std::vector<domain::InputAttachment> NewThreadComposerBindings::attachments() const {
  return screen_ ? screen_->form().draft().attachments : std::vector<domain::InputAttachment>{};
}
void NewThreadComposerBindings::setAttachments(std::vector<domain::InputAttachment> attachments) {
  if (screen_) screen_->form().setAttachments(std::move(attachments));
}
ComposerOverlay NewThreadComposerBindings::composerOverlay() const {
  return screen_ ? screen_->composerOverlay() : ComposerOverlay::none;
}
void NewThreadComposerBindings::setComposerOverlay(ComposerOverlay overlay) {
  if (screen_) screen_->setComposerOverlay(overlay);
}
bool NewThreadComposerBindings::slashPanelVisible() const { return screen_ && screen_->slashPanelVisible(); }
void NewThreadComposerBindings::setSlashPanelVisible(bool visible) {
  if (screen_) screen_->setSlashPanelVisible(visible);
}
bool NewThreadComposerBindings::fullscreenEditor() const { return screen_ && screen_->composerFullscreen(); }
void NewThreadComposerBindings::setFullscreenEditor(bool fullscreen) {
  if (screen_) screen_->setComposerFullscreen(fullscreen);
}

ComposerInputs newThreadComposerInputs(NewThreadViewModel& screen) {
  NewThreadForm& form = screen.form();
  // A reference into the form, good for this call only. Callbacks stored in the inputs must copy
  // what they need from it or ask the form again through the guard.
  const auto& draft = form.draft();
  // Turns null when the screen is destroyed, so a callback held longer than the screen does
  // nothing. Capturing screen or form by reference instead would leave it dangling.
  const QPointer<NewThreadViewModel> guard(&screen);
  ComposerInputs inputs;
  inputs.isNewThread = true;
  inputs.showsQueueChip = true;
  inputs.editingActive = true;
  inputs.dismissSlashPanelOnEditorDrag = true;
  inputs.showsAuxiliaryMenus = false;
  inputs.allowsImageOnlySubmission = true;
  inputs.showsModelControl = true;
  inputs.thinkingSelectionEnabled = true;
  inputs.sendAccessibilityID = std::string(NewThreadAX::send);
  inputs.onClearDraft = [] {};
  inputs.onInterrupt = [] {};
  // Unknown availability is treated like no image support: capabilities then keeps its default.
  if (const auto availability = form.availability(); availability && availability->supportsImages) {
    inputs.capabilities = domain::HostCapabilities::attachmentInline;
  }
  const NewThreadScreenInputs::Composer& owner = screen.inputs().composer;
  inputs.hostShortName = owner.hostShortName;
  inputs.attachmentChannel = owner.attachmentChannel;
  inputs.attachmentHostID = owner.attachmentHostID;
  inputs.skillsAdmitted = owner.skillsAdmitted;
  inputs.dictationAdmitted = owner.dictationAdmitted;
  inputs.skillHostID = draft.selection.hostID;
  // The owner's list may cover several hosts, and only entries of the selected one are passed on.
  // With no host selected the list stays empty.
  if (draft.selection.hostID) {
    for (const auto& entry : owner.skillEntries) {
      if (entry.hostID == *draft.selection.hostID) inputs.skillEntries.push_back(entry);
    }
  }
  inputs.reloadSkills = owner.reloadSkills;
  inputs.plan = owner.plan;
  inputs.onTogglePlan = owner.onTogglePlan;
  inputs.onClosePlan = owner.onClosePlan;
  inputs.serviceTiers = owner.serviceTiers;
  inputs.currentServiceTier = owner.currentServiceTier;
  inputs.onSelectServiceTier = owner.onSelectServiceTier;
  // No new images while a creation runs or once it made the thread.
  const auto progress = form.progress();
  // A failed creation counts as finished, so both handlers return and the draft can get images
  // again. In any other phase they are left unset.
  if (!progress || std::holds_alternative<session::CreationProgress::Failed>(progress->phase)) {
    inputs.onPickImage = owner.onPickImage;
    inputs.onCaptureImage = owner.onCaptureImage;
  }
  inputs.imagePickerPresented = owner.imagePickerPresented;
  // Wrapped only when the owner supplies a handler, so an absent handler stays absent here too.
  // The composer selection is read when the prompt is picked, not when the inputs are built.
  if (owner.onPickPrompt) {
    inputs.onPickPrompt = [guard, pick = owner.onPickPrompt] {
      if (guard) pick(guard->composerSelection());
    };
  }
  inputs.dictation = owner.dictation;
  inputs.fullscreenAvailableHeight = screen.composerAvailableHeight();
  inputs.focusOnEntry = screen.inputs().focusComposerOnEntry && !screen.inputs().holdsLayoutDuringBackTransition &&
                        !screen.openField();

  const NewThreadPresenter presenter = screen.present();
  const auto models = presenter.composerModels();
  std::optional<domain::ModelDescriptor> selectedModel;
  for (const auto& option : models) {
    domain::ModelDescriptor descriptor{option.id, option.title, std::nullopt};
    // The first option with the draft's model ID wins if IDs repeat. The copy must be taken before
    // the next line moves the descriptor away. A draft model that is not among the options leaves
    // selectedModel empty, and with it the ID, name and title derived from it.
    if (draft.selection.modelID == option.id && !selectedModel) selectedModel = descriptor;
    inputs.modelContext.modelOptions.push_back(std::move(descriptor));
  }
  if (selectedModel) {
    inputs.selectedModelID = selectedModel->id;
    // Trims the name for display: for "  Fast \n", first is 2 and last is 5, so substr(2, 4) gives
    // "Fast". A name of whitespace alone leaves modelName at its default although the model ID is
    // still set.
    const auto first = selectedModel->displayName.find_first_not_of(" \t\r\n");
    if (first != std::string::npos) {
      const auto last = selectedModel->displayName.find_last_not_of(" \t\r\n");
      inputs.modelContext.modelName = selectedModel->displayName.substr(first, last - first + 1);
    }
  }
  inputs.draftProviderOptions = presenter.composerDraftProviders();
  inputs.selectedDraftProviderID = draft.selection.providerID;
  inputs.onModelSettingsVisibilityChanged = [guard](bool visible) {
    if (!guard) return;
    if (visible) {
      guard->form().openSelector(ThreadField::model);
    } else if (!guard->openField()) {
      // Reached only when the screen has no field open. Otherwise hiding the model settings would
      // close the selector under that open field.
      guard->form().closeSelector();
    }
  };
  inputs.onSelectModel = [guard](const std::string& id) {
    if (guard) guard->selectComposerModel(qs(id));
  };
  inputs.onSelectDraftProvider = [guard](const std::string& id) {
    if (guard) guard->selectComposerProvider(qs(id));
  };
  // The presence of this callback depends on the presenter naming a field to retry, so it comes
  // and goes as the inputs are rebuilt.
  if (presenter.composerModelRetryField()) {
    inputs.onRetryDraftModels = [guard] {
      if (guard) guard->retryComposerModels();
    };
  }
  inputs.draftModelsRetrying =
      presenter.canConfigureDraftModel() && (presenter.providerSelectorLoading() || form.modelChoicesInFlight());

  domain::ThinkingCatalog catalog;
  catalog.stops = form.selectedModelThinkingOptions();
  catalog.currentID = draft.selection.thinkingOptionID;
  // With no explicit choice, the first stop marked as default is shown as current. This changes
  // only the local catalog, not the draft; with no default stop, currentID stays empty.
  if (!catalog.currentID) {
    for (const auto& stop : catalog.stops) {
      if (stop.isDefault) {
        catalog.currentID = stop.id;
        break;
      }
    }
  }
  if (selectedModel) catalog.modelTitle = selectedModel->displayName;
  inputs.thinkingCatalog = ModelSettings::withComposerLabels(catalog, draft.selection.providerID);
  // Copies the selection these inputs were built from, so the form receives the stop together with
  // the selection it was offered for, even if the draft has changed since.
  inputs.onSelectThinkingOption = [guard, shown = draft.selection](const std::string& id) {
    if (guard) guard->form().selectThinkingOption(id, shown);
  };

  inputs.submissionLocked = !form.canEditDraft();
  inputs.submissionAllowed = presenter.submissionAllowed();
  // The three arguments are ignored because the form already holds the draft. The guard belongs to
  // the lambda object, not to the coroutine's frame, so it is read before the co_await and must
  // not be touched after it.
  inputs.onSend = [guard](std::string, std::vector<domain::InputAttachment>,
                          std::optional<std::string>) -> support::Task<ComposerSendOutcome> {
    if (!guard) co_return ComposerSendOutcome::withheld;
    const bool accepted = co_await guard->send();
    co_return accepted ? ComposerSendOutcome::delivered : ComposerSendOutcome::withheld;
  };
  return inputs;
}

}  // namespace varn::ui::conversation
