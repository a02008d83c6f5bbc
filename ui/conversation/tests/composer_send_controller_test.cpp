// The composer's send path and dictation over a fake owner and a fake
// dictation service whose answers wait for the test: sends delivered,
// queued, withheld, throwing, slow or never answered, edits meanwhile, the
// editing-session variant; dictation's starts, finishes and cancels in any
// order, its waveform and its failures.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/async_stream.h"
#include "support/parked_task.h"
#include "ui/conversation/tests/composer_controller_fixture.h"

namespace varn::ui::conversation {
namespace composer_controller_test {

// Both a withheld send and a throwing one keep the text and the attachment, so the failed column
// tells them apart: the throw leaves "hello" in failedText, while withheld leaves it empty. A
// string in the answer stands for the throw, an Outcome for a normal return.
TEST(ComposerController, AnswersOfTheOwnerDecideWhatHappensToTheDraft) {
  struct Case {
    const char* name;
    std::variant<Outcome, std::string> answer;
    bool cleared;
    std::optional<std::string> failed;
  } cases[] = {
      {"delivered", Outcome::delivered, true, std::nullopt},
      {"queued behind the active turn", Outcome::queuedBehindActiveTurn, true, std::nullopt},
      {"withheld", Outcome::withheld, false, std::nullopt},
      {"throwing", std::string("host gone"), false, "hello"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.values->attachmentsValue = {image("a")};
    f.type("hello");
    f.composer->sending().sendIfPossible();
    f.composer->sending().sendIfPossible();  // a second press while the first is in flight
    // Both presses have been made by now, so whatever either of them started gets its chance to
    // run. The size check below would read 2 if the second press had slipped past the lock.
    f.run.settle();
    ASSERT_EQ(f.owner.sent.size(), 1u) << c.name;
    EXPECT_EQ(f.owner.sent[0].text, "hello");
    EXPECT_EQ(f.owner.sent[0].attachmentIDs, (std::vector<std::string>{"a"}));
    EXPECT_EQ(f.owner.sent[0].identity, "draft-1");
    EXPECT_TRUE(f.composer->sending().accepting()) << c.name;
    EXPECT_EQ(f.values->draftValue, "hello") << "the draft stays until the owner answers";
    f.owner.answer(c.answer);
    f.run.settle();
    EXPECT_FALSE(f.composer->sending().accepting()) << c.name;
    // Text and attachments share one expected value because they must go together: clearing one
    // and keeping the other would leave half a message behind.
    EXPECT_EQ(f.values->draftValue.empty(), c.cleared) << c.name;
    EXPECT_EQ(f.values->attachmentsValue.empty(), c.cleared) << c.name;
    EXPECT_EQ(f.composer->sending().failedText(), c.failed) << c.name;
  }
}

TEST(ComposerController, AFailedSendIsShownUntilASendSucceedsAndItsRetryKeepsTheIdentity) {
  Fixture f;
  f.type("retry me");
  f.composer->sending().sendIfPossible();
  f.run.settle();
  f.owner.answer(std::string("timeout"));
  f.run.settle();
  EXPECT_EQ(f.composer->sending().failedText(), "retry me");
  // The failure released the lock and left the draft in place, so an ordinary press is the retry.
  // Had the failed attempt changed the draft, the second send would carry another identity than
  // the first.
  f.composer->sending().sendIfPossible();
  f.run.settle();
  ASSERT_EQ(f.owner.sent.size(), 2u);
  EXPECT_EQ(f.owner.sent[1].identity, f.owner.sent[0].identity);  // the owner can drop a duplicate
  f.owner.answer(Outcome::delivered);
  f.run.settle();
  EXPECT_EQ(f.composer->sending().failedText(), std::nullopt);
  EXPECT_EQ(f.values->draftValue, "");
}

TEST(ComposerController, ASlowOwnerShowsThePendingSendAndOnlyItsAnswerUnlocks) {
  Fixture f;
  f.type("slow");
  f.composer->sending().sendIfPossible();
  f.run.settle();
  // The checks at 9 and at 11 seconds bracket the moment the send counts as overdue. The flag must
  // be off at the first and on at the second, without tying the test to an exact second.
  f.run.advance(9s, 1s);
  EXPECT_FALSE(f.composer->sending().sendOverdue());
  f.run.advance(2s, 1s);
  EXPECT_TRUE(f.composer->sending().sendOverdue());
  // An owner that never answers keeps the composer locked: no second send, ever.
  f.run.advance(120s, 10s);
  // The clock now stands 9 + 2 + 120 = 131 seconds past the press. Being overdue is something to
  // show and no way out: the lock holds, the button is disabled and a further press adds nothing
  // to the owner's list.
  EXPECT_TRUE(f.composer->sending().accepting());
  f.composer->sending().sendIfPossible();
  f.run.settle();
  EXPECT_EQ(f.owner.sent.size(), 1u);
  EXPECT_FALSE(f.composer->evaluate().sendEnabled);
  // An answer this late is handled like a prompt one: it clears the draft and takes down both the
  // lock and the overdue flag.
  f.owner.answer(Outcome::delivered);
  f.run.settle();
  EXPECT_FALSE(f.composer->sending().accepting());
  EXPECT_FALSE(f.composer->sending().sendOverdue());
  EXPECT_EQ(f.values->draftValue, "");
}

TEST(ComposerController, EditsDuringTheSendKeepTheDraft) {
  struct Case {
    const char* name;
    // Runs while the owner holds the request and has not answered, so the draft that the answer
    // finds may no longer be the one that was sent.
    std::function<void(Fixture&)> meanwhile;
    // Comparing the final text with the sent text would not be enough. In the row that types
    // "hello!" and then "hello" the two are equal again, yet the draft must stay, because it was
    // touched after the press.
    bool cleared;
  } cases[] = {
      {"nothing", [](Fixture&) {}, true},
      {"one more character", [](Fixture& f) { f.type("hello!"); }, false},
      {"typed and undone", [](Fixture& f) { f.type("hello!"); f.type("hello"); }, false},
      {"attachments reordered",
       [](Fixture& f) {
         // The same two attachments in another order already count as an edit. They are written
         // straight into the values, so the field is told afterwards to look at its bindings
         // again.
         f.values->setAttachments({image("b"), image("a")});
         f.composer->field().noteBindings();
       },
       false},
      {"an attachment removed", [](Fixture& f) { f.values->setAttachments({image("a")}); }, false},
      {"the identity moved on", [](Fixture& f) { f.identity = "draft-2"; }, false},
      {"the owner rewrote the draft",
       [](Fixture& f) {
         f.values->setDraft("other");
         f.composer->field().noteBindings();
       },
       false},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.values->attachmentsValue = {image("a"), image("b")};
    f.type("hello");
    f.composer->sending().sendIfPossible();
    f.run.settle();
    c.meanwhile(f);
    f.owner.answer(Outcome::delivered);
    f.run.settle();
    // A cleared row needs both parts empty. For a kept row the check asks that at least one of
    // them survives, which suits rows that change just the text, just the attachments or neither.
    EXPECT_EQ(f.values->draftValue.empty() && f.values->attachmentsValue.empty(), c.cleared) << c.name;
    // Keeping the draft here means that it was edited, not that the send failed. The owner did
    // deliver, so no failed text may appear in any row.
    EXPECT_EQ(f.composer->sending().failedText(), std::nullopt) << c.name;
  }
}

TEST(ComposerController, TheComposersOwnChangeWithinTheAllowanceStillClears) {
  for (const bool furtherEdit : {false, true}) {
    Fixture f;
    f.type("spoken");
    f.type("spoken words");  // the composer's own replacement, as dictation makes it
    // The 1 is the allowance: one change of the draft may be put down to the composer itself
    // without stopping the clearing. A dictated send needs this, since the composer replaces the
    // draft on its own just before sending.
    f.composer->sending().submit("spoken words", "spoken words", 1, std::nullopt);
    f.run.settle();
    f.type("spoken words");  // the same text: no change
    // Adding the full stop and taking it away again makes two real changes, more than the
    // allowance of 1. The draft is therefore kept, although its text once more equals what was
    // sent.
    if (furtherEdit) {
      f.type("spoken words.");
      f.type("spoken words");
    }
    f.owner.answer(Outcome::delivered);
    f.run.settle();
    EXPECT_EQ(f.values->draftValue.empty(), !furtherEdit) << furtherEdit;
  }
  // A clearing callback replaces the composer's own clearing.
  Fixture f;
  auto in = f.inputs();
  // The callback counts and deliberately clears nothing. That is why "x" must still be in the
  // draft at the end: an empty draft would show that the composer had cleared it as well.
  in.onClearDraft = [&] { ++f.owner.cleared; };
  f.composer->setInputs(std::move(in));
  f.type("x");
  f.composer->sending().sendIfPossible();
  f.run.settle();
  f.owner.answer(Outcome::delivered);
  f.run.settle();
  EXPECT_EQ(f.owner.cleared, 1);
  EXPECT_EQ(f.values->draftValue, "x");
}

TEST(ComposerController, NothingIsSentThatTheChecksRefuse) {
  struct Case {
    const char* name;
    // Gets the fixture and the inputs because some refusals come from the field's state, such as
    // blank text or composing, and others from what the owner passes in, such as the lock or the
    // veto.
    std::function<void(Fixture&, ComposerInputs&)> set;
  } cases[] = {
      {"blank text", [](Fixture& f, ComposerInputs&) { f.type("   \n"); }},
      {"composing", [](Fixture& f, ComposerInputs&) { f.type("ni"); f.composer->field().setComposing(true); }},
      {"locked", [](Fixture& f, ComposerInputs& in) { f.type("x"); in.submissionLocked = true; }},
      {"not allowed", [](Fixture& f, ComposerInputs& in) { f.type("x"); in.submissionAllowed = false; }},
      {"vetoed", [](Fixture& f, ComposerInputs& in) { f.type("x"); in.onValidateSubmission = [] { return false; }; }},
      {"a token the host lacks",
       [](Fixture& f, ComposerInputs& in) {
         // The skill carries host h1 and skillHostID is h1 too, so a host mismatch cannot be what
         // stops this send. The row puts the token into the text but adds no matching skill to the
         // inputs.
         domain::ComposerInlineSkill skill{"review", "/skills/review", "h1", "hash"};
         in.skillHostID = "h1";
         f.type("please " + skill.token());
       }},
  };
  for (const Case& c : cases) {
    Fixture f;
    ComposerInputs in = f.inputs();
    c.set(f, in);
    f.composer->setInputs(std::move(in));
    f.composer->sending().sendIfPossible();
    f.run.settle();
    EXPECT_TRUE(f.owner.sent.empty()) << c.name;
    // A refused press must not leave the lock on. If it did, correcting the text afterwards would
    // not help, because the next press would be taken for a second one in flight.
    EXPECT_FALSE(f.composer->sending().accepting()) << c.name;
  }
  // Images alone pass the send path's own checks.
  Fixture f;
  // No text is typed at all, and one image is enough for the send to go out. The blank row above
  // adds no image and is refused.
  f.values->attachmentsValue = {image("a")};
  f.composer->sending().sendIfPossible();
  f.run.settle();
  EXPECT_EQ(f.owner.sent.size(), 1u);
}

// --- with an editing session ------------------------------------------------------------
TEST(ComposerController, TheSessionDraftIsClearedByRevisionAndAQueuedSendGivesUpFocus) {
  struct Case {
    const char* name;
    Outcome outcome;
    bool editMeanwhile;
    bool focusMeanwhile;
    bool cleared;
    // Giving up focus takes three things together: the send was queued, the draft was still the
    // sent one, and nobody asked for focus in the meantime. Each of the other three rows breaks
    // one of these and must end with focus still wanted.
    bool wantsFocusAfter;
  } cases[] = {
      {"queued", Outcome::queuedBehindActiveTurn, false, false, true, false},
      {"queued, focus asked meanwhile", Outcome::queuedBehindActiveTurn, false, true, true, true},
      {"delivered", Outcome::delivered, false, false, true, true},
      {"edited meanwhile", Outcome::queuedBehindActiveTurn, true, false, false, true},
  };
  for (const Case& c : cases) {
    SessionFixture f;
    // Focus is wanted from the start, so that a false wantsFocus() after the answer can be put
    // down to the answer.
    f.session->requestFocus(true);
    f.type("from the session");
    // Read after the typing and before the press, because the send must carry the revision of
    // exactly this text as its identity. The answer is later matched against the same revision.
    const std::string revision = f.session->draftRevision();
    f.composer->sending().sendIfPossible();
    f.run.settle();
    ASSERT_EQ(f.owner.sent.size(), 1u) << c.name;
    EXPECT_EQ(f.owner.sent[0].identity, revision) << c.name;
    EXPECT_FALSE(f.owner.sent[0].annotated);
    if (c.editMeanwhile) f.type("from the session, edited");
    // This request is newer than the press. The queued answer still clears the text, but it must
    // not withdraw a wish for focus that it does not know about.
    if (c.focusMeanwhile) f.session->requestFocus(true);
    f.owner.answer(c.outcome);
    f.run.settle();
    EXPECT_EQ(f.session->text().empty(), c.cleared) << c.name;
    EXPECT_EQ(f.session->wantsFocus(), c.wantsFocusAfter) << c.name;
    EXPECT_FALSE(f.composer->sending().accepting());
  }
}

TEST(ComposerController, AnnotatedDraftsGoThroughTheirOwnCallback) {
  // Without the callback the annotated draft is not sent at all. Falling back to the plain send
  // would deliver the text and silently lose the note.
  for (const bool hasCallback : {true, false}) {
    SessionFixture f;
    f.composer->setInputs(f.sessionInputs(hasCallback));
    domain::ConversationAnnotation note;
    note.id = support::Uuid::random();
    note.selectedText = "this line";
    f.session->setAnnotations({note});
    f.type("see note");
    f.composer->sending().sendIfPossible();
    f.run.settle();
    EXPECT_EQ(f.annotatedSends, hasCallback ? 1 : 0);
    // The owner's list is checked beside the annotated counter, since a fall back to the plain
    // send would leave that counter at 0 and still add an entry here.
    ASSERT_EQ(f.owner.sent.size(), hasCallback ? 1u : 0u);
    if (hasCallback) {
      EXPECT_TRUE(f.owner.sent[0].annotated);
      EXPECT_EQ(f.owner.sent[0].text, "see note");
    }
  }
}

TEST(ComposerController, AMarkedRangeInTheSessionHoldsTheSend) {
  SessionFixture f;
  f.type("ni");
  // The input method composes; the session's owner cannot commit it.
  f.session->captureNative("nihao", domain::TextRange{5, 0}, domain::TextRange{2, 3});
  f.composer->sending().sendIfPossible();
  f.run.settle();
  EXPECT_TRUE(f.owner.sent.empty());
  // The field shows the composed text while the draft stays at the last settled one. Sending now
  // would deliver either half a word or text that the user no longer sees, so the press does
  // nothing.
  EXPECT_EQ(f.composer->field().shownText(), "nihao");
  EXPECT_EQ(f.composer->field().draftText(), "ni");
}

// --- dictation ---------------------------------------------------------------------------

// The dictation service: each call parks until the test answers it with a text or a failure.
struct FakeDictation {
  // Shared between the parked coroutine and the waiting queue. The test writes text or failure
  // into it, and the coroutine reads them from the same object once it is resumed.
  struct Call {
    std::string what;  // "start", "finish:<draft>" or "cancel"
    std::optional<support::ParkedTask> parked;
    std::optional<std::string> text;
    std::optional<std::string> failure;
  };
  std::deque<std::shared_ptr<Call>> waiting;
  // Keeps the names of all calls ever made, in order, while waiting holds just those not yet
  // answered. Tests read its last entry to see what the composer asked for most recently.
  std::vector<std::string> calls;

  support::Task<std::string> park(std::string what) {
    // Copied into the history first, because the name is moved into the call two lines further
    // down.
    calls.push_back(what);
    auto call = std::make_shared<Call>();
    call->what = std::move(what);
    // The handle is stored before the call joins waiting, since answer() resumes it without
    // checking. The captures by reference hold because the coroutine's frame keeps call alive
    // while it is suspended.
    co_await support::parkTask([&](support::ParkedTask parked) {
      call->parked.emplace(std::move(parked));
      waiting.push_back(call);
    });
    // A failure wins over a text. With neither, the result is an empty string, which suits "start"
    // and "cancel", whose wrappers drop it.
    if (call->failure) throw std::runtime_error(*call->failure);
    co_return call->text.value_or("");
  }

  ComposerDictation service() {
    // The closures keep a pointer to this fake, so it has to stay alive and in place for as long
    // as the composer may call them.
    ComposerDictation d;
    d.start = [this]() -> support::Task<void> { co_await park("start"); };
    d.finish = [this](std::string draft) { return park("finish:" + draft); };
    d.cancel = [this]() -> support::Task<void> { co_await park("cancel"); };
    d.levels = [] { return std::optional<support::AsyncStream<float>>(); };
    return d;
  }

  // Answers the oldest waiting call named `what`.
  void answer(const std::string& what, std::optional<std::string> text = std::nullopt,
              std::optional<std::string> failure = std::nullopt) {
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      // Compares the beginning of the name, so "finish" finds "finish:note: " and a test need not
      // repeat the draft.
      if ((*it)->what.rfind(what, 0) != 0) continue;
      // The pointer is copied before erase makes the iterator invalid. The call also leaves the
      // queue before it is resumed, so it cannot be answered twice, and the loop ends there
      // because the resumed code may park new calls.
      auto call = *it;
      waiting.erase(it);
      call->text = std::move(text);
      call->failure = std::move(failure);
      std::move(*call->parked).resume();
      return;
    }
    ADD_FAILURE() << "no waiting call " << what;
  }
};

struct DictationFixture : Fixture {
  FakeDictation service;
  DictationFixture() {
    auto in = inputs();
    in.dictation = service.service();
    composer->setInputs(std::move(in));
  }
  ~DictationFixture() {
    // Calls a test left open are finished while the service and the composer both still exist. The
    // queue is checked anew each round, as a resumed call may lead to another one.
    while (!service.waiting.empty()) {
      // A finish is stored with its draft, such as "finish:kept", and is answered by the bare
      // word. The first five letters tell it from "start" and "cancel", which are answered by
      // their full names.
      service.answer(service.waiting.front()->what.substr(0, 5) == "finis" ? "finish" : service.waiting.front()->what);
      run.settle();
    }
  }
};

using DS = ComposerDictationState;

TEST(ComposerDictation, ADictatedTextBecomesTheDraftAndIsSent) {
  struct Case {
    const char* name;
    std::string draft;
    std::string dictated;
  } cases[] = {{"a new text", "note: ", "note: buy milk"}, {"the draft unchanged", "as typed", "as typed"}};
  for (const Case& c : cases) {
    DictationFixture f;
    f.type(c.draft);
    // The field gets focus first, so that the check after the start can show dictation taking it
    // away.
    f.composer->field().setFocused(true);
    f.composer->sending().startDictation();
    EXPECT_FALSE(f.composer->field().focused());
    EXPECT_EQ(f.composer->sending().dictationState(), DS::preparing);
    f.composer->sending().finishDictationAndSend();  // not recording yet: ignored
    f.run.settle();
    f.service.answer("start");
    f.run.settle();
    EXPECT_EQ(f.composer->sending().dictationState(), DS::recording);
    f.composer->sending().finishDictationAndSend();
    // Checked before anything has run: the state changes within the call itself, so the panel does
    // not wait for the service.
    EXPECT_EQ(f.composer->sending().dictationState(), DS::processing);
    f.run.settle();
    // The service receives the text typed so far and answers with the whole new draft. "note: "
    // becomes "note: buy milk" by replacement, not by appending the answer.
    EXPECT_EQ(f.service.calls.back(), "finish:" + c.draft);
    f.service.answer("finish", c.dictated);
    f.run.settle();
    EXPECT_EQ(f.composer->sending().dictationState(), DS::idle);
    EXPECT_EQ(f.values->draftValue, c.dictated);
    ASSERT_EQ(f.owner.sent.size(), 1u) << c.name;
    EXPECT_EQ(f.owner.sent[0].text, c.dictated);
    // The composer's own replacement of the draft does not keep it from being cleared.
    f.owner.answer(Outcome::delivered);
    f.run.settle();
    EXPECT_EQ(f.values->draftValue, "") << c.name;
  }
}

TEST(ComposerDictation, ACancelWinsOverALateStartOrFinish) {
  {
    DictationFixture f;
    f.composer->sending().startDictation();
    f.run.settle();
    f.composer->sending().cancelDictation();
    f.run.settle();
    f.service.answer("start");  // the late start
    f.run.settle();
    EXPECT_EQ(f.composer->sending().dictationState(), DS::preparing) << "the panel stays until the service's cancel returns";
    f.service.answer("cancel");
    f.run.settle();
    EXPECT_EQ(f.composer->sending().dictationState(), DS::idle);
    EXPECT_EQ(f.composer->sending().dictationError(), std::nullopt);
  }
  {
    DictationFixture f;
    f.type("kept");
    f.composer->sending().startDictation();
    f.run.settle();
    f.service.answer("start");
    f.run.settle();
    f.composer->sending().finishDictationAndSend();
    f.run.settle();
    f.composer->sending().cancelDictation();
    f.run.settle();
    // The finish is answered before the cancel, the order in which the text could most easily slip
    // through. The cancel was asked for first, so "late words" neither replaces the draft nor is
    // sent.
    f.service.answer("finish", std::string("late words"));
    f.service.answer("cancel");
    f.run.settle();
    EXPECT_EQ(f.composer->sending().dictationState(), DS::idle);
    EXPECT_EQ(f.values->draftValue, "kept");
    EXPECT_TRUE(f.owner.sent.empty());
  }
  {
    // A start that never returns: cancel still ends it once the service's cancel does.
    DictationFixture f;
    f.composer->sending().startDictation();
    f.run.settle();
    // A minute of waiting changes nothing: preparing has no time limit that would end it within
    // that span, so it takes the cancel to leave it.
    f.run.advance(60s, 10s);
    EXPECT_EQ(f.composer->sending().dictationState(), DS::preparing);
    f.composer->sending().cancelDictation();
    f.run.settle();
    f.service.answer("cancel");
    f.run.settle();
    EXPECT_EQ(f.composer->sending().dictationState(), DS::idle);
    // A cancel while idle must not move the generation on, since there is no dictation whose late
    // answers would have to be told apart.
    const auto generation = f.composer->sending().dictationGeneration();
    f.composer->sending().cancelDictation();  // idle: nothing
    EXPECT_EQ(f.composer->sending().dictationGeneration(), generation);
  }
}

// The waveform takes the service's levels only while recording, into a frame
// of that recording's own, timed on the injected clock.
TEST(ComposerDictation, TheWaveformTakesLevelsWhileRecording) {
  DictationFixture f;
  auto [levels, producer] = support::makeAsyncStream<float>(support::StreamBuffering::unbounded());
  // The stream can be handed out once, but the closure that hands it out may be copied. Holding it
  // behind a shared pointer lets all copies see whether it is already gone.
  auto pending = std::make_shared<std::optional<support::AsyncStream<float>>>(std::move(levels));
  ComposerInputs in = f.inputs();
  in.dictation = f.service.service();
  in.dictation->levels = [pending] {
    auto stream = std::move(*pending);
    // Moving out of an optional leaves it engaged. Without the reset a second call would return an
    // emptied stream instead of none.
    pending->reset();
    return stream;
  };
  f.composer->setInputs(std::move(in));
  EXPECT_EQ(f.composer->sending().waveform(), nullptr);
  f.composer->sending().startDictation();
  f.run.settle();
  EXPECT_EQ(f.composer->sending().waveform(), nullptr) << "not while preparing";
  f.service.answer("start");
  f.run.settle();
  ASSERT_EQ(f.composer->sending().dictationState(), ComposerDictationState::recording);
  // Kept in a local because waveform() returns null after the cancel, while the last check still
  // has to read this recording's frame.
  const auto frame = f.composer->sending().waveform();
  ASSERT_NE(frame, nullptr);
  // The clock is set before the level is produced, so that the level falls into the window of
  // 100.05. Read at that time, index 0 is the current window with 0.8, and index 1 is still at 0.
  f.run.clock.setNow(support::Date{100.05});
  producer.yield(0.8f);
  f.run.settle();
  const auto eased = frame->easedLevels(100.05, 4);
  EXPECT_EQ(eased.current, WaveformFrame::window(100.05));
  ASSERT_EQ(eased.levels.size(), 4u);
  EXPECT_FLOAT_EQ(eased.levels[0], 0.8f);
  EXPECT_FLOAT_EQ(eased.levels[1], 0.0f);

  f.composer->sending().cancelDictation();
  f.run.settle();
  f.service.answer("cancel");
  f.run.settle();
  EXPECT_EQ(f.composer->sending().waveform(), nullptr);
  producer.yield(1.0f);  // after the recording: nobody takes it, so the peak stays
  f.run.settle();
  EXPECT_FLOAT_EQ(frame->easedLevels(100.1, 4).levels[0], 0.8f);
}

TEST(ComposerDictation, FailuresShowUntilTheNextStartAndKeepTheDraft) {
  DictationFixture f;
  f.type("draft");
  f.composer->sending().startDictation();
  f.run.settle();
  f.service.answer("start", std::nullopt, std::string("no microphone"));
  f.run.settle();
  EXPECT_EQ(f.composer->sending().dictationState(), DS::idle);
  EXPECT_EQ(f.composer->sending().dictationError(), "no microphone");
  EXPECT_FALSE(f.composer->field().focused());

  f.composer->sending().startDictation();
  // There is no settle before this check: the old error goes within the call to start, not when
  // the service answers.
  EXPECT_EQ(f.composer->sending().dictationError(), std::nullopt);
  f.run.settle();
  f.service.answer("start");
  f.run.settle();
  f.composer->sending().finishDictationAndSend();
  f.run.settle();
  // The failure arrives where the text would have been, so there is nothing to put in the draft.
  // What was typed stays, and no send follows.
  f.service.answer("finish", std::nullopt, std::string("recogniser failed"));
  f.run.settle();
  EXPECT_EQ(f.composer->sending().dictationState(), DS::idle);
  EXPECT_EQ(f.composer->sending().dictationError(), "recogniser failed");
  EXPECT_EQ(f.values->draftValue, "draft");
  EXPECT_TRUE(f.owner.sent.empty());
}

TEST(ComposerDictation, TheBackgroundAndTheCardGoingAwayCancel) {
  struct Case {
    const char* name;
    std::function<void(ComposerController&)> event;
    bool cancels;
  } cases[] = {
      {"background", [](ComposerController& c) { c.sending().scenePhaseChanged(ComposerScenePhase::background); }, true},
      {"inactive", [](ComposerController& c) { c.sending().scenePhaseChanged(ComposerScenePhase::inactive); }, false},
      {"disappeared", [](ComposerController& c) { c.disappeared(); }, true},
  };
  for (const Case& c : cases) {
    DictationFixture f;
    f.composer->sending().startDictation();
    f.run.settle();
    f.service.answer("start");
    f.run.settle();
    c.event(*f.composer);
    f.run.settle();
    // The last call was "start" before the event, so "cancel" in that place must come from the
    // event. It stays parked here, and the fixture's destructor answers it.
    const bool cancelAsked = !f.service.calls.empty() && f.service.calls.back() == "cancel";
    EXPECT_EQ(cancelAsked, c.cancels) << c.name;
  }
  // Without a service there is no mic and nothing starts.
  Fixture f;
  EXPECT_FALSE(f.composer->sending().micShown());
  f.composer->sending().startDictation();
  EXPECT_EQ(f.composer->sending().dictationState(), DS::idle);
  f.composer->field().setComposing(true);
  EXPECT_FALSE(f.composer->sending().micEnabled());
}

}  // namespace composer_controller_test
}  // namespace varn::ui::conversation
