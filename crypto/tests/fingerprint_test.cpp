/*
 * Checks that sha256Fingerprint gives the leading digits of the SHA-256 digest, first against
 * fixed answers and then against sha256 itself for several input lengths.
 */
#include "crypto/fingerprint.h"

#include <gtest/gtest.h>

#include "crypto/key_agreement.h"
#include "crypto/tests/crypto_test_helpers.h"

namespace varn::crypto {
namespace fingerprint_test {

using testing::hex;

TEST(Sha256Fingerprint, IsTheDigestsFirstEightBytesInLowerCaseHex) {
  EXPECT_EQ(sha256Fingerprint({}), "e3b0c44298fc1c14");
  EXPECT_EQ(sha256Fingerprint(support::asBytes("abc")), "ba7816bf8f01cfea");
  // Every input: 16 digits, the digest's own prefix.
  for (std::size_t n : {1u, 31u, 32u, 1000u}) {
    const support::Bytes input(n, 0xA5);
    const std::string print = sha256Fingerprint(input);
    ASSERT_EQ(print.size(), kFingerprintDigits);
    // Two hex digits stand for one byte, so the cut at 16 digits keeps 8 of the digest's 32 bytes.
    EXPECT_EQ(print, support::hexEncode(sha256(input)).substr(0, kFingerprintDigits));
    EXPECT_EQ(print.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_EQ(sha256Fingerprint(hex("00")), "6e340b9cffb37a98");
}

}  // namespace fingerprint_test
}  // namespace varn::crypto
