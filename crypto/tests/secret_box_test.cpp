/*
 * Covers random bytes, the symmetric secret box, the errors it throws, and Ed25519 signatures. The
 * secret box comes in two forms: the raw calls take the nonce from the caller, while secretBoxSeal
 * picks a fresh one and puts it in front, so secretBoxOpen needs just the bundle and the key.
 * Wrong sizes end in malformedBundle and a failed authentication in openFailed, and the tests keep
 * the two apart. Signature verification instead answers true or false.
 */
#include <gtest/gtest.h>

#include <functional>

#include "crypto/crypto_error.h"
#include "crypto/random_bytes.h"
#include "crypto/secret_box.h"
#include "crypto/signatures.h"
#include "crypto/tests/crypto_test_helpers.h"

namespace varn::crypto {
namespace secret_box_test {

using testing::failureOf;
using testing::hex;
using testing::outcomeOf;

// The key must be 32 bytes and the nonce 24; MalformedInputs tries sizes just off these. The nonce
// is fixed so that raw boxes can be repeated and compared. Outside tests, a nonce must not be used
// twice under one key.
const Bytes kKey(32, 0x42);
const Bytes kNonce(24, 0x07);

TEST(RandomBytes, CountsAndFreshness) {
  EXPECT_TRUE(randomBytes(0).empty());
  EXPECT_EQ(randomBytes(1000).size(), 1000u);
  // Equal results here would mean a broken generator: two honest draws of 32 bytes match with a
  // chance of 1 in 2^256.
  EXPECT_NE(randomBytes(32), randomBytes(32));
}

TEST(SecretBox, BundleRoundTripsWithFreshNonces) {
  for (const std::size_t size : {0u, 1u, 100u, 70000u}) {
    const Bytes plaintext = randomBytes(size);
    const Bytes first = secretBoxSeal(plaintext, kKey);
    const Bytes second = secretBoxSeal(plaintext, kKey);
    // The overhead is 24 bytes of nonce and 16 of authentication tag, so an empty plaintext still
    // makes a 40-byte bundle.
    EXPECT_EQ(first.size(), size + 40);
    EXPECT_NE(first, second);
    EXPECT_EQ(secretBoxOpen(first, kKey), plaintext);
    EXPECT_EQ(secretBoxOpen(second, kKey), plaintext);
    // The bundle is the nonce followed by the raw box under that nonce.
    const ByteView nonce = ByteView(first).first(24);
    // Sealing again under the nonce taken from the bundle must give the rest of it. This proves
    // the layout without any knowledge of what lies inside the raw box.
    EXPECT_EQ(secretBoxSealRaw(plaintext, nonce, kKey), Bytes(first.begin() + 24, first.end()));
  }
}

TEST(SecretBox, RawBoxIsDeterministicUnderAFixedNonce) {
  const Bytes plaintext = support::toBytes("attachment bytes");
  const Bytes box = secretBoxSealRaw(plaintext, kNonce, kKey);
  // A raw box grows by the 16-byte tag alone. The nonce isn't stored in it, so the caller has to
  // keep the nonce to open the box later.
  EXPECT_EQ(box.size(), plaintext.size() + 16);
  EXPECT_EQ(secretBoxSealRaw(plaintext, kNonce, kKey), box);
  EXPECT_EQ(secretBoxOpenRaw(box, kNonce, kKey), plaintext);
}

TEST(SecretBox, EveryAlteredByteOrOtherKeyFailsToOpen) {
  const Bytes bundle = secretBoxSeal(support::toBytes("hello"), kKey);
  // The bundle of "hello" has 45 bytes, and the loop damages one at a time. Indexes 0 to 23 hit
  // the nonce, which must matter as much as the tag and the ciphertext.
  for (std::size_t i = 0; i < bundle.size(); ++i) {
    Bytes damaged = bundle;
    damaged[i] ^= 0x01;
    EXPECT_EQ(outcomeOf([&] { secretBoxOpen(damaged, kKey); }), "CryptoError.openFailed") << i;
  }
  EXPECT_EQ(outcomeOf([&] { secretBoxOpen(bundle, Bytes(32, 0x43)); }), "CryptoError.openFailed");
  // 40 bytes of anything are long enough to be tried, and fail on the tag.
  EXPECT_EQ(outcomeOf([&] { secretBoxOpen(Bytes(40, 0), kKey); }), "CryptoError.openFailed");
}

TEST(SecretBox, MalformedInputs) {
  const Bytes plaintext{1, 2, 3};
  // Each row breaks one size and keeps the others valid, so the message belongs to that size: the
  // 60-byte bundle, for one, is long enough and fails on its 31-byte key. Too short a bundle has
  // its own text, while the other rows share the one about dimensions.
  const struct {
    const char* name;
    std::function<void()> call;
    const char* expected;
  } cases[] = {
      {"bundle of 39", [&] { secretBoxOpen(Bytes(39, 0), kKey); }, "malformedBundle: secretbox too short"},
      {"raw box of 15", [&] { secretBoxOpenRaw(Bytes(15, 0), kNonce, kKey); },
       "malformedBundle: invalid secretbox dimensions"},
      {"seal, nonce 23", [&] { secretBoxSealRaw(plaintext, Bytes(23, 0), kKey); },
       "malformedBundle: invalid secretbox dimensions"},
      {"seal, nonce 25", [&] { secretBoxSealRaw(plaintext, Bytes(25, 0), kKey); },
       "malformedBundle: invalid secretbox dimensions"},
      {"seal, key 31", [&] { secretBoxSealRaw(plaintext, kNonce, Bytes(31, 0)); },
       "malformedBundle: invalid secretbox dimensions"},
      {"seal, key 33", [&] { secretBoxSeal(plaintext, Bytes(33, 0)); }, "malformedBundle: invalid secretbox dimensions"},
      {"open, key 31", [&] { secretBoxOpen(Bytes(60, 0), Bytes(31, 0)); },
       "malformedBundle: invalid secretbox dimensions"},
      {"open raw, nonce 25", [&] { secretBoxOpenRaw(Bytes(20, 0), Bytes(25, 0), kKey); },
       "malformedBundle: invalid secretbox dimensions"},
  };
  for (const auto& c : cases) {
    const auto failure = failureOf(c.call);
    // An assertion that ends the test, since the lines below read through the optional, which is
    // empty if the call returned.
    ASSERT_TRUE(failure.has_value()) << c.name;
    EXPECT_TRUE(failure->is(CryptoError::malformedBundle)) << c.name;
    EXPECT_STREQ(failure->what(), c.expected) << c.name;
  }
}

TEST(CryptoError, SameCaseAndTextAreOneFailure) {
  const auto tooShort = failureOf([] { secretBoxOpen(Bytes(39, 0), kKey); });
  const auto dimensions = failureOf([] { secretBoxOpenRaw(Bytes(15, 0), kNonce, kKey); });
  const auto open = failureOf([] { secretBoxOpen(Bytes(40, 0), kKey); });
  // All three must have failed before any of them is read.
  ASSERT_TRUE(tooShort && dimensions && open);
  EXPECT_TRUE(tooShort->is(CryptoError::malformedBundle) && dimensions->is(CryptoError::malformedBundle));
  // The two failures share a code, so the detail alone tells them apart.
  EXPECT_NE(tooShort->detail(), dimensions->detail());
  EXPECT_TRUE(open->is(CryptoError::openFailed));
  EXPECT_FALSE(open->is(CryptoError::malformedBundle));
  // A failed open gives no detail, so a caller can't learn from it whether the key, the nonce or
  // the data was wrong.
  EXPECT_EQ(open->detail(), "");
}

// RFC 8032, section 7.1, tests 1 to 3: the secret key there is our seed.
TEST(Ed25519, Rfc8032Vectors) {
  // The messages are hex as well: "" is the empty message, "72" one byte and "af82" two.
  const struct {
    const char* seed;
    const char* publicKey;
    const char* message;
    const char* signature;
  } vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& v : vectors) {
    const Ed25519KeyPair pair = ed25519KeypairFromSeed(hex(v.seed));
    EXPECT_EQ(pair.publicKey, hex(v.publicKey));
    // The secret key is 64 bytes, the 32 of the seed followed by the 32 of the public key.
    Bytes expectedSecret = hex(v.seed);
    expectedSecret.insert(expectedSecret.end(), pair.publicKey.begin(), pair.publicKey.end());
    EXPECT_EQ(pair.secretKey, expectedSecret);  // seed, then public key
    EXPECT_EQ(ed25519KeypairFromSeed(hex(v.seed)), pair);

    const Bytes message = hex(v.message);
    // Ed25519 draws no random value when signing, so the same key and message give the same
    // signature and an exact comparison is possible.
    EXPECT_EQ(detachedSign(message, pair.secretKey), hex(v.signature));
    EXPECT_TRUE(detachedVerify(hex(v.signature), message, pair.publicKey));
  }
}

TEST(Ed25519, VerifyRefusesWithoutFailing) {
  const Ed25519KeyPair pair = ed25519KeypairFromSeed(Bytes(32, 1));
  const Ed25519KeyPair other = ed25519KeypairFromSeed(Bytes(32, 2));
  const Bytes message = support::toBytes("challenge");
  const Bytes signature = detachedSign(message, pair.secretKey);
  EXPECT_TRUE(detachedVerify(signature, message, pair.publicKey));
  EXPECT_TRUE(detachedVerify(detachedSign({}, pair.secretKey), {}, pair.publicKey));

  // A signature of 63 bytes and a public key of 31 must give false, not an exception; a throw here
  // would fail the test. The last two checks have correct sizes and fail on the content: one
  // changed letter, then a sound signature made by another key.
  EXPECT_FALSE(detachedVerify(Bytes(signature.begin(), signature.end() - 1), message, pair.publicKey));
  EXPECT_FALSE(detachedVerify(signature, message, Bytes(pair.publicKey.begin(), pair.publicKey.end() - 1)));
  EXPECT_FALSE(detachedVerify(signature, support::toBytes("challengf"), pair.publicKey));
  EXPECT_FALSE(detachedVerify(detachedSign(message, other.secretKey), message, pair.publicKey));
}

TEST(Ed25519, MalformedKeys) {
  for (const std::size_t size : {31u, 33u}) {
    const auto failure = failureOf([&] { ed25519KeypairFromSeed(Bytes(size, 0)); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_STREQ(failure->what(), "malformedBundle: invalid signing seed length");
  }
  // The seed is not the secret key.
  const auto failure = failureOf([] { detachedSign(support::toBytes("m"), Bytes(32, 1)); });
  // The 32 bytes passed above are the size of a seed, but signing takes the 64-byte secret key.
  // Passing a seed by mistake is thus caught by its length.
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->is(CryptoError::malformedBundle));
  EXPECT_STREQ(failure->what(), "malformedBundle: invalid signing key length");
}

}  // namespace secret_box_test
}  // namespace varn::crypto
