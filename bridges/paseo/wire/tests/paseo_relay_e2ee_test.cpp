/*
 * Checks the pairing-offer parser and the frame encryption of PaseoRelayE2EE. The offer test wraps
 * JSON the way a pairing link carries it and compares what is parsed, or the detail text of the
 * error thrown. The frame test derives one key from two fresh key pairs and uses it for the round
 * trip, tamper and length checks that follow, telling failures apart by error code.
 */
#include "bridges/paseo/wire/paseo_relay_e2ee.h"

#include <gtest/gtest.h>

#include "bridges/paseo/wire/tests/wire_test_support.h"
#include "support/base64.h"

namespace varn::paseo {
namespace paseo_relay_e2ee_test {

using wire_testing::errorCode;

// The trailing space and newline are deliberate: each offer built here also proves that whitespace
// after the link does not break decoding.
std::string offerText(std::string_view json) {
  std::string encoded = support::base64UrlEncode(support::asBytes(json), false);
  return "paseo://pair#offer=" + encoded + " \n";
}

TEST(PaseoRelayE2EE, ParsesConnectionOffers) {
  const auto offer = PaseoRelayE2EE::parseOffer(
      offerText(R"({"serverId":"s","daemonPublicKeyB64":"k","relay":{"endpoint":"relay.example:443"}})"));
  // The offer has no "useTls", so the expected true is the default; the next check shows that an
  // explicit false is kept.
  EXPECT_EQ(offer, (PaseoRelayE2EE::ConnectionOffer{"s", "k", "relay.example:443", true}));
  EXPECT_FALSE(PaseoRelayE2EE::parseOffer(
                   offerText(R"({"serverId":"s","daemonPublicKeyB64":"k","relay":{"endpoint":"e","useTls":false}})"))
                   .relayUseTLS);
  // The encoded offer is also accepted alone, without the link and "#offer=" before it.
  std::string bare = support::base64UrlEncode(support::asBytes(std::string_view(
      R"({"serverId":"s","daemonPublicKeyB64":"k","relay":{"endpoint":"e"}})")), false);
  EXPECT_EQ(PaseoRelayE2EE::parseOffer(bare).serverId, "s");
  // Gives "" when parsing succeeds, so a text that is wrongly accepted fails the comparison with
  // its expected reason.
  const auto reason = [](const std::string& text) {
    try {
      PaseoRelayE2EE::parseOffer(text);
    } catch (const support::Error& error) {
      return error.detail();
    }
    return std::string();
  };
  EXPECT_EQ(reason(""), "no #offer= fragment");
  EXPECT_EQ(reason("#offer="), "no #offer= fragment");
  // Valid JSON that is an array is refused like an offer whose relay lacks its endpoint.
  EXPECT_EQ(reason(offerText("[1]")), "malformed offer JSON");
  EXPECT_EQ(reason(offerText(R"({"serverId":"s","daemonPublicKeyB64":"k","relay":{}})")), "malformed offer JSON");
}

TEST(PaseoRelayE2EE, SealsAndOpensFramesUnderTheSharedKey) {
  const auto client = PaseoRelayE2EE::generateEphemeralKeypair();
  const auto daemon = PaseoRelayE2EE::generateEphemeralKeypair();
  const support::Bytes key = PaseoRelayE2EE::deriveSharedKey(client.secretKey, daemon.publicKey);
  // Either side must reach the same key from its own secret and the other's public key, or neither
  // could open the other's frames.
  EXPECT_EQ(key, PaseoRelayE2EE::deriveSharedKey(daemon.secretKey, client.publicKey));

  const support::Bytes plaintext = support::toBytes("hello");
  const support::Bytes first = PaseoRelayE2EE::encryptFrame(key, plaintext);
  const support::Bytes second = PaseoRelayE2EE::encryptFrame(key, plaintext);
  // A frame is 40 bytes longer than its plaintext: "hello" has 5 bytes, so the frame has 45.
  EXPECT_EQ(first.size(), plaintext.size() + 40);
  // Equal plaintext under the same key must still give different frames, so encryption may not be
  // made deterministic.
  EXPECT_NE(first, second);
  EXPECT_EQ(PaseoRelayE2EE::decryptFrame(key, first), plaintext);
  EXPECT_TRUE(PaseoRelayE2EE::decryptFrame(key, PaseoRelayE2EE::encryptFrame(key, {})).empty());
  // Flips the lowest bit of one byte at a time across all 45 positions; no part of the frame may
  // be changed without decryption failing.
  for (std::size_t i = 0; i < first.size(); ++i) {
    support::Bytes flipped = first;
    flipped[i] ^= 0x01;
    EXPECT_EQ(errorCode([&] { PaseoRelayE2EE::decryptFrame(key, flipped); }), "decryptFailed") << i;
  }
  // One byte less than the frame of an empty plaintext, so the length has to be checked before the
  // frame is split.
  EXPECT_EQ(errorCode([&] { PaseoRelayE2EE::decryptFrame(key, support::Bytes(39)); }), "decryptFailed");
  // A key of the wrong length has its own code, which keeps a caller's mistake apart from a frame
  // that does not open.
  const support::Bytes shortKey(31);
  EXPECT_EQ(errorCode([&] { PaseoRelayE2EE::encryptFrame(shortKey, plaintext); }), "invalidKey");
  EXPECT_EQ(errorCode([&] { PaseoRelayE2EE::decryptFrame(shortKey, first); }), "invalidKey");
  EXPECT_EQ(errorCode([&] { PaseoRelayE2EE::deriveSharedKey(shortKey, daemon.publicKey); }), "invalidKey");
  EXPECT_TRUE(PaseoRelayE2EE::randomBytes(0).empty());
  EXPECT_EQ(PaseoRelayE2EE::helloMessage("K"),
            R"({"capabilities":{"binaryCiphertext":true},"key":"K","type":"e2ee_hello"})");
}

}  // namespace paseo_relay_e2ee_test
}  // namespace varn::paseo
