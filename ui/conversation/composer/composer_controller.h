#pragma once
// The composer's controller: it holds the card's own state across the
// owner's reconstructions (`setInputs` replaces the inputs and nothing else)
// and answers what the card shows now (`evaluate`). It composes one
// controller for each part of the card over the shared draft
// (composer_field.h: the draft, the input, its focus):
//
// - `sending()`: the send path and dictation (composer_send_controller.h);
// - `menus()`: the slash panel, skill search, plan mode and the plus popover
//   (composer_menu_controller.h);
// - `sheets()`: the effort, approval, model and skill sheets
//   (composer_sheet_controller.h);
// - `attachments()`: the staged attachments (composer_attachment_controller.h).
//
// Each reads its own record of `ComposerInputs` (composer_inputs.h) and the
// shared ones. Main-thread model: every member is called on the main
// executor given at construction.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/composer_inline_skill.h"
#include "domain/composer_menus.h"
#include "domain/skill_manifest.h"
#include "support/clock.h"
#include "support/task.h"
#include "ui/conversation/composer/attention_layout.h"
#include "ui/conversation/composer/composer_attachment_controller.h"
#include "ui/conversation/composer/composer_field.h"
#include "ui/conversation/composer/composer_inputs.h"
#include "ui/conversation/composer/composer_menu_controller.h"
#include "ui/conversation/composer/composer_rules.h"
#include "ui/conversation/composer/composer_send_controller.h"
#include "ui/conversation/composer/composer_sheet_controller.h"
#include "ui/conversation/localized_text.h"

namespace varn::ui::conversation {

class ComposerController : public std::enable_shared_from_this<ComposerController> {
 public:
  // What the card shows now, from the inputs, the bindings and the state.
  struct Evaluation {
    domain::ComposerSlot slot = domain::ComposerSlot::none;
    LocalizedText placeholder;
    bool skillTokensValid = true;  // else the warning line shows and send is disabled
    bool sendEnabled = false;      // the send button, when the slot is `send`
    std::vector<ComposerSlashCommand> slashCommands;
    std::optional<domain::ComposerInlineSkill::Query> skillQuery;
    // Empty without a query; shared with the cache, so reading it copies nothing.
    std::shared_ptr<const std::vector<domain::HostSkillEntry>> suggestions;
    bool slashPanelVisible = false;
  };

  static std::shared_ptr<ComposerController> make(std::shared_ptr<ComposerBindings> bindings,
                                                  support::Executor mainExecutor,
                                                  std::shared_ptr<support::Clock> clock);

  // Replaces the inputs; the state, the caches of an unchanged catalogue and
  // the send in flight stay.
  void setInputs(ComposerInputs inputs);
  const ComposerInputs& inputs() const { return field_->inputs(); }
  const support::Executor& executor() const { return field_->executor(); }
  ComposerBindings& bindings() { return field_->bindings(); }

  // Told after every change of the state or of what `evaluate` answers.
  std::function<void()> onChange;

  ComposerField& field() { return *field_; }
  const ComposerField& field() const { return *field_; }
  ComposerSendController& sending() { return *sending_; }
  const ComposerSendController& sending() const { return *sending_; }
  ComposerMenuController& menus() { return *menus_; }
  const ComposerMenuController& menus() const { return *menus_; }
  ComposerSheetController& sheets() { return *sheets_; }
  const ComposerSheetController& sheets() const { return *sheets_; }
  ComposerAttachmentController& attachments() { return *attachments_; }
  const ComposerAttachmentController& attachments() const { return *attachments_; }

  const Evaluation& evaluate();

  // --- the card's life
  // The card is shown (its entry focus runs, composer_field.h).
  void cardShown(bool reduceMotion) { field_->cardShown(reduceMotion); }
  // The card went away: any dictation is cancelled.
  void disappeared();

  // --- the card's measurements
  // Each returns whether the value was taken. They tell nobody through
  // `onChange`: they arrive while the card lays itself out, and nothing the
  // card evaluates reads them, so the view tells its own readers.
  //
  // What the input measured of itself, published to the owner's attention
  // layout (`AttentionInputMeasurement`): its natural and shown heights, a
  // line's height and its line count; the key's default until measured.
  const AttentionInputMetrics& attentionInputMetrics() const { return attentionInputMetrics_; }
  bool inputMeasured(const AttentionInputMetrics& metrics);
  // The owner's top accessory's height, taken only when it moved by more
  // than half a point, so that measuring never loops through layout.
  double topAccessoryHeight() const { return topAccessoryHeight_; }
  bool topAccessoryMeasured(double height);
  // The tool row's frame in the card's space (the menus are placed by it);
  // none while no tool row shows (the full-screen editor, dictation).
  const std::optional<ComposerLayout::Rect>& toolRowFrame() const { return toolRowFrame_; }
  bool toolRowFrameChanged(const std::optional<ComposerLayout::Rect>& frame);

 private:
  explicit ComposerController(std::shared_ptr<ComposerField> field);

  const std::shared_ptr<ComposerField> field_;
  const std::shared_ptr<ComposerSendController> sending_;
  const std::shared_ptr<ComposerMenuController> menus_;
  const std::shared_ptr<ComposerSheetController> sheets_;
  const std::shared_ptr<ComposerAttachmentController> attachments_;

  AttentionInputMetrics attentionInputMetrics_;
  double topAccessoryHeight_ = 0;
  std::optional<ComposerLayout::Rect> toolRowFrame_;
  Evaluation evaluation_;
};

}  // namespace varn::ui::conversation
