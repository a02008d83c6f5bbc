// The permission, queue and question card models over scripted owners whose
// answers complete when each test says: what is sent, what is shown, and
// that a late or repeated answer changes nothing.
#include <gtest/gtest.h>

#include <QVariantMap>

#include <deque>
#include <memory>
#include <vector>

#include "support/parked_task.h"
#include "ui/conversation/cards/needs_you_queue_model.h"
#include "ui/conversation/cards/permission_card_model.h"
#include "ui/conversation/cards/question_card_model.h"
#include "ui/conversation/tests/view_test_support.h"

namespace card_models_test {

using namespace varn::ui::conversation;
using namespace std::chrono_literals;
using varn::domain::PermissionAction;
using varn::domain::PermissionActionStyle;
using varn::domain::PermissionKind;
using varn::domain::PermissionQuestion;
using varn::domain::PermissionRequest;
using varn::support::ParkedTask;
using varn::support::Task;
using S = PermissionSubmitState;

// An owner whose answers wait until the test releases them, in order.
template <class Result>
using ScriptedOwner = varn::ui::conversation::testing::AnswerGate<Result>;

PermissionRequest request(std::string id, std::vector<PermissionAction> actions) {
  PermissionRequest r;
  r.id = std::move(id);
  r.title = "Run tests";
  r.kind = PermissionKind::tool;
  r.detailText = "npm test";
  r.actions = std::move(actions);
  return r;
}

const std::vector<PermissionAction> kActions = {{"deny", "Deny", PermissionActionStyle::deny},
                                                {"allow", "Allow", PermissionActionStyle::approve}};

TEST(PermissionCardModel, OneAnswerAtATimeAndTheOwnersReceipt) {
  varn::ui::conversation::testing::ViewExecutors run;
  ScriptedOwner<S> owner;
  std::vector<std::string> sent;
  PermissionCardModel card(request("r", kActions), PermissionCard::Presentation::interactive,
                           PermissionCard::LayoutStyle::dock, S::of(S::Kind::idle), std::nullopt, true,
                           [&](PermissionAction action) -> Task<S> {
                             sent.push_back(action.id);
                             co_return co_await owner.answer();
                           },
                           run.tasks());
  EXPECT_EQ(card.previewText(), "npm test");
  card.respond("allow");
  card.respond("deny");  // a second tap while the first is out
  run.settle();
  EXPECT_EQ(sent, std::vector<std::string>{"allow"});
  EXPECT_EQ(card.state(), "submitting");
  EXPECT_TRUE(card.submitting());
  EXPECT_FALSE(card.showsActions());
  owner.release(S::failed("offline"));
  run.settle();
  EXPECT_EQ(card.state(), "failed");
  EXPECT_FALSE(card.submitting());
  EXPECT_EQ(card.receiptInk(), "failure");
  EXPECT_TRUE(card.showsActions());
  card.respond("allow");
  run.settle();
  owner.release(S::of(S::Kind::accepted));
  run.settle();
  EXPECT_EQ(card.state(), "accepted");
  EXPECT_EQ(sent.size(), 2u);
  card.respond("allow");
  run.settle();
  EXPECT_EQ(sent.size(), 2u);
}

TEST(PermissionCardModel, AnAnswerLostByTheOwnerIsUnlockedByItsStoredFailure) {
  varn::ui::conversation::testing::ViewExecutors run;
  ScriptedOwner<S> owner;
  int sends = 0;
  PermissionCardModel card(request("r", kActions), PermissionCard::Presentation::interactive,
                           PermissionCard::LayoutStyle::card, S::of(S::Kind::idle), std::nullopt, true,
                           [&](PermissionAction action) -> Task<S> {
                             (void)action;
                             ++sends;
                             co_return co_await owner.answer();
                           },
                           run.tasks());
  card.respond("allow");
  run.settle();
  card.setCurrentSubmitState(S::failed("lost"));
  EXPECT_TRUE(card.showsActions());
  card.respond("allow");
  run.settle();
  EXPECT_EQ(sends, 2);
  owner.release(S::of(S::Kind::accepted));  // the lost first answer arrives late
  run.settle();
  EXPECT_EQ(card.submission().own(), S::of(S::Kind::submitting));
  owner.release(S::of(S::Kind::rejected));
  run.settle();
  EXPECT_EQ(card.submission().own(), S::of(S::Kind::rejected));
}

TEST(PermissionCardModel, ACardThatGoesAwayIgnoresItsAnswer) {
  varn::ui::conversation::testing::ViewExecutors run;
  ScriptedOwner<S> owner;
  auto card = std::make_unique<PermissionCardModel>(
      request("r", kActions), PermissionCard::Presentation::interactive, PermissionCard::LayoutStyle::card,
      S::of(S::Kind::idle), std::nullopt, true, [&](PermissionAction action) {
        (void)action;
        return owner.answer();
      },
      run.tasks());
  card->respond("allow");
  run.settle();
  card.reset();
  owner.release(S::of(S::Kind::accepted));
  run.settle();
  SUCCEED();  // nothing wrote to the gone model (AddressSanitizer would say)
}

struct Queue {
  varn::ui::conversation::testing::ViewExecutors run;
  ScriptedOwner<S> owner;
  std::vector<std::string> sent;
  int haptics = 0;
  NeedsYouQueueModel model{PermissionInteractionConfiguration{0.5, 1s, 3s},
                           [this](PermissionRequest shown, PermissionAction action) -> Task<S> {
                             (void)shown;
                             sent.push_back(action.id);
                             co_return co_await owner.answer();
                           },
                           [this] { ++haptics; }, run.tasks()};
  // The requests shown, and on screen long enough to take the user's decisions.
  void show(PermissionRequest current, std::optional<PermissionRequest> next) {
    model.setRequests(std::move(current), std::move(next));
    run.advance(PermissionDecisionGuard::kHold);
  }
};

TEST(NeedsYouQueueModel, AHeldAllowIsSubmittedAndItsReceiptShown) {
  Queue q;
  q.show(request("r", kActions), request("next", kActions));
  q.model.dragChanged(100, 200, 0, 300);  // two thirds of the width toward allow
  EXPECT_EQ(q.model.phase(), "allowHolding");
  EXPECT_EQ(q.haptics, 1);
  EXPECT_EQ(q.model.feedback(), "behindCard");
  EXPECT_TRUE(q.model.showsBackdrop());
  EXPECT_FALSE(q.model.showsBadge());
  EXPECT_TRUE(q.model.allows());
  EXPECT_EQ(q.model.decisionGlyph(), "checkmark.circle.fill");
  EXPECT_EQ(q.model.decisionKey(), "common.allow");
  EXPECT_GT(q.model.cardOffset(), 0);
  q.run.advance(900ms);
  EXPECT_EQ(q.model.phase(), "allowHolding");
  q.run.advance(200ms);
  EXPECT_EQ(q.model.phase(), "submitting");
  EXPECT_EQ(q.sent, std::vector<std::string>{"allow"});
  EXPECT_TRUE(q.model.isSubmitting());
  q.run.advance(2s);  // the hold timer stopped: nothing more is sent
  EXPECT_EQ(q.sent.size(), 1u);
  q.owner.release(S::of(S::Kind::accepted));
  q.run.settle();
  EXPECT_EQ(q.model.phase(), "receipt");
  EXPECT_EQ(q.model.receipt(), "accepted");
  EXPECT_EQ(q.model.status(), "receipt");
  EXPECT_TRUE(q.model.showsReceipt());
  EXPECT_FALSE(q.model.showsSubmitting());
}

// What the receipt line draws for each answer of the host.
TEST(NeedsYouQueueModel, EachReceiptHasItsGlyphAndInk) {
  struct Case {
    S::Kind answer;
    const char* glyph;
    const char* ink;  // a palette colour; "" for the secondary text's
  };
  const Case cases[] = {
      {S::Kind::accepted, "checkmark.circle.fill", "success"},
      {S::Kind::rejected, "xmark.circle.fill", "failure"},
      {S::Kind::stale, "clock.badge.checkmark", ""},
      {S::Kind::expired, "clock.badge.exclamationmark", "waiting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.glyph);
    Queue q;
    q.show(request("r", kActions), std::nullopt);
    q.model.dragChanged(100, 200, 0, 300);
    q.run.advance(1100ms);
    ASSERT_TRUE(q.model.showsSubmitting());
    EXPECT_EQ(q.model.receiptInk(), "");
    q.owner.release(S::of(c.answer));
    q.run.settle();
    ASSERT_TRUE(q.model.showsReceipt());
    EXPECT_EQ(q.model.receiptGlyph(), c.glyph);
    EXPECT_EQ(q.model.receiptInk(), c.ink);
  }
}

TEST(NeedsYouQueueModel, AStagedRejectCountsDownAndCanBeUndone) {
  Queue q;
  q.show(request("r", kActions), std::nullopt);
  q.model.dragChanged(200, -200, 0, 300);
  q.model.dragEnded(200, -200, 0, 300);
  EXPECT_EQ(q.model.phase(), "rejectStaged");
  EXPECT_EQ(q.model.rejectSeconds(), 3);
  q.run.advance(1100ms);
  EXPECT_EQ(q.model.rejectSeconds(), 2);
  q.model.undo();
  EXPECT_EQ(q.model.phase(), "idle");
  q.run.advance(5s);
  EXPECT_TRUE(q.sent.empty());
  // Again, to the end of the countdown.
  q.model.dragChanged(200, -200, 0, 300);
  q.model.dragEnded(200, -200, 0, 300);
  q.run.advance(3100ms);
  EXPECT_EQ(q.sent, std::vector<std::string>{"deny"});
}

TEST(NeedsYouQueueModel, ARequestWithoutOneActionPerDecisionIsNotSwiped) {
  Queue q;
  q.show(request("r", {{"once", "Once", PermissionActionStyle::approve},
                       {"always", "Always", PermissionActionStyle::approve}}),
         std::nullopt);
  EXPECT_TRUE(q.model.showsButtons());
  q.model.dragChanged(100, 250, 0, 300);
  EXPECT_EQ(q.model.phase(), "idle");
  q.run.advance(2s);
  q.model.confirm("allow");
  q.model.confirm("reject");
  q.run.settle();
  EXPECT_TRUE(q.sent.empty());
}

TEST(NeedsYouQueueModel, AnAnswerForAReplacedRequestIsDropped) {
  Queue q;
  q.show(request("r", kActions), std::nullopt);
  q.model.confirm("allow");
  q.run.settle();
  ASSERT_EQ(q.sent.size(), 1u);
  q.model.setRequests(request("s", kActions), std::nullopt);
  q.owner.release(S::of(S::Kind::accepted));
  q.run.settle();
  EXPECT_EQ(q.model.phase(), "idle");
  EXPECT_EQ(q.model.currentID(), "s");
}

// A front request just shown takes no decision of the user's until it has
// shown for the guard's time: not the keys' or an accessibility action's,
// not a drag begun meanwhile (given up whole, also once the time has
// passed), not a drag begun over the request it replaced. The owner's
// automation (`decide`) is no user and waits for nothing.
TEST(NeedsYouQueueModel, ARequestJustShownTakesNoDecisionForAMoment) {
  Queue q;
  q.model.setRequests(request("r", kActions), request("s", kActions));
  q.model.confirm("allow");
  q.model.dragChanged(100, 200, 0, 300);  // past the trigger toward allow
  EXPECT_EQ(q.model.phase(), "idle");
  EXPECT_FALSE(q.model.takesDecision());
  q.run.advance(PermissionDecisionGuard::kHold);
  EXPECT_TRUE(q.model.takesDecision());
  q.model.dragChanged(100, 220, 0, 300);  // the same drag: still given up
  q.run.advance(2s);
  q.model.dragEnded(100, 220, 0, 300);
  EXPECT_EQ(q.model.phase(), "idle");
  EXPECT_TRUE(q.sent.empty());
  EXPECT_EQ(q.haptics, 0);

  // Answered; the next request comes while a drag over the first is under way.
  q.model.confirm("allow");
  q.run.settle();
  ASSERT_EQ(q.sent, std::vector<std::string>{"allow"});
  q.owner.release(S::of(S::Kind::accepted));
  q.run.settle();
  q.model.dragChanged(100, 100, 0, 300);
  q.model.setRequests(request("s", kActions), std::nullopt);
  q.run.advance(300ms);
  q.model.confirm("allow");  // a second press 0.3 s after
  q.model.dragChanged(100, 250, 0, 300);
  q.run.advance(PermissionDecisionGuard::kHold);
  q.model.dragChanged(100, 250, 0, 300);
  q.run.advance(2s);
  q.model.dragEnded(100, 250, 0, 300);
  q.run.settle();
  EXPECT_EQ(q.sent, std::vector<std::string>{"allow"}) << "s was answered without being on screen a moment";
  EXPECT_EQ(q.model.phase(), "idle");

  // Once the time has passed, a press answers; the automation never waits.
  q.model.confirm("reject");
  q.run.settle();
  EXPECT_EQ(q.sent, (std::vector<std::string>{"allow", "deny"}));
  q.owner.release(S::of(S::Kind::accepted));
  q.run.settle();
  q.model.setRequests(request("t", kActions), std::nullopt);
  q.model.decide(PermissionDecision::allow);
  q.run.settle();
  EXPECT_EQ(q.sent, (std::vector<std::string>{"allow", "deny", "allow"}));
}

// A card's presses answer once it has shown its request for the guard's
// time; the owner's automation (`respond`) waits for nothing. Its
// approving buttons say so to the keyboard's focus (`approves`).
TEST(PermissionCardModel, APressAnswersOnlyOnceTheRequestHasShownAMoment) {
  varn::ui::conversation::testing::ViewExecutors run;
  std::vector<std::string> sent;
  const auto card = [&] {
    return std::make_unique<PermissionCardModel>(
        request("r", kActions), PermissionCard::Presentation::interactive, PermissionCard::LayoutStyle::dock,
        S::of(S::Kind::idle), std::nullopt, true,
        [&](PermissionAction action) -> Task<S> {
          sent.push_back(action.id);
          co_return S::failed("again");
        },
        run.tasks());
  };
  auto pressed = card();
  pressed->press("allow");
  run.advance(400ms);
  pressed->press("allow");
  run.settle();
  EXPECT_TRUE(sent.empty());
  run.advance(100ms);
  EXPECT_TRUE(pressed->takesDecision());
  pressed->press("allow");
  run.settle();
  EXPECT_EQ(sent, std::vector<std::string>{"allow"});
  auto driven = card();
  driven->respond("deny");
  run.settle();
  EXPECT_EQ(sent, (std::vector<std::string>{"allow", "deny"}));
  const QVariantList actions = pressed->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_FALSE(actions[0].toMap()["approves"].toBool());
  EXPECT_TRUE(actions[1].toMap()["approves"].toBool());
}

PermissionQuestion question(std::string id, std::vector<std::string> labels) {
  PermissionQuestion q;
  q.header = "H" + id;
  q.id = std::move(id);
  q.prompt = "Pick";
  for (auto& label : labels) q.options.push_back({std::move(label), std::nullopt});
  return q;
}

TEST(QuestionCardModel, SendsTheMapAndShowsTheOwnersAnswer) {
  varn::ui::conversation::testing::ViewExecutors run;
  ScriptedOwner<S> owner;
  std::vector<QuestionAnswers::Selections> sent;
  QuestionAnswers::Inputs inputs;
  inputs.questions = {question("a", {"x", "y"}), question("b", {"z"})};
  QuestionCardModel card(
      inputs,
      [&](QuestionAnswers::Selections selections) -> Task<S> {
        sent.push_back(selections);
        co_return co_await owner.answer();
      },
      []() -> Task<bool> { co_return true; }, {}, run.tasks());
  EXPECT_EQ(card.pageCounter(), "1/2");
  EXPECT_FALSE(card.canGoPrevious());
  card.chooseOption(1);
  EXPECT_EQ(card.page(), 1);
  card.chooseOption(0);
  run.settle();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (QuestionAnswers::Selections{{"a", {"y"}}, {"b", {"z"}}}));
  EXPECT_EQ(card.state(), "submitting");
  EXPECT_TRUE(card.submittingShown());
  EXPECT_FALSE(card.receiptShown());
  EXPECT_TRUE(card.locked());
  owner.release(S::of(S::Kind::accepted));
  run.settle();
  EXPECT_EQ(card.state(), "accepted");
  EXPECT_FALSE(card.submittingShown());
  EXPECT_TRUE(card.receiptShown());
}

// A question's presses decide once the question shown has stood for the
// guard's time, a page turned to as a card that came: a second press 0.3 s
// after the first chooses nothing on the next page. The owner's
// automation (`chooseOption`, `skip`, `submit`) waits for nothing.
TEST(QuestionCardModel, APressDecidesOnlyOnceTheQuestionHasShownAMoment) {
  varn::ui::conversation::testing::ViewExecutors run;
  std::vector<QuestionAnswers::Selections> sent;
  QuestionAnswers::Inputs inputs;
  inputs.questions = {question("a", {"x", "y"}), question("b", {"z"})};
  inputs.skip = varn::domain::PermissionQuestionSkip::question;
  const auto card = [&] {
    return std::make_unique<QuestionCardModel>(
        inputs,
        [&](QuestionAnswers::Selections selections) -> Task<S> {
          sent.push_back(selections);
          co_return S::failed("again");
        },
        []() -> Task<bool> { co_return true; }, nullptr, run.tasks());
  };
  auto pressed = card();
  pressed->pressOption(1);
  pressed->pressSkip();
  EXPECT_EQ(pressed->page(), 0) << "just shown: no decision";
  run.advance(PermissionDecisionGuard::kHold);
  EXPECT_TRUE(pressed->takesDecision());
  pressed->pressOption(1);
  EXPECT_EQ(pressed->page(), 1);
  EXPECT_FALSE(pressed->takesDecision()) << "the page turned to is just shown";
  run.advance(300ms);
  pressed->pressOption(0);
  pressed->pressSubmit();
  run.settle();
  EXPECT_TRUE(sent.empty());
  run.advance(200ms);
  pressed->pressOption(0);
  run.settle();
  EXPECT_EQ(sent, (std::vector<QuestionAnswers::Selections>{{{"a", {"y"}}, {"b", {"z"}}}}));
  auto driven = card();
  driven->chooseOption(0);
  driven->skip();
  run.settle();
  EXPECT_EQ(sent.size(), 2u) << "the automation's answer waits for nothing";
}

// The skip of a question answered by its options stays shown once the card
// is locked (a send under way, the owner's answer taken), disabled; read-only
// it goes with the whole footer.
TEST(QuestionCardModel, ASkipStaysShownAndDisabledWhileTheCardIsLocked) {
  varn::ui::conversation::testing::ViewExecutors run;
  const auto card = [&](S state, bool readOnly) {
    QuestionAnswers::Inputs inputs;
    inputs.questions = {question("a", {"x", "y"})};
    inputs.skip = varn::domain::PermissionQuestionSkip::question;
    inputs.currentState = std::move(state);
    inputs.readOnly = readOnly;
    return std::make_unique<QuestionCardModel>(
        inputs,
        [](QuestionAnswers::Selections selections) -> Task<S> {
          (void)selections;
          co_return S::of(S::Kind::accepted);
        },
        []() -> Task<bool> { co_return true; }, std::function<void()>{}, run.tasks());
  };
  struct Case {
    S state;
    bool readOnly;
    bool shown;
    bool usable;
  };
  for (const Case& c : {Case{S::of(S::Kind::idle), false, true, true}, Case{S::of(S::Kind::submitting), false, true, false},
                        Case{S::of(S::Kind::accepted), false, true, false}, Case{S::of(S::Kind::idle), true, false, false}}) {
    const auto model = card(c.state, c.readOnly);
    EXPECT_EQ(model->skipButtonShown(), c.shown) << model->state().toStdString() << c.readOnly;
    EXPECT_EQ(model->canSkip(), c.usable) << model->state().toStdString() << c.readOnly;
  }
}

// Beside an inline reply (options and a custom answer) one control shows at
// a time: the skip until a custom answer is typed, then the next control
// while another question waits, the send on the last.
TEST(QuestionCardModel, AnInlineReplyShowsOneTrailingControl) {
  varn::ui::conversation::testing::ViewExecutors run;
  struct Case {
    const char* what;
    int questions;
    const char* draft;
    const char* trailing;
  };
  const Case cases[] = {
      {"nothing typed", 1, nullptr, "skip"},
      {"a custom answer, another question waiting", 2, "mine", "next"},
      {"a custom answer on the only question", 1, "mine", "send"},
  };
  for (const Case& c : cases) {
    QuestionAnswers::Inputs inputs;
    for (int i = 0; i < c.questions; ++i) {
      PermissionQuestion q = question(std::string(1, static_cast<char>('a' + i)), {"x", "y"});
      q.allowsCustomAnswer = true;
      inputs.questions.push_back(std::move(q));
    }
    inputs.skip = varn::domain::PermissionQuestionSkip::question;
    QuestionCardModel card(
        inputs,
        [](QuestionAnswers::Selections selections) -> Task<S> {
          (void)selections;
          co_return S::of(S::Kind::accepted);
        },
        []() -> Task<bool> { co_return true; }, std::function<void()>{}, run.tasks());
    ASSERT_TRUE(card.inlineReply()) << c.what;
    if (c.draft) {
      card.chooseOther();
      card.setDraft(QString::fromUtf8(c.draft));
    }
    EXPECT_EQ(card.inlineTrailing(), c.trailing) << c.what;
    const std::string trailing = c.trailing;
    EXPECT_EQ(card.inlineSkipShown(), trailing == "skip") << c.what;
    EXPECT_EQ(card.nextButtonShown(), trailing == "next") << c.what;
    EXPECT_EQ(card.inlineSendShown(), trailing == "send") << c.what;
  }
}

TEST(QuestionCardModel, TheStatusCheckOfAHangTheOwnerReports) {
  varn::ui::conversation::testing::ViewExecutors run;
  ScriptedOwner<bool> recover;
  QuestionAnswers::Inputs inputs;
  inputs.questions = {question("a", {"x"})};
  inputs.currentState = S::of(S::Kind::submitting);
  QuestionCardModel card(inputs,
                         [](QuestionAnswers::Selections selections) -> Task<S> {
                           (void)selections;
                           co_return S::of(S::Kind::accepted);
                         },
                         [&]() { return recover.answer(); }, {}, run.tasks());
  EXPECT_TRUE(card.canCheckStatus());
  card.checkStatus();
  card.checkStatus();
  run.settle();
  EXPECT_EQ(recover.calls, 1);
  recover.release(true);
  run.settle();
  EXPECT_EQ(card.answers().submitted(), S::of(S::Kind::idle));
}

}  // namespace card_models_test
