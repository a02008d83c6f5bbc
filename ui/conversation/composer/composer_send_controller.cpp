/*
 * Runs a composer's sends and its dictation as coroutine tasks on the field's executor and turns
 * their answers into state for the card. Typed text enters through `sendIfPossible` and dictated
 * text through `finishDictationAndSend`; both end in `submit`, which checks, raises `accepting_`
 * and spawns the task where `finishSend` awaits the owner and `sendFinished` applies the result.
 * `sendSerial_` and `dictationGeneration_` are copied into the tasks and compared after the await,
 * so a late answer to an older operation changes nothing. State changes end in `changed()`, which
 * brings the waveform into step with the dictation state before the field is told.
 */
#include "ui/conversation/composer/composer_send_controller.h"

#include "domain/composer_inline_skill.h"
#include "domain/queue_reducer.h"
#include "observability/caught_error.h"
#include "observability/logger.h"
#include "ui/conversation/composer/composer_editing_session.h"

namespace varn::ui::conversation {

namespace {

const observability::Logger kComposerLog{"ui.composer"};

}  // namespace

// The constructor is private, so `std::make_shared` cannot reach it. The object must still be
// owned by a `shared_ptr`, because the tasks get their reference from `weak_from_this()`, which
// would be empty otherwise and have their answers dropped.
std::shared_ptr<ComposerSendController> ComposerSendController::make(std::shared_ptr<ComposerField> field) {
  return std::shared_ptr<ComposerSendController>(new ComposerSendController(std::move(field)));
}

void ComposerSendController::changed() {
  // Runs before the field's own `changed()`, so whoever reads `waveform()` in response already
  // finds the frame that fits the new state.
  followWaveform();
  field_->changed();
}

// --- dictation ------------------------------------------------------------------------------------

bool ComposerSendController::micEnabled() const {
  return !accepting_ && !field_->composing() && !conversation().submissionLocked;
}

void ComposerSendController::followWaveform() {
  const bool recording = dictationState_ == ComposerDictationState::recording;
  // A frame exists exactly while recording. When both already agree, nothing is touched, so
  // further changes during one recording keep the same frame and its levels; only entering or
  // leaving `recording` goes on.
  if (recording == static_cast<bool>(waveform_)) return;
  levelsTask_.cancel();
  waveform_.reset();
  if (!recording) return;
  waveform_ = std::make_shared<WaveformFrame>();
  auto stream = in().dictation && in().dictation->levels ? in().dictation->levels() : std::nullopt;
  if (!stream) return;  // no levels: the waveform draws no bars
  // The task holds the frame, not the controller: a frame left behind by a
  // finished recording only takes levels nobody draws until it is cancelled.
  levelsTask_ = support::spawn(field_->executor(), [frame = waveform_, levels = std::move(*stream),
                                                    clock = field_->clock()]() mutable -> support::Task<void> {
    while (auto level = co_await levels.next()) {
      // A level may arrive after the cancel, so the task checks before recording it, not only when
      // the stream ends.
      if (support::isCancelled(co_await support::cancellationState)) co_return;
      // Stamped with the field's clock, the one `waveformNow()` reads, so that the levels' times
      // and the drawing time can be compared.
      frame->record(*level, clock->now().secondsSince2001);
    }
  });
}

void ComposerSendController::startDictation() {
  if (!in().dictation || dictationState_ != ComposerDictationState::idle) return;
  field_->setFocused(false);
  dictationError_.reset();
  dictationState_ = ComposerDictationState::preparing;
  // Marks this start as the current one. If it takes generation 1 and a cancel then raises the
  // counter to 2, the start's answer still carries 1 and is dropped below.
  const std::int64_t generation = ++dictationGeneration_;
  const std::weak_ptr<ComposerSendController> weak = weak_from_this();
  dictationTask_ =
      support::spawn(field_->executor(), [weak, generation, start = in().dictation->start]() -> support::Task<void> {
        // The outcome is kept in locals until the generation has been checked; a stale start must
        // not leave its error on the card.
        std::optional<std::string> failure;
        bool cancelled = false;
        try {
          co_await start();
          // A start that returns normally although its task was cancelled is treated as cancelled,
          // so it does not turn into a recording.
          co_await support::checkCancellation();
        } catch (const std::exception& e) {
          cancelled = support::isCancellation(e);
          if (!cancelled) failure = e.what();
        }
        auto self = weak.lock();
        if (!self || self->dictationGeneration_ != generation) co_return;
        if (failure) self->dictationError_ = std::move(failure);
        // `failure` still tests true here after the move above: moving from an optional empties
        // the string, not the optional itself.
        self->dictationState_ =
            failure || cancelled ? ComposerDictationState::idle : ComposerDictationState::recording;
        self->changed();
      });
  changed();
}

void ComposerSendController::finishDictationAndSend() {
  if (!in().dictation || dictationState_ != ComposerDictationState::recording) return;
  std::string before = field_->bindings().draft();
  dictationState_ = ComposerDictationState::processing;
  // Takes the current generation without raising it, since finishing belongs to the same
  // dictation. A cancel during processing does raise it, which makes this answer stale.
  const std::int64_t generation = dictationGeneration_;
  const std::weak_ptr<ComposerSendController> weak = weak_from_this();
  dictationTask_ = support::spawn(field_->executor(), [weak, generation, finish = in().dictation->finish,
                                                       before = std::move(before)]() -> support::Task<void> {
    std::optional<std::string> text;
    std::optional<std::string> failure;
    try {
      text = co_await finish(before);
      co_await support::checkCancellation();
    } catch (const std::exception& e) {
      // The text may already be set when the cancellation check throws. Dropping it keeps a
      // cancelled dictation from being sent.
      text.reset();
      if (!support::isCancellation(e)) failure = e.what();
    }
    auto self = weak.lock();
    if (!self || self->dictationGeneration_ != generation) co_return;
    self->dictationState_ = ComposerDictationState::idle;
    if (failure) self->dictationError_ = std::move(failure);
    if (text) {
      const auto& field = self->field_;
      // The old text has to be read before `setDraft`, because `draftMoved` is given both the text
      // before and the text after the replacement.
      const std::string previous = field->seenDraft();
      field->bindings().setDraft(*text);
      field->draftMoved(previous, field->draftText());
      // Tells `sendFinished` how far the draft revision may move without counting as the user's
      // edit. With "Hi" before and "Hi there" as the result it is 1; if the service returns "Hi"
      // unchanged, it is 0.
      const std::int64_t allowance = *text == before ? 0 : 1;
      self->submit(*text, *text, allowance, std::nullopt);
    }
    self->changed();
  });
  changed();
}

void ComposerSendController::cancelDictation() {
  // A cancel on its way is not asked again (nor cut short by a second one).
  if (!in().dictation || dictationState_ == ComposerDictationState::idle || dictationCancelling_) return;
  dictationCancelling_ = true;
  // Raised before the running task is cancelled, so a start or finish that completes anyway finds
  // a newer generation and leaves the state alone.
  const std::int64_t generation = ++dictationGeneration_;
  dictationTask_.cancel();
  const std::weak_ptr<ComposerSendController> weak = weak_from_this();
  dictationTask_ =
      support::spawn(field_->executor(), [weak, generation, cancel = in().dictation->cancel]() -> support::Task<void> {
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

void ComposerSendController::scenePhaseChanged(ComposerScenePhase phase) {
  if (phase == ComposerScenePhase::background && dictationState_ != ComposerDictationState::idle) cancelDictation();
}

// --- sending ------------------------------------------------------------------------------------

bool ComposerSendController::canSend(std::string_view text, const std::vector<domain::InputAttachment>& attachments) {
  // Judges text and attachments with an empty annotation list; `submit` repeats the check with the
  // draft's own annotations.
  return domain::QueueReducer::canSubmit(text, attachments, {});
}

void ComposerSendController::sendIfPossible() {
  if (accepting_ || conversation().submissionLocked || !in().submissionAllowed) return;
  if (const auto& session = conversation().editingSession) {
    auto prepared = session->prepareSubmission();
    if (!prepared) return;
    // Copied out first, because `prepared` is moved into the same call and the order in which
    // arguments are evaluated is not fixed.
    std::string text = prepared->text;
    submit(text, text, 0, std::move(prepared));
    return;
  }
  if (field_->composing()) return;
  const std::string text = field_->bindings().draft();
  submit(text, text, 0, std::nullopt);
}

void ComposerSendController::submit(std::string text, std::string protectedDraft, std::int64_t allowance,
                                    std::optional<session::ComposerDraft> snapshot) {
  const auto& in = this->in();
  const auto session = conversation().editingSession;
  // Dictated text arrives without a snapshot. With an editing session, the session's current draft
  // supplies the attachments, annotations and revision; without one, they come from the field's
  // bindings and there are no annotations.
  if (!snapshot && session) snapshot = session->draft();
  const std::vector<domain::InputAttachment> attachments =
      snapshot ? snapshot->attachments : field_->bindings().attachments();
  const std::vector<domain::ConversationAnnotation> annotations =
      snapshot ? snapshot->annotations : std::vector<domain::ConversationAnnotation>{};
  if (!domain::QueueReducer::canSubmit(text, attachments, annotations)) return;
  if (!domain::ComposerInlineSkill::isValidForHost(field_->draftText(), skills().skillHostID.value_or(""),
                                                   skills().skillEntries)) {
    return;
  }
  // Checked here as well as in `sendIfPossible`, because `finishDictationAndSend` calls `submit`
  // directly. Up to the assignment of `accepting_`, an early return leaves the controller's state
  // as it was.
  if (accepting_) return;
  if (session ? session->markedRange().has_value() : field_->composing()) return;
  if (conversation().submissionLocked || !in.submissionAllowed) return;

  SendOperation send;
  if (snapshot && !snapshot->annotations.empty()) {
    if (!in.onSendAnnotatedDraft) return;
    session::ComposerDraft annotated = *snapshot;
    annotated.text = text;
    // An annotated draft goes to its own handler as a whole. The lambda ignores its arguments
    // because the captured draft already holds the text, attachments and annotations.
    send = [sendDraft = in.onSendAnnotatedDraft, annotated = std::move(annotated)](
               std::string, std::vector<domain::InputAttachment>, std::optional<std::string>) {
      return sendDraft(annotated);
    };
  } else {
    if (!in.onSend) return;
    send = in.onSend;
  }
  // The owner's validation comes last, so it is asked only about a submission that has passed the
  // other checks and has a handler.
  if (in.onValidateSubmission && !in.onValidateSubmission()) return;

  // The baseline for deciding later whether the user edited the draft while the send was pending.
  const std::int64_t revisionAtSubmit = field_->draftRevision();
  std::optional<std::string> identity;
  if (snapshot) {
    identity = snapshot->revision;
  } else if (in.draftIdentity) {
    identity = in.draftIdentity();
  }
  std::vector<std::string> sentIDs;
  for (const auto& a : attachments) sentIDs.push_back(a.id);

  accepting_ = true;
  sendOverdue_ = false;
  // Ties the answer and the overdue timer to this send; a later send raises the number and makes
  // both stale.
  const std::uint64_t serial = ++sendSerial_;
  const std::weak_ptr<ComposerSendController> weak = weak_from_this();
  support::spawn(field_->executor(), [weak, serial, send = std::move(send), text,
                                      protectedDraft = std::move(protectedDraft), attachments, identity, session,
                                      revisionAtSubmit, allowance,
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

void ComposerSendController::watchSend(std::uint64_t serial) {
  const std::weak_ptr<ComposerSendController> weak = weak_from_this();
  sendWatch_.cancel();
  sendWatch_ = support::spawn(field_->executor(), [weak, serial, clock = field_->clock()]() -> support::Task<void> {
    co_await clock->sleep(kSendShownPendingAfter);
    auto self = weak.lock();
    // The timer may wake after its send has ended or another has begun. Both the serial and
    // `accepting_` must still match before the send is shown as overdue.
    if (!self || self->sendSerial_ != serial || !self->accepting_) co_return;
    self->sendOverdue_ = true;
    self->changed();
  });
}

support::Task<ComposerSendFinish> ComposerSendController::finishSend(SendOperation send, std::string text,
                                                                     std::vector<domain::InputAttachment> attachments,
                                                                     std::optional<std::string> identity,
                                                                     std::shared_ptr<ComposerEditingSession> session) {
  // Remembers the focus command before the wait, so that a focus request made while the owner was
  // busy can be recognised afterwards.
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
  // The order matters: `clearSubmitted` must run for any positive answer with a session and
  // identity, while the conditions after it only decide whether to give up focus. Putting them
  // first would leave the draft uncleared after an ordinary send.
  if (session && identity && session->clearSubmitted(*identity) &&
      outcome == ComposerSendOutcome::queuedBehindActiveTurn && focusBefore &&
      session->focusCommand() == *focusBefore) {
    session->setWantsFocus(false);
    session->renewFocusCommand();
  }
  co_return ComposerSendFinish::sent;
}

void ComposerSendController::sendFinished(std::uint64_t serial, ComposerSendFinish finish, const std::string& text,
                                          const std::string& protectedDraft, std::int64_t revisionAtSubmit,
                                          std::int64_t allowance, const std::optional<std::string>& identity,
                                          const std::vector<std::string>& sentIDs, bool hadSession) {
  if (serial != sendSerial_) return;
  if (finish == ComposerSendFinish::sent) {
    // With a session, `finishSend` has already dealt with the draft by its revision, so the
    // comparison below is for the bindings only.
    if (!hadSession) {
      field_->noteBindings();
      const auto& in = this->in();
      auto& bindings = field_->bindings();
      const std::int64_t revision = field_->draftRevision();
      // With revision 7 at submit and an allowance of 1, revisions 7 and 8 count as untouched,
      // while 9 means the user has edited and the draft stays.
      const bool unchangedByUser = revision >= revisionAtSubmit && revision <= revisionAtSubmit + allowance;
      // If the owner supplies identities, the current one must equal the one sent, so a draft that
      // has been switched meanwhile is not cleared. Without that input, the send must have carried
      // none.
      const bool sameIdentity =
          in.draftIdentity ? (identity && *identity == in.draftIdentity()) : !identity.has_value();
      std::vector<std::string> currentIDs;
      for (const auto& a : bindings.attachments()) currentIDs.push_back(a.id);
      // The lists are compared in order, so reordered attachments count as a change just like
      // added or removed ones.
      if (unchangedByUser && sameIdentity && bindings.draft() == protectedDraft && currentIDs == sentIDs) {
        if (in.onClearDraft) {
          in.onClearDraft();
        } else {
          const std::string before = field_->seenDraft();
          bindings.setDraft("");
          bindings.setAttachments({});
          field_->draftMoved(before, field_->draftText());
        }
      }
    }
    // Only a sent draft removes an earlier failure's text; a withheld send leaves it as it was.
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
