#include "ui/conversation/composer/composer_controller.h"

#include <algorithm>
#include <cmath>

#include "domain/queue_reducer.h"
#include "observability/caught_error.h"
#include "observability/logger.h"
#include "support/task_handle.h"
#include "support/utf8.h"
#include "ui/conversation/composer/attachment_rules.h"
#include "ui/conversation/composer/composer_editing_session.h"

namespace varn::ui::conversation {

namespace {

const observability::Logger kComposerLog{"ui.composer"};

bool planActive(const domain::PlanModeView& plan) {
  return plan.chip == domain::PlanChipPhase::armed || plan.chip == domain::PlanChipPhase::on;
}

domain::TextRange caretAtEnd(std::string_view text) {
  return domain::TextRange{static_cast<std::int64_t>(support::utf16Length(text)), 0};
}

}  // namespace

// --- bindings held by the owner -------------------------------------------------------

void ComposerOwnedValues::changed() const {
  if (onChange) onChange();
}
void ComposerOwnedValues::setDraft(std::string draft) {
  draftValue = std::move(draft);
  changed();
}
void ComposerOwnedValues::setAttachments(std::vector<domain::InputAttachment> attachments) {
  attachmentsValue = std::move(attachments);
  changed();
}
void ComposerOwnedValues::setSelection(std::optional<domain::TextRange> selection) {
  selectionValue = selection;
  changed();
}
void ComposerOwnedValues::setComposerOverlay(ComposerOverlay overlay) {
  overlayValue = overlay;
  changed();
}
void ComposerOwnedValues::setSlashPanelVisible(bool visible) {
  slashPanelVisibleValue = visible;
  changed();
}
void ComposerOwnedValues::setFullscreenEditor(bool fullscreen) {
  fullscreenEditorValue = fullscreen;
  changed();
}

// --- construction and inputs ------------------------------------------------------------

ComposerController::ComposerController(std::shared_ptr<ComposerBindings> bindings, support::Executor mainExecutor,
                                       std::shared_ptr<support::Clock> clock)
    : bindings_(std::move(bindings)), main_(std::move(mainExecutor)), clock_(std::move(clock)) {
  seenDraft_ = bindings_->draft();
}

std::shared_ptr<ComposerController> ComposerController::make(std::shared_ptr<ComposerBindings> bindings,
                                                             support::Executor mainExecutor,
                                                             std::shared_ptr<support::Clock> clock) {
  return std::shared_ptr<ComposerController>(
      new ComposerController(std::move(bindings), std::move(mainExecutor), std::move(clock)));
}

void ComposerController::setInputs(ComposerInputs inputs) {
  if (inputs.skillEntries != inputs_.skillEntries) ++catalogRevision_;
  // Only the first inputs of the card may open the picker: a later
  // reconstruction never reopens it.
  if (!inputsSeen_) showSkillPicker_ = inputs.initialSkillPickerPresented;
  inputsSeen_ = true;
  inputs_ = std::move(inputs);
  seenDraft_ = draftText();
  if (shown_ && entryKey_ != entryFocusKey()) runEntryFocus();
  changed();
}

// --- entry focus ------------------------------------------------------------------------------

bool ComposerController::entryFocusKey() const {
  return inputs_.focusOnEntry && inputs_.editingActive && !inputs_.submissionLocked &&
         bindings_->composerOverlay() == ComposerOverlay::none;
}

void ComposerController::cardShown(bool reduceMotion) {
  reduceMotion_ = reduceMotion;
  shown_ = true;
  runEntryFocus();
}

void ComposerController::runEntryFocus() {
  entryKey_ = entryFocusKey();
  entryFocusTask_.cancel();
  if (!*entryKey_ || entryFocusConsumed_) return;
  const std::weak_ptr<ComposerController> weak = weak_from_this();
  entryFocusTask_ = support::spawn(main_, [weak, wait = !reduceMotion_, clock = clock_]() -> support::Task<void> {
    if (wait) co_await clock->sleep(kEntryFocusDelay);  // a cancelled wait ends the task here
    co_await support::checkCancellation();
    auto self = weak.lock();
    if (!self || self->entryFocusConsumed_ || !self->entryFocusKey()) co_return;
    self->entryFocusConsumed_ = true;
    self->setFocused(true);
  });
}

// --- effort, approval, provider --------------------------------------------------------------

void ComposerController::openEffortSheet() {
  if (!gaugeEnabled()) return;
  bindings_->setComposerOverlay(ComposerOverlay::effort);
  changed();
}

bool ComposerController::offersDraftModelSettings() const {
  const auto& in = inputs_;
  return (!in.modelContext.modelOptions.empty() && in.onSelectModel) || !in.thinkingCatalog.stops.empty() ||
         !in.serviceTiers.empty() || (!in.draftProviderOptions.empty() && in.onSelectDraftProvider) ||
         in.onRetryDraftModels || in.draftModelsRetrying;
}

bool ComposerController::gaugeEnabled() const {
  if (inputs_.isNewThread && !offersDraftModelSettings()) return false;
  // A sheet with nothing in it (no title to read or tap, no levels) is
  // never offered: it would only stand over the card.
  const auto sheet = effortSheet();
  return effortTitleForm() != ComposerEffort::TitleForm::plainTitle || !sheet.title.empty() || !sheet.stops.empty();
}

bool ComposerController::modelContextAvailable() const {
  const auto& in = inputs_;
  const auto& model = in.modelContext;
  return in.showsModelControl && !in.providerTitle &&
         (model.modelName || model.contextWindow || model.hasModelCatalog || model.hasThinkingLevels);
}

std::string ComposerController::gaugeAccessibilityValue() const {
  if (modelContextAvailable() && !inputs_.isNewThread) {
    return ModelContextCapsule::accessibilityText(inputs_.modelContext);
  }
  return effortSheet().title;
}

domain::EffortSheetModel ComposerController::effortSheet() const {
  return domain::ComposerMenus::effortSheet(inputs_.thinkingCatalog);
}

ComposerEffort::TitleForm ComposerController::effortTitleForm() const {
  const auto& in = inputs_;
  ComposerEffort::TitleInput title;
  title.isNewThread = in.isNewThread;
  title.offersDraftModelSettings = offersDraftModelSettings();
  title.showsAdvancedSessionModelSettings = in.showsAdvancedSessionModelSettings;
  title.hasModelOptions = !in.modelContext.modelOptions.empty();
  title.hasSelectModel = static_cast<bool>(in.onSelectModel);
  title.hasStops = !in.thinkingCatalog.stops.empty();
  title.hasServiceTiers = !in.serviceTiers.empty();
  return ComposerEffort::titleForm(title);
}

bool ComposerController::effortCanSelect() const {
  const auto& in = inputs_;
  return in.thinkingSelectionEnabled && in.onSelectThinkingOption && !in.sessionModelSettingsBusy;
}

void ComposerController::selectEffort(const std::string& stopID) {
  if (!effortCanSelect()) return;
  if (inputs_.thinkingCatalog.currentID == stopID) return;
  // A copy: the owner may rebuild the inputs from inside its action.
  const auto select = inputs_.onSelectThinkingOption;
  select(stopID);
}

void ComposerController::selectModelFromEffortTitle(const std::string& modelID) {
  const auto& in = inputs_;
  if (effortTitleForm() != ComposerEffort::TitleForm::modelMenu || in.modelContext.modelSelectDisabledReason) return;
  const auto& options = in.modelContext.modelOptions;
  if (std::none_of(options.begin(), options.end(), [&](const auto& option) { return option.id == modelID; })) return;
  const auto select = in.onSelectModel;
  select(modelID);
}

void ComposerController::selectApprovalMode(const std::string& modeID) {
  if (inputs_.approvalContext.disabledReason) return;
  const auto select = inputs_.onSelectApprovalMode;
  if (select) select(modeID);
  bindings_->setComposerOverlay(ComposerOverlay::none);
  changed();
}

bool ComposerController::showsProviderRow() const {
  return focused_ && inputs_.providerTitle && inputs_.onSelectProvider;
}

void ComposerController::selectProvider() {
  if (!showsProviderRow() || inputs_.submissionLocked) return;
  const auto select = inputs_.onSelectProvider;
  select();
}

bool ComposerController::showsModelFeedback() const {
  return focused_ && !inputs_.providerTitle && inputs_.showsModelControl;
}

ModelSettings::Inputs ComposerController::modelSettingsInputs() const {
  const auto& in = inputs_;
  ModelSettings::Inputs out;
  out.models = in.modelContext.modelOptions;
  out.selectedModelID = in.selectedModelID;
  out.currentModelTitle = in.thinkingCatalog.modelTitle ? in.thinkingCatalog.modelTitle : in.modelContext.modelName;
  out.isDraft = in.isNewThread;
  out.modelDisabledReason = in.modelContext.modelSelectDisabledReason;
  out.writesInFlight = in.sessionModelSettingsBusy;
  out.serviceTiers = in.serviceTiers;
  out.currentServiceTier = in.currentServiceTier;
  out.hasSelectModel = static_cast<bool>(in.onSelectModel);
  out.draftProviderOptions = in.draftProviderOptions;
  out.selectedDraftProviderID = in.selectedDraftProviderID;
  out.hasSelectDraftProvider = static_cast<bool>(in.onSelectDraftProvider);
  out.hasRetryModels = static_cast<bool>(in.onRetryDraftModels);
  out.modelsRetrying = in.draftModelsRetrying;
  out.hasSelectServiceTier = static_cast<bool>(in.onSelectServiceTier);
  out.thinkingCatalog = in.thinkingCatalog;
  out.thinkingSelectionEnabled = effortCanSelect();
  out.hasSelectThinkingOption = static_cast<bool>(in.onSelectThinkingOption);
  return out;
}

// --- model settings sheet ---------------------------------------------------------------------

void ComposerController::openModelSettings() {
  const auto& session = inputs_.editingSession;
  restoreModelSettingsFocus_ = focused_ || (session && session->wantsFocus());
  bindings_->setComposerOverlay(ComposerOverlay::none);
  resignComposerFocus();
  if (!showModelSettings_) {
    showModelSettings_ = true;
    if (inputs_.onModelSettingsVisibilityChanged) inputs_.onModelSettingsVisibilityChanged(true);
  }
  changed();
}

void ComposerController::closeModelSettings(bool backToEffort) {
  if (backToEffort) returnToEffort_ = true;
  if (showModelSettings_) {
    showModelSettings_ = false;
    if (inputs_.onModelSettingsVisibilityChanged) inputs_.onModelSettingsVisibilityChanged(false);
  }
  changed();
}

void ComposerController::finishModelSettings(ComposerScenePhase phase) {
  if (inputs_.editingActive && !inputs_.submissionLocked && phase == ComposerScenePhase::active) {
    if (restoreModelSettingsFocus_) {
      if (const auto& session = inputs_.editingSession) session->requestFocus(true);
      setFocused(true);
    }
    if (returnToEffort_) bindings_->setComposerOverlay(ComposerOverlay::effort);
  }
  restoreModelSettingsFocus_ = false;
  returnToEffort_ = false;
  changed();
}

void ComposerController::changed(ComposerLayout::CardTransition transition) {
  cardMotion_ = ComposerLayout::cardMotion(transition, reduceMotion_);
  followWaveform();
  if (onChange) onChange();
}

void ComposerController::followWaveform() {
  const bool recording = dictationState_ == ComposerDictationState::recording;
  if (recording == static_cast<bool>(waveform_)) return;
  levelsTask_.cancel();
  waveform_.reset();
  if (!recording) return;
  waveform_ = std::make_shared<WaveformFrame>();
  auto stream = inputs_.dictation && inputs_.dictation->levels ? inputs_.dictation->levels() : std::nullopt;
  if (!stream) return;  // no levels: the waveform draws no bars
  // The task holds the frame, not the controller: a frame left behind by a
  // finished recording only takes levels nobody draws until it is cancelled.
  levelsTask_ = support::spawn(main_, [frame = waveform_, levels = std::move(*stream), clock = clock_]() mutable
                                   -> support::Task<void> {
    while (auto level = co_await levels.next()) {
      if (support::isCancelled(co_await support::cancellationState)) co_return;
      frame->record(*level, clock->now().secondsSince2001);
    }
  });
}

// --- the draft ----------------------------------------------------------------------------

std::string ComposerController::draftText() const {
  return inputs_.editingSession ? inputs_.editingSession->text() : bindings_->draft();
}

std::string ComposerController::shownText() const {
  return inputs_.editingSession ? inputs_.editingSession->presentationText() : bindings_->draft();
}

std::optional<domain::TextRange> ComposerController::currentSelection() const {
  return inputs_.editingSession ? inputs_.editingSession->selection() : bindings_->selection();
}

bool ComposerController::markedTextPending() const {
  return inputs_.editingSession ? inputs_.editingSession->markedRange().has_value() : composing_;
}

void ComposerController::draftMoved(const std::string& before, const std::string& after,
                                    ComposerLayout::CardTransition transition) {
  if (before == after) return;
  seenDraft_ = after;
  ++draftRevision_;
  if (menuSkillSearchOffset_) {
    const auto n = static_cast<std::size_t>(*menuSkillSearchOffset_);
    const auto beforeEnd = support::utf8OffsetFromUtf16(before, n);
    const auto afterEnd = support::utf8OffsetFromUtf16(after, n);
    const bool keeps = beforeEnd && afterEnd && before.substr(0, *beforeEnd) == after.substr(0, *afterEnd) &&
                       std::string_view(after).substr(*afterEnd).starts_with("$");
    if (!keeps) menuSkillSearchOffset_.reset();
  }
  const std::string shown = shownText();
  if (focused_ && dismissedSlashDraft_ && *dismissedSlashDraft_ != shown) dismissedSlashDraft_.reset();
  changed(transition);
}

void ComposerController::noteBindings() {
  const std::string before = seenDraft_;
  const std::string after = draftText();
  if (before == after) {
    changed();  // another binding moved (attachments, the overlay): the card shows it
  } else {
    draftMoved(before, after);
  }
  // An overlay that opened or closed changes whether the input may get its entry focus.
  if (shown_ && entryKey_ != entryFocusKey()) runEntryFocus();
}

void ComposerController::edit(std::string text) {
  const std::string before = seenDraft_;
  if (inputs_.editingSession) {
    inputs_.editingSession->edit(std::move(text), inputs_.editingSession->attachments());
  } else {
    bindings_->setDraft(std::move(text));
  }
  draftMoved(before, draftText());
}

void ComposerController::writeDraft(std::string text, domain::TextRange caret) {
  const std::string before = seenDraft_;
  ++caretRevision_;
  if (inputs_.editingSession) {
    inputs_.editingSession->edit(std::move(text), inputs_.editingSession->attachments());
    inputs_.editingSession->setSelection(caret);
  } else {
    bindings_->setDraft(std::move(text));
    bindings_->setSelection(caret);
  }
  draftMoved(before, draftText());
}

void ComposerController::fieldChanged(std::string committed, domain::TextRange selection, std::string preedit) {
  const std::string before = seenDraft_;
  const std::string shownBefore = shownText();
  const std::optional<domain::TextRange> selectionBefore = currentSelection();
  const bool composingBefore = composing_;
  composing_ = !preedit.empty();
  if (const auto& session = inputs_.editingSession) {
    if (composing_) {
      // The uncommitted text stands at the caret: the session's native text
      // holds it there, marked, with the caret after it.
      const auto location = static_cast<std::size_t>(std::max<std::int64_t>(0, selection.location));
      const std::size_t at = support::utf8OffsetFromUtf16(committed, location).value_or(committed.size());
      const auto start = static_cast<std::int64_t>(support::utf16Length(std::string_view(committed).substr(0, at)));
      const auto length = static_cast<std::int64_t>(support::utf16Length(preedit));
      std::string native = committed.substr(0, at) + preedit + committed.substr(at);
      session->captureNative(std::move(native), domain::TextRange{start + length, 0}, domain::TextRange{start, length});
    } else {
      session->captureNative(std::move(committed), selection, std::nullopt);
    }
  } else {
    if (bindings_->selection() != selection) bindings_->setSelection(selection);
    if (!composing_ && committed != bindings_->draft()) bindings_->setDraft(std::move(committed));
  }
  const auto transition =
      composing_ != composingBefore ? ComposerLayout::CardTransition::composing : ComposerLayout::CardTransition::none;
  const std::string after = draftText();
  if (before != after) {
    draftMoved(before, after, transition);
  } else if (transition != ComposerLayout::CardTransition::none || shownText() != shownBefore ||
             currentSelection() != selectionBefore) {
    changed(transition);
  }
}

void ComposerController::setSelection(std::optional<domain::TextRange> selection) {
  if (inputs_.editingSession) {
    inputs_.editingSession->setSelection(selection);
  } else {
    bindings_->setSelection(selection);
  }
  changed();
}

void ComposerController::setComposing(bool composing) {
  if (composing_ == composing) return;
  composing_ = composing;
  changed(ComposerLayout::CardTransition::composing);
}

void ComposerController::resignComposerFocus() {
  if (const auto& session = inputs_.editingSession) session->requestFocus(false);
  setFocused(false);
}

bool ComposerController::inputMeasured(const AttentionInputMetrics& metrics) {
  if (metrics == attentionInputMetrics_) return false;
  attentionInputMetrics_ = metrics;
  return true;
}

bool ComposerController::topAccessoryMeasured(double height) {
  if (!std::isfinite(height) || !ComposerLayout::acceptsAccessoryHeight(topAccessoryHeight_, height)) return false;
  topAccessoryHeight_ = height;
  return true;
}

bool ComposerController::toolRowFrameChanged(const std::optional<ComposerLayout::Rect>& frame) {
  if (frame == toolRowFrame_) return false;
  toolRowFrame_ = frame;
  return true;
}

void ComposerController::setFocused(bool focused) {
  if (focused_ == focused) return;
  const bool lost = focused_ && !focused;
  focused_ = focused;
  if (focused) entryFocusConsumed_ = true;
  if (lost) {
    menuSkillSearchOffset_.reset();
    if (inputs_.dismissSlashPanelOnEditorDrag) {
      const std::string shown = shownText();
      if (ComposerSlash::isSlashDraft(shown)) {
        dismissedSlashDraft_ = shown;
      } else {
        dismissedSlashDraft_.reset();
      }
    }
  }
  changed(ComposerLayout::CardTransition::focus);
}

// --- slash commands and plan mode ---------------------------------------------------------

bool ComposerController::canSelectSlashPlan() const {
  const auto& in = inputs_;
  if (in.plan) {
    const bool active = in.onSetPairedPlan ? (in.planMode && planActive(*in.planMode)) : planActive(*in.plan);
    if (active) {
      if (!in.plan->closeEnabled) return false;
      return in.onClosePlan || in.onTogglePlan;
    }
    return in.plan->menuVisible && in.plan->menuEnabled && in.onTogglePlan;
  }
  if (in.onSetPairedPlan) {
    if (in.isOffline || !in.planMode) return false;
    if (planActive(*in.planMode)) return in.planMode->closeEnabled;
    return in.planMode->menuVisible && in.planMode->menuEnabled;
  }
  const auto& approval = in.approvalContext;
  if (domain::ComposerMenus::showsPlanPill(approval.confirmedModeID, approval.modes)) {
    return planRestoreModeID_.has_value() && in.onSelectApprovalMode;
  }
  return in.onSelectApprovalMode &&
         std::holds_alternative<domain::PlanTapApply>(domain::ComposerMenus::planTap(approval.modes));
}

bool ComposerController::showsPlanPill() const {
  const auto& in = inputs_;
  if (in.onSetPairedPlan) return in.planMode && planActive(*in.planMode);
  if (in.plan) return planActive(*in.plan);
  return domain::ComposerMenus::showsPlanPill(in.approvalContext.confirmedModeID, in.approvalContext.modes);
}

void ComposerController::applyPlanTap() {
  const auto& in = inputs_;
  if (in.plan) {
    if (!(in.plan->menuVisible && in.plan->menuEnabled && in.onTogglePlan)) return;
    in.onTogglePlan();
    bindings_->setComposerOverlay(ComposerOverlay::none);
    changed();
    return;
  }
  planNotice_.reset();
  if (in.onSetPairedPlan) {
    if (!in.planMode || !in.planMode->menuVisible) {
      planNotice_ = ComposerPlanNotice::unavailable;
    } else if (!in.isOffline && in.planMode->menuEnabled && !showsPlanPill()) {
      in.onSetPairedPlan(true);
      bindings_->setComposerOverlay(ComposerOverlay::none);
    }
    changed();
    return;
  }
  const auto tap = domain::ComposerMenus::planTap(in.approvalContext.modes);
  const auto* apply = std::get_if<domain::PlanTapApply>(&tap);
  if (!apply) {
    planNotice_ = ComposerPlanNotice::unavailable;
    changed();
    return;
  }
  if (const auto& confirmed = in.approvalContext.confirmedModeID) {
    const auto& modes = in.approvalContext.modes;
    const auto found = std::find_if(modes.begin(), modes.end(), [&](const auto& m) { return m.id == *confirmed; });
    if (found != modes.end() && !found->isPlanning()) planRestoreModeID_ = *confirmed;
  }
  const std::string modeID = apply->modeID;
  if (in.onSelectApprovalMode) in.onSelectApprovalMode(modeID);
  bindings_->setComposerOverlay(ComposerOverlay::none);
  changed();
}

void ComposerController::dismissPlanPill() {
  const auto& in = inputs_;
  if (in.plan) {
    if (!in.plan->closeEnabled) return;
    if (in.onClosePlan) {
      in.onClosePlan();
    } else if (in.onTogglePlan) {
      in.onTogglePlan();
    }
    return;
  }
  planNotice_.reset();
  if (in.onSetPairedPlan) {
    if (!in.isOffline && in.planMode && in.planMode->closeEnabled) in.onSetPairedPlan(false);
    changed();
    return;
  }
  const auto dismiss = domain::ComposerMenus::planDismiss(planRestoreModeID_, std::nullopt, in.approvalContext.modes);
  if (const auto* apply = std::get_if<domain::PlanDismissApply>(&dismiss)) {
    const std::string modeID = apply->modeID;
    planRestoreModeID_.reset();
    if (in.onSelectApprovalMode) in.onSelectApprovalMode(modeID);
  } else {
    planNotice_ = ComposerPlanNotice::cannotRestore;
  }
  changed();
}

std::optional<std::string> ComposerController::planNoticeKey() const {
  const auto statusKey = [](const domain::PlanStatus& status, bool everyStatus) -> std::optional<std::string> {
    if (std::holds_alternative<domain::PlanStatusDeferredToNewSession>(status)) return "composer.plan.notice";
    if (std::holds_alternative<domain::PlanStatusNoFallback>(status)) return "composer.plan.cannot_restore";
    if (!everyStatus) return std::nullopt;
    if (std::holds_alternative<domain::PlanStatusMismatch>(status)) return "composer.plan.mismatch";
    if (std::holds_alternative<domain::PlanStatusFailed>(status)) return "composer.plan.failed";
    return std::nullopt;
  };
  if (inputs_.plan) return statusKey(inputs_.plan->status, true);
  if (planNotice_) {
    return *planNotice_ == ComposerPlanNotice::cannotRestore ? "composer.plan.cannot_restore"
                                                             : "composer.plan.unavailable";
  }
  if (inputs_.planMode) return statusKey(inputs_.planMode->status, false);
  return std::nullopt;
}

std::vector<ComposerSlashCommand> ComposerController::slashCommands(const std::string& shown) const {
  if (!focused_ || !inputs_.editingActive || accepting_ || inputs_.submissionLocked ||
      bindings_->composerOverlay() != ComposerOverlay::none || dictationState_ != ComposerDictationState::idle) {
    return {};
  }
  if (!ComposerSlash::isSlashDraft(shown)) return {};
  if (dismissedSlashDraft_ && *dismissedSlashDraft_ == shown) return {};
  ComposerSlash::Offer offer;
  offer.isOffline = inputs_.isOffline;
  offer.hasSelectServiceTier = static_cast<bool>(inputs_.onSelectServiceTier);
  offer.serviceTiers = inputs_.serviceTiers;
  offer.canSelectPlan = canSelectSlashPlan();
  return ComposerSlash::commands(shown, offer);
}

void ComposerController::selectSlashCommand(ComposerSlashCommand command) {
  const std::string shown = shownText();
  const auto listed = slashCommands(shown);
  if (std::find(listed.begin(), listed.end(), command) == listed.end()) return;
  if (markedTextPending()) {
    dismissedSlashDraft_ = shown;
    changed();
    return;
  }
  const std::string next = ComposerSlash::draftAfter(command);
  writeDraft(next, caretAtEnd(next));
  switch (command) {
    case ComposerSlashCommand::fast:
    case ComposerSlashCommand::ultrafast:
      if (inputs_.onSelectServiceTier) {
        inputs_.onSelectServiceTier(ComposerSlash::tierChoice(command, inputs_.currentServiceTier));
      }
      break;
    case ComposerSlashCommand::plan:
      if (showsPlanPill()) {
        dismissPlanPill();
      } else {
        applyPlanTap();
      }
      break;
    case ComposerSlashCommand::goal: break;
  }
  changed();
}

// --- the plus popover ------------------------------------------------------------------------

std::vector<ComposerController::PlusRow> ComposerController::plusRows() const {
  const auto& in = inputs_;
  const bool skillsOffered = domain::ComposerMenus::offersSkills(in.skillsAdmitted, in.skillHostID);
  const bool pickLocked = accepting_ || composing_ || in.submissionLocked;

  // The plan row, by the form of plan mode the owner drives.
  bool planShown = true;
  bool planEnabled = true;
  std::string planTitle = "composer.plan.pill";
  std::optional<std::string> planSubtitle;
  if (in.plan) {
    planShown = in.plan->menuVisible;
    planEnabled = in.plan->menuEnabled && in.onTogglePlan;
    planTitle = "composer.plan.menu";
    if (const auto& subtitle = in.plan->menuSubtitle) {
      planSubtitle = *subtitle == "composer.plan.opencode.subtitle" ? LocalizedText{*subtitle, {}}.resolved() : *subtitle;
    }
  } else if (in.onSetPairedPlan && (!in.planMode || !in.planMode->menuVisible)) {
    planShown = false;
  } else if (in.onSetPairedPlan && in.isOffline) {
    planEnabled = false;
  } else if (in.planMode && in.planMode->menuVisible) {
    planEnabled = in.planMode->menuEnabled && !showsPlanPill();
  }

  ComposerPlusMenu::RowsInput rowsIn;
  rowsIn.conversation = in.showsAuxiliaryMenus;
  rowsIn.hasPickImage = static_cast<bool>(in.onPickImage);
  rowsIn.hasCaptureImage = static_cast<bool>(in.onCaptureImage);
  rowsIn.hasPickFile = static_cast<bool>(in.onPickFile);
  rowsIn.hasPickPrompt = static_cast<bool>(in.onPickPrompt);
  rowsIn.planRowShown = planShown;
  rowsIn.skillsOffered = skillsOffered;
  if (!in.showsAuxiliaryMenus) {
    const bool attachmentUpload = in.onPickImage && (in.capabilities.contains(domain::HostCapabilities::attachmentUpload) ||
                                                     in.capabilities.contains(domain::HostCapabilities::attachmentInline));
    rowsIn.segments =
        ComposerPlusMenu::newThreadMenuSegments(attachmentUpload, in.plan && in.plan->menuVisible, skillsOffered);
  }

  const auto text = [](const char* key) { return LocalizedText{key, {}}.resolved(); };
  std::vector<PlusRow> out;
  for (const auto row : ComposerPlusMenu::rows(rowsIn)) {
    PlusRow shown;
    shown.row = row;
    switch (row) {
      case ComposerPlusMenu::Row::photos:
        shown = {row, "photo", text("composer.menu.photos"), std::nullopt, "fixture.composer.pick-image", !pickLocked};
        break;
      case ComposerPlusMenu::Row::file:
        shown = {row, "paperclip", text("common.file"), std::nullopt, "fixture.composer.pick-file",
                 !pickLocked && stagedAttachments().size() <= 3};
        break;
      case ComposerPlusMenu::Row::divider: break;
      case ComposerPlusMenu::Row::plan:
        shown = {row, "list.bullet", text(planTitle.c_str()), planSubtitle, "fixture.composer.plan.menu", planEnabled};
        break;
      case ComposerPlusMenu::Row::goal:
        shown = {row, "tabler-target-arrow", text("composer.menu.goal"), std::nullopt, "", true};
        break;
      case ComposerPlusMenu::Row::prompts:
        shown = {row, "text.bubble", text("library.segment.prompts"), std::nullopt, "", true};
        break;
      case ComposerPlusMenu::Row::skill:
        shown = {row, "lucide-zap", text("library.segment.skills"), std::nullopt,
                 in.showsAuxiliaryMenus ? "fixture.composer.pick-skill" : "new-thread.pick-skill",
                 in.editingActive && !markedTextPending() && !accepting_ && !in.submissionLocked};
        break;
    }
    out.push_back(std::move(shown));
  }
  return out;
}

bool ComposerController::plusEnabled() const {
  const auto& in = inputs_;
  if (in.showsAuxiliaryMenus || in.onPickPrompt) return true;
  const bool attachmentUpload = in.onPickImage && (in.capabilities.contains(domain::HostCapabilities::attachmentUpload) ||
                                                   in.capabilities.contains(domain::HostCapabilities::attachmentInline));
  const auto segments = ComposerPlusMenu::newThreadMenuSegments(
      attachmentUpload, in.plan && in.plan->menuVisible,
      domain::ComposerMenus::offersSkills(in.skillsAdmitted, in.skillHostID));
  return ComposerPlusMenu::plusEnabled(in.showsAuxiliaryMenus, segments, static_cast<bool>(in.onPickPrompt));
}

void ComposerController::togglePlusPopover() {
  if (!plusEnabled()) return;
  const bool open = bindings_->composerOverlay() == ComposerOverlay::plus;
  plusClosingAnimated_ = false;
  bindings_->setComposerOverlay(open ? ComposerOverlay::none : ComposerOverlay::plus);
  changed();
}

void ComposerController::dismissOverlay() {
  if (bindings_->composerOverlay() == ComposerOverlay::none) return;
  plusClosingAnimated_ = false;
  bindings_->setComposerOverlay(ComposerOverlay::none);
  changed();
}

void ComposerController::choosePlusRow(ComposerPlusMenu::Row row) {
  const auto rows = plusRows();
  const auto found = std::find_if(rows.begin(), rows.end(), [&](const PlusRow& each) { return each.row == row; });
  if (found == rows.end() || !found->enabled || row == ComposerPlusMenu::Row::divider) return;
  // The owner's pickers run with the popover already closed.
  plusClosingAnimated_ = false;
  const auto closeThen = [this](const ComposerInputs::Action& action) {
    bindings_->setComposerOverlay(ComposerOverlay::none);
    changed();
    if (action) action();
  };
  switch (row) {
    case ComposerPlusMenu::Row::photos: closeThen(inputs_.onPickImage); break;
    case ComposerPlusMenu::Row::file: closeThen(inputs_.onPickFile); break;
    case ComposerPlusMenu::Row::prompts: closeThen(inputs_.onPickPrompt); break;
    case ComposerPlusMenu::Row::plan: applyPlanTap(); break;
    case ComposerPlusMenu::Row::goal: applyGoalTap(); break;
    case ComposerPlusMenu::Row::skill: startSkillSearchFromMenu(); break;
    case ComposerPlusMenu::Row::divider: break;
  }
}

void ComposerController::applyGoalTap() {
  const std::string before = seenDraft_;
  // With a session the field shows the session's text, so the goal goes
  // there; a write to the plain binding alone would not be seen.
  // The caret goes after the goal, where the user goes on typing.
  ++caretRevision_;
  if (const auto& session = inputs_.editingSession) {
    std::string next = domain::ComposerMenus::goalDraft(session->text());
    const auto caret = caretAtEnd(next);
    session->edit(std::move(next), session->attachments());
    session->setSelection(caret);
    session->requestFocus(true);
  } else {
    std::string next = domain::ComposerMenus::goalDraft(bindings_->draft());
    const auto caret = caretAtEnd(next);
    bindings_->setDraft(std::move(next));
    bindings_->setSelection(caret);
  }
  plusClosingAnimated_ = ComposerPlusMenu::closingAnimated(bindings_->composerOverlay() == ComposerOverlay::plus, focused_,
                                                           bindings_->fullscreenEditor(), reduceMotion_);
  bindings_->setComposerOverlay(ComposerOverlay::none);
  setFocused(true);
  draftMoved(before, draftText());
  changed();
}

bool ComposerController::planCloseEnabled() const {
  const auto& in = inputs_;
  if (in.plan && (!in.plan->closeEnabled || (!in.onClosePlan && !in.onTogglePlan))) return false;
  if (in.onSetPairedPlan && (in.isOffline || !in.planMode || !in.planMode->closeEnabled)) return false;
  return true;
}

// --- attachments -----------------------------------------------------------------------------

std::vector<domain::InputAttachment> ComposerController::stagedAttachments() const {
  return inputs_.editingSession ? inputs_.editingSession->attachments() : bindings_->attachments();
}

void ComposerController::removeAttachment(const std::string& id) {
  if (const auto& session = inputs_.editingSession) {
    session->edit(session->text(), ComposerAttachments::removing(session->attachments(), id));
  } else {
    bindings_->setAttachments(ComposerAttachments::removing(bindings_->attachments(), id));
  }
  changed();
}

void ComposerController::focusFromAttachmentCount() {
  if (const auto& session = inputs_.editingSession) session->requestFocus(true);
  setFocused(true);
}

void ComposerController::retryAttachment(const std::string& id) {
  const auto& in = inputs_;
  const auto staged = stagedAttachments();
  const auto found = std::find_if(staged.begin(), staged.end(), [&](const auto& a) { return a.id == id; });
  if (found == staged.end() || !ComposerAttachments::retryOffered(*found, static_cast<bool>(in.onRetryAttachment)) ||
      !ComposerAttachments::retryEnabled(in.isOffline, in.capabilities)) {
    return;
  }
  in.onRetryAttachment(id);
}

// --- skills ---------------------------------------------------------------------------------

std::optional<domain::ComposerInlineSkill::Query> ComposerController::skillQuery(const std::string& shown) const {
  if (!focused_ || !inputs_.editingActive || markedTextPending() || inputs_.submissionLocked || accepting_ ||
      !inputs_.skillsAdmitted || !inputs_.skillHostID || inputs_.skillHostID->empty() ||
      bindings_->composerOverlay() != ComposerOverlay::none || dictationState_ != ComposerDictationState::idle) {
    return std::nullopt;
  }
  return domain::ComposerInlineSkill::searchQuery(shown, currentSelection(), menuSkillSearchOffset_);
}

// A skill edit also brings the input focus, so that the search the menu
// starts shows at once and a token from the picker can be typed after.
void ComposerController::applySkillEdit(std::string text, domain::TextRange caret) {
  writeDraft(std::move(text), caret);
  if (const auto& session = inputs_.editingSession) session->requestFocus(true);
  setFocused(true);
}

void ComposerController::startSkillSearchFromMenu() {
  if (!inputs_.editingActive || markedTextPending() || accepting_ || inputs_.submissionLocked) return;
  const auto start = domain::ComposerInlineSkill::startingSearch(draftText(), currentSelection());
  plusClosingAnimated_ = ComposerPlusMenu::closingAnimated(bindings_->composerOverlay() == ComposerOverlay::plus, focused_,
                                                           bindings_->fullscreenEditor(), reduceMotion_);
  bindings_->setComposerOverlay(ComposerOverlay::none);
  applySkillEdit(start.text, start.selection);
  menuSkillSearchOffset_ = start.triggerOffset;
  changed();
}

void ComposerController::insertSkill(const domain::HostSkillEntry& entry, std::optional<domain::TextRange> replacing) {
  const auto skill = domain::ComposerInlineSkill::fromEntry(entry);
  const auto target = replacing ? replacing : currentSelection();
  const auto result = domain::ComposerInlineSkill::inserting(skill, draftText(), target);
  menuSkillSearchOffset_.reset();
  applySkillEdit(result.text, result.selection);
}

void ComposerController::dismissSkillPicker() {
  if (!showSkillPicker_) return;
  showSkillPicker_ = false;
  changed();
}

void ComposerController::insertSkillFromPicker(const domain::HostSkillEntry& entry) {
  if (!showSkillPicker_) return;
  showSkillPicker_ = false;
  insertSkill(entry, std::nullopt);
  changed();
}

void ComposerController::openModelDetails() {
  if (showModelDetails_ || !modelContextAvailable()) return;
  showModelDetails_ = true;
  changed();
}

void ComposerController::closeModelDetails() {
  if (!showModelDetails_) return;
  showModelDetails_ = false;
  changed();
}

void ComposerController::selectModelFromDetails(const std::string& modelID) {
  const auto& model = inputs_.modelContext;
  if (!showModelDetails_ || !ModelContextCapsule::showsModelPicker(model, static_cast<bool>(inputs_.onSelectModel)) ||
      model.modelSelectDisabledReason) {
    return;
  }
  const auto& options = model.modelOptions;
  if (std::none_of(options.begin(), options.end(), [&](const auto& option) { return option.id == modelID; })) return;
  const auto select = inputs_.onSelectModel;
  select(modelID);
}

// --- evaluation -------------------------------------------------------------------------------

const ComposerController::Evaluation& ComposerController::evaluate() {
  const std::string draft = draftText();
  const std::string shown = shownText();
  const auto& session = inputs_.editingSession;
  const auto attachments = session ? session->attachments() : bindings_->attachments();

  Evaluation out;
  const bool imageOnly = ComposerCard::imageOnlyEligible(
      inputs_.allowsImageOnlySubmission, attachments, session && !session->annotations().empty(),
      static_cast<bool>(inputs_.onSendAnnotatedDraft));
  out.slot = domain::ComposerPostureRules::slot(session ? session->presentationText() : draft, inputs_.turnActive,
                                                 focused_, imageOnly);
  out.placeholder = ComposerCard::placeholder(inputs_.hostShortName, draft, inputs_.turnActive,
                                              inputs_.plan ? inputs_.plan->placeholder
                                                           : domain::PlanPlaceholder{domain::PlanPlaceholderHostDefault{}});

  // The tokens of the draft, decoded once per text; the catalogue's mirrored
  // index, built once per catalogue.
  const std::string& checked = draft;
  if (scannedText_ != checked) {
    scan_ = domain::ComposerInlineSkill::scan(checked);
    scannedText_ = checked;
  }
  if (indexedRevision_ != catalogRevision_) {
    index_ = domain::ComposerInlineSkill::MirroredSkills(inputs_.skillEntries);
    indexedRevision_ = catalogRevision_;
  }
  out.skillTokensValid =
      domain::ComposerInlineSkill::isValidForHost(scan_, inputs_.skillHostID.value_or(""), index_);
  out.sendEnabled =
      !accepting_ && !inputs_.submissionLocked && inputs_.submissionAllowed && out.skillTokensValid;

  out.slashCommands = slashCommands(shown);
  out.skillQuery = skillQuery(shown);
  if (out.skillQuery) {
    SuggestionKey key{catalogRevision_, *inputs_.skillHostID, out.skillQuery->prefix};
    if (suggestionKey_ != key) {
      suggestions_ = std::make_shared<const std::vector<domain::HostSkillEntry>>(
          ComposerSkills::suggestions(inputs_.skillEntries, key.hostID, key.prefix));
      suggestionKey_ = std::move(key);
    }
    out.suggestions = suggestions_;
  } else {
    static const auto kNone = std::make_shared<const std::vector<domain::HostSkillEntry>>();
    out.suggestions = kNone;
  }
  out.slashPanelVisible = !out.slashCommands.empty() || out.skillQuery.has_value();
  evaluation_ = std::move(out);
  return evaluation_;
}

// --- dictation ------------------------------------------------------------------------------------

void ComposerController::startDictation() {
  if (!inputs_.dictation || dictationState_ != ComposerDictationState::idle) return;
  setFocused(false);
  dictationError_.reset();
  dictationState_ = ComposerDictationState::preparing;
  const std::int64_t generation = ++dictationGeneration_;
  const std::weak_ptr<ComposerController> weak = weak_from_this();
  dictationTask_ = support::spawn(main_, [weak, generation, start = inputs_.dictation->start]() -> support::Task<void> {
    std::optional<std::string> failure;
    bool cancelled = false;
    try {
      co_await start();
      co_await support::checkCancellation();
    } catch (const std::exception& e) {
      cancelled = support::isCancellation(e);
      if (!cancelled) failure = e.what();
    }
    auto self = weak.lock();
    if (!self || self->dictationGeneration_ != generation) co_return;
    if (failure) self->dictationError_ = std::move(failure);
    self->dictationState_ =
        failure || cancelled ? ComposerDictationState::idle : ComposerDictationState::recording;
    self->changed();
  });
  changed();
}

void ComposerController::finishDictationAndSend() {
  if (!inputs_.dictation || dictationState_ != ComposerDictationState::recording) return;
  std::string before = bindings_->draft();
  dictationState_ = ComposerDictationState::processing;
  const std::int64_t generation = dictationGeneration_;
  const std::weak_ptr<ComposerController> weak = weak_from_this();
  dictationTask_ = support::spawn(main_, [weak, generation, finish = inputs_.dictation->finish,
                                          before = std::move(before)]() -> support::Task<void> {
    std::optional<std::string> text;
    std::optional<std::string> failure;
    try {
      text = co_await finish(before);
      co_await support::checkCancellation();
    } catch (const std::exception& e) {
      text.reset();
      if (!support::isCancellation(e)) failure = e.what();
    }
    auto self = weak.lock();
    if (!self || self->dictationGeneration_ != generation) co_return;
    self->dictationState_ = ComposerDictationState::idle;
    if (failure) self->dictationError_ = std::move(failure);
    if (text) {
      const std::string previous = self->seenDraft_;
      self->bindings_->setDraft(*text);
      self->draftMoved(previous, self->draftText());
      const std::int64_t allowance = *text == before ? 0 : 1;
      self->submit(*text, *text, allowance, std::nullopt);
    }
    self->changed();
  });
  changed();
}

void ComposerController::cancelDictation() {
  // A cancel on its way is not asked again (nor cut short by a second one).
  if (!inputs_.dictation || dictationState_ == ComposerDictationState::idle || dictationCancelling_) return;
  dictationCancelling_ = true;
  const std::int64_t generation = ++dictationGeneration_;
  dictationTask_.cancel();
  const std::weak_ptr<ComposerController> weak = weak_from_this();
  dictationTask_ = support::spawn(main_, [weak, generation, cancel = inputs_.dictation->cancel]() -> support::Task<void> {
    try {
      co_await cancel();
    } catch (const std::exception& e) {
      if (support::isCancellation(e)) throw;
      // a failing cancel still ends listening as far as the card is concerned
    }
    auto self = weak.lock();
    if (!self || self->dictationGeneration_ != generation) co_return;
    self->dictationCancelling_ = false;
    self->dictationState_ = ComposerDictationState::idle;
    self->changed();
  });
  changed();
}

void ComposerController::scenePhaseChanged(ComposerScenePhase phase) {
  if (phase == ComposerScenePhase::background && dictationState_ != ComposerDictationState::idle) cancelDictation();
}

void ComposerController::disappeared() {
  shown_ = false;
  entryFocusTask_.cancel();
  cancelDictation();
}

// --- sending ------------------------------------------------------------------------------------

bool ComposerController::canSend(std::string_view text, const std::vector<domain::InputAttachment>& attachments) {
  return domain::QueueReducer::canSubmit(text, attachments, {});
}

void ComposerController::sendIfPossible() {
  if (accepting_ || inputs_.submissionLocked || !inputs_.submissionAllowed) return;
  if (const auto& session = inputs_.editingSession) {
    auto prepared = session->prepareSubmission();
    if (!prepared) return;
    std::string text = prepared->text;
    submit(text, text, 0, std::move(prepared));
    return;
  }
  if (composing_) return;
  const std::string text = bindings_->draft();
  submit(text, text, 0, std::nullopt);
}

void ComposerController::submit(std::string text, std::string protectedDraft, std::int64_t allowance,
                                std::optional<session::ComposerDraft> snapshot) {
  const auto session = inputs_.editingSession;
  if (!snapshot && session) snapshot = session->draft();
  const std::vector<domain::InputAttachment> attachments = snapshot ? snapshot->attachments : bindings_->attachments();
  const std::vector<domain::ConversationAnnotation> annotations =
      snapshot ? snapshot->annotations : std::vector<domain::ConversationAnnotation>{};
  if (!domain::QueueReducer::canSubmit(text, attachments, annotations)) return;
  if (!domain::ComposerInlineSkill::isValidForHost(draftText(), inputs_.skillHostID.value_or(""),
                                                   inputs_.skillEntries)) {
    return;
  }
  if (accepting_) return;
  if (session ? session->markedRange().has_value() : composing_) return;
  if (inputs_.submissionLocked || !inputs_.submissionAllowed) return;

  SendOperation send;
  if (snapshot && !snapshot->annotations.empty()) {
    if (!inputs_.onSendAnnotatedDraft) return;
    session::ComposerDraft annotated = *snapshot;
    annotated.text = text;
    send = [sendDraft = inputs_.onSendAnnotatedDraft, annotated = std::move(annotated)](
               std::string, std::vector<domain::InputAttachment>, std::optional<std::string>) {
      return sendDraft(annotated);
    };
  } else {
    if (!inputs_.onSend) return;
    send = inputs_.onSend;
  }
  if (inputs_.onValidateSubmission && !inputs_.onValidateSubmission()) return;

  const std::int64_t revisionAtSubmit = draftRevision_;
  std::optional<std::string> identity;
  if (snapshot) {
    identity = snapshot->revision;
  } else if (inputs_.draftIdentity) {
    identity = inputs_.draftIdentity();
  }
  std::vector<std::string> sentIDs;
  for (const auto& a : attachments) sentIDs.push_back(a.id);

  accepting_ = true;
  sendOverdue_ = false;
  const std::uint64_t serial = ++sendSerial_;
  const std::weak_ptr<ComposerController> weak = weak_from_this();
  support::spawn(main_, [weak, serial, send = std::move(send), text, protectedDraft = std::move(protectedDraft),
                         attachments, identity, session, revisionAtSubmit, allowance,
                         sentIDs = std::move(sentIDs)]() -> support::Task<void> {
    const ComposerSendFinish finish = co_await finishSend(send, text, attachments, identity, session);
    if (auto self = weak.lock()) {
      self->sendFinished(serial, finish, text, protectedDraft, revisionAtSubmit, allowance, identity, sentIDs,
                         session != nullptr);
    }
  });
  watchSend(serial);
  changed();
}

void ComposerController::watchSend(std::uint64_t serial) {
  const std::weak_ptr<ComposerController> weak = weak_from_this();
  sendWatch_.cancel();
  sendWatch_ = support::spawn(main_, [weak, serial, clock = clock_]() -> support::Task<void> {
    co_await clock->sleep(kSendShownPendingAfter);
    auto self = weak.lock();
    if (!self || self->sendSerial_ != serial || !self->accepting_) co_return;
    self->sendOverdue_ = true;
    self->changed();
  });
}

support::Task<ComposerSendFinish> ComposerController::finishSend(SendOperation send, std::string text,
                                                                 std::vector<domain::InputAttachment> attachments,
                                                                 std::optional<std::string> identity,
                                                                 std::shared_ptr<ComposerEditingSession> session) {
  const std::optional<support::Uuid> focusBefore =
      session ? std::optional<support::Uuid>(session->focusCommand()) : std::nullopt;
  ComposerSendOutcome outcome = ComposerSendOutcome::withheld;
  try {
    outcome = co_await send(std::move(text), std::move(attachments), identity);
  } catch (const std::exception& e) {
    if (support::isCancellation(e)) throw;
    observability::logCaughtError(kComposerLog, "the owner did not take the draft", "ComposerController.send",
                                  std::current_exception());
    co_return ComposerSendFinish::failed;
  }
  if (outcome == ComposerSendOutcome::withheld) co_return ComposerSendFinish::withheld;
  if (session && identity && session->clearSubmitted(*identity) &&
      outcome == ComposerSendOutcome::queuedBehindActiveTurn && focusBefore &&
      session->focusCommand() == *focusBefore) {
    session->setWantsFocus(false);
    session->renewFocusCommand();
  }
  co_return ComposerSendFinish::sent;
}

void ComposerController::sendFinished(std::uint64_t serial, ComposerSendFinish finish, const std::string& text,
                                      const std::string& protectedDraft, std::int64_t revisionAtSubmit,
                                      std::int64_t allowance, const std::optional<std::string>& identity,
                                      const std::vector<std::string>& sentIDs, bool hadSession) {
  if (serial != sendSerial_) return;
  if (finish == ComposerSendFinish::sent) {
    if (!hadSession) {
      noteBindings();
      const bool unchangedByUser = draftRevision_ >= revisionAtSubmit && draftRevision_ <= revisionAtSubmit + allowance;
      const bool sameIdentity =
          inputs_.draftIdentity ? (identity && *identity == inputs_.draftIdentity()) : !identity.has_value();
      std::vector<std::string> currentIDs;
      for (const auto& a : bindings_->attachments()) currentIDs.push_back(a.id);
      if (unchangedByUser && sameIdentity && bindings_->draft() == protectedDraft && currentIDs == sentIDs) {
        if (inputs_.onClearDraft) {
          inputs_.onClearDraft();
        } else {
          const std::string before = seenDraft_;
          bindings_->setDraft("");
          bindings_->setAttachments({});
          draftMoved(before, draftText());
        }
      }
    }
    failedText_.reset();
  } else if (finish == ComposerSendFinish::failed) {
    failedText_ = text;
  }
  accepting_ = false;
  sendOverdue_ = false;
  sendWatch_.cancel();
  changed();
}

}  // namespace varn::ui::conversation
