// Pictures as agents get them: JPEG and PNG unchanged, HEIC as an upright
// JPEG of at most 2,048 pixels a side, bad HEIC refused.

#include <gtest/gtest.h>

#include "history-images/tests/history_test_support.h"
#include "history-images/uploaded_image.h"

namespace varn::history_images {
namespace uploaded_image_test {

using namespace testing;

class UploadedImageTest : public ::testing::Test {
 protected:
  // Drives the conversion coroutines; `await` runs it until the picture or the error is there.
  boost::asio::io_context io;
};

TEST_F(UploadedImageTest, JpegAndPngPassUnchanged) {
  // The third picture holds PNG bytes under "image/HEIC". A comparison that ignored case would
  // send it to the converter, which refuses bytes that are not HEIC, so equality here pins the
  // exact match.
  for (const auto& image : {picture("a", "image/png", makePng(TestImage{})), picture("b", "image/jpeg", makeJpeg(TestImage{})),
                            picture("c", "image/HEIC", makePng(TestImage{}))}) {
    EXPECT_EQ(await(io, image.providerImage()), image);
  }
}

TEST_F(UploadedImageTest, HeicBecomesAnUprightJpegWithinTheCap) {
  const auto image = picture("h1", "image/heic", makeHeic(TestImage{3'000, 1'000}));
  const auto converted = await(io, image.providerImage());
  EXPECT_EQ(converted.id, "h1");
  EXPECT_EQ(converted.mimeType, "image/jpeg");
  // Stops the test before the index reads below when the result is too short.
  ASSERT_GE(converted.data.size(), 3u);
  EXPECT_EQ(converted.data[0], 0xFF);
  EXPECT_EQ(converted.data[1], 0xD8);
  EXPECT_EQ(converted.data[2], 0xFF);
  // The longer side sets the scale: 3,000 becomes 2,048, and 1,000 * 2,048 / 3,000 = 682.67 rounds
  // to 683.
  EXPECT_EQ(pixelSize(converted.data), (PixelSize{2'048, 683, 1}));
  EXPECT_EQ(image.mimeType, "image/heic") << "the value itself is unchanged";
}

TEST_F(UploadedImageTest, BytesThatAreNoHeicAreRefused) {
  // The declared type selects the conversion, but the probed bytes decide whether it goes ahead.
  const auto image = picture("p", "image/heic", makePng(TestImage{}));
  EXPECT_EQ(codeOf<IrohImageUploadError>(awaitError(io, image.providerImage())), IrohImageUploadError::invalidImage);
  EXPECT_EQ(support::rawValue(IrohImageUploadError::invalidImage), "imageInvalidData");
}

}  // namespace uploaded_image_test
}  // namespace varn::history_images
