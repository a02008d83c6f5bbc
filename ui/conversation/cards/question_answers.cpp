/*
 * Answers live in stores keyed by question id, holding the chosen labels, the custom texts and the
 * skipped ids, and answers() folds them into one map on each call, with nothing cached. A control
 * that settles a question changes the stores and then calls finishChoice, which moves to another
 * page or submits. submit checks the whole map, marks the card as submitting and hands out a
 * ticket; submitFinished takes back a result for the latest ticket alone.
 */
#include "ui/conversation/cards/question_answers.h"

#include <algorithm>

#include "support/text.h"

namespace varn::ui::conversation {

namespace {

using SubmitKind = PermissionSubmitState::Kind;
using domain::PermissionQuestion;

// idle and failed are the two kinds that leave the controls open; any other kind locks them.
bool isDecidedOrSending(const PermissionSubmitState& state) {
  return state.kind != SubmitKind::idle && state.kind != SubmitKind::failed;
}

bool hasOptions(const PermissionQuestion& question) { return !question.options.empty(); }

}  // namespace

const PermissionQuestion* QuestionAnswers::currentQuestion() const {
  // A shorter list does not move the page: with page_ at 2 and two questions left the result is
  // null. The pointer goes into inputs_.questions, so it must not be kept once that list is
  // replaced.
  if (page_ < 0 || page_ >= static_cast<std::int64_t>(inputs_.questions.size())) return nullptr;
  return &inputs_.questions[static_cast<std::size_t>(page_)];
}

const QuestionAnswers::SubmitState& QuestionAnswers::effectiveState() const {
  return inputs_.currentState.kind != SubmitKind::idle ? inputs_.currentState : submitted_;
}

bool QuestionAnswers::isLocked() const { return !inputs_.enabled || isDecidedOrSending(effectiveState()); }

bool QuestionAnswers::hasConflictingQuestions() const {
  domain::TextSet ids;
  domain::TextSet headers;
  for (const PermissionQuestion& question : inputs_.questions) {
    // insert gives false in second for a text already present, so the first repeated id or header
    // ends the search.
    if (!ids.insert(question.id).second || !headers.insert(question.header).second) return true;
  }
  return false;
}

bool QuestionAnswers::isFreeForm(const PermissionQuestion& question) const {
  // Holds for a lone question only. One of several questions without options still takes its
  // answer from the custom text, but is not free-form.
  return inputs_.questions.size() == 1 && !hasOptions(question) && question.allowsCustomAnswer;
}

bool QuestionAnswers::isInlineReply(const PermissionQuestion& question) {
  return hasOptions(question) && !question.allowsMultipleSelections && question.allowsCustomAnswer;
}

bool QuestionAnswers::answersWithCustom(const PermissionQuestion& question) const {
  // Without options the custom text is the only answer there can be, so Other need not be chosen;
  // with options it counts only while the id is in customSelected_.
  return question.allowsCustomAnswer && (!hasOptions(question) || customSelected_.contains(question.id));
}

std::string QuestionAnswers::draft(const PermissionQuestion& question) const {
  if (!hasOptions(question) && inputs_.freeformDraft) return *inputs_.freeformDraft;
  const auto it = custom_.find(question.id);
  return it == custom_.end() ? std::string() : it->second;
}

void QuestionAnswers::setDraft(const PermissionQuestion& question, std::string text) {
  skipped_.erase(question.id);
  // Has to be read before the moves below, which leave text with no dependable content.
  const bool chosen = !support::isBlank(text);
  if (!hasOptions(question) && inputs_.freeformDraft) {
    inputs_.freeformDraft = std::move(text);
  } else {
    custom_[question.id] = std::move(text);
  }
  // Where several selections are allowed, typing does not turn Other on or off. Otherwise the text
  // itself is the choice: "yes" selects the custom answer, and spaces alone withdraw it.
  if (question.allowsMultipleSelections) return;
  if (chosen) {
    customSelected_.insert(question.id);
  } else {
    customSelected_.erase(question.id);
  }
}

QuestionAnswers::Selections QuestionAnswers::answers() const {
  Selections map;
  for (const PermissionQuestion& question : inputs_.questions) {
    // Tested first because skipping clears custom_ but not the owner's freeformDraft, whose text
    // would otherwise count as the answer.
    if (skipped_.contains(question.id)) {
      map[question.id] = {};
    } else if (answersWithCustom(question)) {
      const std::string text(support::trimWhitespaceAndNewlines(draft(question)));
      // Blank text gives no entry, and labels still kept in selected_ do not step in: Other with
      // an empty field leaves the question unanswered.
      if (!text.empty()) map[question.id] = {text};
    } else if (const auto it = selected_.find(question.id); it != selected_.end()) {
      map[question.id] = it->second;
    }
  }
  return map;
}

bool QuestionAnswers::validAlone(const PermissionQuestion& question, const std::vector<std::string>& entry) const {
  // Applies the rule of the full submission to a list of one, so a page can be judged while other
  // questions are still open.
  return PermissionQuestion::providerAnswers({question}, Selections{{question.id, entry}}, inputs_.skip).has_value();
}

bool QuestionAnswers::canAdvance(const PermissionQuestion& question) const {
  const Selections map = answers();
  const auto it = map.find(question.id);
  return it != map.end() && validAlone(question, it->second);
}

std::optional<std::int64_t> QuestionAnswers::nextUnansweredPage() const {
  const auto n = static_cast<std::int64_t>(inputs_.questions.size());
  if (n <= 1) return std::nullopt;
  const Selections map = answers();
  for (std::int64_t i = 1; i < n; ++i) {
    // With three questions and page 1 shown, this looks at page 2 and then at page 0. i stops
    // before n, so the current page is not returned even when it is unanswered itself.
    const std::int64_t k = (page_ + i) % n;
    const PermissionQuestion& question = inputs_.questions[static_cast<std::size_t>(k)];
    const auto it = map.find(question.id);
    if (map.empty() || it == map.end() || !validAlone(question, it->second)) return k;
  }
  return std::nullopt;
}

bool QuestionAnswers::canSubmit() const {
  return !inputs_.readOnly && !isLocked() &&
         PermissionQuestion::providerAnswers(inputs_.questions, answers(), inputs_.skip).has_value();
}

bool QuestionAnswers::isOptionSelected(const PermissionQuestion& question, std::size_t option) const {
  // While the custom text is the answer no option shows as chosen, though selected_ may still hold
  // labels.
  if (option >= question.options.size() || answersWithCustom(question)) return false;
  const auto it = selected_.find(question.id);
  if (it == selected_.end()) return false;
  const std::string& label = question.options[option].label;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const std::string& chosen) { return domain::textEquals(chosen, label); });
}

bool QuestionAnswers::isOtherSelected(const PermissionQuestion& question) const {
  return customSelected_.contains(question.id);
}

std::optional<QuestionAnswers::Submission> QuestionAnswers::chooseOption(const PermissionQuestion& question,
                                                                          std::size_t option) {
  if (inputs_.readOnly || isLocked() || option >= question.options.size()) return std::nullopt;
  // Must be taken before customSelected_ changes. When Other was hiding a kept label this is
  // false, so the press brings the label back instead of removing it.
  const bool wasShown = isOptionSelected(question, option);
  const std::string& label = question.options[option].label;
  skipped_.erase(question.id);
  customSelected_.erase(question.id);
  customAnswerFocused_ = false;
  if (!question.allowsMultipleSelections) {
    selected_[question.id] = {label};
    custom_.erase(question.id);
    return finishChoice();
  }
  domain::TextSet chosen;
  if (const auto it = selected_.find(question.id); it != selected_.end()) chosen.insert(it->second.begin(), it->second.end());
  if (wasShown) {
    chosen.erase(label);
  } else {
    chosen.insert(label);
  }
  if (chosen.empty()) {
    selected_.erase(question.id);
    return std::nullopt;
  }
  // Stored in the order of the question's options, not of the presses: with A, B and C, choosing C
  // and then A stores A, C. A kept label that is no longer an option drops out.
  std::vector<std::string> ordered;
  for (const PermissionQuestion::Option& each : question.options) {
    if (chosen.contains(each.label)) ordered.push_back(each.label);
  }
  selected_[question.id] = std::move(ordered);
  return std::nullopt;
}

void QuestionAnswers::chooseOther(const PermissionQuestion& question) {
  if (inputs_.readOnly || isLocked()) return;
  skipped_.erase(question.id);
  // selected_ is left alone, so the earlier labels count again once an option is pressed.
  customSelected_.insert(question.id);
  customAnswerFocused_ = true;
}

std::optional<QuestionAnswers::Submission> QuestionAnswers::skipQuestion(const PermissionQuestion& question) {
  if (!inputs_.skip || inputs_.readOnly || isLocked()) return std::nullopt;
  // A skip of the whole request sends an empty entry for each question at once and leaves the
  // stores and the page untouched.
  if (*inputs_.skip == domain::PermissionQuestionSkip::request) {
    Selections everySkipped;
    for (const PermissionQuestion& each : inputs_.questions) everySkipped[each.id] = {};
    return submit(std::move(everySkipped));
  }
  skipped_.insert(question.id);
  // isOptionSelected reads selected_ and not skipped_, so without this a skipped question would
  // still show its old choice.
  selected_.erase(question.id);
  custom_.erase(question.id);
  customSelected_.erase(question.id);
  return finishChoice();
}

std::optional<QuestionAnswers::Submission> QuestionAnswers::finishChoice() {
  if (const std::optional<std::int64_t> next = nextUnansweredPage()) {
    customAnswerFocused_ = false;
    page_ = *next;
    return std::nullopt;
  }
  // No other page is open now. A choice on a single-choice page still does not send when some
  // question takes several selections: the card goes to the first such question, where the user
  // submits. Coming from a page of that kind, as after a skip, it sends.
  const auto multiple = std::find_if(inputs_.questions.begin(), inputs_.questions.end(),
                                     [](const PermissionQuestion& q) { return q.allowsMultipleSelections; });
  const PermissionQuestion* current = currentQuestion();
  if (multiple == inputs_.questions.end() || (current && current->allowsMultipleSelections)) return submit();
  customAnswerFocused_ = false;
  page_ = multiple - inputs_.questions.begin();
  return std::nullopt;
}

void QuestionAnswers::goToPage(std::int64_t page) {
  customAnswerFocused_ = false;
  page_ = page;
}

std::optional<QuestionAnswers::Submission> QuestionAnswers::submit(std::optional<Selections> selections) {
  if (inputs_.readOnly || !inputs_.enabled) return std::nullopt;
  if (isDecidedOrSending(inputs_.currentState)) return std::nullopt;
  // The card's own state blocks only while the owner is idle, which stops a double press. Once the
  // owner reports failed, a new submission may go out although submitted_ still says submitting.
  if (inputs_.currentState.kind == SubmitKind::idle && isDecidedOrSending(submitted_)) return std::nullopt;
  Selections map = selections ? std::move(*selections) : answers();
  if (!PermissionQuestion::providerAnswers(inputs_.questions, map, inputs_.skip)) return std::nullopt;
  customAnswerFocused_ = false;
  submitted_ = SubmitState::of(SubmitKind::submitting);
  sending_ = true;
  outstanding_ = true;
  // If submission 1 hangs and submission 2 goes out, ticket_ is 2 and a late result for 1 no
  // longer matches.
  return Submission{std::move(map), ++ticket_};
}

bool QuestionAnswers::submitFinished(std::uint64_t ticket, SubmitState state) {
  // outstanding_ makes a ticket good for one result; a repeated call with the same ticket is
  // refused.
  if (!outstanding_ || ticket != ticket_) return false;
  outstanding_ = false;
  submitted_ = std::move(state);
  sending_ = false;
  return true;
}

bool QuestionAnswers::beginStatusCheck() {
  // submitting without sending_ means this card has no call under way: the owner reported the
  // state, or a finished submission returned it.
  if (effectiveState().kind != SubmitKind::submitting || !inputs_.enabled || sending_ || checking_) return false;
  checking_ = true;
  return true;
}

void QuestionAnswers::statusCheckFinished(bool mayAnswerAgain) {
  // Resets the card's own state only; an owner's state other than idle still rules afterwards.
  if (mayAnswerAgain) submitted_ = SubmitState::of(SubmitKind::idle);
  checking_ = false;
}

}  // namespace varn::ui::conversation
