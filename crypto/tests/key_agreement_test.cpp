/*
 * Holds X25519 key agreement, HKDF-SHA256, SHA-256 and HMAC-SHA256 to published vectors, then to
 * properties that no fixed vector shows: fresh pairs agree, and short HKDF outputs are prefixes of
 * long ones. Inputs are mostly hex text turned to bytes by `hex`, and results go back through
 * hexEncode, so a mismatch prints as readable digits. Refusals are compared as the text that
 * outcomeOf builds from the thrown error, which pins both the error domain and the code.
 */
#include <gtest/gtest.h>

#include <functional>

#include "crypto/key_agreement.h"
#include "crypto/tests/crypto_test_helpers.h"

namespace varn::crypto {
namespace key_agreement_test {

using testing::hex;
using testing::outcomeOf;

// RFC 7748, section 6.1.
const char* const kAlicePrivate = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
const char* const kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
const char* const kBobPrivate = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
const char* const kBobPublic = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
const char* const kShared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

TEST(X25519, KnownAnswers) {
  EXPECT_EQ(support::hexEncode(x25519PublicKey(hex(kAlicePrivate))), kAlicePublic);
  EXPECT_EQ(support::hexEncode(x25519PublicKey(hex(kBobPrivate))), kBobPublic);
  // Either side multiplies its own private key by the other's public key. The order of the two
  // multiplications doesn't matter, so both calls must reach the same kShared.
  EXPECT_EQ(support::hexEncode(x25519SharedSecret(hex(kAlicePrivate), hex(kBobPublic))), kShared);
  EXPECT_EQ(support::hexEncode(x25519SharedSecret(hex(kBobPrivate), hex(kAlicePublic))), kShared);
  // RFC 7748, section 5.2: a scalar and a u-coordinate whose top bit is set
  // (ignored, as the RFC asks).
  EXPECT_EQ(support::hexEncode(x25519SharedSecret(
                hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"))),
            "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
}

TEST(X25519, GeneratedPairsAgree) {
  const X25519KeyPair a = x25519GenerateKeyPair();
  const X25519KeyPair b = x25519GenerateKeyPair();
  EXPECT_NE(a, b);
  // Ties the two halves of a generated pair together: the public half must be the one computed
  // from the private half, or the agreement below would fail with real peers.
  EXPECT_EQ(a.publicKey, x25519PublicKey(a.privateKey));
  EXPECT_EQ(x25519SharedSecret(a.privateKey, b.publicKey), x25519SharedSecret(b.privateKey, a.publicKey));
}

TEST(X25519, RefusesLowOrderKeysAndWrongSizes) {
  const Bytes ours = hex(kAlicePrivate);
  // Points of small order give the all-zero secret: u = 0, u = 1, and the
  // order-8 point of RFC 7748's curve (and their non-canonical twins).
  const char* const lowOrder[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  // These keys have the right length, so the size check lets them through and the refusal comes
  // from the result. X25519 clamps the private key to a multiple of 8, which sends a point of
  // small order to zero whatever the private key is; `ours` is just one example.
  for (const char* key : lowOrder) {
    EXPECT_EQ(outcomeOf([&] { x25519SharedSecret(ours, hex(key)); }),
              "PlatformCryptoError.keyAgreementFailure: all-zero shared secret")
        << key;
  }
  // Sizes one under, one over and empty, on the private and the public side. The expected text
  // ends at the code, so these errors must carry no detail.
  const struct {
    std::function<void()> call;
    const char* expected;
  } cases[] = {
      {[&] { x25519PublicKey(Bytes(31, 1)); }, "PlatformCryptoError.incorrectKeySize"},
      {[&] { x25519SharedSecret(ours, Bytes(33, 1)); }, "PlatformCryptoError.incorrectKeySize"},
      {[&] { x25519SharedSecret(Bytes{}, hex(kBobPublic)); }, "PlatformCryptoError.incorrectKeySize"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcomeOf(c.call), c.expected);
}

// RFC 5869, appendix A: test cases 1 to 3 (SHA-256).
TEST(Hkdf, Rfc5869Vectors) {
  // Each of the three inputs is 80 bytes, for example 0x00 to 0x4f. The salt is therefore longer
  // than SHA-256's 64-byte block, so the HMAC it keys has to hash it first.
  Bytes longIkm, longSalt, longInfo;
  for (int i = 0x00; i <= 0x4f; ++i) longIkm.push_back(static_cast<std::uint8_t>(i));
  for (int i = 0x60; i <= 0xaf; ++i) longSalt.push_back(static_cast<std::uint8_t>(i));
  // The counter is an int because the last value is 0xff: an 8-bit counter would wrap to 0 and the
  // loop would not end.
  for (int i = 0xb0; i <= 0xff; ++i) longInfo.push_back(static_cast<std::uint8_t>(i));
  // The lengths aren't multiples of the 32-byte hash: 42 takes one whole block and 10 bytes of the
  // next, 82 takes two and 18 bytes of a third.
  const struct {
    Bytes ikm, salt, info;
    std::size_t length;
    const char* okm;
  } cases[] = {
      {Bytes(22, 0x0b), hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {longIkm, longSalt, longInfo, 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b8"
       "367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {Bytes(22, 0x0b), Bytes{}, Bytes{}, 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(support::hexEncode(hkdfSHA256(c.ikm, c.salt, c.info, c.length)), c.okm);
  }
}

TEST(Hkdf, OutputLengthLimits) {
  const Bytes ikm(32, 7);
  EXPECT_EQ(hkdfSHA256(ikm, {}, {}, kHkdfSha256MaxOutputBytes).size(), kHkdfSha256MaxOutputBytes);
  // A shorter output is a prefix of a longer one.
  const Bytes longer = hkdfSHA256(ikm, {}, {}, 64);
  // HKDF doesn't mix the requested length into its blocks. Two callers with the same key, salt and
  // info but different lengths therefore share their leading bytes, and only a different info or
  // salt separates them.
  EXPECT_EQ(hkdfSHA256(ikm, {}, {}, 32), Bytes(longer.begin(), longer.begin() + 32));
  // Both ends are closed: asking for nothing is refused just like asking for one byte over the
  // maximum, and neither is shortened or rounded.
  for (std::size_t length : {std::size_t{0}, kHkdfSha256MaxOutputBytes + 1}) {
    EXPECT_EQ(outcomeOf([&] { hkdfSHA256(ikm, {}, {}, length); }),
              "PlatformCryptoError.incorrectParameterSize: HKDF output length");
  }
}

TEST(Sha256, KnownAnswers) {
  EXPECT_EQ(support::hexEncode(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(support::hexEncode(sha256(support::asBytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // This message has 56 bytes. Padding adds at least 9 more, which makes 65, so the hash has to
  // run over a second 64-byte block.
  EXPECT_EQ(support::hexEncode(sha256(support::asBytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// RFC 4231, test cases 1, 2 and 6 (a key longer than the block is hashed first).
TEST(HmacSha256, Rfc4231Vectors) {
  EXPECT_EQ(support::hexEncode(hmacSHA256(hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), support::asBytes("Hi There"))),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(support::hexEncode(hmacSHA256(support::asBytes("Jefe"), support::asBytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // 131 bytes is over the 64-byte block of SHA-256.
  const support::Bytes longKey(131, 0xaa);
  EXPECT_EQ(support::hexEncode(hmacSHA256(longKey, support::asBytes("Test Using Larger Than Block-Size Key - Hash Key First"))),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

}  // namespace key_agreement_test
}  // namespace varn::crypto
