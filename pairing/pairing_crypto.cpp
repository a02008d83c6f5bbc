/*
 * Derives the session key for either end of a pairing and builds the JSON hello that a device
 * sends. Both key functions go through one helper, so the label, the key length and the order of
 * the steps are the same for connector and device. The device side first settles its own key pair,
 * reused or fresh, and only then agrees with the public key in the code.
 */
#include "pairing/pairing_crypto.h"
#include "support/json_library.h"

#include "crypto/fingerprint.h"
#include "crypto/key_agreement.h"
#include "support/base64.h"
#include "support/json_fwd.h"

namespace varn::pairing::PairingCrypto {
namespace {

// Serves both ends because X25519 gives one secret for either pairing of a private key with the
// other side's public key. The salt must match as well: two ends with different nonces get
// different keys, and nothing here reports it.
support::Bytes sessionKeyFrom(support::ByteView ownPrivate, support::ByteView otherPublic, support::ByteView salt) {
  const support::Bytes shared = crypto::x25519SharedSecret(ownPrivate, otherPublic);
  return crypto::hkdfSHA256(shared, salt, support::asBytes(sessionInfo), sessionKeyBytes);
}

}  // namespace

support::Bytes connectorSessionKey(support::ByteView connectorPrivate, support::ByteView devicePublic,
                                   support::ByteView nonce) {
  return sessionKeyFrom(connectorPrivate, devicePublic, nonce);
}

std::string nonceFingerprint(support::ByteView nonce) { return crypto::sha256Fingerprint(nonce); }

DeviceSessionKeys deriveSessionKeys(const PairingCode& code, const std::optional<support::Bytes>& reusedDevicePrivateRaw,
                                    const std::optional<support::Bytes>& nonceOverride) {
  DeviceSessionKeys keys;
  if (reusedDevicePrivateRaw && reusedDevicePrivateRaw->size() == crypto::kX25519KeyBytes) {
    keys.devicePrivateKey = *reusedDevicePrivateRaw;
    // The public half is computed from the reused private key, so the two always belong together.
    keys.devicePublicKey = crypto::x25519PublicKey(keys.devicePrivateKey);
  } else {
    auto pair = crypto::x25519GenerateKeyPair();
    keys.devicePrivateKey = std::move(pair.privateKey);
    keys.devicePublicKey = std::move(pair.publicKey);
  }
  // An override must be the same bytes the connector uses as its salt, or the session keys differ.
  const support::ByteView salt = nonceOverride ? support::ByteView(*nonceOverride) : support::ByteView(code.nonce);
  keys.sessionKey = sessionKeyFrom(keys.devicePrivateKey, code.connectorPublicKey, salt);
  return keys;
}

support::Bytes deviceHelloPayload(const DeviceHelloFields& f) {
  support::Json hello = support::Json::object();
  hello["publicKey"] = support::base64Encode(f.devicePublic);
  hello["deviceName"] = f.deviceName;
  if (f.appState) hello["appState"] = *f.appState;
  if (f.nonceFingerprint) hello["nf"] = *f.nonceFingerprint;
  const auto isOne = [](const std::optional<std::string>& text) { return text && *text == "1"; };
  if (isOne(f.creationOptionsFreshness)) hello["co"] = "1";
  if (isOne(f.providerStatus)) hello["ps"] = "1";
  if (isOne(f.gitFactsForce)) hello["gf"] = "1";
  // A notice goes out only beside its request: gitNotice with a gitFactsForce of "0" writes
  // neither "gf" nor "gn".
  if (isOne(f.gitFactsForce) && f.gitNotice) hello["gn"] = "1";
  if (isOne(f.providerStatus) && f.providerNotice) hello["pn"] = "1";
  if (f.directoryNotice) hello["dn"] = "1";
  if (f.paseoPlanMode) hello["paseoPlanMode"] = "1";
  if (f.readBudget) hello["rb"] = "1";
  if (f.agentModelLane) hello["amLane"] = "1";
  // Each flag folds in the one before, so a gap cuts off the rest: agentModelReady without
  // projectReads writes neither "amReady" nor "amReadV2".
  const bool budgetSync = f.agentModelLane && f.readBudget && f.agentModelBudgetSync;
  const bool projectReads = budgetSync && f.projectReads;
  const bool ready = projectReads && f.agentModelReady;
  const bool readV2 = ready && f.agentModelReadV2;
  if (budgetSync) hello["amBudgetSync"] = "1";
  if (projectReads) hello["amProjectReads"] = "1";
  if (ready) hello["amReady"] = "1";
  if (readV2) hello["amReadV2"] = "1";
  return support::toBytes(support::writeJson(hello));
}

}  // namespace varn::pairing::PairingCrypto
