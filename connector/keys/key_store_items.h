#pragma once
// Private to connector/keys/: what the device key stores share. The item
// names, the two stored records and their JSON forms, the check of a stored
// signing key pair, and the fixed-text log of failures that have no caller.
//
// Stored records are JSON objects whose keys are the field names, written
// without extra white space, an absent optional left out:
//   device        {"publicKey":<base64>,"deviceName":…,"pairedAt":<seconds since 1970>,"pairingNonce":<base64>}
//   signing pair  {"privateKeyJWK":<base64 of the JWK document>,"publicKeyB64":<base64>}
// Base64 is strict: one stray character (a line break too) fails the
// decode, and the item then reads as absent.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connector/model/device_record.h"
#include "connector/transport/relay_registration.h"
#include "support/bytes.h"
#include "support/date.h"

namespace varn::connector::keys_detail {

inline std::string_view textOf(const support::Bytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

namespace item {
inline constexpr std::string_view connectorPrivate = "connector-private";
inline constexpr std::string_view connectorSigning = "connector-signing";
inline constexpr std::string_view pushHostSigning = "push-host-signing";
inline constexpr std::string_view pairingNonce = "pairing-nonce";
inline constexpr std::string_view devicePrefix = "device-";
inline constexpr std::string_view retiredNoncePrefix = "retired-nonce-";
inline constexpr std::string_view revokedPrefix = "revoked-";
inline constexpr std::string_view reviewPairingNonce = "review-pairing-nonce";
inline constexpr std::string_view reviewPairingDeadline = "review-pairing-deadline";
inline constexpr std::string_view reviewRejectedNonces = "review-rejected-nonces";
inline constexpr std::string_view cloudPairingLedger = "cloud-pairing-ledger";
}  // namespace item

struct StoredDevice {
  std::string publicKey;  // base64
  std::optional<std::string> deviceName;
  double pairedAt = 0;  // seconds since 1970
  std::optional<std::string> pairingNonce;  // base64
};

std::string encodeStoredDevice(const StoredDevice& device);
std::optional<StoredDevice> decodeStoredDevice(support::ByteView bytes);
StoredDevice storedDevice(const DeviceRecord& record, const std::optional<support::Bytes>& nonce);
// The record of a stored device, named by the fingerprint of its key.
std::optional<DeviceRecord> deviceRecordOf(const StoredDevice& device);

struct StoredSignKeyPair {
  std::string privateKeyJWK;  // base64 of the document
  std::string publicKeyB64;
};

std::string encodeStoredSignKeyPair(const SignKeyPair& pair);
std::optional<StoredSignKeyPair> decodeStoredSignKeyPair(support::ByteView bytes);
// The pair when the document is a usable Ed25519 key, the public key text
// decodes to 32 bytes and the document's "x" is that key; else none.
std::optional<SignKeyPair> validatedSignKeyPair(const StoredSignKeyPair& stored);

// The review deadline's text: whole seconds since 1970 (cut toward zero).
std::string deadlineText(support::Date deadline);
// Reads a deadline: the text trimmed of white space and line breaks, a
// decimal number (a fraction is read); none for anything else.
std::optional<support::Date> parseDeadline(support::ByteView text);
// The rejected review nonces: one base64 line each, joined by LF; lines that
// are empty or do not decode are skipped.
std::vector<support::Bytes> parseRejectedNonces(support::ByteView text);
// `rejected` with `nonce` appended, the oldest dropped past the store's bound,
// as the item's text.
std::string rejectedNoncesText(std::vector<support::Bytes> rejected, support::Bytes nonce);

// A fresh connector agreement key (32 raw bytes).
support::Bytes newAgreementKey();
// Whether the bytes are a usable X25519 private key.
bool isAgreementKey(support::ByteView key);
// A fresh signing key pair in the stored form (the JWK document and the base64 public key).
SignKeyPair newSigningKeyPair();

}  // namespace varn::connector::keys_detail
