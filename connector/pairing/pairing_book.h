#pragma once
// The pairing book: the state of the engine's pairing and revocation, which
// the `EnginePairing` component's roads (hello, resumable cloud pairing,
// cloud revocations) and every request that acts for a device read. The
// devices whose pairing was revoked, the authorization epoch (raised when a
// pairing changes, it ends every grant taken under an earlier one), whether
// the pairing window was invalidated, this Mac's device name, and the cloud
// pairing ledger in the key store with its queries.
//
// An engine service (connector/engine/engine_service.h): added with one
// maker (`PairingBook::maker()`), handed to its users by the composition;
// its constructor takes the engine faces it uses. When the engine starts it
// loads the key store's persistent revocation markers. Its own ranked mutex
// guards its state; ledger reads and writes run under the engine's hello
// serializer, outside that lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "connector/engine/contracts/control_services.h"
#include "connector/engine/contracts/device_revocations.h"
#include "connector/engine/engine_service.h"
#include "connector/pairing/cloud_pairing_ledger.h"
#include "support/bytes.h"
#include "support/date.h"
#include "support/ranked_mutex.h"
#include "support/task.h"

namespace varn::connector {

class DeviceKeyStoring;
class HelloSerializer;

class PairingBook final : public EngineService,
                          public CloudPairingOffering,
                          public DeviceRevocations,
                          public std::enable_shared_from_this<PairingBook> {
 public:
  // The engine faces the book uses.
  struct Needs {
    EngineLogging& log;
    EngineSessions& sessions;
    HelloSerializer& hellos;
    std::shared_ptr<DeviceKeyStoring> keyStore;
  };

  explicit PairingBook(Needs needs);
  // The one maker, for `EngineParts::services`.
  static ServiceMaker<PairingBook> maker();

  // Loads the persistent revocation markers ("revokedMarkersLoaded").
  void start() override;

  // --- revocation and the authorization epoch ---
  bool isRevoked(const std::string& deviceID) const override;
  std::set<std::string> revokedDevices() const;
  void revoke(const std::string& deviceID);
  // A device paired again is admitted again.
  void readmit(const std::string& deviceID);
  std::uint64_t authEpoch() const;
  void advanceAuthEpoch();
  // The device was authorized under `epoch` and still is: the epoch is
  // current and the device not revoked. Takes only the book's lock (may be
  // asked inside the engine's state lock).
  bool admits(const std::string& deviceID, std::uint64_t epoch) const;
  // A test of the device's authorization as it stands now: true while the
  // epoch is the one of now, the engine takes new devices and the device is
  // not revoked (false once the book is gone). Takes the state lock: never
  // asked inside it.
  std::function<bool()> authorization(std::string deviceID);

  // --- the pairing window and this Mac ---
  bool pairingWindowInvalidated() const;
  void invalidatePairingWindow();
  void clearPairingWindowInvalidation();
  void setLocalDeviceName(std::optional<std::string> name);
  std::optional<std::string> localDeviceName() const;

  // --- the cloud pairing ledger ---
  // The stored ledger (empty without one); a document that cannot be read
  // throws `support::DecodeError`.
  CloudPairingLedger loadCloudPairingLedger();
  // Records an invitation for a device slot, under the hello serializer:
  // false when the engine refuses new devices, the window was invalidated,
  // the ledger refuses the offer, or the ledger cannot be read or saved
  // ("pairingOfferPersistenceFailed"; the stored ledger stays as it was).
  support::Task<bool> offerCloudPairing(std::string device, support::Bytes nonce, support::Date expires,
                                        support::Date tokenExpires) override;

 private:
  Needs needs_;
  mutable support::RankedMutex lock_{support::LockRank::engineConcern, "PairingBook"};
  // guarded by lock_
  std::set<std::string> revoked_;
  std::uint64_t authEpoch_ = 0;
  bool pairingWindowInvalidated_ = false;
  std::optional<std::string> localDeviceName_;
};

}  // namespace varn::connector
