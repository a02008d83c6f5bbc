/*
 * Holds the validity rules of the attachment messages and converts an archived image's reference
 * to and from its timeline text. A message that contains another asks it for its own validity,
 * down to the image identity. Decoding does not apply these rules, so reading a timeline text runs
 * them before a reference is handed out.
 */
#include "peer-protocol/attachment_messages.h"

#include <algorithm>

#include "peer-protocol/message_json_impl.h"
#include "peer-protocol/message_rules.h"
#include "support/base64.h"

namespace varn::peer_protocol {

VARN_DEFINE_PEER_MESSAGE(UploadedImageReference)
VARN_DEFINE_PEER_MESSAGE(AttachmentUploadRPC)
VARN_DEFINE_PEER_MESSAGE(AttachmentUploadAcknowledgement)
VARN_DEFINE_PEER_MESSAGE(IrohHistoryImageReference)
VARN_DEFINE_PEER_MESSAGE(AttachmentDownloadRPC)

bool UploadedImageReference::isValid() const { return rules::hasLength(id, 160) && sha256.size() == 32; }

// The match is exact, so "IMAGE/PNG" is refused.
bool AttachmentUploadRPC::isMediaType(std::string_view mimeType) {
  return std::find(mediaTypes.begin(), mediaTypes.end(), mimeType) != mediaTypes.end();
}

bool AttachmentUploadRPC::isValid() const {
  return method == kMethod && rules::hasLength(agentID, rules::kAgentIDBytes) &&
         rules::hasLength(messageID, rules::kMessageIDBytes) && image.isValid() && isMediaType(mimeType) &&
         byteCount >= 1 && byteCount <= maximumBytes;
}

bool IrohHistoryImageReference::isValid() const {
  return rules::hasLength(agentID, rules::kAgentIDBytes) && rules::hasLength(messageID, rules::kMessageIDBytes) &&
         image.isValid() && byteCount >= 1 && byteCount <= AttachmentUploadRPC::maximumBytes &&
         AttachmentUploadRPC::isMediaType(mimeType);
}

std::string IrohHistoryImageReference::timelineReference() const {
  // The slash form is part of the fixed text: image/png is encoded as image\/png before Base64.
  return std::string(timelinePrefix) + support::base64Encode(encodeMessage(*this, Slashes::escaped));
}

std::optional<IrohHistoryImageReference> IrohHistoryImageReference::fromTimelineReference(std::string_view text) {
  // The size test comes first, so overlong text is never decoded.
  if (text.size() > maximumTimelineReferenceBytes || !text.starts_with(timelinePrefix)) return std::nullopt;
  const auto json = support::base64Decode(text.substr(timelinePrefix.size()));
  if (!json) return std::nullopt;
  try {
    auto reference = decodeMessage<IrohHistoryImageReference>(support::ByteView(*json));
    if (!reference.isValid()) return std::nullopt;
    return reference;
  } catch (const support::DecodeError&) {
    return std::nullopt;
  }
}

bool AttachmentDownloadRPC::isValid() const {
  // For an image of 100 bytes, offsets 0 to 99 pass and 100 is refused.
  return method == kMethod && reference.isValid() && (!offset || (*offset >= 0 && *offset < reference.byteCount));
}

std::int64_t AttachmentDownloadRPC::endOffset() const {
  const std::int64_t start = startOffset();
  if (method != kMethod || !reference.isValid() || start < 0 || start >= reference.byteCount) return start;
  // With 100,000 bytes and a start of 65,536, the remaining 34,464 are fewer than a full window,
  // so the end is 100,000.
  return start + std::min(reference.byteCount - start, maximumWindowBytes);
}

}  // namespace varn::peer_protocol
