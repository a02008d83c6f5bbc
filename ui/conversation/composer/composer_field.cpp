/*
 * Routes reads and writes of the draft to the editing session when there is one, otherwise to the
 * owner's bindings, and tells listeners what moved. The editing paths share one pattern: remember
 * `seenDraft_`, write, read the draft back, then let `draftMoved` compare the two, count the
 * revision and end in `changed`, which sets the card's motion and calls `onChange`. Entry focus
 * runs beside this as a single cancellable task, restarted by `runEntryFocus` when its conditions
 * move and ending in `setFocused`.
 */
#include "ui/conversation/composer/composer_field.h"

#include <algorithm>

#include "support/utf8.h"
#include "ui/conversation/composer/composer_editing_session.h"

namespace varn::ui::conversation {

// --- bindings held by the owner -------------------------------------------------------

void ComposerOwnedValues::changed() const {
  if (onChange) onChange();
}
// Like the other setters here, this stores and tells without comparing, so writing an equal value
// still calls `onChange`. Callers that want silence must compare first, as `fieldChanged` does.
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

ComposerField::ComposerField(std::shared_ptr<ComposerBindings> bindings, support::Executor mainExecutor,
                             std::shared_ptr<support::Clock> clock)
    : bindings_(std::move(bindings)), main_(std::move(mainExecutor)), clock_(std::move(clock)) {
  // No inputs have arrived yet, hence no session, so the first baseline comes from the bindings.
  seenDraft_ = bindings_->draft();
}

// The constructor is private, which rules out `std::make_shared`. The field must be owned by a
// `shared_ptr` because `runEntryFocus` relies on `weak_from_this`.
std::shared_ptr<ComposerField> ComposerField::make(std::shared_ptr<ComposerBindings> bindings,
                                                   support::Executor mainExecutor,
                                                   std::shared_ptr<support::Clock> clock) {
  return std::shared_ptr<ComposerField>(
      new ComposerField(std::move(bindings), std::move(mainExecutor), std::move(clock)));
}

void ComposerField::setInputs(ComposerInputs inputs) {
  inputs_ = std::move(inputs);
  seenDraft_ = draftText();
  // The run restarts only when the key moved. Restarting on every new set of inputs would cancel
  // the wait under way and begin the delay again, so frequent updates could keep postponing the
  // focus.
  if (shown_ && entryKey_ != entryFocusKey()) runEntryFocus();
  changed();
}

// Each call replaces `cardMotion_`, so a later change with no transition drops the earlier motion.
// It is set before `onChange` so that listeners read the motion belonging to this change.
void ComposerField::changed(ComposerLayout::CardTransition transition) {
  cardMotion_ = ComposerLayout::cardMotion(transition, reduceMotion_);
  if (onChange) onChange();
}

// --- entry focus ------------------------------------------------------------------------------

bool ComposerField::entryFocusKey() const {
  const auto& in = conversation();
  return in.focusOnEntry && in.editingActive && !in.submissionLocked && !entryFocusHeld_ &&
         bindings_->composerOverlay() == ComposerOverlay::none;
}

void ComposerField::holdEntryFocus(bool held) {
  if (held == entryFocusHeld_) return;
  entryFocusHeld_ = held;
  if (shown_ && entryKey_ != entryFocusKey()) runEntryFocus();
}

// Deferral is not part of the key, so this reruns directly instead of comparing keys. The rerun
// cancels the task, yet `entryFocusPending` stays true; a hold, by contrast, makes the key false
// and ends the pending state.
void ComposerField::deferEntryFocus(bool deferred) {
  if (deferred == entryFocusDeferred_) return;
  entryFocusDeferred_ = deferred;
  if (shown_) runEntryFocus();
}

void ComposerField::rearmEntryFocus() {
  entryFocusConsumed_ = false;
  if (shown_) runEntryFocus();
}

void ComposerField::cardShown(bool reduceMotion) {
  reduceMotion_ = reduceMotion;
  shown_ = true;
  runEntryFocus();
}

void ComposerField::cardHidden() {
  shown_ = false;
  entryFocusTask_.cancel();
}

void ComposerField::runEntryFocus() {
  // Pending depends on `entryKey_`, so it must be read before the key is replaced. The comparison
  // stands ahead of the early return so that losing the pending state is told as well as gaining
  // it.
  const bool wasPending = entryFocusPending();
  entryKey_ = entryFocusKey();
  entryFocusTask_.cancel();
  if (entryFocusPending() != wasPending) changed();
  if (!*entryKey_ || entryFocusConsumed_ || entryFocusDeferred_) return;
  const std::weak_ptr<ComposerField> weak = weak_from_this();
  entryFocusTask_ = support::spawn(main_, [weak, wait = !reduceMotion_, clock = clock_]() -> support::Task<void> {
    if (wait) co_await clock->sleep(kEntryFocusDelay);  // a cancelled wait ends the task here
    co_await support::checkCancellation();
    auto self = weak.lock();
    // The conditions are asked again because the overlay, the inputs or the focus may have changed
    // during the wait.
    if (!self || self->entryFocusConsumed_ || self->entryFocusDeferred_ || !self->entryFocusKey()) co_return;
    self->entryFocusConsumed_ = true;
    self->setFocused(true);
    // Must follow `setFocused`, which clears this flag whenever the focus changes.
    self->focusedByEntry_ = true;
  });
}

// --- the draft ----------------------------------------------------------------------------

std::string ComposerField::draftText() const {
  const auto& session = conversation().editingSession;
  return session ? session->text() : bindings_->draft();
}

std::string ComposerField::shownText() const {
  const auto& session = conversation().editingSession;
  return session ? session->presentationText() : bindings_->draft();
}

std::vector<domain::InputAttachment> ComposerField::stagedAttachments() const {
  const auto& session = conversation().editingSession;
  return session ? session->attachments() : bindings_->attachments();
}

std::optional<domain::TextRange> ComposerField::selection() const {
  const auto& session = conversation().editingSession;
  return session ? session->selection() : bindings_->selection();
}

bool ComposerField::markedTextPending() const {
  const auto& session = conversation().editingSession;
  return session ? session->markedRange().has_value() : composing_;
}

// The baseline and the revision move before the callbacks, so a listener that reads the field back
// finds the new state. Since `before` is a reference, callers pass a copy: handing in `seenDraft_`
// itself would make both arguments of `onDraftMoved` the new text.
void ComposerField::draftMoved(const std::string& before, const std::string& after,
                               ComposerLayout::CardTransition transition) {
  if (before == after) return;
  seenDraft_ = after;
  ++draftRevision_;
  if (onDraftMoved) onDraftMoved(before, after);
  changed(transition);
}

void ComposerField::noteBindings() {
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

void ComposerField::edit(std::string text) {
  const std::string before = seenDraft_;
  if (const auto& session = conversation().editingSession) {
    // The session takes text and attachments together, so its current attachments are handed back
    // to keep them staged.
    session->edit(std::move(text), session->attachments());
  } else {
    bindings_->setDraft(std::move(text));
  }
  draftMoved(before, draftText());
}

void ComposerField::writeDraft(std::string text, domain::TextRange caret) {
  const std::string before = seenDraft_;
  ++caretRevision_;
  if (const auto& session = conversation().editingSession) {
    session->edit(std::move(text), session->attachments());
    // The caret is a range in the new text, so the text goes in first.
    session->setSelection(caret);
  } else {
    bindings_->setDraft(std::move(text));
    bindings_->setSelection(caret);
  }
  draftMoved(before, draftText());
}

// --- the input ------------------------------------------------------------------------------

void ComposerField::fieldChanged(std::string committed, domain::TextRange selection, std::string preedit) {
  const std::string before = seenDraft_;
  const std::string shownBefore = shownText();
  const std::optional<domain::TextRange> selectionBefore = this->selection();
  const bool composingBefore = composing_;
  composing_ = !preedit.empty();
  if (const auto& session = conversation().editingSession) {
    if (composing_) {
      // The uncommitted text stands at the caret: the session's native text
      // holds it there, marked, with the caret after it.
      const auto location = static_cast<std::size_t>(std::max<std::int64_t>(0, selection.location));
      // Offsets from the field count UTF-16 units while the strings are UTF-8. With "é!"
      // committed, the caret at 1 and "ka" as preedit, `at` is 2 bytes, `start` is 1 and `length`
      // is 2: the native text is "éka!", marked at {1, 2}, with the caret at {3, 0}. When no
      // offset is found, the preedit goes to the end, and `start` is computed from `at` so the
      // mark still matches.
      const std::size_t at = support::utf8OffsetFromUtf16(committed, location).value_or(committed.size());
      const auto start = static_cast<std::int64_t>(support::utf16Length(std::string_view(committed).substr(0, at)));
      const auto length = static_cast<std::int64_t>(support::utf16Length(preedit));
      std::string native = committed.substr(0, at) + preedit + committed.substr(at);
      session->captureNative(std::move(native), domain::TextRange{start + length, 0}, domain::TextRange{start, length});
    } else {
      session->captureNative(std::move(committed), selection, std::nullopt);
    }
  } else {
    // Without a session the caret is stored even during a composition, but the draft waits until
    // the preedit is empty. Both writes are skipped when equal, to spare the owner needless
    // notices.
    if (bindings_->selection() != selection) bindings_->setSelection(selection);
    if (!composing_ && committed != bindings_->draft()) bindings_->setDraft(std::move(committed));
  }
  const auto transition =
      composing_ != composingBefore ? ComposerLayout::CardTransition::composing : ComposerLayout::CardTransition::none;
  const std::string after = draftText();
  if (before != after) {
    draftMoved(before, after, transition);
  } else if (transition != ComposerLayout::CardTransition::none || shownText() != shownBefore ||
             this->selection() != selectionBefore) {
    changed(transition);
  }
}

void ComposerField::setSelection(std::optional<domain::TextRange> selection) {
  if (const auto& session = conversation().editingSession) {
    session->setSelection(selection);
  } else {
    bindings_->setSelection(selection);
  }
  changed();
}

void ComposerField::setComposing(bool composing) {
  if (composing_ == composing) return;
  composing_ = composing;
  changed(ComposerLayout::CardTransition::composing);
}

void ComposerField::resignComposerFocus() {
  // Asked of the session even when `focused_` is already false, since `setFocused` would return
  // early and the request would never go out.
  if (const auto& session = conversation().editingSession) session->requestFocus(false);
  setFocused(false);
}

void ComposerField::focusInput() {
  if (const auto& session = conversation().editingSession) session->requestFocus(true);
  setFocused(true);
}

void ComposerField::setFocused(bool focused) {
  if (focused_ == focused) return;
  const bool lost = focused_ && !focused;
  focused_ = focused;
  focusedByEntry_ = false;
  // Focus from any source uses up the entry focus, so a task still waiting finds the flag set and
  // leaves without acting, until `rearmEntryFocus` clears it.
  if (focused) entryFocusConsumed_ = true;
  if (lost && onFocusLost) onFocusLost();
  changed(ComposerLayout::CardTransition::focus);
}

}  // namespace varn::ui::conversation
