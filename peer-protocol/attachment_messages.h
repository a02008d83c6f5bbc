#pragma once
// Attachment upload and download messages: the identity of an image (an id
// and the SHA-256 of its bytes), the request that opens an upload over a
// two-way stream (the image then follows in chunks of at most 16 KiB and the
// listener acknowledges), the name of an archived image in transcripts, and
// reads of an archived image in windows of at most 64 KiB.
//
// Decoding never checks the rules; callers test `isValid` and refuse.
// Lengths count UTF-8 bytes. Values and pure functions.
//
// Timeline reference text (fixed byte for byte: other parts derive an
// archived image's sealing key from it):
//   "iroh-image:" + standard Base64 of the compact JSON of the reference, keys
//   sorted, every "/" written "\/".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "peer-protocol/message_json.h"
#include "support/json_fields.h"
#include "support/uuid.h"

namespace varn::peer_protocol {

struct UploadedImageReference {
  std::string id;         // 1 to 160 bytes
  support::Bytes sha256;  // exactly 32 bytes

  bool isValid() const;

  friend bool operator==(const UploadedImageReference&, const UploadedImageReference&) = default;
  template <class Self = UploadedImageReference>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &Self::id),
                               support::field("sha256", &Self::sha256)};
  }
};
VARN_DECLARE_JSON(UploadedImageReference)

struct AttachmentUploadRPC {
  static constexpr std::string_view kMethod = "attachment.upload";
  static constexpr std::int64_t maximumBytes = 524'288;
  static constexpr std::size_t maximumImages = 4;
  static constexpr std::size_t chunkBytes = 16'384;
  static constexpr std::array<std::string_view, 3> mediaTypes = {"image/jpeg", "image/png", "image/heic"};

  std::string method = std::string(kMethod);
  support::Uuid attemptID;
  std::string agentID;
  std::string messageID;
  UploadedImageReference image;
  std::string mimeType;
  std::int64_t byteCount = 0;

  AttachmentUploadRPC() = default;
  AttachmentUploadRPC(std::string agentID, std::string messageID, UploadedImageReference image, std::string mimeType,
                      std::int64_t byteCount, support::Uuid attemptID)
      : attemptID(attemptID),
        agentID(std::move(agentID)),
        messageID(std::move(messageID)),
        image(std::move(image)),
        mimeType(std::move(mimeType)),
        byteCount(byteCount) {}

  static bool isMediaType(std::string_view mimeType);
  bool isValid() const;

  friend bool operator==(const AttachmentUploadRPC&, const AttachmentUploadRPC&) = default;
  template <class S = AttachmentUploadRPC>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &S::method),      support::field("attemptID", &S::attemptID),
                               support::field("agentID", &S::agentID),    support::field("messageID", &S::messageID),
                               support::field("image", &S::image),        support::field("mimeType", &S::mimeType),
                               support::field("byteCount", &S::byteCount)};
  }
};
VARN_DECLARE_JSON(AttachmentUploadRPC)

struct AttachmentUploadAcknowledgement {
  std::int64_t offset = 0;  // bytes the listener holds so far
  bool complete = false;    // stored and verified

  friend bool operator==(const AttachmentUploadAcknowledgement&, const AttachmentUploadAcknowledgement&) = default;
  template <class Self = AttachmentUploadAcknowledgement>
  static auto jsonFields() {
    return support::FieldTable{support::field("offset", &Self::offset),
                               support::field("complete", &Self::complete)};
  }
};
VARN_DECLARE_JSON(AttachmentUploadAcknowledgement)

struct IrohHistoryImageReference {
  static constexpr std::string_view timelinePrefix = "iroh-image:";
  static constexpr std::size_t maximumTimelineReferenceBytes = 8'192;

  std::string agentID;
  std::string messageID;
  UploadedImageReference image;
  std::int64_t byteCount = 0;
  std::string mimeType;

  bool isValid() const;
  // The timeline reference text (no validity check).
  std::string timelineReference() const;
  // The reference a timeline text names; no value for anything that is not
  // a valid reference's text.
  static std::optional<IrohHistoryImageReference> fromTimelineReference(std::string_view text);

  friend bool operator==(const IrohHistoryImageReference&, const IrohHistoryImageReference&) = default;
  template <class S = IrohHistoryImageReference>
  static auto jsonFields() {
    return support::FieldTable{support::field("agentID", &S::agentID), support::field("messageID", &S::messageID),
                               support::field("image", &S::image), support::field("byteCount", &S::byteCount),
                               support::field("mimeType", &S::mimeType)};
  }
};
VARN_DECLARE_JSON(IrohHistoryImageReference)

struct AttachmentDownloadRPC {
  static constexpr std::string_view kMethod = "attachment.download";
  static constexpr std::int64_t maximumWindowBytes = 65'536;

  std::string method = std::string(kMethod);
  support::Uuid attemptID;
  IrohHistoryImageReference reference;
  std::optional<std::int64_t> offset;  // absent means 0

  AttachmentDownloadRPC() = default;
  // An offset of 0 is stored as absent.
  AttachmentDownloadRPC(IrohHistoryImageReference reference, support::Uuid attemptID, std::int64_t offset)
      : attemptID(attemptID),
        reference(std::move(reference)),
        offset(offset == 0 ? std::nullopt : std::optional<std::int64_t>(offset)) {}

  bool isValid() const;
  std::int64_t startOffset() const { return offset.value_or(0); }
  // The end of the window (excluded): at most 64 KiB after the start, within
  // the image; equal to the start (an empty window) for an invalid request.
  std::int64_t endOffset() const;

  friend bool operator==(const AttachmentDownloadRPC&, const AttachmentDownloadRPC&) = default;
  template <class S = AttachmentDownloadRPC>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &S::method), support::field("attemptID", &S::attemptID),
                               support::field("reference", &S::reference), support::field("offset", &S::offset)};
  }
};
VARN_DECLARE_JSON(AttachmentDownloadRPC)

}  // namespace varn::peer_protocol
