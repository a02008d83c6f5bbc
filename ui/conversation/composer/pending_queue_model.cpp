/*
 * Joins the queue's state object to QML: invokable methods ask state_ to begin an action, and a
 * ticket that comes back is run as a task. run publishes first, then awaits the owner's callback,
 * hands the answer to state_.finish and publishes again. publish rebuilds the row maps from
 * state_.rows() and feeds them to keyed list models, looking up each attachment's strip in
 * strips_. For that reason followStrips has to run before publish when the items or the channel
 * change. Models and strips that fall out of use are deleted later rather than at once, since
 * delegates may still point at them.
 */
#include "ui/conversation/composer/pending_queue_model.h"

#include <QPointer>
#include <QQmlEngine>

#include <cmath>

#include "support/task_handle.h"
#include "ui/conversation/shown_marks.h"
#include "ui/conversation/shown_text_rules.h"
#include "ui/conversation/variant_list_model.h"

namespace varn::ui::conversation {

namespace {

// A line without that text has no key: it shows nothing, not a lookup of "".
QString resolvedKey(std::string_view key) { return key.empty() ? QString() : keyText(key); }

QString buttonName(PendingAttachmentButton button) {
  switch (button) {
    case PendingAttachmentButton::cancelInput: return QStringLiteral("cancelInput");
    case PendingAttachmentButton::remove: return QStringLiteral("remove");
    case PendingAttachmentButton::none: break;
  }
  return {};
}

// The owner's call for one ticket, made inside the task so that the callback
// it copies lives as long as the task.
support::Task<bool> call(PendingQueueActions actions, PendingQueueState::Ticket ticket) {
  using Action = PendingQueueState::Action;
  // Withdraw and cancelInput share onCancel; they stay apart as actions so that a failure can show
  // a different error text. A value outside the enum ends as false, which finish takes as a
  // failure.
  switch (ticket.action) {
    case Action::save: co_return co_await actions.onEdit(ticket.itemID, ticket.text);
    case Action::retry: co_return co_await actions.onRetry(ticket.itemID);
    case Action::withdraw:
    case Action::cancelInput: co_return co_await actions.onCancel(ticket.itemID);
    case Action::retryAttachment: co_return co_await actions.onRetryAttachment(ticket.itemID, ticket.attachmentID);
    case Action::removeAttachment: co_return co_await actions.onRemoveAttachment(ticket.itemID, ticket.attachmentID);
    case Action::sendNow: co_return co_await actions.onSendNowItemID(ticket.itemID);
    case Action::move: co_return co_await actions.onMove(ticket.order);
  }
  co_return false;
}

// What an entry and an attachment line show, under the names the list
// models and the maps share.
QVariantMap entryValues(const PendingQueueRow& row) {
  // A character draws a few of the marks stacked on it, the rest as one.
  const ShownText text = ShownTextRules::stackedMarksShown(row.text);
  // The shown flag says whether a button exists, the enabled flag whether it takes a press: with
  // showsWithdraw and withdrawPending both true the button stays in place but is disabled. "key"
  // and "files", or "id" and "attachments", are added by the caller.
  return QVariantMap{{"text", qs(text.text)},
                     {"textMarks", QVariant::fromValue(shownMarks(text))},
                     {"hostID", qs(row.hostID)},
                     {"editing", row.editing},
                     {"statusText", resolvedKey(row.statusText)},
                     {"showsResend", row.showsResend},
                     {"resendEnabled", row.resendEnabled},
                     {"showsSendNow", row.showsSendNow},
                     {"sendNowEnabled", row.showsSendNow && !row.sendNowPending},
                     {"showsWithdraw", row.showsWithdraw},
                     {"withdrawEnabled", row.showsWithdraw && !row.withdrawPending},
                     {"showsEdit", row.showsEdit},
                     {"canMoveUp", row.canMoveUp},
                     {"canMoveDown", row.canMoveDown}};
}

// strip may be null, when no strip is held for the line. secondButtonEnabled is true also for a
// line without a second button, so it means something only together with showsSecondButton.
QVariantMap lineValues(const PendingAttachmentLine& line, QObject* strip) {
  return QVariantMap{{"ref", qs(line.ref)},
                     {"name", qs(line.name)},
                     {"mimeType", qs(line.mimeType)},
                     {"strip", QVariant::fromValue(strip)},
                     {"stateText", resolvedKey(line.stateText)},
                     {"showsRetry", line.showsRetry},
                     {"retryEnabled", line.showsRetry && !line.retryPending},
                     {"secondButton", buttonName(line.secondButton)},
                     {"showsSecondButton", line.secondButton != PendingAttachmentButton::none},
                     {"secondButtonCancels", line.secondButton == PendingAttachmentButton::cancelInput},
                     {"secondButtonEnabled", !line.secondButtonPending}};
}

// Has to list the keys entryValues writes plus "key" and "files", which publish adds; a value
// added to the map needs its name here too to be a declared role.
const QStringList& entryRoles() {
  static const QStringList roles{
      QStringLiteral("key"),           QStringLiteral("text"),          QStringLiteral("textMarks"),
      QStringLiteral("hostID"),
      QStringLiteral("editing"),       QStringLiteral("statusText"),    QStringLiteral("showsResend"),
      QStringLiteral("resendEnabled"), QStringLiteral("showsSendNow"),  QStringLiteral("sendNowEnabled"),
      QStringLiteral("showsWithdraw"), QStringLiteral("withdrawEnabled"), QStringLiteral("showsEdit"),
      QStringLiteral("canMoveUp"),     QStringLiteral("canMoveDown"),   QStringLiteral("files")};
  return roles;
}

const QStringList& lineRoles() {
  static const QStringList roles{
      QStringLiteral("key"),          QStringLiteral("ref"),          QStringLiteral("name"),
      QStringLiteral("mimeType"),     QStringLiteral("strip"),        QStringLiteral("stateText"),
      QStringLiteral("showsRetry"),   QStringLiteral("retryEnabled"), QStringLiteral("secondButton"),
      QStringLiteral("showsSecondButton"), QStringLiteral("secondButtonCancels"),
      QStringLiteral("secondButtonEnabled")};
  return roles;
}

}  // namespace

PendingQueueModel::PendingQueueModel(std::vector<domain::QueuedInput> items,
                                     std::optional<PendingQueueActions> actions,
                                     std::optional<std::string> initialEditingID,
                                     std::set<std::string> sendNowEligibleIDs,
                                     std::optional<RevealedActions> revealedActions, const ViewTasks& tasks,
                                     QObject* parent)
    : QObject(parent),
      state_(std::move(items), std::move(actions), std::move(initialEditingID), std::move(sendNowEligibleIDs),
             revealedActions),
      tasks_(tasks),
      entries_(new VariantListModel(this)) {
  entries_->declareRoles(entryRoles());
  followStrips();
  publish();
}

// Defined here because the conversion to QObject* needs the full VariantListModel, which the
// header only declares.
QObject* PendingQueueModel::entries() const { return entries_; }

void PendingQueueModel::publish() {
  // The old map is set aside and files_ refilled from it: a row that stays takes its list model
  // back, and what is left in kept at the end belongs to inputs that are gone.
  auto kept = std::move(files_);
  files_.clear();
  const QString key = QStringLiteral("key");
  QVariantList entries;
  for (const PendingQueueRow& row : state_.rows()) {
    // The reference is to the map's own slot, null on first sight of the id, so assigning files
    // below stores the model in files_. A second row with the same id finds the slot filled and
    // uses the same model.
    VariantListModel*& files = files_[row.id];
    if (!files) {
      if (auto found = kept.find(row.id); found != kept.end()) {
        files = found->second;
        kept.erase(found);
      } else {
        files = new VariantListModel(this);
        files->declareRoles(lineRoles());
      }
    }
    QVariantList lines;
    for (const PendingAttachmentLine& line : row.attachments) {
      QVariantMap values = lineValues(line, strip(row.id, line.id));
      values.insert(key, qs(line.id));
      lines.push_back(values);
    }
    files->setKeyed(lines, key);
    QVariantMap values = entryValues(row);
    values.insert(key, qs(row.id));
    values.insert(QStringLiteral("files"), QVariant::fromValue(static_cast<QObject*>(files)));
    entries.push_back(values);
  }
  entries_->setKeyed(entries, key);
  // The lines of the inputs that left go after the rows the view let go of.
  for (const auto& [id, files] : kept) files->deleteLater();
  Q_EMIT changed();
}

void PendingQueueModel::setAttachmentChannel(std::shared_ptr<surfaces::AttachmentResourceChannel> channel) {
  // The same channel leaves the strips alone; starting them again would load their pictures anew.
  if (channel == channel_) return;
  channel_ = std::move(channel);
  // The lines' pictures come from the new channel: every strip starts again.
  retire(std::move(strips_));
  strips_.clear();
  followStrips();
  publish();
}

void PendingQueueModel::followStrips() {
  auto kept = std::move(strips_);
  strips_.clear();
  for (const PendingQueueRow& row : state_.rows()) {
    for (const PendingAttachmentLine& line : row.attachments) {
      const std::pair<std::string, std::string> key{row.id, line.id};
      if (strips_.contains(key)) continue;  // an attachment listed twice keeps its first strip
      std::unique_ptr<AttachmentStripModel> strip;
      if (auto found = kept.find(key); found != kept.end()) {
        strip = std::move(found->second);
      } else {
        // Only a new pair of ids builds a strip. One that is carried over keeps the channel and
        // host it was built with, which is why a changed channel retires them all first.
        strip = std::make_unique<AttachmentStripModel>(
            AttachmentSource{channel_, row.hostID, std::string(AttachmentStrip::kOutboxEcosystem)},
            AttachmentLoadState::loading, true, tasks_);
        // The strip is given no QObject parent here and the unique_ptr owns it; without this call
        // a QML engine could claim it and delete it as well.
        QQmlEngine::setObjectOwnership(strip.get(), QQmlEngine::CppOwnership);
      }
      strip->update({AttachmentStripItem{line.ref, line.name, line.mimeType, std::nullopt, std::nullopt, std::nullopt}});
      strips_.emplace(key, std::move(strip));
    }
  }
  retire(std::move(kept));
}

void PendingQueueModel::retire(Strips strips) {
  // After the delegates the view let go of, which still show them: deleted
  // later, in the order they were let go (and with this model at the latest).
  for (auto& [key, strip] : strips) {
    if (!strip) continue;  // taken on by a line that stays
    // Ownership passes from the unique_ptr to the QObject parent before deleteLater, so there is
    // one deletion: by the event loop, or by this model's destructor if that comes first.
    QObject* going = strip.release();
    going->setParent(this);
    going->deleteLater();
  }
}

AttachmentStripModel* PendingQueueModel::strip(const std::string& itemID, const std::string& attachmentID) const {
  const auto found = strips_.find({itemID, attachmentID});
  return found == strips_.end() ? nullptr : found->second.get();
}

void PendingQueueModel::update(std::vector<domain::QueuedInput> items, std::optional<PendingQueueActions> actions,
                               std::set<std::string> sendNowEligibleIDs,
                               std::optional<RevealedActions> revealedActions) {
  // State first, since followStrips and publish both read state_.rows(). The edit text, open
  // tickets and the error line survive this call.
  state_.update(std::move(items), std::move(actions), std::move(sendNowEligibleIDs), revealedActions);
  followStrips();
  publish();
}

// Built anew on each call from the same helpers as the list models, but under "id" and
// "attachments" in place of "key" and "files".
QVariantList PendingQueueModel::rows() const {
  QVariantList rows;
  for (const PendingQueueRow& row : state_.rows()) {
    QVariantList attachments;
    for (const PendingAttachmentLine& line : row.attachments) {
      QVariantMap values = lineValues(line, strip(row.id, line.id));
      values.insert(QStringLiteral("id"), qs(line.id));
      attachments.push_back(values);
    }
    QVariantMap values = entryValues(row);
    values.insert(QStringLiteral("id"), qs(row.id));
    values.insert(QStringLiteral("attachments"), attachments);
    rows.push_back(values);
  }
  return rows;
}

bool PendingQueueModel::picturesSettled() const {
  for (const auto& [key, shown] : strips_) {
    for (const auto& cell : shown->cellModels()) {
      if (AttachmentStrip::isImageContent(cell->item().mimeType) && cell->loadState() == AttachmentLoadState::loading) {
        return false;
      }
    }
  }
  return true;
}

QVariantMap PendingQueueModel::previewRow() const {
  const auto row = state_.previewRow();
  if (!row) return {};
  const ShownText text = ShownTextRules::stackedMarksShown(row->text);
  return QVariantMap{{"id", qs(row->id)},
                     {"text", qs(text.text)},
                     {"textMarks", QVariant::fromValue(shownMarks(text))},
                     {"edge", row->edge == RevealedActions::leading ? QStringLiteral("leading")
                                                                    : QStringLiteral("trailing")},
                     {"leading", row->edge == RevealedActions::leading},
                     {"sendNowEnabled", row->sendNowEnabled}};
}

QString PendingQueueModel::actionError() const {
  const auto& error = state_.actionError();
  return error ? qs(error->resolved()) : QString();
}

QString PendingQueueModel::accessibilityLabel() const {
  return qs(state_.accessibilityLabel().resolved());
}

void PendingQueueModel::setEditText(const QString& text) {
  if (text == editText()) return;
  state_.setEditText(us(text));
  // Rows carry the item's own text, not the edit text, so the lists need no publish; changed alone
  // makes canSave and editText read again.
  Q_EMIT changed();
}

void PendingQueueModel::startEditing(const QString& itemID) {
  if (state_.startEditing(us(itemID))) publish();
}

void PendingQueueModel::cancelEditing() {
  state_.cancelEditing();
  publish();
}

void PendingQueueModel::save() { run(state_.beginSave()); }

void PendingQueueModel::requestResend(const QString& itemID) {
  if (state_.requestResend(us(itemID))) publish();
}

void PendingQueueModel::confirmResend() { run(state_.beginConfirmedResend()); }

void PendingQueueModel::dismissResend() {
  state_.dismissResend();
  publish();
}

void PendingQueueModel::withdraw(const QString& itemID) { run(state_.beginWithdraw(us(itemID))); }

void PendingQueueModel::cancelInput(const QString& itemID) { run(state_.beginCancelInput(us(itemID))); }

void PendingQueueModel::retryAttachment(const QString& itemID, const QString& attachmentID) {
  run(state_.beginRetryAttachment(us(itemID), us(attachmentID)));
}

void PendingQueueModel::removeAttachment(const QString& itemID, const QString& attachmentID) {
  run(state_.beginRemoveAttachment(us(itemID), us(attachmentID)));
}

void PendingQueueModel::sendNow(const QString& itemID) { run(state_.beginSendNow(us(itemID))); }

void PendingQueueModel::dragMove(const QVariantList& sources, int destination) {
  std::set<std::size_t> offsets;
  for (const QVariant& source : sources) {
    bool ok = false;
    const int offset = source.toInt(&ok);
    // Anything that is not a non-negative number is left out, and the set removes repeats and puts
    // the rest in list order. A destination past the end is not refused here; movedOrder caps it
    // at the row count.
    if (ok && offset >= 0) offsets.insert(static_cast<std::size_t>(offset));
  }
  if (offsets.empty() || destination < 0) return;
  run(state_.beginDrag(offsets, static_cast<std::size_t>(destination)));
}

void PendingQueueModel::dropRow(int index, const QVariantList& middles, double pointerY) {
  const auto& items = state_.items();
  // A NaN pointer would compare false with every middle and read as a drop at the top.
  if (index < 0 || static_cast<std::size_t>(index) >= items.size() || !std::isfinite(pointerY)) return;
  std::vector<double> points;
  for (const QVariant& middle : middles) points.push_back(middle.toDouble());
  const std::size_t destination = PendingQueue::dropDestination(points, pointerY);
  const auto from = static_cast<std::size_t>(index);
  // The destination counts gaps between the original rows. With middles 20, 60 and 100, a pointer
  // at 70 gives 2: row 1 stays where it is, as 2 is its own lower edge, while row 0 moves to
  // between rows 1 and 2.
  if (destination == from || destination == from + 1) return;  // it lands where it stood
  run(state_.beginDrag({from}, destination));
}

std::pair<int, int> PendingQueueModel::swipeActions(const std::string& itemID) const {
  for (const PendingQueueRow& row : state_.rows()) {
    if (row.id != itemID) continue;
    // A row being edited shows no buttons, and 0 on both sides makes the swipe rules clamp its
    // offset to 0. The trailing count is 2 with withdraw and edit, so the line opens twice as far.
    if (row.editing) return {0, 0};
    return {row.showsSendNow ? 1 : 0, row.showsWithdraw ? (row.showsEdit ? 2 : 1) : 0};
  }
  return {0, 0};
}

double PendingQueueModel::swipeFollowed(const QString& itemID, double offset, double rowWidth) const {
  const auto [leading, trailing] = swipeActions(us(itemID));
  return PendingQueueSwipe::followed(offset, rowWidth, leading, trailing);
}

QVariantMap PendingQueueModel::swipeReleased(const QString& itemID, double offset, double rowWidth) {
  const std::string id = us(itemID);
  const auto [leading, trailing] = swipeActions(id);
  const auto release = PendingQueueSwipe::released(offset, rowWidth, leading, trailing);
  // Built before the action starts, so the answer rests on the buttons the row had when the finger
  // lifted. A full swipe gives offset 0: the line goes back while the action waits.
  const QVariantMap answer{{"release", QString::fromLatin1(PendingQueueSwipe::releaseName(release))},
                           {"offset", PendingQueueSwipe::restingOffset(release, leading, trailing)}};
  if (release == PendingQueueSwipe::Release::runLeading) run(state_.beginSendNow(id));
  if (release == PendingQueueSwipe::Release::runTrailing) run(state_.beginWithdraw(id));
  return answer;
}

void PendingQueueModel::moveBy(int offset, const QString& itemID) { run(state_.beginMoveBy(offset, us(itemID))); }

void PendingQueueModel::run(std::optional<PendingQueueState::Ticket> ticket) {
  // Even a refused action may have written the error line.
  publish();
  // By now the ticket is in the state's waiting list, so a button it belongs to was already drawn
  // disabled by the publish above.
  if (!ticket || !state_.actions()) return;
  // The task takes copies of the callbacks and the ticket, since update may replace the actions
  // and the row may vanish while it waits. The QPointer turns null if this model is destroyed in
  // that time, and the answer is then dropped.
  support::spawn(tasks_.main, [guard = QPointer<PendingQueueModel>(this), actions = *state_.actions(),
                               ticket = std::move(*ticket)]() -> support::Task<void> {
    const bool succeeded = co_await call(actions, ticket);
    if (!guard) co_return;
    guard->state_.finish(ticket, succeeded);
    guard->publish();
  });
}

}  // namespace varn::ui::conversation
