// The history image cipher: versions as content addresses, keys per version,
// sealing with a fresh nonce and opening that authenticates the version.

#include <gtest/gtest.h>

#include "history-images/history_image_cipher.h"
#include "history-images/tests/history_test_support.h"
#include "peer-protocol/history_image_messages.h"

namespace varn::history_images {
namespace history_image_cipher_test {

using namespace testing;
using peer_protocol::HistoryImageTransferFailure;
using peer_protocol::IrohHistoryImageReference;
using support::Bytes;
namespace cipher = IrohHistoryImageCipher;

const Bytes kSecret(32, 0x5A);

IrohHistoryImageReference reference() {
  return IrohHistoryImageReference{"agent/1", "m1", {"i1", Bytes(32, 3)}, 1234, "image/jpeg"};
}

// Gives nullopt when the bytes open, so a comparison with a failure code also catches an opening
// that should not have succeeded. Exceptions other than support::Error pass through and fail the
// test.
std::optional<HistoryImageTransferFailure> openFailure(const Bytes& sealed, const Bytes& key, const std::string& version) {
  try {
    cipher::open(sealed, key, version);
    return std::nullopt;
  } catch (const support::Error& e) {
    return e.as<HistoryImageTransferFailure>();
  }
}

TEST(HistoryImageCipher, VersionIsTheLabelledDigestOfTheTimelineReference) {
  const auto r = reference();
  // Computed here step by step, label first and reference after it, so that a change of label or
  // order in the cipher shows up. The 32 bytes of SHA-256 make the 64 hex digits checked below.
  const std::string expected = peer_protocol::pairingHex(
      crypto::sha256(support::asBytes(std::string(kHistoryImageVersionLabel) + r.timelineReference())));
  EXPECT_EQ(cipher::version(r), expected);
  EXPECT_EQ(cipher::version(r).size(), 64u);
  // Type and byte count are both part of the reference, so changing either must give another
  // version, and through the version another key.
  auto otherType = r;
  otherType.mimeType = "image/png";
  auto otherCount = r;
  otherCount.byteCount += 1;
  EXPECT_NE(cipher::version(otherType), cipher::version(r));
  EXPECT_NE(cipher::version(otherCount), cipher::version(r));
  EXPECT_NE(cipher::key(kSecret, cipher::version(otherType)), cipher::key(kSecret, cipher::version(r)));
  EXPECT_EQ(cipher::key(kSecret, cipher::version(r)).size(), 32u);
}

TEST(HistoryImageCipher, SealsWithAFreshNonceAndOpensOnlyWithKeyAndVersion) {
  const std::string version = cipher::version(reference());
  const Bytes key = cipher::key(kSecret, version);
  const Bytes image = support::toBytes("pixels of an image");
  const Bytes first = cipher::seal(image, key, version);
  const Bytes second = cipher::seal(image, key, version);
  // The 18 bytes of text become 46: sealing adds 28 bytes whatever the length of the image.
  EXPECT_EQ(first.size(), image.size() + 28);
  EXPECT_NE(first, second);
  EXPECT_EQ(cipher::open(first, key, version), image);
  EXPECT_EQ(cipher::open(second, key, version), image);

  // One thing is wrong at a time: first the right key with another version, then another version's
  // key with the right version. Both must fail as integrity.
  auto otherReference = reference();
  otherReference.messageID = "m2";
  const std::string otherVersion = cipher::version(otherReference);
  EXPECT_EQ(openFailure(first, key, otherVersion), HistoryImageTransferFailure::integrity);
  EXPECT_EQ(openFailure(first, cipher::key(kSecret, otherVersion), version), HistoryImageTransferFailure::integrity);
  // Flips one bit at the start, at offset 12 and in the last byte, here offset 45, to show that no
  // end of the sealed form goes unchecked.
  for (std::size_t at : {std::size_t{0}, std::size_t{12}, first.size() - 1}) {
    Bytes altered = first;
    altered[at] ^= 0x01;
    EXPECT_EQ(openFailure(altered, key, version), HistoryImageTransferFailure::integrity) << at;
  }
  // An empty image still seals to the 28 added bytes. Cut to 27 there is too little to open, which
  // must be reported as integrity like other damage.
  const Bytes empty = cipher::seal({}, key, version);
  EXPECT_EQ(empty.size(), 28u);
  EXPECT_TRUE(cipher::open(empty, key, version).empty());
  EXPECT_EQ(openFailure(Bytes(empty.begin(), empty.end() - 1), key, version), HistoryImageTransferFailure::integrity);
}

}  // namespace history_image_cipher_test
}  // namespace varn::history_images
