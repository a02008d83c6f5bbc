#pragma once
// The device key store as generic-password items of one keychain service
// ("varn-tolm.connector.keys" in the application), through identity/'s
// Secret Service store: one item per item name of key_store_items.h, the name
// as the account. Contents:
//
//   connector-private          the raw key in base64 (UTF-8 text)
//   connector-signing, push-host-signing   the stored signing pair (JSON)
//   pairing-nonce, retired-nonce-<id>, review-pairing-nonce   the nonce's raw bytes
//   device-<id>                the stored device (JSON; no ".json" ending)
//   revoked-<id>               the single byte "1"
//   review-pairing-deadline    whole seconds since 1970 in decimal
//   review-rejected-nonces     one base64 nonce per line, joined by LF
//   cloud-pairing-ledger       the ledger bytes, unchanged
//
// Beyond the file store it records the fingerprint of every agreement key it
// makes in the lineage, reports failed writes to the system log
// ("connector.keychain", fault level) and, when given, to the application's
// log sink (a "keychainWriteFault" record of "pairing.device" with the fields
// "account" and "status"), and checks a stored signing pair before using it.
// It keeps the review pairing nonce, its deadline and the rejected ones as
// the file store does, so a review code offered in a normal launch survives
// a restart.
//
// A write replaces the secret of an existing item (its creation date stays)
// or adds the item. Keychain failures reach the callers that fail as
// `identity::StatusError<KeychainError>` with the keychain status.
//
// No state of its own and no lock; every call goes to the keyring (calls of
// the process are serialised there).

#include <memory>
#include <string>

#include "connector/keys/device_key_storing.h"
#include "connector/keys/system_log.h"

namespace varn::identity {
class KeychainCredentialStore;
}

namespace varn::observability {
class LogSink;
}

namespace varn::support {
class Clock;
}

namespace varn::connector {

// The cleanup of a keychain service that another owner shares: never
// possible here (`cleanupOwnedService` always fails with `ownerUnavailable`).
VARN_ENUM(OwnedKeychainCleanupError, ownerUnavailable, inventoryChanged, itemsRemain)

// Where the fingerprints of new agreement keys are recorded (the
// application's lineage store).
class ConnectorLineageRecording {
 public:
  virtual ~ConnectorLineageRecording() = default;
  virtual void record(std::string_view publicKeyFingerprint) = 0;
};

class KeychainDeviceKeyStore final : public DeviceKeyManaging {
 public:
  struct Options {
    std::shared_ptr<observability::LogSink> log;
    std::shared_ptr<ConnectorLineageRecording> lineage;
    KeyStoreSystemLog systemLog = connector::systemLog();
  };

  KeychainDeviceKeyStore(std::string service, Options options);
  ~KeychainDeviceKeyStore() override;

  const std::string& service() const;

  support::Bytes connectorPrivateKey() override;
  std::vector<DeviceRecord> deviceRecords() override;
  void upsert(const DeviceRecord& device) override;
  void remove(const std::string& deviceID) override;
  std::optional<support::Bytes> pendingPairingNonce() override;
  void setPendingPairingNonce(std::optional<support::Bytes> nonce) override;
  std::optional<support::Bytes> pairingNonce(const std::string& deviceID) override;
  void storePairingNonce(const std::string& deviceID, support::ByteView nonce) override;
  void markRevoked(const std::string& deviceID) override;
  std::vector<std::string> revokedMarkerDeviceIDs() override;
  void clearRevokedMarker(const std::string& deviceID) override;
  // None when the item does not exist; throws with the keychain's status
  // when the keychain refuses the read.
  std::optional<support::Bytes> cloudPairingLedger() override;
  void saveCloudPairingLedger(support::Bytes document) override;
  std::optional<support::Bytes> reviewPairingNonce() override;
  void setReviewPairingNonce(std::optional<support::Bytes> nonce) override;
  std::optional<support::Date> reviewPairingDeadline() override;
  void setReviewPairingDeadline(std::optional<support::Date> deadline) override;
  std::vector<support::Bytes> rejectedReviewNonces() override;
  void rejectReviewPairingNonce() override;
  // The creation dates of "connector-private" and "connector-signing".
  IdentityKeyDates identityKeyDates() override;

  SignKeyPair signingKeyPair() override;
  std::optional<SignKeyPair> pushSigningKeyPair() override;
  void savePushSigningKeyPair(const SignKeyPair& pair) override;
  // Deletes the agreement key, the pending nonce, the ledger, the review
  // items and every device, tombstone and revocation item; the signing key
  // pairs survive.
  void resetIdentity() override;
  // Always fails with `OwnedKeychainCleanupError::ownerUnavailable`.
  void cleanupOwnedService();

 private:
  std::optional<support::Bytes> read(std::string_view account) const;
  void write(std::string_view account, support::ByteView data) const;
  void erase(std::string_view account) const;
  std::vector<std::string> accounts(std::string_view prefix) const;
  void writeFault(std::string message, std::string account, std::string status) const;

  std::unique_ptr<identity::KeychainCredentialStore> items_;
  Options options_;
};

}  // namespace varn::connector
