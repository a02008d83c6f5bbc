#pragma once
// The device key store: what the connector keeps about itself and the devices
// paired with it. `DeviceKeyStoring` is the engine's view (pairing, hello and
// revocation call it); `DeviceKeyManaging` adds the connector's own signing
// keys, which the application and the relay enrolment use. Three stores
// implement both: files in a directory (file_device_key_store.h), keychain
// items (keychain_device_key_store.h) and memory (in_memory_device_key_store.h).
//
// Operations 1 to 11 every store implements; 12 to 20 have defaults that a
// store keeps when it does not offer the feature. None is asynchronous; only
// `connectorPrivateKey`, the two ledger operations and the managing
// operations that say so fail. Every other operation reports nothing to its
// caller: a persistent store that cannot complete one logs it itself.
//
// Device ids: a store names a device only by its id, the 16 lower-case hex
// digits of `DeviceRecord::fingerprint`; the persistent stores put it into
// file and item names. Any other text is refused: reads answer nothing, and
// writes throw `DeviceKeyStoreError::invalidDeviceID` and change nothing
// (`isDeviceID`).
//
// Secrets (keys, nonces, the ledger) are never logged. Thread-safety: each
// store says; the engine calls its store from many tasks at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connector/model/device_record.h"
#include "connector/transport/relay_registration.h"
#include "support/bytes.h"
#include "support/date.h"
#include "support/enum_names.h"
#include "support/error.h"

namespace varn::connector {

// `unsupported`: the default `saveCloudPairingLedger`. `invalidDeviceID`: a
// device id that is not 16 lower-case hex digits.
VARN_ENUM(DeviceKeyStoreError, unsupported, invalidDeviceID)

// The error of the persistent stores: `status` carries a keychain status
// (thrown as `identity::StatusError<KeychainError>`); `identityLost` means
// devices are still paired but the connector's agreement key cannot be read
// or is gone (a plain `support::Error`).
VARN_ENUM(KeychainError, status, identityLost)

// Whether `text` is a device id: exactly 16 characters of 0-9 and a-f.
bool isDeviceID(std::string_view text);
// Throws `invalidDeviceID` unless `isDeviceID(text)`.
void requireDeviceID(std::string_view text);

// When the connector's agreement key and signing key were stored.
struct IdentityKeyDates {
  std::optional<support::Date> pairing;
  std::optional<support::Date> signing;
  friend bool operator==(const IdentityKeyDates&, const IdentityKeyDates&) = default;
};

class DeviceKeyStoring {
 public:
  virtual ~DeviceKeyStoring() = default;

  // 1. The connector's raw 32-byte X25519 private key. A store that holds
  // none makes, keeps and answers one; fails when it can neither read nor
  // make one (`identityLost` when devices are paired but the key is gone).
  virtual support::Bytes connectorPrivateKey() = 0;
  // 2. Every paired device that can be read, at most one per id.
  virtual std::vector<DeviceRecord> deviceRecords() = 0;
  // 3. Stores the record under its id, keeping the pairing nonce known for it.
  virtual void upsert(const DeviceRecord& device) = 0;
  // 4. Deletes the record; its pairing nonce stays readable (its tombstone).
  virtual void remove(const std::string& deviceID) = 0;
  // 5., 6. The nonce of the pairing code on offer; none clears it.
  virtual std::optional<support::Bytes> pendingPairingNonce() = 0;
  virtual void setPendingPairingNonce(std::optional<support::Bytes> nonce) = 0;
  // 7. The nonce the device paired with (its record's, else its tombstone's).
  virtual std::optional<support::Bytes> pairingNonce(const std::string& deviceID) = 0;
  // 8. Puts the nonce into the device's existing record (nothing without one).
  virtual void storePairingNonce(const std::string& deviceID, support::ByteView nonce) = 0;
  // 9.-11. Revocation markers that outlive the process.
  virtual void markRevoked(const std::string& deviceID) = 0;
  virtual std::vector<std::string> revokedMarkerDeviceIDs() = 0;
  virtual void clearRevokedMarker(const std::string& deviceID) = 0;

  // 12., 13. The cloud pairing ledger document, stored unchanged. Default:
  // none, and every save fails with `unsupported`.
  virtual std::optional<support::Bytes> cloudPairingLedger() { return std::nullopt; }
  virtual void saveCloudPairingLedger(support::Bytes document) {
    (void)document;
    support::raise(DeviceKeyStoreError::unsupported, "this key store keeps no cloud pairing ledger");
  }
  // 14.-19. The review pairing nonce, its deadline and the review nonces
  // rejected so far (oldest first, at most `maximumRejectedReviewNonces`,
  // the oldest dropped). Defaults: none, none, empty, and setters and the
  // rejection that do nothing.
  virtual std::optional<support::Bytes> reviewPairingNonce() { return std::nullopt; }
  virtual void setReviewPairingNonce(std::optional<support::Bytes> nonce) { (void)nonce; }
  virtual std::optional<support::Date> reviewPairingDeadline() { return std::nullopt; }
  virtual void setReviewPairingDeadline(std::optional<support::Date> deadline) { (void)deadline; }
  virtual std::vector<support::Bytes> rejectedReviewNonces() { return {}; }
  // Appends the review nonce (when one is held) to the rejected ones, then
  // clears the review nonce and its deadline.
  virtual void rejectReviewPairingNonce() {}
  // 20. Default: both none.
  virtual IdentityKeyDates identityKeyDates() { return {}; }

  // The rejected review nonces a store keeps: a hello naming one is refused
  // for as long as it is kept, so the bound only has to outlast the review
  // codes a user plausibly rejects.
  static constexpr std::size_t maximumRejectedReviewNonces = 64;
};

class DeviceKeyManaging : public DeviceKeyStoring {
 public:
  // The connector's Ed25519 signing key pair. If none is stored, or the
  // stored one cannot be used, a new pair is made, stored and returned;
  // fails if it cannot be stored.
  virtual SignKeyPair signingKeyPair() = 0;
  // The saved push-host key pair if usable; never creates one.
  virtual std::optional<SignKeyPair> pushSigningKeyPair() = 0;
  // Stores the push-host key pair; fails when it cannot.
  virtual void savePushSigningKeyPair(const SignKeyPair& pair) = 0;
  // Deletes the connector's identity and pairing items (each store says which).
  virtual void resetIdentity() = 0;
};

}  // namespace varn::connector
