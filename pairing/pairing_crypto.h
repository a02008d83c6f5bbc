#pragma once
// Pairing key derivation and the device hello.
//
// Both ends of a pairing compute the same 32-byte session key:
//
//   shared  = X25519(own private key, other side's public key)
//   session = HKDF-SHA256(ikm: shared, salt: the pairing nonce,
//                         info: `sessionInfo`, length: 32)
//
// The connector finds which pairing a device's hello answers through the
// nonce's fingerprint (the first 8 bytes of its SHA-256, as 16 lower-case hex
// digits), so the nonce itself never travels again.
//
// An agreement whose shared secret is all zero (a low-order device or
// connector key) is refused with `PlatformCryptoError::keyAgreementFailure`:
// that secret is public knowledge.
//
// Stateless and thread-safe. Key material lives in the returned byte strings;
// never log them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "pairing/pairing_code.h"
#include "support/bytes.h"

namespace varn::pairing {

// A device's result of pairing. Holds secret material.
struct DeviceSessionKeys {
  support::Bytes devicePrivateKey;  // X25519, raw 32 bytes
  support::Bytes devicePublicKey;   // X25519, raw 32 bytes
  support::Bytes sessionKey;        // 32 bytes
  friend bool operator==(const DeviceSessionKeys&, const DeviceSessionKeys&) = default;
};

// What a device tells the connector in its hello. Texts that are absent are
// left out; flags that are false are left out.
struct DeviceHelloFields {
  support::Bytes devicePublic;  // raw 32-byte X25519 public key
  std::string deviceName;
  std::optional<std::string> appState;
  std::optional<std::string> nonceFingerprint;
  std::optional<std::string> creationOptionsFreshness;  // "co" only when exactly "1"
  std::optional<std::string> providerStatus;            // "ps" only when exactly "1"
  std::optional<std::string> gitFactsForce;             // "gf" only when exactly "1"
  bool providerNotice = false;
  bool gitNotice = false;
  bool directoryNotice = false;
  bool paseoPlanMode = false;
  bool readBudget = false;
  bool agentModelLane = false;
  bool agentModelBudgetSync = false;
  bool projectReads = false;
  bool agentModelReady = false;
  bool agentModelReadV2 = false;
};

namespace PairingCrypto {

// The relay-session label: HKDF info of the session key and nothing else.
// Fixed by this system; device and connector use the same 26 bytes.
inline constexpr std::string_view sessionInfo = "varn-tolm relay session v1";
static_assert(sessionInfo.size() == 26);

inline constexpr std::size_t sessionKeyBytes = 32;
inline constexpr std::size_t nonceFingerprintDigits = 16;  // crypto::kFingerprintDigits

// The connector's half. Fails with incorrectKeySize for keys that are not 32
// bytes, keyAgreementFailure for an all-zero shared secret.
support::Bytes connectorSessionKey(support::ByteView connectorPrivate, support::ByteView devicePublic,
                                   support::ByteView nonce);

// 16 lower-case hexadecimal digits: the first 8 bytes of SHA-256(nonce)
// (crypto::sha256Fingerprint).
std::string nonceFingerprint(support::ByteView nonce);

// The device's half. A reused private key that is not 32 bytes is replaced by
// a fresh one silently; `nonceOverride` replaces the code's nonce as salt.
// Fails with incorrectKeySize when the code's public key is not 32 bytes,
// keyAgreementFailure for an all-zero shared secret.
DeviceSessionKeys deriveSessionKeys(const PairingCode& code,
                                    const std::optional<support::Bytes>& reusedDevicePrivateRaw = std::nullopt,
                                    const std::optional<support::Bytes>& nonceOverride = std::nullopt);

// The hello document: one compact JSON object whose values are all texts
// (keys sorted; their order carries no meaning). The agent-model keys form a
// chain: "rb", then "amLane" (independent of "rb"), "amBudgetSync" (needs
// "amLane" and "rb"), "amProjectReads", "amReady", "amReadV2", each needing
// the one before. Never fails.
support::Bytes deviceHelloPayload(const DeviceHelloFields& fields);

}  // namespace PairingCrypto

}  // namespace varn::pairing
