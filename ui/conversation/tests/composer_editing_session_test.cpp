// The composer's editing session over a save operation whose answers the
// test releases one at a time, on a manual clock.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <stdexcept>

#include "support/parked_task.h"
#include "support/task_handle.h"
#include "ui/conversation/composer/composer_editing_session.h"
#include "ui/conversation/tests/view_test_support.h"

namespace varn::ui::conversation {
namespace composer_editing_session_test {

using namespace std::chrono_literals;
using Property = ComposerEditingSession::Property;
using domain::ConversationKey;
using domain::TextRange;
using session::ComposerDraft;
using support::Task;
using support::Uuid;

// Saves that wait for the test: each call parks until `finish` answers it.
struct SaveGate {
  struct Call {
    ComposerDraft draft;
    std::optional<support::ParkedTask> parked;
    bool fail = false;
  };
  std::deque<std::shared_ptr<Call>> waiting;
  std::vector<ComposerDraft> started;  // in call order
  std::vector<std::string> finished;   // revisions, in answer order
  bool immediate = false;              // answer every save at once, successfully

  Task<void> save(ComposerDraft draft) {
    started.push_back(draft);
    if (immediate) {
      finished.push_back(draft.revision);
      co_return;
    }
    auto call = std::make_shared<Call>(Call{draft, std::nullopt, false});
    co_await support::parkTask([&](support::ParkedTask parked) {
      call->parked.emplace(std::move(parked));
      waiting.push_back(call);
    });
    finished.push_back(call->draft.revision);
    if (call->fail) throw std::runtime_error("disk full");
  }

  void finish(bool fail = false) {
    ASSERT_FALSE(waiting.empty());
    auto call = waiting.front();
    waiting.pop_front();
    call->fail = fail;
    std::move(*call->parked).resume();
  }
};

struct Fixture {
  testing::ViewExecutors run;
  SaveGate saves;
  ConversationKey key{"host-1", "agent-1"};
  std::shared_ptr<ComposerEditingSession> session = ComposerEditingSession::make(
      key, [this](ComposerDraft draft) { return saves.save(std::move(draft)); }, run.main.get_executor(),
      std::shared_ptr<support::Clock>(&run.clock, [](support::Clock*) {}));
  std::map<Property, int> told;
  ComposerEditingSession::Subscription watching =
      session->observe([this](Property property) { ++told[property]; });

  int notes(Property property) { return told[property]; }

  // A parked save holds its own call: answer what is left, so none outlives the executor.
  ~Fixture() {
    while (!saves.waiting.empty()) {
      saves.finish();
      run.settle();
    }
  }
};

domain::AttentionSourceReference target(const ConversationKey& key, std::string object) {
  domain::AttentionSourceReference reference;
  reference.id.key = key;
  reference.id.objectID = std::move(object);
  return reference;
}

domain::ConversationAnnotation annotation(std::string text) {
  return domain::ConversationAnnotation{Uuid::random(), "m1", std::move(text), ""};
}

bool isCanonicalRevision(const std::string& revision) {
  const auto parsed = Uuid::parse(revision);
  return parsed && parsed->text() == revision;  // upper case, 36 characters
}

TEST(ComposerEditingSession, EqualWritesNotifyNobodyAndEditsMakeNewRevisions) {
  Fixture f;
  f.saves.immediate = true;
  const std::string first = f.session->draftRevision();
  EXPECT_TRUE(isCanonicalRevision(first));

  f.session->edit("hello", {});
  f.run.settle();
  EXPECT_EQ(f.notes(Property::text), 1);
  EXPECT_NE(f.session->draftRevision(), first);
  EXPECT_TRUE(isCanonicalRevision(f.session->draftRevision()));
  EXPECT_TRUE(f.session->loaded());
  ASSERT_EQ(f.saves.started.size(), 1u);
  EXPECT_EQ(f.saves.started[0].text, "hello");
  EXPECT_EQ(f.saves.started[0].revision, f.session->draftRevision());

  // The same text and attachments: no revision, no save, no note.
  const std::string second = f.session->draftRevision();
  f.session->edit("hello", {});
  f.session->setSelection(TextRange{5, 0});
  f.session->setSelection(TextRange{5, 0});
  f.session->setWantsFocus(false);
  f.run.settle();
  EXPECT_EQ(f.session->draftRevision(), second);
  EXPECT_EQ(f.saves.started.size(), 1u);
  EXPECT_EQ(f.notes(Property::text), 1);
  EXPECT_EQ(f.notes(Property::selection), 1);
  EXPECT_EQ(f.notes(Property::wantsFocus), 0);

  // Asking for focus twice with the same intent still renews the command both times.
  const Uuid command = f.session->focusCommand();
  f.session->requestFocus(true);
  f.session->requestFocus(true);
  EXPECT_EQ(f.notes(Property::focusCommand), 2);
  EXPECT_EQ(f.notes(Property::wantsFocus), 1);
  EXPECT_NE(f.session->focusCommand(), command);
  // A focus the editor reports leaves the command alone.
  f.session->nativeFocusChanged(false);
  EXPECT_EQ(f.notes(Property::focusCommand), 2);
  EXPECT_FALSE(f.session->wantsFocus());
}

TEST(ComposerEditingSession, LoadsOnceAndOnlyForTheRevisionItWasAskedFor) {
  ComposerDraft stored(ConversationKey{"host-1", "agent-1"}, "stored text", {}, support::Date{0}, "STORED-REV",
                       std::nullopt, {annotation("passage")});
  const auto initial = target(ConversationKey{"host-1", "agent-1"}, "question-1");
  {  // typed before the stored draft arrived: the load is ignored
    Fixture f;
    f.saves.immediate = true;
    const std::string asked = f.session->draftRevision();
    f.session->edit("typed", {});
    f.session->load(stored, initial, asked);
    EXPECT_EQ(f.session->text(), "typed");
  }
  {  // the revision moved on since the fetch began: dropped, still not loaded
    Fixture f;
    f.session->load(stored, initial, "OTHER");
    EXPECT_FALSE(f.session->loaded());
    EXPECT_EQ(f.session->text(), "");
  }
  {  // a stored draft without an answer target clears the initial one
    Fixture f;
    f.session->load(stored, initial, f.session->draftRevision());
    EXPECT_EQ(f.session->text(), "stored text");
    EXPECT_EQ(f.session->draftRevision(), "STORED-REV");
    EXPECT_EQ(f.session->annotations().size(), 1u);
    EXPECT_FALSE(f.session->answerTarget());
    EXPECT_TRUE(f.saves.started.empty());  // loading saves nothing
    f.session->load(std::nullopt, initial, f.session->draftRevision());
    EXPECT_FALSE(f.session->answerTarget());  // a second load is ignored
  }
  {  // nothing stored: the initial target is the one answered
    Fixture f;
    f.session->load(std::nullopt, initial, f.session->draftRevision());
    EXPECT_EQ(f.session->answerTarget(), initial);
  }
}

TEST(ComposerEditingSession, AnswerTargetsOfOtherConversationsAreRefused) {
  Fixture f;
  f.saves.immediate = true;
  f.session->selectAnswerTarget(target(ConversationKey{"host-1", "agent-2"}, "q"));
  f.session->selectAnswerTarget(target(ConversationKey{"host-2", "agent-1"}, "q"));
  EXPECT_FALSE(f.session->answerTarget());
  EXPECT_TRUE(f.saves.started.empty());
  f.session->selectAnswerTarget(target(f.key, "q"));
  EXPECT_TRUE(f.session->answerTarget());
  f.session->selectAnswerTarget(std::nullopt);  // clears and saves
  f.run.settle();
  EXPECT_FALSE(f.session->answerTarget());
  EXPECT_EQ(f.saves.started.size(), 2u);
}

// Saves run one at a time in their start order; saveError follows the newest
// revision's outcome whichever order the answers come in.
TEST(ComposerEditingSession, SavesKeepTheirOrderAndTheCurrentRevisionDecidesTheError) {
  struct Case {
    const char* name;
    bool firstFails, secondFails;
    bool errorAfterFirst, errorAfterSecond;
  } cases[] = {
      {"fail then succeed", true, false, true, false},
      {"succeed then fail", false, true, false, true},
      {"both fail", true, true, true, true},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.session->edit("one", {});
    f.session->edit("two", {});
    f.run.settle();
    // The second save waits for the first: only one call so far.
    ASSERT_EQ(f.saves.started.size(), 1u) << c.name;
    EXPECT_EQ(f.saves.started[0].text, "one");
    EXPECT_TRUE(f.session->hasPendingSave());

    f.saves.finish(c.firstFails);
    f.run.settle();
    EXPECT_EQ(f.session->saveError(), c.errorAfterFirst) << c.name;
    ASSERT_EQ(f.saves.started.size(), 2u) << c.name;
    EXPECT_EQ(f.saves.started[1].text, "two");

    f.saves.finish(c.secondFails);
    f.run.settle();
    EXPECT_EQ(f.session->saveError(), c.errorAfterSecond) << c.name;
    EXPECT_FALSE(f.session->hasPendingSave());
    EXPECT_EQ(f.session->saveStatus(),
              c.errorAfterSecond ? ComposerSaveStatus::failed : ComposerSaveStatus::idle) << c.name;
  }
  {  // an older revision's success does not clear a newer failure's error
    Fixture f;
    f.session->edit("one", {});
    f.run.settle();
    f.saves.finish(true);
    f.run.settle();
    EXPECT_TRUE(f.session->saveError());
    f.session->retrySave();
    f.run.settle();
    f.saves.finish(false);
    f.run.settle();
    EXPECT_FALSE(f.session->saveError());  // the retry saved the current revision
  }
}

TEST(ComposerEditingSession, ASlowSaveShowsSavingThenFailedAndItsLateAnswerStillCounts) {
  Fixture f;
  f.session->edit("slow", {});
  f.run.settle();
  EXPECT_EQ(f.session->saveStatus(), ComposerSaveStatus::idle);
  f.run.advance(1100ms);
  EXPECT_EQ(f.session->saveStatus(), ComposerSaveStatus::saving);
  f.run.advance(9000ms);
  EXPECT_EQ(f.session->saveStatus(), ComposerSaveStatus::failed);
  EXPECT_FALSE(f.session->saveError());  // only what the user sees is bounded
  EXPECT_GE(f.notes(Property::saveStatus), 2);
  f.saves.finish(false);
  f.run.settle();
  EXPECT_EQ(f.session->saveStatus(), ComposerSaveStatus::idle);
  // A new save starts its own bound.
  f.session->edit("slow again", {});
  f.run.settle();
  EXPECT_EQ(f.session->saveStatus(), ComposerSaveStatus::idle);
}

TEST(ComposerEditingSession, ClearSubmittedOnlyForTheSubmittedRevision) {
  Fixture f;
  f.saves.immediate = true;
  f.session->edit("send me", {});
  f.session->setSelection(TextRange{7, 0});
  const std::string submitted = f.session->draftRevision();
  f.session->edit("send me!", {});  // edited after the submission
  EXPECT_FALSE(f.session->clearSubmitted(submitted));
  EXPECT_EQ(f.session->text(), "send me!");
  EXPECT_TRUE(f.session->clearSubmitted(f.session->draftRevision()));
  EXPECT_EQ(f.session->text(), "");
  EXPECT_EQ(f.session->selection(), (TextRange{7, 0}));  // selection and marked range are left alone
}

TEST(ComposerEditingSession, CompositionsCommitOrBlockHandoffsAndSubmissions) {
  Fixture f;
  f.saves.immediate = true;
  const Uuid owner = Uuid::random();
  ASSERT_TRUE(f.session->acquire(owner));
  f.session->edit("ni", {});
  // The input method starts composing: the committed text is saved, the native text shown.
  f.session->captureNative("nihao", TextRange{5, 0}, TextRange{2, 3});
  f.run.settle();
  EXPECT_EQ(f.session->text(), "ni");
  EXPECT_EQ(f.session->presentationText(), "nihao");
  EXPECT_EQ(f.saves.started.back().text, "ni");

  // No callback to end the composition: a switch is blocked and saves nothing.
  const std::size_t saved = f.saves.started.size();
  EXPECT_EQ(f.session->prepareHandoff(ComposerHandoffAction::switchCard, [] { return true; }),
            ComposerHandoffResult::compositionBlocked);
  EXPECT_FALSE(f.session->prepareSubmission());
  f.run.settle();
  EXPECT_EQ(f.saves.started.size(), saved);

  // A recall is refused during a composition without calling the recall.
  bool recalled = false;
  std::optional<bool> answer;
  support::spawn(f.run.main.get_executor(), [&]() -> Task<void> {
    answer = co_await f.session->recallQueuedText([&](ComposerDraft) -> Task<std::optional<ComposerDraft>> {
      recalled = true;
      co_return std::nullopt;
    });
  });
  f.run.settle();
  EXPECT_EQ(answer, false);
  EXPECT_FALSE(recalled);

  // An editor that commits: the submission gets the committed text.
  f.session->endComposition = [&] {
    f.session->captureNative("你好", TextRange{2, 0}, std::nullopt);
    return true;
  };
  const auto draft = f.session->prepareSubmission();
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->text, "你好");

  // Closing during a composition keeps the marked text as committed text.
  f.session->captureNative("你好ma", TextRange{4, 0}, TextRange{2, 2});
  f.session->endComposition = nullptr;
  EXPECT_EQ(f.session->prepareHandoff(ComposerHandoffAction::close, [] { return true; }),
            ComposerHandoffResult::ready);
  EXPECT_EQ(f.session->text(), "你好ma");
  EXPECT_FALSE(f.session->markedRange());
}

TEST(ComposerEditingSession, OneOwnerAtATimeAndRetiredOwnersWaitForReactivation) {
  Fixture f;
  f.saves.immediate = true;
  const Uuid first = Uuid::random();
  const Uuid second = Uuid::random();
  EXPECT_TRUE(f.session->acquire(first));
  EXPECT_TRUE(f.session->acquire(first));
  EXPECT_FALSE(f.session->acquire(second));

  f.session->requestFocus(true);
  int dismissed = 0;
  f.session->dismissNative = [&] {
    ++dismissed;
    f.session->nativeFocusChanged(false);  // the dismissed editor reports its focus loss
  };
  EXPECT_EQ(f.session->prepareHandoff(ComposerHandoffAction::openFull, [] { return true; }),
            ComposerHandoffResult::ready);
  EXPECT_EQ(dismissed, 1);
  EXPECT_TRUE(f.session->wantsFocus());  // the intent survives the dismissal for openFull
  EXPECT_FALSE(f.session->activeOwner());
  EXPECT_FALSE(f.session->dismissNative);
  EXPECT_TRUE(f.session->acquire(second));
  EXPECT_FALSE(f.session->acquire(first));  // retired
  f.session->release(second);
  EXPECT_FALSE(f.session->acquire(first));
  f.session->reactivate(first);
  EXPECT_TRUE(f.session->acquire(first));

  // Dismissing the keyboard keeps the owner and drops the focus intent.
  f.session->requestFocus(true);
  EXPECT_EQ(f.session->prepareHandoff(ComposerHandoffAction::dismissKeyboard, [] { return true; }),
            ComposerHandoffResult::ready);
  EXPECT_EQ(f.session->activeOwner(), first);
  EXPECT_FALSE(f.session->wantsFocus());

  // A refused departure saves and changes neither owner nor focus.
  f.session->requestFocus(true);
  f.run.settle();
  const std::size_t saved = f.saves.started.size();
  EXPECT_EQ(f.session->prepareHandoff(ComposerHandoffAction::back, [] { return false; }),
            ComposerHandoffResult::targetUnavailable);
  f.run.settle();
  EXPECT_EQ(f.saves.started.size(), saved + 1);
  EXPECT_EQ(f.session->activeOwner(), first);
  EXPECT_TRUE(f.session->wantsFocus());
}

TEST(ComposerEditingSession, ARecallWaitsForThePendingSaveAndIgnoresEditsMeanwhile) {
  Fixture f;
  f.session->edit("draft", {});
  f.run.settle();
  ASSERT_EQ(f.saves.waiting.size(), 1u);

  std::optional<ComposerDraft> seen;
  std::optional<bool> answer;
  support::TaskHandle<void> recall = support::spawn(f.run.main.get_executor(), [&]() -> Task<void> {
    answer = co_await f.session->recallQueuedText([&](ComposerDraft current) -> Task<std::optional<ComposerDraft>> {
      seen = current;
      ComposerDraft back = current;
      back.text = "queued \xF0\x9F\x98\x80";  // an emoji counts two
      back.revision = "RECALLED";
      co_return back;
    });
  });
  f.run.settle();
  EXPECT_TRUE(f.session->recallingQueuedText());
  EXPECT_FALSE(seen);  // still waiting for the save
  f.session->edit("typed meanwhile", {});  // ignored
  EXPECT_EQ(f.session->text(), "draft");
  // A second recall while the first waits answers false.
  std::optional<bool> second;
  support::spawn(f.run.main.get_executor(), [&]() -> Task<void> {
    second = co_await f.session->recallQueuedText([](ComposerDraft) -> Task<std::optional<ComposerDraft>> {
      co_return std::nullopt;
    });
  });
  f.run.settle();
  EXPECT_EQ(second, false);

  f.saves.finish();
  f.run.settle();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->text, "draft");
  EXPECT_EQ(answer, true);
  EXPECT_FALSE(f.session->recallingQueuedText());
  EXPECT_EQ(f.session->text(), "queued \xF0\x9F\x98\x80");
  EXPECT_EQ(f.session->draftRevision(), "RECALLED");
  EXPECT_EQ(f.session->selection(), (TextRange{9, 0}));
  EXPECT_TRUE(f.session->wantsFocus());
  EXPECT_TRUE(f.saves.waiting.empty());  // the adopted draft is not saved
}

TEST(ComposerEditingSession, AFailedOrCancelledRecallEndsTheRecall) {
  {
    Fixture f;
    bool threw = false;
    support::spawn(f.run.main.get_executor(), [&]() -> Task<void> {
      try {
        co_await f.session->recallQueuedText([](ComposerDraft) -> Task<std::optional<ComposerDraft>> {
          throw std::runtime_error("store gone");
          co_return std::nullopt;
        });
      } catch (const std::runtime_error&) {
        threw = true;
      }
    });
    f.run.settle();
    EXPECT_TRUE(threw);
    EXPECT_FALSE(f.session->recallingQueuedText());
  }
  {  // a save that never answers: cancelling the recall gives the draft back to the user
    Fixture f;
    f.session->edit("draft", {});
    f.run.settle();
    auto recall = support::spawn(f.run.main.get_executor(), [&]() -> Task<void> {
      co_await f.session->recallQueuedText(
          [](ComposerDraft) -> Task<std::optional<ComposerDraft>> { co_return std::nullopt; });
    });
    f.run.settle();
    EXPECT_TRUE(f.session->recallingQueuedText());
    recall.cancel();
    f.run.settle();
    EXPECT_FALSE(f.session->recallingQueuedText());
    f.session->edit("typing again", {});
    EXPECT_EQ(f.session->text(), "typing again");
    f.run.settle();
    f.saves.finish();
    f.run.settle();
    f.saves.finish();  // the edit's save ran after the first
    f.run.settle();
    EXPECT_EQ(f.saves.started.back().text, "typing again");
  }
}

TEST(ComposerEditingSession, AnAdoptedRecallSelectsTheEndInUtf16) {
  Fixture f;
  ComposerDraft recalled(f.key, "a\xF0\x9F\x98\x80", {}, support::Date{0}, "R", std::nullopt, {});
  f.session->adoptRecalledDraft(recalled);
  EXPECT_EQ(f.session->selection(), (TextRange{3, 0}));
  EXPECT_EQ(f.session->draftRevision(), "R");
  EXPECT_TRUE(f.session->loaded());
  EXPECT_TRUE(f.saves.started.empty());
}

}  // namespace composer_editing_session_test
}  // namespace varn::ui::conversation
