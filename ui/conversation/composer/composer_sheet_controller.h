#pragma once
// The composer's settings and detail sheets over the shared draft
// (composer_field.h): the effort gauge and its sheet, the approval sheet, the
// provider pill, the model settings sheet, the model details sheet and the
// skill picker. It reads `ComposerSettingsInputs` and the shared mode
// record; a skill from the picker goes in through the menus
// (composer_menu_controller.h).

#include <memory>
#include <string>

#include "domain/composer_menus.h"
#include "domain/skill_manifest.h"
#include "ui/conversation/composer/composer_field.h"
#include "ui/conversation/composer/composer_rules.h"
#include "ui/conversation/composer/model_settings_rules.h"

namespace varn::ui::conversation {

class ComposerMenuController;

class ComposerSheetController {
 public:
  ComposerSheetController(std::shared_ptr<ComposerField> field, std::shared_ptr<ComposerMenuController> menus);

  // The next inputs: only the card's first may open the skill picker.
  void inputsArrive(const ComposerSettingsInputs& inputs);

  // --- effort, approval, provider
  // The gauge: the effort sheet replaces any open panel.
  void openEffortSheet();
  // A new thread offers its model settings when it has anything to set (a
  // model to pick, levels, tiers, agents) or a model read to retry.
  bool offersDraftModelSettings() const;
  // Disabled in a new thread with nothing to set, and wherever the sheet
  // would be empty (no title, no levels).
  bool gaugeEnabled() const;
  // The model's name, window, catalogue or levels are known, the owner shows
  // the model control and no provider stands in its place.
  bool modelContextAvailable() const;
  // The gauge's spoken value: the model's context, or the effort sheet's title.
  std::string gaugeAccessibilityValue() const;
  domain::EffortSheetModel effortSheet() const;
  ComposerEffort::TitleForm effortTitleForm() const;
  // Levels may be chosen: allowed, with the owner's action, no write in flight.
  bool effortCanSelect() const;
  // A level from the track: ignored when choosing is not allowed or the level
  // is in effect already; the sheet stays open.
  void selectEffort(const std::string& stopID);
  // A model from the sheet title's menu, unless the owner disabled the choice.
  void selectModelFromEffortTitle(const std::string& modelID);
  // A mode from the approval sheet: the owner is told (when it listens) and
  // the sheet closes either way.
  void selectApprovalMode(const std::string& modeID);
  // The provider pill shows while focused, with a title and the owner's action.
  bool showsProviderRow() const;
  void selectProvider();
  // The model's feedback lines show while focused, without a provider title.
  bool showsModelFeedback() const;
  // What the model settings sheet is built from now.
  ModelSettings::Inputs modelSettingsInputs() const;

  // --- the skill picker and the model details sheets
  // The picker is open when the card first gets its inputs and the owner asks
  // for it; once dismissed it never opens again for this card.
  bool showsSkillPicker() const { return showSkillPicker_; }
  void dismissSkillPicker();
  // A skill chosen in the picker: its token at the selection, the input
  // focused, the picker closed.
  void insertSkillFromPicker(const domain::HostSkillEntry& entry);
  // The gauge's "model context" item, offered while the model context is
  // available.
  bool showsModelDetails() const { return showModelDetails_; }
  void openModelDetails();
  void closeModelDetails();
  // A model from the details sheet's picker: the owner is told unless the
  // picker is not offered, disabled, or does not list the model.
  void selectModelFromDetails(const std::string& modelID);

  // --- model settings sheet
  bool showsModelSettings() const { return showModelSettings_; }
  // From the effort sheet: remembers whether to give focus back, closes the
  // overlay and the input's focus, and opens the sheet.
  void openModelSettings();
  // `backToEffort`: reopen the effort overlay once the sheet is gone.
  void closeModelSettings(bool backToEffort);
  // After the sheet is gone: focus and the effort overlay come back only
  // while the card edits, is not locked and the scene is active.
  void finishModelSettings(ComposerScenePhase phase);

 private:
  const ComposerSettingsInputs& in() const { return field_->inputs(); }
  const ComposerConversationInputs& conversation() const { return field_->inputs(); }
  const ComposerModeInputs& modes() const { return field_->inputs(); }

  const std::shared_ptr<ComposerField> field_;
  const std::shared_ptr<ComposerMenuController> menus_;

  bool showModelSettings_ = false;
  bool inputsSeen_ = false;
  bool showSkillPicker_ = false;
  bool showModelDetails_ = false;
  bool restoreModelSettingsFocus_ = false;
  bool returnToEffort_ = false;
};

}  // namespace varn::ui::conversation
