/*
 * Checks how pictures become JPEG uploads, relay images within a byte budget, and decoded images
 * for display. Inputs are generated in memory and some are then damaged, so that one set of bytes
 * can be put to several entry points and their answers compared. transcode and prepareRelayImage
 * refuse by throwing, which failureOf turns into a comparable value; decodeForDisplay yields an
 * empty result instead and needs an io_context to be driven.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <boost/asio/io_context.hpp>

#include "domain/input_attachment.h"
#include "history-images/image_codec.h"
#include "history-images/testing/test_images.h"
#include "support/error.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"
#include "surfaces/attachment_transcode.h"

namespace attachment_transcode_test {

using namespace varn;
namespace transcode = surfaces::attachment_transcode;
namespace images = history_images::testing;
namespace codec = history_images::image_codec;
using domain::AttachmentPreparationError;
using surfaces::TranscodeError;

support::Bytes validPng() { return images::makePng({.width = 40, .height = 30}); }

// Writes the value most significant byte first, the order PNG uses for lengths and CRCs: the
// shifts are 24, 16, 8, 0. There is no bounds check, so the four bytes must already exist.
void putBigEndian(support::Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// The PNG with its IEND chunk (the last 12 bytes) replaced by one of `length` bytes, with a correct CRC.
support::Bytes withIendLength(support::Bytes png, std::uint32_t length) {
  png.resize(png.size() - 12);
  const std::size_t at = png.size();
  png.resize(at + 12 + length, 0);
  putBigEndian(png, at, length);
  std::memcpy(png.data() + at + 4, "IEND", 4);
  // A chunk's CRC covers its type and data but not its length field, hence the start at at + 4.
  // With length 1 it spans 5 bytes and is itself written at at + 9.
  const auto crc = static_cast<std::uint32_t>(crc32(0, png.data() + at + 4, 4 + length));
  putBigEndian(png, at + 8 + length, crc);
  return png;
}

// Runs the body and returns its support::Error as an E. An empty result also stands for a body
// that threw nothing, so comparing with an expected code then fails; other exception types escape
// to the test.
template <class E, class F>
std::optional<E> failureOf(F body) {
  try {
    body();
  } catch (const support::Error& error) {
    return error.as<E>();
  }
  return std::nullopt;
}

TEST(AttachmentTranscode, PhotosBecomeBoundedUprightJpegs) {
  // The longer side is brought to 2048 and the other follows: 3024 * 2048 / 4032 = 1536.
  const auto result = transcode::transcode(images::makeJpeg({.width = 4032, .height = 3024}));
  EXPECT_EQ(result.pixelWidth, 2048);
  EXPECT_EQ(result.pixelHeight, 1536);
  EXPECT_EQ(images::pixelSize(result.jpegData), (images::PixelSize{2048, 1536, 1}));
  // A turned JPEG comes out as displayed; PNG and HEIC are re-encoded too.
  const auto turned = transcode::transcode(images::makeJpeg({.width = 60, .height = 40, .orientation = 6}));
  EXPECT_EQ(turned.pixelWidth, 40);
  EXPECT_EQ(turned.pixelHeight, 60);
  for (const support::Bytes& input : {validPng(), images::makeHeic({.width = 64, .height = 48})}) {
    const auto jpeg = transcode::transcode(input);
    EXPECT_EQ(codec::probe(jpeg.jpegData)->kind, codec::ImageKind::jpeg);
  }
}

TEST(AttachmentTranscode, IncompletePngsAreRefusedEverywhere) {
  const support::Bytes good = validPng();
  EXPECT_TRUE(transcode::isCompletePNG(good));
  support::Bytes badCrc = good;
  badCrc[badCrc.size() - 1] ^= 0xFF;  // the IEND chunk's CRC
  support::Bytes trailing = good;
  trailing.push_back(0);
  support::Bytes badData = good;
  // Bytes 0 to 7 are the signature and 8 to 32 the IHDR chunk, so 40 lies in the chunk that
  // follows.
  badData[40] ^= 0x55;  // inside the first chunks after IHDR
  for (const support::Bytes& broken : {badCrc, trailing, withIendLength(good, 1), badData,
                                       support::Bytes(good.begin(), good.end() - 20)}) {
    EXPECT_FALSE(transcode::isCompletePNG(broken));
    EXPECT_FALSE(transcode::isReadableImage(broken));
    EXPECT_EQ(failureOf<TranscodeError>([&] { transcode::transcode(broken); }), TranscodeError::decodeFailed);
    EXPECT_EQ(failureOf<AttachmentPreparationError>([&] { transcode::prepareRelayImage(broken, "image/png", 1 << 20); }),
              AttachmentPreparationError::invalidImage);
  }
  // A normal IEND rebuilt by the same helper passes, so the refusal at length 1 comes from the
  // extra byte and not from how the helper writes chunks.
  EXPECT_TRUE(transcode::isCompletePNG(withIendLength(good, 0)));
}

TEST(AttachmentTranscode, TypesOutsideJpegPngAndHeicAreTold) {
  // The explicit count of 14 keeps the zero bytes; without it the string would end after 7
  // characters.
  const support::Bytes gif = support::toBytes(std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14));
  EXPECT_EQ(failureOf<TranscodeError>([&] { transcode::transcode(gif); }), TranscodeError::unsupportedType);
  EXPECT_EQ(failureOf<TranscodeError>([&] { transcode::transcode(support::toBytes("not an image")); }),
            TranscodeError::decodeFailed);
  // Declared type and bytes both count: a GIF declared as such is unsupported, but GIF bytes
  // declared as PNG are an invalid image.
  EXPECT_EQ(failureOf<AttachmentPreparationError>([&] { transcode::prepareRelayImage(gif, "image/gif", 1000); }),
            AttachmentPreparationError::unsupported);
  EXPECT_EQ(failureOf<AttachmentPreparationError>([&] { transcode::prepareRelayImage(gif, "image/png", 1000); }),
            AttachmentPreparationError::invalidImage);
  const support::Bytes jpeg = images::makeJpeg({});
  // The relay path refuses the mixed-case spelling that isAccepted takes below, so a caller must
  // pass the type in lower case.
  EXPECT_EQ(failureOf<AttachmentPreparationError>([&] { transcode::prepareRelayImage(jpeg, "image/JPEG", 1 << 20); }),
            AttachmentPreparationError::unsupported);
  EXPECT_EQ(failureOf<AttachmentPreparationError>([&] { transcode::prepareRelayImage(jpeg, "image/png", 1 << 20); }),
            AttachmentPreparationError::invalidImage);
  EXPECT_TRUE(transcode::isAccepted("image/JPEG"));
  EXPECT_TRUE(transcode::isAccepted("image/heic"));
  EXPECT_FALSE(transcode::isAccepted("image/gif"));
  EXPECT_FALSE(transcode::isReadableImage(gif));
}

TEST(AttachmentTranscode, PicturesPastThePixelLimitsAreNeverDecoded) {
  // This is 32,002 pixels in all, so the refusal comes from the length of one side, not from the
  // area.
  const support::Bytes wide = images::makePng({.width = 16'001, .height = 2, .fill = images::Fill::flat});
  EXPECT_EQ(failureOf<TranscodeError>([&] { transcode::transcode(wide); }), TranscodeError::decodeFailed);
  // A PNG header alone exceeds 10 bytes, yet the answer is invalidImage and not tooLarge: the
  // dimensions take precedence over the budget.
  EXPECT_EQ(failureOf<AttachmentPreparationError>([&] { transcode::prepareRelayImage(wide, "image/png", 10); }),
            AttachmentPreparationError::invalidImage);
  boost::asio::io_context ioc;
  auto display = support::spawn(ioc.get_executor(), transcode::decodeForDisplay(wide));
  EXPECT_FALSE(support::testing::runToEnd(ioc, display.value()));
}

TEST(AttachmentTranscode, RelayImagesFitTheirBudget) {
  const support::Bytes jpeg = images::makeJpeg({.width = 300, .height = 200});
  const auto kept = transcode::prepareRelayImage(jpeg, "image/jpeg", static_cast<std::int64_t>(jpeg.size()));
  EXPECT_EQ(kept.data, jpeg);
  EXPECT_EQ(kept.mimeType, "image/jpeg");

  // A PNG over budget is encoded again as PNG, or refused.
  const support::Bytes png = images::makePng({.width = 300, .height = 200, .fill = images::Fill::flat});
  EXPECT_EQ(failureOf<AttachmentPreparationError>([&] { transcode::prepareRelayImage(png, "image/png", 10); }),
            AttachmentPreparationError::tooLarge);

  // An oversized photo: the first HEIC (or, without a HEIC encoder, JPEG)
  // encoding that fits, at 2048 pixels.
  const support::Bytes photo = images::makeJpeg({.width = 2048, .height = 1536, .fill = images::Fill::noise, .quality = 100});
  const auto first = codec::thumbnail(photo, 2048);
  ASSERT_TRUE(first);
  // The expected bytes are made by calling the codec directly, so the 2048 pixels and the
  // qualities 88 and 90 must equal those of prepareRelayImage's first attempt; change them
  // together.
  std::optional<support::Bytes> firstEncoding = first->heic(88);
  const bool heic = firstEncoding.has_value();
  if (!heic) firstEncoding = first->jpeg(90);
  // Were this not smaller, the budget below would admit the original photo unchanged and no
  // encoding would be tested.
  ASSERT_LT(firstEncoding->size(), photo.size());
  const auto fitted =
      transcode::prepareRelayImage(photo, "image/jpeg", static_cast<std::int64_t>(firstEncoding->size()));
  EXPECT_EQ(fitted.mimeType, heic ? "image/heic" : "image/jpeg");
  EXPECT_EQ(fitted.data, *firstEncoding);

  // Too large for every first-pass encoding: once more at 1290 pixels.
  const auto second = codec::thumbnail(photo, 1290);
  const support::Bytes secondEncoding = *(heic ? second->heic(88) : second->jpeg(90));
  const auto smaller =
      transcode::prepareRelayImage(photo, "image/jpeg", static_cast<std::int64_t>(secondEncoding.size()));
  EXPECT_EQ(smaller.data, secondEncoding);
  EXPECT_EQ(codec::probe(smaller.data)->width, 1290);
  // 1536 * 1290 / 2048 = 967.5, which is rounded up.
  EXPECT_EQ(codec::probe(smaller.data)->height, 968);

  // A picture that already fits the second box gets no second pass.
  const support::Bytes small = images::makeJpeg({.width = 1200, .height = 900});
  EXPECT_EQ(failureOf<AttachmentPreparationError>([&] { transcode::prepareRelayImage(small, "image/jpeg", 200); }),
            AttachmentPreparationError::tooLarge);
}

TEST(AttachmentTranscode, DisplayDecodingIsUprightAndHonoursCancellation) {
  boost::asio::io_context ioc;
  const support::Bytes turned = images::makeJpeg({.width = 60, .height = 40, .orientation = 6});
  auto decoded = support::spawn(ioc.get_executor(), transcode::decodeForDisplay(turned));
  const auto image = support::testing::runToEnd(ioc, decoded.value());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 40);
  EXPECT_EQ(image->height(), 60);
  support::Bytes truncated = images::makeJpeg({.width = 200, .height = 100, .fill = images::Fill::noise});
  truncated.resize(truncated.size() / 2);
  auto partial = support::spawn(ioc.get_executor(), transcode::decodeForDisplay(truncated));
  EXPECT_FALSE(support::testing::runToEnd(ioc, partial.value()));
  // Cancelled: none.
  auto cancelled = support::spawn(ioc.get_executor(), transcode::decodeForDisplay(turned));
  // The cancellation comes before runToEnd drives the loop; the caller sees an empty result, not
  // an exception.
  cancelled.cancel();
  EXPECT_FALSE(support::testing::runToEnd(ioc, cancelled.value()));
}

}  // namespace attachment_transcode_test
