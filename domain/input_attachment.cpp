/*
 * Holds the limits for each attachment kind and the two checks a record passes on its way out.
 * Submission looks at the MIME type first, then at either the remote reference or the staged
 * bytes, depending on the state. The preparation check compares a stored stamp with the record's
 * present values, so a stamp needs no explicit clearing to become invalid.
 */
#include "domain/input_attachment.h"

#include <algorithm>
#include <array>

#include "support/json_hooks_impl.h"
#include "support/text.h"

namespace varn::domain {

namespace {

constexpr std::array<std::string_view, 3> kImageTypes = {"image/jpeg", "image/png", "image/heic"};
constexpr std::array<std::string_view, 2> kVideoTypes = {"video/mp4", "video/quicktime"};
constexpr std::array<std::string_view, 6> kDocumentTypes = {"application/pdf",  "text/plain", "text/markdown",
                                                            "application/json", "text/csv",   "application/zip"};

constexpr std::int64_t kMiB = 1024 * 1024;

}  // namespace

// The spans point at constants that live as long as the program, so callers may keep them.
std::span<const std::string_view> allowedMimeTypes(AttachmentKind kind) {
  switch (kind) {
    case AttachmentKind::image: return kImageTypes;
    case AttachmentKind::video: return kVideoTypes;
    case AttachmentKind::document: return kDocumentTypes;
  }
  // A value outside the three kinds gets an empty list, and so no MIME type is allowed for it.
  return {};
}

bool isAllowedMimeType(AttachmentKind kind, std::string_view mimeType) {
  const auto types = allowedMimeTypes(kind);
  return std::find(types.begin(), types.end(), mimeType) != types.end();
}

std::int64_t maxStagedBytes(AttachmentKind kind) {
  switch (kind) {
    case AttachmentKind::image: return 5 * kMiB;
    case AttachmentKind::video: return 100 * kMiB;
    case AttachmentKind::document: return 50 * kMiB;
  }
  return 0;
}

bool InputAttachment::isValidForSubmission() const {
  if (!isAllowedMimeType(kind, mimeType)) return false;
  // An uploaded file is judged by its reference alone; outbox key and size no longer count. The
  // other states share the staged check below.
  if (state == InputAttachmentState::uploaded) {
    return remoteRef.has_value() && !support::isBlank(*remoteRef);
  }
  return !outboxKey.empty() && byteSize >= 1 && byteSize <= maxStagedBytes(kind);
}

bool InputAttachment::isPrepared(const ConversationKey& key, ImageTransport transport) const {
  if (!preparation) return false;
  // Staging the file again under another outbox key, say "k2" after "k1", makes an earlier stamp
  // answer false.
  return preparation->key == key && preparation->transport == transport && textEquals(preparation->attachmentID, id) &&
         textEquals(preparation->outboxKey, outboxKey);
}

VARN_DEFINE_FIELDS_JSON(AttachmentPreparation)
VARN_DEFINE_FIELDS_JSON(InputAttachment)

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(AttachmentPreparation)
VARN_DOMAIN_DEFINE_RECORD(InputAttachment)
VARN_DOMAIN_DEFINE_EQUALS(InputAttachment)
VARN_DOMAIN_DEFINE_EQUALS(ArtifactBlob)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::AttachmentPreparation)
VARN_DOMAIN_DEFINE_HASH(varn::domain::InputAttachment)
