#pragma once
// The question card: one question per page, answered by options, a custom
// text or a skip, and sent to the owner as one selections map. The rules are
// QuestionAnswers' (question_answers.h); this model exposes the page it shows
// and runs the owner's `onSubmit` and `onRecover` as tasks on the interface
// thread's executor, writing back only while it lives. A press of the
// user's (`pressOption`, `pressSkip`, `pressSubmit`: a click, Space or
// Return, an accessibility action) decides only once the question shown
// has stood for a moment (`PermissionDecisionGuard`, on the injected
// clock): a question just shown, on a card that came or a page turned
// to, takes no decision of a press meant for what stood there before.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "support/task.h"
#include "ui/conversation/cards/permission_card_rules.h"
#include "ui/conversation/cards/question_answers.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

class EstimatedListModel;

class QuestionCardModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(int page READ page NOTIFY changed)
  Q_PROPERTY(int questionCount READ questionCount NOTIFY changed)
  Q_PROPERTY(bool showsPage READ showsPage NOTIFY changed)
  Q_PROPERTY(bool showsPager READ showsPager NOTIFY changed)
  Q_PROPERTY(QString pageCounter READ pageCounter NOTIFY changed)
  Q_PROPERTY(QString pageCounterLabel READ pageCounterLabel NOTIFY changed)
  Q_PROPERTY(bool canGoPrevious READ canGoPrevious NOTIFY changed)
  Q_PROPERTY(bool canGoNext READ canGoNext NOTIFY changed)
  Q_PROPERTY(QString header READ header NOTIFY changed)
  Q_PROPERTY(QString prompt READ prompt NOTIFY changed)
  // Their marks as drawn (shown_marks.h); an option's are its
  // `labelMarks` and `descriptionMarks`.
  Q_PROPERTY(QList<int> headerMarks READ headerMarks NOTIFY changed)
  Q_PROPERTY(QList<int> promptMarks READ promptMarks NOTIFY changed)
  Q_PROPERTY(bool freeForm READ freeForm NOTIFY changed)
  Q_PROPERTY(bool inlineReply READ inlineReply NOTIFY changed)
  Q_PROPERTY(bool hasOptions READ hasOptions NOTIFY changed)
  Q_PROPERTY(bool multiple READ multiple NOTIFY changed)
  // {label, description, selected} per option of the shown question.
  Q_PROPERTY(QVariantList options READ options NOTIFY changed)
  // The same as a list model, for a column that makes only the options near
  // the viewport: set again only when the page or a selection changes, and
  // then only the rows that differ announce it.
  Q_PROPERTY(QObject* optionRows READ optionRows CONSTANT)
  // Whether the shown question's prompt, or an option's label or
  // description, is drawn cut (as a permission card cuts its detail,
  // PermissionCard::shownText); the reader then shows them whole.
  Q_PROPERTY(bool textCut READ textCut NOTIFY changed)
  Q_PROPERTY(bool showsOther READ showsOther NOTIFY changed)
  Q_PROPERTY(bool otherSelected READ otherSelected NOTIFY changed)
  Q_PROPERTY(bool showsCustomField READ showsCustomField NOTIFY changed)
  Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY changed)
  Q_PROPERTY(bool readOnly READ readOnly NOTIFY changed)
  Q_PROPERTY(bool locked READ locked NOTIFY changed)
  Q_PROPERTY(bool canSkip READ canSkip NOTIFY changed)
  Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY changed)
  Q_PROPERTY(bool showsSubmit READ showsSubmit NOTIFY changed)
  Q_PROPERTY(bool showsNext READ showsNext NOTIFY changed)
  // The control beside an inline reply: "skip", "send", "next" or "".
  Q_PROPERTY(QString inlineTrailing READ inlineTrailing NOTIFY changed)
  // Which of them shows there (the next one is nextButtonShown).
  Q_PROPERTY(bool inlineSkipShown READ inlineSkipShown NOTIFY changed)
  Q_PROPERTY(bool inlineSendShown READ inlineSendShown NOTIFY changed)
  Q_PROPERTY(bool canAdvance READ canAdvance NOTIFY changed)
  Q_PROPERTY(bool answersOnHost READ answersOnHost NOTIFY changed)
  // "idle", "submitting", ... of the effective state.
  Q_PROPERTY(QString state READ state NOTIFY changed)
  Q_PROPERTY(QString receiptText READ receiptText NOTIFY changed)
  Q_PROPERTY(bool canCheckStatus READ canCheckStatus NOTIFY changed)
  Q_PROPERTY(bool customFocused READ customFocused WRITE setCustomFocused NOTIFY changed)
  Q_PROPERTY(bool dismissible READ dismissible CONSTANT)
  // Which of the buttons and status lines show.
  Q_PROPERTY(bool skipButtonShown READ skipButtonShown NOTIFY changed)
  Q_PROPERTY(bool nextButtonShown READ nextButtonShown NOTIFY changed)
  Q_PROPERTY(bool sendButtonShown READ sendButtonShown NOTIFY changed)
  Q_PROPERTY(bool submittingShown READ submittingShown NOTIFY changed)
  Q_PROPERTY(bool receiptShown READ receiptShown NOTIFY changed)

 public:
  using SubmitState = PermissionSubmitState;
  using Submit = std::function<support::Task<SubmitState>(QuestionAnswers::Selections selections)>;
  using Recover = std::function<support::Task<bool>()>;

  QuestionCardModel(QuestionAnswers::Inputs inputs, Submit onSubmit, Recover onRecover,
                    std::function<void()> onDismiss, const ViewTasks& tasks, QObject* parent = nullptr);
  ~QuestionCardModel() override;

  QuestionAnswers& answers() { return answers_; }
  const QuestionAnswers& answers() const { return answers_; }
  // The owner's state for the request changed.
  void setCurrentState(SubmitState state);
  // The owner's free-form text (for a question without options), when it keeps one.
  std::function<void(const std::string&)> onFreeformDraftChanged;

  int page() const { return static_cast<int>(answers_.page()); }
  int questionCount() const { return static_cast<int>(answers_.inputs().questions.size()); }
  bool showsPage() const { return answers_.currentQuestion() != nullptr; }
  bool showsPager() const { return questionCount() >= 2; }
  QString pageCounter() const;
  QString pageCounterLabel() const;
  bool canGoPrevious() const { return pageUsable(answers_.page() - 1); }
  bool canGoNext() const { return pageUsable(answers_.page() + 1); }
  QString header() const;
  QString prompt() const;
  QList<int> headerMarks() const;
  QList<int> promptMarks() const;
  bool textCut() const;
  // The shown question's prompt, then each option's label and
  // description, whole, in the reader's pieces.
  Q_INVOKABLE QStringList readerPieces() const;
  Q_INVOKABLE QVariantList readerPieceMarks() const;
  // What the user copies of a drawn range of a reader's piece: the
  // question's own text, every control in it.
  Q_INVOKABLE QString readerPieceSource(int index, int start, int end) const;
  bool freeForm() const;
  bool inlineReply() const;
  bool hasOptions() const;
  bool multiple() const;
  QVariantList options() const;
  // The same, telling `cut` whether any of their texts is cut.
  QVariantList options(bool* cut) const;
  QObject* optionRows() const;
  bool showsOther() const;
  bool otherSelected() const;
  bool showsCustomField() const;
  QString draft() const;
  void setDraft(const QString& text);
  bool readOnly() const { return answers_.inputs().readOnly; }
  bool locked() const { return answers_.isLocked(); }
  bool canSkip() const;
  bool canSubmit() const { return answers_.canSubmit(); }
  bool showsSubmit() const;
  bool showsNext() const;
  QString inlineTrailing() const;
  bool inlineSkipShown() const { return trailing() == Trailing::skip; }
  bool inlineSendShown() const { return trailing() == Trailing::send; }
  bool skipButtonShown() const;
  bool nextButtonShown() const;
  bool sendButtonShown() const;
  bool submittingShown() const;
  bool receiptShown() const;
  bool canAdvance() const;
  bool answersOnHost() const { return answers_.hasConflictingQuestions(); }
  QString state() const;
  QString receiptText() const;
  bool canCheckStatus() const;
  bool customFocused() const { return answers_.customAnswerFocused(); }
  void setCustomFocused(bool focused);
  bool dismissible() const { return static_cast<bool>(onDismiss_); }

  Q_INVOKABLE void chooseOption(int index);
  Q_INVOKABLE void chooseOther();
  Q_INVOKABLE void skip();
  Q_INVOKABLE void goPrevious();
  Q_INVOKABLE void goNext();
  Q_INVOKABLE void goToNextUnanswered();
  Q_INVOKABLE void submit();
  Q_INVOKABLE void checkStatus();
  Q_INVOKABLE void dismiss();
  // The user's presses: `chooseOption`, `skip` and `submit`, once the
  // question shown takes decisions, else nothing.
  Q_INVOKABLE void pressOption(int index);
  Q_INVOKABLE void pressSkip();
  Q_INVOKABLE void pressSubmit();
  // Whether a press decides now: the question shown has stood for
  // `PermissionDecisionGuard::kHold` (always without a clock).
  bool takesDecision() const;

 Q_SIGNALS:
  void changed();

 private:
  enum class Trailing { none, skip, next, send };
  // The reader's pieces: parts of the shown question's texts, whole.
  std::vector<std::string_view> readerSources() const;
  Trailing trailing() const;
  bool pageUsable(std::int64_t target) const;
  void send(std::optional<QuestionAnswers::Submission> submission);
  void syncOptionRows();
  // The question shown now, from now on if it is another.
  void noteShown();

  QuestionAnswers answers_;
  Submit onSubmit_;
  Recover onRecover_;
  std::function<void()> onDismiss_;
  ViewTasks tasks_;
  std::unique_ptr<EstimatedListModel> optionRows_;
  // What the option rows were last set from: the page and its selections;
  // whether an option's label or description is cut there.
  std::int64_t optionsPage_ = -1;
  std::vector<bool> optionsSelected_;
  bool optionsCut_ = false;
  PermissionDecisionGuard guard_;
};

}  // namespace varn::ui::conversation
