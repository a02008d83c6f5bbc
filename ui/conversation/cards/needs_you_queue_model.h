#pragma once
// The needs-you card queue: the front permission request answered by a swipe
// (hold toward the trailing edge to allow, release toward the leading edge
// to stage a reject that can be undone during its countdown), the next one
// peeking out behind it, and a status line.
//
// This model is the queue's host: it runs the interaction reducer, carries
// out its effects in order (the two timers tick on the injected clock and
// report the time since their previous tick, the submission goes to the
// owner as the request's one matching action), and feeds the owner's
// answer back as a receipt. A request whose decision has no single action is
// not swiped toward that edge (NeedsYouCardQueue::swipeEvent): its card
// shows its buttons instead. A front request just shown takes no decision
// of the user's, by swipe, key or accessibility action, for a moment
// (`PermissionDecisionGuard`, on the injected clock): a drag under way or
// begun meanwhile is given up whole.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "domain/permission_request.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "ui/conversation/cards/needs_you_queue_rules.h"
#include "ui/conversation/cards/permission_card_rules.h"
#include "ui/conversation/cards/permission_interaction.h"
#include "ui/conversation/cards/permission_swipe_adapter.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

class NeedsYouQueueModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString currentTitle READ currentTitle NOTIFY requestsChanged)
  Q_PROPERTY(QString currentID READ currentID NOTIFY requestsChanged)
  Q_PROPERTY(bool hasNext READ hasNext NOTIFY requestsChanged)
  Q_PROPERTY(QString nextTitle READ nextTitle NOTIFY requestsChanged)
  Q_PROPERTY(bool showsButtons READ showsButtons NOTIFY requestsChanged)
  // "idle", "revealing", "allowHolding", "rejectStaged", "submitting", "receipt".
  Q_PROPERTY(QString phase READ phase NOTIFY interactionChanged)
  // "allow", "reject" or "".
  Q_PROPERTY(QString decision READ decision NOTIFY interactionChanged)
  Q_PROPERTY(double progress READ progress NOTIFY interactionChanged)
  Q_PROPERTY(bool isSubmitting READ isSubmitting NOTIFY interactionChanged)
  // "none", "behindCard", "stationaryBadge".
  Q_PROPERTY(QString feedback READ feedback NOTIFY interactionChanged)
  Q_PROPERTY(double cardOffset READ cardOffset NOTIFY interactionChanged)
  // "none", "rejectStaged", "failure", "submitting", "receipt".
  Q_PROPERTY(QString status READ status NOTIFY interactionChanged)
  Q_PROPERTY(QString statusText READ statusText NOTIFY interactionChanged)
  Q_PROPERTY(QString receipt READ receipt NOTIFY interactionChanged)
  Q_PROPERTY(QString accessibilityValue READ accessibilityValue NOTIFY interactionChanged)
  // What the queue draws, decided here: the backdrop the swipe reveals or
  // the badge that stands for it under reduced motion, with the decision's
  // glyph and the catalogue key of its word; which status line shows; a
  // receipt's glyph and the palette colour of its ink ("" for the secondary
  // text's).
  Q_PROPERTY(bool showsBackdrop READ showsBackdrop NOTIFY interactionChanged)
  Q_PROPERTY(bool showsBadge READ showsBadge NOTIFY interactionChanged)
  Q_PROPERTY(bool allows READ allows NOTIFY interactionChanged)
  Q_PROPERTY(QString decisionGlyph READ decisionGlyph NOTIFY interactionChanged)
  Q_PROPERTY(QString decisionKey READ decisionKey NOTIFY interactionChanged)
  Q_PROPERTY(bool showsRejectToast READ showsRejectToast NOTIFY interactionChanged)
  Q_PROPERTY(bool showsFailure READ showsFailure NOTIFY interactionChanged)
  Q_PROPERTY(bool showsSubmitting READ showsSubmitting NOTIFY interactionChanged)
  Q_PROPERTY(bool showsReceipt READ showsReceipt NOTIFY interactionChanged)
  Q_PROPERTY(QString receiptGlyph READ receiptGlyph NOTIFY interactionChanged)
  Q_PROPERTY(QString receiptInk READ receiptInk NOTIFY interactionChanged)
  Q_PROPERTY(bool canSwipe READ canSwipe NOTIFY interactionChanged)
  Q_PROPERTY(bool canAllow READ canAllow NOTIFY requestsChanged)
  Q_PROPERTY(bool canReject READ canReject NOTIFY requestsChanged)
  Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY interactionChanged)
  Q_PROPERTY(bool rightToLeft READ rightToLeft WRITE setRightToLeft NOTIFY interactionChanged)

 public:
  using SubmitState = PermissionSubmitState;
  // Sends the chosen action of the current request; answers the outcome.
  using Submit = std::function<support::Task<SubmitState>(domain::PermissionRequest request,
                                                          domain::PermissionAction action)>;

  // How often the two timers report.
  static constexpr std::chrono::milliseconds tickInterval{50};

  NeedsYouQueueModel(PermissionInteractionConfiguration configuration, Submit submit, std::function<void()> haptic,
                     const ViewTasks& tasks, QObject* parent = nullptr);
  ~NeedsYouQueueModel() override;

  // The requests shown: the current one in front and the next behind it. A
  // different current request starts the interaction over.
  void setRequests(domain::PermissionRequest current, std::optional<domain::PermissionRequest> next);
  // The owner's receipt for the current request, or that it can no longer
  // be answered.
  void receive(const SubmitState& state);
  void invalidate();
  // The owner's state of an answer to the current request that this queue
  // did not send (one sent from another card, or before the request last
  // left the front): while it is on its way the queue takes no swipe and no
  // confirmation and shows it submitting; its outcome shows as a receipt.
  // Ignored while the queue's own send for the request is out.
  void setOwnerState(const std::optional<SubmitState>& state);
  void setSubmissionError(std::optional<std::string> error);

  QString currentTitle() const;
  QString currentID() const;
  bool hasNext() const { return next_.has_value(); }
  QString nextTitle() const;
  bool showsButtons() const;
  QString phase() const;
  QString decision() const;
  double progress() const { return NeedsYouCardQueue::clampedProgress(state_.revealProgress()); }
  bool isSubmitting() const;
  QString feedback() const;
  double cardOffset() const;
  QString status() const;
  QString statusText() const;
  QString receipt() const;
  QString accessibilityValue() const;
  bool showsBackdrop() const;
  bool showsBadge() const;
  bool allows() const;
  QString decisionGlyph() const;
  QString decisionKey() const;
  bool showsRejectToast() const { return statusKind() == NeedsYouCardQueue::StatusPresentation::Kind::rejectStaged; }
  bool showsFailure() const { return statusKind() == NeedsYouCardQueue::StatusPresentation::Kind::failure; }
  bool showsSubmitting() const { return statusKind() == NeedsYouCardQueue::StatusPresentation::Kind::submitting; }
  bool showsReceipt() const { return statusKind() == NeedsYouCardQueue::StatusPresentation::Kind::receipt; }
  QString receiptGlyph() const;
  QString receiptInk() const;
  bool canSwipe() const { return current_ && !isSubmitting(); }
  bool canAllow() const;
  bool canReject() const;
  bool reduceMotion() const { return reduceMotion_; }
  void setReduceMotion(bool reduce);
  bool rightToLeft() const { return direction_ == LayoutDirection::rightToLeft; }
  void setRightToLeft(bool rightToLeft);
  std::int64_t rejectSeconds() const;
  const PermissionInteractionState& interaction() const { return state_; }

  // The swipe gesture, in the card's coordinates.
  Q_INVOKABLE void dragChanged(double startX, double dx, double dy, double width);
  Q_INVOKABLE void dragEnded(double startX, double dx, double dy, double width);
  Q_INVOKABLE void dragCutOff();
  Q_INVOKABLE void undo();
  Q_INVOKABLE void backgrounded();
  // The keys' and the accessibility actions' "allow" and "deny": `decide`,
  // once the front request has shown for `PermissionDecisionGuard::kHold`.
  Q_INVOKABLE void confirm(const QString& decision);
  // The decision sent for the front request, as the owner's automation
  // sends it.
  void decide(PermissionDecision decision);
  // Whether a decision of the user's is taken now.
  bool takesDecision() const;

 Q_SIGNALS:
  void requestsChanged();
  void interactionChanged();

 private:
  NeedsYouCardQueue::StatusPresentation::Kind statusKind() const;
  // The phase drawn: `submitting` while the owner holds an answer it did not send.
  PermissionInteractionPhase shownPhase() const;
  void deliver(const PermissionInteractionEvent& event);
  void carryOut(const std::vector<PermissionInteractionEffect>& effects);
  void startTimer(bool allow);
  void send(PermissionDecision decision);

  PermissionInteractionConfiguration configuration_;
  Submit submit_;
  std::function<void()> haptic_;
  ViewTasks tasks_;
  std::optional<domain::PermissionRequest> current_;
  std::optional<domain::PermissionRequest> next_;
  PermissionInteractionState state_{""};
  PermissionSwipeAdapter adapter_;
  PermissionDecisionGuard guard_;
  std::optional<std::string> submissionError_;
  bool confirming_ = false;
  bool reduceMotion_ = false;
  LayoutDirection direction_ = LayoutDirection::leftToRight;
  support::ScopedTask<void> allowTimer_;
  support::ScopedTask<void> rejectTimer_;
  std::uint64_t sendTicket_ = 0;
  bool ownSend_ = false;  // this queue's send for the current request is out
  bool held_ = false;     // the owner holds an answer this queue did not send
};

}  // namespace varn::ui::conversation
