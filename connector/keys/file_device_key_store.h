#pragma once
// The device key store as files in one directory (used when the application
// runs from an instance directory: its "keychain" folder). One file per item,
// named as the item (connector/keys/key_store_items.h), in a folder of mode
// 0700, each file of mode 0600 and written atomically:
//
//   connector-private          the raw key in base64 (UTF-8 text)
//   connector-signing          the JWK document bytes as RelayRegistration::jwkJSON wrote them
//   push-host-signing          the stored signing pair (JSON)
//   pairing-nonce, retired-nonce-<id>, review-pairing-nonce   the nonce in base64
//   device-<id>.json           the stored device (JSON)
//   revoked-<id>               the single byte "1"
//   review-pairing-deadline    whole seconds since 1970 in decimal (a fraction is read)
//   review-rejected-nonces     one base64 nonce per line, joined by LF, none after the last
//   cloud-pairing-ledger       the ledger bytes, unchanged
//
// Device ids go into file names only when they are 16 lower-case hex digits
// (`isDeviceID`): anything else could name a file outside the folder.
//
// The store holds no state and no lock: every call goes to the file system,
// and only single file writes are atomic. Reads that fail or do not decode
// read as absent. Failed writes of `upsert`, the nonce setters and the review
// rejection are logged ("connector.file-keystore"); those of
// `storePairingNonce`, `markRevoked`, a tombstone and every removal leave no
// trace.

#include <string>

#include "connector/keys/device_key_storing.h"
#include "connector/keys/directory_files.h"
#include "connector/keys/system_log.h"

namespace varn::connector {

class FileDeviceKeyStore final : public DeviceKeyManaging {
 public:
  explicit FileDeviceKeyStore(std::string directory, KeyStoreSystemLog log = systemLog());

  const std::string& directory() const { return files_.directory(); }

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
  // None for a missing file; throws std::system_error for any other failure.
  std::optional<support::Bytes> cloudPairingLedger() override;
  void saveCloudPairingLedger(support::Bytes document) override;
  std::optional<support::Bytes> reviewPairingNonce() override;
  void setReviewPairingNonce(std::optional<support::Bytes> nonce) override;
  std::optional<support::Date> reviewPairingDeadline() override;
  void setReviewPairingDeadline(std::optional<support::Date> deadline) override;
  std::vector<support::Bytes> rejectedReviewNonces() override;
  void rejectReviewPairingNonce() override;
  // The modification times of "connector-private" and "connector-signing".
  IdentityKeyDates identityKeyDates() override;

  SignKeyPair signingKeyPair() override;
  std::optional<SignKeyPair> pushSigningKeyPair() override;
  void savePushSigningKeyPair(const SignKeyPair& pair) override;
  // Removes the keys, nonces, review items and ledger, every readable
  // device's file and tombstone, and every tombstone and revocation marker;
  // the folder and every other file in it stay.
  void resetIdentity() override;

 private:
  std::optional<support::Bytes> base64Item(std::string_view name) const;
  void logFailure(std::string_view message) const;

  keys_detail::DirectoryFiles files_;
  KeyStoreSystemLog log_;
};

}  // namespace varn::connector
