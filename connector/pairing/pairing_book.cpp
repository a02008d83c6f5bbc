/*
 * Keeps the revocation set, the authorization epoch and the window flag in memory under one lock,
 * and reads and writes the cloud ledger through the key store. Markers loaded at start fill the
 * set, and later grants are tested against set and epoch together. Ledger changes are load, modify
 * and save steps, so they need the hello serializer, not the book's lock.
 */
#include "connector/pairing/pairing_book.h"

#include <mutex>
#include <utility>
#include <vector>

#include "connector/engine/contracts/key_store.h"
#include "connector/engine/engine_core.h"
#include "connector/scheduling/hello_serializer.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;

PairingBook::PairingBook(Needs needs) : needs_(std::move(needs)) {}

// Must build a shared object: `authorization` relies on `weak_from_this`, which yields nothing for
// a book no `shared_ptr` owns.
ServiceMaker<PairingBook> PairingBook::maker() {
  return [](EngineCore& core) {
    return std::make_shared<PairingBook>(Needs{core, core, core.helloSerializer(), core.keyStore()});
  };
}

void PairingBook::start() {
  // The key store is read before the lock is taken, so the lock covers only the merge into the
  // set.
  const std::vector<std::string> markers = needs_.keyStore->revokedMarkerDeviceIDs();
  if (markers.empty()) return;
  {
    std::lock_guard guard(lock_);
    revoked_.insert(markers.begin(), markers.end());
  }
  needs_.log.log(LogLevel::info, "pairing.device", "persistent revocation markers loaded", "revokedMarkersLoaded",
                 {{"count", public_(std::to_string(markers.size()))}});
}

bool PairingBook::isRevoked(const std::string& deviceID) const {
  std::lock_guard guard(lock_);
  return revoked_.contains(deviceID);
}

std::set<std::string> PairingBook::revokedDevices() const {
  std::lock_guard guard(lock_);
  return revoked_;
}

// Changes only the set in memory; the stored marker and the epoch are left to the caller.
void PairingBook::revoke(const std::string& deviceID) {
  std::lock_guard guard(lock_);
  revoked_.insert(deviceID);
}

void PairingBook::readmit(const std::string& deviceID) {
  std::lock_guard guard(lock_);
  revoked_.erase(deviceID);
}

std::uint64_t PairingBook::authEpoch() const {
  std::lock_guard guard(lock_);
  return authEpoch_;
}

// Ends the grants of all devices, not just one: a grant taken at epoch 4 fails `admits` once the
// epoch is 5.
void PairingBook::advanceAuthEpoch() {
  std::lock_guard guard(lock_);
  ++authEpoch_;
}

// Both conditions are read under one lock, so the answer never mixes an old epoch with a newer
// revocation set.
bool PairingBook::admits(const std::string& deviceID, std::uint64_t epoch) const {
  std::lock_guard guard(lock_);
  return authEpoch_ == epoch && !revoked_.contains(deviceID);
}

std::function<bool()> PairingBook::authorization(std::string deviceID) {
  // Fixed now, not when the test is asked, so a later epoch change turns the returned test false
  // for good. The weak pointer keeps a stored test from prolonging the book's life.
  const std::uint64_t epoch = authEpoch();
  return [weak = weak_from_this(), epoch, deviceID = std::move(deviceID)] {
    const std::shared_ptr<PairingBook> self = weak.lock();
    return self && !self->needs_.sessions.refusesHellos() && self->admits(deviceID, epoch);
  };
}

bool PairingBook::pairingWindowInvalidated() const {
  std::lock_guard guard(lock_);
  return pairingWindowInvalidated_;
}

void PairingBook::invalidatePairingWindow() {
  std::lock_guard guard(lock_);
  pairingWindowInvalidated_ = true;
}

void PairingBook::clearPairingWindowInvalidation() {
  std::lock_guard guard(lock_);
  pairingWindowInvalidated_ = false;
}

void PairingBook::setLocalDeviceName(std::optional<std::string> name) {
  std::lock_guard guard(lock_);
  localDeviceName_ = std::move(name);
}

std::optional<std::string> PairingBook::localDeviceName() const {
  std::lock_guard guard(lock_);
  return localDeviceName_;
}

CloudPairingLedger PairingBook::loadCloudPairingLedger() {
  const std::optional<support::Bytes> stored = needs_.keyStore->cloudPairingLedger();
  if (!stored) return CloudPairingLedger{};
  return CloudPairingLedger::decode(*stored);
}

support::Task<bool> PairingBook::offerCloudPairing(std::string device, support::Bytes nonce, support::Date expires,
                                                   support::Date tokenExpires) {
  HelloSerializer::Hold held = co_await needs_.hellos.hold();
  // Asked only once the serializer is held, since the answer may change while waiting for it.
  if (needs_.sessions.refusesHellos() || pairingWindowInvalidated()) co_return false;
  try {
    CloudPairingLedger ledger = loadCloudPairingLedger();
    const CloudPairingLedger::Offer offer{std::move(nonce), expires, tokenExpires};
    // A refused offer returns before the save, so nothing is written; true is returned only after
    // the save succeeded.
    if (!ledger.issue(offer, device, needs_.log.now())) co_return false;
    needs_.keyStore->saveCloudPairingLedger(ledger.encode());
    co_return true;
  } catch (const std::exception&) {
    // Reported below; the stored ledger stays as it was.
  }
  needs_.log.log(LogLevel::warning, "pairing.device", "could not persist pairing invitation",
                 "pairingOfferPersistenceFailed");
  co_return false;
}

}  // namespace varn::connector
