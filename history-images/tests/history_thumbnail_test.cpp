// Previews of real JPEG, PNG and HEIC files made by libvips: kept as they
// are when they fit, re-encoded otherwise, PNG for transparency, upright for
// a turned JPEG, and refused beyond the pixel limits.

#include <gtest/gtest.h>

#include "history-images/history_thumbnail.h"
#include "history-images/tests/history_test_support.h"
#include "peer-protocol/history_image_messages.h"

namespace varn::history_images {
namespace history_thumbnail_test {

using namespace testing;
using peer_protocol::HistoryImageTransferFailure;
using support::Bytes;
namespace thumb = IrohHistoryThumbnail;

// Turns a refusal into a value to compare: nullopt means prepare returned, so a picture that got
// through cannot pass for an integrity failure. Exceptions other than support::Error are not
// caught here.
std::optional<HistoryImageTransferFailure> failureOf(const Bytes& image, std::int64_t pixels) {
  support::ManualClock clock;
  try {
    thumb::prepare(image, pixels, clock);
    return std::nullopt;
  } catch (const support::Error& e) {
    return e.as<HistoryImageTransferFailure>();
  }
}

// The size check comes first so that a short or empty result gives false instead of a read past
// its end.
bool isJpeg(const Bytes& b) { return b.size() > 3 && b[0] == 0xFF && b[1] == 0xD8; }
bool isPng(const Bytes& b) { return b.size() > 8 && b[0] == 0x89 && b[1] == 'P'; }

TEST(HistoryThumbnail, AnImageThatFitsIsItsOwnPreview) {
  support::ManualClock clock;
  const Bytes jpeg = makeJpeg(TestImage{400, 300});
  // Being kept depends on bytes as well as pixels: were this JPEG larger, the equality below would
  // fail for that reason.
  ASSERT_LE(jpeg.size(), 65'536u);
  const auto prepared = thumb::prepare(jpeg, 512, clock);
  EXPECT_EQ(prepared.data, jpeg);
  EXPECT_EQ(prepared.fields.at("previewWidth"), "400");
  EXPECT_EQ(prepared.fields.at("previewHeight"), "300");
  EXPECT_EQ(prepared.fields.at("originalWidth"), "400");
  EXPECT_EQ(prepared.fields.at("previewBytes"), prepared.fields.at("originalBytes"));
  // The test never advances this clock, so the reported time is exactly 0.
  EXPECT_EQ(prepared.fields.at("prepareMs"), "0");
  EXPECT_EQ(prepared.fields.size(), 7u);

  // Now 400 exceeds 256, so both sides shrink by 256/400: 300 x 0.64 = 192. The 1 in PixelSize is
  // the orientation.
  const auto smaller = thumb::prepare(jpeg, 256, clock);
  EXPECT_TRUE(isJpeg(smaller.data));
  const auto size = pixelSize(smaller.data);
  EXPECT_EQ(size, (PixelSize{256, 192, 1}));
  EXPECT_EQ(smaller.fields.at("previewWidth"), "256");
  EXPECT_EQ(smaller.fields.at("previewHeight"), "192");
  EXPECT_EQ(smaller.fields.at("previewBytes"), std::to_string(smaller.data.size()));
}

TEST(HistoryThumbnail, ALargePngIsReencodedAndTransparencyStaysPng) {
  support::ManualClock clock;
  const Bytes noisy = makePng(TestImage{300, 300, Fill::noise});
  // Noise compresses badly: 300 x 300 is within 512 pixels but over the byte limit, so bytes alone
  // force the new encoding and the width stays 300.
  ASSERT_GT(noisy.size(), 65'536u);
  const auto opaque = thumb::prepare(noisy, 512, clock);
  EXPECT_TRUE(isJpeg(opaque.data)) << "an opaque PNG gets a JPEG preview";
  EXPECT_EQ(opaque.fields.at("previewWidth"), "300");
  EXPECT_LE(opaque.data.size(), 65'536u);

  const Bytes transparent = makePng(TestImage{600, 400, Fill::gradient, true, true});
  const auto clear = thumb::prepare(transparent, 256, clock);
  EXPECT_TRUE(isPng(clear.data));
  // 400 x 256/600 = 170.67, rounded to 171.
  EXPECT_EQ(pixelSize(clear.data), (PixelSize{256, 171, 1}));
  // Differs from the picture above in the last flag alone, so it is see-through pixels that call
  // for PNG, not the mere presence of an alpha channel.
  const Bytes solid = makePng(TestImage{600, 400, Fill::gradient, true, false});
  EXPECT_TRUE(isJpeg(thumb::prepare(solid, 256, clock).data)) << "an alpha channel that is all opaque";
}

TEST(HistoryThumbnail, ATurnedJpegPreviewIsUpright) {
  support::ManualClock clock;
  // Stored 400 x 200 with the bright edge left; orientation 6 shows it
  // 200 x 400 with the bright edge at the top.
  const Bytes turned = makeJpeg(TestImage{400, 200, Fill::gradient, false, false, 6});
  const auto prepared = thumb::prepare(turned, 144, clock);
  const auto size = pixelSize(prepared.data);
  EXPECT_EQ(size.width, 72);
  EXPECT_EQ(size.height, 144);
  // Orientation 1 means the pixels themselves were turned; a leftover 6 would make a viewer turn
  // them again.
  EXPECT_EQ(size.orientation, 1);
  EXPECT_EQ(prepared.fields.at("previewWidth"), "72");
  EXPECT_EQ(prepared.fields.at("previewHeight"), "144");
  // A turn the wrong way would also give 72 x 144, but with the bright edge at the bottom; the
  // corner tells them apart.
  EXPECT_GT(topLeftBrightness(prepared.data), 150.0);
}

TEST(HistoryThumbnail, HeicPreviewsAndLimits) {
  support::ManualClock clock;
  const Bytes heic = makeHeic(TestImage{640, 480});
  const auto prepared = thumb::prepare(heic, 144, clock);
  EXPECT_TRUE(isJpeg(prepared.data));
  EXPECT_EQ(pixelSize(prepared.data), (PixelSize{144, 108, 1}));

  // At the limits: 16,000 a side and 64,000,000 pixels in all.
  const Bytes wide = makePng(TestImage{16'000, 4'000, Fill::gradient});
  const auto widePreview = thumb::prepare(wide, 512, clock);
  EXPECT_TRUE(isJpeg(widePreview.data));
  EXPECT_LE(widePreview.data.size(), thumb::maximumPreviewBytes);
  EXPECT_EQ(pixelSize(widePreview.data), (PixelSize{512, 128, 1}));
  EXPECT_EQ(widePreview.fields.at("originalWidth"), "16000");
  EXPECT_EQ(widePreview.fields.at("originalHeight"), "4000");
  // 16,001 x 10 is few pixels, so the side limit refuses it; 10,000 x 7,000 keeps both sides under
  // 16,000 but has 70,000,000 pixels.
  EXPECT_EQ(failureOf(makePng(TestImage{16'001, 10, Fill::flat}), 144), HistoryImageTransferFailure::integrity);
  EXPECT_EQ(failureOf(makePng(TestImage{10'000, 7'000, Fill::flat}), 144), HistoryImageTransferFailure::integrity);
  EXPECT_EQ(failureOf(support::toBytes("not an image"), 144), HistoryImageTransferFailure::integrity);
  Bytes gif = support::toBytes("GIF89a");
  gif.resize(64, 0);
  EXPECT_EQ(failureOf(gif, 144), HistoryImageTransferFailure::integrity);
}

}  // namespace history_thumbnail_test
}  // namespace varn::history_images
