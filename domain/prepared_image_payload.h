#pragma once
// One prepared image of a send-message command, and the image source that
// prepares images for the inline transport.
//
// `PreparedImagePayload` has no JSON form of its own: the paths that carry it
// choose their encoding.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "domain/conversation_key.h"
#include "domain/input_attachment.h"
#include "domain/value.h"
#include "support/bytes.h"

namespace varn::domain {

// An image the host already holds.
struct AttachmentRef {
  std::string ref;
  std::optional<std::string> name;
  std::string mimeType;
  std::optional<std::int64_t> pixelWidth;
  std::optional<std::int64_t> pixelHeight;
  std::optional<std::int64_t> byteSize;
  std::optional<std::string> echoOutboxKey;  // outbox key of the local attachment it was made from

  VARN_VALUE_FIELDS(AttachmentRef, ref, name, mimeType, pixelWidth, pixelHeight, byteSize, echoOutboxKey)
};

// The image was uploaded and is named by reference.
struct PreparedImageReference {
  AttachmentRef ref;
  VARN_VALUE_FIELDS(PreparedImageReference, ref)
};

// The bytes travel in the message; `attachmentID` is the input attachment's id.
struct PreparedImageInline {
  support::Bytes data;
  std::string mimeType;
  std::string attachmentID;
  VARN_VALUE_FIELDS(PreparedImageInline, data, mimeType, attachmentID)
};

// The UTF-8 text of a fork context, carried with a message for a Paseo host.
struct PreparedImagePaseoForkContext {
  support::Bytes text;
  VARN_VALUE_FIELDS(PreparedImagePaseoForkContext, text)
};

using PreparedImagePayload = std::variant<PreparedImageReference, PreparedImageInline, PreparedImagePaseoForkContext>;

// Prepares images for the inline transport: the bytes go unchanged with the
// attachment's MIME type and id. Holds no state.
struct InlineImageInputSource {
  // Throws `AttachmentPreparationError::missingFile` (as `support::Error`) when
  // `data` is empty. The key is not consulted.
  PreparedImagePayload prepare(const InputAttachment& attachment, const ConversationKey& key,
                               const support::Bytes& data) const;
};

}  // namespace varn::domain
