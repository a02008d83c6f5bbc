// Retained bytes per session and per process, the raw frame verdict, and the
// count of queued replies per running work item.

#include "connector/scheduling/transport_scheduler.h"
#include "connector/scheduling/transport_scheduler_state.h"

namespace varn::connector {

using support::Uuid;

// Keeps running totals of retained bytes, one per connection and one for the process, and reports
// a fault when a charge leaves either above its budget. A charge is added first and judged
// afterwards, so its bytes stay counted even when a fault comes back, until they are released.
// Fault markers hold back repeats for the same generation until a rearming release brings the
// total within budget again. The queued result count is kept on the work's watch, so that the
// watch can outlive the execution until the last result is released.
std::optional<RetainFault> TransportScheduler::State::chargeLocked(const Uuid& connID,
                                                                   const std::optional<Uuid>& sessionGeneration,
                                                                   std::uint64_t legGeneration, std::int64_t bytes) {
  // Zero or negative bytes report nothing, even while a total is already over budget.
  if (bytes < 1) return std::nullopt;
  std::int64_t& session = spareSessionBytes.entry(sessionBytes, connID);
  session += bytes;
  processBytes += bytes;
  return chargedLocked(connID, session, sessionGeneration, legGeneration);
}

// Judges the new totals, not the step: with a session budget of 100, a charge from 90 to 100
// passes and one to 101 faults. An empty result does not prove that the totals are within budget,
// since a marker may have held the fault back. When both budgets report, the process fault is the
// one returned.
std::optional<RetainFault> TransportScheduler::State::chargedLocked(const Uuid& connID, std::int64_t session,
                                                                    const std::optional<Uuid>& sessionGeneration,
                                                                    std::uint64_t legGeneration) {
  std::optional<RetainFault> fault;
  if (session > policy.sessionRetainedBytes) {
    const auto marker = sessionFaultGeneration.find(connID);
    if (!sessionGeneration) {
      // A charge naming no generation reports only while no marker exists; the
      // random marker it leaves differs from every session generation.
      if (marker == sessionFaultGeneration.end()) {
        sessionFaultGeneration.emplace(connID, Uuid::random());
        fault = RetainFaultSession{connID, std::nullopt};
      }
    } else if (marker == sessionFaultGeneration.end() || marker->second != *sessionGeneration) {
      // One marker per connection: a new generation overwrites the previous one and so gets its
      // own report.
      sessionFaultGeneration[connID] = *sessionGeneration;
      fault = RetainFaultSession{connID, sessionGeneration};
    }
  }
  if (processBytes > policy.processRetainedBytes &&
      (!processFaultGeneration || *processFaultGeneration != legGeneration)) {
    processFaultGeneration = legGeneration;
    fault = RetainFaultProcess{};  // the session marker written above stays
  }
  return fault;
}

// With `rearm`, markers go once their total is back within budget, so the next crossing is
// reported again. A connection without an account counts as having 0 remaining.
void TransportScheduler::State::releaseLocked(const Uuid& connID, std::int64_t bytes, bool rearm) {
  if (bytes <= 0) return;
  std::int64_t remaining = 0;
  if (const auto it = sessionBytes.find(connID); it != sessionBytes.end()) {
    // Clamped: an account of 30 that releases 50 ends at 0, and its entry is removed.
    remaining = std::max<std::int64_t>(0, it->second - bytes);
    if (remaining == 0) {
      spareSessionBytes.erase(sessionBytes, it);
    } else {
      it->second = remaining;
    }
  }
  processBytes = std::max<std::int64_t>(0, processBytes - bytes);
  if (!rearm) return;
  // The marker maps are empty but after a crossed budget: not hashed then.
  if (remaining <= policy.sessionRetainedBytes && !sessionFaultGeneration.empty()) sessionFaultGeneration.erase(connID);
  if (processBytes <= policy.processRetainedBytes) processFaultGeneration.reset();
}

// Swaps one charge for another with a single lookup. An account of 80 moving from 50 to 70 becomes
// 80 - 50 + 70 = 100, and only that end value is judged. No marker is cleared in between, so a
// move that stays over budget is not reported twice for one generation.
std::optional<RetainFault> TransportScheduler::State::moveChargeLocked(const Uuid& connID, std::int64_t from,
                                                                       const std::optional<Uuid>& sessionGeneration,
                                                                       std::uint64_t legGeneration, std::int64_t to) {
  const auto it = from > 0 && to > 0 ? sessionBytes.find(connID) : sessionBytes.end();
  if (it == sessionBytes.end()) {
    // Nothing of the session's to keep: the two steps as they are.
    releaseLocked(connID, from, false);
    return chargeLocked(connID, sessionGeneration, legGeneration, to);
  }
  // The release's clamps at zero, then the charge on what is left.
  it->second = std::max<std::int64_t>(0, it->second - from) + to;
  processBytes = std::max<std::int64_t>(0, processBytes - from) + to;
  return chargedLocked(connID, it->second, sessionGeneration, legGeneration);
}

void TransportScheduler::State::removeWatchLocked(const Uuid& workID) { removeWatchLocked(workID, watches.find(workID)); }

void TransportScheduler::State::removeWatchLocked(const Uuid& workID, Watches::iterator it) {
  if (it != watches.end()) {
    // A fired watch is no longer in the index; removing its instant again could take out that of
    // another watch enqueued at the same moment.
    if (!it->second.fired) watchDue.remove(it->second.enqueuedAt);
    spareWatches.erase(watches, it);
  }
  // Done even when `it` is end(), so that the id does not linger in the set.
  if (!invalidWork.empty()) invalidWork.erase(workID);
}

// A watch with queued results is only flagged here; releaseQueuedResultLocked removes it with the
// last of them.
void TransportScheduler::State::finishExecutionLocked(const Uuid& workID) {
  const auto it = watches.find(workID);
  if (it != watches.end() && it->second.queuedResults > 0) {
    it->second.executionFinished = true;
    return;
  }
  removeWatchLocked(workID, it);
}

RawDecision TransportScheduler::admitRaw(const Uuid& connID, const std::optional<Uuid>& sessionGeneration,
                                         std::uint64_t legGeneration, std::int64_t bytes) {
  std::lock_guard guard(state_->lock);
  // Checked before charging, so an oversized frame changes neither totals nor markers. A frame of
  // exactly the maximum goes on.
  if (bytes > state_->policy.maxFrameBytes) return RawDecisionOversize{};
  if (auto fault = state_->chargeLocked(connID, sessionGeneration, legGeneration, bytes)) {
    // Not rearmed: that could clear the marker this charge has just set, and the next frame over
    // budget would report the same fault again.
    state_->releaseLocked(connID, bytes, false);
    return RawDecisionFault{std::move(*fault)};
  }
  return RawDecisionKeep{};
}

bool TransportScheduler::State::retainQueuedResultLocked(const Uuid& workID) {
  const auto it = watches.find(workID);
  // On false nothing was counted, so the caller has no release to make.
  if (it == watches.end() || workInvalidLocked(workID)) return false;
  ++it->second.queuedResults;
  return true;
}

// With two results queued when the execution ends, the first release leaves the count at 1 and the
// watch in place; the second brings it to 0 and removes the watch. Surplus releases are ignored,
// so the count never goes negative.
void TransportScheduler::State::releaseQueuedResultLocked(const Uuid& workID) {
  const auto it = watches.find(workID);
  if (it == watches.end() || it->second.queuedResults <= 0) return;
  --it->second.queuedResults;
  // No expiry ask: a watch taken away leaves the installed task current.
  if (it->second.queuedResults == 0 && it->second.executionFinished) removeWatchLocked(workID, it);  // found once
}

bool TransportScheduler::retainQueuedResult(const Uuid& workID) {
  std::lock_guard guard(state_->lock);
  return state_->retainQueuedResultLocked(workID);
}

void TransportScheduler::releaseQueuedResult(const Uuid& workID) {
  std::lock_guard guard(state_->lock);
  state_->releaseQueuedResultLocked(workID);
}

}  // namespace varn::connector
