#pragma once
// What one timeline row draws of its messages, as QML sees it: the message
// row, or for a run of tool messages folded into one group the group's card;
// the reply actions under the reply that concludes a turn; and the short
// dimming the row plays when one of its messages was just replaced by a live
// update. The timeline's view model decides what each shows (its rules in
// timeline/message_row_ref.h) and keeps one per row; the QML only draws.
//
// Main thread only.

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/assistant_actions.h"
#include "renderer/display_store.h"
#include "timeline/message_row_ref.h"
#include "ui/conversation/cards/file_edits_card_model.h"
#include "ui/conversation/message/message_row_model.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui {
class ConversationEnvironment;
}

namespace varn::ui::conversation {

// The copy, share and time under a concluding reply. Linux has no share
// sheet: sharing puts the turn's prompt on the pasteboard, from where any
// program takes it.
class AgentReplyActionsModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(bool hasCopy READ hasCopy NOTIFY changed)
  Q_PROPERTY(bool hasShare READ hasShare NOTIFY changed)
  Q_PROPERTY(bool hasClock READ hasClock NOTIFY changed)
  Q_PROPERTY(QString clock READ clock NOTIFY changed)  // shown as it stands, never looked up

 public:
  explicit AgentReplyActionsModel(ConversationEnvironment* environment, QObject* parent = nullptr);

  void setRow(std::optional<domain::AssistantActionRow> row);
  const std::optional<domain::AssistantActionRow>& row() const { return row_; }

  bool shown() const { return row_.has_value(); }
  bool hasCopy() const { return row_ && row_->copyText; }
  bool hasShare() const { return row_ && row_->sharePrompt; }
  bool hasClock() const { return row_ && row_->clock; }
  QString clock() const;

  // A side of the row's glyphs and hit areas given in points at the default
  // text size, grown with the caption 2 text as the text scale grows (22
  // for the hit areas, 20 for the copy glyph, 15 for the share glyph).
  Q_INVOKABLE static double scaled(double points, double textScale);

  // Replaces the pasteboard's contents with the reply's text.
  Q_INVOKABLE void copy() const;
  Q_INVOKABLE void share() const;

 Q_SIGNALS:
  void changed();

 private:
  ConversationEnvironment* environment_;
  std::optional<domain::AssistantActionRow> row_;
};

class MessageRowRefModel : public QObject {
  Q_OBJECT
  // The message row; null for a group row and for a message without a
  // display entry.
  Q_PROPERTY(QObject* row READ row NOTIFY changed)
  // The card of a row's group of tool messages; null for a message row.
  Q_PROPERTY(QObject* group READ group NOTIFY changed)
  // "message-" and the row's message id (a group's anchor).
  Q_PROPERTY(QString identifier READ identifier CONSTANT)
  Q_PROPERTY(QObject* actions READ actions CONSTANT)
  // Grows by one for each dimming to play.
  Q_PROPERTY(int revision READ revision NOTIFY pulsed)

 public:
  // `history` is the screen's memory of expanded user segments, handed to
  // the message row (none: a rebuilt row shows them cut again).
  MessageRowRefModel(std::string messageID, ConversationEnvironment* environment, const ViewTasks& tasks,
                     std::shared_ptr<UserMessageExpansionHistory> history, QObject* parent = nullptr);
  ~MessageRowRefModel() override;

  // The row shows its message with these inputs; the callbacks are taken
  // when the message row is first made.
  void showMessage(MessageRowInputs inputs, const std::function<MessageRowCallbacks()>& callbacks,
                   std::optional<domain::AssistantActionRow> actions);
  // The row shows a group's card (its disclosure the owner's, through
  // `binding`).
  void showGroup(const diff::FileEditsAggregation::Group& group,
                 const std::function<std::optional<FileEditsCardModel::Binding>()>& binding,
                 ArchivedToolFiles archived);
  // The message has no display entry: nothing is drawn.
  void showNothing();
  // The entries of the messages the row draws (null for an id without one):
  // their live-refresh marks are watched, once now and at each change.
  void watch(std::vector<std::shared_ptr<renderer::DisplayEntry>> entries);

  QObject* row() const;
  MessageRowModel* messageRow() const { return showsGroup_ ? nullptr : row_.get(); }
  QObject* group() const;
  FileEditsCardModel* groupCard() const { return showsGroup_ ? group_.get() : nullptr; }
  QString identifier() const;
  QObject* actions() const { return actions_; }
  AgentReplyActionsModel* replyActions() const { return actions_; }
  int revision() const { return static_cast<int>(refresh_.revision()); }

 Q_SIGNALS:
  void changed();
  void pulsed();

 private:
  void unwatch();
  void queueMarksCheck();

  std::string messageID_;
  ConversationEnvironment* environment_;
  ViewTasks tasks_;
  std::shared_ptr<UserMessageExpansionHistory> history_;
  std::unique_ptr<MessageRowModel> row_;
  std::unique_ptr<FileEditsCardModel> group_;
  std::string groupFirstCall_;
  bool showsGroup_ = false;
  bool showsNothing_ = true;
  AgentReplyActionsModel* actions_;
  timeline::TimelineLiveRefresh refresh_;
  std::vector<std::pair<std::shared_ptr<renderer::DisplayEntry>, renderer::DisplayEntry::Token>> watched_;
  std::vector<std::shared_ptr<renderer::DisplayEntry>> entries_;
  bool watching_ = false;
  bool checkQueued_ = false;
};

}  // namespace varn::ui::conversation
