/*
 * Checks hmacSHA512 against published vectors, then uses it to rebuild by hand what
 * deriveHappyTree should return. Each level of the tree is a 64-byte MAC: its first half is the
 * key handed out, its second half is the chain code that keys the next level. The tree test relies
 * on the MAC being right, so when both tests fail, start with the HMAC vectors.
 */
#include <gtest/gtest.h>

#include "crypto/key_tree.h"
#include "crypto/tests/crypto_test_helpers.h"

namespace varn::crypto {
namespace key_tree_test {

using testing::hex;

// RFC 4231, test cases 1 to 7 (case 5 is compared on its first 128 bits, as
// the RFC truncates it).
TEST(HmacSha512, Rfc4231Vectors) {
  // Longer than the 128-byte block of SHA-512, so HMAC replaces this key by its hash before use.
  // The 131-byte key serves two vectors, one with a short message and one with a message over a
  // block long.
  const Bytes aa131(131, 0xaa);
  Bytes key4;
  for (std::uint8_t b = 1; b <= 25; ++b) key4.push_back(b);
  const struct {
    Bytes key;
    Bytes data;
    const char* mac;
  } vectors[] = {
      {Bytes(20, 0x0b), support::toBytes("Hi There"),
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
      {support::toBytes("Jefe"), support::toBytes("what do ya want for nothing?"),
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd),
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
      {key4, Bytes(50, 0xcd),
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
      {Bytes(20, 0x0c), support::toBytes("Test With Truncation"), "415fad6271580a531d4179bc891d87a6"},
      {aa131, support::toBytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
      {aa131,
       support::toBytes("This is a test using a larger than block-size key and a larger than block-size data. The key "
                        "needs to be hashed before being used by the HMAC algorithm."),
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
  };
  for (const auto& v : vectors) {
    const Bytes mac = hmacSHA512(v.key, v.data);
    // Stops the test here on a wrong size, because the iterator arithmetic below needs at least
    // expected.size() bytes in `mac`.
    ASSERT_EQ(mac.size(), 64u);
    const Bytes expected = hex(v.mac);
    // The length of the expected text decides how much is compared: 64 bytes for a full MAC, 16
    // for the truncated case.
    EXPECT_EQ(Bytes(mac.begin(), mac.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected) << v.mac;
  }
  // An empty key is a key like any other.
  EXPECT_EQ(hmacSHA512({}, {}).size(), 64u);
  // HMAC fills a short key with zeros up to the block size, so an empty key and the key {0} act as
  // the same key. The results differ here because the messages do.
  EXPECT_NE(hmacSHA512({}, support::toBytes("x")), hmacSHA512(Bytes{0}, support::toBytes("y")));
}

TEST(KeyTree, RootAndChainedSteps) {
  const Bytes seed = hex("000102030405060708090a0b0c0d0e0f");
  // The usage text with " Master Seed" appended is the HMAC key, and the seed is the message.
  const Bytes root = hmacSHA512(support::toBytes("Happy EnCoder Master Seed"), seed);
  const auto keyOf = [](const Bytes& level) { return Bytes(level.begin(), level.begin() + 32); };
  const auto chainOf = [](const Bytes& level) { return Bytes(level.begin() + 32, level.end()); };
  // One step down the tree: the parent's chain code keys a MAC over a zero byte followed by the
  // element's text. The parent's key half takes no part.
  const auto child = [&](const Bytes& parent, std::string_view element) {
    Bytes message{0x00};
    message.insert(message.end(), element.begin(), element.end());
    return hmacSHA512(chainOf(parent), message);
  };

  // With an empty path no step is taken, and the root's own key half comes back.
  EXPECT_EQ(deriveHappyTree(seed, "Happy EnCoder", {}), keyOf(root));
  const std::vector<std::string> content{"content"};
  EXPECT_EQ(deriveHappyTree(seed, "Happy EnCoder", content), keyOf(child(root, "content")));
  const std::vector<std::string> twoSteps{"session", "0"};
  // The path is walked from the left: "session" is derived from the root, and "0" from the chain
  // code of that result.
  const Bytes expected = keyOf(child(child(root, "session"), "0"));
  EXPECT_EQ(deriveHappyTree(seed, "Happy EnCoder", twoSteps), expected);
  EXPECT_EQ(deriveHappyTree(seed, "Happy EnCoder", twoSteps), expected);  // repeatable

  // Usage, seed length and path all change the key; "0" is text, not index 0.
  EXPECT_NE(deriveHappyTree(seed, "Happy Blobs", twoSteps), expected);
  // The seed's last byte is dropped, leaving 15 of 16.
  EXPECT_NE(deriveHappyTree(Bytes(seed.begin(), seed.end() - 1), "Happy EnCoder", twoSteps), expected);
  // The element "0" is hashed as the bytes 00 30, whereas an index of zero would be 00 00.
  Bytes indexMessage{0x00, 0x00};
  EXPECT_NE(keyOf(hmacSHA512(chainOf(child(root, "session")), indexMessage)), expected);
  EXPECT_EQ(deriveHappyTree({}, "", {}).size(), 32u);
}

}  // namespace key_tree_test
}  // namespace varn::crypto
