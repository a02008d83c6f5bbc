/*
 * Builds the write state as a shared engine service and empties it at stop.
 */
#include "connector/requests/paseo_plan_writes.h"

#include <mutex>

namespace varn::connector {

ServiceMaker<PaseoPlanWrites> PaseoPlanWrites::maker() {
  return [](EngineCore&) { return std::make_shared<PaseoPlanWrites>(); };
}

void PaseoPlanWrites::stop() {
  std::optional<PaseoPlanWriteTask> task;
  {
    std::lock_guard guard(lock_);
    // Taken out under the lock, cancelled after it: cancelling never runs inside this mutex.
    task = std::exchange(state_.writeTask, std::nullopt);
    state_.writeTunnel.reset();
    state_.unconfirmedModes.clear();
  }
  if (task) task->task.cancel();
}

}  // namespace varn::connector
