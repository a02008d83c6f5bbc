#pragma once
// Attachments as the views show them: the items of an attachment strip and
// how a cell treats each (loaded as an image or shown as a placeholder with a
// symbol for its kind), and the composer's cards of its staged attachments
// (upload state, retry and why it cannot work now, removal, the count).
// Texts are localisation keys. Pure; thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/host_descriptor.h"
#include "domain/image_journey.h"
#include "domain/input_attachment.h"
#include "ui/conversation/localized_text.h"

namespace varn::ui::conversation {

// One attachment of a strip; identified by `ref`.
struct AttachmentStripItem {
  std::string ref;  // the outbox key of a staged file, the remote reference of a sent one
  std::string name;
  std::optional<std::string> mimeType;  // none is treated as an image
  std::optional<std::int64_t> byteSize;
  std::optional<std::string> thumbhash;
  std::optional<std::string> statusText;  // a second caption line
  friend bool operator==(const AttachmentStripItem&, const AttachmentStripItem&) = default;
};

namespace AttachmentStrip {

// The ecosystem under which staged files are asked for.
inline constexpr std::string_view kOutboxEcosystem = "outbox";
inline constexpr std::string_view kUntypedRequestMime = "application/octet-stream";
inline constexpr double kPreviewHeight = 120;
inline constexpr double kPreviewRadius = 10;

// No type, or one whose lower-cased form begins with "image/".
bool isImageContent(const std::optional<std::string>& mimeType);
// "doc" without a type, "film" for video, "photo" for a type stored as
// "image/..." (letter case as stored), "doc" otherwise.
std::string placeholderSymbol(const AttachmentStripItem& item);
// Two columns from two items on.
int columns(std::size_t count);
// A strip draws its first cells, this many more at each "+N more" tap: a
// message may come with any number of attachments.
inline constexpr std::size_t kShownStep = 24;
// The one label of a strip of two or more; each cell keeps its own otherwise.
std::optional<LocalizedText> groupLabel(std::size_t count);
LocalizedText cellLabel(const AttachmentStripItem& item);
// The MIME type a cell asks the channel for.
std::string requestMime(const AttachmentStripItem& item);

}  // namespace AttachmentStrip

namespace ComposerAttachments {

const char* stateLabelKey(domain::InputAttachmentState state);
// A failed upload with a local copy, when the owner can retry.
bool retryOffered(const domain::InputAttachment& attachment, bool hasRetryAction);
bool retryEnabled(bool isOffline, domain::HostCapabilities capabilities);
// Why an offered retry cannot work now: offline first, then no uploads.
std::optional<std::string> hintKey(const domain::InputAttachment& attachment, bool hasRetryAction, bool isOffline,
                                   domain::HostCapabilities capabilities);
// The strip item of a staged attachment's preview.
AttachmentStripItem previewItem(const domain::InputAttachment& attachment);
// The list without every attachment of that id, the others in order.
std::vector<domain::InputAttachment> removing(const std::vector<domain::InputAttachment>& attachments,
                                              std::string_view id);
// "image_journey.hold.over_size" or "image_journey.hold.over_count".
const char* holdCopyKey(domain::ImageJourney::Hold hold);
inline constexpr const char* kUnknownCopyKey = "image_journey.unknown";

}  // namespace ComposerAttachments

}  // namespace varn::ui::conversation
