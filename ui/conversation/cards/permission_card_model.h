#pragma once
// The permission card: one request of an agent with its actions, answered
// through the owner's `onRespond`, in the timeline (`card` layout) or in the
// dock above the composer (`dock`), interactive or as a read-only record.
// The rules are PermissionCard's (permission_card_rules.h); this model holds
// the card's own submit state and runs the owner's answer as a task on the
// interface thread's executor, writing back only while the model lives and
// only for the send it is waiting for. A press of the user's (`press`)
// answers only once the card has shown its request for a moment
// (`PermissionDecisionGuard`, on the injected clock); an approving action
// answers only beside the command it approves.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/permission_request.h"
#include "support/task.h"
#include "ui/conversation/cards/permission_card_rules.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

class PermissionCardModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString requestID READ requestID CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString titleAccessibilityLabel READ titleAccessibilityLabel CONSTANT)
  Q_PROPERTY(bool dock READ dock CONSTANT)
  Q_PROPERTY(bool record READ record CONSTANT)
  Q_PROPERTY(QString previewText READ previewText CONSTANT)
  Q_PROPERTY(QString detailText READ detailText CONSTANT)
  // The marks of the title, preview and detail as drawn (shown_marks.h).
  Q_PROPERTY(QList<int> titleMarks READ titleMarks CONSTANT)
  Q_PROPERTY(QList<int> previewMarks READ previewMarks CONSTANT)
  Q_PROPERTY(QList<int> detailMarks READ detailMarks CONSTANT)
  // Whether the card offers its approving actions: only beside the
  // command they approve (PermissionCard::offersApproval).
  Q_PROPERTY(bool offersApproval READ offersApproval CONSTANT)
  // What a cut preview or detail leaves out ("… 57 more lines"), drawn
  // under it; empty when it shows whole.
  Q_PROPERTY(QString previewRemainder READ previewRemainder CONSTANT)
  Q_PROPERTY(QString detailRemainder READ detailRemainder CONSTANT)
  Q_PROPERTY(bool showsDetail READ showsDetail CONSTANT)
  // Whether the card draws less than the whole title, preview or detail
  // (the texts above are what it draws, marked: shown_text_rules.h); the
  // reader then shows all of them.
  Q_PROPERTY(bool textCut READ textCut CONSTANT)
  Q_PROPERTY(bool actionEnabled READ actionEnabled WRITE setActionEnabled NOTIFY stateChanged)
  // {id, label, labelMarks, primary, enabled} per action, in the request's
  // order; the label as its button draws it (shownActionLabel).
  Q_PROPERTY(QVariantList actions READ actions NOTIFY stateChanged)
  Q_PROPERTY(bool showsActions READ showsActions NOTIFY stateChanged)
  Q_PROPERTY(bool respondsOnHost READ respondsOnHost NOTIFY stateChanged)
  Q_PROPERTY(bool showsRecordLabel READ showsRecordLabel NOTIFY stateChanged)
  // "idle", "submitting", "accepted", "rejected", "stale", "expired", "failed".
  Q_PROPERTY(QString state READ state NOTIFY stateChanged)
  Q_PROPERTY(QString receiptText READ receiptText NOTIFY stateChanged)
  Q_PROPERTY(QString receiptGlyph READ receiptGlyph NOTIFY stateChanged)
  // The receipt's palette colour, empty for the secondary text colour; and
  // whether the answer is on its way (the state's name stays for the tests
  // and the automation).
  Q_PROPERTY(QString receiptInk READ receiptInk NOTIFY stateChanged)
  Q_PROPERTY(bool submitting READ submitting NOTIFY stateChanged)

 public:
  using SubmitState = PermissionSubmitState;
  using Respond = std::function<support::Task<SubmitState>(domain::PermissionAction action)>;

  // The needs-you queue's front card: a record that the queue answers,
  // which draws the command as the dock's card does.
  struct AnsweredByQueue {};

  PermissionCardModel(domain::PermissionRequest request, PermissionCard::Presentation presentation,
                      PermissionCard::LayoutStyle layout, SubmitState initialSubmitState,
                      std::optional<SubmitState> currentSubmitState, bool actionEnabled, Respond onRespond,
                      const ViewTasks& tasks, QObject* parent = nullptr);
  PermissionCardModel(domain::PermissionRequest request, PermissionCard::Presentation presentation,
                      PermissionCard::LayoutStyle layout, SubmitState initialSubmitState,
                      std::optional<SubmitState> currentSubmitState, bool actionEnabled, Respond onRespond,
                      const ViewTasks& tasks, AnsweredByQueue, QObject* parent = nullptr);

  QString requestID() const { return qs(request_.id); }
  // The title as drawn: marked, cut, "…" where cut.
  QString title() const { return title_; }
  QString titleAccessibilityLabel() const;
  bool dock() const { return layout_ == PermissionCard::LayoutStyle::dock; }
  bool record() const { return presentation_ == PermissionCard::Presentation::record; }
  QString previewText() const { return qs(shownPreview_.text); }
  QString detailText() const { return qs(shownDetail_.text); }
  QList<int> titleMarks() const;
  QList<int> previewMarks() const;
  QList<int> detailMarks() const;
  QString previewRemainder() const { return previewRemainder_; }
  QString detailRemainder() const { return detailRemainder_; }
  bool showsDetail() const { return showsDetail_; }
  bool offersApproval() const { return offersApproval_; }
  bool textCut() const;
  // The whole title when the card cuts it, the whole preview and the whole
  // detail, marked as the card marks them, in the reader's pieces.
  Q_INVOKABLE QStringList readerPieces() const;
  // Each piece's marks, in the pieces' order.
  Q_INVOKABLE QVariantList readerPieceMarks() const;
  // What the user copies of the preview, the detail or a reader's piece:
  // the request's own text that the drawn UTF-16 range [start, end)
  // stands for, every control in it.
  Q_INVOKABLE QString previewSource(int start, int end) const;
  // What the preview leaves out when its box shows it only up to the drawn
  // UTF-16 position `start` ("… 57 more lines"): all of the command from
  // there on; empty when nothing is left.
  Q_INVOKABLE QString previewRemainderFrom(int start) const;
  // The same of the detail, from its drawn UTF-16 position `start`.
  Q_INVOKABLE QString detailRemainderFrom(int start) const;
  Q_INVOKABLE QString detailSource(int start, int end) const;
  Q_INVOKABLE QString readerPieceSource(int index, int start, int end) const;
  bool actionEnabled() const { return actionEnabled_; }
  void setActionEnabled(bool enabled);
  QVariantList actions() const;
  bool showsActions() const;
  bool respondsOnHost() const { return showsActions() && request_.actions.empty(); }
  bool showsRecordLabel() const { return PermissionCard::showsRecordLabel(presentation_, effective()); }
  QString state() const;
  QString receiptText() const;
  QString receiptGlyph() const;
  QString receiptInk() const { return qs(PermissionCard::receiptInk(effective())); }
  bool submitting() const { return effective().kind == SubmitState::Kind::submitting; }

  // The owner's stored state for the request (a receipt), or none.
  void setCurrentSubmitState(std::optional<SubmitState> state);
  const SubmitState& effective() const { return PermissionCard::effective(submission_.own(), current_); }
  const PermissionCardSubmission& submission() const { return submission_; }

  // An action button's tap, as the owner's automation sends it.
  Q_INVOKABLE void respond(const QString& actionID);
  // A press of the user's on an action button (a click, Space or Return,
  // an accessibility action): `respond`, once the card has shown its
  // request for `PermissionDecisionGuard::kHold`, else nothing.
  Q_INVOKABLE void press(const QString& actionID);
  // Whether a press answers now.
  bool takesDecision() const;

 Q_SIGNALS:
  void stateChanged();

 private:
  PermissionCardModel(domain::PermissionRequest request, PermissionCard::Presentation presentation,
                      PermissionCard::LayoutStyle layout, SubmitState initialSubmitState,
                      std::optional<SubmitState> currentSubmitState, bool actionEnabled, Respond onRespond,
                      const ViewTasks& tasks, QObject* parent, bool queueFront);

  domain::PermissionRequest request_;
  PermissionCard::Presentation presentation_;
  PermissionCard::LayoutStyle layout_;
  // The reader's pieces: each a part of the request's texts, and how it is marked.
  struct ReaderPiece {
    std::string_view source;
    ShownMarks marks;
  };
  std::vector<ReaderPiece> readerSources() const;

  std::string preview_;
  bool offersApproval_ = true;
  PermissionDecisionGuard guard_;
  ShownText shownTitle_;
  ShownText shownPreview_;
  ShownText shownDetail_;
  QString title_;
  QString previewRemainder_;
  QString detailRemainder_;
  bool showsDetail_ = false;
  std::optional<SubmitState> current_;
  bool actionEnabled_;
  Respond onRespond_;
  ViewTasks tasks_;
  PermissionCardSubmission submission_;
};

// The name of a submit state's case, as the QML and the automation channel read it.
QString submitStateName(const PermissionSubmitState& state);

}  // namespace varn::ui::conversation
