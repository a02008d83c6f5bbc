// The full decode's verdict on whole images and on hostile ones: a PNG whose
// compressed data inflates far past what its header's pixels need, or runs
// out before them, and a JPEG whose header claims more pixels than its data
// covers.

#include "history-images/image_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "history-images/testing/test_images.h"

namespace varn::history_images {
namespace image_codec_test {

using namespace testing;

void putBigEndian(support::Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendChunk(support::Bytes& png, const char (&type)[5], const support::Bytes& data) {
  putBigEndian(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t typeAt = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  const auto crc = crc32(0, png.data() + typeAt, static_cast<uInt>(4 + data.size()));
  putBigEndian(png, static_cast<std::uint32_t>(crc));
}

support::Bytes deflated(const support::Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  support::Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

// A PNG's header fields that decide how many bytes its image data holds.
struct PngShape {
  std::uint32_t width = 40;
  std::uint32_t height = 30;
  std::uint8_t bitDepth = 8;
  std::uint8_t colourType = 2;  // 0 grey, 2 RGB, 6 RGBA
  bool interlaced = false;
};

int channelsOf(const PngShape& shape) {
  switch (shape.colourType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

// A PNG of `shape` whose image data is `raw`, deflated and cut into IDAT
// chunks of at most 64 KiB.
support::Bytes pngOf(const PngShape& shape, const support::Bytes& raw) {
  support::Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  support::Bytes header;
  putBigEndian(header, shape.width);
  putBigEndian(header, shape.height);
  header.insert(header.end(), {shape.bitDepth, shape.colourType, 0, 0, static_cast<std::uint8_t>(shape.interlaced)});
  appendChunk(png, "IHDR", header);
  const support::Bytes data = deflated(raw);
  for (std::size_t at = 0; at < data.size(); at += 65536) {
    const std::size_t end = std::min(data.size(), at + 65536);
    appendChunk(png, "IDAT", support::Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                            data.begin() + static_cast<std::ptrdiff_t>(end)));
  }
  appendChunk(png, "IEND", {});
  return png;
}

// The raw rows of `shape` (in its seven passes when interlaced), each a
// filter byte of 0 and then a pattern.
support::Bytes rowsOf(const PngShape& shape) {
  struct Pass {
    std::uint32_t x0, y0, dx, dy;
  };
  const std::vector<Pass> passes =
      shape.interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                       : std::vector<Pass>{{0, 0, 1, 1}};
  support::Bytes raw;
  for (const Pass& pass : passes) {
    const std::uint32_t width = shape.width > pass.x0 ? (shape.width - pass.x0 + pass.dx - 1) / pass.dx : 0;
    const std::uint32_t height = shape.height > pass.y0 ? (shape.height - pass.y0 + pass.dy - 1) / pass.dy : 0;
    if (width == 0) continue;
    const std::uint64_t rowBytes = (std::uint64_t{width} * channelsOf(shape) * shape.bitDepth + 7) / 8;
    for (std::uint32_t y = 0; y < height; ++y) {
      raw.push_back(0);
      for (std::uint64_t x = 0; x < rowBytes; ++x) raw.push_back(static_cast<std::uint8_t>(x * 5 + y));
    }
  }
  return raw;
}

// `jpeg` with the frame header's size replaced.
support::Bytes withFrameSize(support::Bytes jpeg, std::uint16_t width, std::uint16_t height) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

// `jpeg` cut halfway between the start of its scan and its end.
support::Bytes halfScan(const support::Bytes& jpeg) {
  for (std::size_t i = 2; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
      return support::Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(i + (jpeg.size() - i) / 2));
    }
  }
  ADD_FAILURE() << "no scan";
  return jpeg;
}

TEST(ImageCodec, WholeImagesDecodeAndHostileOnesAreRefused) {
  const PngShape rgb;
  const PngShape pixel{.width = 1, .height = 1};
  support::Bytes bomb = rowsOf(pixel);
  bomb.resize(bomb.size() + 64 * 1024 * 1024, 0);  // 64 MiB after the one pixel
  support::Bytes halfRows = rowsOf(rgb);
  halfRows.resize(halfRows.size() / 2);
  support::Bytes oneByteOver = rowsOf(rgb);
  oneByteOver.push_back(0);
  const PngShape interlaced{.width = 37, .height = 29, .colourType = 6, .interlaced = true};
  support::Bytes interlacedShort = rowsOf(interlaced);
  interlacedShort.pop_back();
  const PngShape bits{.width = 13, .height = 5, .bitDepth = 1, .colourType = 0};
  const PngShape deep{.width = 9, .height = 7, .bitDepth = 16, .colourType = 2, .interlaced = true};
  const support::Bytes jpeg = makeJpeg(TestImage{64, 48});
  struct Case {
    const char* name;
    support::Bytes bytes;
    bool complete;
    std::optional<bool> thumbnail;  // a thumbnail can be made; none: the decoder's own leniency decides
  };
  const Case cases[] = {
      {"a whole PNG", makePng(TestImage{}), true, true},
      {"a whole PNG with an alpha channel", makePng(TestImage{.alpha = true}), true, true},
      {"a whole RGB PNG of our own making", pngOf(rgb, rowsOf(rgb)), true, true},
      {"a whole interlaced RGBA PNG", pngOf(interlaced, rowsOf(interlaced)), true, true},
      {"a whole 1-bit grey PNG", pngOf(bits, rowsOf(bits)), true, true},
      {"a whole interlaced 16-bit PNG", pngOf(deep, rowsOf(deep)), true, true},
      {"a whole JPEG", jpeg, true, true},
      {"a 1 x 1 PNG whose data inflates to 64 MiB", pngOf(pixel, bomb), false, false},
      {"a PNG with a byte more than its rows", pngOf(rgb, oneByteOver), false, false},
      {"a PNG whose data runs out halfway", pngOf(rgb, halfRows), false, std::nullopt},
      {"an interlaced PNG one byte short", pngOf(interlaced, interlacedShort), false, std::nullopt},
      {"a JPEG whose header claims 8,000 x 8,000 pixels", withFrameSize(jpeg, 8000, 8000), false, true},
      {"a JPEG cut halfway through its scan", halfScan(jpeg), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = image_codec::probe(c.bytes);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(image_codec::decodesCompletely(c.bytes), c.complete);
    if (c.thumbnail.has_value()) {
      EXPECT_EQ(image_codec::thumbnail(c.bytes, 16).has_value(), *c.thumbnail);
    }
  }
}

// The pixels a view draws are the image's own, whatever its channels: grey
// spread to red, green and blue, opaque where the image has no alpha.
TEST(ImageCodec, PixelsForDrawingAreStraightRGBA) {
  struct Case {
    const char* name;
    std::uint8_t colourType;
  };
  const Case cases[] = {{"grey", 0}, {"grey with alpha", 4}, {"RGB", 2}, {"RGBA", 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PngShape shape{.width = 3, .height = 2, .colourType = c.colourType};
    const auto image = image_codec::thumbnail(pngOf(shape, rowsOf(shape)), 3);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width(), 3);
    ASSERT_EQ(image->height(), 2);
    // Row y, byte i of the row (after its filter byte) holds i * 5 + y.
    const int channels = channelsOf(shape);
    support::Bytes expected;
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        const auto at = [&](int channel) { return static_cast<std::uint8_t>((x * channels + channel) * 5 + y); };
        const bool colour = channels >= 3;
        expected.push_back(at(0));
        expected.push_back(colour ? at(1) : at(0));
        expected.push_back(colour ? at(2) : at(0));
        expected.push_back(channels == 2 ? at(1) : channels == 4 ? at(3) : 255);
      }
    }
    EXPECT_EQ(image->rgba(), expected);
  }
}

}  // namespace image_codec_test
}  // namespace varn::history_images
