/*
 * Holds the store's items in plain members and answers every call under one mutex. That mutex is
 * not recursive, so the methods work on the members directly; calling another locking method while
 * holding it could deadlock. Records and pairing nonces are kept apart, in `records_` and
 * `recordNonces_`, so changing one leaves the other as it was.
 */
#include "connector/keys/in_memory_device_key_store.h"

#include <algorithm>

#include "connector/keys/key_store_items.h"

namespace varn::connector {

InMemoryDeviceKeyStore::InMemoryDeviceKeyStore(std::optional<support::Bytes> connectorPrivateKey)
    : privateKey_(std::move(connectorPrivateKey)) {}

support::Bytes InMemoryDeviceKeyStore::connectorPrivateKey() {
  std::lock_guard guard(lock_);
  // A key passed to the constructor is used as it is; otherwise one is made on first use and kept.
  if (!privateKey_) privateKey_ = keys_detail::newAgreementKey();
  return *privateKey_;
}

std::vector<DeviceRecord> InMemoryDeviceKeyStore::deviceRecords() {
  std::lock_guard guard(lock_);
  return records_;
}

void InMemoryDeviceKeyStore::upsert(const DeviceRecord& device) {
  // Checked before the lock and before any change, so a bad id throws with the store untouched.
  requireDeviceID(device.deviceID());
  std::lock_guard guard(lock_);
  std::erase_if(records_, [&](const DeviceRecord& r) { return r.deviceID() == device.deviceID(); });
  records_.push_back(device);
}

void InMemoryDeviceKeyStore::remove(const std::string& deviceID) {
  requireDeviceID(deviceID);
  std::lock_guard guard(lock_);
  // Leaves the entry in `recordNonces_`, so `pairingNonce` still answers for a removed device, as
  // the tombstone does in the file store.
  std::erase_if(records_, [&](const DeviceRecord& r) { return r.deviceID() == deviceID; });
}

std::optional<support::Bytes> InMemoryDeviceKeyStore::pendingPairingNonce() {
  std::lock_guard guard(lock_);
  return nonce_;
}

void InMemoryDeviceKeyStore::setPendingPairingNonce(std::optional<support::Bytes> nonce) {
  std::lock_guard guard(lock_);
  nonce_ = std::move(nonce);
}

std::optional<support::Bytes> InMemoryDeviceKeyStore::pairingNonce(const std::string& deviceID) {
  std::lock_guard guard(lock_);
  auto it = recordNonces_.find(deviceID);
  if (it == recordNonces_.end()) return std::nullopt;
  return it->second;
}

void InMemoryDeviceKeyStore::storePairingNonce(const std::string& deviceID, support::ByteView nonce) {
  requireDeviceID(deviceID);
  std::lock_guard guard(lock_);
  // Needs no record for the id, and a second nonce replaces the first.
  recordNonces_.insert_or_assign(deviceID, support::Bytes(nonce.begin(), nonce.end()));
}

void InMemoryDeviceKeyStore::markRevoked(const std::string& deviceID) {
  requireDeviceID(deviceID);
  std::lock_guard guard(lock_);
  revokedMarkers_.insert(deviceID);
}

std::vector<std::string> InMemoryDeviceKeyStore::revokedMarkerDeviceIDs() {
  std::lock_guard guard(lock_);
  // The set gives each id once, in ascending order, however often it was marked.
  return {revokedMarkers_.begin(), revokedMarkers_.end()};
}

void InMemoryDeviceKeyStore::clearRevokedMarker(const std::string& deviceID) {
  std::lock_guard guard(lock_);
  revokedMarkers_.erase(deviceID);
}

std::optional<support::Bytes> InMemoryDeviceKeyStore::cloudPairingLedger() {
  std::lock_guard guard(lock_);
  return cloudLedger_;
}

void InMemoryDeviceKeyStore::saveCloudPairingLedger(support::Bytes document) {
  std::lock_guard guard(lock_);
  cloudLedger_ = std::move(document);
}

std::optional<support::Bytes> InMemoryDeviceKeyStore::reviewPairingNonce() {
  std::lock_guard guard(lock_);
  return reviewNonce_;
}

void InMemoryDeviceKeyStore::setReviewPairingNonce(std::optional<support::Bytes> nonce) {
  std::lock_guard guard(lock_);
  reviewNonce_ = std::move(nonce);
}

std::optional<support::Date> InMemoryDeviceKeyStore::reviewPairingDeadline() {
  std::lock_guard guard(lock_);
  return reviewDeadline_;
}

void InMemoryDeviceKeyStore::setReviewPairingDeadline(std::optional<support::Date> deadline) {
  std::lock_guard guard(lock_);
  reviewDeadline_ = deadline;
}

std::vector<support::Bytes> InMemoryDeviceKeyStore::rejectedReviewNonces() {
  std::lock_guard guard(lock_);
  return rejectedReviews_;
}

void InMemoryDeviceKeyStore::rejectReviewPairingNonce() {
  std::lock_guard guard(lock_);
  if (reviewNonce_) {
    rejectedReviews_.push_back(*reviewNonce_);
    // A call adds at most one entry, so dropping one from the front is enough to hold the limit,
    // and the oldest rejection goes first.
    if (rejectedReviews_.size() > maximumRejectedReviewNonces) rejectedReviews_.erase(rejectedReviews_.begin());
  }
  // Both are cleared even when no nonce was pending, so no deadline stays behind without its
  // nonce.
  reviewNonce_.reset();
  reviewDeadline_.reset();
}

}  // namespace varn::connector
