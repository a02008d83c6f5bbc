#include <gtest/gtest.h>

#include <sodium.h>

#include <functional>

#include "crypto/box.h"
#include "crypto/random_bytes.h"
#include "crypto/tests/crypto_test_helpers.h"

namespace varn::crypto {
namespace box_test {

using testing::hex;
using testing::outcomeOf;

const Bytes kNonce(24, 0x24);

TEST(Box, EphemeralBundleRoundTripsAndLayout) {
  const BoxKeyPair recipient = boxGenerateKeypair();
  for (const std::size_t size : {1u, 32u, 5000u}) {
    const Bytes message = randomBytes(size);
    const Bytes first = boxSeal(message, recipient.publicKey);
    const Bytes second = boxSeal(message, recipient.publicKey);
    ASSERT_EQ(first.size(), size + 72);
    EXPECT_NE(Bytes(first.begin(), first.begin() + 32), Bytes(second.begin(), second.begin() + 32));
    EXPECT_NE(Bytes(first.begin() + 32, first.begin() + 56), Bytes(second.begin() + 32, second.begin() + 56));
    EXPECT_EQ(boxSealOpen(first, recipient.secretKey), message);
    EXPECT_EQ(boxSealOpen(second, recipient.secretKey), message);
    // Ephemeral public key, nonce, then a raw box from that key.
    const ByteView bundle(first);
    EXPECT_EQ(boxOpenRaw(bundle.subspan(56), bundle.subspan(32, 24), bundle.first(32), recipient.secretKey), message);
  }
}

TEST(Box, EveryFlippedBitFailsToOpen) {
  const BoxKeyPair recipient = boxGenerateKeypair();
  const Bytes bundle = boxSeal(support::toBytes("data key"), recipient.publicKey);
  for (std::size_t i = 0; i < bundle.size(); ++i) {
    for (const std::uint8_t bit : {0x01, 0x10, 0x80}) {
      // X25519 ignores the top bit of a public key (RFC 7748, section 5), so
      // that one bit of the ephemeral key is the only one that changes nothing.
      if (i == 31 && bit == 0x80) continue;
      Bytes damaged = bundle;
      damaged[i] ^= bit;
      EXPECT_EQ(outcomeOf([&] { boxSealOpen(damaged, recipient.secretKey); }), "CryptoError.openFailed") << i;
    }
  }
  Bytes topBit = bundle;
  topBit[31] ^= 0x80;
  EXPECT_EQ(boxSealOpen(topBit, recipient.secretKey), support::toBytes("data key"));
  EXPECT_EQ(outcomeOf([&] { boxSealOpen(bundle, boxGenerateKeypair().secretKey); }), "CryptoError.openFailed");
  EXPECT_EQ(outcomeOf([&] { boxSealOpen(Bytes(73, 0), recipient.secretKey); }), "CryptoError.openFailed");
}

TEST(Box, EmptyMessagesAndMalformedInputs) {
  const BoxKeyPair pair = boxGenerateKeypair();
  // An empty message would make a 72-byte bundle that the open refuses: the
  // seal refuses it instead. The open's bound is unchanged.
  EXPECT_EQ(outcomeOf([&] { boxSeal(Bytes{}, pair.publicKey); }), "CryptoError.malformedBundle: empty message");
  EXPECT_EQ(outcomeOf([&] { boxSealOpen(Bytes(72, 0), pair.secretKey); }),
            "CryptoError.malformedBundle: box bundle too short");
  // The raw box of an empty message is 16 bytes and opens.
  const Bytes emptyBox = boxSealRaw(Bytes{}, kNonce, pair.publicKey, pair.secretKey);
  EXPECT_EQ(emptyBox.size(), 16u);
  EXPECT_EQ(boxOpenRaw(emptyBox, kNonce, pair.publicKey, pair.secretKey), Bytes{});

  const Bytes m{1};
  const struct {
    std::function<void()> call;
    const char* expected;
  } cases[] = {
      {[&] { boxSealRaw(m, Bytes(23, 0), pair.publicKey, pair.secretKey); }, "invalid box dimensions"},
      {[&] { boxSealRaw(m, kNonce, Bytes(31, 0), pair.secretKey); }, "invalid box dimensions"},
      {[&] { boxSealRaw(m, kNonce, pair.publicKey, Bytes(33, 0)); }, "invalid box dimensions"},
      {[&] { boxOpenRaw(Bytes(15, 0), kNonce, pair.publicKey, pair.secretKey); }, "invalid box dimensions"},
      {[&] { boxOpenRaw(Bytes(16, 0), kNonce, pair.publicKey, Bytes(31, 0)); }, "invalid box dimensions"},
      {[&] { boxSeal(m, Bytes(31, 0)); }, "invalid box dimensions"},
      {[&] { boxSealOpen(Bytes(100, 0), Bytes(31, 0)); }, "invalid box dimensions"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(outcomeOf(cases[i].call), std::string("CryptoError.malformedBundle: ") + cases[i].expected) << i;
  }
}

TEST(X25519, KeyPairFromSeed) {
  // The secret key is the first half of SHA-512 of the seed (FIPS 180-2 "abc").
  const BoxKeyPair abc = x25519KeypairFromSeed(support::toBytes("abc"));
  EXPECT_EQ(abc.secretKey, hex("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"));
  EXPECT_EQ(x25519KeypairFromSeed(support::toBytes("abc")), abc);
  Bytes base(32);
  ASSERT_EQ(crypto_scalarmult_base(base.data(), abc.secretKey.data()), 0);
  EXPECT_EQ(abc.publicKey, base);

  // For a 32-byte seed the pair is libsodium's crypto_box_seed_keypair.
  const Bytes seed = randomBytes(32);
  Bytes pk(32), sk(32);
  crypto_box_seed_keypair(pk.data(), sk.data(), seed.data());
  EXPECT_EQ(x25519KeypairFromSeed(seed), (BoxKeyPair{pk, sk}));

  // Seeds of any length, the empty one included; the pair works in boxes.
  for (const Bytes& s : {Bytes{}, Bytes(1, 9), Bytes(100, 9)}) {
    const BoxKeyPair pair = x25519KeypairFromSeed(s);
    const Bytes box = boxSealRaw(support::toBytes("hi"), kNonce, pair.publicKey, pair.secretKey);
    EXPECT_EQ(boxOpenRaw(box, kNonce, pair.publicKey, pair.secretKey), support::toBytes("hi"));
  }
}

// RFC 7748, section 6.1: Alice's and Bob's key pairs agree on one shared
// secret, so a box from either opens with the other's keys.
TEST(X25519, Rfc7748KeyPairsAgree) {
  const Bytes alicePrivate = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes alicePublic = hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  const Bytes bobPrivate = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const Bytes bobPublic = hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const Bytes message = support::toBytes("from Alice to Bob");
  const Bytes box = boxSealRaw(message, kNonce, bobPublic, alicePrivate);
  EXPECT_EQ(boxOpenRaw(box, kNonce, alicePublic, bobPrivate), message);
  // The same box made from Bob's side is byte for byte the same (one key).
  EXPECT_EQ(boxSealRaw(message, kNonce, alicePublic, bobPrivate), box);
  EXPECT_EQ(outcomeOf([&] { boxOpenRaw(box, kNonce, bobPublic, bobPrivate); }), "CryptoError.openFailed");
}

}  // namespace box_test
}  // namespace varn::crypto
