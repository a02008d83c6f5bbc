#pragma once
// The state of the Paseo plan and approval mode writes, engine-wide: the one
// relay write task of a device session's plan-mode requests, the one mode
// change in flight, and the modes a thread was set to that its bridge has not
// confirmed yet, kept for the tunnel they were written through (never keeping
// it alive).
//
// An engine service (connector/engine/engine_service.h), added with
// `PaseoPlanWrites::maker()`: its sections run under its own ranked mutex,
// inside the engine's state lock where a write is admitted and claimed in one
// step (their ranks' order). The engine's stop cancels the write task and
// forgets the unconfirmed modes.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "connector/engine/engine_service.h"
#include "support/ranked_mutex.h"
#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::connector {

class BridgeTunnel;

struct PaseoPlanWriteTask {
  support::Uuid id;
  support::TaskHandle<void> task;
};

struct PaseoPlanWriteState {
  std::optional<PaseoPlanWriteTask> writeTask;
  std::optional<support::Uuid> mutationInFlight;
  std::weak_ptr<BridgeTunnel> writeTunnel;  // never keeps the tunnel alive
  std::map<std::string, std::string> unconfirmedModes;  // agent id to mode id
};

class PaseoPlanWrites final : public EngineService {
 public:
  static ServiceMaker<PaseoPlanWrites> maker();

  // Runs `body` on the state under the lock; a short section that never
  // calls out.
  template <class F>
  decltype(auto) with(F&& body) {
    std::lock_guard guard(lock_);
    return std::forward<F>(body)(state_);
  }

  // Cancels the write task and forgets the unconfirmed modes.
  void stop() override;

 private:
  support::RankedMutex lock_{support::LockRank::engineConcern, "PaseoPlanWrites"};
  PaseoPlanWriteState state_;  // guarded by lock_
};

}  // namespace varn::connector
