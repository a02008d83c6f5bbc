// The composer controller's shared draft and its parts together: every
// change of the draft counts one revision, the entry focus, the model
// settings sheet's focus, the staged attachments.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/conversation/tests/composer_controller_fixture.h"

namespace varn::ui::conversation {
namespace composer_controller_test {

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

// --- the attachments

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
