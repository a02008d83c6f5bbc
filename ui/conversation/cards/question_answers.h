#pragma once
// The answers of a question card: one question per page, answered by
// choosing one option, several, a custom ("Other") text or by skipping, and
// sent to the owner as one map of selections (question id → chosen labels).
// This class holds the card's own state and the rule of every control; the
// view model draws from it and carries out the submissions it hands back.
//
// The owner's state wins over the card's own whenever it is not `idle`. A
// submission that never returns keeps the card locked; when the owner then
// reports `failed` the card may send again, and the first submission's late
// result, should it come, is dropped. Two questions with the same id or the same
// header can never make a valid map (the answer rule refuses them), so such
// a card says to answer on the host instead of offering controls that can
// never send.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/permission_request.h"
#include "domain/value_semantics.h"
#include "ui/conversation/cards/permission_card_rules.h"

namespace varn::ui::conversation {

class QuestionAnswers {
 public:
  using Selections = domain::TextMap<std::vector<std::string>>;
  using SubmitState = PermissionSubmitState;

  struct Inputs {
    std::vector<domain::PermissionQuestion> questions;
    bool enabled = true;
    bool readOnly = false;
    SubmitState currentState;  // the owner's state for the request
    std::optional<domain::PermissionQuestionSkip> skip;
    // Present when the owner keeps the text of questions without options.
    std::optional<std::string> freeformDraft;
  };

  // What to hand to the owner's `onSubmit`.
  struct Submission {
    Selections selections;
    std::uint64_t ticket = 0;
  };

  explicit QuestionAnswers(Inputs inputs) : inputs_(std::move(inputs)) {}

  const Inputs& inputs() const { return inputs_; }
  // The owner's inputs changed; the card's own state stays (pages are not
  // clamped: a page past the list shows nothing).
  void setQuestions(std::vector<domain::PermissionQuestion> questions) { inputs_.questions = std::move(questions); }
  void setEnabled(bool enabled) { inputs_.enabled = enabled; }
  void setReadOnly(bool readOnly) { inputs_.readOnly = readOnly; }
  void setCurrentState(SubmitState state) { inputs_.currentState = std::move(state); }
  void setFreeformDraft(std::optional<std::string> draft) { inputs_.freeformDraft = std::move(draft); }

  std::int64_t page() const { return page_; }
  const domain::PermissionQuestion* currentQuestion() const;
  const SubmitState& submitted() const { return submitted_; }
  bool sending() const { return sending_; }
  bool checking() const { return checking_; }
  bool customAnswerFocused() const { return customAnswerFocused_; }
  void setCustomAnswerFocused(bool focused) { customAnswerFocused_ = focused; }

  // The owner's state unless it is `idle`, else the card's own.
  const SubmitState& effectiveState() const;
  // Not enabled, or submitting or decided.
  bool isLocked() const;
  // Two questions share an id or a header: nothing can be sent from here.
  bool hasConflictingQuestions() const;

  // The selections as they stand: [] for a skipped question, the trimmed
  // custom text when it is the answer, else the chosen labels; an unanswered
  // question has no entry.
  Selections answers() const;
  // The custom text of a question (the owner's free-form text for a question
  // without options, when the owner keeps one).
  std::string draft(const domain::PermissionQuestion& question) const;
  void setDraft(const domain::PermissionQuestion& question, std::string text);
  // The question's own entry is a valid answer.
  bool canAdvance(const domain::PermissionQuestion& question) const;
  // The next page after this one (wrapping) whose question is not answered.
  std::optional<std::int64_t> nextUnansweredPage() const;
  // The whole map is a valid answer.
  bool canSubmit() const;

  // An option row shows as chosen.
  bool isOptionSelected(const domain::PermissionQuestion& question, std::size_t option) const;
  bool isOtherSelected(const domain::PermissionQuestion& question) const;

  // The controls. Each returns the submission to send, when it leads to one.
  std::optional<Submission> chooseOption(const domain::PermissionQuestion& question, std::size_t option);
  void chooseOther(const domain::PermissionQuestion& question);
  std::optional<Submission> skipQuestion(const domain::PermissionQuestion& question);
  void goToPage(std::int64_t page);
  std::optional<Submission> submit(std::optional<Selections> selections = std::nullopt);
  // The owner's answer to a submission; a ticket the card no longer waits
  // for is dropped (false).
  bool submitFinished(std::uint64_t ticket, SubmitState state);
  // The status check of a hung submission: false when it cannot start now.
  bool beginStatusCheck();
  void statusCheckFinished(bool mayAnswerAgain);
  void dismiss() { customAnswerFocused_ = false; }

  // The shapes of a question on this card.
  bool isFreeForm(const domain::PermissionQuestion& question) const;
  static bool isInlineReply(const domain::PermissionQuestion& question);

 private:
  bool answersWithCustom(const domain::PermissionQuestion& question) const;
  bool validAlone(const domain::PermissionQuestion& question, const std::vector<std::string>& entry) const;
  std::optional<Submission> finishChoice();

  Inputs inputs_;
  std::int64_t page_ = 0;
  Selections selected_;
  domain::TextMap<std::string> custom_;
  domain::TextSet customSelected_;
  domain::TextSet skipped_;
  SubmitState submitted_;
  bool sending_ = false;
  bool checking_ = false;
  bool customAnswerFocused_ = false;
  std::uint64_t ticket_ = 0;
  bool outstanding_ = false;
};

}  // namespace varn::ui::conversation
