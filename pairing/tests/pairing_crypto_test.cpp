/*
 * Checks how both ends of a pairing reach the same session key and what the device says in its
 * hello. Each end combines its own private key with the other's public key by X25519 and derives
 * the key with the nonce as salt, so fixed key pairs must give one golden value from either side.
 * Further tests cover fresh keys, a replaced nonce, and public keys that must be refused. The
 * hello tests fix the JSON text and the rules by which one flag is sent only together with others.
 */
#include <gtest/gtest.h>

#include "crypto/key_agreement.h"
#include "pairing/pairing_crypto.h"
#include "pairing/tests/wire_test_helpers.h"
#include "support/json_library.h"

namespace varn::pairing {
namespace pairing_crypto_test {

using support::Bytes;
using testing::hex;
using testing::outcomeOf;

// RFC 7748's key pairs: the connector is Alice, the device Bob.
const Bytes kConnectorPrivate = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
const Bytes kConnectorPublic = hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
const Bytes kDevicePrivate = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
const Bytes kDevicePublic = hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
const Bytes kNonce = hex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
// HKDF-SHA256 of RFC 7748's shared secret, salted with kNonce, under the
// relay-session label (computed independently of this code).
const char* const kGoldenSessionKey = "b434bdd9781cb7aea6fe5b6bc429c701b45847af5a19da7d99cc32199ef1b90e";

// Leaves relay, expiry and capabilities at their defaults, since key derivation works without
// them.
PairingCode codeFor(const Bytes& connectorPublic, const Bytes& nonce) {
  PairingCode code;
  code.connectorPublicKey = connectorPublic;
  code.nonce = nonce;
  return code;
}

TEST(PairingCrypto, GoldenSessionKeyOnBothEnds) {
  EXPECT_EQ(support::hexEncode(PairingCrypto::connectorSessionKey(kConnectorPrivate, kDevicePublic, kNonce)),
            kGoldenSessionKey);
  // Passing the device's private key makes the result repeatable. The comparison also covers the
  // public key, which has to be computed from the private one.
  const DeviceSessionKeys device = PairingCrypto::deriveSessionKeys(codeFor(kConnectorPublic, kNonce), kDevicePrivate);
  EXPECT_EQ(device, (DeviceSessionKeys{kDevicePrivate, kDevicePublic, hex(kGoldenSessionKey)}));
}

TEST(PairingCrypto, FreshDeviceKeysAgreeWithTheConnector) {
  const auto connector = crypto::x25519GenerateKeyPair();
  // Without a private key argument a new pair is generated, so the connector needs
  // a.devicePublicKey to arrive at the same session key.
  const DeviceSessionKeys a = PairingCrypto::deriveSessionKeys(codeFor(connector.publicKey, kNonce));
  EXPECT_EQ(a.sessionKey, PairingCrypto::connectorSessionKey(connector.privateKey, a.devicePublicKey, kNonce));
  // A reused key that is not 32 bytes is replaced by a fresh pair each time.
  const DeviceSessionKeys b = PairingCrypto::deriveSessionKeys(codeFor(connector.publicKey, kNonce), Bytes(31, 1));
  // The input equals the one for b, so differing public keys prove that the 31 bytes were not
  // used. No error is raised, so a caller that stores its key notices the replacement only by
  // comparing the returned pair.
  const DeviceSessionKeys c = PairingCrypto::deriveSessionKeys(codeFor(connector.publicKey, kNonce), Bytes(31, 1));
  EXPECT_NE(b.devicePublicKey, c.devicePublicKey);
  EXPECT_NE(a.devicePublicKey, b.devicePublicKey);
}

// The two codes carry different nonces, yet the keys match, because the third argument takes the
// place of both. The connector has to be given the same replacement, or the ends disagree.
TEST(PairingCrypto, NonceOverrideReplacesTheCodesNonce) {
  const Bytes other(16, 0x42);
  const auto one = PairingCrypto::deriveSessionKeys(codeFor(kConnectorPublic, kNonce), kDevicePrivate, other);
  const auto two = PairingCrypto::deriveSessionKeys(codeFor(kConnectorPublic, Bytes(16, 9)), kDevicePrivate, other);
  EXPECT_EQ(one.sessionKey, two.sessionKey);
  EXPECT_NE(one.sessionKey, hex(kGoldenSessionKey));
  EXPECT_EQ(one.sessionKey, PairingCrypto::connectorSessionKey(kConnectorPrivate, kDevicePublic, other));
}

TEST(PairingCrypto, RefusesBadAndLowOrderKeys) {
  // A connector key of the wrong size is an error, unlike a device private key of the wrong size,
  // which is silently replaced.
  EXPECT_EQ(outcomeOf([] { PairingCrypto::deriveSessionKeys(codeFor(Bytes(33, 1), kNonce), kDevicePrivate); }),
            "PlatformCryptoError.incorrectKeySize");
  // A low-order device key would give every eavesdropper the session key.
  EXPECT_EQ(outcomeOf([] { PairingCrypto::connectorSessionKey(kConnectorPrivate, Bytes(32, 0), kNonce); }),
            "PlatformCryptoError.keyAgreementFailure: all-zero shared secret");
  // This low-order point is not zero itself, so looking for an all-zero input would miss it. The
  // refusal has to rest on the computed secret, as its message says.
  const Bytes lowOrder = hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");
  EXPECT_EQ(outcomeOf([&] { PairingCrypto::deriveSessionKeys(codeFor(lowOrder, kNonce), kDevicePrivate); }),
            "PlatformCryptoError.keyAgreementFailure: all-zero shared secret");
}

TEST(PairingCrypto, NonceFingerprint) {
  EXPECT_EQ(PairingCrypto::nonceFingerprint(kNonce), "503563c1bda45327");
  // These are the first eight bytes of the SHA-256 of empty input, in hex. A fingerprint is thus
  // 16 characters long, and an empty nonce is not refused.
  EXPECT_EQ(PairingCrypto::nonceFingerprint({}), "e3b0c44298fc1c14");
}

TEST(PairingCrypto, GoldenHelloDocuments) {
  DeviceHelloFields fields;
  fields.devicePublic = kDevicePublic;
  fields.deviceName = "Pixel";
  // Fields that were not set are left out. The public key is in standard base64 with padding,
  // unlike the URL-safe form in the pairing URL.
  EXPECT_EQ(testing::text(PairingCrypto::deviceHelloPayload(fields)),
            R"({"deviceName":"Pixel","publicKey":"3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08="})");

  fields.appState = "active";
  fields.nonceFingerprint = "503563c1bda45327";
  fields.creationOptionsFreshness = "1";
  fields.providerStatus = "1";
  fields.gitFactsForce = "1";
  // Boolean flags are written as the text "1", not as JSON true, just like the text fields set to
  // "1" above.
  fields.providerNotice = fields.gitNotice = fields.directoryNotice = fields.paseoPlanMode = true;
  fields.readBudget = fields.agentModelLane = fields.agentModelBudgetSync = fields.projectReads = true;
  fields.agentModelReady = fields.agentModelReadV2 = true;
  EXPECT_EQ(testing::text(PairingCrypto::deviceHelloPayload(fields)),
            R"({"amBudgetSync":"1","amLane":"1","amProjectReads":"1","amReadV2":"1","amReady":"1",)"
            R"("appState":"active","co":"1","deviceName":"Pixel","dn":"1","gf":"1","gn":"1","nf":"503563c1bda45327",)"
            R"("paseoPlanMode":"1","pn":"1","ps":"1",)"
            R"("publicKey":"3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=","rb":"1"})");
}

TEST(PairingCrypto, HelloFlagChains) {
  // Returns the keys present besides the two basic ones. nlohmann::json keeps object keys sorted,
  // so the expected lists must be alphabetical.
  auto keysOf = [](const DeviceHelloFields& fields) {
    std::vector<std::string> keys;
    const auto hello = nlohmann::json::parse(testing::text(PairingCrypto::deviceHelloPayload(fields)));
    for (const auto& [key, value] : hello.items()) {
      if (key != "publicKey" && key != "deviceName") keys.push_back(key);
    }
    return keys;
  };
  DeviceHelloFields f;
  f.devicePublic = kDevicePublic;
  // Every later lane flag set but the read budget: only the lane itself.
  f.agentModelLane = f.agentModelBudgetSync = f.projectReads = f.agentModelReady = f.agentModelReadV2 = true;
  EXPECT_EQ(keysOf(f), (std::vector<std::string>{"amLane"}));
  f.readBudget = true;
  // The read budget now lets amBudgetSync through, but clearing projectReads breaks the chain at
  // the next link: the ready and V2 flags are still set and are not sent.
  f.projectReads = false;
  EXPECT_EQ(keysOf(f), (std::vector<std::string>{"amBudgetSync", "amLane", "rb"}));

  DeviceHelloFields g;
  g.devicePublic = kDevicePublic;
  g.gitNotice = g.providerNotice = true;
  // Only the exact text "1" counts, so "01" and "1 " are dropped. The two notices go with them,
  // because each depends on another field being sent.
  g.gitFactsForce = "01";
  g.providerStatus = "1 ";
  g.creationOptionsFreshness = "01";
  EXPECT_TRUE(keysOf(g).empty());
  // Correcting this one value releases both ps and pn. The git notice stays out, since
  // gitFactsForce is still "01".
  g.providerStatus = "1";
  EXPECT_EQ(keysOf(g), (std::vector<std::string>{"pn", "ps"}));
}

}  // namespace pairing_crypto_test
}  // namespace varn::pairing
