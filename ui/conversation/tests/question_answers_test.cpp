// The question card's answers: the selections map, page advance, custom
// answers, skips, submission and the owner's state, and questions that can
// never be answered here.
#include <gtest/gtest.h>

#include <vector>

#include "ui/conversation/cards/question_answers.h"

namespace question_answers_test {

using namespace varn::ui::conversation;
using varn::domain::PermissionQuestion;
using varn::domain::PermissionQuestionSkip;
using S = PermissionSubmitState;
using Selections = QuestionAnswers::Selections;

PermissionQuestion question(std::string id, std::vector<std::string> options, bool multiple = false,
                            bool custom = false) {
  PermissionQuestion q;
  q.header = "H-" + id;
  q.id = std::move(id);
  q.prompt = "Which?";
  for (auto& label : options) q.options.push_back({std::move(label), std::nullopt});
  q.allowsMultipleSelections = multiple;
  q.allowsCustomAnswer = custom;
  return q;
}

QuestionAnswers card(std::vector<PermissionQuestion> questions, std::optional<PermissionQuestionSkip> skip = {}) {
  QuestionAnswers::Inputs inputs;
  inputs.questions = std::move(questions);
  inputs.skip = skip;
  return QuestionAnswers(std::move(inputs));
}

TEST(QuestionAnswers, OneSingleChoiceSendsOnTheFirstTap) {
  auto answers = card({question("q", {"A", "B"})});
  const auto sent = answers.chooseOption(answers.inputs().questions[0], 1);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->selections, (Selections{{"q", {"B"}}}));
  EXPECT_EQ(answers.submitted(), S::of(S::Kind::submitting));
  EXPECT_TRUE(answers.isLocked());
  EXPECT_FALSE(answers.chooseOption(answers.inputs().questions[0], 0));  // locked while it is out
}

TEST(QuestionAnswers, PagesAdvanceToTheNextUnansweredQuestion) {
  auto two = card({question("a", {"1", "2"}), question("b", {"3", "4"})});
  const auto& q = two.inputs().questions;
  two.goToPage(1);
  EXPECT_FALSE(two.chooseOption(q[1], 0));  // page 0 is still open
  EXPECT_EQ(two.page(), 0);
  const auto sent = two.chooseOption(q[0], 1);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->selections, (Selections{{"a", {"2"}}, {"b", {"3"}}}));

  // With a multiple-choice question elsewhere, the last single choice moves
  // there instead of sending.
  auto three = card({question("m", {"x", "y"}, true), question("s1", {"1"}), question("s2", {"2"})});
  const auto& t = three.inputs().questions;
  three.chooseOption(t[0], 0);
  three.goToPage(1);
  EXPECT_FALSE(three.chooseOption(t[1], 0));
  EXPECT_EQ(three.page(), 2);
  EXPECT_FALSE(three.chooseOption(t[2], 0));
  EXPECT_EQ(three.page(), 0);
  EXPECT_TRUE(three.canSubmit());
  EXPECT_TRUE(three.submit());
}

TEST(QuestionAnswers, MultipleChoiceKeepsOptionOrder) {
  auto answers = card({question("m", {"A", "B", "C"}, true)});
  const auto& q = answers.inputs().questions[0];
  answers.chooseOption(q, 2);
  answers.chooseOption(q, 0);
  EXPECT_EQ(answers.answers(), (Selections{{"m", {"A", "C"}}}));
  answers.chooseOption(q, 0);
  EXPECT_EQ(answers.answers(), (Selections{{"m", {"C"}}}));
  answers.chooseOption(q, 2);
  EXPECT_EQ(answers.answers(), Selections{});
}

TEST(QuestionAnswers, CustomAnswers) {
  auto answers = card({question("q", {"A", "B"}, false, true), question("r", {"Z"})});
  const auto& q = answers.inputs().questions[0];
  answers.chooseOption(q, 0);  // moves to page 1
  answers.setDraft(q, "  my own word \n");
  EXPECT_EQ(answers.answers().at("q"), std::vector<std::string>{"my own word"});
  EXPECT_FALSE(answers.isOptionSelected(q, 0));
  answers.setDraft(q, "");  // back to the option chosen before
  EXPECT_EQ(answers.answers().at("q"), std::vector<std::string>{"A"});
  EXPECT_TRUE(answers.isOptionSelected(q, 0));
  answers.setDraft(q, "   ");
  EXPECT_EQ(answers.answers().at("q"), std::vector<std::string>{"A"});

  // A question without options answers with its text alone; blank gives no entry.
  auto freeForm = card({question("f", {}, false, true)});
  const auto& f = freeForm.inputs().questions[0];
  EXPECT_TRUE(freeForm.isFreeForm(f));
  freeForm.setDraft(f, "  ");
  EXPECT_EQ(freeForm.answers(), Selections{});
  EXPECT_FALSE(freeForm.canSubmit());
  // The owner's draft holds the text when it keeps one.
  QuestionAnswers::Inputs inputs;
  inputs.questions = {question("f", {}, false, true)};
  inputs.freeformDraft = "from the owner";
  QuestionAnswers owned(std::move(inputs));
  EXPECT_EQ(owned.draft(owned.inputs().questions[0]), "from the owner");
  owned.setDraft(owned.inputs().questions[0], "typed");
  EXPECT_EQ(owned.inputs().freeformDraft, std::optional<std::string>("typed"));

  // "Other" of a multiple-choice question.
  auto other = card({question("m", {"A", "B"}, true, true)});
  const auto& m = other.inputs().questions[0];
  other.chooseOption(m, 0);
  other.chooseOther(m);
  EXPECT_TRUE(other.customAnswerFocused());
  EXPECT_TRUE(other.isOtherSelected(m));
  EXPECT_FALSE(other.isOptionSelected(m, 0));
  other.setDraft(m, "else");
  EXPECT_EQ(other.answers().at("m"), std::vector<std::string>{"else"});
  other.chooseOption(m, 1);  // an option leaves Other
  EXPECT_EQ(other.answers().at("m"), (std::vector<std::string>{"A", "B"}));
}

TEST(QuestionAnswers, Skips) {
  auto perQuestion = card({question("a", {"1"}), question("b", {"2"})}, PermissionQuestionSkip::question);
  const auto& q = perQuestion.inputs().questions;
  EXPECT_FALSE(perQuestion.skipQuestion(q[0]));
  EXPECT_EQ(perQuestion.page(), 1);
  const auto sent = perQuestion.skipQuestion(q[1]);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->selections, (Selections{{"a", {}}, {"b", {}}}));

  auto whole = card({question("a", {"1"}), question("b", {"2"})}, PermissionQuestionSkip::request);
  const auto skippedAll = whole.skipQuestion(whole.inputs().questions[0]);
  ASSERT_TRUE(skippedAll);
  EXPECT_EQ(skippedAll->selections, (Selections{{"a", {}}, {"b", {}}}));

  auto none = card({question("a", {"1"})});
  EXPECT_FALSE(none.skipQuestion(none.inputs().questions[0]));
  EXPECT_EQ(none.answers(), Selections{});
}

TEST(QuestionAnswers, TheOwnersStateWins) {
  auto answers = card({question("a", {"1"}), question("b", {"2"})});
  const auto& q = answers.inputs().questions;
  answers.setCurrentState(S::of(S::Kind::accepted));
  EXPECT_TRUE(answers.isLocked());
  EXPECT_FALSE(answers.chooseOption(q[0], 0));
  EXPECT_FALSE(answers.submit(Selections{{"a", {"1"}}, {"b", {"2"}}}));

  answers.setCurrentState(S::failed("try again"));
  EXPECT_FALSE(answers.isLocked());
  answers.chooseOption(q[0], 0);
  const auto first = answers.chooseOption(q[1], 0);
  ASSERT_TRUE(first);
  // The owner reports the failure again while the first send hangs: the
  // card may send once more, and the first send's late answer is dropped.
  const auto second = answers.submit();
  ASSERT_TRUE(second);
  EXPECT_FALSE(answers.submitFinished(first->ticket, S::of(S::Kind::accepted)));
  EXPECT_TRUE(answers.submitFinished(second->ticket, S::failed("still down")));
  EXPECT_EQ(answers.submitted(), S::failed("still down"));
  EXPECT_FALSE(answers.sending());
}

TEST(QuestionAnswers, TheStatusCheckOfASubmissionTheOwnerReports) {
  auto answers = card({question("a", {"1"})});
  answers.setCurrentState(S::of(S::Kind::submitting));
  EXPECT_TRUE(answers.beginStatusCheck());
  EXPECT_FALSE(answers.beginStatusCheck());  // once at a time
  answers.statusCheckFinished(false);
  EXPECT_EQ(answers.submitted(), S::of(S::Kind::idle));
  EXPECT_TRUE(answers.beginStatusCheck());
  answers.statusCheckFinished(true);
  EXPECT_FALSE(answers.checking());

  // Not while the card's own submission is out.
  auto sending = card({question("a", {"1"})});
  ASSERT_TRUE(sending.chooseOption(sending.inputs().questions[0], 0));
  EXPECT_FALSE(sending.beginStatusCheck());
}

TEST(QuestionAnswers, ConflictingQuestionsCanNeverBeAnswered) {
  auto sameHeader = card({question("a", {"1"}), question("b", {"2"})});
  auto questions = sameHeader.inputs().questions;
  questions[1].header = questions[0].header;
  sameHeader.setQuestions(questions);
  EXPECT_TRUE(sameHeader.hasConflictingQuestions());
  sameHeader.chooseOption(questions[0], 0);
  EXPECT_FALSE(sameHeader.chooseOption(questions[1], 0));
  EXPECT_FALSE(sameHeader.canSubmit());

  auto sameID = card({question("a", {"1"}), question("a", {"2"})});
  EXPECT_TRUE(sameID.hasConflictingQuestions());
  EXPECT_FALSE(card({question("a", {"1"}), question("b", {"2"})}).hasConflictingQuestions());
}

TEST(QuestionAnswers, ReadOnlyAndDisabledCardsSendNothing) {
  QuestionAnswers::Inputs inputs;
  inputs.questions = {question("a", {"1"})};
  inputs.readOnly = true;
  QuestionAnswers readOnly(inputs);
  EXPECT_FALSE(readOnly.chooseOption(readOnly.inputs().questions[0], 0));
  readOnly.goToPage(3);  // pages are not clamped
  EXPECT_EQ(readOnly.currentQuestion(), nullptr);
  inputs.readOnly = false;
  inputs.enabled = false;
  QuestionAnswers disabled(inputs);
  EXPECT_TRUE(disabled.isLocked());
  EXPECT_FALSE(disabled.submit(Selections{{"a", {"1"}}}));
}

}  // namespace question_answers_test
