/*
 * Decides what each queued input shows and which actions it may start, without calling a callback
 * itself. PendingQueueState keeps the items beside the view's own state: the open editor, the
 * resend awaiting confirmation, the error line and the tickets in flight. A begin method checks
 * its conditions and returns a ticket, or nothing when refused; the caller runs it and must report
 * back through finish, because until then pending keeps the matching button disabled. The
 * PendingQueue functions compute texts and orders from plain values, and PendingQueueSwipe turns a
 * finger's offset into a resting place or an action.
 */
#include "ui/conversation/composer/pending_queue_rules.h"

#include <algorithm>
#include <cmath>

#include "domain/queue_reducer.h"
#include "support/text.h"

namespace varn::ui::conversation {

using domain::InputAttachmentState;
using domain::QueuedInput;
using domain::QueueItemState;
using domain::QueueReason;

namespace {

bool submittable(std::string_view text, const std::vector<domain::InputAttachment>& attachments) {
  return domain::QueueReducer::canSubmit(text, attachments, {});
}

// Withdrawing and cancelling an input call the same callback on the same
// input: one of them waiting holds back both.
PendingQueueState::Action pendingGroup(PendingQueueState::Action action) {
  return action == PendingQueueState::Action::cancelInput ? PendingQueueState::Action::withdraw : action;
}

}  // namespace

namespace PendingQueue {

std::string_view statusText(const QueuedInput& item) {
  switch (item.state) {
    case QueueItemState::dispatching: return "queue.state.dispatching";
    case QueueItemState::done: return "queue.state.done";
    case QueueItemState::failed: return "queue.state.failed";
    case QueueItemState::canceled: return "queue.state.canceled";
    case QueueItemState::waiting: break;
  }
  const auto& files = item.attachments;
  // One failed file outranks files still on their way: with one failed and one uploading the line
  // reads attachments_failed.
  if (std::any_of(files.begin(), files.end(), [](const auto& a) { return a.state == InputAttachmentState::failed; })) {
    return "queue.state.attachments_failed";
  }
  // An uploaded file that is not valid for submission also counts as waited for. The two texts
  // differ only by whether the host is offline.
  if (std::any_of(files.begin(), files.end(), [](const auto& a) {
        return a.state != InputAttachmentState::uploaded || !a.isValidForSubmission();
      })) {
    return item.reason == QueueReason::hostOffline ? "queue.state.host_offline_attachments"
                                                   : "queue.state.waiting_attachments";
  }
  switch (item.reason) {
    case QueueReason::hostOffline: return "queue.reason.host_offline";
    // No key, so a busy agent leaves the row's status empty.
    case QueueReason::agentBusy: return "";
    case QueueReason::attachmentsPending: return "queue.reason.attachments_pending";
    case QueueReason::threadCreation: return "queue.reason.thread_creation";
    case QueueReason::skillUnavailable: return "queue.reason.skill_unavailable";
  }
  return "";
}

bool sendNowEligible(const QueuedInput& item, const std::set<std::string>& eligibleIDs) {
  if (!eligibleIDs.contains(item.id)) return false;
  if (item.reason == QueueReason::skillUnavailable) return false;
  if (!submittable(item.text, item.attachments)) return false;
  // The id has to be in the owner's set, and the input has to pass the tests here as well.
  // Uploading and failed files rule it out; a staged file does not by this last test.
  return std::none_of(item.attachments.begin(), item.attachments.end(), [](const auto& a) {
    return a.state == InputAttachmentState::uploading || a.state == InputAttachmentState::failed;
  });
}

std::string_view attachmentStateText(InputAttachmentState state) {
  switch (state) {
    case InputAttachmentState::failed: return "attachment.state.failed";
    case InputAttachmentState::uploaded: return "attachment.state.uploaded";
    case InputAttachmentState::staged:
    case InputAttachmentState::uploading: return "attachment.state.pending";
  }
  return "attachment.state.pending";
}

std::vector<std::string> movedOrder(const std::vector<QueuedInput>& items, const std::set<std::size_t>& sources,
                                    std::size_t destination) {
  const std::size_t count = items.size();
  // The destination is a gap in the original list, so sources are not subtracted from it. For A,
  // B, C, D with sources 0 and 2 and destination 3: B goes before, A and C are moved, D comes
  // after, giving B, A, C, D. The moved ones keep their order, and a source past the end matches
  // nothing.
  destination = std::min(destination, count);
  std::vector<std::string> moved;
  std::vector<std::string> before;  // the others in front of the destination
  std::vector<std::string> after;
  for (std::size_t i = 0; i < count; ++i) {
    if (sources.contains(i)) {
      moved.push_back(items[i].id);
    } else if (i < destination) {
      before.push_back(items[i].id);
    } else {
      after.push_back(items[i].id);
    }
  }
  before.insert(before.end(), moved.begin(), moved.end());
  before.insert(before.end(), after.begin(), after.end());
  return before;
}

std::size_t dropDestination(const std::vector<double>& middles, double pointerY) {
  return static_cast<std::size_t>(
      std::count_if(middles.begin(), middles.end(), [&](double middle) { return middle < pointerY; }));
}

std::optional<std::vector<std::string>> orderMovedBy(const std::vector<QueuedInput>& items, std::string_view itemID,
                                                     int offset) {
  const auto found = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.id == itemID; });
  if (found == items.end()) return std::nullopt;
  const auto index = static_cast<std::int64_t>(found - items.begin());
  // The target is the row's index in the finished order, unlike the gap index a drag uses: for A,
  // B, C moving A by +1 gives target 1, the erase leaves B, C, and the insert at 1 gives B, A, C.
  // As a drag the same move has destination 2. The sum is made in 64 bits so that a large offset
  // cannot overflow.
  const std::int64_t target = index + offset;
  if (target < 0 || target >= static_cast<std::int64_t>(items.size())) return std::nullopt;
  std::vector<std::string> order;
  order.reserve(items.size());
  for (const auto& item : items) order.push_back(item.id);
  std::string taken = std::move(order[static_cast<std::size_t>(index)]);
  order.erase(order.begin() + index);
  order.insert(order.begin() + target, std::move(taken));
  return order;
}

}  // namespace PendingQueue

PendingQueueState::PendingQueueState(std::vector<QueuedInput> items, std::optional<PendingQueueActions> actions,
                                     std::optional<std::string> initialEditingID,
                                     std::set<std::string> sendNowEligibleIDs,
                                     std::optional<RevealedActions> revealedActions)
    : items_(std::move(items)),
      actions_(std::move(actions)),
      sendNowEligibleIDs_(std::move(sendNowEligibleIDs)),
      revealedActions_(revealedActions),
      editingID_(std::move(initialEditingID)) {
  if (editingID_) {
    if (const QueuedInput* item = firstItem(*editingID_)) editText_ = item->text;
  }
}

void PendingQueueState::update(std::vector<QueuedInput> items, std::optional<PendingQueueActions> actions,
                               std::set<std::string> sendNowEligibleIDs,
                               std::optional<RevealedActions> revealedActions) {
  // The editor, the resend awaiting confirmation, the error line and waiting_ are left as they
  // are, so an action in flight still holds back its button on the new items. Pointers from
  // firstItem do not outlive this assignment.
  items_ = std::move(items);
  actions_ = std::move(actions);
  sendNowEligibleIDs_ = std::move(sendNowEligibleIDs);
  revealedActions_ = revealedActions;
}

LocalizedText PendingQueueState::accessibilityLabel() const {
  return LocalizedText{"composer.a11y.queue", {static_cast<std::int64_t>(items_.size())}};
}

const QueuedInput* PendingQueueState::firstItem(std::string_view id) const {
  // Points into items_, or is null. When ids repeat, the first item answers for all of them.
  const auto found = std::find_if(items_.begin(), items_.end(), [&](const auto& item) { return item.id == id; });
  return found == items_.end() ? nullptr : &*found;
}

const QueuedInput* PendingQueueState::firstWaiting() const {
  const auto found = std::find_if(items_.begin(), items_.end(),
                                  [](const auto& item) { return item.state == QueueItemState::waiting; });
  return found == items_.end() ? nullptr : &*found;
}

bool PendingQueueState::offersSendNow(const QueuedInput& item) const {
  return item.state == QueueItemState::waiting && actions_ && actions_->onSendNowItemID &&
         PendingQueue::sendNowEligible(item, sendNowEligibleIDs_);
}

bool PendingQueueState::offersWithdraw(const QueuedInput& item) const {
  return item.state == QueueItemState::waiting && actions_.has_value();
}

bool PendingQueueState::offersResend(const QueuedInput& item) const {
  return (item.state == QueueItemState::dispatching || item.state == QueueItemState::failed) && actions_ &&
         actions_->onRetry;
}

bool PendingQueueState::pending(Action action, std::string_view itemID, std::string_view attachmentID) const {
  return std::any_of(waiting_.begin(), waiting_.end(), [&](const Ticket& t) {
    // All three parts have to match, so a retry of one file leaves the buttons of the input's
    // other files enabled.
    return pendingGroup(t.action) == pendingGroup(action) && t.itemID == itemID && t.attachmentID == attachmentID;
  });
}

std::optional<PendingAttachmentLine> PendingQueueState::attachmentLine(
    const QueuedInput& item, const domain::InputAttachment& attachment) const {
  PendingAttachmentLine line;
  line.id = attachment.id;
  line.ref = attachment.outboxKey;
  line.name = attachment.fileName ? *attachment.fileName : LocalizedText{"common.attachment", {}}.resolved();
  line.mimeType = attachment.mimeType;
  line.stateText = PendingQueue::attachmentStateText(attachment.state);
  if (item.state != QueueItemState::waiting) return line;
  line.showsRetry = attachment.state == InputAttachmentState::failed && actions_ && actions_->onRetryAttachment;
  line.retryPending = line.showsRetry && pending(Action::retryAttachment, item.id, attachment.id);
  // Removing the only file of an input without text would leave nothing to send, so the button
  // cancels the whole input. The cancel shares its pending group with withdraw: a withdraw in
  // flight disables this button too. A single file beside the text "hi" gets remove instead, if
  // that callback is there.
  if (item.attachments.size() == 1 && support::isBlank(item.text) && actions_) {
    line.secondButton = PendingAttachmentButton::cancelInput;
    line.secondButtonPending = pending(Action::cancelInput, item.id);
  } else if (actions_ && actions_->onRemoveAttachment) {
    line.secondButton = PendingAttachmentButton::remove;
    line.secondButtonPending = pending(Action::removeAttachment, item.id, attachment.id);
  }
  return line;
}

std::vector<PendingQueueRow> PendingQueueState::rows() const {
  std::vector<PendingQueueRow> rows;
  rows.reserve(items_.size());
  for (const QueuedInput& item : items_) {
    PendingQueueRow row;
    row.id = item.id;
    row.text = item.text;
    row.hostID = item.key.hostID;
    row.editing = editingID_ && *editingID_ == item.id;
    // An edited row carries only its id, text, host and the editing flag; the rest keeps its
    // defaults, attachments included.
    if (!row.editing) {
      row.statusText = PendingQueue::statusText(item);
      row.showsResend = offersResend(item);
      // retrying_ is one flag for the whole queue, so a resend in flight disables this button on
      // every row.
      row.resendEnabled = row.showsResend && !retrying_;
      row.showsSendNow = offersSendNow(item);
      row.sendNowPending = row.showsSendNow && pending(Action::sendNow, item.id);
      row.showsWithdraw = offersWithdraw(item);
      row.withdrawPending = row.showsWithdraw && pending(Action::withdraw, item.id);
      row.showsEdit = row.showsWithdraw;
      // Rows that share an id take their place from the first of them.
      const QueuedInput* first = firstItem(item.id);
      // first is not null, as item itself is in items_, and the pointer difference is its index.
      // With three items, index 0 can only move down and index 2 only up.
      const auto index = static_cast<std::size_t>(first - items_.data());
      row.canMoveUp = index > 0;
      row.canMoveDown = index + 1 < items_.size();
      for (const auto& attachment : item.attachments) {
        if (auto line = attachmentLine(item, attachment)) row.attachments.push_back(std::move(*line));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<PendingQueuePreviewRow> PendingQueueState::previewRow() const {
  if (!revealedActions_) return std::nullopt;
  // The preview stands for the first waiting input, passing over those dispatching, done, failed
  // or canceled before it; when none waits there is no preview.
  const QueuedInput* item = firstWaiting();
  if (!item) return std::nullopt;
  PendingQueuePreviewRow row;
  row.id = item->id;
  row.text = item->text;
  row.edge = *revealedActions_;
  row.sendNowEnabled = offersSendNow(*item) && !pending(Action::sendNow, item->id);
  return row;
}

bool PendingQueueState::canSave() const {
  if (!editingID_ || pending(Action::save, *editingID_)) return false;
  const QueuedInput* item = firstItem(*editingID_);
  static const std::vector<domain::InputAttachment> kNone;
  // If the edited input has left the queue, the text alone is judged. kNone gives the conditional
  // an object to refer to, so neither branch copies a vector.
  return submittable(editText_, item ? item->attachments : kNone);
}

bool PendingQueueState::startEditing(std::string_view itemID) {
  const QueuedInput* item = firstItem(itemID);
  if (!item || item->state != QueueItemState::waiting) return false;
  editingID_ = item->id;
  editText_ = item->text;
  return true;
}

void PendingQueueState::cancelEditing() {
  editingID_.reset();
  actionError_.reset();
}

bool PendingQueueState::requestResend(std::string_view itemID) {
  const QueuedInput* item = firstItem(itemID);
  if (!item || !offersResend(*item) || retrying_) return false;
  retryID_ = item->id;
  return true;
}

void PendingQueueState::dismissResend() { retryID_.reset(); }

std::optional<PendingQueueState::Ticket> PendingQueueState::start(Action action, std::string itemID,
                                                                  std::string attachmentID) {
  Ticket ticket;
  ticket.action = action;
  ticket.itemID = std::move(itemID);
  ticket.attachmentID = std::move(attachmentID);
  // One copy stays in waiting_, the other goes to the caller; the serial ties them together when
  // the answer comes, since two moves can look alike otherwise. A field set after start must be
  // written to both copies.
  ticket.serial = nextSerial_++;
  waiting_.push_back(ticket);
  return ticket;
}

std::optional<PendingQueueState::Ticket> PendingQueueState::beginSave() {
  if (!editingID_ || !canSave()) return std::nullopt;
  if (!actions_) {
    actionError_ = LocalizedText{"queue.error.save", {}};
    return std::nullopt;
  }
  auto ticket = start(Action::save, *editingID_);
  // The text as typed, not trimmed.
  waiting_.back().text = editText_;
  // The ticket holds the text at this moment, so typing on while the save waits does not change
  // what is saved.
  ticket->text = editText_;
  return ticket;
}

std::optional<PendingQueueState::Ticket> PendingQueueState::beginConfirmedResend() {
  if (!retryID_ || retrying_) return std::nullopt;
  std::string id = std::move(*retryID_);
  // The request is used up before the callback is looked for, so the confirmation closes even when
  // the resend cannot start.
  retryID_.reset();
  if (!actions_ || !actions_->onRetry) {
    actionError_ = LocalizedText{"queue.error.retry", {}};
    return std::nullopt;
  }
  retrying_ = true;
  return start(Action::retry, std::move(id));
}

std::optional<PendingQueueState::Ticket> PendingQueueState::beginWithdraw(std::string_view itemID) {
  const QueuedInput* item = firstItem(itemID);
  // This asks for a waiting input but not for offersWithdraw, which is false without actions: that
  // case has to reach the error below.
  if (!item || item->state != QueueItemState::waiting || pending(Action::withdraw, itemID)) return std::nullopt;
  if (!actions_) {
    // The preview row draws withdraw without callbacks.
    actionError_ = LocalizedText{"queue.error.withdraw", {}};
    return std::nullopt;
  }
  return start(Action::withdraw, item->id);
}

std::optional<PendingQueueState::Ticket> PendingQueueState::beginCancelInput(std::string_view itemID) {
  const QueuedInput* item = firstItem(itemID);
  if (!item || item->attachments.empty()) return std::nullopt;
  // The first line is enough, as cancelInput is only offered for an input with exactly one
  // attachment.
  auto line = attachmentLine(*item, item->attachments.front());
  if (!line || line->secondButton != PendingAttachmentButton::cancelInput || line->secondButtonPending) {
    return std::nullopt;
  }
  return start(Action::cancelInput, item->id);
}

std::optional<PendingQueueState::Ticket> PendingQueueState::beginRetryAttachment(std::string_view itemID,
                                                                                 std::string_view attachmentID) {
  const QueuedInput* item = firstItem(itemID);
  if (!item) return std::nullopt;
  for (const auto& attachment : item->attachments) {
    if (attachment.id != attachmentID) continue;
    // The line is derived again so that the press obeys the rule the button was drawn by, even if
    // the state changed since. The first attachment with this id decides.
    auto line = attachmentLine(*item, attachment);
    if (!line || !line->showsRetry || line->retryPending) return std::nullopt;
    return start(Action::retryAttachment, item->id, attachment.id);
  }
  return std::nullopt;
}

std::optional<PendingQueueState::Ticket> PendingQueueState::beginRemoveAttachment(std::string_view itemID,
                                                                                  std::string_view attachmentID) {
  const QueuedInput* item = firstItem(itemID);
  if (!item) return std::nullopt;
  for (const auto& attachment : item->attachments) {
    if (attachment.id != attachmentID) continue;
    auto line = attachmentLine(*item, attachment);
    if (!line || line->secondButton != PendingAttachmentButton::remove || line->secondButtonPending) {
      return std::nullopt;
    }
    return start(Action::removeAttachment, item->id, attachment.id);
  }
  return std::nullopt;
}

std::optional<PendingQueueState::Ticket> PendingQueueState::beginSendNow(std::string_view itemID) {
  const QueuedInput* item = firstItem(itemID);
  if (!item || !offersSendNow(*item) || pending(Action::sendNow, itemID)) return std::nullopt;
  return start(Action::sendNow, item->id);
}

std::optional<PendingQueueState::Ticket> PendingQueueState::beginDrag(const std::set<std::size_t>& sources,
                                                                      std::size_t destination) {
  if (!actions_ || !actions_->onMove || items_.empty()) return std::nullopt;
  // A move belongs to no single input, so the ticket has an empty item id and carries the full new
  // order.
  auto ticket = start(Action::move, {});
  ticket->order = PendingQueue::movedOrder(items_, sources, destination);
  waiting_.back().order = ticket->order;
  return ticket;
}

std::optional<PendingQueueState::Ticket> PendingQueueState::beginMoveBy(int offset, std::string_view itemID) {
  if (!actions_ || !actions_->onMove || items_.empty()) return std::nullopt;
  // The order is computed before start, so an impossible move, such as the first row up, leaves no
  // ticket behind in waiting_.
  auto order = PendingQueue::orderMovedBy(items_, itemID, offset);
  if (!order) return std::nullopt;
  auto ticket = start(Action::move, {});
  ticket->order = std::move(*order);
  waiting_.back().order = ticket->order;
  return ticket;
}

void PendingQueueState::finish(const Ticket& ticket, bool succeeded) {
  const auto found =
      std::find_if(waiting_.begin(), waiting_.end(), [&](const Ticket& t) { return t.serial == ticket.serial; });
  // An unknown serial means the ticket is no longer waiting, so a second report does nothing. The
  // ticket passed in is read after the erase and must not be a reference into waiting_.
  if (found == waiting_.end()) return;
  waiting_.erase(found);
  switch (ticket.action) {
    case Action::sendNow:
    case Action::move: return;  // answers are ignored
    case Action::retry: retrying_ = false; break;
    case Action::save:
      // The editor closes on its own input's save; another one opened
      // meanwhile stays open.
      if (succeeded && editingID_ == ticket.itemID) editingID_.reset();
      break;
    default: break;
  }
  if (succeeded) {
    actionError_.reset();
    return;
  }
  static constexpr auto errorKey = [](Action action) -> std::string_view {
    switch (action) {
      case Action::save: return "queue.error.save";
      case Action::retry: return "queue.error.retry";
      case Action::withdraw: return "queue.error.withdraw";
      case Action::cancelInput: return "queue.error.withdraw_retry";
      case Action::retryAttachment: return "queue.error.attachment_retry";
      case Action::removeAttachment: return "queue.error.remove";
      default: return "";
    }
  };
  actionError_ = LocalizedText{std::string(errorKey(ticket.action)), {}};
}

namespace PendingQueueSwipe {

namespace {

double actionsWidth(int actions) { return std::max(0, actions) * kActionWidth; }

}  // namespace

double followed(double offset, double rowWidth, int leadingActions, int trailingActions) {
  // A non-finite offset has no place to draw the line at, so it stays at rest. A side without
  // actions gets a limit of 0, and a negative width counts as 0, which keeps least at or below
  // most as std::clamp requires.
  if (!std::isfinite(offset)) return 0;
  const double reach = std::max(0.0, rowWidth);
  const double most = leadingActions > 0 ? reach : 0;
  const double least = trailingActions > 0 ? -reach : 0;
  return std::clamp(offset, least, most);
}

Release released(double offset, double rowWidth, int leadingActions, int trailingActions) {
  const double shown = followed(offset, rowWidth, leadingActions, trailingActions);
  // Suppose an action is 80 wide, the fraction is 0.5 and the row 300 wide, with one leading
  // action. A full swipe begins at 150: 160 runs the action, 40 to just below 150 opens it, 30
  // closes. On a row of 150 the full mark of 75 is not beyond the button's 80, so no swipe runs it
  // and the line just opens or closes.
  const double full = kFullSwipeFraction * std::max(0.0, rowWidth);
  if (shown > 0) {
    if (full > actionsWidth(leadingActions) && shown >= full) return Release::runLeading;
    return shown >= actionsWidth(leadingActions) / 2 ? Release::openLeading : Release::close;
  }
  if (shown < 0) {
    if (full > actionsWidth(trailingActions) && -shown >= full) return Release::runTrailing;
    return -shown >= actionsWidth(trailingActions) / 2 ? Release::openTrailing : Release::close;
  }
  return Release::close;
}

double restingOffset(Release release, int leadingActions, int trailingActions) {
  switch (release) {
    // An opened line rests with just its buttons' width uncovered; after a run it returns to 0
    // like a closed one.
    case Release::openLeading: return actionsWidth(leadingActions);
    case Release::openTrailing: return -actionsWidth(trailingActions);
    case Release::close:
    case Release::runLeading:
    case Release::runTrailing: return 0;
  }
  return 0;
}

const char* releaseName(Release release) {
  switch (release) {
    case Release::close: return "close";
    case Release::openLeading: return "openLeading";
    case Release::openTrailing: return "openTrailing";
    case Release::runLeading: return "runLeading";
    case Release::runTrailing: return "runTrailing";
  }
  return "close";
}

}  // namespace PendingQueueSwipe

}  // namespace varn::ui::conversation
