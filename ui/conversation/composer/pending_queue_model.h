#pragma once
// The pending queue's view model: the rows PendingQueueState derives, as a
// keyed list model QML draws, and the actions that await the owner's
// callbacks as tasks on the interface thread's executor. A task outlives its
// row and the view; it writes its answer back only while this model lives.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/conversation/composer/attachment_strip_model.h"
#include "ui/conversation/composer/pending_queue_rules.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

class VariantListModel;

class PendingQueueModel : public QObject {
  Q_OBJECT
  // The entries as a list model keyed by input, one row per entry: an
  // owner's change or an action inserts, moves, removes or changes only the
  // rows it touches, so the delegates of the others live on (a list laid
  // out anew under a moving drawer is what a view must never see). Roles:
  // key (the input's id), text, hostID, editing, statusText, showsResend,
  // resendEnabled, showsSendNow, sendNowEnabled, showsWithdraw,
  // withdrawEnabled, showsEdit, canMoveUp, canMoveDown, and files: the
  // entry's attachment lines, a list model of their own kept while the
  // input stays, keyed by attachment, with the roles key, ref, name,
  // mimeType, strip, stateText, showsRetry, retryEnabled, secondButton,
  // showsSecondButton, secondButtonCancels, secondButtonEnabled. `strip` is
  // the attachment's one-cell `AttachmentStripModel` loading from the
  // outbox, kept while the input keeps the attachment (a change of its state
  // loads nothing again).
  Q_PROPERTY(QObject* entries READ entries CONSTANT)
  // {id, text, edge ("leading"/"trailing"), leading (the same as a flag),
  // sendNowEnabled}, or empty.
  Q_PROPERTY(QVariantMap previewRow READ previewRow NOTIFY changed)
  Q_PROPERTY(QString actionError READ actionError NOTIFY changed)
  Q_PROPERTY(QString editingId READ editingId NOTIFY changed)
  Q_PROPERTY(QString editText READ editText WRITE setEditText NOTIFY changed)
  Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
  Q_PROPERTY(bool resendConfirmationShown READ resendConfirmationShown NOTIFY changed)
  Q_PROPERTY(bool retrying READ retrying NOTIFY changed)
  Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY changed)
  // The entries can be dragged by their handles into another order.
  Q_PROPERTY(bool reorderable READ reorderable NOTIFY changed)

 public:
  PendingQueueModel(std::vector<domain::QueuedInput> items, std::optional<PendingQueueActions> actions,
                    std::optional<std::string> initialEditingID, std::set<std::string> sendNowEligibleIDs,
                    std::optional<RevealedActions> revealedActions, const ViewTasks& tasks,
                    QObject* parent = nullptr);

  // The owner's new values (after it applied a change); the view state stays.
  void update(std::vector<domain::QueuedInput> items, std::optional<PendingQueueActions> actions,
              std::set<std::string> sendNowEligibleIDs, std::optional<RevealedActions> revealedActions);

  const PendingQueueState& state() const { return state_; }
  // Where the attachment lines fetch their pictures (none: they show
  // placeholders); another channel starts every line's strip again.
  void setAttachmentChannel(std::shared_ptr<surfaces::AttachmentResourceChannel> channel);

  QObject* entries() const;
  // The same entries as maps: {id, text, hostID, editing, statusText,
  // showsResend, resendEnabled, showsSendNow, sendNowEnabled, showsWithdraw,
  // withdrawEnabled, showsEdit, canMoveUp, canMoveDown, attachments}, each
  // attachment {id, ref, name, mimeType, strip, stateText, showsRetry,
  // retryEnabled, secondButton ("", "cancelInput" or "remove"),
  // showsSecondButton, secondButtonCancels, secondButtonEnabled}.
  QVariantList rows() const;
  // Every attachment line's picture has loaded or failed (a file that is no
  // picture has nothing to load).
  bool picturesSettled() const;
  QVariantMap previewRow() const;
  QString actionError() const;
  QString editingId() const { return state_.editingID() ? qs(*state_.editingID()) : QString(); }
  QString editText() const { return qs(state_.editText()); }
  void setEditText(const QString& text);
  bool canSave() const { return state_.canSave(); }
  bool resendConfirmationShown() const { return state_.retryID().has_value(); }
  bool retrying() const { return state_.retrying(); }
  QString accessibilityLabel() const;
  bool reorderable() const { return state_.reorderable(); }

  Q_INVOKABLE void startEditing(const QString& itemID);
  Q_INVOKABLE void cancelEditing();
  Q_INVOKABLE void save();
  Q_INVOKABLE void requestResend(const QString& itemID);
  Q_INVOKABLE void confirmResend();
  Q_INVOKABLE void dismissResend();
  Q_INVOKABLE void withdraw(const QString& itemID);
  Q_INVOKABLE void cancelInput(const QString& itemID);
  Q_INVOKABLE void retryAttachment(const QString& itemID, const QString& attachmentID);
  Q_INVOKABLE void removeAttachment(const QString& itemID, const QString& attachmentID);
  Q_INVOKABLE void sendNow(const QString& itemID);
  // A drag: the rows at `sources` land in front of the row that stood at
  // `destination` (the row count moves them to the end).
  Q_INVOKABLE void dragMove(const QVariantList& sources, int destination);
  // A row let go by its handle with the pointer at `pointerY`, `middles`
  // being each entry's vertical middle in the same space: the owner gets
  // the new order unless the row lands where it stood.
  Q_INVOKABLE void dropRow(int index, const QVariantList& middles, double pointerY);
  // A row's swipe as the finger moves: the offset its line is drawn at.
  Q_INVOKABLE double swipeFollowed(const QString& itemID, double offset, double rowWidth) const;
  // The swipe let go: {release ("close", "openLeading", "openTrailing",
  // "runLeading", "runTrailing"), offset (where the line rests)}. A full
  // swipe runs the edge's first action: send now, or withdraw.
  Q_INVOKABLE QVariantMap swipeReleased(const QString& itemID, double offset, double rowWidth);
  // The accessibility actions: -1 moves up, +1 down.
  Q_INVOKABLE void moveBy(int offset, const QString& itemID);

 Q_SIGNALS:
  void changed();

 private:
  void run(std::optional<PendingQueueState::Ticket> ticket);
  // The state changed: the entries follow it, then `changed`.
  void publish();
  // One strip per attachment line, by input and attachment.
  void followStrips();
  AttachmentStripModel* strip(const std::string& itemID, const std::string& attachmentID) const;
  // The actions behind a row's line: send now before it, withdraw and edit after it.
  std::pair<int, int> swipeActions(const std::string& itemID) const;

  PendingQueueState state_;
  ViewTasks tasks_;
  std::shared_ptr<surfaces::AttachmentResourceChannel> channel_;
  using Strips = std::map<std::pair<std::string, std::string>, std::unique_ptr<AttachmentStripModel>>;
  // Lets go of strips no line shows any more.
  void retire(Strips strips);
  Strips strips_;
  VariantListModel* entries_ = nullptr;  // a child
  // Each entry's attachment lines, by input.
  std::map<std::string, VariantListModel*> files_;  // children
};

}  // namespace varn::ui::conversation
