/*
 * Changes the staged attachments wherever the draft lives, in the editing session when there is
 * one and otherwise in the field's bindings, and passes a permitted retry to the owner.
 */
#include "ui/conversation/composer/composer_attachment_controller.h"

#include <algorithm>

#include "ui/conversation/composer/attachment_rules.h"
#include "ui/conversation/composer/composer_editing_session.h"

namespace varn::ui::conversation {

void ComposerAttachmentController::removeAttachment(const std::string& id) {
  if (const auto& session = conversation().editingSession) {
    // The edit takes text and attachments together, so the current text is handed back unchanged.
    session->edit(session->text(), ComposerAttachments::removing(session->attachments(), id));
  } else {
    auto& bindings = field_->bindings();
    bindings.setAttachments(ComposerAttachments::removing(bindings.attachments(), id));
  }
  field_->changed();
}

void ComposerAttachmentController::focusFromAttachmentCount() { field_->focusInput(); }

void ComposerAttachmentController::retryAttachment(const std::string& id) {
  const auto staged = this->staged();
  const auto found = std::find_if(staged.begin(), staged.end(), [&](const auto& a) { return a.id == id; });
  // The card shows its retry by these same rules, but its list may be older than the state now, so
  // they are applied again at the press. An id no longer staged does nothing.
  if (found == staged.end() || !ComposerAttachments::retryOffered(*found, static_cast<bool>(in().onRetryAttachment)) ||
      !ComposerAttachments::retryEnabled(conversation().isOffline, conversation().capabilities)) {
    return;
  }
  in().onRetryAttachment(id);
}

}  // namespace varn::ui::conversation
