// Retirement of a session's or the whole leg's queued work. Running work, its
// watches, holds and slots are left alone and end through their normal path;
// no callback of a removed item runs.

#include "connector/scheduling/transport_scheduler.h"
#include "connector/scheduling/transport_scheduler_state.h"

namespace varn::connector {

using support::Uuid;

// Takes queued work out of the lanes and gives its retained bytes back, for one connection, one of
// its session generations, or all connections. Under one hold of the lock, the queues, their due
// instants and the byte accounts change together, so that no other holder sees them disagree.
// Expiry and the idle workers are seen to only after the lock is let go. The hello helpers at the
// end serve both ways of retiring and clear a hello's id from each table that tracks it.
void TransportScheduler::retireSession(const Uuid& connID, const std::optional<Uuid>& sessionGeneration) {
  State& s = *state_;
  {
    std::lock_guard guard(s.lock);
    // Without a generation, everything of the connection matches.
    const auto matches = [&](const Uuid& itemConn, const Uuid& itemGeneration) {
      return itemConn == connID && (!sessionGeneration || itemGeneration == *sessionGeneration);
    };
    // Queued hellos carry no session generation, so they go only when the whole connection is
    // retired.
    if (!sessionGeneration) {
      s.cancelHelloLocked(connID);
      s.releaseQueuedHelloLocked(connID);
      s.ingressReady.erase(connID);
    } else if (const auto ready = s.ingressReady.find(connID);
               ready != s.ingressReady.end() && ready->second == *sessionGeneration) {
      s.ingressReady.erase(ready);
    }
    // Sums the bytes from the business, ingress and side queues for a single release; all of them
    // belong to `connID`.
    std::int64_t total = 0;
    for (const auto& record : s.business.takeIf([&](const BusinessRecord& record) {
           return matches(record.ticket.connID, record.ticket.sessionGeneration);
         })) {
      total += record.bytes;
    }
    if (const auto list = s.ingress.find(connID); list != s.ingress.end()) {
      // Rebuilding the list keeps the remaining items in arrival order.
      std::deque<ScheduledIngress> kept;
      for (auto& item : list->second) {
        if (matches(item.connID, item.sessionGeneration)) {
          s.ingressDue.remove(item.enqueuedAt);
          total += item.bytes;
        } else {
          kept.push_back(std::move(item));
        }
      }
      if (kept.empty()) {
        s.ingress.erase(list);
      } else {
        list->second.swap(kept);
      }
    }
    for (State::SideLane* lane : {&s.cancels, &s.notices}) {
      std::deque<SideWork> kept;
      for (auto& work : lane->queue) {
        if (matches(work.ticket.connID, work.ticket.sessionGeneration)) {
          lane->due.remove(work.enqueuedAt);
          total += work.bytes;
        } else {
          kept.push_back(std::move(work));
        }
      }
      lane->queue.swap(kept);
    }
    s.releaseLocked(connID, total, true);
    // The release above does not cover this: it returns early when the total is 0, and keeps the
    // marker while other bytes hold the session over budget. A marker left by another generation
    // stays when only one generation is retired.
    if (const auto marker = s.sessionFaultGeneration.find(connID);
        marker != s.sessionFaultGeneration.end() && (!sessionGeneration || marker->second == *sessionGeneration)) {
      s.sessionFaultGeneration.erase(marker);
    }
  }
  s.armExpiry(false);
  s.stopIdleBusinessWorkers(false);
}

void TransportScheduler::retireLeg() {
  State& s = *state_;
  {
    std::lock_guard guard(s.lock);
    std::vector<std::pair<Uuid, std::int64_t>> businessBytes;
    // The connection and byte count are copied out first, because clear() destroys the records.
    for (const auto& [position, record] : s.business.records()) {
      businessBytes.emplace_back(record.ticket.connID, record.bytes);
    }
    s.business.clear();
    std::vector<ScheduledIngress> items;
    for (auto& [conn, list] : s.ingress) {
      for (auto& item : list) items.push_back(std::move(item));
    }
    s.ingress.clear();
    s.ingressReady.clear();
    // No ingress item is left, so the index is replaced whole instead of being emptied instant by
    // instant.
    s.ingressDue = DueIndex{};
    for (const auto& [conn, bytes] : businessBytes) s.releaseLocked(conn, bytes, true);
    for (const auto& item : items) s.releaseLocked(item.connID, item.bytes, true);
    s.releaseQueuedHellosLocked();
    // Queued hellos were forgotten just above, cancelled marks included, so only ids still live
    // after that are marked here.
    for (const auto& [conn, helloID] : s.helloLive) s.cancelledHellos.insert(helloID);
    s.helloLive.clear();
    s.releaseSideLocked(s.cancels, std::nullopt);
    s.releaseSideLocked(s.notices, std::nullopt);
    // Unconditional, whereas releaseLocked resets this marker only for a positive release that
    // ends within budget.
    s.processFaultGeneration.reset();
  }
  s.armExpiry(false);
  s.stopIdleBusinessWorkers(false);
}

// Without a `connID`, the whole lane is emptied. Each item's bytes go back to its own connection,
// after the queue has been swapped.
void TransportScheduler::State::releaseSideLocked(SideLane& lane, const std::optional<Uuid>& connID) {
  std::deque<SideWork> kept;
  std::vector<SideWork> removed;
  for (auto& work : lane.queue) {
    if (!connID || work.ticket.connID == *connID) {
      lane.due.remove(work.enqueuedAt);
      removed.push_back(std::move(work));
    } else {
      kept.push_back(std::move(work));
    }
  }
  lane.queue.swap(kept);
  for (const auto& work : removed) releaseLocked(work.ticket.connID, work.bytes, true);
}

// The ids are collected first and forgotten once the queue no longer holds their records.
void TransportScheduler::State::releaseQueuedHelloLocked(const Uuid& connID) {
  std::vector<Uuid> ids;
  std::deque<HelloRecord> kept;
  for (auto& record : hellos) {
    if (record.connID == connID) {
      ids.push_back(record.id);
    } else {
      kept.push_back(std::move(record));
    }
  }
  hellos.swap(kept);
  for (const auto& id : ids) forgetQueuedHelloLocked(id);
}

void TransportScheduler::State::releaseQueuedHellosLocked() {
  std::vector<Uuid> ids;
  for (const auto& record : hellos) ids.push_back(record.id);
  hellos.clear();
  for (const auto& id : ids) forgetQueuedHelloLocked(id);
}

// Tables that lack the id are skipped, so forgetting a hello twice releases its bytes once.
void TransportScheduler::State::forgetQueuedHelloLocked(const Uuid& helloID) {
  if (const auto clock = helloClocks.find(helloID); clock != helloClocks.end()) {
    // Must come before the erase below, as it is handed a reference into that entry.
    dropHelloClockLocked(helloID, clock->second);
    // The connection's live entry may name a different hello, which must stay.
    if (const auto live = helloLive.find(clock->second.connID); live != helloLive.end() && live->second == helloID) {
      helloLive.erase(live);
    }
    helloClocks.erase(clock);
  }
  cancelledHellos.erase(helloID);
  helloClosed.erase(helloID);
  if (const auto held = helloHeld.find(helloID); held != helloHeld.end()) {
    // Copied out, because erasing the entry destroys the pair that the release still needs.
    const auto [conn, bytes] = held->second;
    helloHeld.erase(held);
    releaseLocked(conn, bytes, true);
  }
}

}  // namespace varn::connector
