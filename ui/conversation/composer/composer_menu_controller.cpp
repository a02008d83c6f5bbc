/*
 * Decides what the composer's slash panel, skill search, plan mode and plus popover offer, and
 * carries out what is picked from them. Each question is answered afresh from the field's current
 * inputs, and each pick checks again before it acts, so a list drawn earlier cannot trigger
 * something no longer offered. Edits go to the shared draft through the field, and `changed()`
 * announces state that moved here. The class itself keeps little: the dismissed slash text, the
 * offset of a menu-started search, the mode to restore after planning, a notice and the skill
 * caches. Those caches hang on the catalogue revision, so `catalogueArrives` has to run while the
 * field still holds the previous inputs.
 */
#include "ui/conversation/composer/composer_menu_controller.h"

#include <algorithm>

#include "support/utf8.h"
#include "ui/conversation/composer/composer_editing_session.h"
#include "ui/conversation/composer/composer_send_controller.h"
#include "ui/conversation/localized_text.h"

namespace varn::ui::conversation {

namespace {

// An armed plan counts as active just like one that is on, so the pill shows and the plan command
// closes it in both phases.
bool planActive(const domain::PlanModeView& plan) {
  return plan.chip == domain::PlanChipPhase::armed || plan.chip == domain::PlanChipPhase::on;
}

// Ranges count UTF-16 units, not bytes: "/é" takes three bytes in UTF-8 but puts the caret at 2.
domain::TextRange caretAtEnd(std::string_view text) {
  return domain::TextRange{static_cast<std::int64_t>(support::utf16Length(text)), 0};
}

}  // namespace

ComposerMenuController::ComposerMenuController(std::shared_ptr<ComposerField> field,
                                               std::shared_ptr<const ComposerSendController> sending)
    : field_(std::move(field)), sending_(std::move(sending)) {}

void ComposerMenuController::catalogueArrives(const std::vector<domain::HostSkillEntry>& entries) {
  // The comparison is with the entries the field holds now. Called after the inputs were replaced,
  // it would compare the new catalogue with itself, and both the suggestions and the mirrored
  // index would stay stale. An equal catalogue keeps the revision and so the caches.
  if (entries != skills().skillEntries) ++catalogRevision_;
}

void ComposerMenuController::draftMoved(const std::string& before, const std::string& after) {
  // A search started from the menu lives on only while the text before its offset is unchanged and
  // a "$" still stands there. With offset 3, "hi $" to "hi $re" keeps it; "oh hi $re" ends it, as
  // "hi " became "oh ". The offset is in UTF-16 units, so it is converted to bytes in each text
  // separately, and a failed conversion ends the search too.
  if (menuSkillSearchOffset_) {
    const auto n = static_cast<std::size_t>(*menuSkillSearchOffset_);
    const auto beforeEnd = support::utf8OffsetFromUtf16(before, n);
    const auto afterEnd = support::utf8OffsetFromUtf16(after, n);
    const bool keeps = beforeEnd && afterEnd && before.substr(0, *beforeEnd) == after.substr(0, *afterEnd) &&
                       std::string_view(after).substr(*afterEnd).starts_with("$");
    if (!keeps) menuSkillSearchOffset_.reset();
  }
  const std::string shown = field_->shownText();
  // Without the focus a dismissal is kept even when the text moves, so what `focusLost` recorded
  // is not dropped by a change from elsewhere. It hides the panel only for that exact text.
  if (field_->focused() && dismissedSlashDraft_ && *dismissedSlashDraft_ != shown) dismissedSlashDraft_.reset();
}

void ComposerMenuController::focusLost() {
  menuSkillSearchOffset_.reset();
  // With this input set, leaving the field counts as dismissing the panel: coming back to the same
  // slash text does not reopen it. Text that is no slash draft clears an older dismissal instead.
  if (in().dismissSlashPanelOnEditorDrag) {
    const std::string shown = field_->shownText();
    if (ComposerSlash::isSlashDraft(shown)) {
      dismissedSlashDraft_ = shown;
    } else {
      dismissedSlashDraft_.reset();
    }
  }
}

bool ComposerMenuController::panelsOffered() const {
  // Both the slash panel and the skill search pass through this gate. An open plus popover closes
  // them as well, since the overlay must be `none`.
  return field_->focused() && conversation().editingActive && !sending_->accepting() &&
         !conversation().submissionLocked && field_->bindings().composerOverlay() == ComposerOverlay::none &&
         sending_->dictationState() == ComposerDictationState::idle;
}

// --- slash commands ---------------------------------------------------------------------------

std::vector<ComposerSlashCommand> ComposerMenuController::slashCommands(const std::string& shown) const {
  if (!panelsOffered()) return {};
  if (!ComposerSlash::isSlashDraft(shown)) return {};
  // A dismissal covers the whole text, not the panel as such: after dismissing "/f" the panel is
  // closed for "/f" but may show again for "/fa".
  if (dismissedSlashDraft_ && *dismissedSlashDraft_ == shown) return {};
  ComposerSlash::Offer offer;
  offer.isOffline = conversation().isOffline;
  offer.hasSelectServiceTier = static_cast<bool>(modes().onSelectServiceTier);
  offer.serviceTiers = modes().serviceTiers;
  offer.canSelectPlan = canSelectSlashPlan();
  return ComposerSlash::commands(shown, offer);
}

bool ComposerMenuController::dismissSlashPanel() {
  const std::string shown = field_->shownText();
  if (slashCommands(shown).empty()) return false;
  dismissedSlashDraft_ = shown;
  field_->changed();
  return true;
}

void ComposerMenuController::selectSlashCommand(ComposerSlashCommand command) {
  const std::string shown = field_->shownText();
  const auto listed = slashCommands(shown);
  // The list is computed again here because the send state, the focus or the inputs may have
  // changed since the row was drawn.
  if (std::find(listed.begin(), listed.end(), command) == listed.end()) return;
  // While marked text is pending the draft must not be rewritten under the input method, so the
  // command is not performed; only the panel closes for this text.
  if (field_->markedTextPending()) {
    dismissedSlashDraft_ = shown;
    field_->changed();
    return;
  }
  const std::string next = ComposerSlash::draftAfter(command);
  // The draft is replaced before the command takes effect, so the callbacks below run with the
  // slash text already gone.
  field_->writeDraft(next, caretAtEnd(next));
  switch (command) {
    case ComposerSlashCommand::fast:
    case ComposerSlashCommand::ultrafast:
      if (const auto& select = modes().onSelectServiceTier) {
        select(ComposerSlash::tierChoice(command, modes().currentServiceTier));
      }
      break;
    case ComposerSlashCommand::plan:
      // The command is a switch: the same test that shows the pill decides whether it leaves plan
      // mode or enters it.
      if (showsPlanPill()) {
        dismissPlanPill();
      } else {
        applyPlanTap();
      }
      break;
    // The text from `draftAfter`, already written above, is the whole effect of this command.
    case ComposerSlashCommand::goal: break;
  }
  // Some paths of `applyPlanTap` and `dismissPlanPill` return without announcing anything, and the
  // other commands never do, so the change is announced here for all of them.
  field_->changed();
}

// --- skills ---------------------------------------------------------------------------------

std::optional<domain::ComposerInlineSkill::Query> ComposerMenuController::skillQuery(const std::string& shown) const {
  // A present, non-empty host is required here, and `suggestions` relies on it when it
  // dereferences the host for a query.
  if (!panelsOffered() || field_->markedTextPending() || !conversation().skillsAdmitted || !skills().skillHostID ||
      skills().skillHostID->empty()) {
    return std::nullopt;
  }
  return domain::ComposerInlineSkill::searchQuery(shown, field_->selection(), menuSkillSearchOffset_);
}

std::shared_ptr<const std::vector<domain::HostSkillEntry>> ComposerMenuController::suggestions(
    const std::optional<domain::ComposerInlineSkill::Query>& query) {
  if (!query) {
    static const auto kNone = std::make_shared<const std::vector<domain::HostSkillEntry>>();
    return kNone;
  }
  // The list is rebuilt only when the catalogue, the host or the prefix differs from the last
  // query: going from "re" to "rev" rebuilds it, asking for "rev" again returns the same vector. A
  // rebuild makes a new vector, so a caller still holding the old pointer keeps a valid list.
  SuggestionKey key{catalogRevision_, *skills().skillHostID, query->prefix};
  if (suggestionKey_ != key) {
    suggestions_ = std::make_shared<const std::vector<domain::HostSkillEntry>>(
        ComposerSkills::suggestions(skills().skillEntries, key.hostID, key.prefix));
    suggestionKey_ = std::move(key);
  }
  return suggestions_;
}

bool ComposerMenuController::skillTokensValid(const std::string& draft) {
  // The tokens of the draft, decoded once per text; the catalogue's mirrored
  // index, built once per catalogue.
  if (scannedText_ != draft) {
    scan_ = domain::ComposerInlineSkill::scan(draft);
    scannedText_ = draft;
  }
  if (indexedRevision_ != catalogRevision_) {
    index_ = domain::ComposerInlineSkill::MirroredSkills(skills().skillEntries);
    indexedRevision_ = catalogRevision_;
  }
  // The host is read on each call and is part of neither cache, so a change of host needs no
  // invalidation.
  return domain::ComposerInlineSkill::isValidForHost(scan_, skills().skillHostID.value_or(""), index_);
}

// A skill edit also brings the input focus, so that the search the menu
// starts shows at once and a token from the picker can be typed after.
void ComposerMenuController::applySkillEdit(std::string text, domain::TextRange caret) {
  field_->writeDraft(std::move(text), caret);
  field_->focusInput();
}

void ComposerMenuController::closePopoverForEdit() {
  auto& bindings = field_->bindings();
  // The transition is decided before the overlay is set to `none`; afterwards the test for an open
  // plus popover would be false every time.
  plusClosingAnimated_ = ComposerPlusMenu::closingAnimated(bindings.composerOverlay() == ComposerOverlay::plus,
                                                           field_->focused(), bindings.fullscreenEditor(),
                                                           field_->reduceMotion());
  bindings.setComposerOverlay(ComposerOverlay::none);
}

void ComposerMenuController::startSkillSearchFromMenu() {
  if (!conversation().editingActive || field_->markedTextPending() || sending_->accepting() ||
      conversation().submissionLocked) {
    return;
  }
  const auto start = domain::ComposerInlineSkill::startingSearch(field_->draftText(), field_->selection());
  closePopoverForEdit();
  applySkillEdit(start.text, start.selection);
  // The offset is stored only after the write, when the text it points into is the draft.
  // `draftMoved` then judges later edits against it.
  menuSkillSearchOffset_ = start.triggerOffset;
  field_->changed();
}

void ComposerMenuController::insertSkill(const domain::HostSkillEntry& entry,
                                         std::optional<domain::TextRange> replacing) {
  const auto skill = domain::ComposerInlineSkill::fromEntry(entry);
  // Without a range to replace, the token goes over the current selection.
  const auto target = replacing ? replacing : field_->selection();
  const auto result = domain::ComposerInlineSkill::inserting(skill, field_->draftText(), target);
  // The menu's search ends before the write, because the token takes over from the text being
  // searched.
  menuSkillSearchOffset_.reset();
  applySkillEdit(result.text, result.selection);
}

// --- plan mode ----------------------------------------------------------------------------------

bool ComposerMenuController::canSelectSlashPlan() const {
  const auto& in = this->in();
  // Plan mode comes in three forms, tried in order: the owner's plan view, the paired plan, and
  // the approval modes. The first one present decides alone.
  if (in.plan) {
    // When a paired setter exists beside the plan view, the paired state says whether plan mode is
    // active, which keeps this in step with `showsPlanPill`.
    const bool active = in.onSetPairedPlan ? (in.planMode && planActive(*in.planMode)) : planActive(*in.plan);
    if (active) {
      if (!in.plan->closeEnabled) return false;
      // A toggle will do where there is no separate close action, the same fallback
      // `dismissPlanPill` uses.
      return in.onClosePlan || in.onTogglePlan;
    }
    return in.plan->menuVisible && in.plan->menuEnabled && in.onTogglePlan;
  }
  if (in.onSetPairedPlan) {
    if (conversation().isOffline || !in.planMode) return false;
    if (planActive(*in.planMode)) return in.planMode->closeEnabled;
    return in.planMode->menuVisible && in.planMode->menuEnabled;
  }
  const auto& approval = modes().approvalContext;
  if (domain::ComposerMenus::showsPlanPill(approval.confirmedModeID, approval.modes)) {
    // Planning is already the confirmed mode here, so the command would leave it, and that needs a
    // remembered mode to go back to.
    return planRestoreModeID_.has_value() && modes().onSelectApprovalMode;
  }
  return modes().onSelectApprovalMode &&
         std::holds_alternative<domain::PlanTapApply>(domain::ComposerMenus::planTap(approval.modes));
}

bool ComposerMenuController::showsPlanPill() const {
  const auto& in = this->in();
  if (in.onSetPairedPlan) return in.planMode && planActive(*in.planMode);
  if (in.plan) return planActive(*in.plan);
  const auto& approval = modes().approvalContext;
  return domain::ComposerMenus::showsPlanPill(approval.confirmedModeID, approval.modes);
}

void ComposerMenuController::applyPlanTap() {
  const auto& in = this->in();
  auto& bindings = field_->bindings();
  if (in.plan) {
    // A refusal in this form changes nothing and sets no notice: `planNoticeKey` takes its text
    // from the plan view's own status.
    if (!(in.plan->menuVisible && in.plan->menuEnabled && in.onTogglePlan)) return;
    in.onTogglePlan();
    bindings.setComposerOverlay(ComposerOverlay::none);
    field_->changed();
    return;
  }
  planNotice_.reset();
  if (in.onSetPairedPlan) {
    // A missing or hidden paired plan raises the notice. One that is merely offline, disabled or
    // already active is passed over silently, with the popover left open.
    if (!in.planMode || !in.planMode->menuVisible) {
      planNotice_ = ComposerPlanNotice::unavailable;
    } else if (!conversation().isOffline && in.planMode->menuEnabled && !showsPlanPill()) {
      in.onSetPairedPlan(true);
      bindings.setComposerOverlay(ComposerOverlay::none);
    }
    field_->changed();
    return;
  }
  const auto& approval = modes().approvalContext;
  const auto tap = domain::ComposerMenus::planTap(approval.modes);
  const auto* apply = std::get_if<domain::PlanTapApply>(&tap);
  if (!apply) {
    planNotice_ = ComposerPlanNotice::unavailable;
    field_->changed();
    return;
  }
  if (const auto& confirmed = approval.confirmedModeID) {
    const auto& all = approval.modes;
    const auto found = std::find_if(all.begin(), all.end(), [&](const auto& m) { return m.id == *confirmed; });
    // Only a known mode that is not a planning one is remembered. A tap while planning is already
    // confirmed therefore keeps the earlier mode instead of making planning its own way back. It
    // is recorded before the callback, which may change the confirmed mode.
    if (found != all.end() && !found->isPlanning()) planRestoreModeID_ = *confirmed;
  }
  const std::string modeID = apply->modeID;
  if (modes().onSelectApprovalMode) modes().onSelectApprovalMode(modeID);
  bindings.setComposerOverlay(ComposerOverlay::none);
  field_->changed();
}

void ComposerMenuController::dismissPlanPill() {
  const auto& in = this->in();
  if (in.plan) {
    if (!in.plan->closeEnabled) return;
    // The close action goes first and the toggle stands in for it; with neither, nothing happens.
    if (in.onClosePlan) {
      in.onClosePlan();
    } else if (in.onTogglePlan) {
      in.onTogglePlan();
    }
    return;
  }
  planNotice_.reset();
  if (in.onSetPairedPlan) {
    if (!conversation().isOffline && in.planMode && in.planMode->closeEnabled) in.onSetPairedPlan(false);
    field_->changed();
    return;
  }
  const auto dismiss =
      domain::ComposerMenus::planDismiss(planRestoreModeID_, std::nullopt, modes().approvalContext.modes);
  if (const auto* apply = std::get_if<domain::PlanDismissApply>(&dismiss)) {
    const std::string modeID = apply->modeID;
    // The remembered mode serves one return: it is cleared before the callback, and the next
    // `applyPlanTap` records a new one.
    planRestoreModeID_.reset();
    if (modes().onSelectApprovalMode) modes().onSelectApprovalMode(modeID);
  } else {
    // With no mode to go back to, the approval mode is left as it is and only the notice appears.
    planNotice_ = ComposerPlanNotice::cannotRestore;
  }
  field_->changed();
}

std::optional<std::string> ComposerMenuController::planNoticeKey() const {
  const auto statusKey = [](const domain::PlanStatus& status, bool everyStatus) -> std::optional<std::string> {
    if (std::holds_alternative<domain::PlanStatusDeferredToNewSession>(status)) return "composer.plan.notice";
    if (std::holds_alternative<domain::PlanStatusNoFallback>(status)) return "composer.plan.cannot_restore";
    // Mismatch and failure are reported for the plan view only; for the paired plan mode they give
    // no notice.
    if (!everyStatus) return std::nullopt;
    if (std::holds_alternative<domain::PlanStatusMismatch>(status)) return "composer.plan.mismatch";
    if (std::holds_alternative<domain::PlanStatusFailed>(status)) return "composer.plan.failed";
    return std::nullopt;
  };
  if (in().plan) return statusKey(in().plan->status, true);
  // A notice raised by the user's own tap goes before the paired plan's status, until the next tap
  // or dismissal clears it.
  if (planNotice_) {
    return *planNotice_ == ComposerPlanNotice::cannotRestore ? "composer.plan.cannot_restore"
                                                             : "composer.plan.unavailable";
  }
  if (in().planMode) return statusKey(in().planMode->status, false);
  return std::nullopt;
}

bool ComposerMenuController::planCloseEnabled() const {
  const auto& in = this->in();
  if (in.plan && (!in.plan->closeEnabled || (!in.onClosePlan && !in.onTogglePlan))) return false;
  // Both tests apply when both forms are present, so either can disable the button. With approval
  // modes alone it stays enabled, and a return that is impossible is answered by the notice in
  // `dismissPlanPill`.
  if (in.onSetPairedPlan && (conversation().isOffline || !in.planMode || !in.planMode->closeEnabled)) return false;
  return true;
}

// --- the plus popover ------------------------------------------------------------------------

std::vector<ComposerMenuController::PlusRow> ComposerMenuController::plusRows() const {
  const auto& in = this->in();
  const auto& conversation = this->conversation();
  const bool skillsOffered = domain::ComposerMenus::offersSkills(conversation.skillsAdmitted, skills().skillHostID);
  const bool accepting = sending_->accepting();
  // This lock covers the photo and file rows. The skills row has its own conditions below, and the
  // plan, goal and prompts rows ignore it.
  const bool pickLocked = accepting || field_->composing() || conversation.submissionLocked;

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
      // This one value is a localisation key and is resolved; any other subtitle is shown as it
      // came.
      planSubtitle = *subtitle == "composer.plan.opencode.subtitle" ? LocalizedText{*subtitle, {}}.resolved() : *subtitle;
    }
  } else if (in.onSetPairedPlan && (!in.planMode || !in.planMode->menuVisible)) {
    planShown = false;
  } else if (in.onSetPairedPlan && conversation.isOffline) {
    planEnabled = false;
  } else if (in.planMode && in.planMode->menuVisible) {
    // The row only enters plan mode, so it is disabled while the pill shows; leaving goes through
    // the pill. With approval modes alone none of these branches applies and the row stays
    // enabled, so a tap that finds no planning mode can raise the notice.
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
  // Segments matter only for the new thread's popover. There, picking an image needs both the
  // owner's action and a host that takes attachments by upload or inline.
  if (!in.showsAuxiliaryMenus) {
    const auto& capabilities = conversation.capabilities;
    const bool attachmentUpload = in.onPickImage && (capabilities.contains(domain::HostCapabilities::attachmentUpload) ||
                                                     capabilities.contains(domain::HostCapabilities::attachmentInline));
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
                 !pickLocked && field_->stagedAttachments().size() <= 3};
        break;
      // The divider keeps the defaults set above: no glyph, title or identifier.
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
                 conversation.editingActive && !field_->markedTextPending() && !accepting &&
                     !conversation.submissionLocked};
        break;
    }
    out.push_back(std::move(shown));
  }
  return out;
}

bool ComposerMenuController::plusEnabled() const {
  const auto& in = this->in();
  if (in.showsAuxiliaryMenus || in.onPickPrompt) return true;
  const auto& capabilities = conversation().capabilities;
  const bool attachmentUpload = in.onPickImage && (capabilities.contains(domain::HostCapabilities::attachmentUpload) ||
                                                   capabilities.contains(domain::HostCapabilities::attachmentInline));
  // The segments come from the same inputs as in `plusRows`, which keeps the button and the rows
  // in agreement. Both flags are false by this point, so the segments are what is left to decide.
  const auto segments = ComposerPlusMenu::newThreadMenuSegments(
      attachmentUpload, in.plan && in.plan->menuVisible,
      domain::ComposerMenus::offersSkills(conversation().skillsAdmitted, skills().skillHostID));
  return ComposerPlusMenu::plusEnabled(in.showsAuxiliaryMenus, segments, static_cast<bool>(in.onPickPrompt));
}

void ComposerMenuController::togglePlusPopover() {
  if (!plusEnabled()) return;
  auto& bindings = field_->bindings();
  const bool open = bindings.composerOverlay() == ComposerOverlay::plus;
  // The flag describes the last closing, so it is cleared here lest an earlier edit's transition
  // carry over to this one.
  plusClosingAnimated_ = false;
  bindings.setComposerOverlay(open ? ComposerOverlay::none : ComposerOverlay::plus);
  field_->changed();
}

void ComposerMenuController::dismissOverlay() {
  auto& bindings = field_->bindings();
  // Without an open overlay nothing is announced, so a stray tap causes no update.
  if (bindings.composerOverlay() == ComposerOverlay::none) return;
  plusClosingAnimated_ = false;
  bindings.setComposerOverlay(ComposerOverlay::none);
  field_->changed();
}

void ComposerMenuController::choosePlusRow(ComposerPlusMenu::Row row) {
  const auto rows = plusRows();
  const auto found = std::find_if(rows.begin(), rows.end(), [&](const PlusRow& each) { return each.row == row; });
  // The rows are computed again, so a row that was hidden or disabled since the popover was drawn
  // does nothing.
  if (found == rows.end() || !found->enabled || row == ComposerPlusMenu::Row::divider) return;
  // The owner's pickers run with the popover already closed.
  plusClosingAnimated_ = false;
  const auto closeThen = [this](const ComposerInputs::Action& action) {
    field_->bindings().setComposerOverlay(ComposerOverlay::none);
    field_->changed();
    // An unset action is tolerated: the popover just closes.
    if (action) action();
  };
  switch (row) {
    case ComposerPlusMenu::Row::photos: closeThen(in().onPickImage); break;
    case ComposerPlusMenu::Row::file: closeThen(in().onPickFile); break;
    case ComposerPlusMenu::Row::prompts: closeThen(in().onPickPrompt); break;
    // The plan row closes the popover only when it acts; with an "unavailable" notice it stays
    // open. The goal and skill rows close it through `closePopoverForEdit`.
    case ComposerPlusMenu::Row::plan: applyPlanTap(); break;
    case ComposerPlusMenu::Row::goal: applyGoalTap(); break;
    case ComposerPlusMenu::Row::skill: startSkillSearchFromMenu(); break;
    case ComposerPlusMenu::Row::divider: break;
  }
}

void ComposerMenuController::applyGoalTap() {
  // The old text is taken before any write, since `draftMoved` at the end needs both sides of the
  // change.
  const std::string before = field_->seenDraft();
  auto& bindings = field_->bindings();
  // With a session the field shows the session's text, so the goal goes
  // there; a write to the plain binding alone would not be seen.
  // The caret goes after the goal, where the user goes on typing.
  field_->noteCaretPlaced();
  if (const auto& session = conversation().editingSession) {
    std::string next = domain::ComposerMenus::goalDraft(session->text());
    // The caret is measured before `next` is moved into the edit, which would leave it without its
    // text.
    const auto caret = caretAtEnd(next);
    // The session's attachments are handed back with the new text, so only the text changes.
    session->edit(std::move(next), session->attachments());
    session->setSelection(caret);
    session->requestFocus(true);
  } else {
    std::string next = domain::ComposerMenus::goalDraft(bindings.draft());
    const auto caret = caretAtEnd(next);
    bindings.setDraft(std::move(next));
    bindings.setSelection(caret);
  }
  // The transition depends on whether the field had the focus, so this comes before `setFocused`
  // makes it true.
  closePopoverForEdit();
  field_->setFocused(true);
  // The text went straight to the session or the binding, not through `writeDraft`, so the field
  // is told of the move by hand.
  field_->draftMoved(before, field_->draftText());
  field_->changed();
}

}  // namespace varn::ui::conversation
