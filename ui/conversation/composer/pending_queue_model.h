#pragma once
// The pending queue's view model: the rows PendingQueueState derives, as
// maps QML draws, and the actions that await the owner's callbacks as tasks
// on the interface thread's executor. A task outlives its row and the view;
// it writes its answer back only while this model lives.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/conversation/composer/pending_queue_rules.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

class PendingQueueModel : public QObject {
  Q_OBJECT
  // Per entry: {id, text, hostID, editing, statusText, showsResend,
  // resendEnabled, showsSendNow, sendNowEnabled, showsWithdraw,
  // withdrawEnabled, showsEdit, canMoveUp, canMoveDown, attachments}, each
  // attachment {id, ref, name, mimeType, stateText, showsRetry, retryEnabled,
  // secondButton ("", "cancelInput" or "remove"), secondButtonEnabled}.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  // {id, text, edge ("leading"/"trailing"), sendNowEnabled}, or empty.
  Q_PROPERTY(QVariantMap previewRow READ previewRow NOTIFY changed)
  Q_PROPERTY(QString actionError READ actionError NOTIFY changed)
  Q_PROPERTY(QString editingId READ editingId NOTIFY changed)
  Q_PROPERTY(QString editText READ editText WRITE setEditText NOTIFY changed)
  Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
  Q_PROPERTY(bool resendConfirmationShown READ resendConfirmationShown NOTIFY changed)
  Q_PROPERTY(bool retrying READ retrying NOTIFY changed)
  Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY changed)

 public:
  PendingQueueModel(std::vector<domain::QueuedInput> items, std::optional<PendingQueueActions> actions,
                    std::optional<std::string> initialEditingID, std::set<std::string> sendNowEligibleIDs,
                    std::optional<RevealedActions> revealedActions, const ViewTasks& tasks,
                    QObject* parent = nullptr);

  // The owner's new values (after it applied a change); the view state stays.
  void update(std::vector<domain::QueuedInput> items, std::optional<PendingQueueActions> actions,
              std::set<std::string> sendNowEligibleIDs, std::optional<RevealedActions> revealedActions);

  const PendingQueueState& state() const { return state_; }

  QVariantList rows() const;
  QVariantMap previewRow() const;
  QString actionError() const;
  QString editingId() const { return state_.editingID() ? qs(*state_.editingID()) : QString(); }
  QString editText() const { return qs(state_.editText()); }
  void setEditText(const QString& text);
  bool canSave() const { return state_.canSave(); }
  bool resendConfirmationShown() const { return state_.retryID().has_value(); }
  bool retrying() const { return state_.retrying(); }
  QString accessibilityLabel() const;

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
  // The accessibility actions: -1 moves up, +1 down.
  Q_INVOKABLE void moveBy(int offset, const QString& itemID);

 Q_SIGNALS:
  void changed();

 private:
  void run(std::optional<PendingQueueState::Ticket> ticket);

  PendingQueueState state_;
  ViewTasks tasks_;
};

}  // namespace varn::ui::conversation
