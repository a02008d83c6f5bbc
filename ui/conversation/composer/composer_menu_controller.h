#pragma once
// The composer's menus over the shared draft (composer_field.h): the slash
// panel and its commands, the inline skill search and the skills' tokens,
// plan mode (its pill, row and notice) and the plus popover. It reads
// `ComposerMenuInputs` and the shared skill and mode records; while a send
// or a dictation is under way (composer_send_controller.h) no panel offers
// anything.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/composer_inline_skill.h"
#include "domain/composer_menus.h"
#include "domain/skill_manifest.h"
#include "ui/conversation/composer/composer_field.h"
#include "ui/conversation/composer/composer_rules.h"

namespace varn::ui::conversation {

class ComposerSendController;

class ComposerMenuController {
 public:
  ComposerMenuController(std::shared_ptr<ComposerField> field, std::shared_ptr<const ComposerSendController> sending);

  // Counts the catalogues the inputs brought that differ from the one before.
  std::uint64_t catalogRevision() const { return catalogRevision_; }
  // The next inputs bring this catalogue.
  void catalogueArrives(const std::vector<domain::HostSkillEntry>& entries);
  // The shared draft moved or lost its focus (ComposerField's hooks).
  void draftMoved(const std::string& before, const std::string& after);
  void focusLost();

  // --- the slash panel
  const std::optional<std::string>& dismissedSlashDraft() const { return dismissedSlashDraft_; }
  // The commands the panel lists for the shown text; none while it is closed.
  std::vector<ComposerSlashCommand> slashCommands(const std::string& shown) const;
  // Performs a listed slash command (a command no longer listed is ignored;
  // during a composition the panel closes instead).
  void selectSlashCommand(ComposerSlashCommand command);
  // Closes the panel for the shown text (Escape), as a composition does: it
  // stays closed until the text changes. False when no panel showed.
  bool dismissSlashPanel();

  // --- skills
  std::optional<std::int64_t> menuSkillSearchOffset() const { return menuSkillSearchOffset_; }
  // The skill search the shown text asks for, if the panel may show it.
  std::optional<domain::ComposerInlineSkill::Query> skillQuery(const std::string& shown) const;
  // The catalogue's entries for a query, cached by catalogue and prefix (so
  // reading it copies nothing); empty without a query.
  std::shared_ptr<const std::vector<domain::HostSkillEntry>> suggestions(
      const std::optional<domain::ComposerInlineSkill::Query>& query);
  // The draft's skill tokens all name skills of the host (else the warning
  // line shows and send is disabled); the scan is cached by draft text.
  bool skillTokensValid(const std::string& draft);
  // The plus menu's skills row: "$" at the selection, searched from there.
  void startSkillSearchFromMenu();
  // The skill's token in place of `replacing` (or of the selection); the
  // input is focused.
  void insertSkill(const domain::HostSkillEntry& entry, std::optional<domain::TextRange> replacing);

  // --- plan mode
  const std::optional<std::string>& planRestoreModeID() const { return planRestoreModeID_; }
  // The plan notice's localisation key, or none.
  std::optional<std::string> planNoticeKey() const;
  // Plan mode is on (the pill shows).
  bool showsPlanPill() const;
  // The plan menu row and the plan command while plan mode is off.
  void applyPlanTap();
  // The pill's close button and the plan command while plan mode is on.
  void dismissPlanPill();
  // The plan pill's close button may be used.
  bool planCloseEnabled() const;

  // --- the plus popover and the overlay
  // One row of the popover, as drawn (a divider has no glyph and no title).
  struct PlusRow {
    ComposerPlusMenu::Row row = ComposerPlusMenu::Row::goal;
    std::string glyph;
    std::string title;
    std::optional<std::string> subtitle;
    std::string accessibilityID;  // empty: none
    bool enabled = true;
  };
  // The rows of the conversation's popover, or of the new thread's without
  // auxiliary menus.
  std::vector<PlusRow> plusRows() const;
  bool plusEnabled() const;
  // The plus button: open the popover, or close it when it is open.
  void togglePlusPopover();
  // A tap outside the open panel.
  void dismissOverlay();
  // Performs a row that is listed and enabled; any other is ignored.
  void choosePlusRow(ComposerPlusMenu::Row row);
  // The goal row: "/goal" in front of the draft, the input focused, the
  // popover closed.
  void applyGoalTap();
  // The popover's last closing plays its transition (ComposerPlusMenu::closingAnimated).
  bool plusClosingAnimated() const { return plusClosingAnimated_; }

 private:
  const ComposerMenuInputs& in() const { return field_->inputs(); }
  const ComposerConversationInputs& conversation() const { return field_->inputs(); }
  const ComposerSkillInputs& skills() const { return field_->inputs(); }
  const ComposerModeInputs& modes() const { return field_->inputs(); }
  // Nothing is offered while the input cannot take a command.
  bool panelsOffered() const;
  bool canSelectSlashPlan() const;
  void applySkillEdit(std::string text, domain::TextRange caret);
  void closePopoverForEdit();

  const std::shared_ptr<ComposerField> field_;
  const std::shared_ptr<const ComposerSendController> sending_;

  bool plusClosingAnimated_ = false;
  std::optional<std::string> dismissedSlashDraft_;
  std::optional<std::int64_t> menuSkillSearchOffset_;
  std::optional<std::string> planRestoreModeID_;
  std::optional<ComposerPlanNotice> planNotice_;

  // Caches: the token scan by draft text, the mirrored index and the
  // suggestions by catalogue revision (bumped when the inputs bring a
  // different catalogue) and query prefix.
  std::uint64_t catalogRevision_ = 0;
  std::optional<std::string> scannedText_;
  domain::ComposerInlineSkill::TokenScan scan_;
  std::optional<std::uint64_t> indexedRevision_;
  domain::ComposerInlineSkill::MirroredSkills index_;
  struct SuggestionKey {
    std::uint64_t catalog = 0;
    std::string hostID;
    std::string prefix;
    friend bool operator==(const SuggestionKey&, const SuggestionKey&) = default;
  };
  std::optional<SuggestionKey> suggestionKey_;
  std::shared_ptr<const std::vector<domain::HostSkillEntry>> suggestions_;
};

}  // namespace varn::ui::conversation
