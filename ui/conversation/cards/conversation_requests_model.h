#pragma once
// The conversation's open permission requests and questions as its screen
// shows them: the dock above the composer holds one request at a time, and
// the questions that are not in it are listed as records above the dock.
//
// Which request the dock shows: an arriving request takes the dock when the
// application is in the foreground, unless the user dismissed it or it is
// the one shown (`PermissionPresentation`); otherwise, and whenever the shown
// one leaves, the panel state picks it (`PermissionPanelState`: a shown
// question stays while pending, else the oldest undismissed request). The
// dock holds:
//   - a question: its question card (the choice look when it has options),
//     whose close button dismisses it until its record opens it again;
//   - a tool request with another one waiting behind it: the needs-you queue
//     (the front card swiped to allow or reject, drawing the command it
//     approves as the dock's card does, the next peeking out; a front
//     request without exactly one allow and one deny action shows its
//     buttons as well, for the decision no swipe can give);
//   - a tool request alone: its permission card with its action buttons.
// A question's record lasts as long as its request: answered, it leaves
// with it once the store resolves it, and the conversation's history holds
// what came of the answer. Free-form drafts are kept per request by the panel state and
// dropped once their request leaves.
//
// Every answer goes through the owner; the request leaves when the owner's
// store resolves it. The answer sent for a request is kept here by its id
// (waited for, then the owner's outcome) while the request is pending: a
// card made again for it, as the dock changes hands, shows it submitting or
// answered, and a second answer while one is on its way or decided never
// reaches the owner; only the owner's outcome (a failure, or a question's
// status check that lets it be answered again) unlocks it. Main thread
// only; the cards' own tasks write nothing once their card is gone.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/permission_request.h"
#include "support/task.h"
#include "ui/conversation/cards/permission_card_rules.h"
#include "ui/conversation/cards/permission_presentation.h"
#include "ui/conversation/cards/question_answers.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

class NeedsYouQueueModel;
class PermissionCardModel;
class QuestionCardModel;

class ConversationRequestsModel : public QObject {
  Q_OBJECT
  // "permission", "question", "queue", or "" with nothing to show.
  Q_PROPERTY(QString dockKind READ dockKind NOTIFY changed)
  // The same, as the screen draws it: whether the dock shows a request, and
  // which of its three faces.
  Q_PROPERTY(bool docked READ docked NOTIFY changed)
  Q_PROPERTY(bool dockShowsPermission READ dockShowsPermission NOTIFY changed)
  Q_PROPERTY(bool dockShowsQuestion READ dockShowsQuestion NOTIFY changed)
  Q_PROPERTY(bool dockShowsQueue READ dockShowsQueue NOTIFY changed)
  // The request the dock shows ("" without one).
  Q_PROPERTY(QString dockRequestID READ dockRequestID NOTIFY changed)
  // The dock's card: a PermissionCardModel or a QuestionCardModel; null for
  // the queue and without a request.
  Q_PROPERTY(QObject* dockCard READ dockCard NOTIFY changed)
  Q_PROPERTY(bool dockChoiceQuestion READ dockChoiceQuestion NOTIFY changed)
  // The cards as the QML draws them: the dock's permission card, its
  // question card, and the queue's two cards (in the record presentation).
  // Once one was shown none of them is null: a card that leaves stays,
  // inert, until the next card of its place takes over, so that the views
  // drawing it while the dock changes hands never read a card that is gone.
  Q_PROPERTY(QObject* dockPermission READ dockPermission NOTIFY changed)
  Q_PROPERTY(QObject* dockQuestion READ dockQuestion NOTIFY changed)
  Q_PROPERTY(QObject* queue READ queueObject CONSTANT)
  Q_PROPERTY(QObject* queueFront READ shownQueueFront NOTIFY changed)
  Q_PROPERTY(QObject* queueNext READ shownQueueNext NOTIFY changed)
  // The pending questions not in the dock: {requestID, prompt}, oldest first.
  Q_PROPERTY(QVariantList questionRecords READ questionRecords NOTIFY changed)

 public:
  using SubmitState = PermissionSubmitState;
  struct Owner {
    std::function<support::Task<SubmitState>(domain::PermissionRequest request, domain::PermissionAction action)>
        respond;
    std::function<support::Task<SubmitState>(domain::PermissionRequest request, QuestionAnswers::Selections answers)>
        answer;
    // Whether a question whose answer hangs may be answered again.
    std::function<support::Task<bool>(domain::PermissionRequest request)> recover;
  };

  ConversationRequestsModel(Owner owner, ViewTasks tasks, std::function<bool()> inForeground, bool reduceMotion,
                            QObject* parent = nullptr);
  ~ConversationRequestsModel() override;

  // The stored requests the screen opened on; requests that arrive; those
  // the store resolved.
  void setPending(std::vector<domain::PermissionRequest> requests);
  void added(const std::vector<domain::PermissionRequest>& requests);
  void resolved(const std::vector<std::string>& ids);

  const std::vector<domain::PermissionRequest>& pending() const { return pending_; }
  QString dockKind() const;
  bool docked() const { return kind_ != Kind::none; }
  bool dockShowsPermission() const { return kind_ == Kind::permission; }
  bool dockShowsQuestion() const { return kind_ == Kind::question; }
  bool dockShowsQueue() const { return kind_ == Kind::queue; }
  QString dockRequestID() const;
  QObject* dockCard() const;
  bool dockChoiceQuestion() const;
  QObject* queueObject() const;
  QObject* queueFront() const;
  QObject* queueNext() const;
  QObject* dockPermission() const;
  QObject* dockQuestion() const;
  QObject* shownQueueFront() const;
  QObject* shownQueueNext() const;
  QVariantList questionRecords() const { return records_; }
  NeedsYouQueueModel& queue() const { return *queue_; }
  PermissionCardModel* permissionCard() const { return permission_; }
  QuestionCardModel* questionCard() const { return question_; }
  // The owner's state of the answer sent for a pending request, if one was sent.
  std::optional<SubmitState> sent(const std::string& requestID) const;
  // The request whose card the dock holds, if any.
  const domain::PermissionRequest* dockRequest() const;
  const PermissionPanelState& panel() const { return panel_; }

  // A record's open button: its question in the dock.
  Q_INVOKABLE void openQuestion(const QString& requestID);

 Q_SIGNALS:
  void changed();

 private:
  enum class Kind { none, permission, question, queue };
  std::vector<PermissionPanelState::Identity> identities() const;
  const domain::PermissionRequest* find(const std::string& id) const;
  void choose();
  void rebuild();
  void dismiss(const std::string& requestID);
  void dropCards();
  // The card of a place made anew: the one it replaces leaves on a later turn.
  template <typename Card>
  void place(Card*& shown, Card*& left, Card* made);
  // The cards shown take the sent answers' states.
  void showSent();
  static support::Task<SubmitState> sendOnce(QPointer<ConversationRequestsModel> self, std::string requestID,
                                             std::function<support::Task<SubmitState>()> send);
  static support::Task<bool> recoverSent(QPointer<ConversationRequestsModel> self, domain::PermissionRequest request,
                                         std::function<support::Task<bool>(domain::PermissionRequest)> recover);

  // An answer sent: the owner's state of it and which send it was.
  struct Sent {
    SubmitState state;
    std::uint64_t ticket = 0;
  };

  Owner owner_;
  ViewTasks tasks_;
  std::function<bool()> inForeground_;
  std::vector<domain::PermissionRequest> pending_;
  PermissionPanelState panel_;
  std::optional<std::string> shown_;  // the pending request the dock shows
  Kind kind_ = Kind::none;
  std::string cardRequest_;  // the request the cards below were made for
  std::unique_ptr<NeedsYouQueueModel> queue_;
  PermissionCardModel* permission_ = nullptr;
  QuestionCardModel* question_ = nullptr;
  PermissionCardModel* front_ = nullptr;
  PermissionCardModel* next_ = nullptr;
  // The cards that left their places, kept for the views until replaced.
  PermissionCardModel* leftPermission_ = nullptr;
  QuestionCardModel* leftQuestion_ = nullptr;
  PermissionCardModel* leftFront_ = nullptr;
  PermissionCardModel* leftNext_ = nullptr;
  QVariantList records_;
  std::map<std::string, Sent> sent_;  // by request id, pending requests only
  std::uint64_t sendTicket_ = 0;
};

}  // namespace varn::ui::conversation
