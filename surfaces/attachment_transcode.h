#pragma once
// Image bytes made ready to send or show, on libvips (history-images sets it
// up for untrusted input: only the JPEG, PNG and HEIF loaders run) and
// libpng:
//
// - `transcode`: any JPEG, PNG or HEIC re-encoded as a JPEG of at most 2048
//   pixels a side, quality 0.8, for the outbox;
// - `prepareRelayImage`: a JPEG or PNG fitted into a byte budget for upload
//   (HEIC ladder 0.88, 0.84, 0.8; JPEG ladder 0.9, 0.84, 0.8 where no HEIC
//   encoder exists; a second pass at most 1290 x 1800);
// - `decodeForDisplay`: a full-size, upright image decoded eagerly on one
//   serial queue for the process;
// - `isReadableImage`: whether bytes form an image, PNG files checked whole.
//
// Every image's pixel size is read from its header and checked (1 to 16,000
// pixels a side, at most 64,000,000 pixels) before anything decodes pixels,
// so no input can make a decode larger than that. A PNG is complete when
// libpng reads every chunk with its CRC, the image data, and an empty IEND
// chunk that ends the input (a trailing byte is incomplete).
//
// Thread-safety: stateless; every function may run on any thread at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "history-images/image_codec.h"
#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/error.h"
#include "support/task.h"

namespace varn::surfaces {

// oversizedAfterTranscode: the JPEG is longer than `kMaxBytes` (thrown as
// `OversizedTranscode`, which carries it); unsupportedType: not JPEG, PNG or
// HEIC; decodeFailed: no decodable image, an incomplete PNG, a picture past
// the pixel limits, or an encoder that failed.
VARN_ENUM(TranscodeError, oversizedAfterTranscode, unsupportedType, decodeFailed)

namespace attachment_transcode {

inline constexpr std::int64_t kMaxDimension = 2048;
inline constexpr double kJpegQuality = 0.8;
inline constexpr std::int64_t kMaxBytes = 5 * 1'048'576;
inline constexpr std::int64_t kRelayBoxWidth = 1290;
inline constexpr std::int64_t kRelayBoxHeight = 1800;

struct Result {
  support::Bytes jpegData;
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  friend bool operator==(const Result&, const Result&) = default;
};

struct RelayImage {
  support::Bytes data;
  std::string mimeType;  // kept as is or made PNG: the declared type; otherwise "image/heic" or "image/jpeg"
};

class OversizedTranscode : public support::Error {
 public:
  OversizedTranscode(support::Bytes jpeg, std::int64_t pixelWidth, std::int64_t pixelHeight);
  std::int64_t bytes() const { return static_cast<std::int64_t>(jpeg_.size()); }
  const support::Bytes& jpeg() const { return jpeg_; }
  std::int64_t pixelWidth() const { return pixelWidth_; }
  std::int64_t pixelHeight() const { return pixelHeight_; }

 private:
  support::Bytes jpeg_;
  std::int64_t pixelWidth_;
  std::int64_t pixelHeight_;
};

// Throws `TranscodeError` (`OversizedTranscode` for the oversized case).
Result transcode(support::ByteView data);
// Throws `domain::AttachmentPreparationError` unsupported, invalidImage or
// tooLarge, or `TranscodeError::decodeFailed` from a failing encoder.
RelayImage prepareRelayImage(support::ByteView data, std::string_view mimeType, std::int64_t maximumBytes);
// None when the task is cancelled before or after the decode, or the bytes
// are no complete image within the pixel limits.
support::Task<std::optional<history_images::image_codec::RenderedImage>> decodeForDisplay(support::Bytes data);
bool isReadableImage(support::ByteView data);
// The image types accepted for attachment, in this order.
inline constexpr std::string_view kAcceptedTypes[] = {"image/jpeg", "image/png", "image/heic"};
// One of `kAcceptedTypes`, in any letter case.
bool isAccepted(std::string_view mimeType);
// Whether libpng reads the PNG whole, ending at its IEND chunk.
bool isCompletePNG(support::ByteView data);

}  // namespace attachment_transcode
}  // namespace varn::surfaces
