/*
 * Turns a list of subagents into what a picker screen shows, and one chosen subagent's messages
 * into rows that stay the same objects from one fetch to the next. The picker keeps the pushed id
 * apart from the transcript, and `syncTranscript` brings the two together after a push or a new
 * list of children. The transcript leaves fetching to its loader, whose change callback reaches
 * `shown`, where rows are made, updated or retired and `changed` is emitted. A new transcript
 * starts inactive, so nothing is fetched until `setSceneActive(true)`.
 */
#include "ui/conversation/timeline/subagent_picker_model.h"

#include <QPointer>
#include <QQmlEngine>
#include <QVariantMap>

#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "renderer/display_message.h"
#include "ui/conversation/message/message_row_model.h"
#include "ui/conversation/timeline/subagent_rules.h"
#include "ui/conversation/variant_list_model.h"

namespace varn::ui::conversation {

namespace {

// How the transcript draws one message: as the conversation does, read only.
MessageRowInputs transcriptRowInputs(const domain::ChatMessage& message) {
  MessageRowInputs inputs;
  inputs.display = renderer::DisplayMessage::make(message, {});
  // A message still streaming is drawn as the open tail; a later `shown` passes the new state
  // through `update`, which is how the row learns that the stream ended.
  inputs.isOpenTail = message.state == domain::MessageState::streaming;
  inputs.aggregatesTools = false;
  inputs.allowsMessageShare = true;
  return inputs;
}

}  // namespace

// `options_` is filled before the checks, so they test the members and not the moved-from
// parameter. The read function is then copied to the loader, not moved, and `options_` goes on
// supplying the environment and tasks for rows made later.
SubagentTranscriptModel::SubagentTranscriptModel(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), rows_(std::make_unique<VariantListModel>()) {
  if (!options_.read || !options_.tasks.clock) {
    throw std::invalid_argument("SubagentTranscriptModel needs a fetch and the views' tasks");
  }
  // `rows_` belongs to a unique_ptr but is handed to QML through a property, so C++ ownership is
  // set explicitly; otherwise the QML engine's garbage collector could delete it as well. The
  // message rows and the picker's transcript need the same.
  QQmlEngine::setObjectOwnership(rows_.get(), QQmlEngine::CppOwnership);
  SubagentTranscriptLoader::Options loader;
  loader.child = options_.child;
  loader.read = options_.read;
  loader.executor = options_.tasks.main;
  loader.clock = options_.tasks.clock;
  // The callback holds a QPointer, which turns null when this object is destroyed, so a late
  // change from the loader does nothing.
  const QPointer<SubagentTranscriptModel> self(this);
  loader.changed = [self] {
    if (self) self->shown();
  };
  loader_ = std::make_unique<SubagentTranscriptLoader>(std::move(loader));
}

// The loader goes first so that no change arrives while the rest is torn down. The list model goes
// before the message rows because its entries hold plain pointers to them.
SubagentTranscriptModel::~SubagentTranscriptModel() {
  loader_.reset();
  rows_.reset();
  messageRows_.clear();
}

QString SubagentTranscriptModel::title() const { return qs(loader_->child().displayName); }

QString SubagentTranscriptModel::top() const {
  switch (loader_->top()) {
    case SubagentTranscriptTop::failed:
      return QStringLiteral("failed");
    case SubagentTranscriptTop::loading:
      return QStringLiteral("loading");
    case SubagentTranscriptTop::older:
      return QStringLiteral("older");
    case SubagentTranscriptTop::empty:
      return QStringLiteral("empty");
    case SubagentTranscriptTop::none:
      return {};
  }
  return {};
}

bool SubagentTranscriptModel::showsFailure() const { return loader_->top() == SubagentTranscriptTop::failed; }
bool SubagentTranscriptModel::showsLoading() const { return loader_->top() == SubagentTranscriptTop::loading; }
bool SubagentTranscriptModel::showsOlder() const { return loader_->top() == SubagentTranscriptTop::older; }
bool SubagentTranscriptModel::showsEmpty() const { return loader_->top() == SubagentTranscriptTop::empty; }

QString SubagentTranscriptModel::unavailableText() const { return keyText("subagent.history_unavailable"); }
QString SubagentTranscriptModel::retryText() const { return keyText("common.retry"); }
QString SubagentTranscriptModel::olderText() const { return keyText("subagent.older"); }
QString SubagentTranscriptModel::emptyText() const { return keyText("subagent.no_messages"); }

QStringList SubagentTranscriptModel::messageIDs() const {
  QStringList ids;
  for (const domain::ChatMessage& message : loader_->messages()) ids.push_back(qs(message.id));
  return ids;
}

QObject* SubagentTranscriptModel::rows() const { return rows_.get(); }

// The early return means a first call with false never reaches the loader, which is inactive from
// the start too. The flag is set and signalled before the loader is told, so listeners to the
// loader's changes already read the new value.
void SubagentTranscriptModel::setSceneActive(bool active) {
  if (active == sceneActive_) return;
  sceneActive_ = active;
  Q_EMIT sceneActiveChanged();
  loader_->setActive(active);
}

void SubagentTranscriptModel::setChild(domain::SubagentRef child) { loader_->setChild(std::move(child)); }

void SubagentTranscriptModel::retry() { loader_->retry(); }

void SubagentTranscriptModel::showOlder() { loader_->showOlder(); }

// Rebuilds the list from the loader's messages after each change, loading and failure included.
// The row of a known id is updated in place, so its pointer in the list stays the same: with a and
// b shown and b and c fetched, b keeps its object, c gets a new one and a is retired below.
void SubagentTranscriptModel::shown() {
  if (!loader_) return;
  QVariantList list;
  std::unordered_set<std::string> kept;
  for (const domain::ChatMessage& message : loader_->messages()) {
    kept.insert(message.id);
    QObject* row = nullptr;
    if (options_.environment) {
      auto found = messageRows_.find(message.id);
      if (found == messageRows_.end()) {
        auto made = std::make_unique<MessageRowModel>(transcriptRowInputs(message), MessageRowCallbacks{},
                                                      options_.environment, options_.tasks, nullptr, this);
        QQmlEngine::setObjectOwnership(made.get(), QQmlEngine::CppOwnership);
        found = messageRows_.emplace(message.id, std::move(made)).first;
      } else {
        found->second->update(transcriptRowInputs(message));
      }
      row = found->second.get();
    }
    list.push_back(QVariantMap{{"messageID", qs(message.id)}, {"row", QVariant::fromValue(row)}});
  }
  // The new list is set before old rows are retired, so it has stopped naming them by the time
  // they are scheduled for deletion.
  rows_->setKeyed(list, QStringLiteral("messageID"));
  // The rows of messages no longer shown go once their delegates have.
  for (auto it = messageRows_.begin(); it != messageRows_.end();) {
    if (kept.contains(it->first)) {
      ++it;
      continue;
    }
    // `release` gives up the unique_ptr's claim before `deleteLater`, or `erase` would delete the
    // row at once. The row is still a child of this object, so it is also freed if the transcript
    // is destroyed before the event loop gets to it.
    it->second.release()->deleteLater();
    it = messageRows_.erase(it);
  }
  Q_EMIT changed();
}

SubagentPickerModel::SubagentPickerModel(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  if (!options_.read || !options_.tasks.clock) {
    throw std::invalid_argument("SubagentPickerModel needs a fetch and the views' tasks");
  }
  rebuildChildren();
}

SubagentPickerModel::~SubagentPickerModel() { transcript_.reset(); }

QString SubagentPickerModel::parentTitle() const { return qs(options_.parentTitle); }
QString SubagentPickerModel::title() const { return keyText("subagent.picker"); }
QString SubagentPickerModel::closeText() const { return keyText("common.close"); }
QString SubagentPickerModel::pushedID() const { return pushed_ ? qs(*pushed_) : QString(); }
QObject* SubagentPickerModel::transcript() const { return transcript_.get(); }

// The result points into `options_.children` and is valid until `setChildren` replaces that
// vector; null means the id is not there. With duplicate ids the first one is found.
const domain::SubagentRef* SubagentPickerModel::find(const std::string& id) const {
  for (const domain::SubagentRef& child : options_.children) {
    if (child.id == id) return &child;
  }
  return nullptr;
}

void SubagentPickerModel::rebuildChildren() {
  QVariantList children;
  for (const domain::SubagentRef& child : options_.children) {
    children.push_back(QVariantMap{{"id", qs(child.id)},
                                   {"name", qs(child.displayName)},
                                   {"status", keyText(SubagentRules::statusKey(child.terminal))},
                                   {"objectName", qs("subagent.row." + child.id)}});
  }
  children_ = std::move(children);
  Q_EMIT childrenChanged();
}

// The stored list is replaced first because both later steps read it. `childrenChanged` goes out
// before the transcript is synced, so a listener to it may still see the transcript of a child
// that has just left.
void SubagentPickerModel::setChildren(std::vector<domain::SubagentRef> children) {
  options_.children = std::move(children);
  rebuildChildren();
  syncTranscript();
}

void SubagentPickerModel::dismiss() {
  if (options_.dismiss) options_.dismiss();
}

void SubagentPickerModel::push(const QString& childID) {
  const std::string id = us(childID);
  // Choosing the subagent already pushed keeps its transcript and loaded messages; after `pop` the
  // id is unset, so the same choice passes this test.
  if (pushed_ == id) return;
  pushed_ = id;
  transcript_.reset();  // another subagent: a fresh transcript
  syncTranscript();
  // An id missing from the children makes `syncTranscript` return without a signal, so this one is
  // needed to announce the new `pushedID`.
  Q_EMIT pushedChanged();
}

void SubagentPickerModel::pop() {
  if (!pushed_) return;
  pushed_.reset();
  transcript_.reset();
  Q_EMIT pushedChanged();
}

void SubagentPickerModel::syncTranscript() {
  if (!pushed_) return;
  const domain::SubagentRef* child = find(*pushed_);
  // The pushed id is kept when its subagent leaves the list: if a later `setChildren` brings it
  // back, a new transcript is made for it.
  if (!child) {
    if (!transcript_) return;
    transcript_.reset();
    Q_EMIT pushedChanged();
    return;
  }
  if (transcript_) {
    // `push` clears the transcript whenever the id changes, so an existing one is for this same
    // id, as the loader's `setChild` requires.
    transcript_->setChild(*child);
    return;
  }
  SubagentTranscriptModel::Options transcript;
  transcript.child = *child;
  transcript.read = options_.read;
  transcript.tasks = options_.tasks;
  transcript.environment = options_.environment;
  transcript_ = std::make_unique<SubagentTranscriptModel>(std::move(transcript), this);
  QQmlEngine::setObjectOwnership(transcript_.get(), QQmlEngine::CppOwnership);
  Q_EMIT pushedChanged();
}

}  // namespace varn::ui::conversation
