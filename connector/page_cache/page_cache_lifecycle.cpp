// The cache object: construction, binding, drop, gate release, idleness and
// close.

#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

#include "connector/page_cache/page_cache_core.h"

namespace varn::connector {

namespace {

std::optional<std::int64_t> clampedCapacity(std::optional<std::int64_t> capacity) {
  if (capacity && *capacity < 0) return 0;
  return capacity;
}

}  // namespace

PageCacheCore::PageCacheCore(support::Executor executor, support::Clock& clock, HostPageCacheConfig config)
    : executor(std::move(executor)),
      clock(clock),
      coalesce(std::move(config.coalesce)),
      watch(std::move(config.watch)),
      log(std::move(config.log)),
      gitFreshness(config.gitFreshness),
      processInstance(support::Uuid::random().text()),
      modelPrefetchCapacity(config.modelPrefetchCapacity),
      gitQueueTrialCapacity(clampedCapacity(config.gitQueueTrialCapacity)),
      gitQueryIdleTrialCapacity(clampedCapacity(config.gitQueryIdleTrialCapacity)),
      gitQueryTotalTrialCapacity(clampedCapacity(config.gitQueryTotalTrialCapacity)),
      modelQueryIdleTrialCapacity(clampedCapacity(config.modelQueryIdleTrialCapacity)),
      modelQueryTotalTrialCapacity(clampedCapacity(config.modelQueryTotalTrialCapacity)) {}

void PageCacheCore::emit(const LogRecords& records) const {
  if (!log) return;
  for (const HostCacheLog& record : records) log(record);
}

std::int64_t PageCacheCore::elapsedMs(support::Instant since) const {
  const auto elapsed = clock.monotonicNow() - since;
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

std::set<std::string> PageCacheCore::absoluteSnapshotPathsLocked() const {
  std::set<std::string> paths;
  for (const auto& [eco, box] : ecos) {
    if (eco == "opencode" || !box.snapshot) continue;
    for (const std::string& path : box.snapshot->paths) {
      if (!path.empty() && path.front() == '/') paths.insert(path);
    }
  }
  return paths;
}

void PageCacheCore::publishWatchedPaths() {
  std::set<std::string> paths;
  {
    std::lock_guard guard(lock);
    paths = absoluteSnapshotPathsLocked();
  }
  if (watch) watch(std::move(paths));
}

void PageCacheCore::drop(const std::string& eco, std::optional<std::uint64_t> activeSourceID) {
  std::vector<support::Go> gates;
  support::TaskHandle<SharedCatalog> flightTask;
  std::optional<std::int64_t> droppedDirectories;
  std::int64_t droppedGit = 0;
  std::int64_t generation = 0;
  OptionsInvalidation droppedOptions;
  {
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    if (it == ecos.end() && !activeSourceID) return;
    const bool created = it == ecos.end();
    if (created) it = ecos.emplace(eco, EcoBox{}).first;
    EcoBox& box = it->second;
    if (activeSourceID) box.activeSourceID = *activeSourceID;
    box.directorySourceID = box.activeSourceID;
    if (created) return;

    for (const auto& [path, slot] : box.slots) gates.push_back(slot->go);
    droppedGit = static_cast<std::int64_t>(box.slots.size());
    if (box.directoryFlight) {
      flightTask = box.directoryFlight->task;
      gates.push_back(box.directoryFlight->ready);
      box.directoryFlight.reset();
    }
    box.directoryReadCutoff.reset();
    box.observationClaim.reset();
    box.lastReconciled.reset();
    box.rerun = box.rerunObservation = box.rerunMachines = false;
    ++box.generation;
    generation = box.generation;
    if (box.snapshot) droppedDirectories = static_cast<std::int64_t>(box.snapshot->wire->directories.size());
    box.snapshot.reset();
    box.directoryCommittedAt.reset();
    std::erase_if(pendingGitPrefetch, [&](const GitPrefetch& prefetch) { return prefetch.eco == eco; });
    box.slots.clear();
    box.branches.clear();
    box.gitNotices.clear();
    droppedOptions = takeOptionPagesLocked(box, false);
    droppedOptions.retiredPrefetch = retireModelPrefetchLocked(eco, "disconnect");
    box.modelPrefetchReleased = false;
  }
  // Gates first: a reader parked on the flight's gate ends its wait before
  // the flight's task is cancelled.
  for (const support::Go& gate : gates) gate.signal();
  for (const support::Go& gate : droppedOptions.gates) gate.signal();
  flightTask.cancel();
  droppedOptions.gates.clear();
  cancelDroppedOptionWork(droppedOptions);

  LogRecords records;
  if (droppedOptions.retiredPrefetch) records.push_back(*droppedOptions.retiredPrefetch);
  auto dropRecord = [&](std::string kind) {
    return HostCacheLog{.phase = "drop",
                        .kind = std::move(kind),
                        .eco = eco,
                        .reason = "disconnect",
                        .state = "invalidated",
                        .generation = generation};
  };
  if (droppedDirectories) {
    records.push_back(dropRecord("directory"));
    records.back().entryCount = droppedDirectories;
  }
  records.push_back(dropRecord("git"));
  records.back().droppedGitCount = droppedGit;
  records.back().entryCount = droppedGit;
  if (droppedOptions.provider) {
    records.push_back(dropRecord("providers"));
    records.back().entryCount = 1;
  }
  if (droppedOptions.models > 0) {
    records.push_back(dropRecord("models"));
    records.back().entryCount = droppedOptions.models;
  }
  emit(records);
  publishWatchedPaths();
}

void PageCacheCore::releaseGates() {
  std::vector<support::Go> gates;
  {
    std::lock_guard guard(lock);
    for (GitPrefetch& prefetch : pendingGitPrefetch) prefetch.released = true;
    for (auto& [eco, box] : ecos) {
      for (auto& [path, slot] : box.slots) {
        if (slot->coldGitPrefetch) {
          slot->coldGitPrefetch = false;
          noteGitReadCutoffLocked(*slot, std::nullopt);
        }
        gates.push_back(slot->go);
      }
      // Option fetches held back at their page's gate start too, and the
      // ecosystem's staged model prefetches may run.
      if (box.providers) gates.push_back(box.providers->go);
      for (auto& [key, slot] : box.models) gates.push_back(slot->go);
      if (box.snapshot) {
        box.modelPrefetchReleased = true;
        for (ModelPrefetch& prefetch : pendingModelPrefetch) {
          if (prefetch.eco == eco) prefetch.released = true;
        }
      }
    }
    startModelPrefetchLocked();
  }
  for (const support::Go& gate : gates) gate.signal();
  startQueuedGitPrefetch();
}

bool PageCacheCore::idleLocked() const {
  if (gitBusy != 0 || optionsBusy != 0 || directoryHandoffs != 0) return false;
  return std::none_of(ecos.begin(), ecos.end(), [](const auto& entry) { return entry.second.directoryFlight; });
}

void PageCacheCore::checkIdle() {
  std::vector<support::detail::PendingHandler<void()>> git;
  std::vector<support::detail::PendingHandler<void()>> idle;
  {
    std::lock_guard guard(lock);
    if (gitBusy > 0) return;
    git.swap(gitIdleWaiters);
    if (idleLocked()) idle.swap(idleWaiters);
  }
  for (auto& waiter : git) waiter.complete();
  for (auto& waiter : idle) waiter.complete();
}

support::Task<void> PageCacheCore::park(WaitKind kind) {
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        support::detail::PendingHandler<void()> pending(std::move(handler), executor);
        std::unique_lock guard(lock);
        const bool holds = closed || (kind == WaitKind::git ? gitBusy == 0 : idleLocked());
        if (holds) {
          guard.unlock();
          pending.complete();
          return;
        }
        (kind == WaitKind::git ? gitIdleWaiters : idleWaiters).push_back(std::move(pending));
      },
      boost::asio::use_awaitable);
}

void PageCacheCore::untrack(std::uint64_t id) {
  std::function<void()> cancel;  // destroyed after unlock
  std::lock_guard guard(lock);
  auto it = liveTasks.find(id);
  if (it == liveTasks.end()) return;
  cancel = std::move(it->second);
  liveTasks.erase(it);
}

void PageCacheCore::close() {
  std::vector<support::Go> gates;
  std::map<std::uint64_t, std::function<void()>> tasks;
  std::vector<support::detail::PendingHandler<void(bool)>> grants;
  std::vector<support::detail::PendingHandler<void()>> waiters;
  std::map<std::string, std::map<support::Uuid, support::StreamContinuation<std::uint64_t>>> observers;
  {
    std::lock_guard guard(lock);
    if (closed) return;
    closed = true;
    for (auto& [eco, box] : ecos) {
      for (auto& [path, slot] : box.slots) gates.push_back(slot->go);
      if (box.directoryFlight) gates.push_back(box.directoryFlight->ready);
      if (box.providers) gates.push_back(box.providers->go);
      for (auto& [key, slot] : box.models) gates.push_back(slot->go);
    }
    tasks.swap(liveTasks);
    pendingEvents.clear();
    for (auto& admit : permitWaiters) {
      if (auto grant = admit->takeGrant()) grants.push_back(std::move(grant));
    }
    permitWaiters.clear();
    for (auto& node : optionsWaiters) {
      if (auto grant = node->settle()) grants.push_back(std::move(grant));
    }
    optionsWaiters.clear();
    pendingGitPrefetch.clear();
    for (auto& waiter : gitIdleWaiters) waiters.push_back(std::move(waiter));
    for (auto& waiter : idleWaiters) waiters.push_back(std::move(waiter));
    gitIdleWaiters.clear();
    idleWaiters.clear();
    observers.swap(projectObservers);
  }
  for (const support::Go& gate : gates) gate.signal();
  for (auto& grant : grants) grant.complete(false);
  for (auto& [id, cancel] : tasks) cancel();
  for (auto& waiter : waiters) waiter.complete();
  for (auto& [eco, streams] : observers) {
    for (auto& [id, continuation] : streams) continuation.finish();
  }
}

}  // namespace varn::connector
