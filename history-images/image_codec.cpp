#include "history-images/image_codec.h"

#include <libheif/heif.h>
#include <vips/vips.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <mutex>
#include <string_view>

#include "history-images/heic_encoder.h"

namespace varn::history_images::image_codec {

namespace {

// Unrefs a VipsImage (or any GObject) when it goes.
struct Unref {
  void operator()(VipsImage* image) const {
    if (image != nullptr) g_object_unref(image);
  }
};
using ImagePtr = std::unique_ptr<VipsImage, Unref>;

struct GFreeBuffer {
  void* data = nullptr;
  ~GFreeBuffer() { g_free(data); }
};

std::optional<support::Bytes> takeBuffer(int status, void* data, std::size_t length) {
  GFreeBuffer owner{data};
  if (status != 0 || data == nullptr || length == 0) {
    vips_error_clear();
    return std::nullopt;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return support::Bytes(bytes, bytes + length);
}

ImageKind kindOfLoader(std::string_view loader, support::ByteView bytes) {
  if (loader.starts_with("VipsForeignLoadJpeg")) return ImageKind::jpeg;
  if (loader.starts_with("VipsForeignLoadPng")) return ImageKind::png;
  if (loader.starts_with("VipsForeignLoadHeif")) return isHeic(bytes) ? ImageKind::heic : ImageKind::other;
  return ImageKind::other;
}

// An image of the first page, pixels read in one pass from the top.
ImagePtr open(support::ByteView bytes, VipsFailOn failOn) {
  VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                                "fail_on", failOn, nullptr);
  if (image == nullptr) vips_error_clear();
  return ImagePtr(image);
}

// sRGB, 8 bits a channel; `image` is consumed.
ImagePtr toSRGB8(ImagePtr image) {
  if (!image) return image;
  VipsImage* out = nullptr;
  if (vips_colourspace(image.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
    vips_error_clear();
    return nullptr;
  }
  image.reset(out);
  if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
    if (vips_cast_uchar(image.get(), &out, nullptr) != 0) {
      vips_error_clear();
      return nullptr;
    }
    image.reset(out);
  }
  return image;
}

std::uint32_t bigEndian32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

constexpr std::uint8_t kPngSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// How many bytes of image data (each row with its filter byte, in the seven
// passes of an interlaced image) a PNG header of 13 bytes asks for; none for
// a header this codec never decodes.
std::optional<std::uint64_t> pngImageDataBytes(const std::uint8_t* header) {
  const std::uint32_t width = bigEndian32(header);
  const std::uint32_t height = bigEndian32(header + 4);
  const std::uint8_t bitDepth = header[8];
  const std::uint8_t colourType = header[9];
  const std::uint8_t interlace = header[12];
  if (!withinPixelLimits(width, height) || interlace > 1) return std::nullopt;
  int channels = 0;
  switch (colourType) {
    case 0: case 3: channels = 1; break;
    case 2: channels = 3; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return std::nullopt;
  }
  if (bitDepth != 1 && bitDepth != 2 && bitDepth != 4 && bitDepth != 8 && bitDepth != 16) return std::nullopt;
  const std::uint64_t bitsPerPixel = static_cast<std::uint64_t>(channels) * bitDepth;
  const auto passBytes = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t dx, std::uint32_t dy) -> std::uint64_t {
    if (width <= x0 || height <= y0) return 0;  // an empty pass has no rows, not even filter bytes
    const std::uint64_t columns = (width - x0 + dx - 1) / dx;
    const std::uint64_t rows = (height - y0 + dy - 1) / dy;
    return rows * (1 + (columns * bitsPerPixel + 7) / 8);
  };
  if (interlace == 0) return passBytes(0, 0, 1, 1);
  return passBytes(0, 0, 8, 8) + passBytes(4, 0, 8, 8) + passBytes(0, 4, 4, 8) + passBytes(2, 0, 4, 4) +
         passBytes(0, 2, 2, 4) + passBytes(1, 0, 2, 2) + passBytes(0, 1, 1, 2);
}

// How a PNG's compressed image data compares with what its header asks for.
enum class PngData { matches, runsOut, overflows, unreadable };

// Inflates a PNG's image data up to one byte past what its header asks for,
// so that data which would inflate to gigabytes behind a tiny header costs
// no more than the header's pixels. Chunk CRCs are left to the decoder.
PngData pngDataAgainstHeader(support::ByteView bytes) {
  if (bytes.size() < 8 + 8 + 13 || !std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin())) {
    return PngData::unreadable;
  }
  std::size_t at = 8;
  if (bigEndian32(bytes.data() + at) != 13 || std::memcmp(bytes.data() + at + 4, "IHDR", 4) != 0) {
    return PngData::unreadable;
  }
  const std::optional<std::uint64_t> expected = pngImageDataBytes(bytes.data() + at + 8);
  if (!expected) return PngData::unreadable;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return PngData::unreadable;
  struct End {
    z_stream& stream;
    ~End() { inflateEnd(&stream); }
  } end{stream};
  std::array<std::uint8_t, 64 * 1024> scratch{};
  std::uint64_t inflated = 0;
  while (at + 12 <= bytes.size()) {
    const std::uint64_t length = bigEndian32(bytes.data() + at);
    const std::uint8_t* type = bytes.data() + at + 4;
    if (length > bytes.size() - at - 12) break;  // a chunk cut short
    if (std::memcmp(type, "IEND", 4) == 0) break;
    if (std::memcmp(type, "IDAT", 4) == 0) {
      stream.next_in = const_cast<Bytef*>(bytes.data() + at + 8);
      stream.avail_in = static_cast<uInt>(length);
      while (stream.avail_in > 0) {
        stream.next_out = scratch.data();
        stream.avail_out = static_cast<uInt>(scratch.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        inflated += scratch.size() - stream.avail_out;
        if (inflated > *expected) return PngData::overflows;
        if (status == Z_STREAM_END) return inflated == *expected ? PngData::matches : PngData::runsOut;
        if (status != Z_OK) return PngData::unreadable;
      }
    }
    at += 12 + length;
  }
  return PngData::runsOut;
}

}  // namespace

struct RenderedImage::Impl {
  ImagePtr image;  // sRGB, uchar, in memory
};

void setUp() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("varn-history-images") != 0) vips_error_clear();
    vips_cache_set_max(0);
    vips_concurrency_set(1);
    vips_block_untrusted_set(TRUE);
    // Only the three loaders a phone's pictures may need.
    vips_operation_block_set("VipsForeignLoad", TRUE);
    vips_operation_block_set("VipsForeignLoadJpeg", FALSE);
    vips_operation_block_set("VipsForeignLoadPng", FALSE);
    vips_operation_block_set("VipsForeignLoadHeif", FALSE);
  });
}

bool isHeic(support::ByteView bytes) {
  if (bytes.size() < 12) return false;
  const char* mime = heif_get_file_mime_type(bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
  return mime != nullptr && std::strcmp(mime, "image/heic") == 0;
}

bool matchesMimeType(support::ByteView bytes, std::string_view mimeType) {
  static constexpr std::uint8_t jpegSignature[] = {0xFF, 0xD8, 0xFF};
  static constexpr std::uint8_t pngSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  const auto startsWith = [&](std::span<const std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
  };
  if (mimeType == "image/jpeg") return startsWith(jpegSignature);
  if (mimeType == "image/png") return startsWith(pngSignature);
  if (mimeType == "image/heic") {
    if (!isHeic(bytes)) return false;
    const auto info = probe(bytes);
    return info && info->kind == ImageKind::heic;
  }
  return false;
}

bool withinPixelLimits(std::int64_t width, std::int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaximumSide && height <= kMaximumSide &&
         width * height <= kMaximumArea;
}

std::optional<ImageInfo> probe(support::ByteView bytes) {
  setUp();
  if (bytes.empty()) return std::nullopt;
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (loader == nullptr) {
    vips_error_clear();
    return std::nullopt;
  }
  ImagePtr image = open(bytes, VIPS_FAIL_ON_NONE);
  if (!image) return std::nullopt;
  ImageInfo info;
  info.kind = kindOfLoader(loader, bytes);
  info.width = vips_image_get_width(image.get());
  info.height = vips_image_get_height(image.get());
  if (info.width <= 0 || info.height <= 0) return std::nullopt;
  return info;
}

std::optional<RenderedImage> thumbnail(support::ByteView bytes, std::int64_t maxSide) {
  setUp();
  if (maxSide < 1) return std::nullopt;
  const auto side = static_cast<int>(std::min<std::int64_t>(maxSide, kMaximumSide));
  // libpng inflates whatever follows the last row before it warns of it.
  if (pngDataAgainstHeader(bytes) == PngData::overflows) return std::nullopt;
  VipsImage* out = nullptr;
  if (isHeic(bytes)) {
    // From the primary image itself: a HEIF file's embedded thumbnail is
    // never used.
    ImagePtr source = open(bytes, VIPS_FAIL_ON_NONE);
    if (!source || vips_thumbnail_image(source.get(), &out, side, "height", side, "size", VIPS_SIZE_DOWN, nullptr) != 0) {
      vips_error_clear();
      return std::nullopt;
    }
  } else if (vips_thumbnail_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), &out, side, "height", side,
                                   "size", VIPS_SIZE_DOWN, nullptr) != 0) {
    vips_error_clear();
    return std::nullopt;
  }
  ImagePtr image = toSRGB8(ImagePtr(out));
  if (!image) return std::nullopt;
  // Decode now, once: the encoders below read the pixels several times.
  VipsImage* memory = vips_image_copy_memory(image.get());
  if (memory == nullptr) {
    vips_error_clear();
    return std::nullopt;
  }
  auto impl = std::make_shared<RenderedImage::Impl>();
  impl->image.reset(memory);
  return RenderedImage(std::move(impl));
}

bool decodesCompletely(support::ByteView bytes) {
  setUp();
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (loader == nullptr) {
    vips_error_clear();
    return false;
  }
  const ImageKind kind = kindOfLoader(loader, bytes);
  if (kind == ImageKind::png && pngDataAgainstHeader(bytes) != PngData::matches) return false;
  // libjpeg reads past the end of the data as grey pixels, with only a
  // warning ("premature end of data segment"): a header that claims more
  // pixels than the data covers would decode them all and pass.
  ImagePtr image = open(bytes, kind == ImageKind::jpeg ? VIPS_FAIL_ON_WARNING : VIPS_FAIL_ON_ERROR);
  if (!image) return false;
  double average = 0;
  if (vips_avg(image.get(), &average, nullptr) != 0) {
    vips_error_clear();
    return false;
  }
  return true;
}

std::int64_t RenderedImage::width() const { return vips_image_get_width(impl_->image.get()); }
std::int64_t RenderedImage::height() const { return vips_image_get_height(impl_->image.get()); }

bool RenderedImage::hasTransparency() const {
  VipsImage* image = impl_->image.get();
  if (!vips_image_hasalpha(image)) return false;
  VipsImage* alpha = nullptr;
  if (vips_extract_band(image, &alpha, vips_image_get_bands(image) - 1, nullptr) != 0) {
    vips_error_clear();
    return true;
  }
  ImagePtr owner(alpha);
  double minimum = 0;
  if (vips_min(alpha, &minimum, nullptr) != 0) {
    vips_error_clear();
    return true;
  }
  return minimum < 255.0;
}

namespace {

// The colour bands of `image`, without its alpha band; none on failure.
// `owner` keeps a new image alive.
VipsImage* colourBands(VipsImage* image, ImagePtr& owner) {
  if (!vips_image_hasalpha(image)) return image;
  VipsImage* out = nullptr;
  if (vips_extract_band(image, &out, 0, "n", vips_image_get_bands(image) - 1, nullptr) != 0) {
    vips_error_clear();
    return nullptr;
  }
  owner.reset(out);
  return out;
}

}  // namespace

std::optional<support::Bytes> RenderedImage::jpeg(int quality) const {
  ImagePtr colour;
  VipsImage* image = colourBands(impl_->image.get(), colour);
  if (image == nullptr) return std::nullopt;
  void* data = nullptr;
  std::size_t length = 0;
  const int status = vips_jpegsave_buffer(image, &data, &length, "Q", quality, "strip", TRUE, nullptr);
  return takeBuffer(status, data, length);
}

std::optional<support::Bytes> RenderedImage::heic(int quality) const {
  ImagePtr colour;
  VipsImage* image = colourBands(impl_->image.get(), colour);
  if (image == nullptr) return std::nullopt;
  // The colour bands in memory: the image's own pixels when it has no
  // alpha (a memory image is only referenced again).
  ImagePtr copied(vips_image_copy_memory(image));
  if (!copied) {
    vips_error_clear();
    return std::nullopt;
  }
  image = copied.get();
  const auto* data = static_cast<const std::uint8_t*>(vips_image_get_data(image));
  return heic_encoder::encode({data, vips_image_get_width(image), vips_image_get_height(image),
                               static_cast<std::size_t>(VIPS_IMAGE_SIZEOF_LINE(image)), vips_image_get_bands(image)},
                              quality);
}

support::Bytes RenderedImage::rgba() const {
  VipsImage* image = impl_->image.get();
  const int width = vips_image_get_width(image);
  const int height = vips_image_get_height(image);
  const int bands = vips_image_get_bands(image);
  const auto* data = static_cast<const std::uint8_t*>(vips_image_get_data(image));
  support::Bytes out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  if (data == nullptr || bands < 1) return out;
  const auto line = static_cast<std::size_t>(VIPS_IMAGE_SIZEOF_LINE(image));
  std::uint8_t* to = out.data();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* from = data + static_cast<std::size_t>(y) * line;
    for (int x = 0; x < width; ++x, from += bands, to += 4) {
      // Grey (with or without alpha) or colour (with or without alpha).
      const bool colour = bands >= 3;
      to[0] = from[0];
      to[1] = colour ? from[1] : from[0];
      to[2] = colour ? from[2] : from[0];
      to[3] = bands == 2 ? from[1] : bands >= 4 ? from[3] : 255;
    }
  }
  return out;
}

std::optional<support::Bytes> RenderedImage::png() const {
  void* data = nullptr;
  std::size_t length = 0;
  const int status = vips_pngsave_buffer(impl_->image.get(), &data, &length, "strip", TRUE, nullptr);
  return takeBuffer(status, data, length);
}

}  // namespace varn::history_images::image_codec
