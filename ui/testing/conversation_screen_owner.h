#pragma once
// The owner of the conversation screen in the views host, as the product's
// owner would be: it composes the screen (ui/conversation's
// ConversationScreenModel) over the host's thread store and connects every
// callback the screen gives its owner to the store or to the fake host and
// its agent:
//
// - the timeline follows the store's change stream and opens on the stored
//   window, its reading position restored from the store and saved there,
//   the agent messages read recorded there (`markRead`);
// - a send goes to the fake host; one that reached it is the agent's to
//   answer (fake_agent.h), which writes the user's message and the reply
//   through the store, and the timeline lands on the latest output;
// - the sync banner's retry reads the transcript again through the agent;
// - the draft's editing session (its saves stay in memory), the annotation
//   sheet while it is open, and the more menu's new thread.
//
// Annotating: the timeline's rows offer annotation on their agent prose; an
// annotated passage becomes a new annotation of the draft (its message,
// the passage, no comment yet), which the composer's chip counts and whose
// count opens the sheet. A draft with annotations is sent through the
// composer's annotated path, the others as plain text. Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "domain/tolm_change.h"
#include "support/async_stream.h"
#include "support/task_handle.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {
class ComposerAnnotationSheetModel;
class ComposerEditingSession;
class ComposerViewModel;
class ConversationScreenModel;
}  // namespace varn::ui::conversation

namespace varn::ui::testing {

class ViewsHost;
struct FixtureConversation;

class ConversationScreenOwner : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* screen READ screen CONSTANT)
  // The annotation sheet over the draft's annotations; null while closed.
  Q_PROPERTY(QObject* annotationSheet READ annotationSheet NOTIFY annotationSheetChanged)
  // The more menu's new thread starts on the conversation's host and project.
  Q_PROPERTY(bool canCreateThread READ canCreateThread CONSTANT)

 public:
  // `startThread` opens the new-thread screen on a host and project folder.
  ConversationScreenOwner(ViewsHost& host, const FixtureConversation& shown,
                          std::function<void(const std::string& hostID, const std::string& project)> startThread,
                          QObject* parent = nullptr);
  ~ConversationScreenOwner() override;

  QObject* screen() const;
  QObject* annotationSheet() const;
  bool canCreateThread() const { return !project_.empty(); }

  conversation::ConversationScreenModel& screenModel() const { return *screen_; }
  conversation::ComposerViewModel& composerModel() const;
  const conversation::ComposerEditingSession& draft() const { return *editor_; }
  // The unread count of the conversation as the store last answered it
  // (after each change of the store and each read recorded); none before
  // the first answer.
  std::optional<std::int64_t> storedUnreadCount() const { return unread_; }

  // A passage of a message annotated: a new annotation of the draft.
  void annotate(const std::string& messageID, const std::string& passage);
  Q_INVOKABLE void openAnnotations();
  Q_INVOKABLE void closeAnnotations();
  Q_INVOKABLE void createThread();

 Q_SIGNALS:
  void annotationSheetChanged();

 private:
  void refreshUnread();
  static support::Task<void> watchUnread(QPointer<ConversationScreenOwner> self,
                                         support::AsyncStream<domain::TolmChange> changes);

  ViewsHost& host_;
  std::string hostID_;
  std::string agentID_;
  std::string project_;
  std::function<void(const std::string&, const std::string&)> startThread_;
  conversation::ViewTasks tasks_;
  std::shared_ptr<conversation::ComposerEditingSession> editor_;
  std::unique_ptr<conversation::ConversationScreenModel> screen_;
  std::unique_ptr<conversation::ComposerAnnotationSheetModel> sheet_;
  std::optional<std::int64_t> unread_;
  support::ScopedTask<void> watching_;  // the store's changes, for the unread count
};

}  // namespace varn::ui::testing
