#pragma once
// The composer's staged attachments over the shared draft
// (composer_field.h): removal, the retry of a failed upload and the count
// button. It reads `ComposerAttachmentInputs`.

#include <memory>
#include <string>
#include <vector>

#include "domain/input_attachment.h"
#include "ui/conversation/composer/composer_field.h"

namespace varn::ui::conversation {

class ComposerAttachmentController {
 public:
  explicit ComposerAttachmentController(std::shared_ptr<ComposerField> field) : field_(std::move(field)) {}

  // The staged attachments: the session's with one, else the binding's.
  std::vector<domain::InputAttachment> staged() const { return field_->stagedAttachments(); }
  // Every staged attachment of this id leaves the list; the others keep
  // their order.
  void removeAttachment(const std::string& id);
  // The count button: focus the input (and ask the session for it), which
  // brings the strip back.
  void focusFromAttachmentCount();
  // The retry of a failed upload, when offered and possible now.
  void retryAttachment(const std::string& id);

 private:
  const ComposerAttachmentInputs& in() const { return field_->inputs(); }
  const ComposerConversationInputs& conversation() const { return field_->inputs(); }

  const std::shared_ptr<ComposerField> field_;
};

}  // namespace varn::ui::conversation
