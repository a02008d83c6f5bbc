/*
 * Builds the parts of the composer card over one shared field, passes them the owner's inputs and
 * works out what the card shows. Events come back through the field's hooks: changes go on to the
 * owner, draft moves and lost focus to the menus. `evaluate` is a pull: it reads the field, asks
 * the parts and keeps the answer in `evaluation_`. The measurement methods store a value and
 * answer whether it was taken.
 */
#include "ui/conversation/composer/composer_controller.h"

#include <cmath>

#include "ui/conversation/composer/composer_editing_session.h"

namespace varn::ui::conversation {

// Members are initialised in the header's declaration order, and later parts take pointers made
// earlier: `menus_` needs `sending_`, and `sheets_` needs `menus_`. Reordering the declarations
// would pass on a pointer not yet built.
ComposerController::ComposerController(std::shared_ptr<ComposerField> field)
    : field_(std::move(field)),
      sending_(ComposerSendController::make(field_)),
      menus_(std::make_shared<ComposerMenuController>(field_, sending_)),
      sheets_(std::make_shared<ComposerSheetController>(field_, menus_)),
      attachments_(std::make_shared<ComposerAttachmentController>(field_)) {}

std::shared_ptr<ComposerController> ComposerController::make(std::shared_ptr<ComposerBindings> bindings,
                                                             support::Executor mainExecutor,
                                                             std::shared_ptr<support::Clock> clock) {
  auto controller = std::shared_ptr<ComposerController>(
      new ComposerController(ComposerField::make(std::move(bindings), std::move(mainExecutor), std::move(clock))));
  // A section's task may keep the field for a moment after the composer
  // went, so the field's hooks hold the composer and the menus weakly.
  auto& field = *controller->field_;
  const std::weak_ptr<ComposerController> weak = controller;
  const std::weak_ptr<ComposerMenuController> menus = controller->menus_;
  field.onChange = [weak] {
    if (auto self = weak.lock(); self && self->onChange) self->onChange();
  };
  field.onDraftMoved = [menus](const std::string& before, const std::string& after) {
    if (auto self = menus.lock()) self->draftMoved(before, after);
  };
  field.onFocusLost = [menus] {
    if (auto self = menus.lock()) self->focusLost();
  };
  return controller;
}

void ComposerController::setInputs(ComposerInputs inputs) {
  menus_->catalogueArrives(inputs.skillEntries);
  sheets_->inputsArrive(inputs);
  // Last, because the move takes the contents of `inputs`, which the two calls above still read.
  field_->setInputs(std::move(inputs));
}

void ComposerController::disappeared() {
  field_->cardHidden();
  sending_->cancelDictation();
}

// --- measurements --------------------------------------------------------------------------------

bool ComposerController::inputMeasured(const AttentionInputMetrics& metrics) {
  if (metrics == attentionInputMetrics_) return false;
  attentionInputMetrics_ = metrics;
  return true;
}

bool ComposerController::topAccessoryMeasured(double height) {
  // The comparison is with the last height taken, so small steps add up: with the header's
  // half-point limit and 40 stored, 40.3 is refused but a later 40.6 is taken.
  if (!std::isfinite(height) || !ComposerLayout::acceptsAccessoryHeight(topAccessoryHeight_, height)) return false;
  topAccessoryHeight_ = height;
  return true;
}

bool ComposerController::toolRowFrameChanged(const std::optional<ComposerLayout::Rect>& frame) {
  if (frame == toolRowFrame_) return false;
  toolRowFrame_ = frame;
  return true;
}

// --- evaluation -------------------------------------------------------------------------------

const ComposerController::Evaluation& ComposerController::evaluate() {
  const auto& in = field_->inputs();
  const std::string draft = field_->draftText();
  const std::string shown = field_->shownText();
  const auto& session = in.editingSession;
  const auto attachments = field_->stagedAttachments();

  Evaluation out;
  const bool imageOnly =
      ComposerCard::imageOnlyEligible(in.allowsImageOnlySubmission, attachments,
                                      session && !session->annotations().empty(),
                                      static_cast<bool>(in.onSendAnnotatedDraft));
  // The session's presentation text includes the marked part of a running composition, so the slot
  // follows what is being typed; the committed text alone would lag behind.
  out.slot = domain::ComposerPostureRules::slot(session ? session->presentationText() : draft, in.turnActive,
                                                 field_->focused(), imageOnly);
  out.placeholder = ComposerCard::placeholder(in.hostShortName, draft, in.turnActive,
                                              in.plan ? in.plan->placeholder
                                                      : domain::PlanPlaceholder{domain::PlanPlaceholderHostDefault{}});
  out.skillTokensValid = menus_->skillTokensValid(draft);
  out.sendEnabled =
      !sending_->accepting() && !in.submissionLocked && in.submissionAllowed && out.skillTokensValid;
  out.slashCommands = menus_->slashCommands(shown);
  out.skillQuery = menus_->skillQuery(shown);
  out.suggestions = menus_->suggestions(out.skillQuery);
  // A skill query opens the panel even when no suggestion matches it.
  out.slashPanelVisible = !out.slashCommands.empty() || out.skillQuery.has_value();
  // The caller gets a reference to this member, so the next call overwrites an answer still held;
  // copy it to compare two.
  evaluation_ = std::move(out);
  return evaluation_;
}

}  // namespace varn::ui::conversation
