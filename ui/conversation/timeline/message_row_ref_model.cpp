/*
 * Decides which of two child models one timeline row hands to QML, the message row or the group's
 * card, and emits changed() when that choice or the object behind it differs. The show calls set
 * the flags that messageRow() and groupCard() read; a child already made is kept and updated in
 * place, so its state outlasts a switch. Beside that, watch() observes the row's display entries,
 * and a change of their live-refresh time leads through one queued check to pulsed().
 */
#include "ui/conversation/timeline/message_row_ref_model.h"

#include <QMetaObject>
#include <QPointer>
#include <QQmlEngine>

#include <utility>

#include "ui/conversation/conversation_environment.h"
#include "ui/theme/typography.h"

namespace varn::ui::conversation {

// --- the reply actions ---

AgentReplyActionsModel::AgentReplyActionsModel(ConversationEnvironment* environment, QObject* parent)
    : QObject(parent), environment_(environment) {}

void AgentReplyActionsModel::setRow(std::optional<domain::AssistantActionRow> row) {
  // An equal row emits nothing, so the owner may pass the actions at every refresh without QML
  // reading the properties again.
  if (row == row_) return;
  row_ = std::move(row);
  Q_EMIT changed();
}

QString AgentReplyActionsModel::clock() const { return row_ && row_->clock ? qs(*row_->clock) : QString(); }

double AgentReplyActionsModel::scaled(double points, double textScale) {
  const FontToken& caption2 = typography::fine;
  // Scales by the ratio of the text's present size to its base size: with text at 1.5 times its
  // base, a 22 point hit area becomes 33.
  return points * pointSize(caption2, textScale) / basePointSize(TextStyle::caption2);
}

void AgentReplyActionsModel::copy() const {
  // Without an environment, a row or a text the pasteboard keeps what it had.
  if (environment_ && row_ && row_->copyText) environment_->writePasteboard(*row_->copyText);
}

void AgentReplyActionsModel::share() const {
  if (environment_ && row_ && row_->sharePrompt) environment_->writePasteboard(*row_->sharePrompt);
}

// --- the row ---

MessageRowRefModel::MessageRowRefModel(std::string messageID, ConversationEnvironment* environment,
                                       const ViewTasks& tasks, std::shared_ptr<UserMessageExpansionHistory> history,
                                       QObject* parent)
    : QObject(parent),
      messageID_(std::move(messageID)),
      environment_(environment),
      tasks_(tasks),
      history_(std::move(history)),
      actions_(new AgentReplyActionsModel(environment, this)) {
  QQmlEngine::setObjectOwnership(actions_, QQmlEngine::CppOwnership);
}

// The entries are shared and may outlive this row, so its observers are taken off them here.
MessageRowRefModel::~MessageRowRefModel() { unwatch(); }

QObject* MessageRowRefModel::row() const { return messageRow(); }

QObject* MessageRowRefModel::group() const { return groupCard(); }

QString MessageRowRefModel::identifier() const { return QStringLiteral("message-") + qs(messageID_); }

void MessageRowRefModel::showMessage(MessageRowInputs inputs, const std::function<MessageRowCallbacks()>& callbacks,
                                     std::optional<domain::AssistantActionRow> actions) {
  // True on the very first call too, since a new row starts out showing nothing. A message row is
  // therefore never made without changed() following.
  const bool switched = showsGroup_ || showsNothing_;
  showsGroup_ = false;
  showsNothing_ = false;
  if (row_) {
    row_->update(std::move(inputs));
  } else {
    // The callbacks are asked for here alone; those passed with later calls are not used while
    // this row lives.
    row_ = std::make_unique<MessageRowModel>(std::move(inputs), callbacks(), environment_, tasks_, history_);
    QQmlEngine::setObjectOwnership(row_.get(), QQmlEngine::CppOwnership);
  }
  actions_->setRow(std::move(actions));
  if (switched) Q_EMIT changed();
}

void MessageRowRefModel::showGroup(const diff::FileEditsAggregation::Group& group,
                                   const std::function<std::optional<FileEditsCardModel::Binding>()>& binding,
                                   ArchivedToolFiles archived) {
  const bool switched = !showsGroup_ || showsNothing_;
  showsGroup_ = true;
  showsNothing_ = false;
  // The owner keeps a group's disclosure under its first call: another
  // first call is another group.
  std::string firstCall = group.items.empty() ? std::string() : group.items.front().model.callID;
  bool made = false;
  // The test for a card comes first because a group without items has an empty first call, which
  // equals the initial groupFirstCall_. A group that grows from calls a, b to a, b, c keeps its
  // card; one that now starts with b gets a new one.
  if (!group_ || firstCall != groupFirstCall_) {
    groupFirstCall_ = std::move(firstCall);
    group_ = std::make_unique<FileEditsCardModel>(group, binding(), archived, environment_, tasks_);
    QQmlEngine::setObjectOwnership(group_.get(), QQmlEngine::CppOwnership);
    made = true;
  } else {
    group_->update(group, std::move(archived));
  }
  actions_->setRow(std::nullopt);
  // A card replaced while a group was already showing is no switch, yet QML must still read the
  // new pointer.
  if (switched || made) Q_EMIT changed();
}

void MessageRowRefModel::showNothing() {
  if (showsNothing_) return;
  showsNothing_ = true;
  showsGroup_ = false;
  actions_->setRow(std::nullopt);
  Q_EMIT changed();
}

void MessageRowRefModel::watch(std::vector<std::shared_ptr<renderer::DisplayEntry>> entries) {
  // An empty list equals the initial entries_, so watching_ lets the first call through even then.
  if (watching_ && entries == entries_) return;
  watching_ = true;
  unwatch();
  entries_ = std::move(entries);
  const QPointer<MessageRowRefModel> self(this);
  for (const std::shared_ptr<renderer::DisplayEntry>& entry : entries_) {
    // A null entry has nothing to observe but stays in entries_, which is what the check reads.
    if (!entry) continue;
    const renderer::DisplayEntry::Token token = entry->observe([self](renderer::DisplayEntry::Member member) {
      if (self && member == renderer::DisplayEntry::Member::liveRefreshTime) self->queueMarksCheck();
    });
    // The pair holds the entry itself, which keeps it alive until unwatch() has given its token
    // back.
    watched_.emplace_back(entry, token);
  }
  // Once when the row is first shown, and whenever its messages change.
  queueMarksCheck();
}

void MessageRowRefModel::unwatch() {
  for (auto& [entry, token] : watched_) entry->unobserve(token);
  watched_.clear();
}

void MessageRowRefModel::queueMarksCheck() {
  // An entry is marked in the middle of the model's operation: the marks
  // are consumed once it has ended, one check for all of them.
  if (checkQueued_) return;
  checkQueued_ = true;
  const QPointer<MessageRowRefModel> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self) return;
        // Cleared before the check, so a mark set while pulsed() is being handled can queue
        // another one. The check reads entries_ as they are now, not as they were when it was
        // queued.
        self->checkQueued_ = false;
        const bool reduceMotion = self->environment_ && self->environment_->reduceMotion();
        if (self->refresh_.marksChanged(self->entries_, reduceMotion)) Q_EMIT self->pulsed();
      },
      Qt::QueuedConnection);
}

}  // namespace varn::ui::conversation
