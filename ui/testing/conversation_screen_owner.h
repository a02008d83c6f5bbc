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
// - a send while the agent's turn runs waits in the store's queue of the
//   conversation, which the composer's chip and the queue drawer show: when
//   the turn ends the first waiting input goes to the fake host (as a send
//   would); edits, withdrawals, reorders, resends and send-now go to the
//   store and are recorded with the fake host;
// - with the host's `agentWorking` the agent is at work when the screen
//   opens: a turn it has not answered, two sends queued behind it (the
//   second with a photo, whose picture the drawer loads from the host's
//   outbox, as the composer's staged attachments do);
// - the older pages come from the store and, once it holds none older,
//   from the fake host (the messages it holds before the stored ones,
//   fake_host.h), page after page before the oldest message shown; a
//   failed read shows in the sync
//   banner (its local issue), whose retry reads the page again, else reads
//   the transcript again through the agent; before a jump to the latest
//   output the latest stored window is read when the one shown is not it;
// - the rows draw the host's pictures (a user's sent photos, an agent's
//   files); a message whose send was never confirmed is sent again through
//   the fake host and the store then holds it sent; a tap on the list takes
//   the focus from the composer;
// - the composer's stop interrupts the running turn through the fake host;
// - the attention card pages the host's conversations with open requests as
//   the store holds them; another's page opens that conversation's screen
//   (the host keeps the deck as it was left), whose back control comes back
//   to the same card in the same place;
// - the draft's editing session, its saves written through the host's
//   draft coordinator into the store in their order, and the stored draft
//   taken again when the screen opens; the annotation sheet while it is
//   open, and the more menu's new thread.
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
#include <set>
#include <string>
#include <unordered_set>

#include "domain/queued_input.h"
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
  // (read at the opening, after each change that may change it: an agent
  // message of this conversation new to the screen, its history replaced or
  // a message of it retracted, and after each read recorded; a change of
  // another conversation, or a streamed message's next text, reads
  // nothing); none before the first answer.
  std::optional<std::int64_t> storedUnreadCount() const { return unread_; }
  // The screen shows what the host's options asked of its opening (the
  // agent at work and its queue, when asked).
  bool openedAsAsked() const;

  // A passage of a message annotated: a new annotation of the draft.
  void annotate(const std::string& messageID, const std::string& passage);
  Q_INVOKABLE void openAnnotations();
  Q_INVOKABLE void closeAnnotations();
  Q_INVOKABLE void createThread();
  // The store's queue of the conversation read again and shown.
  void refreshQueue();
  // A send went into the queue.
  void queuedOne();
  // A message whose send the host never confirmed, sent again through the
  // fake host; once the host has it, the store holds it sent.
  void resend(const std::string& messageID);
  // The composer's stop: the running turn interrupted through the fake
  // host; the stop stays disabled until the host has it.
  void interrupt();

 Q_SIGNALS:
  void annotationSheetChanged();

 private:
  // Reads the count again (once more after the read under way, when one is).
  void refreshUnread();
  // Whether the change may change the count; notes the agent messages it
  // brings.
  bool mayChangeUnread(const domain::TolmChange& change);
  // The waiting input of that id (the first one waiting for none) to the
  // fake host, unless one is on its way already.
  void dispatchQueued(std::optional<std::string> id);
  static support::Task<void> watchStore(QPointer<ConversationScreenOwner> self,
                                        support::AsyncStream<domain::TolmChange> changes);

  ViewsHost& host_;
  std::string hostID_;
  std::string agentID_;
  std::string project_;
  std::string name_;  // the fixture's, as the fake host records a send
  std::function<void(const std::string&, const std::string&)> startThread_;
  conversation::ViewTasks tasks_;
  std::shared_ptr<conversation::ComposerEditingSession> editor_;
  // Set as the screen goes: the session's saves still waiting write nothing.
  std::shared_ptr<bool> draftHandedOver_ = std::make_shared<bool>(false);
  std::unique_ptr<conversation::ConversationScreenModel> screen_;
  std::unique_ptr<conversation::ComposerAnnotationSheetModel> sheet_;
  std::optional<std::int64_t> unread_;
  bool readingUnread_ = false;
  bool unreadStale_ = false;  // a change came while the count was read
  std::unordered_set<std::string> countedMessages_;  // the agent messages of the changes so far
  bool dispatching_ = false;
  std::set<std::string> resending_;  // by message id: the resends on their way
  bool working_ = false;  // the agent's turn and queue of `agentWorking` written
  support::ScopedTask<void> drafting_;  // the stored draft read for the editing session
  support::ScopedTask<void> preset_;
  support::ScopedTask<void> watching_;  // the store's changes: the unread count, a turn's end
};

}  // namespace varn::ui::testing
