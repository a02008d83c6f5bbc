// Retirement of connector leg generations and of sessions' scheduled work:
// what belongs to a leg or a session goes with it (queued frames and work,
// queued writes, cancel fan-outs).

#include "connector/engine/engine_core.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/transports/engine_transports.h"
#include "connector/engine/transports/transports_internal.h"
#include "connector/model/work_records.h"
#include "connector/scheduling/outbound_send_order.h"
#include "connector/scheduling/transport_scheduler.h"
#include "support/task_handle.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;
using namespace transports_detail;

// Takes a leg, or one session's scheduled work, out of use. The leg is swapped out and its
// generation raised in one locked step, so a second call with the same number finds a mismatch and
// does nothing. Only the call that won goes on to clear idle send tasks, scheduler work and cancel
// fan-outs. The ordered send queue is retired in a launched task, because that step has to be
// awaited.
void EngineTransports::retireLegIfCurrent(std::uint64_t legGeneration, bool close) {
  std::shared_ptr<RelayLeg> leg;
  const bool current = core_.withLegs([&](LegBox& legs) {
    if (legs.generation != legGeneration) return false;
    leg = std::exchange(legs.leg, nullptr);
    ++legs.generation;
    return true;
  });
  if (!current) return;
  dropIdleSendTasks();
  core_.scheduler().retireLeg();
  core_.scheduler().armExpiry();
  cancelFans_.drop(std::nullopt, std::nullopt);

  // The launched task holds the engine weakly, so waiting to run doesn't keep it alive.
  std::weak_ptr<EngineCore> weak = core_.weak_from_this();
  core_.launch([weak, legGeneration]() -> support::Task<void> {
    auto core = weak.lock();
    if (!core) co_return;
    const OutboundSendOrder::Retirement retired = co_await core->outboundOrder().retire(legGeneration);
    // Logs only when something was cut off: with 0 queued and nothing in flight it stays silent.
    if (retired.queuedCount == 0 && !retired.inFlightPriority) co_return;
    observability::LogFields fields{
        {"legGeneration", public_(decimal(static_cast<std::int64_t>(legGeneration)))},
        {"queuedCount", public_(decimal(retired.queuedCount))},
        {"knownQueuedBytes", public_(decimal(retired.knownQueuedBytes))},
    };
    if (retired.oldestQueuedMs) fields.emplace("oldestQueuedMs", public_(decimal(*retired.oldestQueuedMs)));
    if (retired.inFlightPriority) {
      fields.emplace("inFlightPriority", public_(std::string(support::rawValue(*retired.inFlightPriority))));
    }
    core->log(LogLevel::info, "relay.data", "send queue at leg retirement", "downlinkQueueRetired",
              std::move(fields));
  });
  // The lambda's own shared pointer keeps the leg alive until its close has run.
  if (close && leg) {
    core_.launch([leg]() -> support::Task<void> { co_await leg->close(); });
  }
}

void EngineTransports::retireSchedulerSession(const support::Uuid& connID,
                                              const std::optional<support::Uuid>& sessionGeneration) {
  core_.scheduler().retireSession(connID, sessionGeneration);
  core_.scheduler().armExpiry();
  cancelFans_.drop(connID, sessionGeneration);
}

std::optional<support::TaskHandle<void>> EngineTransports::retireControlReplayWork(const support::Uuid& connID) {
  return core_.withState([&](EngineBox& box) -> std::optional<support::TaskHandle<void>> {
    // A device that is already back under this id keeps its replay work, so the caller must remove
    // the old session first.
    if (box.sessions.count(connID) != 0) return std::nullopt;
    auto it = box.controlReplayWork.find(connID);
    if (it == box.controlReplayWork.end()) return std::nullopt;
    // Moved out before the erase destroys the entry; the caller gets the handle and can cancel it
    // outside the state lock.
    std::optional<support::TaskHandle<void>> task = std::move(it->second.task);
    box.controlReplayWork.erase(it);
    return task;
  });
}

}  // namespace varn::connector
