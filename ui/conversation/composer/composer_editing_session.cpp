/*
 * Holds one conversation's draft and turns content changes into a fresh revision and a queued save
 * of the whole draft. Fields are written through `assign`, which tells observers of real changes;
 * content methods then call `newRevision` and `persist`, in that order, so that the snapshot
 * carries the new revision. `persist` chains each save behind the one before, `watchSave` times
 * the newest, and `saveFinished` records the outcome. While a recall runs, `recallingQueuedText_`
 * turns edits and saves away. Handoffs and submissions first settle a pending composition through
 * the owning editor's callbacks.
 */
#include "ui/conversation/composer/composer_editing_session.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "observability/caught_error.h"
#include "observability/logger.h"
#include "support/task_handle.h"

namespace varn::ui::conversation {

namespace {

const observability::Logger kLog{"ui.composer"};

std::string freshRevision() { return support::Uuid::random().text(); }

// A target of this conversation: host id first, then agent id.
bool sameConversation(const domain::ConversationKey& a, const domain::ConversationKey& b) {
  return a.hostID == b.hostID && a.agentID == b.agentID;
}

}  // namespace

// For these actions `prepareHandoff` does not ask the editor to end a composition; it adopts the
// native text as committed instead. The switch has no default, so a compiler can point out an
// action added later but not handled here.
bool allowsImmediateDismissal(ComposerHandoffAction action) {
  switch (action) {
    case ComposerHandoffAction::close:
    case ComposerHandoffAction::back:
    case ComposerHandoffAction::dismissKeyboard:
      return true;
    case ComposerHandoffAction::switchCard:
    case ComposerHandoffAction::openFull:
      return false;
  }
  return false;
}

// `newest` stays set after its save has finished; `isDone` tells the two states apart, and the
// next save awaits it as its predecessor.
struct ComposerEditingSession::Saves {
  std::optional<support::TaskHandle<void>> newest;
  support::TaskHandle<void> watcher;  // shows the newest save's state as time passes
};

// --- observation ----------------------------------------------------------------

ComposerEditingSession::Subscription::Subscription(std::weak_ptr<ComposerEditingSession> session, std::uint64_t id)
    : session_(std::move(session)), id_(id) {}

// Id 0 means no observation, as real ids start at 1. Zeroing the source's id makes its destructor
// do nothing, so the observer is not cleared by the moved-from object.
ComposerEditingSession::Subscription::Subscription(Subscription&& other) noexcept
    : session_(std::move(other.session_)), id_(std::exchange(other.id_, 0)) {}

ComposerEditingSession::Subscription& ComposerEditingSession::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // `gone` takes over the old observation and ends it at the closing brace, once the new one is
    // in place.
    Subscription gone(std::move(*this));
    session_ = std::move(other.session_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

ComposerEditingSession::Subscription::~Subscription() {
  if (id_ == 0) return;
  if (auto session = session_.lock()) {
    auto& list = session->observers_;
    // Cleared, not erased: an observer may end its subscription while told.
    for (auto& [id, observer] : list) {
      if (id == id_) observer = nullptr;
    }
  }
}

ComposerEditingSession::Subscription ComposerEditingSession::observe(Observer observer) {
  const std::uint64_t id = nextObserver_++;
  observers_.emplace_back(id, std::move(observer));
  // The result must be kept: dropping it ends the observation at once. The weak pointer is empty
  // unless a `shared_ptr` owns the session, which `make` sees to.
  return Subscription(weak_from_this(), id);
}

void ComposerEditingSession::notify(Property property) {
  // Observers added while told are told from the next change on.
  const std::size_t count = observers_.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (observers_[i].second) {
      // Called through a copy, because an observer may end its own subscription, which empties the
      // stored function, or add another, which may move the list's storage, while it is still
      // running.
      const Observer observer = observers_[i].second;
      observer(property);
    }
  }
  std::erase_if(observers_, [](const auto& entry) { return !entry.second; });
}

template <class T>
void ComposerEditingSession::assign(T& field, T value, Property property) {
  // Observers run between the writes of a change that spans several fields. In `edit`, one told of
  // `text` sees the new text with the old attachments and the old revision; `draftRevision` comes
  // after the content.
  if (field == value) return;
  field = std::move(value);
  notify(property);
}

// --- construction -----------------------------------------------------------------

std::shared_ptr<ComposerEditingSession> ComposerEditingSession::make(domain::ConversationKey key, Save save,
                                                                     support::Executor mainExecutor,
                                                                     std::shared_ptr<support::Clock> clock) {
  return std::shared_ptr<ComposerEditingSession>(
      new ComposerEditingSession(std::move(key), std::move(save), std::move(mainExecutor), std::move(clock)));
}

ComposerEditingSession::ComposerEditingSession(domain::ConversationKey key, Save save, support::Executor mainExecutor,
                                               std::shared_ptr<support::Clock> clock)
    : key_(std::move(key)),
      save_(std::move(save)),
      main_(std::move(mainExecutor)),
      clock_(std::move(clock)),
      draftRevision_(freshRevision()),
      saves_(std::make_unique<Saves>()),
      focusCommand_(support::Uuid::random()) {}

// Only the watcher is cancelled. A save has its own copies of the save function and the snapshot,
// so it needs no session to finish.
ComposerEditingSession::~ComposerEditingSession() { saves_->watcher.cancel(); }

session::ComposerDraft ComposerEditingSession::draft() const {
  return session::ComposerDraft(key_, text_, attachments_, clock_->now(), draftRevision_, answerTarget_, annotations_);
}

bool ComposerEditingSession::hasPendingSave() const { return saves_->newest && !saves_->newest->isDone(); }

ComposerSaveStatus ComposerEditingSession::saveStatus() const {
  // Failure wins over saving: past the bound both flags are set and the answer is `failed`.
  // Starting a new save does not reset `saveError_`, so an earlier failure keeps showing until a
  // save of the current revision succeeds.
  if (saveError_ || saveOverdue_) return ComposerSaveStatus::failed;
  if (savingShown_) return ComposerSaveStatus::saving;
  return ComposerSaveStatus::idle;
}

// --- content ------------------------------------------------------------------------

void ComposerEditingSession::newRevision() {
  // Marks the draft as loaded too, so that a stored draft arriving after the first edit cannot
  // overwrite what was typed.
  assign(loaded_, true, Property::loaded);
  assign(draftRevision_, freshRevision(), Property::draftRevision);
}

void ComposerEditingSession::load(const std::optional<session::ComposerDraft>& stored,
                                  const std::optional<domain::AttentionSourceReference>& initialTarget,
                                  const std::string& expectedRevision) {
  if (loaded_) return;
  if (draftRevision_ != expectedRevision) return;
  assign(loaded_, true, Property::loaded);
  if (stored) {
    assign(text_, stored->text, Property::text);
    assign(attachments_, stored->attachments, Property::attachments);
    assign(annotations_, stored->annotations, Property::annotations);
    // The stored revision is kept rather than renewed: the content is what the store already
    // holds, so there is nothing to save.
    assign(draftRevision_, stored->revision, Property::draftRevision);
    assign(answerTarget_, stored->answerTarget, Property::answerTarget);
  } else {
    assign(answerTarget_, initialTarget, Property::answerTarget);
  }
}

void ComposerEditingSession::edit(std::string text, std::vector<domain::InputAttachment> attachments) {
  if (recallingQueuedText_) return;
  // An editor reporting the same content again costs neither a revision nor a save.
  if (text == text_ && attachments == attachments_) return;
  assign(text_, std::move(text), Property::text);
  assign(attachments_, std::move(attachments), Property::attachments);
  newRevision();
  persist();
}

void ComposerEditingSession::setAnnotations(std::vector<domain::ConversationAnnotation> annotations) {
  if (recallingQueuedText_) return;
  if (annotations == annotations_) return;
  assign(annotations_, std::move(annotations), Property::annotations);
  newRevision();
  persist();
}

void ComposerEditingSession::selectAnswerTarget(std::optional<domain::AttentionSourceReference> target) {
  if (recallingQueuedText_) return;
  if (target && !sameConversation(target->id.key, key_)) return;
  assign(answerTarget_, std::move(target), Property::answerTarget);
  newRevision();
  persist();
}

void ComposerEditingSession::setSelection(std::optional<domain::TextRange> selection) {
  assign(selection_, selection, Property::selection);
}

void ComposerEditingSession::setMarkedRange(std::optional<domain::TextRange> range) {
  assign(markedRange_, range, Property::markedRange);
}

void ComposerEditingSession::setWantsFocus(bool wants) { assign(wantsFocus_, wants, Property::wantsFocus); }

void ComposerEditingSession::renewFocusCommand() {
  focusCommand_ = support::Uuid::random();
  notify(Property::focusCommand);
}

bool ComposerEditingSession::clearSubmitted(const std::string& revision) {
  // Protects what was typed after the submission was taken: if revision A was submitted and an
  // edit has since made it B, the newer draft stays. On a match the emptied draft is saved as
  // well, so that the submitted text does not return from the store.
  if (draftRevision_ != revision) return false;
  assign(text_, std::string(), Property::text);
  assign(attachments_, std::vector<domain::InputAttachment>(), Property::attachments);
  assign(annotations_, std::vector<domain::ConversationAnnotation>(), Property::annotations);
  assign(answerTarget_, std::optional<domain::AttentionSourceReference>(), Property::answerTarget);
  newRevision();
  persist();
  return true;
}

// --- native editor -------------------------------------------------------------------

void ComposerEditingSession::captureNative(std::string text, domain::TextRange selection,
                                           std::optional<domain::TextRange> markedRange) {
  if (recallingQueuedText_) return;
  assign(nativeText_, text, Property::nativeText);
  assign(selection_, std::optional<domain::TextRange>(selection), Property::selection);
  // Tested before `markedRange_` is assigned below, so it holds only on the first report of a
  // composition. With "ab" committed and "abc" on screen with "c" marked, `nativeText_` is "abc"
  // while `text_` and the saved draft stay "ab"; the report without a marked range then commits
  // the whole text through `edit`.
  if (!markedRange_ && markedRange) {
    // A composition begins: the committed draft is saved without the marked text.
    newRevision();
    persist();
  }
  assign(markedRange_, markedRange, Property::markedRange);
  if (!markedRange) edit(std::move(text), attachments_);
}

void ComposerEditingSession::requestFocus(bool wants) {
  setWantsFocus(wants);
  renewFocusCommand();
}

// Leaves the focus command alone: renewing it would have the editor apply again the focus it has
// just reported.
void ComposerEditingSession::nativeFocusChanged(bool focused) { setWantsFocus(focused); }

// --- ownership ------------------------------------------------------------------------

bool ComposerEditingSession::acquire(const support::Uuid& owner) {
  // Checked before the owner, so an editor that handed the draft off cannot take it back even
  // while nobody owns it. For the current owner, acquiring again succeeds.
  if (retiredOwners_.contains(owner)) return false;
  if (activeOwner_ && *activeOwner_ != owner) return false;
  assign(activeOwner_, std::optional<support::Uuid>(owner), Property::activeOwner);
  return true;
}

void ComposerEditingSession::reactivate(const support::Uuid& owner) { retiredOwners_.erase(owner); }

void ComposerEditingSession::release(const support::Uuid& owner) {
  retiredOwners_.erase(owner);
  // The callbacks belong to the active owner, so a release by another editor must leave them in
  // place.
  if (activeOwner_ != owner) return;
  assign(activeOwner_, std::optional<support::Uuid>(), Property::activeOwner);
  endComposition = nullptr;
  dismissNative = nullptr;
  onHandoff = nullptr;
}

void ComposerEditingSession::retire() {
  if (activeOwner_) retiredOwners_.insert(*activeOwner_);
  assign(activeOwner_, std::optional<support::Uuid>(), Property::activeOwner);
  endComposition = nullptr;
  dismissNative = nullptr;
}

ComposerHandoffResult ComposerEditingSession::prepareHandoff(ComposerHandoffAction action,
                                                             const std::function<bool()>& canDepart) {
  if (markedRange_ && !allowsImmediateDismissal(action)) {
    const auto end = endComposition;
    const bool committed = end && end();
    // Both must hold: the editor says it committed, and its report has cleared the marked range
    // here. Otherwise the handoff stops with owner and focus unchanged.
    if (!committed || markedRange_) return ComposerHandoffResult::compositionBlocked;
  }
  if (canDepart && !canDepart()) {
    persist();
    return ComposerHandoffResult::targetUnavailable;
  }
  if (markedRange_) {
    // Leaving with a composition: the marked text stays as committed text.
    assign(markedRange_, std::optional<domain::TextRange>(), Property::markedRange);
    edit(nativeText_, attachments_);
  }
  if (onHandoff) {
    const auto handoff = onHandoff;
    handoff();
  }
  // Read before the editor is dismissed, since dismissing may report lost focus through
  // `nativeFocusChanged` and clear `wantsFocus_`. Only `openFull` and `back` carry focus over to
  // the next editor.
  const bool keep = (action == ComposerHandoffAction::openFull || action == ComposerHandoffAction::back) && wantsFocus_;
  if (dismissNative) {
    const auto dismiss = dismissNative;
    dismiss();
  }
  setWantsFocus(keep);
  renewFocusCommand();
  // After the dismissal, because retiring drops `dismissNative`. Dismissing the keyboard keeps the
  // editor as owner.
  if (action != ComposerHandoffAction::dismissKeyboard) retire();
  persist();
  return ComposerHandoffResult::ready;
}

// --- submission --------------------------------------------------------------------------

std::optional<session::ComposerDraft> ComposerEditingSession::prepareSubmission() {
  if (recallingQueuedText_) return std::nullopt;
  if (!markedRange_) return draft();
  if (!activeOwner_ || !endComposition) return std::nullopt;
  const support::Uuid owner = *activeOwner_;
  const auto end = endComposition;
  if (!end()) return std::nullopt;
  // Ending the composition runs editor code that may hand the draft off, so the owner is compared
  // with the one noted before the call. The draft is read only now, to include the text just
  // committed.
  if (activeOwner_ == owner && !markedRange_) return draft();
  return std::nullopt;
}

// --- recall ---------------------------------------------------------------------------------

void ComposerEditingSession::endRecall() { assign(recallingQueuedText_, false, Property::recallingQueuedText); }

support::Task<bool> ComposerEditingSession::recallQueuedText(Recall recall) {
  if (recallingQueuedText_ || markedRange_) co_return false;
  assign(recallingQueuedText_, true, Property::recallingQueuedText);
  const std::weak_ptr<ComposerEditingSession> weak = weak_from_this();
  // Ends the recall however this coroutine leaves.
  struct EndRecall {
    std::weak_ptr<ComposerEditingSession> session;
    ~EndRecall() {
      if (auto self = session.lock()) self->endRecall();
    }
  } ending{weak};

  if (saves_->newest && !saves_->newest->isDone()) {
    const support::TaskHandle<void> pending = *saves_->newest;
    try {
      co_await pending.value();
    } catch (const std::exception& e) {
      if (support::isCancellation(e)) throw;  // this recall was cancelled
      // the save's failure is the save's (saveError); the recall goes on
    }
  }
  auto self = weak.lock();
  if (!self) co_return false;
  session::ComposerDraft current = self->draft();
  // Let go before the wait, so that a long recall does not keep the session alive; it is locked
  // again afterwards.
  self.reset();
  std::optional<session::ComposerDraft> adopted = co_await recall(std::move(current));
  self = weak.lock();
  if (!self || !adopted) co_return false;
  // Written field by field because `edit` returns early while the recall flag is set. Attachments
  // and answer target are left as they are, and the adopted revision is kept without a save.
  self->assign(self->text_, adopted->text, Property::text);
  self->assign(self->annotations_, adopted->annotations, Property::annotations);
  self->assign(self->draftRevision_, adopted->revision, Property::draftRevision);
  self->assign(self->loaded_, true, Property::loaded);
  self->setSaveError(false);
  // An empty selection at the end, counted in UTF-16 units: two ASCII letters and one character
  // outside the basic plane give 4, not 3.
  self->setSelection(domain::TextRange{domain::utf16Size(self->text_), 0});
  self->setWantsFocus(true);
  self->renewFocusCommand();
  co_return true;
}

void ComposerEditingSession::adoptRecalledDraft(const session::ComposerDraft& draft) {
  assign(text_, draft.text, Property::text);
  assign(attachments_, draft.attachments, Property::attachments);
  assign(draftRevision_, draft.revision, Property::draftRevision);
  assign(answerTarget_, draft.answerTarget, Property::answerTarget);
  assign(annotations_, draft.annotations, Property::annotations);
  assign(loaded_, true, Property::loaded);
  setSaveError(false);
  setSelection(domain::TextRange{domain::utf16Size(text_), 0});
  setWantsFocus(true);
  renewFocusCommand();
}

// --- saving -------------------------------------------------------------------------------------

void ComposerEditingSession::retrySave() { persist(); }

void ComposerEditingSession::persist() {
  if (recallingQueuedText_) return;
  session::ComposerDraft snapshot = draft();
  // Copied before `newest` is replaced below; awaiting it is what keeps the saves in start order.
  const std::optional<support::TaskHandle<void>> previous = saves_->newest;
  const std::uint64_t serial = ++saveSerial_;
  const std::weak_ptr<ComposerEditingSession> weak = weak_from_this();
  saves_->newest = support::spawn(
      main_, [weak, previous, serial, save = save_, snapshot = std::move(snapshot)]() -> support::Task<void> {
        if (previous) {
          try {
            co_await previous->value();
          } catch (const std::exception& e) {
            if (support::isCancellation(e)) throw;
            // the earlier save's failure was recorded by it; this one goes on
          }
        }
        bool failed = false;
        try {
          // A copy is handed over because the snapshot's revision is still needed after the save.
          session::ComposerDraft draft = snapshot;
          co_await save(std::move(draft));
        } catch (const std::exception& e) {
          if (support::isCancellation(e)) throw;
          observability::logCaughtError(kLog, "the draft was not saved", "ComposerEditingSession.save",
                                        std::current_exception());
          failed = true;
        }
        if (auto self = weak.lock()) self->saveFinished(serial, snapshot.revision, failed);
      });
  notify(Property::pendingSave);
  setSaveFlags(false, false);
  // The clock starts when the save is queued, so time spent waiting for its predecessor counts
  // towards both limits.
  watchSave(serial);
}

void ComposerEditingSession::setSaveError(bool failed) {
  // The status is derived from three flags, so it is compared before and after. An error recorded
  // when the save was already overdue changes `saveError` but not the status.
  const ComposerSaveStatus before = saveStatus();
  assign(saveError_, failed, Property::saveError);
  if (saveStatus() != before) notify(Property::saveStatus);
}

void ComposerEditingSession::saveFinished(std::uint64_t serial, const std::string& revision, bool failed) {
  // A failure counts whatever its revision, but a success clears the error only for the current
  // one: if revision A is stored after the draft became B, that says nothing about B. The progress
  // flags belong to the newest save, so an older one finishing leaves them alone.
  if (failed) {
    setSaveError(true);
  } else if (revision == draftRevision_) {
    setSaveError(false);
  }
  if (serial == saveSerial_) {
    setSaveFlags(false, false);
    notify(Property::pendingSave);
  }
}

void ComposerEditingSession::watchSave(std::uint64_t serial) {
  const std::weak_ptr<ComposerEditingSession> weak = weak_from_this();
  saves_->watcher.cancel();
  saves_->watcher = support::spawn(main_, [weak, serial, clock = clock_]() -> support::Task<void> {
    co_await clock->sleep(kSavingShownAfter);
    {
      auto self = weak.lock();
      if (!self || self->saveSerial_ != serial || !self->hasPendingSave()) co_return;
      self->setSaveFlags(true, false);
    }
    // Sleeps for the rest of the bound, 10 - 1 = 9 seconds, so that it is measured from the start
    // of the watch.
    co_await clock->sleep(kSaveBound - kSavingShownAfter);
    auto self = weak.lock();
    if (!self || self->saveSerial_ != serial || !self->hasPendingSave()) co_return;
    self->setSaveFlags(true, true);
  });
}

// Sets both flags before comparing, so that observers get at most one `saveStatus` and never one
// for a half-made change.
void ComposerEditingSession::setSaveFlags(bool savingShown, bool overdue) {
  const ComposerSaveStatus before = saveStatus();
  savingShown_ = savingShown;
  saveOverdue_ = overdue;
  if (saveStatus() != before) notify(Property::saveStatus);
}

}  // namespace varn::ui::conversation
