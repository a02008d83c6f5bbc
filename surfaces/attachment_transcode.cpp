/*
 * Turns image bytes into something fit to send or show, or refuses them with a typed error. The
 * entry points that decode start from the header probe and the pixel limits, so an oversized
 * picture is turned away before its pixels are touched. PNG input to the two re-encoding paths
 * must then pass a full libpng read, and only after that are a thumbnail rendered and an encoder
 * run. Callers share no mutable state apart from one process-wide queue that display decodes wait
 * on.
 */
#include "surfaces/attachment_transcode.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "domain/input_attachment.h"
#include "history-images/work_queue.h"
#include "support/text.h"

namespace varn::surfaces::attachment_transcode {

namespace codec = history_images::image_codec;

// The base class is initialised first, so the size in the message is read before `jpeg` is moved
// into the member.
OversizedTranscode::OversizedTranscode(support::Bytes jpeg, std::int64_t pixelWidth, std::int64_t pixelHeight)
    : support::Error(TranscodeError::oversizedAfterTranscode, std::to_string(jpeg.size()) + " bytes"),
      jpeg_(std::move(jpeg)),
      pixelWidth_(pixelWidth),
      pixelHeight_(pixelHeight) {}

namespace {

// Maps a 0 to 1 quality to the encoders' whole-number scale, 0.88 to 88. Rounding matters because
// a product that lands just under a whole number would lose one in a plain cast.
int qualityOf(double quality) { return static_cast<int>(std::lround(quality * 100)); }

// Signatures of image kinds no allowed loader reads; told apart from bytes
// that are no image at all.
bool looksLikeOtherImage(support::ByteView data) {
  // The two TIFF marks contain a NUL, so they are passed with an explicit length of 4; as plain
  // literals they would end at the NUL and "MM" alone would match.
  const auto startsWith = [&](std::string_view prefix) {
    return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
  };
  if (startsWith("GIF87a") || startsWith("GIF89a") || startsWith("BM") || startsWith(std::string_view("II*\0", 4)) ||
      startsWith(std::string_view("MM\0*", 4))) {
    return true;
  }
  // Bytes 4 to 7 of a RIFF file hold its length, which varies, so only the words on either side
  // are compared.
  return data.size() >= 12 && std::memcmp(data.data(), "RIFF", 4) == 0 && std::memcmp(data.data() + 8, "WEBP", 4) == 0;
}

// Read position of libpng within the input; `offset` never passes `data.size()`, which keeps the
// subtraction in `readPng` from wrapping.
struct PngReader {
  support::ByteView data;
  std::size_t offset = 0;
};

// Hands libpng exactly the bytes it asks for or fails the whole read; `png_error` does not return,
// so the copy runs only when enough input is left.
void readPng(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
  if (length > reader->data.size() - reader->offset) png_error(png, "truncated");
  std::memcpy(out, reader->data.data() + reader->offset, length);
  reader->offset += length;
}

// libpng requires that an error handler never returns; this one jumps back to the `setjmp` in
// `isCompletePNG`.
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// The header's pixel size passed the limits.
std::optional<codec::ImageInfo> probeWithinLimits(support::ByteView data) {
  // Both failures give the same empty answer; `transcode` makes the two checks itself because it
  // reports them differently.
  std::optional<codec::ImageInfo> info = codec::probe(data);
  if (!info || !codec::withinPixelLimits(info->width, info->height)) return std::nullopt;
  return info;
}

// HEIC first; JPEG only where HEIC cannot be encoded at all.
std::optional<RelayImage> encodeRelayPhoto(const codec::RenderedImage& image, std::int64_t maximumBytes) {
  const auto fits = [&](const support::Bytes& bytes) { return static_cast<std::int64_t>(bytes.size()) <= maximumBytes; };
  // This first attempt also tells whether HEIC encoding works here. An empty result selects the
  // JPEG ladder, whereas a later HEIC failure, after one success, is raised as an error.
  std::optional<support::Bytes> heic = image.heic(qualityOf(0.88));
  if (!heic) {
    for (const double quality : {0.9, 0.84, 0.8}) {
      std::optional<support::Bytes> jpeg = image.jpeg(qualityOf(quality));
      if (!jpeg) support::raise(TranscodeError::decodeFailed, "jpeg encoder");
      if (fits(*jpeg)) return RelayImage{std::move(*jpeg), "image/jpeg"};
    }
    // Empty means that each quality was encoded and none fitted, which lets the caller retry with
    // fewer pixels.
    return std::nullopt;
  }
  if (fits(*heic)) return RelayImage{std::move(*heic), "image/heic"};
  for (const double quality : {0.84, 0.8}) {
    heic = image.heic(qualityOf(quality));
    if (!heic) support::raise(TranscodeError::decodeFailed, "heic encoder");
    if (fits(*heic)) return RelayImage{std::move(*heic), "image/heic"};
  }
  return std::nullopt;
}

// Being `[[noreturn]]` lets `prepareRelayImage` end branches with it and still leave `expected`
// set on each path that goes on.
[[noreturn]] void refuse(domain::AttachmentPreparationError error) { support::raise(error); }

}  // namespace

bool isCompletePNG(support::ByteView data) {
  static constexpr std::uint8_t kSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (data.size() < 8 || std::memcmp(data.data(), kSignature, 8) != 0) return false;
  PngReader reader{data, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  png_infop end = png_create_info_struct(png);
  // Declared ahead of `setjmp`, so an error jump does not skip its destructor.
  std::vector<png_byte> row;
  bool complete = false;
  // An error during the read lands here a second time with a nonzero value, skips the block and
  // reaches the cleanup with `complete` still false.
  if (info != nullptr && end != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &reader, readPng);
    // By default libpng only warns about a bad CRC in an ancillary chunk and drops the chunk; here
    // that fails the file, as do the errors libpng would otherwise treat as benign.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_set_benign_errors(png, 0);
    png_set_user_limits(png, static_cast<png_uint_32>(codec::kMaximumSide), static_cast<png_uint_32>(codec::kMaximumSide));
    png_set_chunk_malloc_max(png, 8 * 1024 * 1024);
    png_read_info(png, info);
    // Must come before `png_read_update_info`. It gives 7 passes for an interlaced image and 1
    // otherwise, and each pass then goes over the full height.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    row.resize(png_get_rowbytes(png, info));
    const png_uint_32 height = png_get_image_height(png, info);
    for (int pass = 0; pass < passes; ++pass) {
      // The pixels are not kept, so one row buffer serves the whole image; reading them is what
      // proves the compressed data is intact.
      for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row.data(), nullptr);
    }
    png_read_end(png, end);
    // A 1,000-byte PNG followed by one stray byte stops at offset 1,000 of 1,001 and is not
    // complete.
    complete = reader.offset == data.size();
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, end ? &end : nullptr);
  return complete;
}

Result transcode(support::ByteView data) {
  const std::optional<codec::ImageInfo> info = codec::probe(data);
  if (!info) {
    // A recognised signature separates a real image of an unsupported kind from bytes that are no
    // image.
    if (looksLikeOtherImage(data)) support::raise(TranscodeError::unsupportedType);
    support::raise(TranscodeError::decodeFailed, "no image");
  }
  if (info->kind == codec::ImageKind::other) support::raise(TranscodeError::unsupportedType);
  if (!codec::withinPixelLimits(info->width, info->height)) support::raise(TranscodeError::decodeFailed, "pixel limits");
  if (info->kind == codec::ImageKind::png && !isCompletePNG(data)) {
    support::raise(TranscodeError::decodeFailed, "incomplete png");
  }
  const std::optional<codec::RenderedImage> image = codec::thumbnail(data, kMaxDimension);
  if (!image) support::raise(TranscodeError::decodeFailed, "no thumbnail");
  std::optional<support::Bytes> jpeg = image->jpeg(qualityOf(kJpegQuality));
  if (!jpeg) support::raise(TranscodeError::decodeFailed, "jpeg encoder");
  // A JPEG of exactly 5,242,880 bytes still passes; a longer one travels inside the exception, so
  // the caller can use it without encoding again.
  if (static_cast<std::int64_t>(jpeg->size()) > kMaxBytes) {
    throw OversizedTranscode(std::move(*jpeg), image->width(), image->height());
  }
  return Result{std::move(*jpeg), image->width(), image->height()};
}

RelayImage prepareRelayImage(support::ByteView data, std::string_view mimeType, std::int64_t maximumBytes) {
  using domain::AttachmentPreparationError;
  codec::ImageKind expected;
  if (mimeType == "image/jpeg") {
    expected = codec::ImageKind::jpeg;
  } else if (mimeType == "image/png") {
    expected = codec::ImageKind::png;
  } else {
    refuse(AttachmentPreparationError::unsupported);
  }
  const std::optional<codec::ImageInfo> info = probeWithinLimits(data);
  // The declared type must match what the bytes are: a PNG labelled "image/jpeg" is invalid even
  // if it would fit.
  if (!info || info->kind != expected) refuse(AttachmentPreparationError::invalidImage);
  if (expected == codec::ImageKind::png && !isCompletePNG(data)) refuse(AttachmentPreparationError::invalidImage);
  // Input already within the budget is returned byte for byte, with no loss from re-encoding.
  if (static_cast<std::int64_t>(data.size()) <= maximumBytes) {
    return RelayImage{support::Bytes(data.begin(), data.end()), std::string(mimeType)};
  }
  if (expected == codec::ImageKind::png) {
    // Asking for the image's own longer side keeps its pixel size. A PNG is only recompressed,
    // never scaled down or changed to a lossy type, so one that stays too long is refused.
    const std::optional<codec::RenderedImage> full = codec::thumbnail(data, std::max(info->width, info->height));
    if (!full) refuse(AttachmentPreparationError::invalidImage);
    std::optional<support::Bytes> png = full->png();
    if (!png) refuse(AttachmentPreparationError::invalidImage);
    if (static_cast<std::int64_t>(png->size()) > maximumBytes) refuse(AttachmentPreparationError::tooLarge);
    return RelayImage{std::move(*png), std::string(mimeType)};
  }
  const std::optional<codec::RenderedImage> first = codec::thumbnail(data, kMaxDimension);
  if (!first) refuse(AttachmentPreparationError::invalidImage);
  if (std::optional<RelayImage> photo = encodeRelayPhoto(*first, maximumBytes)) return std::move(*photo);
  const double w = static_cast<double>(first->width());
  const double h = static_cast<double>(first->height());
  // The tighter side of the box decides. A 1536 x 2048 picture gives min(1290/1536, 1800/2048) =
  // 0.84 rounded, so the long side becomes 1720 and the result is 1290 x 1720.
  const double scale = std::min(static_cast<double>(kRelayBoxWidth) / w, static_cast<double>(kRelayBoxHeight) / h);
  const std::int64_t longSide = std::max(first->width(), first->height());
  const auto target = static_cast<std::int64_t>(std::ceil(scale * static_cast<double>(longSide)));
  // The picture already lies within the box, so a second pass would not shrink it and would only
  // repeat the failed ladder.
  if (target >= longSide) refuse(AttachmentPreparationError::tooLarge);
  const std::optional<codec::RenderedImage> second = codec::thumbnail(data, target);
  if (!second) refuse(AttachmentPreparationError::tooLarge);
  if (std::optional<RelayImage> photo = encodeRelayPhoto(*second, maximumBytes)) return std::move(*photo);
  refuse(AttachmentPreparationError::tooLarge);
}

support::Task<std::optional<codec::RenderedImage>> decodeForDisplay(support::Bytes data) {
  const auto state = co_await support::cancellationState;
  // Work cancelled before it starts never takes a place in the queue.
  if (support::isCancelled(state)) co_return std::nullopt;
  static history_images::WorkQueue displayQueue("varn.history-image.presentation", 1);
  std::optional<codec::RenderedImage> image;
  try {
    // `data` is a by-value parameter held in the coroutine frame, so the reference stays valid
    // while the task waits here.
    image = co_await displayQueue.perform([&data]() -> std::optional<codec::RenderedImage> {
      const std::optional<codec::ImageInfo> info = probeWithinLimits(data);
      if (!info || !codec::decodesCompletely(data)) return std::nullopt;
      return codec::thumbnail(data, std::max(info->width, info->height));
    });
  } catch (const std::exception& error) {
    if (support::isCancellation(error)) co_return std::nullopt;  // cancelled while it decoded: dropped
    throw;
  }
  co_return image;
}

bool isReadableImage(support::ByteView data) {
  const std::optional<codec::ImageInfo> info = codec::probe(data);
  if (!info) return false;
  // Only a PNG is read to its end; other kinds count as readable once their header is recognised.
  if (info->kind == codec::ImageKind::png) return isCompletePNG(data);
  return true;
}

bool isAccepted(std::string_view mimeType) {
  std::string lower(mimeType);
  // The `unsigned char` parameter keeps bytes above 127 from reaching `tolower` as negative
  // values, which is undefined.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(std::begin(kAcceptedTypes), std::end(kAcceptedTypes), lower) != std::end(kAcceptedTypes);
}

}  // namespace varn::surfaces::attachment_transcode
