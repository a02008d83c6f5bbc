// The composer's menus: the slash panel, the menu's skill search and its
// cached suggestions, the plus popover's rows, the goal row and the
// popover's closing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/conversation/tests/composer_controller_fixture.h"

namespace varn::ui::conversation {
namespace composer_controller_test {

// The slash panel needs a focused field, a draft that matches a command, no open overlay and no
// remembered dismissal of that draft. The steps change one of these at a time and read evaluate()
// again after the change, so their order matters: later checks build on the focus and draft left
// by earlier ones.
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
  // Draft and focus stay as they were, so the overlay alone empties the list here.
  f.values->setComposerOverlay(ComposerOverlay::plus);
  EXPECT_TRUE(f.composer->evaluate().slashCommands.empty());
  f.values->setComposerOverlay(ComposerOverlay::none);

  // Leaving the field with a slash draft keeps the panel closed until the text changes.
  f.composer->field().setFocused(false);
  // The dismissal is remembered as the draft's text, not as a flag. Focus coming back with "/g"
  // still matches it and the panel stays shut; "/go" differs, which clears the memory and lets the
  // panel open.
  EXPECT_EQ(f.composer->menus().dismissedSlashDraft(), "/g");
  f.composer->field().setFocused(true);
  EXPECT_TRUE(f.composer->evaluate().slashCommands.empty());
  f.type("/go");
  EXPECT_EQ(f.composer->menus().dismissedSlashDraft(), std::nullopt);
  EXPECT_FALSE(f.composer->evaluate().slashCommands.empty());

  // Choosing goal leaves "/goal " with the caret after it.
  f.composer->menus().selectSlashCommand(ComposerSlashCommand::goal);
  EXPECT_EQ(f.values->draftValue, "/goal ");
  // A slash, four letters and a space make six units, so a caret of length 0 at 6 stands after the
  // space, ready for the goal's text.
  EXPECT_EQ(f.values->selectionValue, (domain::TextRange{6, 0}));
  EXPECT_TRUE(f.composer->evaluate().slashCommands.empty());

  // During a composition a chosen command only closes the panel.
  f.type("/g");
  f.composer->field().setComposing(true);
  f.composer->menus().selectSlashCommand(ComposerSlashCommand::goal);
  EXPECT_EQ(f.values->draftValue, "/g");
  EXPECT_TRUE(f.composer->evaluate().slashCommands.empty());
}

// A search started from the menu is tied to the offset of its "$", not to the presence of some "$"
// in the draft. It goes on while that offset still holds the sign, and an edit that shifts or
// removes the sign ends it.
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
    // Offsets are in UTF-16 units: 2 for the emoji, 3 for "abc", 1 for the space, so the next unit
    // is 6. The literal is split after \x80 because a hex escape takes in all hex digits that
    // follow, and a, b and c are hex digits.
    f.type("\xF0\x9F\x98\x80" "abc ");  // the emoji counts two: the sign lands at 6
    f.composer->field().setFocused(true);
    f.composer->menus().startSkillSearchFromMenu();
    EXPECT_EQ(f.composer->menus().menuSkillSearchOffset(), 6) << c.name;
    f.type("\xF0\x9F\x98\x80" "abc $d");
    EXPECT_EQ(f.composer->menus().menuSkillSearchOffset(), 6) << c.name;
    f.type(c.next);
    // In "abc $de" unit 6 is still "$". In "abc d" it is "d". In "abcx $d" the extra letter makes
    // unit 6 the space and moves the sign to 7, so the search ends although the draft still has a
    // "$".
    EXPECT_EQ(f.composer->menus().menuSkillSearchOffset().has_value(), c.keeps) << c.name;
  }
  Fixture f;
  f.type("x ");
  f.composer->field().setFocused(true);
  f.composer->menus().startSkillSearchFromMenu();
  f.composer->field().setFocused(false);
  EXPECT_EQ(f.composer->menus().menuSkillSearchOffset(), std::nullopt);
}

// The suggestion list depends on the query and the catalogue's contents. Evaluating again, or
// setting inputs that compare equal, must hand back the list already made; a changed catalogue
// must give a new one even when the query is the same.
TEST(ComposerController, SuggestionsAreCachedByQueryAndCatalogue) {
  Fixture f;
  // Entries differ just in their name and the path built from it: "deploy" gives "/skills/deploy".
  // Their host equals the skillHostID set below.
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
  // The query stays "$de", which matches "deploy" and now "debug" but not "build", so the count
  // goes from one to two through the catalogue alone.
  in.skillEntries.push_back(entry("debug"));
  f.composer->setInputs(in);
  const auto changed = f.composer->evaluate().suggestions;
  EXPECT_NE(changed, first);
  EXPECT_EQ(changed->size(), 2u);
  // Choosing one puts its token in place of the query.
  f.composer->menus().insertSkill(changed->front(), f.composer->evaluate().skillQuery->range);
  // The expected token is built from the same entry that was inserted, so the check holds
  // whichever of the two matches comes first. The whole draft was the query, so the token is all
  // that remains.
  EXPECT_EQ(f.values->draftValue, domain::ComposerInlineSkill::fromEntry(changed->front()).token());
  EXPECT_TRUE(f.composer->evaluate().skillTokensValid);
  // The inserted token must not be read as a new query, or the suggestions would open again right
  // after a choice.
  EXPECT_FALSE(f.composer->evaluate().skillQuery.has_value());
}

// --- the plus popover and the goal row

std::vector<ComposerPlusMenu::Row> rowsOf(const std::vector<ComposerMenuController::PlusRow>& rows) {
  std::vector<ComposerPlusMenu::Row> out;
  for (const auto& row : rows) out.push_back(row.row);
  return out;
}

// Gives a pointer into rows, or null when the row is not there. With a temporary list the pointer
// lasts until the end of the full expression, so read the member in that same expression and do
// not store the pointer.
const ComposerMenuController::PlusRow* rowOf(const std::vector<ComposerMenuController::PlusRow>& rows,
                                         ComposerPlusMenu::Row row) {
  for (const auto& each : rows) {
    if (each.row == row) return &each;
  }
  return nullptr;
}

// Media, prompt and skill rows appear when the owner supplies their action or admits skills;
// otherwise they are left out, not shown disabled. A lock is a separate matter: the row stays in
// the list with enabled false, and choosing it has no effect.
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
  // With three left the row opens again, so four is the first of these counts that locks it.
  EXPECT_TRUE(rowOf(f.composer->menus().plusRows(), R::file)->enabled);
  f.composer->field().setComposing(true);
  EXPECT_FALSE(rowOf(f.composer->menus().plusRows(), R::photos)->enabled);
  EXPECT_FALSE(rowOf(f.composer->menus().plusRows(), R::skill)->enabled);
  f.values->overlayValue = ComposerOverlay::plus;
  // The choice itself checks the lock instead of relying on the view to block the tap, and a
  // refused choice leaves the popover open.
  f.composer->menus().choosePlusRow(R::photos);  // disabled: nothing happens
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(f.values->overlayValue, ComposerOverlay::plus);
  // The composition has to end before the choices below, since a locked row would ignore them.
  f.composer->field().setComposing(false);

  // A picker runs with the popover already closed.
  in.onPickFile = [&] {
    EXPECT_EQ(f.values->overlayValue, ComposerOverlay::none);
    calls.push_back("file");
  };
  f.composer->setInputs(in);
  f.composer->menus().choosePlusRow(R::file);
  // Choosing the file row closed the popover. It is opened again so that the closing checked below
  // is the prompt row's doing.
  f.values->overlayValue = ComposerOverlay::plus;
  f.composer->menus().choosePlusRow(R::prompts);
  // The missing "image" entry also shows that the refused photos choice was not kept and run
  // later.
  EXPECT_EQ(calls, (std::vector<std::string>{"file", "prompt"}));
  EXPECT_EQ(f.values->overlayValue, ComposerOverlay::none);

  // Only the capture action: the divider leads, no media rows.
  ComposerInputs capture = f.inputs();
  capture.onCaptureImage = [](const std::string&) {};
  f.composer->setInputs(capture);
  // Plan and goal need no callback from the owner, so they remain when the prompt and skill inputs
  // are gone.
  EXPECT_EQ(rowsOf(f.composer->menus().plusRows()), (std::vector<R>{R::divider, R::plan, R::goal}));
}

// The button closes the popover when it is the open overlay and opens it in any other tested
// state. Without the auxiliary menus, plan and goal are not offered, and the button works just
// when some other row is left to show.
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
  // With nothing to offer, the button is disabled and a toggle must not open an empty popover.
  EXPECT_FALSE(f.composer->menus().plusEnabled());
  f.composer->menus().togglePlusPopover();
  EXPECT_EQ(f.values->overlayValue, ComposerOverlay::none);

  // A host that takes inline attachments only still offers the media rows.
  in.onPickImage = [] {};
  in.capabilities = domain::HostCapabilities{domain::HostCapabilities::attachmentInline};
  f.composer->setInputs(in);
  EXPECT_TRUE(f.composer->menus().plusEnabled());
  // No divider here, as no row would stand below it. It comes back in the next list, where prompts
  // and skill follow the media row.
  EXPECT_EQ(rowsOf(f.composer->menus().plusRows()), (std::vector<R>{R::photos}));
  in.skillsAdmitted = true;
  in.skillHostID = "mac";
  in.onPickPrompt = [] {};
  f.composer->setInputs(in);
  EXPECT_EQ(rowsOf(f.composer->menus().plusRows()), (std::vector<R>{R::photos, R::divider, R::prompts, R::skill}));
  // The skill row's identifier takes another prefix in this mode than the one it has with the
  // auxiliary menus shown.
  EXPECT_EQ(rowOf(f.composer->menus().plusRows(), R::skill)->accessibilityID, "new-thread.pick-skill");
}

// The goal row edits the draft, moves focus to the input and closes the popover in one choice. An
// empty draft becomes "/goal" with no trailing space, other text gets "/goal " in front, and a
// draft that is already a goal is left alone.
TEST(ComposerPlusPopover, TheGoalRowPrefixesTheDraftFocusesAndCloses) {
  struct Case {
    std::string draft;
    std::string expected;
  } cases[] = {{"", "/goal"}, {"ship it", "/goal ship it"}, {"/goal already", "/goal already"}};
  for (const Case& c : cases) {
    Fixture f;
    f.type(c.draft);
    f.values->overlayValue = ComposerOverlay::plus;
    // Read after the typing, so that the difference below counts the goal choice alone.
    const auto revision = f.composer->field().draftRevision();
    f.composer->menus().choosePlusRow(ComposerPlusMenu::Row::goal);
    EXPECT_EQ(f.values->draftValue, c.expected) << c.draft;
    EXPECT_TRUE(f.composer->field().focused());
    EXPECT_EQ(f.values->overlayValue, ComposerOverlay::none);
    // "ship it" becomes "/goal ship it" and counts one revision; "/goal already" is not changed
    // and must count none.
    EXPECT_EQ(f.composer->field().draftRevision(), revision + (c.draft == c.expected ? 0 : 1)) << c.draft;
  }
  // With an editing session the goal goes into the session's text, which the field shows.
  SessionFixture f;
  f.type("plan the move");
  f.composer->menus().applyGoalTap();
  EXPECT_EQ(f.session->text(), "/goal plan the move");
  // The session owns the text, so the bound draft must stay empty; writing both would leave two
  // diverging copies.
  EXPECT_EQ(f.values->draftValue, "");
  EXPECT_TRUE(f.session->wantsFocus());
}

// The popover's closing fades and shrinks only when the goal or skill row
// closes it while giving the unfocused full-screen editor its focus, and
// never under reduced motion; the plus button, a tap outside and the other
// rows close it at once.
TEST(ComposerPlusPopover, OnlyAClosingThatFocusesTheFullScreenEditorIsAnimated) {
  using R = ComposerPlusMenu::Row;
  // The first case sets the pattern: full screen, unfocused, motion allowed, goal row. The second
  // swaps in the skill row, and the others change one condition or the way of closing, so a
  // failure points at that one difference.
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
    // The skill and prompt rows exist only with these inputs, and the cases that choose them need
    // the rows to be there.
    in.skillsAdmitted = true;
    in.skillHostID = "mac";
    in.onPickPrompt = [] {};
    f.composer->setInputs(in);
    f.composer->cardShown(c.reduceMotion);
    f.values->fullscreenEditorValue = c.fullscreen;
    f.composer->field().setFocused(c.focused);
    f.values->overlayValue = ComposerOverlay::plus;
    // The overlay value was written directly, so the controller is told to look at its bindings
    // before the closing under test.
    f.composer->field().noteBindings();
    c.close(*f.composer);
    EXPECT_EQ(f.values->overlayValue, ComposerOverlay::none) << c.name;
    EXPECT_EQ(f.composer->menus().plusClosingAnimated(), c.animated) << c.name;
    // Opening again starts afresh: the next closing by the button is immediate.
    f.composer->menus().togglePlusPopover();
    f.composer->menus().togglePlusPopover();
    // The flag describes the latest closing. After the two animated cases it was true, and a value
    // left over from them would show up here.
    EXPECT_FALSE(f.composer->menus().plusClosingAnimated()) << c.name;
  }
}

}  // namespace composer_controller_test
}  // namespace varn::ui::conversation
