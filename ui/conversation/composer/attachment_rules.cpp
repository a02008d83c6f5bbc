/*
 * Answers how attachments are labelled and laid out, and when a failed upload can be retried, from
 * the arguments alone. The retry question is split in three: `retryOffered` says whether the
 * action appears, `retryEnabled` whether it can be used now, and `hintKey` why it cannot.
 */
#include "ui/conversation/composer/attachment_rules.h"

#include <algorithm>

#include "support/text.h"

namespace varn::ui::conversation {

namespace AttachmentStrip {

// A missing type counts as an image. A given one is compared in lower case, so "IMAGE/PNG" passes.
bool isImageContent(const std::optional<std::string>& mimeType) {
  return !mimeType || support::toLowercase(*mimeType).starts_with("image/");
}

std::string placeholderSymbol(const AttachmentStripItem& item) {
  if (!item.mimeType) return "doc";
  if (support::toLowercase(*item.mimeType).starts_with("video/")) return "film";
  if (item.mimeType->starts_with("image/")) return "photo";
  return "doc";
}

int columns(std::size_t count) { return count >= 2 ? 2 : 1; }

std::optional<LocalizedText> groupLabel(std::size_t count) {
  // The group label starts at two items, the same count at which `columns` goes from one to two.
  if (count < 2) return std::nullopt;
  return LocalizedText{"attachment.count", {static_cast<std::int64_t>(count)}};
}

LocalizedText cellLabel(const AttachmentStripItem& item) { return LocalizedText{"surface.artifact", {item.name}}; }

std::string requestMime(const AttachmentStripItem& item) {
  return item.mimeType ? *item.mimeType : std::string(kUntypedRequestMime);
}

}  // namespace AttachmentStrip

namespace ComposerAttachments {

const char* stateLabelKey(domain::InputAttachmentState state) {
  switch (state) {
    case domain::InputAttachmentState::staged: return "attachment.state.pending";
    case domain::InputAttachmentState::uploading: return "attachment.state.uploading";
    case domain::InputAttachmentState::uploaded: return "attachment.state.uploaded";
    case domain::InputAttachmentState::failed: return "attachment.state.failed";
  }
  // Reached only by a value outside the four states, which then reads like `staged`.
  return "attachment.state.pending";
}

bool retryOffered(const domain::InputAttachment& attachment, bool hasRetryAction) {
  // A failed attachment with an empty outbox key gets no retry, even when the action exists.
  return attachment.state == domain::InputAttachmentState::failed && !attachment.outboxKey.empty() && hasRetryAction;
}

bool retryEnabled(bool isOffline, domain::HostCapabilities capabilities) {
  return !isOffline && capabilities.contains(domain::HostCapabilities::attachmentUpload);
}

// Gives a key exactly when the retry is offered but `retryEnabled` is false, so a new condition in
// one of the two belongs in the other as well.
std::optional<std::string> hintKey(const domain::InputAttachment& attachment, bool hasRetryAction, bool isOffline,
                                   domain::HostCapabilities capabilities) {
  if (!retryOffered(attachment, hasRetryAction)) return std::nullopt;
  // Tested first: when offline and without the upload capability, the offline hint is the one
  // given.
  if (isOffline) return "attachment.hint.offline_retry";
  if (!capabilities.contains(domain::HostCapabilities::attachmentUpload)) return "attachment.hint.unsupported";
  return std::nullopt;
}

AttachmentStripItem previewItem(const domain::InputAttachment& attachment) {
  AttachmentStripItem item;
  // The key is copied unchecked, so `ref` is empty for an attachment that has none.
  item.ref = attachment.outboxKey;
  item.name = attachment.fileName ? *attachment.fileName : LocalizedText{"common.attachment", {}}.resolved();
  item.mimeType = attachment.mimeType;
  item.byteSize = attachment.byteSize;
  if (!attachment.isValidForSubmission()) item.statusText = LocalizedText{"attachment.invalid", {}}.resolved();
  return item;
}

std::vector<domain::InputAttachment> removing(const std::vector<domain::InputAttachment>& attachments,
                                              std::string_view id) {
  std::vector<domain::InputAttachment> out;
  // Drops each attachment with this id and keeps the order of the rest; an unknown id gives an
  // equal list.
  std::copy_if(attachments.begin(), attachments.end(), std::back_inserter(out),
               [&](const domain::InputAttachment& a) { return a.id != id; });
  return out;
}

const char* holdCopyKey(domain::ImageJourney::Hold hold) {
  // Any hold other than `overSize` gets the count text, so a further kind of hold would need its
  // own case here.
  return hold == domain::ImageJourney::Hold::overSize ? "image_journey.hold.over_size" : "image_journey.hold.over_count";
}

}  // namespace ComposerAttachments

}  // namespace varn::ui::conversation
