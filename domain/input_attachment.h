#pragma once
// A file put on a message before it goes out: an image, a video or a
// document. It waits in the local outbox under an outbox key; then it is
// either uploaded to the host (a remote reference remains) or prepared for
// one conversation and transport (a preparation stamp remains).
//
// JSON of `InputAttachment` and `AttachmentPreparation`: keys are the field
// names; optional fields are left out when absent and read as absent when
// missing or null; enumerations are their raw values.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "domain/conversation_key.h"
#include "domain/value_semantics.h"
#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

VARN_ENUM(AttachmentKind, image, video, document)

// The MIME types a kind accepts, compared as exact, case-sensitive text.
std::span<const std::string_view> allowedMimeTypes(AttachmentKind kind);
bool isAllowedMimeType(AttachmentKind kind, std::string_view mimeType);

// The most bytes a staged file of the kind may hold: 5 MiB for images,
// 100 MiB for videos, 50 MiB for documents.
std::int64_t maxStagedBytes(AttachmentKind kind);

// Where the user asks to attach from.
VARN_ENUM(AttachmentRequestKind, photos, files)

VARN_ENUM(InputAttachmentState, staged, uploading, uploaded, failed)

// How an attachment travels to a host: by reference to bytes the host already
// holds, or with the bytes inside the message (raw value "inline").
enum class ImageTransport { uploadedReference, inlined };
constexpr auto varnEnumNames(ImageTransport) {
  return support::makeEnumNames<ImageTransport>(
      "ImageTransport", {{ImageTransport::uploadedReference, "uploadedReference"}, {ImageTransport::inlined, "inline"}});
}

// Marks an attachment as ready to send: for which conversation and
// transport, under which attachment id and outbox key.
struct AttachmentPreparation {
  ConversationKey key;
  ImageTransport transport = ImageTransport::uploadedReference;
  std::string attachmentID;
  std::string outboxKey;

  friend bool operator==(const AttachmentPreparation& a, const AttachmentPreparation& b);
  template <class S = AttachmentPreparation>
  static auto jsonFields() {
    return support::FieldTable{support::field("key", &S::key), support::field("transport", &S::transport),
                               support::field("attachmentID", &S::attachmentID), support::field("outboxKey", &S::outboxKey)};
  }
};

struct InputAttachment {
  std::string id;
  AttachmentKind kind = AttachmentKind::image;
  std::string outboxKey;  // empty when nothing is staged
  std::string mimeType;
  std::optional<std::int64_t> pixelWidth;
  std::optional<std::int64_t> pixelHeight;
  std::int64_t byteSize = 0;
  std::optional<std::string> fileName;
  std::optional<std::string> remoteRef;
  InputAttachmentState state = InputAttachmentState::staged;
  std::optional<AttachmentPreparation> preparation;
  std::optional<double> durationSeconds;

  // Whether the record may be submitted as it stands: an allowed MIME type,
  // and either an uploaded file with a non-blank remote reference, or staged
  // bytes (a non-empty outbox key, 1 to `maxStagedBytes` bytes).
  bool isValidForSubmission() const;

  // True when `preparation` names `key`, `transport`, and this record's
  // present id and outbox key.
  bool isPrepared(const ConversationKey& key, ImageTransport transport) const;

  VARN_DOMAIN_RECORD(InputAttachment)
  friend bool operator==(const InputAttachment& a, const InputAttachment& b);
  template <class S = InputAttachment>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id),
                               support::field("kind", &S::kind),
                               support::field("outboxKey", &S::outboxKey),
                               support::field("mimeType", &S::mimeType),
                               support::field("pixelWidth", &S::pixelWidth),
                               support::field("pixelHeight", &S::pixelHeight),
                               support::field("byteSize", &S::byteSize),
                               support::field("fileName", &S::fileName),
                               support::field("remoteRef", &S::remoteRef),
                               support::field("state", &S::state),
                               support::field("preparation", &S::preparation),
                               support::field("durationSeconds", &S::durationSeconds)};
  }
};

// Why an attachment was not prepared or carried; thrown as `support::Error`.
VARN_ENUM(AttachmentPreparationError, unsupported, missingFile, invalidImage, tooLarge, staleTarget, incomplete)

// Bytes of an artifact fetched from a host.
struct ArtifactBlob {
  support::Bytes data;
  std::string mimeType;
  friend bool operator==(const ArtifactBlob& a, const ArtifactBlob& b);
  template <class Self = ArtifactBlob>
  static auto valueFields() {
    return support::FieldTable{support::field("data", &Self::data),
                               support::field("mimeType", &Self::mimeType)};
  }
};

VARN_DECLARE_JSON(AttachmentPreparation)
VARN_DECLARE_JSON(InputAttachment)

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::AttachmentPreparation)
VARN_DOMAIN_HASH(varn::domain::InputAttachment)
