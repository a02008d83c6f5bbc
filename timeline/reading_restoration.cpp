// Bringing back a stored reading position: the position to apply (`restore`)
// and the restoration work, run under an owner token so that only the newest
// restoration, in the same activity, publishes its outcome.

#include "timeline/conversation_presentation_context.h"

namespace varn::timeline {

void ConversationPresentationContext::setRestore(std::optional<session::ThreadReadingState> restore) {
  const bool changed = !(restore == restore_);
  restore_ = std::move(restore);
  if (changed) notify(Member::restore);
  restoreChanged();
}

void ConversationPresentationContext::restoreChanged() {
  // A position to apply overrides whatever the list was about to do.
  manualLayout_.reset();
  contentFollow_.reset();
  tailLanding_.reset();
  cancelQueuedTailCorrection();
  cancelUserReadingPosition();
}

void ConversationPresentationContext::cancelRestoration() {
  setRestore(std::nullopt);
  pendingAnchor_.reset();
  lastCorrection_.reset();
}

void ConversationPresentationContext::setReadingRestoreInFlight(bool inFlight) {
  if (inFlight == readingRestoreInFlight_) return;
  readingRestoreInFlight_ = inFlight;
  notify(Member::readingRestoreInFlight);
}

void ConversationPresentationContext::setReadingRestoreError(bool error) {
  if (error == readingRestoreError_) return;
  readingRestoreError_ = error;
  notify(Member::readingRestoreError);
}

bool ConversationPresentationContext::acceptsReadingRestoration(const support::Uuid& owner, bool taskCancelled) const {
  return isActive_ && !taskCancelled && readingRestoreOwner_ == owner;
}

void ConversationPresentationContext::cancelReadingRestoration() {
  readingRestoreOwner_.reset();
  setReadingRestoreInFlight(false);
}

support::Task<void> ConversationPresentationContext::performReadingRestoration(
    std::function<support::Task<void>(support::Uuid owner)> body) {
  if (!isActive_) co_return;
  const std::weak_ptr<ConversationPresentationContext> weak = weak_from_this();
  const support::Uuid owner = support::Uuid::random();
  readingRestoreOwner_ = owner;
  setReadingRestoreInFlight(true);
  bool succeeded = false;
  try {
    co_await body(owner);
    succeeded = true;
  } catch (const std::exception&) {
    // Quiet on purpose: a restoration publishes only whether it succeeded;
    // the body reports its own failures where they happen.
  }
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  const std::shared_ptr<ConversationPresentationContext> self = weak.lock();
  if (!self) co_return;  // the conversation closed meanwhile
  if (self->acceptsReadingRestoration(owner, cancelled)) self->setReadingRestoreError(!succeeded);
  if (self->readingRestoreOwner_ == owner) {
    self->readingRestoreOwner_.reset();
    if (!cancelled) self->setReadingRestoreInFlight(false);
  }
}

}  // namespace varn::timeline
