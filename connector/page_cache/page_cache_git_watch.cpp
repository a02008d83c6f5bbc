// Git watch signals (per-path windows_ that let a burst settle, then refresh
// the path in every ecosystem that lists it) and the eviction of idle git
// query slots under the trial capacities.

#include <algorithm>
#include <utility>

#include "connector/page_cache/page_cache_core.h"

namespace varn::connector {

// Turns watch signals into git refreshes and keeps stored query slots within two optional
// capacities. Signals are counted per path and served by one window task, which waits, takes the
// count and refreshes the path in one ecosystem after another. Slots are classed as active,
// retained or idle by the state they carry, and eviction takes idle ones only, lowest order first.
// Methods ending in Locked expect the caller to hold the lock, which is released before a refresh
// awaits.
bool GitPages::queryCapSet() const { return gitQueryIdleTrialCapacity_ || gitQueryTotalTrialCapacity_; }

void GitPages::bumpQueryOrderLocked(Slot& slot) {
  // The wrap-around skips 0 because refreshPath reads order 0 as not yet numbered.
  nextGitQueryOrder_ = nextGitQueryOrder_ == UINT64_MAX ? 1 : nextGitQueryOrder_ + 1;
  slot.gitQueryOrder = nextGitQueryOrder_;
}

// An active slot is never idle and so never evicted. A new kind of use has to be added here, or
// eviction could drop a slot in the middle of it.
bool GitPages::gitQuerySlotActiveLocked(const Slot& slot) const {
  return slot.hasTask || slot.gitAdmit || slot.gitExecution || slot.forceFlight || slot.attachedForce ||
         slot.preferForeground || slot.backgroundPrefetch || slot.gitQueryReaders > 0 || slot.gitWatchPins > 0;
}

// With a capacity set, a slot that carries nothing but a watch mark counts as retained and also as
// idle, so it can be evicted.
bool GitPages::gitQueryWatchPlaceholderLocked(const Slot& slot) const {
  return queryCapSet() && slot.pendingWatchReconciliation && !slot.facts && !slot.failedReason &&
         !gitQuerySlotActiveLocked(slot);
}

bool GitPages::gitQuerySlotRetainedLocked(const Slot& slot) const {
  return slot.facts || slot.failedReason || gitQuerySlotActiveLocked(slot) || gitQueryWatchPlaceholderLocked(slot);
}

// Facts with a pending watch mark are retained but not idle: they count towards the total, yet
// cannot be evicted while the mark is there.
bool GitPages::gitQuerySlotIdleLocked(const Slot& slot) const {
  if (gitQuerySlotActiveLocked(slot)) return false;
  return ((slot.facts || slot.failedReason) && !slot.pendingWatchReconciliation) ||
         gitQueryWatchPlaceholderLocked(slot);
}

std::int64_t GitPages::gitQueryRetainedCountLocked(const EcoBox& box) const {
  return std::count_if(box.git.slots.begin(), box.git.slots.end(),
                       [&](const auto& entry) { return gitQuerySlotRetainedLocked(*entry.second); });
}

bool GitPages::evictOldestIdleGitQueryLocked(EcoBox& box) {
  auto oldest = box.git.slots.end();
  // The map is ordered by path, so the first of equal orders wins the tie.
  for (auto it = box.git.slots.begin(); it != box.git.slots.end(); ++it) {
    if (!gitQuerySlotIdleLocked(*it->second)) continue;
    if (oldest == box.git.slots.end() || it->second->gitQueryOrder < oldest->second->gitQueryOrder) oldest = it;
  }
  if (oldest == box.git.slots.end()) return false;
  // Only the map's reference goes; anyone else who holds the shared pointer still has a valid
  // slot.
  box.git.slots.erase(oldest);
  return true;
}

void GitPages::evictIdleGitQueriesLocked(const std::string& eco) {
  if (!queryCapSet()) return;
  auto it = ecos.find(eco);
  if (it == ecos.end()) return;
  EcoBox& box = it->second;
  // Both counts are taken afresh after each eviction. With an idle capacity of 2 and four idle
  // slots, two are removed. If active slots alone exceed the total, there is no candidate and the
  // loop ends above the limit.
  for (;;) {
    const auto idle = std::count_if(box.git.slots.begin(), box.git.slots.end(),
                                    [&](const auto& entry) { return gitQuerySlotIdleLocked(*entry.second); });
    const bool overIdle = gitQueryIdleTrialCapacity_ && idle > *gitQueryIdleTrialCapacity_;
    const bool overTotal = gitQueryTotalTrialCapacity_ && gitQueryRetainedCountLocked(box) > *gitQueryTotalTrialCapacity_;
    if (!overIdle && !overTotal) return;
    if (!evictOldestIdleGitQueryLocked(box)) return;
  }
}

void GitPages::recordGitSignalLocked(const std::string& path) {
  if (closed || path.empty() || path.front() != '/') return;
  const bool listed = std::any_of(ecos.begin(), ecos.end(), [&](const auto& entry) {
    return DirectoryPages::containsLocked(entry.second, path);
  });
  if (!listed) return;
  // Counted before the window test, so a signal that meets a running window is picked up by it and
  // starts no second one.
  ++pendingEvents_[path];
  if (windows_.count(path)) return;
  ++gitBusy_;
  windows_[path] = spawnTrackedLocked(executor, [self = shared_from_this(), path]() -> support::Task<void> {
    return self->runWindow(path);
  });
}

support::Task<void> GitPages::runWindow(std::string path) {
  for (;;) {
    try {
      if (core_.coalesce) co_await core_.coalesce();
    } catch (const std::exception& error) {
      // A cancelled coalescing wait just ends the wait.
      if (!support::isCancellation(error)) throw;
    }
    std::int64_t taken = 0;
    {
      std::lock_guard guard(lock);
      // Takes the whole burst: 3 signals lead to one refresh logged with a count of 3, and signals
      // that arrive meanwhile count from 0 for the next round.
      taken = std::exchange(pendingEvents_[path], 0);
    }
    if (taken > 0) {
      emit({HostCacheLog{.phase = "dirty", .kind = "git", .reason = "fsevent", .coalescedCount = taken}});
      co_await refreshPath(path, "fsevent");
    }
    {
      std::lock_guard guard(lock);
      // The test and the erase share one lock section. A signal comes either before it and causes
      // another round, or after it and starts a new window. Once closed, remaining signals are not
      // served.
      if (pendingEvents_[path] > 0 && !closed) continue;
      windows_.erase(path);
      --gitBusy_;
    }
    checkIdle();
    co_return;
  }
}

support::Task<void> GitPages::refreshPath(std::string path, std::string reason) {
  std::vector<std::string> listing;
  {
    std::lock_guard guard(lock);
    // Only names are collected, since the map may change during the awaits below; each ecosystem
    // is looked up and checked again on its turn.
    for (const auto& [eco, box] : ecos) {
      if (DirectoryPages::containsLocked(box, path)) listing.push_back(eco);
    }
  }
  // `ecos` is ordered: the names come sorted.
  for (const std::string& eco : listing) {
    std::shared_ptr<Slot> slot;
    std::int64_t generation = 0;
    std::uint64_t source = 0;
    bool pinned = false;
    {
      std::lock_guard guard(lock);
      auto it = ecos.find(eco);
      if (it == ecos.end() || !DirectoryPages::containsLocked(it->second, path) ||
          it->second.activeSourceID != it->second.directorySourceID) {
        continue;
      }
      EcoBox& box = it->second;
      auto entry = box.git.slots.find(path);
      // A slot that is not yet retained needs a reservation. If that is refused, only this
      // ecosystem is skipped.
      const bool keep = (entry != box.git.slots.end() && gitQuerySlotRetainedLocked(*entry->second)) ||
                        reserveGitQueryLocked(box, path);
      if (!keep) continue;
      entry = box.git.slots.find(path);
      slot = entry == box.git.slots.end() ? std::make_shared<Slot>() : entry->second;
      if (queryCapSet()) {
        // The pin makes the slot active for the length of the fetch, which keeps it from eviction.
        // The release goes by pinned, so it matches what was done here.
        ++slot->gitWatchPins;
        if (slot->gitQueryOrder == 0) bumpQueryOrderLocked(*slot);
        pinned = true;
      }
      box.git.slots[path] = slot;
      generation = box.generation;
      source = box.activeSourceID;
    }
    GitFetch request{.eco = eco,
                     .path = path,
                     .reason = reason,
                     .generation = generation,
                     .slot = slot,
                     .sourceID = source};
    co_await fetchAndStore(std::move(request));
    if (pinned) {
      std::lock_guard guard(lock);
      if (slot->gitWatchPins > 0) --slot->gitWatchPins;
      // Without its pin the slot may now be idle, so the capacities are applied again.
      evictIdleGitQueriesLocked(eco);
    }
  }
}

void GitPages::noteWatchEvent(git::HostGitWatchEvent event) {
  using Event = git::HostGitWatchEvent;
  const support::Uuid mark = support::Uuid::random();
  const bool usable = event == Event::reinstalled || event == Event::stopped;
  std::set<std::string> paths;
  {
    std::lock_guard guard(lock);
    gitWatchUnavailable_ = !usable;
    if (event != Event::stopped) {
      for (auto& [eco, box] : ecos) {
        if (eco == "opencode") continue;
        // One fresh mark goes to all these slots and replaces older ones, so a forced flight that
        // began earlier can no longer be joined.
        for (auto& [path, slot] : box.git.slots) slot->pendingWatchReconciliation = mark;
        // The mark can turn an empty slot into an idle placeholder that counts towards the
        // capacities.
        evictIdleGitQueriesLocked(eco);
      }
      paths = core_.directory.absoluteSnapshotPathsLocked();
    }
  }
  for (const std::string& path : paths) {
    // The lock is taken anew for each path, so other work can get in between the signals of a long
    // list.
    std::lock_guard guard(lock);
    recordGitSignalLocked(path);
  }
  emit({HostCacheLog{.phase = "watch",
                     .kind = "git",
                     .outcome = usable ? "ok" : "unavailable",
                     .reason = std::string(support::rawValue(event)),
                     .pathCount = static_cast<std::int64_t>(paths.size()),
                     .level = usable ? "info" : "warning"}});
}

}  // namespace varn::connector
