/*
 * Runs the decision on the front permission request and turns its state into the strings and flags
 * a view draws. Drags pass through the adapter, and its events, the timers' ticks and the owner's
 * receipts meet in deliver(), where the reducer updates state_ and returns effects for carryOut().
 * A confirmation skips the reducer and goes from decide() straight to send(). Three flags cover
 * what the reducer isn't told: confirming_, ownSend_ and held_. Asynchronous work holds the model
 * by QPointer and checks it after each wait.
 */
#include "ui/conversation/cards/needs_you_queue_model.h"

#include <QPointer>

#include <cmath>

#include "support/clock.h"
#include "support/text.h"

namespace varn::ui::conversation {

namespace {

using PhaseKind = PermissionInteractionPhase::Kind;
using EffectKind = PermissionInteractionEffect::Kind;
using StatusKind = NeedsYouCardQueue::StatusPresentation::Kind;

const char* receiptName(PermissionInteractionReceipt receipt) {
  switch (receipt) {
    case PermissionInteractionReceipt::accepted:
      return "accepted";
    case PermissionInteractionReceipt::rejected:
      return "rejected";
    case PermissionInteractionReceipt::stale:
      return "stale";
    case PermissionInteractionReceipt::expired:
      return "expired";
  }
  return "accepted";
}

}  // namespace

// The adapter's callback may capture a plain `this` because the adapter is a member and goes away
// with the model.
NeedsYouQueueModel::NeedsYouQueueModel(PermissionInteractionConfiguration configuration, Submit submit,
                                       std::function<void()> haptic, const ViewTasks& tasks, QObject* parent)
    : QObject(parent),
      configuration_(configuration),
      submit_(std::move(submit)),
      haptic_(std::move(haptic)),
      tasks_(tasks),
      adapter_(NeedsYouCardQueue::backEdgeExclusion,
               [this](const PermissionInteractionEvent& event) { deliver(event); }) {}

NeedsYouQueueModel::~NeedsYouQueueModel() = default;

// A request with the same id only refreshes what is stored: a new title arriving during a reject
// countdown is shown and the countdown goes on. The first request counts as a replacement. Both
// signals go out in either case.
void NeedsYouQueueModel::setRequests(domain::PermissionRequest current, std::optional<domain::PermissionRequest> next) {
  // Compared before current_ is overwritten, or the ids would always match.
  const bool replaced = !current_ || !support::canonicalEquals(current_->id, current.id);
  current_ = std::move(current);
  next_ = std::move(next);
  if (replaced) {
    if (tasks_.clock) guard_.show(current_->id, tasks_.clock->monotonicNow().time_since_epoch());
    // A drag over the earlier request decides nothing for this one.
    if (adapter_.physicalGestureActive()) adapter_.giveUp();
    ++sendTicket_;  // an answer for the earlier request no longer counts
    ownSend_ = false;
    held_ = false;
    confirming_ = false;
    submissionError_.reset();
    // Comes after the flags are cleared, because deliver() emits interactionChanged and the view
    // would otherwise still read the earlier request's submitting state or error.
    deliver(interaction::RequestReplaced{current_->id});
  }
  Q_EMIT requestsChanged();
  Q_EMIT interactionChanged();
}

// Ends a pending confirmation whatever the outcome. A state that maps to a receipt clears the
// error and goes to the reducer; a failure that doesn't map to one keeps its message for the
// status line and leaves the reducer's phase alone.
void NeedsYouQueueModel::receive(const SubmitState& state) {
  confirming_ = false;
  if (const std::optional<PermissionInteractionReceipt> receipt = NeedsYouCardQueue::interactionReceipt(state)) {
    submissionError_.reset();
    deliver(interaction::Receipt{*receipt});
    return;
  }
  if (state.kind == SubmitState::Kind::failed) submissionError_ = state.message;
  Q_EMIT interactionChanged();
}

void NeedsYouQueueModel::setOwnerState(const std::optional<SubmitState>& state) {
  if (ownSend_ || !current_) return;
  // The previous value makes repeated states harmless. Submitting followed by failed drops held_
  // and reports the failure once; a second failed finds wasHeld false and held_ unchanged, so
  // nothing happens. An owner state that goes from submitting to absent only lifts the hold and
  // redraws.
  const bool wasHeld = held_;
  held_ = state && state->kind == SubmitState::Kind::submitting;
  // A receipt already on show is not delivered again when the owner repeats its state.
  if (state && NeedsYouCardQueue::interactionReceipt(*state) && state_.phase().kind != PhaseKind::receipt) {
    receive(*state);
  } else if (state && state->kind == SubmitState::Kind::failed && wasHeld) {
    receive(*state);
  } else if (held_ != wasHeld) {
    Q_EMIT interactionChanged();
  }
}

void NeedsYouQueueModel::invalidate() { deliver(interaction::RequestInvalidated{}); }

void NeedsYouQueueModel::setSubmissionError(std::optional<std::string> error) {
  submissionError_ = std::move(error);
  Q_EMIT interactionChanged();
}

// The event is filtered against the current request before the reducer sees it. Effects are
// carried out before the signal, so a listener reads the state after any timer or send they
// started.
void NeedsYouQueueModel::deliver(const PermissionInteractionEvent& event) {
  const PermissionInteractionEvent filtered = current_ ? NeedsYouCardQueue::swipeEvent(event, *current_) : event;
  carryOut(PermissionInteractionReducer::reduce(state_, filtered, configuration_));
  Q_EMIT interactionChanged();
}

void NeedsYouQueueModel::carryOut(const std::vector<PermissionInteractionEffect>& effects) {
  for (const PermissionInteractionEffect& effect : effects) {
    switch (effect.kind) {
      case EffectKind::startAllowTimer:
        startTimer(true);
        break;
      case EffectKind::cancelAllowTimer:
        // Dropping the handle is how this code stops the timer, whose loop returns by itself only
        // once the model is gone. The call can come from within that timer's own tick, since the
        // tick runs deliver().
        allowTimer_ = {};
        break;
      case EffectKind::startRejectTimer:
        startTimer(false);
        break;
      case EffectKind::cancelRejectTimer:
        rejectTimer_ = {};
        break;
      case EffectKind::haptic:
        if (haptic_) haptic_();
        break;
      case EffectKind::submit:
        send(effect.decision);
        break;
    }
  }
}

// Each decision has its own handle, so starting one timer leaves the other alone, and starting the
// same one again replaces its handle.
void NeedsYouQueueModel::startTimer(bool allow) {
  support::ScopedTask<void> timer(support::spawn(
      tasks_.main, [guard = QPointer<NeedsYouQueueModel>(this), clock = tasks_.clock, allow]() -> support::Task<void> {
        // Reports measured time, not the nominal interval. Ticks that wake 50 ms and then 130 ms
        // after the start report 50 and 80, so the sum stays true to the clock however late a
        // wake-up is.
        support::Instant last = clock->monotonicNow();
        for (;;) {
          co_await clock->sleep(tickInterval);
          // The model may have been destroyed during the sleep, so this check has to come before
          // any use of it.
          if (!guard) co_return;
          const support::Instant now = clock->monotonicNow();
          const PermissionDuration elapsed = now - last;
          last = now;
          if (allow) {
            guard->deliver(interaction::AllowHoldElapsed{elapsed});
          } else {
            guard->deliver(interaction::RejectCountdownElapsed{elapsed});
          }
        }
      }));
  (allow ? allowTimer_ : rejectTimer_) = std::move(timer);
}

void NeedsYouQueueModel::send(PermissionDecision decision) {
  if (!current_) return;
  const std::optional<domain::PermissionAction> action = NeedsYouCardQueue::resolvedAction(decision, *current_);
  if (!action) return;  // never armed: swipeEvent gives such drags up
  // Ties the answer to this send. If request A goes out with ticket 1 and setRequests() then moves
  // the counter to 2 for request B, A's answer finds 1 against 2 and is dropped.
  const std::uint64_t ticket = ++sendTicket_;
  ownSend_ = true;
  // The task holds copies of the request, action and submit function, so replacing the request or
  // destroying the model leaves it with valid data. Unlike the timers' handles, this one isn't
  // kept: nothing here cancels a send once made, and only its result can be ignored.
  support::spawn(tasks_.main, [guard = QPointer<NeedsYouQueueModel>(this), submit = submit_, request = *current_,
                               chosen = *action, ticket]() -> support::Task<void> {
    // Captures are const in this lambda, so locals are needed for the moves into submit.
    domain::PermissionRequest sent = request;
    domain::PermissionAction answer = chosen;
    const SubmitState result = co_await submit(std::move(sent), std::move(answer));
    if (!guard || guard->sendTicket_ != ticket) co_return;
    // Cleared before receive(), whose signal may lead the owner to call setOwnerState(), which
    // ignores states while this flag is set.
    guard->ownSend_ = false;
    guard->receive(result);
  });
}

// Without a clock the guard is never shown a request, so decisions are then taken at once.
bool NeedsYouQueueModel::takesDecision() const {
  return !tasks_.clock || guard_.takes(tasks_.clock->monotonicNow().time_since_epoch());
}

// Any name but "allow" rejects, so both "deny" and "reject" work.
void NeedsYouQueueModel::confirm(const QString& decisionName) {
  if (!takesDecision()) return;
  decide(decisionName == QLatin1String("allow") ? PermissionDecision::allow : PermissionDecision::reject);
}

// Doesn't ask takesDecision(); that wait belongs to the user's paths, confirm() and the drags. A
// call while an answer is already on its way is ignored.
void NeedsYouQueueModel::decide(PermissionDecision decision) {
  if (!current_ || isSubmitting()) return;
  if (!NeedsYouCardQueue::canSwipe(decision, *current_) || !state_.canConfirm(current_->id, current_->id)) return;
  // The reducer gets no event for a confirmation, so this flag is what makes isSubmitting() true
  // and blocks a second answer until receive() clears it.
  confirming_ = true;
  send(decision);
  Q_EMIT interactionChanged();
}

void NeedsYouQueueModel::dragChanged(double startX, double dx, double dy, double width) {
  if (!canSwipe()) return;
  if (!takesDecision()) {
    // Gives up the gesture as a whole, so a drag begun too early doesn't start counting when the
    // wait runs out halfway through.
    adapter_.giveUp();
    return;
  }
  adapter_.changed(startX, dx, dy, width, direction_);
}
void NeedsYouQueueModel::dragEnded(double startX, double dx, double dy, double width) {
  if (!canSwipe()) return;
  // There is no return here, unlike in dragChanged(): the adapter still has to hear that the
  // gesture ended.
  if (!takesDecision()) adapter_.giveUp();
  adapter_.ended(startX, dx, dy, width, direction_);
}
// Not held back by canSwipe(), so a gesture lost while an answer is on its way still reaches the
// adapter.
void NeedsYouQueueModel::dragCutOff() { adapter_.cutOff(); }
void NeedsYouQueueModel::undo() { deliver(interaction::Undo{}); }
void NeedsYouQueueModel::backgrounded() { deliver(interaction::Backgrounded{}); }

void NeedsYouQueueModel::setReduceMotion(bool reduce) {
  // An unchanged value emits nothing, which spares the bindings on interactionChanged a needless
  // pass.
  if (reduce == reduceMotion_) return;
  reduceMotion_ = reduce;
  Q_EMIT interactionChanged();
}

void NeedsYouQueueModel::setRightToLeft(bool rightToLeft) {
  if (rightToLeft == this->rightToLeft()) return;
  direction_ = rightToLeft ? LayoutDirection::rightToLeft : LayoutDirection::leftToRight;
  Q_EMIT interactionChanged();
}

QString NeedsYouQueueModel::currentTitle() const { return current_ ? qs(current_->title) : QString(); }
QString NeedsYouQueueModel::currentID() const { return current_ ? qs(current_->id) : QString(); }
QString NeedsYouQueueModel::nextTitle() const { return next_ ? qs(next_->title) : QString(); }
bool NeedsYouQueueModel::showsButtons() const { return current_ && NeedsYouCardQueue::showsButtons(*current_); }
// Depends on the request alone and so changes with requestsChanged; whether a swipe is possible
// right now is canSwipe()'s question.
bool NeedsYouQueueModel::canAllow() const {
  return current_ && NeedsYouCardQueue::canSwipe(PermissionDecision::allow, *current_);
}
bool NeedsYouQueueModel::canReject() const {
  return current_ && NeedsYouCardQueue::canSwipe(PermissionDecision::reject, *current_);
}

QString NeedsYouQueueModel::phase() const {
  switch (shownPhase().kind) {
    case PhaseKind::receipt:
      return QStringLiteral("receipt");
    case PhaseKind::idle:
      return QStringLiteral("idle");
    case PhaseKind::revealing:
      return QStringLiteral("revealing");
    case PhaseKind::allowHolding:
      return QStringLiteral("allowHolding");
    case PhaseKind::rejectStaged:
      return QStringLiteral("rejectStaged");
    case PhaseKind::submitting:
      return QStringLiteral("submitting");
  }
  return {};
}

QString NeedsYouQueueModel::decision() const {
  const std::optional<PermissionDecision> d = state_.revealDecision();
  if (!d) return {};
  return *d == PermissionDecision::allow ? QStringLiteral("allow") : QStringLiteral("reject");
}

// Covers the three ways an answer can be out: a confirmation sent from here, one the owner holds,
// and a swipe the reducer has submitted.
bool NeedsYouQueueModel::isSubmitting() const {
  return confirming_ || held_ || state_.phase().kind == PhaseKind::submitting;
}

PermissionInteractionPhase NeedsYouQueueModel::shownPhase() const {
  return held_ ? PermissionInteractionPhase::of(PhaseKind::submitting) : state_.phase();
}

QString NeedsYouQueueModel::feedback() const {
  switch (NeedsYouCardQueue::feedbackPresentation(state_.revealDecision(), reduceMotion_)) {
    case NeedsYouCardQueue::FeedbackPresentation::none:
      return QStringLiteral("none");
    case NeedsYouCardQueue::FeedbackPresentation::behindCard:
      return QStringLiteral("behindCard");
    case NeedsYouCardQueue::FeedbackPresentation::stationaryBadge:
      return QStringLiteral("stationaryBadge");
  }
  return {};
}

double NeedsYouQueueModel::cardOffset() const {
  return NeedsYouCardQueue::cardOffset(state_.revealDecision(), state_.revealProgress(), reduceMotion_, direction_);
}

std::int64_t NeedsYouQueueModel::rejectSeconds() const {
  // Rounded up, so the countdown doesn't reach zero early: with a delay of 5 s, 0.05 s elapsed
  // leaves 4.95 and shows 5, and 4.2 s elapsed leaves 0.8 and shows 1.
  const PermissionDuration left = configuration_.rejectDelay - state_.stagedRejectElapsed();
  const double seconds = std::chrono::duration<double>(left).count();
  return NeedsYouCardQueue::clampedSeconds(static_cast<std::int64_t>(std::ceil(seconds)));
}

QString NeedsYouQueueModel::status() const {
  switch (NeedsYouCardQueue::statusPresentation(shownPhase(), rejectSeconds(), submissionError_).kind) {
    case StatusKind::rejectStaged:
      return QStringLiteral("rejectStaged");
    case StatusKind::failure:
      return QStringLiteral("failure");
    case StatusKind::receipt:
      return QStringLiteral("receipt");
    case StatusKind::none:
      return QStringLiteral("none");
    case StatusKind::submitting:
      return QStringLiteral("submitting");
  }
  return {};
}

// Asks for the presentation with the same three inputs as status() and statusKind(), so the words
// belong to the line that is showing.
QString NeedsYouQueueModel::statusText() const {
  const NeedsYouCardQueue::StatusPresentation s =
      NeedsYouCardQueue::statusPresentation(shownPhase(), rejectSeconds(), submissionError_);
  switch (s.kind) {
    case StatusKind::rejectStaged:
      return qs(LocalizedText{"permission.staged_reject", {s.seconds}}.resolved());
    case StatusKind::failure:
      return qs(s.error);
    case StatusKind::receipt:
      // Passes no decision and no progress, so the words rest on the receipt phase alone.
      return qs(NeedsYouCardQueue::interactionAccessibilityValue(state_.phase(), std::nullopt, 0).resolved());
    case StatusKind::submitting:
      return keyText("permission.waiting_host");
    case StatusKind::none:
      return {};
  }
  return {};
}

QString NeedsYouQueueModel::receipt() const {
  if (state_.phase().kind != PhaseKind::receipt) return {};
  return QLatin1String(receiptName(state_.phase().receipt));
}

// Tests the same presentation value as showsBadge() against a different case, so the two are never
// true together.
bool NeedsYouQueueModel::showsBackdrop() const {
  return NeedsYouCardQueue::feedbackPresentation(state_.revealDecision(), reduceMotion_) ==
         NeedsYouCardQueue::FeedbackPresentation::behindCard;
}

bool NeedsYouQueueModel::showsBadge() const {
  return NeedsYouCardQueue::feedbackPresentation(state_.revealDecision(), reduceMotion_) ==
         NeedsYouCardQueue::FeedbackPresentation::stationaryBadge;
}

// An absent decision compares unequal to allow, so this is false with nothing revealed, and
// decisionGlyph() and decisionKey() then give their reject forms. decision() is the one that tells
// none from reject.
bool NeedsYouQueueModel::allows() const { return state_.revealDecision() == PermissionDecision::allow; }

QString NeedsYouQueueModel::decisionGlyph() const {
  return allows() ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill");
}

QString NeedsYouQueueModel::decisionKey() const {
  return allows() ? QStringLiteral("common.allow") : QStringLiteral("common.deny");
}

// The four status flags in the header compare against this one value, so at most one of them is
// true.
StatusKind NeedsYouQueueModel::statusKind() const {
  return NeedsYouCardQueue::statusPresentation(shownPhase(), rejectSeconds(), submissionError_).kind;
}

QString NeedsYouQueueModel::receiptGlyph() const {
  // Outside a receipt this gives the same glyph as an expired one, while receipt() and
  // receiptInk() come back empty.
  if (state_.phase().kind != PhaseKind::receipt) return QStringLiteral("clock.badge.exclamationmark");
  switch (state_.phase().receipt) {
    case PermissionInteractionReceipt::accepted:
      return QStringLiteral("checkmark.circle.fill");
    case PermissionInteractionReceipt::rejected:
      return QStringLiteral("xmark.circle.fill");
    case PermissionInteractionReceipt::stale:
      return QStringLiteral("clock.badge.checkmark");
    case PermissionInteractionReceipt::expired:
      return QStringLiteral("clock.badge.exclamationmark");
  }
  return {};
}

QString NeedsYouQueueModel::receiptInk() const {
  if (state_.phase().kind != PhaseKind::receipt) return {};
  switch (state_.phase().receipt) {
    case PermissionInteractionReceipt::accepted:
      return QStringLiteral("success");
    case PermissionInteractionReceipt::rejected:
      return QStringLiteral("failure");
    case PermissionInteractionReceipt::expired:
      return QStringLiteral("waiting");
    case PermissionInteractionReceipt::stale:
      return {};
  }
  return {};
}

// Uses the shown phase, so an answer held by the owner is read out as submitting even though the
// reducer's own phase hasn't moved.
QString NeedsYouQueueModel::accessibilityValue() const {
  return qs(NeedsYouCardQueue::interactionAccessibilityValue(shownPhase(), state_.revealDecision(),
                                                             state_.revealProgress())
                .resolved());
}

}  // namespace varn::ui::conversation
