#include "domain/prepared_image_payload.h"

#include "support/error.h"

namespace varn::domain {

PreparedImagePayload InlineImageInputSource::prepare(const InputAttachment& attachment, const ConversationKey&,
                                                     const support::Bytes& data) const {
  if (data.empty()) support::raise(AttachmentPreparationError::missingFile);
  return PreparedImageInline{data, attachment.mimeType, attachment.id};
}

}  // namespace varn::domain
