#pragma once
// The image work of history images on libvips (its HEIC loader over
// libheif): what an image is and how large, a thumbnail with the image's
// orientation applied, transparency, JPEG and PNG output, and a full decode
// that proves an image complete. Nothing here decodes an image itself.
//
// Input is untrusted (a phone sent it): libvips is set up once for that
// (`setUp`, called by every function here): only the JPEG, PNG and HEIF
// loaders may run, libvips' operations marked untrusted are blocked, its
// operation cache is off, and each image runs on one worker thread. Callers
// check the pixel size (`withinPixelLimits`) before anything decodes the
// pixels, which bounds a decode's memory.
//
// Thread-safety: every function may run on any thread, several at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "support/bytes.h"

namespace varn::history_images::image_codec {

// The largest side and area that are ever decoded.
inline constexpr std::int64_t kMaximumSide = 16'000;
inline constexpr std::int64_t kMaximumArea = 64'000'000;

enum class ImageKind { jpeg, png, heic, other };

struct ImageInfo {
  ImageKind kind = ImageKind::other;
  std::int64_t width = 0;  // pixels of the first image as stored
  std::int64_t height = 0;
};

// Sets libvips up for untrusted input; once per process, any thread.
void setUp();

// The kind and pixel size of the first image; none when no allowed loader
// reads the bytes or they hold no pixel size. HEIC means a HEIF file of the
// HEIC brands (an AVIF or a generic HEIF is `other`).
std::optional<ImageInfo> probe(support::ByteView bytes);

// Whether `kind` is HEIC by the file's brand, without decoding anything.
bool isHeic(support::ByteView bytes);

// Whether `bytes` look like `mimeType`: "image/jpeg" starts FF D8 FF,
// "image/png" with the PNG signature, "image/heic" opens as an image of the
// HEIC brands; any other type never matches.
bool matchesMimeType(support::ByteView bytes, std::string_view mimeType);

// 1 to 16,000 pixels a side and at most 64,000,000 pixels.
bool withinPixelLimits(std::int64_t width, std::int64_t height);

// A decoded image, ready to encode. A value: copies share the pixels.
class RenderedImage {
 public:
  std::int64_t width() const;
  std::int64_t height() const;
  // True when any pixel is not fully opaque.
  bool hasTransparency() const;
  // The pixels for drawing: rows from the top, four bytes a pixel (red,
  // green, blue, alpha; straight alpha, 255 where the image has none).
  support::Bytes rgba() const;
  // JPEG with quality 1 to 100 (colour only, metadata stripped); none when
  // the encoder fails.
  std::optional<support::Bytes> jpeg(int quality) const;
  // PNG (metadata stripped); none when the encoder fails.
  std::optional<support::Bytes> png() const;
  // HEIC (HEVC) with quality 1 to 100 (colour only, metadata stripped); none
  // when the encoder fails or the system has no HEVC encoder.
  std::optional<support::Bytes> heic(int quality) const;

  struct Impl;
  explicit RenderedImage(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

// The first image decoded from its full data (never an embedded thumbnail),
// turned upright by its orientation, scaled down (never up) so that its
// larger side is at most `maxSide`, in sRGB with 8 bits a channel. None when
// it cannot be made, and for a PNG whose compressed data inflates to more
// than its header's pixels need (the rest would be inflated too, however
// much). Call only for bytes whose size passed the limits.
std::optional<RenderedImage> thumbnail(support::ByteView bytes, std::int64_t maxSide);

// Whether the first image decodes completely: every pixel read, a truncated
// or damaged stream refused. A PNG's image data must inflate to exactly what
// its header's pixels need (inflating stops one byte past that); a JPEG is
// refused on any warning of its decoder, which is how libjpeg reports data
// that ends before the pixels its header claims. Call only for bytes whose
// size passed the limits.
bool decodesCompletely(support::ByteView bytes);

}  // namespace varn::history_images::image_codec
