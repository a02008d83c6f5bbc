/*
 * Puts a QuestionAnswers on screen: the getters turn its current page into texts, marks, flags and
 * option rows, and the actions pass user input to it. Actions announce their effect through the
 * one signal changed, which also refreshes the option rows and tells the press guard what is
 * shown. A submission handed back by a control goes through send, which awaits the owner in a task
 * on tasks_.main and returns the result with its ticket. Those tasks may outlive the card, so they
 * hold it by QPointer and test it after each wait.
 */
#include "ui/conversation/cards/question_card_model.h"

#include <QPointer>
#include <QQmlEngine>
#include <QVariantMap>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "support/clock.h"
#include "support/task_handle.h"
#include "ui/conversation/cards/permission_card_model.h"
#include "ui/conversation/row_estimates.h"
#include "ui/conversation/shown_marks.h"
#include "ui/conversation/variant_list_model.h"
#include "ui/theme/theme_families.h"

namespace varn::ui::conversation {

namespace {

// What an option not made yet is expected to take: its label's lines in the
// body font and its description's line in the callout font, within the
// row's paddings (the spacing's field, and inline with a description), at
// least the minimum hit.
double estimatedOptionHeight(const QVariantMap& option, double width) {
  constexpr double kMinimumHit = 44;
  constexpr double kField = 10;
  constexpr double kInline = 4;
  static const FontAdvances& body = advancesOf(themeFont(typography::body, 1));
  static const FontAdvances& callout = advancesOf(themeFont(typography::callout, 1));
  const bool described = option.value(QStringLiteral("hasDescription")).toBool();
  const double label = estimatedTextHeight(option.value(QStringLiteral("label")).toString().toStdString(), body, width);
  const double text = described ? label + kInline + callout.line : label;
  return std::max(kMinimumHit, text + 2 * (described ? kField + kInline : kField));
}

}  // namespace

QuestionCardModel::QuestionCardModel(QuestionAnswers::Inputs inputs, Submit onSubmit, Recover onRecover,
                                     std::function<void()> onDismiss, const ViewTasks& tasks, QObject* parent)
    : QObject(parent),
      answers_(std::move(inputs)),
      onSubmit_(std::move(onSubmit)),
      onRecover_(std::move(onRecover)),
      onDismiss_(std::move(onDismiss)),
      tasks_(tasks),
      optionRows_(std::make_unique<EstimatedListModel>(estimatedOptionHeight)) {
  // The unique_ptr owns the list and it has no QObject parent, so the QML engine could otherwise
  // claim it when optionRows() returns it, and delete it a second time.
  QQmlEngine::setObjectOwnership(optionRows_.get(), QQmlEngine::CppOwnership);
  optionRows_->declareRoles(
      {QStringLiteral("label"), QStringLiteral("labelMarks"), QStringLiteral("description"),
       QStringLiteral("descriptionMarks"), QStringLiteral("hasDescription"), QStringLiteral("selected")});
  // Both run once by hand because changed has not been emitted yet. The rows need their roles
  // declared first.
  syncOptionRows();
  noteShown();
  // Qt calls slots in the order they were connected, so a view that connects later finds the rows
  // already renewed when it hears changed directly.
  connect(this, &QuestionCardModel::changed, this, &QuestionCardModel::syncOptionRows);
  connect(this, &QuestionCardModel::changed, this, &QuestionCardModel::noteShown);
}

QuestionCardModel::~QuestionCardModel() = default;

QObject* QuestionCardModel::optionRows() const { return optionRows_.get(); }

// Every change of the card is announced as one; the rows of 10,000 options
// are made again only when what they show can have changed.
void QuestionCardModel::syncOptionRows() {
  const auto* q = answers_.currentQuestion();
  std::vector<bool> selected;
  if (q) {
    // Asks each option anew, since a press on one row, on Other or in the reply field can change
    // what several rows show.
    selected.reserve(q->options.size());
    for (std::size_t i = 0; i < q->options.size(); ++i) selected.push_back(answers_.isOptionSelected(*q, i));
  }
  // The page is compared as well because two questions can have equal selection lists, such as
  // three options each with none chosen.
  if (answers_.page() == optionsPage_ && selected == optionsSelected_) return;
  optionsPage_ = answers_.page();
  optionsSelected_ = std::move(selected);
  // Must be cleared first: options() only ever sets the flag, so a cut on the previous page would
  // otherwise stay.
  optionsCut_ = false;
  optionRows_->set(options(&optionsCut_));
}

void QuestionCardModel::setCurrentState(SubmitState state) {
  answers_.setCurrentState(std::move(state));
  Q_EMIT changed();
}

// Pages count from 0 inside and from 1 on screen: the first of three shows as 1/3.
QString QuestionCardModel::pageCounter() const {
  return QString::number(answers_.page() + 1) + QLatin1Char('/') + QString::number(questionCount());
}

QString QuestionCardModel::pageCounterLabel() const {
  return qs(LocalizedText{"permission.question.progress", {answers_.page() + 1, std::int64_t{questionCount()}}}
                .resolved());
}

bool QuestionCardModel::pageUsable(std::int64_t target) const {
  // The lower bound matters as much as the upper, since the page before the first is -1.
  const bool valid = target >= 0 && target < questionCount();
  // A read-only card can still be paged through when it is locked; one that takes answers cannot.
  return valid && (answers_.inputs().readOnly || !answers_.isLocked());
}

QString QuestionCardModel::header() const {
  const auto* q = answers_.currentQuestion();
  return q ? qs(PermissionCard::shownTitle(q->header).withEllipsis()) : QString();
}
QString QuestionCardModel::prompt() const {
  const auto* q = answers_.currentQuestion();
  return q ? qs(PermissionCard::shownQuestionText(q->prompt).withEllipsis()) : QString();
}
QList<int> QuestionCardModel::headerMarks() const {
  const auto* q = answers_.currentQuestion();
  return q ? shownMarks(PermissionCard::shownTitle(q->header)) : QList<int>();
}
QList<int> QuestionCardModel::promptMarks() const {
  const auto* q = answers_.currentQuestion();
  return q ? shownMarks(PermissionCard::shownQuestionText(q->prompt)) : QList<int>();
}

namespace {

// The texts of a question a card draws, whole.
std::vector<std::string_view> questionTexts(const domain::PermissionQuestion& q) {
  // The views point into the question's own strings, so the question must outlive them. The header
  // is not among the texts.
  std::vector<std::string_view> texts{q.prompt};
  for (const domain::PermissionQuestion::Option& option : q.options) {
    texts.push_back(option.label);
    if (option.description) texts.push_back(*option.description);
  }
  return texts;
}

}  // namespace

bool QuestionCardModel::textCut() const {
  const auto* q = answers_.currentQuestion();
  if (!q) return false;
  // The options' cuts are told as their rows are made.
  return optionsCut_ || PermissionCard::shownQuestionText(q->prompt).cut();
}

// Splits each text into pieces in drawing order: the prompt, then each label followed by its
// description. The views are made anew on each call and must not be kept past a change of the
// questions.
std::vector<std::string_view> QuestionCardModel::readerSources() const {
  std::vector<std::string_view> pieces;
  const auto* q = answers_.currentQuestion();
  if (!q) return pieces;
  for (const std::string_view text : questionTexts(*q)) {
    for (const std::string_view piece : PermissionCard::readerPieces(text)) pieces.push_back(piece);
  }
  return pieces;
}

QStringList QuestionCardModel::readerPieces() const {
  QStringList pieces;
  for (const std::string_view piece : readerSources()) {
    pieces.push_back(qs(PermissionCard::shownPiece(piece, ShownMarks::bidiControls).text));
  }
  return pieces;
}

// Walks the same list as readerPieces, so the marks at an index belong to the piece at that index.
QVariantList QuestionCardModel::readerPieceMarks() const {
  QVariantList marks;
  for (const std::string_view piece : readerSources()) {
    marks.push_back(QVariant::fromValue(shownMarks(PermissionCard::shownPiece(piece, ShownMarks::bidiControls))));
  }
  return marks;
}

// Maps a range of the shown piece, counted in UTF-16 units as in a QString, back to the text it
// came from. An index outside the pieces gives an empty string.
QString QuestionCardModel::readerPieceSource(int index, int start, int end) const {
  const std::vector<std::string_view> pieces = readerSources();
  if (index < 0 || static_cast<std::size_t>(index) >= pieces.size()) return {};
  const std::string_view piece = pieces[static_cast<std::size_t>(index)];
  // Negative positions are raised to 0 before the cast, which would turn -1 into the largest
  // size_t.
  return qs(PermissionCard::shownPiece(piece, ShownMarks::bidiControls)
                .sourceOfUtf16(piece, static_cast<std::size_t>(std::max(start, 0)), static_cast<std::size_t>(std::max(end, 0))));
}
bool QuestionCardModel::freeForm() const {
  const auto* q = answers_.currentQuestion();
  return q && answers_.isFreeForm(*q);
}
bool QuestionCardModel::inlineReply() const {
  const auto* q = answers_.currentQuestion();
  return q && QuestionAnswers::isInlineReply(*q);
}
bool QuestionCardModel::hasOptions() const {
  const auto* q = answers_.currentQuestion();
  return q && !q->options.empty();
}
bool QuestionCardModel::multiple() const {
  const auto* q = answers_.currentQuestion();
  return q && q->allowsMultipleSelections;
}

QVariantList QuestionCardModel::options() const { return options(nullptr); }

QVariantList QuestionCardModel::options(bool* cut) const {
  QVariantList list;
  const auto* q = answers_.currentQuestion();
  if (!q) return list;
  for (std::size_t i = 0; i < q->options.size(); ++i) {
    const ShownText label = PermissionCard::shownQuestionText(q->options[i].label);
    // A missing description is drawn as empty text; hasDescription is what tells it apart from one
    // that is present but empty.
    const ShownText description = PermissionCard::shownQuestionText(q->options[i].description.value_or(std::string()));
    // Adds to the caller's flag and never clears it, so one cut label or description anywhere in
    // the list is enough.
    if (cut) *cut = *cut || label.cut() || description.cut();
    list.push_back(QVariantMap{{"label", qs(label.withEllipsis())},
                               {"labelMarks", QVariant::fromValue(shownMarks(label))},
                               {"description", qs(description.withEllipsis())},
                               {"descriptionMarks", QVariant::fromValue(shownMarks(description))},
                               {"hasDescription", q->options[i].description.has_value()},
                               {"selected", answers_.isOptionSelected(*q, i)}});
  }
  return list;
}

// Single-choice questions get no Other row: their custom answer is typed in the inline reply
// field, and typing there selects it.
bool QuestionCardModel::showsOther() const {
  const auto* q = answers_.currentQuestion();
  return q && q->allowsMultipleSelections && q->allowsCustomAnswer && !readOnly();
}
bool QuestionCardModel::otherSelected() const {
  const auto* q = answers_.currentQuestion();
  return q && answers_.isOtherSelected(*q);
}
bool QuestionCardModel::showsCustomField() const {
  const auto* q = answers_.currentQuestion();
  if (!q || readOnly() || !q->allowsCustomAnswer) return false;
  // The field is always there for an inline reply and for a question without options. With several
  // selections allowed beside options it appears only once Other is chosen.
  return QuestionAnswers::isInlineReply(*q) || q->options.empty() || answers_.isOtherSelected(*q);
}
QString QuestionCardModel::draft() const {
  const auto* q = answers_.currentQuestion();
  return q ? qs(answers_.draft(*q)) : QString();
}
void QuestionCardModel::setDraft(const QString& text) {
  const auto* q = answers_.currentQuestion();
  if (!q || readOnly() || locked()) return;
  // A copy, because the pointer leads into the list held by answers_.
  const domain::PermissionQuestion question = *q;
  answers_.setDraft(question, us(text));
  // answers_ has just stored the text in its own inputs; the callback passes it on so the owner's
  // copy keeps up. Drafts of questions with options stay in the card and are not reported.
  if (question.options.empty() && answers_.inputs().freeformDraft && onFreeformDraftChanged) {
    onFreeformDraftChanged(*answers_.inputs().freeformDraft);
  }
  Q_EMIT changed();
}

bool QuestionCardModel::canSkip() const { return answers_.inputs().skip && !readOnly() && !locked(); }

bool QuestionCardModel::showsSubmit() const {
  // Read-only hides the button and a free-form question always has it, even before there is text
  // to send.
  if (readOnly() || freeForm()) return !readOnly();
  // With three questions and page 3 unanswered, the button is hidden on page 1 and shown on page
  // 3; once no other page is open it shows on any page.
  return answers_.page() == questionCount() - 1 || !answers_.nextUnansweredPage();
}

bool QuestionCardModel::showsNext() const { return inlineReply() && answers_.nextUnansweredPage().has_value(); }

QuestionCardModel::Trailing QuestionCardModel::trailing() const {
  const auto* q = answers_.currentQuestion();
  if (!q || !QuestionAnswers::isInlineReply(*q)) return Trailing::none;
  const bool customChosen = answers_.isOtherSelected(*q);
  // While nothing has been sent, the place offers skip until a custom reply is chosen and valid.
  // Typing "yes" then turns it into next if another page is open, else into send. Choosing an
  // option unselects the reply, so skip returns. In any state but idle this test is passed over
  // and next or send shows.
  if ((!customChosen || !answers_.canAdvance(*q)) && answers_.effectiveState().kind == SubmitState::Kind::idle) {
    return answers_.inputs().skip ? Trailing::skip : Trailing::none;
  }
  return answers_.nextUnansweredPage() ? Trailing::next : Trailing::send;
}

QString QuestionCardModel::inlineTrailing() const {
  switch (trailing()) {
    case Trailing::none: return {};
    case Trailing::skip: return QStringLiteral("skip");
    case Trailing::next: return QStringLiteral("next");
    case Trailing::send: return QStringLiteral("send");
  }
  return {};
}

// Shown wherever the question may be skipped, disabled while the card is
// locked; beside an inline reply only in the trailing control's place.
bool QuestionCardModel::skipButtonShown() const {
  if (readOnly() || !answers_.inputs().skip) return false;
  return !inlineReply() || trailing() == Trailing::skip;
}

bool QuestionCardModel::nextButtonShown() const { return inlineReply() && trailing() == Trailing::next; }

bool QuestionCardModel::sendButtonShown() const {
  // An inline reply has one place for skip, next and send, so trailing() decides there; other
  // questions follow showsSubmit().
  return inlineReply() ? trailing() == Trailing::send : showsSubmit();
}

bool QuestionCardModel::submittingShown() const {
  return answers_.effectiveState().kind == SubmitState::Kind::submitting;
}

bool QuestionCardModel::receiptShown() const {
  const auto kind = answers_.effectiveState().kind;
  // Covers failed as well as the decided kinds. Together with submittingShown this means a card
  // shows progress or a receipt, not both.
  return kind != SubmitState::Kind::idle && kind != SubmitState::Kind::submitting;
}

bool QuestionCardModel::canAdvance() const {
  const auto* q = answers_.currentQuestion();
  return q && answers_.canAdvance(*q);
}

QString QuestionCardModel::state() const { return submitStateName(answers_.effectiveState()); }
QString QuestionCardModel::receiptText() const {
  return qs(PermissionCard::receiptCopy(answers_.effectiveState()).resolved());
}
bool QuestionCardModel::canCheckStatus() const {
  // Has the same conditions as beginStatusCheck, so the button is offered exactly when a check
  // could start.
  return answers_.effectiveState().kind == SubmitState::Kind::submitting && answers_.inputs().enabled &&
         !answers_.sending() && !answers_.checking();
}

void QuestionCardModel::setCustomFocused(bool focused) {
  // Without this an unchanged focus would still emit changed, and a view that sets the focus in
  // response could go round in circles.
  if (focused == answers_.customAnswerFocused()) return;
  answers_.setCustomAnswerFocused(focused);
  Q_EMIT changed();
}

void QuestionCardModel::chooseOption(int index) {
  const auto* q = answers_.currentQuestion();
  // A negative index is refused before the cast to size_t; one past the end is refused by
  // answers_, which leaves its state as it was.
  if (!q || index < 0) return;
  const domain::PermissionQuestion question = *q;
  send(answers_.chooseOption(question, static_cast<std::size_t>(index)));
}

void QuestionCardModel::chooseOther() {
  const auto* q = answers_.currentQuestion();
  if (!q) return;
  const domain::PermissionQuestion question = *q;
  answers_.chooseOther(question);
  Q_EMIT changed();
}

void QuestionCardModel::skip() {
  const auto* q = answers_.currentQuestion();
  if (!q) return;
  const domain::PermissionQuestion question = *q;
  send(answers_.skipQuestion(question));
}

void QuestionCardModel::goPrevious() {
  // goToPage takes any number, so the page has to be tested here.
  if (!canGoPrevious()) return;
  answers_.goToPage(answers_.page() - 1);
  Q_EMIT changed();
}

void QuestionCardModel::goNext() {
  if (!canGoNext()) return;
  answers_.goToPage(answers_.page() + 1);
  Q_EMIT changed();
}

void QuestionCardModel::goToNextUnanswered() {
  // The current question must be validly answered before the card moves on, unlike goNext, which
  // does not look at the answer itself.
  if (readOnly() || locked() || !canAdvance()) return;
  if (const std::optional<std::int64_t> next = answers_.nextUnansweredPage()) answers_.goToPage(*next);
  Q_EMIT changed();
}

void QuestionCardModel::submit() { send(answers_.submit()); }

void QuestionCardModel::noteShown() {
  const auto* q = answers_.currentQuestion();
  if (!q || !tasks_.clock) return;
  // The key joins page and question id, as in "0" and the id on the next line, so the same
  // question on another page counts as newly shown. Runs on each change, with the same key while
  // the page stays.
  guard_.show(std::to_string(answers_.page()) + "\n" + q->id, tasks_.clock->monotonicNow().time_since_epoch());
}

bool QuestionCardModel::takesDecision() const {
  // Without a clock no time can be judged, so each press counts.
  return !tasks_.clock || guard_.takes(tasks_.clock->monotonicNow().time_since_epoch());
}

void QuestionCardModel::pressOption(int index) {
  // The press variants ask the guard first; chooseOption, skip and submit act at once. Bind a
  // control to the press variant when a press might be meant for what was shown just before.
  if (takesDecision()) chooseOption(index);
}
void QuestionCardModel::pressSkip() {
  if (takesDecision()) skip();
}
void QuestionCardModel::pressSubmit() {
  if (takesDecision()) submit();
}

void QuestionCardModel::send(std::optional<QuestionAnswers::Submission> submission) {
  // Emitted even without a submission, since the control may have changed a selection or the page.
  // With one, the card already reads as submitting here, before the owner is called.
  Q_EMIT changed();
  if (!submission) return;
  // The callback is copied into the task, so it can finish its work after the card is gone.
  support::spawn(tasks_.main, [guard = QPointer<QuestionCardModel>(this), submit = onSubmit_,
                               sent = std::move(*submission)]() -> support::Task<void> {
    // sent is const inside the lambda, so the selections are copied to have something to move
    // from; the ticket is still needed after the wait.
    QuestionAnswers::Selections selections = sent.selections;
    const SubmitState result = co_await submit(std::move(selections));
    // The card may have been destroyed during the wait, in which case the result has nowhere to
    // go.
    if (!guard) co_return;
    // A result for an older ticket changes nothing and so is not announced.
    if (guard->answers_.submitFinished(sent.ticket, result)) Q_EMIT guard->changed();
  });
}

void QuestionCardModel::checkStatus() {
  // The order matters: beginStatusCheck marks the check as running, so it is called only once
  // canCheckStatus has agreed.
  if (!canCheckStatus() || !answers_.beginStatusCheck()) return;
  Q_EMIT changed();
  support::spawn(tasks_.main, [guard = QPointer<QuestionCardModel>(this), recover = onRecover_]() -> support::Task<void> {
    const bool mayAnswerAgain = co_await recover();
    if (!guard) co_return;
    // Called for either answer, as it also ends the checking state. With true the card's own state
    // returns to idle and the answers kept so far can be sent again; with false it stays as it
    // was.
    guard->answers_.statusCheckFinished(mayAnswerAgain);
    Q_EMIT guard->changed();
  });
}

void QuestionCardModel::dismiss() {
  answers_.dismiss();
  Q_EMIT changed();
  // Comes last, after the focus is dropped and announced. An empty callback is allowed.
  if (onDismiss_) onDismiss_();
}

}  // namespace varn::ui::conversation
