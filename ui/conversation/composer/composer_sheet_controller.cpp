/*
 * Holds the rules for the composer's sheets: when each may open, what a choice in it needs, and
 * what happens when it closes. The answers are worked out on each call from the current inputs,
 * while the flags kept here cover the skill picker, the model details and the model settings. The
 * effort and approval sheets have no flag of their own, as they are shown through the field's
 * overlay binding. After changing a flag or the overlay a method tells the field, so that the view
 * is drawn again. Model settings run in three steps: opening remembers the focus, closing may ask
 * for the effort sheet, and finishing restores what it can and forgets both.
 */
#include "ui/conversation/composer/composer_sheet_controller.h"

#include <algorithm>

#include "ui/conversation/composer/composer_editing_session.h"
#include "ui/conversation/composer/composer_menu_controller.h"
#include "ui/conversation/composer/model_context_capsule.h"

namespace varn::ui::conversation {

// Keeps shared ownership of the field, which supplies the overlay, focus and change notice, and of
// the menus, which insert a picked skill.
ComposerSheetController::ComposerSheetController(std::shared_ptr<ComposerField> field,
                                                 std::shared_ptr<ComposerMenuController> menus)
    : field_(std::move(field)), menus_(std::move(menus)) {}

void ComposerSheetController::inputsArrive(const ComposerSettingsInputs& inputs) {
  // Only the first inputs of the card may open the picker: a later
  // reconstruction never reopens it.
  if (!inputsSeen_) showSkillPicker_ = inputs.initialSkillPickerPresented;
  // Set on each call, whether or not the picker opened. A first arrival that asks for no picker
  // therefore also rules out a later one.
  inputsSeen_ = true;
}

// --- effort, approval, provider --------------------------------------------------------------

void ComposerSheetController::openEffortSheet() {
  // The same test that enables the gauge, so an action triggered on a disabled gauge leaves the
  // overlay alone.
  if (!gaugeEnabled()) return;
  field_->bindings().setComposerOverlay(ComposerOverlay::effort);
  field_->changed();
}

// One thing to set is enough. Models and agents count only together with a handler that can take
// the choice, while thinking stops and service tiers count by themselves. Three models with no
// select handler and nothing else give false; adding one stop gives true. A running retry counts
// too, so the settings stay offered while the models load.
bool ComposerSheetController::offersDraftModelSettings() const {
  const auto& in = this->in();
  return (!in.modelContext.modelOptions.empty() && in.onSelectModel) || !in.thinkingCatalog.stops.empty() ||
         !modes().serviceTiers.empty() || (!in.draftProviderOptions.empty() && in.onSelectDraftProvider) ||
         in.onRetryDraftModels || in.draftModelsRetrying;
}

bool ComposerSheetController::gaugeEnabled() const {
  // A new thread with nothing to set is refused before its sheet is looked at, so a title alone
  // can't enable the gauge there.
  if (conversation().isNewThread && !offersDraftModelSettings()) return false;
  // A sheet with nothing in it (no title to read or tap, no levels) is
  // never offered: it would only stand over the card.
  const auto sheet = effortSheet();
  return effortTitleForm() != ComposerEffort::TitleForm::plainTitle || !sheet.title.empty() || !sheet.stops.empty();
}

// Needs the model control, no provider title in its place, and at least one fact to show: a name,
// a context window, a catalog or thinking levels.
bool ComposerSheetController::modelContextAvailable() const {
  const auto& in = this->in();
  const auto& model = in.modelContext;
  return in.showsModelControl && !in.providerTitle &&
         (model.modelName || model.contextWindow || model.hasModelCatalog || model.hasThinkingLevels);
}

// Speaks the model's context where it is available. A new thread speaks the effort title instead,
// even if that context is available.
std::string ComposerSheetController::gaugeAccessibilityValue() const {
  if (modelContextAvailable() && !conversation().isNewThread) {
    return ModelContextCapsule::accessibilityText(in().modelContext);
  }
  return effortSheet().title;
}

domain::EffortSheetModel ComposerSheetController::effortSheet() const {
  return domain::ComposerMenus::effortSheet(in().thinkingCatalog);
}

// Reduces the inputs to yes-or-no facts and leaves the decision to titleForm. The gauge, the
// title's menu and the way to the settings all ask here, so they agree on one form.
ComposerEffort::TitleForm ComposerSheetController::effortTitleForm() const {
  const auto& in = this->in();
  ComposerEffort::TitleInput title;
  title.isNewThread = conversation().isNewThread;
  title.offersDraftModelSettings = offersDraftModelSettings();
  title.showsAdvancedSessionModelSettings = in.showsAdvancedSessionModelSettings;
  title.hasModelOptions = !in.modelContext.modelOptions.empty();
  title.hasSelectModel = static_cast<bool>(in.onSelectModel);
  title.hasStops = !in.thinkingCatalog.stops.empty();
  title.hasServiceTiers = !modes().serviceTiers.empty();
  return ComposerEffort::titleForm(title);
}

// Needs the permission, a handler to call and no settings write under way. The handler part is
// what lets selectEffort call it without another check.
bool ComposerSheetController::effortCanSelect() const {
  const auto& in = this->in();
  return in.thinkingSelectionEnabled && in.onSelectThinkingOption && !in.sessionModelSettingsBusy;
}

void ComposerSheetController::selectEffort(const std::string& stopID) {
  if (!effortCanSelect()) return;
  // Choosing the level that is already current is not passed on, so the owner gets no needless
  // write.
  if (in().thinkingCatalog.currentID == stopID) return;
  // A copy: the owner may rebuild the inputs from inside its action.
  const auto select = in().onSelectThinkingOption;
  select(stopID);
}

// Valid only while the title really is the models' menu and the choice is not disabled. The id
// must also be in the current list, which drops a tap on a model that has since gone.
void ComposerSheetController::selectModelFromEffortTitle(const std::string& modelID) {
  const auto& in = this->in();
  if (effortTitleForm() != ComposerEffort::TitleForm::modelMenu || in.modelContext.modelSelectDisabledReason) return;
  const auto& options = in.modelContext.modelOptions;
  if (std::none_of(options.begin(), options.end(), [&](const auto& option) { return option.id == modelID; })) return;
  const auto select = in.onSelectModel;
  select(modelID);
}

void ComposerSheetController::selectApprovalMode(const std::string& modeID) {
  // With a disabled reason nothing happens at all, and the approval overlay stays open. Otherwise
  // it closes, even if no handler is set.
  if (modes().approvalContext.disabledReason) return;
  const auto select = modes().onSelectApprovalMode;
  if (select) select(modeID);
  field_->bindings().setComposerOverlay(ComposerOverlay::none);
  field_->changed();
}

// This and showsModelFeedback need opposite states of the provider title, so they never show
// together. A title without a handler shows neither.
bool ComposerSheetController::showsProviderRow() const {
  return field_->focused() && in().providerTitle && in().onSelectProvider;
}

void ComposerSheetController::selectProvider() {
  if (!showsProviderRow() || conversation().submissionLocked) return;
  const auto select = in().onSelectProvider;
  select();
}

bool ComposerSheetController::showsModelFeedback() const {
  return field_->focused() && !in().providerTitle && in().showsModelControl;
}

// A snapshot of copied values, so a caller can go on using it while the owner replaces the inputs.
// Handlers are passed as flags only; the caller fetches the real one when it is about to call it.
ModelSettings::Inputs ComposerSheetController::modelSettingsInputs() const {
  const auto& in = this->in();
  const auto& modes = this->modes();
  ModelSettings::Inputs out;
  out.models = in.modelContext.modelOptions;
  out.selectedModelID = in.selectedModelID;
  // The thinking catalog's title wins, and the model context's name is used only when the catalog
  // has none.
  out.currentModelTitle = in.thinkingCatalog.modelTitle ? in.thinkingCatalog.modelTitle : in.modelContext.modelName;
  out.isDraft = conversation().isNewThread;
  out.modelDisabledReason = in.modelContext.modelSelectDisabledReason;
  out.writesInFlight = in.sessionModelSettingsBusy;
  out.serviceTiers = modes.serviceTiers;
  out.currentServiceTier = modes.currentServiceTier;
  out.hasSelectModel = static_cast<bool>(in.onSelectModel);
  out.draftProviderOptions = in.draftProviderOptions;
  out.selectedDraftProviderID = in.selectedDraftProviderID;
  out.hasSelectDraftProvider = static_cast<bool>(in.onSelectDraftProvider);
  out.hasRetryModels = static_cast<bool>(in.onRetryDraftModels);
  out.modelsRetrying = in.draftModelsRetrying;
  out.hasSelectServiceTier = static_cast<bool>(modes.onSelectServiceTier);
  out.thinkingCatalog = in.thinkingCatalog;
  // This is the full effort rule and not the raw input flag, so the settings sheet and the effort
  // sheet allow a level under the same conditions.
  out.thinkingSelectionEnabled = effortCanSelect();
  out.hasSelectThinkingOption = static_cast<bool>(in.onSelectThinkingOption);
  return out;
}

// --- the skill picker and the model details ----------------------------------------------

void ComposerSheetController::dismissSkillPicker() {
  // A repeated dismissal changes nothing and gives no notice.
  if (!showSkillPicker_) return;
  showSkillPicker_ = false;
  field_->changed();
}

void ComposerSheetController::insertSkillFromPicker(const domain::HostSkillEntry& entry) {
  if (!showSkillPicker_) return;
  // The picker is closed before the skill is inserted, so a second tap on it inserts nothing and
  // code that runs during the insertion finds it closed.
  showSkillPicker_ = false;
  menus_->insertSkill(entry, std::nullopt);
  field_->changed();
}

void ComposerSheetController::openModelDetails() {
  // Already open or nothing to show: either way no change is announced.
  if (showModelDetails_ || !modelContextAvailable()) return;
  showModelDetails_ = true;
  field_->changed();
}

void ComposerSheetController::closeModelDetails() {
  if (!showModelDetails_) return;
  showModelDetails_ = false;
  field_->changed();
}

// The details must be open and show their model picker, and the choice must not be disabled. The
// details stay open afterwards, as choosing a model does not touch their flag.
void ComposerSheetController::selectModelFromDetails(const std::string& modelID) {
  const auto& model = in().modelContext;
  if (!showModelDetails_ || !ModelContextCapsule::showsModelPicker(model, static_cast<bool>(in().onSelectModel)) ||
      model.modelSelectDisabledReason) {
    return;
  }
  const auto& options = model.modelOptions;
  if (std::none_of(options.begin(), options.end(), [&](const auto& option) { return option.id == modelID; })) return;
  const auto select = in().onSelectModel;
  select(modelID);
}

// --- model settings sheet ---------------------------------------------------------------------

void ComposerSheetController::openModelSettings() {
  const auto& session = conversation().editingSession;
  // Has to be read before the focus is given up below, or the field would no longer report it. A
  // session that still wants focus counts as well, even if the field does not have it at this
  // moment.
  restoreModelSettingsFocus_ = field_->focused() || (session && session->wantsFocus());
  field_->bindings().setComposerOverlay(ComposerOverlay::none);
  field_->resignComposerFocus();
  // The owner is told only when the sheet goes from hidden to shown, so opening it twice gives one
  // notice.
  if (!showModelSettings_) {
    showModelSettings_ = true;
    if (in().onModelSettingsVisibilityChanged) in().onModelSettingsVisibilityChanged(true);
  }
  field_->changed();
}

void ComposerSheetController::closeModelSettings(bool backToEffort) {
  // Only recorded here. The overlay is set by finishModelSettings, which has to follow.
  if (backToEffort) returnToEffort_ = true;
  if (showModelSettings_) {
    showModelSettings_ = false;
    if (in().onModelSettingsVisibilityChanged) in().onModelSettingsVisibilityChanged(false);
  }
  field_->changed();
}

void ComposerSheetController::finishModelSettings(ComposerScenePhase phase) {
  // Focus and the effort sheet return only while editing is active, nothing is locked by a
  // submission and the application is in front. If one of these fails the wishes are dropped, not
  // kept for later.
  if (conversation().editingActive && !conversation().submissionLocked && phase == ComposerScenePhase::active) {
    if (restoreModelSettingsFocus_) field_->focusInput();
    if (returnToEffort_) field_->bindings().setComposerOverlay(ComposerOverlay::effort);
  }
  // Cleared in either case, so a finish that could not restore anything leaves nothing behind for
  // the next time the sheet is used.
  restoreModelSettingsFocus_ = false;
  returnToEffort_ = false;
  field_->changed();
}

}  // namespace varn::ui::conversation
