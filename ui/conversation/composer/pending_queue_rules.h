#pragma once
// The pending queue's rules and view state, without Qt: what each queued
// input's row offers (status text, resend, swipe actions, move actions, one
// line per attachment), the orders a drag or a one-place move produce, and
// the transient state of the list (the input open in the editor and its text,
// the resend awaiting confirmation, the running resend, the last failure).
//
// The queue itself belongs to the owner: the state only decides which of the
// owner's callbacks an action awaits and what its answer does to the view.
// An action starts with a `begin…` call, which returns the ticket of the call
// to make (or none when the action is not offered or already waits for an
// answer), and ends with `finish`. An action never waits twice at once: a
// callback that does not answer keeps its control pending instead of letting
// a second identical call through.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "domain/queued_input.h"
#include "support/task.h"
#include "ui/conversation/localized_text.h"

namespace varn::ui::conversation {

// The owner's callbacks; each may continue on any thread. A missing optional
// callback removes its control.
struct PendingQueueActions {
  using ItemAction = std::function<support::Task<bool>(std::string itemID)>;
  using AttachmentAction = std::function<support::Task<bool>(std::string itemID, std::string attachmentID)>;

  AttachmentAction onRetryAttachment;  // optional
  AttachmentAction onRemoveAttachment;  // optional
  std::function<support::Task<bool>(std::string itemID, std::string text)> onEdit;
  ItemAction onRetry;  // optional
  ItemAction onCancel;
  std::function<support::Task<void>(std::string itemID)> onSendNow;  // optional; the queue never calls it
  std::function<support::Task<bool>(std::vector<std::string> order)> onMove;  // optional; the answer is ignored
  ItemAction onSendNowItemID;  // optional; the answer is ignored
};

// The edge whose swipe actions the preview row under the list shows.
enum class RevealedActions { leading, trailing };

namespace PendingQueue {

// The key of the input's status text, empty when it shows none.
std::string_view statusText(const domain::QueuedInput& item);

// Whether the owner's eligible set and the input's own content allow sending
// it at once (its state is not looked at).
bool sendNowEligible(const domain::QueuedInput& item, const std::set<std::string>& eligibleIDs);

// "attachment.state.failed", "…uploaded" or "…pending".
std::string_view attachmentStateText(domain::InputAttachmentState state);

// The ids in their new order after moving the entries at `sources` in front
// of the entry that stood at `destination` (counted before the move; the
// count of items moves them to the end). Offsets outside the list are
// ignored.
std::vector<std::string> movedOrder(const std::vector<domain::QueuedInput>& items, const std::set<std::size_t>& sources,
                                    std::size_t destination);

// The ids after moving the first input with `itemID` by `offset` places, or
// none when there is no such input or the target is outside the list.
std::optional<std::vector<std::string>> orderMovedBy(const std::vector<domain::QueuedInput>& items,
                                                     std::string_view itemID, int offset);

// Where a row dragged by its handle lands: in front of the entry that stood
// at the answer (counted before the move, the platform's convention), which
// is the number of entries whose middle lies above the pointer. `middles`:
// each entry's vertical middle in list order.
std::size_t dropDestination(const std::vector<double>& middles, double pointerY);

}  // namespace PendingQueue

// A row's horizontal swipe. The line follows the finger over the actions
// behind it: moved toward the trailing edge (a positive offset) it uncovers
// the leading actions, toward the leading edge the trailing ones, never an
// edge that has none, and never beyond the row. Let go past half its
// actions' width it rests open on them; let go past the full-swipe share of
// the row's width it runs that edge's first action.
namespace PendingQueueSwipe {

inline constexpr double kActionWidth = 64;       // one action's button
inline constexpr double kFullSwipeFraction = 0.6;

enum class Release { close, openLeading, openTrailing, runLeading, runTrailing };

double followed(double offset, double rowWidth, int leadingActions, int trailingActions);
Release released(double offset, double rowWidth, int leadingActions, int trailingActions);
// The offset the line rests at after a release.
double restingOffset(Release release, int leadingActions, int trailingActions);
const char* releaseName(Release release);

}  // namespace PendingQueueSwipe

// The second button of an attachment line.
enum class PendingAttachmentButton { none, cancelInput, remove };

struct PendingAttachmentLine {
  std::string id;
  std::string ref;  // the outbox key the strip loads
  std::string name;  // the file name, else the text of "common.attachment"
  std::string mimeType;
  std::string_view stateText;
  bool showsRetry = false;
  bool retryPending = false;
  PendingAttachmentButton secondButton = PendingAttachmentButton::none;
  bool secondButtonPending = false;
  friend bool operator==(const PendingAttachmentLine&, const PendingAttachmentLine&) = default;
};

// What one entry of the list shows.
struct PendingQueueRow {
  std::string id;
  std::string text;
  std::string hostID;
  bool editing = false;  // the entry is the editor alone
  std::string_view statusText;
  bool showsResend = false;
  bool resendEnabled = false;
  bool showsSendNow = false;  // leading swipe action
  bool sendNowPending = false;
  bool showsWithdraw = false;  // trailing swipe actions: withdraw, then edit
  bool withdrawPending = false;
  bool showsEdit = false;
  bool canMoveUp = false;
  bool canMoveDown = false;
  std::vector<PendingAttachmentLine> attachments;  // empty while editing
  friend bool operator==(const PendingQueueRow&, const PendingQueueRow&) = default;
};

// The row under the list that shows one edge's swipe actions as buttons.
struct PendingQueuePreviewRow {
  std::string id;
  std::string text;
  RevealedActions edge = RevealedActions::trailing;
  // The send-now button is drawn for the leading edge; it acts only when the
  // input may be sent at once, like the swipe action it previews.
  bool sendNowEnabled = false;
  friend bool operator==(const PendingQueuePreviewRow&, const PendingQueuePreviewRow&) = default;
};

class PendingQueueState {
 public:
  enum class Action { save, retry, withdraw, cancelInput, retryAttachment, removeAttachment, sendNow, move };

  // One call to the owner that the view waits for.
  struct Ticket {
    Action action = Action::save;
    std::string itemID;
    std::string attachmentID;
    std::string text;  // the editor's text, for a save
    std::vector<std::string> order;  // for a move
    std::uint64_t serial = 0;
  };

  PendingQueueState(std::vector<domain::QueuedInput> items, std::optional<PendingQueueActions> actions,
                    std::optional<std::string> initialEditingID, std::set<std::string> sendNowEligibleIDs,
                    std::optional<RevealedActions> revealedActions);

  // The owner's new values; the view state stays.
  void update(std::vector<domain::QueuedInput> items, std::optional<PendingQueueActions> actions,
              std::set<std::string> sendNowEligibleIDs, std::optional<RevealedActions> revealedActions);

  const std::vector<domain::QueuedInput>& items() const { return items_; }
  const std::optional<PendingQueueActions>& actions() const { return actions_; }
  const std::optional<std::string>& editingID() const { return editingID_; }
  const std::string& editText() const { return editText_; }
  void setEditText(std::string text) { editText_ = std::move(text); }
  const std::optional<std::string>& retryID() const { return retryID_; }
  bool retrying() const { return retrying_; }
  const std::optional<LocalizedText>& actionError() const { return actionError_; }
  std::optional<RevealedActions> revealedActions() const { return revealedActions_; }
  // The entries can be dragged into another order: the owner takes moves
  // and there is more than one.
  bool reorderable() const { return actions_ && actions_->onMove && items_.size() > 1; }

  // The panel's accessibility label: "composer.a11y.queue" with the number of
  // inputs listed.
  LocalizedText accessibilityLabel() const;

  std::vector<PendingQueueRow> rows() const;
  std::optional<PendingQueuePreviewRow> previewRow() const;
  // Whether the editor's text (with the edited input's attachments) may be saved.
  bool canSave() const;

  // Opens the editor on a waiting input with its current text.
  bool startEditing(std::string_view itemID);
  // Closes the editor (its text stays) and clears the error line.
  void cancelEditing();

  // The resend confirmation: asked for by a row's resend button, dismissed by
  // either of its buttons or any other dismissal.
  bool requestResend(std::string_view itemID);
  void dismissResend();

  // Each returns the call to make, or none (an error line may have been set
  // for an action that has no callback to call).
  std::optional<Ticket> beginSave();
  std::optional<Ticket> beginConfirmedResend();
  std::optional<Ticket> beginWithdraw(std::string_view itemID);
  std::optional<Ticket> beginCancelInput(std::string_view itemID);
  std::optional<Ticket> beginRetryAttachment(std::string_view itemID, std::string_view attachmentID);
  std::optional<Ticket> beginRemoveAttachment(std::string_view itemID, std::string_view attachmentID);
  std::optional<Ticket> beginSendNow(std::string_view itemID);
  std::optional<Ticket> beginDrag(const std::set<std::size_t>& sources, std::size_t destination);
  std::optional<Ticket> beginMoveBy(int offset, std::string_view itemID);

  // The owner's answer to a ticket's call (ignored for send-now and moves).
  void finish(const Ticket& ticket, bool succeeded);

 private:
  const domain::QueuedInput* firstItem(std::string_view id) const;
  const domain::QueuedInput* firstWaiting() const;
  bool offersSendNow(const domain::QueuedInput& item) const;
  bool offersWithdraw(const domain::QueuedInput& item) const;
  bool offersResend(const domain::QueuedInput& item) const;
  std::optional<PendingAttachmentLine> attachmentLine(const domain::QueuedInput& item,
                                                      const domain::InputAttachment& attachment) const;
  bool pending(Action action, std::string_view itemID, std::string_view attachmentID = {}) const;
  std::optional<Ticket> start(Action action, std::string itemID, std::string attachmentID = {});

  std::vector<domain::QueuedInput> items_;
  std::optional<PendingQueueActions> actions_;
  std::set<std::string> sendNowEligibleIDs_;
  std::optional<RevealedActions> revealedActions_;
  std::optional<std::string> editingID_;
  std::string editText_;
  std::optional<std::string> retryID_;
  bool retrying_ = false;
  std::optional<LocalizedText> actionError_;
  std::vector<Ticket> waiting_;  // calls that await the owner's answer
  std::uint64_t nextSerial_ = 1;
};

}  // namespace varn::ui::conversation
