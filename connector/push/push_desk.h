#pragma once
// The push desk: what the engine keeps for push. The slot store and the
// dispatcher the application installs, the push host key and the peer host
// id, the extractor built from the slot's privacy (its suppression memory
// with it), the window in which push is held back, the app state each device
// session reported and the visibility leases of the devices, and the tap's
// once-only record of a missing prerequisite.
//
// One ranked mutex guards it all, taken after the engine's state lock and
// never with another owner's lock; no section calls out, and the store and
// the dispatcher are awaited outside it. Safe on any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "connector/push/push.h"
#include "support/clock.h"
#include "support/ranked_mutex.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

class PushDesk {
 public:
  explicit PushDesk(std::shared_ptr<const support::Clock> clock);
  PushDesk(const PushDesk&) = delete;
  PushDesk& operator=(const PushDesk&) = delete;

  // --- what the application installs ---
  void setStore(std::shared_ptr<PushCapabilityStoring> store);
  std::shared_ptr<PushCapabilityStoring> store() const;
  void setDispatching(std::shared_ptr<PushDispatching> dispatching);
  std::shared_ptr<PushDispatching> dispatching() const;
  bool isDispatchingWired() const { return dispatching() != nullptr; }
  void setHostKey(std::optional<std::string> key);
  // The push host public key reported to devices, when set.
  std::optional<std::string> hostKey() const;
  void setIrohHostID(std::optional<std::string> hostID);
  // The host id push events of a peer-paired slot carry; none until known.
  std::optional<std::string> irohHostID() const;

  // --- the extractor built from the slot ---
  std::shared_ptr<PushEventExtractor> extractor() const;
  // Installs `built` unless an extractor is installed already (a concurrent
  // tap won); answers the one installed.
  std::shared_ptr<PushEventExtractor> installExtractor(std::shared_ptr<PushEventExtractor> built);
  // Replaces it; none makes the next tap build one from the slot.
  void replaceExtractor(std::shared_ptr<PushEventExtractor> extractor);

  // --- holding push back ---
  // Holds push back for `seconds` from now, or longer when a later end is set.
  void beginSuppression(double seconds);
  bool isSuppressionActive() const;

  // --- what the devices report ---
  void setAppState(const support::Uuid& connID, std::string state);
  void forgetAppState(const support::Uuid& connID);
  void forgetAppStates();
  std::map<support::Uuid, std::string> appStates() const;
  void noteVisibility(const std::string& device, PushVisibilityLeases::Update update);
  // A reported visibility in one section: kept unless the device holds an
  // update observed at or after it; the same update again is a repeat.
  enum class VisibilityOffer { stored, repeated, superseded };
  VisibilityOffer offerVisibility(const std::string& device, PushVisibilityLeases::Update update);
  // The device was revoked: its lease goes.
  void revokeVisibility(const std::string& device);
  // "foreground" while a device holds a foreground lease or a session
  // reported "foreground"; "unknown" otherwise.
  std::string currentDeviceAppState() const;
  // The app state a device's lease shows now (`leasedVisibility`).
  std::optional<std::string> leasedAppState(const std::string& device) const;

  // --- the push tap's record of a missing prerequisite ---
  // True the first time after a change passed every prerequisite.
  bool markMissingOnce();
  void clearMissing();

  // --- the slot as the application sees it ---
  struct SlotSummary {
    std::int64_t version = 0;
    std::string privacy;
    bool stale = false;
    friend bool operator==(const SlotSummary&, const SlotSummary&) = default;
  };
  support::Task<std::optional<SlotSummary>> slotSummary() const;

 private:
  const std::shared_ptr<const support::Clock> clock_;
  mutable support::RankedMutex lock_{support::LockRank::engineConcern, "PushDesk"};
  // guarded by lock_
  std::shared_ptr<PushCapabilityStoring> store_;
  std::shared_ptr<PushDispatching> dispatching_;
  std::optional<std::string> hostKey_;
  std::optional<std::string> irohHostID_;
  std::shared_ptr<PushEventExtractor> extractor_;
  std::optional<support::Date> suppressionUntil_;
  std::map<support::Uuid, std::string> appStates_;
  PushVisibilityLeases visibility_;
  bool missingLogged_ = false;
};

}  // namespace varn::connector
