#pragma once
// A complete device key store kept in memory (tests, and a process that must
// keep nothing), behind one lock: every operation is one step under it, the
// creation of the key included, so two first `connectorPrivateKey` calls
// answer the same key. Nothing survives the object. Keeps the review items and
// the ledger; `identityKeyDates` answers none for both.
//
// `upsert` of a known id moves its record to the end of `deviceRecords`.
// Values handed out are copies. Thread-safe.

#include <map>
#include <mutex>
#include <set>

#include "connector/keys/device_key_storing.h"

namespace varn::connector {

class InMemoryDeviceKeyStore final : public DeviceKeyStoring {
 public:
  explicit InMemoryDeviceKeyStore(std::optional<support::Bytes> connectorPrivateKey = std::nullopt);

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
  std::optional<support::Bytes> cloudPairingLedger() override;
  void saveCloudPairingLedger(support::Bytes document) override;
  std::optional<support::Bytes> reviewPairingNonce() override;
  void setReviewPairingNonce(std::optional<support::Bytes> nonce) override;
  std::optional<support::Date> reviewPairingDeadline() override;
  void setReviewPairingDeadline(std::optional<support::Date> deadline) override;
  std::vector<support::Bytes> rejectedReviewNonces() override;
  void rejectReviewPairingNonce() override;

 private:
  std::mutex lock_;
  // guarded by lock_
  std::optional<support::Bytes> privateKey_;
  std::vector<DeviceRecord> records_;
  std::optional<support::Bytes> nonce_;
  std::optional<support::Bytes> reviewNonce_;
  std::optional<support::Date> reviewDeadline_;
  std::vector<support::Bytes> rejectedReviews_;
  std::map<std::string, support::Bytes> recordNonces_;
  std::optional<support::Bytes> cloudLedger_;
  std::set<std::string> revokedMarkers_;
};

}  // namespace varn::connector
