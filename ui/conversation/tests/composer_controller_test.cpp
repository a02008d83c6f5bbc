// The composer's controller over a fake owner whose send answers wait for
// the test: the send path (delivered, queued, withheld, throwing, slow, never
// answering, edits meanwhile, the editing-session variant) and the state the
// card shows (slash panel, menu skill search, cached suggestions).
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <variant>

#include "support/async_stream.h"
#include "support/parked_task.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_editing_session.h"
#include "ui/conversation/tests/view_test_support.h"

namespace varn::ui::conversation {
namespace composer_controller_test {

using namespace std::chrono_literals;
using domain::InputAttachment;
using Outcome = ComposerSendOutcome;

// The owner: every send parks until the test answers it with an outcome or a failure.
struct FakeOwner {
  struct Sent {
    std::string text;
    std::vector<std::string> attachmentIDs;
    std::optional<std::string> identity;
    bool annotated = false;
  };
  struct Call {
    std::optional<support::ParkedTask> parked;
    std::variant<Outcome, std::string> answer = Outcome::delivered;  // a string fails with that message
  };
  std::vector<Sent> sent;
  std::deque<std::shared_ptr<Call>> waiting;
  int cleared = 0;

  support::Task<Outcome> send(Sent what) {
    sent.push_back(std::move(what));
    auto call = std::make_shared<Call>();
    co_await support::parkTask([&](support::ParkedTask parked) {
      call->parked.emplace(std::move(parked));
      waiting.push_back(call);
    });
    if (const auto* failure = std::get_if<std::string>(&call->answer)) throw std::runtime_error(*failure);
    co_return std::get<Outcome>(call->answer);
  }

  void answer(std::variant<Outcome, std::string> answer) {
    ASSERT_FALSE(waiting.empty());
    auto call = waiting.front();
    waiting.pop_front();
    call->answer = std::move(answer);
    std::move(*call->parked).resume();
  }
};

InputAttachment image(std::string id) {
  InputAttachment a;
  a.id = std::move(id);
  a.mimeType = "image/png";
  a.outboxKey = "outbox-" + a.id;
  a.byteSize = 10;
  return a;
}

struct Fixture {
  testing::ViewExecutors run;
  FakeOwner owner;
  std::shared_ptr<ComposerOwnedValues> values = std::make_shared<ComposerOwnedValues>();
  std::shared_ptr<ComposerController> composer = ComposerController::make(
      values, run.main.get_executor(), std::shared_ptr<support::Clock>(&run.clock, [](support::Clock*) {}));
  std::string identity = "draft-1";

  ComposerInputs inputs() {
    ComposerInputs in;
    in.onSend = [this](std::string text, std::vector<InputAttachment> attachments, std::optional<std::string> id) {
      FakeOwner::Sent what{std::move(text), {}, std::move(id), false};
      for (const auto& a : attachments) what.attachmentIDs.push_back(a.id);
      return owner.send(std::move(what));
    };
    in.draftIdentity = [this] { return identity; };
    return in;
  }

  Fixture() { composer->setInputs(inputs()); }

  // An owner that never answers leaves its call parked: answer it so that none outlives the executor.
  ~Fixture() {
    while (!owner.waiting.empty()) {
      owner.answer(Outcome::withheld);
      run.settle();
    }
  }

  void type(std::string text) { composer->field().edit(std::move(text)); }
};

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
  f.run.advance(9s, 1s);
  EXPECT_FALSE(f.composer->sending().sendOverdue());
  f.run.advance(2s, 1s);
  EXPECT_TRUE(f.composer->sending().sendOverdue());
  // An owner that never answers keeps the composer locked: no second send, ever.
  f.run.advance(120s, 10s);
  EXPECT_TRUE(f.composer->sending().accepting());
  f.composer->sending().sendIfPossible();
  f.run.settle();
  EXPECT_EQ(f.owner.sent.size(), 1u);
  EXPECT_FALSE(f.composer->evaluate().sendEnabled);
  f.owner.answer(Outcome::delivered);
  f.run.settle();
  EXPECT_FALSE(f.composer->sending().accepting());
  EXPECT_FALSE(f.composer->sending().sendOverdue());
  EXPECT_EQ(f.values->draftValue, "");
}

TEST(ComposerController, EditsDuringTheSendKeepTheDraft) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> meanwhile;
    bool cleared;
  } cases[] = {
      {"nothing", [](Fixture&) {}, true},
      {"one more character", [](Fixture& f) { f.type("hello!"); }, false},
      {"typed and undone", [](Fixture& f) { f.type("hello!"); f.type("hello"); }, false},
      {"attachments reordered",
       [](Fixture& f) {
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
    EXPECT_EQ(f.values->draftValue.empty() && f.values->attachmentsValue.empty(), c.cleared) << c.name;
    EXPECT_EQ(f.composer->sending().failedText(), std::nullopt) << c.name;
  }
}

TEST(ComposerController, TheComposersOwnChangeWithinTheAllowanceStillClears) {
  for (const bool furtherEdit : {false, true}) {
    Fixture f;
    f.type("spoken");
    f.type("spoken words");  // the composer's own replacement, as dictation makes it
    f.composer->sending().submit("spoken words", "spoken words", 1, std::nullopt);
    f.run.settle();
    f.type("spoken words");  // the same text: no change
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
    std::function<void(Fixture&, ComposerInputs&)> set;
  } cases[] = {
      {"blank text", [](Fixture& f, ComposerInputs&) { f.type("   \n"); }},
      {"composing", [](Fixture& f, ComposerInputs&) { f.type("ni"); f.composer->field().setComposing(true); }},
      {"locked", [](Fixture& f, ComposerInputs& in) { f.type("x"); in.submissionLocked = true; }},
      {"not allowed", [](Fixture& f, ComposerInputs& in) { f.type("x"); in.submissionAllowed = false; }},
      {"vetoed", [](Fixture& f, ComposerInputs& in) { f.type("x"); in.onValidateSubmission = [] { return false; }; }},
      {"a token the host lacks",
       [](Fixture& f, ComposerInputs& in) {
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
    EXPECT_FALSE(f.composer->sending().accepting()) << c.name;
  }
  // Images alone pass the send path's own checks.
  Fixture f;
  f.values->attachmentsValue = {image("a")};
  f.composer->sending().sendIfPossible();
  f.run.settle();
  EXPECT_EQ(f.owner.sent.size(), 1u);
}

// --- with an editing session ------------------------------------------------------------

struct SessionFixture : Fixture {
  std::shared_ptr<ComposerEditingSession> session = ComposerEditingSession::make(
      domain::ConversationKey{"host-1", "agent-1"}, [](session::ComposerDraft) -> support::Task<void> { co_return; },
      run.main.get_executor(), std::shared_ptr<support::Clock>(&run.clock, [](support::Clock*) {}));
  int annotatedSends = 0;

  ComposerInputs sessionInputs(bool annotatedSend) {
    ComposerInputs in = inputs();
    in.editingSession = session;
    if (annotatedSend) {
      in.onSendAnnotatedDraft = [this](session::ComposerDraft draft) {
        ++annotatedSends;
        return owner.send(FakeOwner::Sent{draft.text, {}, draft.revision, true});
      };
    }
    return in;
  }
  SessionFixture() { composer->setInputs(sessionInputs(true)); }
};

TEST(ComposerController, TheSessionDraftIsClearedByRevisionAndAQueuedSendGivesUpFocus) {
  struct Case {
    const char* name;
    Outcome outcome;
    bool editMeanwhile;
    bool focusMeanwhile;
    bool cleared;
    bool wantsFocusAfter;
  } cases[] = {
      {"queued", Outcome::queuedBehindActiveTurn, false, false, true, false},
      {"queued, focus asked meanwhile", Outcome::queuedBehindActiveTurn, false, true, true, true},
      {"delivered", Outcome::delivered, false, false, true, true},
      {"edited meanwhile", Outcome::queuedBehindActiveTurn, true, false, false, true},
  };
  for (const Case& c : cases) {
    SessionFixture f;
    f.session->requestFocus(true);
    f.type("from the session");
    const std::string revision = f.session->draftRevision();
    f.composer->sending().sendIfPossible();
    f.run.settle();
    ASSERT_EQ(f.owner.sent.size(), 1u) << c.name;
    EXPECT_EQ(f.owner.sent[0].identity, revision) << c.name;
    EXPECT_FALSE(f.owner.sent[0].annotated);
    if (c.editMeanwhile) f.type("from the session, edited");
    if (c.focusMeanwhile) f.session->requestFocus(true);
    f.owner.answer(c.outcome);
    f.run.settle();
    EXPECT_EQ(f.session->text().empty(), c.cleared) << c.name;
    EXPECT_EQ(f.session->wantsFocus(), c.wantsFocusAfter) << c.name;
    EXPECT_FALSE(f.composer->sending().accepting());
  }
}

TEST(ComposerController, AnnotatedDraftsGoThroughTheirOwnCallback) {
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
  EXPECT_EQ(f.composer->field().shownText(), "nihao");
  EXPECT_EQ(f.composer->field().draftText(), "ni");
}

// --- what the card shows ----------------------------------------------------------------

TEST(ComposerController, SlashPanelFollowsFocusStateAndDismissal) {
  Fixture f;
  auto in = f.inputs();
  in.dismissSlashPanelOnEditorDrag = true;
  f.composer->setInputs(std::move(in));
  f.type("/g");
  EXPECT_TRUE(f.composer->evaluate().slashCommands.empty());  // not focused
  f.composer->field().setFocused(true);
  EXPECT_EQ(f.composer->evaluate().slashCommands, (std::vector<ComposerSlashCommand>{ComposerSlashCommand::goal}));
  EXPECT_TRUE(f.composer->evaluate().slashPanelVisible);
  f.values->setComposerOverlay(ComposerOverlay::plus);
  EXPECT_TRUE(f.composer->evaluate().slashCommands.empty());
  f.values->setComposerOverlay(ComposerOverlay::none);

  // Leaving the field with a slash draft keeps the panel closed until the text changes.
  f.composer->field().setFocused(false);
  EXPECT_EQ(f.composer->menus().dismissedSlashDraft(), "/g");
  f.composer->field().setFocused(true);
  EXPECT_TRUE(f.composer->evaluate().slashCommands.empty());
  f.type("/go");
  EXPECT_EQ(f.composer->menus().dismissedSlashDraft(), std::nullopt);
  EXPECT_FALSE(f.composer->evaluate().slashCommands.empty());

  // Choosing goal leaves "/goal " with the caret after it.
  f.composer->menus().selectSlashCommand(ComposerSlashCommand::goal);
  EXPECT_EQ(f.values->draftValue, "/goal ");
  EXPECT_EQ(f.values->selectionValue, (domain::TextRange{6, 0}));
  EXPECT_TRUE(f.composer->evaluate().slashCommands.empty());

  // During a composition a chosen command only closes the panel.
  f.type("/g");
  f.composer->field().setComposing(true);
  f.composer->menus().selectSlashCommand(ComposerSlashCommand::goal);
  EXPECT_EQ(f.values->draftValue, "/g");
  EXPECT_TRUE(f.composer->evaluate().slashCommands.empty());
}

TEST(ComposerController, EveryDraftChangeCountsOneRevision) {
  Fixture f;
  const auto start = f.composer->field().draftRevision();
  f.type("a");
  f.type("a");  // unchanged
  f.values->setDraft("ab");
  f.composer->field().noteBindings();
  f.composer->field().noteBindings();
  f.composer->field().setFocused(true);
  f.composer->menus().selectSlashCommand(ComposerSlashCommand::goal);  // not listed: nothing
  f.type("/");
  f.composer->menus().selectSlashCommand(ComposerSlashCommand::goal);
  EXPECT_EQ(f.composer->field().draftRevision() - start, 4);
}

TEST(ComposerController, AMenuSkillSearchLastsWhileItsSignStays) {
  struct Case {
    const char* name;
    std::string next;
    bool keeps;
  } cases[] = {
      {"typing after the sign", "\xF0\x9F\x98\x80" "abc $de", true},
      {"deleting the sign", "\xF0\x9F\x98\x80" "abc d", false},
      {"inserting before the sign", "\xF0\x9F\x98\x80" "abcx $d", false},
  };
  for (const Case& c : cases) {
    Fixture f;
    auto in = f.inputs();
    in.skillsAdmitted = true;
    in.skillHostID = "h1";
    f.composer->setInputs(std::move(in));
    f.type("\xF0\x9F\x98\x80" "abc ");  // the emoji counts two: the sign lands at 6
    f.composer->field().setFocused(true);
    f.composer->menus().startSkillSearchFromMenu();
    EXPECT_EQ(f.composer->menus().menuSkillSearchOffset(), 6) << c.name;
    f.type("\xF0\x9F\x98\x80" "abc $d");
    EXPECT_EQ(f.composer->menus().menuSkillSearchOffset(), 6) << c.name;
    f.type(c.next);
    EXPECT_EQ(f.composer->menus().menuSkillSearchOffset().has_value(), c.keeps) << c.name;
  }
  Fixture f;
  f.type("x ");
  f.composer->field().setFocused(true);
  f.composer->menus().startSkillSearchFromMenu();
  f.composer->field().setFocused(false);
  EXPECT_EQ(f.composer->menus().menuSkillSearchOffset(), std::nullopt);
}

TEST(ComposerController, SuggestionsAreCachedByQueryAndCatalogue) {
  Fixture f;
  const auto entry = [](std::string name) {
    domain::HostSkillEntry e;
    e.hostID = "h1";
    e.name = std::move(name);
    e.path = "/skills/" + e.name;
    e.bodyHash = "hash";
    e.state = domain::SkillSyncState::mirrored;
    return e;
  };
  auto in = f.inputs();
  in.skillsAdmitted = true;
  in.skillHostID = "h1";
  in.skillEntries = {entry("deploy"), entry("build")};
  f.composer->setInputs(in);
  f.composer->field().setFocused(true);
  f.type("$de");
  const auto first = f.composer->evaluate().suggestions;
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(first->front().name, "deploy");
  EXPECT_EQ(f.composer->evaluate().suggestions, first);  // the same list, not made again
  f.composer->setInputs(in);                              // an equal catalogue keeps it
  EXPECT_EQ(f.composer->evaluate().suggestions, first);
  in.skillEntries.push_back(entry("debug"));
  f.composer->setInputs(in);
  const auto changed = f.composer->evaluate().suggestions;
  EXPECT_NE(changed, first);
  EXPECT_EQ(changed->size(), 2u);
  // Choosing one puts its token in place of the query.
  f.composer->menus().insertSkill(changed->front(), f.composer->evaluate().skillQuery->range);
  EXPECT_EQ(f.values->draftValue, domain::ComposerInlineSkill::fromEntry(changed->front()).token());
  EXPECT_TRUE(f.composer->evaluate().skillTokensValid);
  EXPECT_FALSE(f.composer->evaluate().skillQuery.has_value());
}

// --- entry focus and the model settings sheet ------------------------------------------

TEST(ComposerController, EntryFocusArrivesOnceAfterItsDelayWhileItIsWanted) {
  struct Case {
    const char* name;
    bool reduceMotion;
    std::function<void(ComposerInputs&)> set;
    bool focusedAt0, focusedAt100;
  } cases[] = {
      {"after 90 ms", false, [](ComposerInputs&) {}, false, true},
      {"at once under reduce motion", true, [](ComposerInputs&) {}, true, true},
      {"not asked for", false, [](ComposerInputs& in) { in.focusOnEntry = false; }, false, false},
      {"locked", false, [](ComposerInputs& in) { in.submissionLocked = true; }, false, false},
      {"another card edits", false, [](ComposerInputs& in) { in.editingActive = false; }, false, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    auto in = f.inputs();
    in.focusOnEntry = true;
    c.set(in);
    f.composer->setInputs(std::move(in));
    f.composer->cardShown(c.reduceMotion);
    f.run.settle();
    EXPECT_EQ(f.composer->field().focused(), c.focusedAt0) << c.name;
    f.run.advance(std::chrono::milliseconds(100), std::chrono::milliseconds(10));
    EXPECT_EQ(f.composer->field().focused(), c.focusedAt100) << c.name;
  }
  // An open overlay holds it; closing the overlay brings it, once.
  Fixture f;
  auto in = f.inputs();
  in.focusOnEntry = true;
  f.composer->setInputs(in);
  f.values->setComposerOverlay(ComposerOverlay::plus);
  f.composer->cardShown(false);
  f.run.advance(std::chrono::milliseconds(200), std::chrono::milliseconds(10));
  EXPECT_FALSE(f.composer->field().focused());
  f.values->setComposerOverlay(ComposerOverlay::none);
  f.composer->field().noteBindings();
  f.run.advance(std::chrono::milliseconds(100), std::chrono::milliseconds(10));
  EXPECT_TRUE(f.composer->field().focused());
  // After the user left the input, an overlay opening and closing does not bring focus back.
  f.composer->field().setFocused(false);
  f.values->setComposerOverlay(ComposerOverlay::plus);
  f.composer->field().noteBindings();
  f.values->setComposerOverlay(ComposerOverlay::none);
  f.composer->field().noteBindings();
  f.run.advance(std::chrono::milliseconds(200), std::chrono::milliseconds(10));
  EXPECT_FALSE(f.composer->field().focused());

  // Focus the user gave before the delay is not given twice (the task finds it consumed).
  Fixture early;
  early.composer->setInputs(in);
  early.composer->cardShown(false);
  early.composer->field().setFocused(true);
  early.composer->field().setFocused(false);
  early.run.advance(std::chrono::milliseconds(200), std::chrono::milliseconds(10));
  EXPECT_FALSE(early.composer->field().focused());
}

TEST(ComposerController, TheModelSettingsSheetReportsItselfAndRestoresOnlyInAnActiveScene) {
  for (const auto phase : {ComposerScenePhase::active, ComposerScenePhase::inactive, ComposerScenePhase::background}) {
    Fixture f;
    std::vector<bool> told;
    auto in = f.inputs();
    in.onModelSettingsVisibilityChanged = [&](bool shown) { told.push_back(shown); };
    f.composer->setInputs(std::move(in));
    f.composer->field().setFocused(true);
    f.values->setComposerOverlay(ComposerOverlay::effort);
    f.composer->sheets().openModelSettings();
    EXPECT_TRUE(f.composer->sheets().showsModelSettings());
    EXPECT_FALSE(f.composer->field().focused());
    EXPECT_EQ(f.values->overlayValue, ComposerOverlay::none);
    f.composer->sheets().closeModelSettings(true);
    f.composer->sheets().finishModelSettings(phase);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    const bool active = phase == ComposerScenePhase::active;
    EXPECT_EQ(f.values->overlayValue, active ? ComposerOverlay::effort : ComposerOverlay::none);
    EXPECT_EQ(f.composer->field().focused(), active);
    // Both flags are spent: a second finish does nothing.
    f.values->setComposerOverlay(ComposerOverlay::none);
    f.composer->sheets().finishModelSettings(ComposerScenePhase::active);
    EXPECT_EQ(f.values->overlayValue, ComposerOverlay::none);
  }
}

// With an editing session, opening the settings takes the session's wish for
// focus too (every editor of the draft lets go), and closing them gives it
// back with a fresh focus command.
TEST(ComposerController, TheModelSettingsTakeTheSessionsFocusAndGiveItBack) {
  for (const bool inputFocused : {true, false}) {
    SCOPED_TRACE(inputFocused ? "the input had focus" : "only the session wanted it");
    Fixture f;
    auto session = ComposerEditingSession::make(
        domain::ConversationKey{"h1", "agent-1"}, [](session::ComposerDraft) -> support::Task<void> { co_return; },
        f.run.main.get_executor(), std::shared_ptr<support::Clock>(&f.run.clock, [](support::Clock*) {}));
    auto in = f.inputs();
    in.editingSession = session;
    f.composer->setInputs(std::move(in));
    session->requestFocus(true);
    if (inputFocused) f.composer->field().setFocused(true);
    const support::Uuid asked = session->focusCommand();
    f.composer->sheets().openModelSettings();
    EXPECT_FALSE(session->wantsFocus());
    EXPECT_NE(session->focusCommand(), asked);
    EXPECT_FALSE(f.composer->field().focused());
    const support::Uuid resigned = session->focusCommand();
    f.composer->sheets().closeModelSettings(false);
    f.composer->sheets().finishModelSettings(ComposerScenePhase::active);
    EXPECT_TRUE(session->wantsFocus());
    EXPECT_NE(session->focusCommand(), resigned);
    EXPECT_TRUE(f.composer->field().focused());
    f.run.settle();
  }
}

// --- dictation ---------------------------------------------------------------------------

// The dictation service: each call parks until the test answers it with a text or a failure.
struct FakeDictation {
  struct Call {
    std::string what;  // "start", "finish:<draft>" or "cancel"
    std::optional<support::ParkedTask> parked;
    std::optional<std::string> text;
    std::optional<std::string> failure;
  };
  std::deque<std::shared_ptr<Call>> waiting;
  std::vector<std::string> calls;

  support::Task<std::string> park(std::string what) {
    calls.push_back(what);
    auto call = std::make_shared<Call>();
    call->what = std::move(what);
    co_await support::parkTask([&](support::ParkedTask parked) {
      call->parked.emplace(std::move(parked));
      waiting.push_back(call);
    });
    if (call->failure) throw std::runtime_error(*call->failure);
    co_return call->text.value_or("");
  }

  ComposerDictation service() {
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
      if ((*it)->what.rfind(what, 0) != 0) continue;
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
    while (!service.waiting.empty()) {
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
    EXPECT_EQ(f.composer->sending().dictationState(), DS::processing);
    f.run.settle();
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
    f.run.advance(60s, 10s);
    EXPECT_EQ(f.composer->sending().dictationState(), DS::preparing);
    f.composer->sending().cancelDictation();
    f.run.settle();
    f.service.answer("cancel");
    f.run.settle();
    EXPECT_EQ(f.composer->sending().dictationState(), DS::idle);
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
  auto pending = std::make_shared<std::optional<support::AsyncStream<float>>>(std::move(levels));
  ComposerInputs in = f.inputs();
  in.dictation = f.service.service();
  in.dictation->levels = [pending] {
    auto stream = std::move(*pending);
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
  const auto frame = f.composer->sending().waveform();
  ASSERT_NE(frame, nullptr);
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
  EXPECT_EQ(f.composer->sending().dictationError(), std::nullopt);
  f.run.settle();
  f.service.answer("start");
  f.run.settle();
  f.composer->sending().finishDictationAndSend();
  f.run.settle();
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

// --- the plus popover, the goal row and the attachments

std::vector<ComposerPlusMenu::Row> rowsOf(const std::vector<ComposerMenuController::PlusRow>& rows) {
  std::vector<ComposerPlusMenu::Row> out;
  for (const auto& row : rows) out.push_back(row.row);
  return out;
}

const ComposerMenuController::PlusRow* rowOf(const std::vector<ComposerMenuController::PlusRow>& rows,
                                         ComposerPlusMenu::Row row) {
  for (const auto& each : rows) {
    if (each.row == row) return &each;
  }
  return nullptr;
}

TEST(ComposerPlusPopover, RowsFollowTheOwnersActionsAndTheirLocks) {
  using R = ComposerPlusMenu::Row;
  Fixture f;
  std::vector<std::string> calls;
  ComposerInputs in = f.inputs();
  in.onPickImage = [&] { calls.push_back("image"); };
  in.onPickFile = [&] { calls.push_back("file"); };
  in.onPickPrompt = [&] { calls.push_back("prompt"); };
  in.skillsAdmitted = true;
  in.skillHostID = "mac";
  f.composer->setInputs(in);
  EXPECT_EQ(rowsOf(f.composer->menus().plusRows()), (std::vector<R>{R::photos, R::file, R::divider, R::plan, R::goal, R::prompts, R::skill}));
  EXPECT_EQ(rowOf(f.composer->menus().plusRows(), R::photos)->accessibilityID, "fixture.composer.pick-image");
  EXPECT_EQ(rowOf(f.composer->menus().plusRows(), R::skill)->accessibilityID, "fixture.composer.pick-skill");

  // Four staged attachments lock the file row only; a composition locks both pickers.
  f.values->attachmentsValue = {image("a"), image("b"), image("c"), image("d")};
  EXPECT_FALSE(rowOf(f.composer->menus().plusRows(), R::file)->enabled);
  EXPECT_TRUE(rowOf(f.composer->menus().plusRows(), R::photos)->enabled);
  f.values->attachmentsValue.pop_back();
  EXPECT_TRUE(rowOf(f.composer->menus().plusRows(), R::file)->enabled);
  f.composer->field().setComposing(true);
  EXPECT_FALSE(rowOf(f.composer->menus().plusRows(), R::photos)->enabled);
  EXPECT_FALSE(rowOf(f.composer->menus().plusRows(), R::skill)->enabled);
  f.values->overlayValue = ComposerOverlay::plus;
  f.composer->menus().choosePlusRow(R::photos);  // disabled: nothing happens
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(f.values->overlayValue, ComposerOverlay::plus);
  f.composer->field().setComposing(false);

  // A picker runs with the popover already closed.
  in.onPickFile = [&] {
    EXPECT_EQ(f.values->overlayValue, ComposerOverlay::none);
    calls.push_back("file");
  };
  f.composer->setInputs(in);
  f.composer->menus().choosePlusRow(R::file);
  f.values->overlayValue = ComposerOverlay::plus;
  f.composer->menus().choosePlusRow(R::prompts);
  EXPECT_EQ(calls, (std::vector<std::string>{"file", "prompt"}));
  EXPECT_EQ(f.values->overlayValue, ComposerOverlay::none);

  // Only the capture action: the divider leads, no media rows.
  ComposerInputs capture = f.inputs();
  capture.onCaptureImage = [](const std::string&) {};
  f.composer->setInputs(capture);
  EXPECT_EQ(rowsOf(f.composer->menus().plusRows()), (std::vector<R>{R::divider, R::plan, R::goal}));
}

TEST(ComposerPlusPopover, TheButtonTogglesAndANewThreadOffersOnlyItsSegments) {
  using R = ComposerPlusMenu::Row;
  Fixture f;
  f.composer->menus().togglePlusPopover();
  EXPECT_EQ(f.values->overlayValue, ComposerOverlay::plus);
  f.composer->menus().togglePlusPopover();
  EXPECT_EQ(f.values->overlayValue, ComposerOverlay::none);
  f.values->overlayValue = ComposerOverlay::effort;
  f.composer->menus().togglePlusPopover();  // the popover replaces the effort sheet
  EXPECT_EQ(f.values->overlayValue, ComposerOverlay::plus);
  f.composer->menus().dismissOverlay();
  EXPECT_EQ(f.values->overlayValue, ComposerOverlay::none);

  ComposerInputs in = f.inputs();
  in.showsAuxiliaryMenus = false;
  f.composer->setInputs(in);
  EXPECT_FALSE(f.composer->menus().plusEnabled());
  f.composer->menus().togglePlusPopover();
  EXPECT_EQ(f.values->overlayValue, ComposerOverlay::none);

  // A host that takes inline attachments only still offers the media rows.
  in.onPickImage = [] {};
  in.capabilities = domain::HostCapabilities{domain::HostCapabilities::attachmentInline};
  f.composer->setInputs(in);
  EXPECT_TRUE(f.composer->menus().plusEnabled());
  EXPECT_EQ(rowsOf(f.composer->menus().plusRows()), (std::vector<R>{R::photos}));
  in.skillsAdmitted = true;
  in.skillHostID = "mac";
  in.onPickPrompt = [] {};
  f.composer->setInputs(in);
  EXPECT_EQ(rowsOf(f.composer->menus().plusRows()), (std::vector<R>{R::photos, R::divider, R::prompts, R::skill}));
  EXPECT_EQ(rowOf(f.composer->menus().plusRows(), R::skill)->accessibilityID, "new-thread.pick-skill");
}

TEST(ComposerPlusPopover, TheGoalRowPrefixesTheDraftFocusesAndCloses) {
  struct Case {
    std::string draft;
    std::string expected;
  } cases[] = {{"", "/goal"}, {"ship it", "/goal ship it"}, {"/goal already", "/goal already"}};
  for (const Case& c : cases) {
    Fixture f;
    f.type(c.draft);
    f.values->overlayValue = ComposerOverlay::plus;
    const auto revision = f.composer->field().draftRevision();
    f.composer->menus().choosePlusRow(ComposerPlusMenu::Row::goal);
    EXPECT_EQ(f.values->draftValue, c.expected) << c.draft;
    EXPECT_TRUE(f.composer->field().focused());
    EXPECT_EQ(f.values->overlayValue, ComposerOverlay::none);
    EXPECT_EQ(f.composer->field().draftRevision(), revision + (c.draft == c.expected ? 0 : 1)) << c.draft;
  }
  // With an editing session the goal goes into the session's text, which the field shows.
  SessionFixture f;
  f.type("plan the move");
  f.composer->menus().applyGoalTap();
  EXPECT_EQ(f.session->text(), "/goal plan the move");
  EXPECT_EQ(f.values->draftValue, "");
  EXPECT_TRUE(f.session->wantsFocus());
}

// The popover's closing fades and shrinks only when the goal or skill row
// closes it while giving the unfocused full-screen editor its focus, and
// never under reduced motion; the plus button, a tap outside and the other
// rows close it at once.
TEST(ComposerPlusPopover, OnlyAClosingThatFocusesTheFullScreenEditorIsAnimated) {
  using R = ComposerPlusMenu::Row;
  struct Case {
    const char* name;
    bool fullscreen;
    bool focused;
    bool reduceMotion;
    std::function<void(ComposerController&)> close;
    bool animated;
  } cases[] = {
      {"goal row", true, false, false, [](ComposerController& c) { c.menus().choosePlusRow(R::goal); }, true},
      {"skill row", true, false, false, [](ComposerController& c) { c.menus().choosePlusRow(R::skill); }, true},
      {"goal row, already focused", true, true, false, [](ComposerController& c) { c.menus().choosePlusRow(R::goal); }, false},
      {"goal row, reduced motion", true, false, true, [](ComposerController& c) { c.menus().choosePlusRow(R::goal); }, false},
      {"goal row, card", false, false, false, [](ComposerController& c) { c.menus().choosePlusRow(R::goal); }, false},
      {"plus button", true, false, false, [](ComposerController& c) { c.menus().togglePlusPopover(); }, false},
      {"tap outside", true, false, false, [](ComposerController& c) { c.menus().dismissOverlay(); }, false},
      {"prompt row", true, false, false, [](ComposerController& c) { c.menus().choosePlusRow(R::prompts); }, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    ComposerInputs in = f.inputs();
    in.skillsAdmitted = true;
    in.skillHostID = "mac";
    in.onPickPrompt = [] {};
    f.composer->setInputs(in);
    f.composer->cardShown(c.reduceMotion);
    f.values->fullscreenEditorValue = c.fullscreen;
    f.composer->field().setFocused(c.focused);
    f.values->overlayValue = ComposerOverlay::plus;
    f.composer->field().noteBindings();
    c.close(*f.composer);
    EXPECT_EQ(f.values->overlayValue, ComposerOverlay::none) << c.name;
    EXPECT_EQ(f.composer->menus().plusClosingAnimated(), c.animated) << c.name;
    // Opening again starts afresh: the next closing by the button is immediate.
    f.composer->menus().togglePlusPopover();
    f.composer->menus().togglePlusPopover();
    EXPECT_FALSE(f.composer->menus().plusClosingAnimated()) << c.name;
  }
}

TEST(ComposerAttachments, RemovalRetryAndTheCountButton) {
  Fixture f;
  std::vector<std::string> retried;
  ComposerInputs in = f.inputs();
  in.onRetryAttachment = [&](const std::string& id) { retried.push_back(id); };
  in.capabilities = domain::HostCapabilities{domain::HostCapabilities::attachmentUpload};
  f.composer->setInputs(in);
  InputAttachment failed = image("failed");
  failed.state = domain::InputAttachmentState::failed;
  InputAttachment noCopy = failed;
  noCopy.id = "no-copy";
  noCopy.outboxKey.clear();
  f.values->attachmentsValue = {image("a"), failed, image("a"), noCopy};

  f.composer->attachments().retryAttachment("failed");
  f.composer->attachments().retryAttachment("no-copy");  // nothing to upload again
  f.composer->attachments().retryAttachment("a");        // not failed
  EXPECT_EQ(retried, (std::vector<std::string>{"failed"}));
  in.isOffline = true;
  f.composer->setInputs(in);
  f.composer->attachments().retryAttachment("failed");  // offline: the button is disabled
  EXPECT_EQ(retried.size(), 1u);

  // Every entry of the id goes, the others keep their order.
  f.composer->attachments().removeAttachment("a");
  ASSERT_EQ(f.values->attachmentsValue.size(), 2u);
  EXPECT_EQ(f.values->attachmentsValue[0].id, "failed");
  EXPECT_EQ(f.values->attachmentsValue[1].id, "no-copy");

  EXPECT_FALSE(f.composer->field().focused());
  f.composer->attachments().focusFromAttachmentCount();
  EXPECT_TRUE(f.composer->field().focused());
}

}  // namespace composer_controller_test
}  // namespace varn::ui::conversation
