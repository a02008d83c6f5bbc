/*
 * Derives the annotations chip from the controller's current inputs on each read and holds only
 * one piece of state, whether a removal awaits confirmation. Asking sets that flag, and confirming
 * or cancelling clears it, with `changed` emitted at each real transition.
 */
#include "ui/conversation/composer/composer_annotations_model.h"

#include <cstdint>

#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_editing_session.h"
#include "ui/theme/l10n.h"
#include "ui/theme/qt_text.h"

namespace varn::ui::conversation {

ComposerAnnotationsModel::ComposerAnnotationsModel(std::shared_ptr<ComposerController> controller,
                                                   std::function<void()> removed, QObject* parent)
    : QObject(parent), controller_(std::move(controller)), removed_(std::move(removed)) {}

bool ComposerAnnotationsModel::chipShown() const {
  const auto& in = controller_->inputs();
  // The open action is part of the condition, so `open` can call it without a check of its own.
  return in.editingSession && !in.editingSession->annotations().empty() && in.onOpenAnnotations;
}

QString ComposerAnnotationsModel::countText() const {
  const auto& session = controller_->inputs().editingSession;
  // Without a session the text is that of a count of zero.
  const auto count = session ? static_cast<std::int64_t>(session->annotations().size()) : 0;
  return qs(ui::TolmL10n::plural("annotation.count", count));
}

void ComposerAnnotationsModel::open() {
  if (!chipShown()) return;
  controller_->inputs().onOpenAnnotations();
}

void ComposerAnnotationsModel::askRemove() {
  if (!chipShown() || confirmingRemoval_) return;
  confirmingRemoval_ = true;
  Q_EMIT changed();
}

void ComposerAnnotationsModel::confirmRemove() {
  // The flag is cleared before the session is touched, so a second confirmation ends here and the
  // removal runs once per question. If the session went away meanwhile, the question still closes
  // and `removed_` is still told.
  if (!confirmingRemoval_) return;
  // The popover closes before the annotations go.
  confirmingRemoval_ = false;
  Q_EMIT changed();
  if (const auto& session = controller_->inputs().editingSession) session->setAnnotations({});
  if (removed_) removed_();
}

void ComposerAnnotationsModel::cancelRemove() {
  if (!confirmingRemoval_) return;
  confirmingRemoval_ = false;
  Q_EMIT changed();
}

}  // namespace varn::ui::conversation
