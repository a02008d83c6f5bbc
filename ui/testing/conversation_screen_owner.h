#pragma once
// The owner of the conversation screen in the views host: what the screen's
// views take from it and what it does with their actions. It holds the
// timeline over the shown fixture conversation (the message rows the
// screen draws), the composer with its draft's editing session, the
// annotation sheet while it is open, and the more menu's new thread.
//
// Annotating: the timeline's rows offer annotation on their agent prose; an
// annotated passage becomes a new annotation of the draft (its message,
// the passage, no comment yet), which the composer's chip counts and whose
// count opens the sheet. A draft with annotations is sent through the
// composer's annotated path, the others as plain text; what reached the fake
// host shows at the end of the timeline as the user's message (with its
// annotations, as the host text carries them). The draft's saves stay in
// memory. Main thread only.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "ui/conversation/view_tasks.h"

namespace varn::timeline {
class ConversationPresentationContext;
class TimelineListModel;
}  // namespace varn::timeline

namespace varn::ui::conversation {
class ComposerAnnotationSheetModel;
class ComposerController;
class ComposerEditingSession;
class ComposerViewModel;
class TimelineViewModel;
}  // namespace varn::ui::conversation

namespace varn::ui::testing {

class ViewsHost;
struct FixtureConversation;

class ConversationScreenOwner : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* timeline READ timeline CONSTANT)
  Q_PROPERTY(QObject* composer READ composer CONSTANT)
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

  QObject* timeline() const;
  QObject* composer() const;
  QObject* annotationSheet() const;
  bool canCreateThread() const { return !project_.empty(); }

  conversation::TimelineViewModel& timelineModel() const { return *timeline_; }
  conversation::ComposerViewModel& composerModel() const { return *composer_; }
  const conversation::ComposerEditingSession& draft() const { return *editor_; }

  // A passage of a message annotated: a new annotation of the draft.
  void annotate(const std::string& messageID, const std::string& passage);
  // A message that reached the host, as its text went there: the user's
  // newest message in the timeline.
  void showSent(const std::string& text);
  Q_INVOKABLE void openAnnotations();
  Q_INVOKABLE void closeAnnotations();
  Q_INVOKABLE void createThread();

 Q_SIGNALS:
  void annotationSheetChanged();

 private:
  std::string hostID_;
  std::string agentID_;
  std::string project_;
  int sent_ = 0;
  std::function<void(const std::string&, const std::string&)> startThread_;
  conversation::ViewTasks tasks_;
  std::shared_ptr<timeline::TimelineListModel> list_;
  std::shared_ptr<timeline::ConversationPresentationContext> context_;
  std::unique_ptr<conversation::TimelineViewModel> timeline_;
  std::shared_ptr<conversation::ComposerEditingSession> editor_;
  std::shared_ptr<conversation::ComposerController> controller_;
  std::unique_ptr<conversation::ComposerViewModel> composer_;
  std::unique_ptr<conversation::ComposerAnnotationSheetModel> sheet_;
};

}  // namespace varn::ui::testing
