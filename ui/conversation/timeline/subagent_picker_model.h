#pragma once
// The subagent picker: a screen of its own that lists the parent
// conversation (its row closes the picker) and the parent's subagents with
// their status; choosing one pushes that subagent's read-only transcript,
// which pages its history through the presenter's fetch
// (`SubagentTranscriptLoader`) and draws each message as the conversation's
// message rows do. The same subagent keeps its transcript while the
// presenter hands newer references of it (its terminal state arrives: one
// more fetch and polling stops); another subagent, or the same one pushed
// again after going back, gets a fresh one. A pushed id that is no longer
// among the subagents shows nothing.
//
// Main thread only; the fetch runs on the main executor.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "domain/subagent_ref.h"
#include "ui/conversation/timeline/subagent_transcript.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui {
class ConversationEnvironment;
}

namespace varn::ui::conversation {

class MessageRowModel;
class VariantListModel;

class SubagentTranscriptModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY changed)  // the subagent's name, verbatim
  // The element above the messages: "failed", "loading", "older", "empty"
  // or "" (nothing).
  Q_PROPERTY(QString top READ top NOTIFY changed)
  // The same as finished values: which element shows (none of them for "").
  Q_PROPERTY(bool showsFailure READ showsFailure NOTIFY changed)
  Q_PROPERTY(bool showsLoading READ showsLoading NOTIFY changed)
  Q_PROPERTY(bool showsOlder READ showsOlder NOTIFY changed)
  Q_PROPERTY(bool showsEmpty READ showsEmpty NOTIFY changed)
  Q_PROPERTY(QString unavailableText READ unavailableText CONSTANT)
  Q_PROPERTY(QString retryText READ retryText CONSTANT)
  Q_PROPERTY(QString olderText READ olderText CONSTANT)
  Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
  Q_PROPERTY(QStringList messageIDs READ messageIDs NOTIFY changed)
  // One row per message, keyed by its id: {messageID, row (its message
  // row's model; null without an environment)}.
  Q_PROPERTY(QObject* rows READ rows CONSTANT)
  // Whether the scene is active; the view tells it. Inactive loads nothing.
  Q_PROPERTY(bool sceneActive READ sceneActive WRITE setSceneActive NOTIFY sceneActiveChanged)

 public:
  struct Options {
    domain::SubagentRef child;
    SubagentPageRead read;  // required
    ViewTasks tasks;        // required: the main executor and the clock
    // Where the message rows' own models run; none builds no rows' models.
    ConversationEnvironment* environment = nullptr;
  };

  explicit SubagentTranscriptModel(Options options, QObject* parent = nullptr);
  ~SubagentTranscriptModel() override;

  QString title() const;
  QString top() const;
  bool showsFailure() const;
  bool showsLoading() const;
  bool showsOlder() const;
  bool showsEmpty() const;
  QString unavailableText() const;
  QString retryText() const;
  QString olderText() const;
  QString emptyText() const;
  QStringList messageIDs() const;
  QObject* rows() const;
  bool sceneActive() const { return sceneActive_; }
  void setSceneActive(bool active);
  const SubagentTranscriptLoader& loader() const { return *loader_; }
  void setChild(domain::SubagentRef child);

  Q_INVOKABLE void retry();
  Q_INVOKABLE void showOlder();

 Q_SIGNALS:
  void changed();
  void sceneActiveChanged();

 private:
  void shown();

  Options options_;
  std::unique_ptr<SubagentTranscriptLoader> loader_;
  std::unique_ptr<VariantListModel> rows_;
  std::unordered_map<std::string, std::unique_ptr<MessageRowModel>> messageRows_;
  bool sceneActive_ = false;
};

class SubagentPickerModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString parentTitle READ parentTitle CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)  // the navigation title
  Q_PROPERTY(QString closeText READ closeText CONSTANT)
  // Per subagent, in order: {id, name, status, objectName}.
  Q_PROPERTY(QVariantList children READ children NOTIFY childrenChanged)
  // The subagent pushed ("" at the root) and its transcript (null at the
  // root and for an id that is no longer among the subagents).
  Q_PROPERTY(QString pushedID READ pushedID NOTIFY pushedChanged)
  Q_PROPERTY(QObject* transcript READ transcript NOTIFY pushedChanged)

 public:
  struct Options {
    std::string parentTitle;
    std::vector<domain::SubagentRef> children;
    SubagentPageRead read;  // required
    ViewTasks tasks;        // required
    ConversationEnvironment* environment = nullptr;
    std::function<void()> dismiss;  // closes the picker
  };

  explicit SubagentPickerModel(Options options, QObject* parent = nullptr);
  ~SubagentPickerModel() override;

  QString parentTitle() const;
  QString title() const;
  QString closeText() const;
  QVariantList children() const { return children_; }
  QString pushedID() const;
  QObject* transcript() const;
  SubagentTranscriptModel* transcriptModel() const { return transcript_.get(); }

  // The presenter's subagents as they stand now.
  void setChildren(std::vector<domain::SubagentRef> children);

  Q_INVOKABLE void dismiss();
  Q_INVOKABLE void push(const QString& childID);
  Q_INVOKABLE void pop();

 Q_SIGNALS:
  void childrenChanged();
  void pushedChanged();

 private:
  const domain::SubagentRef* find(const std::string& id) const;
  void rebuildChildren();
  // Makes, keeps or drops the pushed subagent's transcript.
  void syncTranscript();

  Options options_;
  QVariantList children_;
  std::optional<std::string> pushed_;
  std::unique_ptr<SubagentTranscriptModel> transcript_;
};

}  // namespace varn::ui::conversation
