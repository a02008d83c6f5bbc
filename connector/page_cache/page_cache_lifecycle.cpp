// The core: construction, the parts' shared helpers, tracked tasks, drop,
// gate release, idleness and close. The life cycle asks each part for its
// share of a drop, a release or a close, in one section, and acts on what
// they give back after unlocking.

#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

#include "connector/page_cache/page_cache_core.h"

namespace varn::connector {

namespace {

// A negative capacity counts as zero, so -5 becomes 0, while an absent one stays absent. The two
// differ: in stageModelPrefetchLocked an absent total lets any number of models through, and 0
// admits none that is not already retained.
std::optional<std::int64_t> clampedCapacity(std::optional<std::int64_t> capacity) {
  if (capacity && *capacity < 0) return 0;
  return capacity;
}

}  // namespace

// --- the parts' shared helpers -------------------------------------------------------------------

PagePart::PagePart(PageCacheCore& core)
    : core_(core),
      lock(core.lock),
      clock(core.clock),
      executor(core.executor),
      ecos(core.ecos),
      closed(core.closed),
      fetches(core.fetches),
      probes(core.probes),
      sinks(core.sinks),
      processInstance(core.processInstance) {}

void PagePart::emit(const LogRecords& records) const { core_.emit(records); }

std::int64_t PagePart::elapsedMs(support::Instant since) const { return core_.elapsedMs(since); }

void PagePart::checkIdle() { core_.checkIdle(); }

support::Task<void> PagePart::park(WaitKind kind) { return core_.park(kind); }

// The returned pointer shares ownership of the whole core but points at this part, so a task that
// captures it keeps the core and the other parts alive too. It needs a core that a shared_ptr
// already owns, so it cannot be used while the core is being constructed.
std::shared_ptr<DirectoryPages> DirectoryPages::shared_from_this() { return {core_.shared_from_this(), this}; }

std::shared_ptr<GitPages> GitPages::shared_from_this() { return {core_.shared_from_this(), this}; }

std::shared_ptr<OptionPages> OptionPages::shared_from_this() { return {core_.shared_from_this(), this}; }

GitPages::GitPages(PageCacheCore& core, const HostPageCacheConfig& config)
    : PagePart(core),
      gitFreshness(config.gitFreshness),
      gitQueueTrialCapacity_(clampedCapacity(config.gitQueueTrialCapacity)),
      gitQueryIdleTrialCapacity_(clampedCapacity(config.gitQueryIdleTrialCapacity)),
      gitQueryTotalTrialCapacity_(clampedCapacity(config.gitQueryTotalTrialCapacity)) {}

// The prefetch capacity is passed on without clamping. Zero or less still counts as set, so
// prefetchMissingModels goes to staging and stageModelPrefetchLocked then stages nothing: a
// capacity of 0 turns model prefetch off.
OptionPages::OptionPages(PageCacheCore& core, const HostPageCacheConfig& config)
    : PagePart(core),
      modelPrefetchCapacity_(config.modelPrefetchCapacity),
      modelQueryIdleTrialCapacity_(clampedCapacity(config.modelQueryIdleTrialCapacity)),
      modelQueryTotalTrialCapacity_(clampedCapacity(config.modelQueryTotalTrialCapacity)) {}

// --- the core ------------------------------------------------------------------------------------

PageCacheCore::PageCacheCore(support::Executor executor, support::Clock& clock, HostPageCacheConfig config)
    : executor(std::move(executor)),
      clock(clock),
      coalesce(std::move(config.coalesce)),
      log(std::move(config.log)),
      processInstance(support::Uuid::random().text()),
      watch(std::move(config.watch)),
      directory(*this),
      git(*this, config),
      options(*this, config) {}

void PageCacheCore::emit(const LogRecords& records) const {
  if (!log) return;
  for (const HostCacheLog& record : records) log(record);
}

std::int64_t PageCacheCore::elapsedMs(support::Instant since) const {
  const auto elapsed = clock.monotonicNow() - since;
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

// Paths and sink are copied in one section and the sink runs after unlocking, so foreign code is
// not called while the cache's lock is held.
void PageCacheCore::publishWatchedPaths() {
  std::set<std::string> paths;
  std::function<void(std::set<std::string>)> sink;
  {
    std::lock_guard guard(lock);
    paths = directory.absoluteSnapshotPathsLocked();
    sink = watch;
  }
  if (sink) sink(std::move(paths));
}

// Forgets the pages of one ecosystem and, when an id is given, binds it to that source. What must
// be signalled or cancelled is collected under the lock and handled after it.
void PageCacheCore::drop(const std::string& eco, std::optional<std::uint64_t> activeSourceID) {
  std::vector<support::Go> gates;
  DirectoryPages::Dropped droppedDirectory;
  std::int64_t droppedGit = 0;
  std::int64_t generation = 0;
  OptionsInvalidation droppedOptions;
  {
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    // An unknown ecosystem without a source id has nothing to drop. With an id it gets a box bound
    // to that source and returns early, so no generation is raised and no record is written.
    if (it == ecos.end() && !activeSourceID) return;
    const bool created = it == ecos.end();
    if (created) it = ecos.emplace(eco, EcoBox{}).first;
    EcoBox& box = it->second;
    if (activeSourceID) box.activeSourceID = *activeSourceID;
    // Both ids must agree again here, because stageModelPrefetchLocked and a staged prefetch's
    // launch refuse to work while they differ.
    box.directorySourceID = box.activeSourceID;
    if (created) return;

    droppedGit = git.dropLocked(box, eco, gates);
    droppedDirectory = DirectoryPages::dropLocked(box);
    if (droppedDirectory.flightGate) gates.push_back(*droppedDirectory.flightGate);
    // Raising the generation makes running option fetches stale: one begun in generation 3 finds 4
    // in optionSlotCurrentLocked and its answer is discarded. The number is copied because the log
    // records are built after unlocking.
    ++box.generation;
    generation = box.generation;
    droppedOptions = options.dropLocked(box, eco);
  }
  // Gates first: a reader parked on the flight's gate ends its wait before
  // the flight's task is cancelled.
  for (const support::Go& gate : gates) gate.signal();
  for (const support::Go& gate : droppedOptions.gates) gate.signal();
  droppedDirectory.flightTask.cancel();
  // These gates were signalled above, so they are cleared before the rest of the dropped work is
  // handed on.
  droppedOptions.gates.clear();
  options.cancelDroppedOptionWork(droppedOptions);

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
  if (droppedDirectory.directories) {
    records.push_back(dropRecord("directory"));
    records.back().entryCount = droppedDirectory.directories;
  }
  // The git record is written even when its count is 0, unlike the records for directories,
  // providers and models, which appear when something was dropped.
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
    git.releasePrefetchLocked();
    for (auto& [eco, box] : ecos) {
      git.releaseLocked(box, gates);
      // Option fetches held back at their page's gate start too, and the
      // ecosystem's staged model prefetches may run.
      options.releaseLocked(eco, box, DirectoryPages::storedLocked(box) != nullptr, gates);
    }
    // One call after the loop is enough, since a single drain serves the staged pages of all
    // ecosystems. It does nothing if no staged page is released.
    options.startModelPrefetchLocked();
  }
  for (const support::Go& gate : gates) gate.signal();
  git.startQueuedGitPrefetch();
}

bool PageCacheCore::idleLocked() const {
  return !git.busyLocked() && !options.busyLocked() && directory.idleLocked();
}

// Wakes parked waiters whose condition now holds. Git waiters need git to be quiet, the others
// need the whole cache idle, so busy git work rules out both. With git quiet and an option fetch
// running, git waiters finish and the others stay. Swapping the lists under the lock means two
// callers cannot complete the same waiter.
void PageCacheCore::checkIdle() {
  std::vector<support::detail::PendingHandler<void()>> gitWaiters;
  std::vector<support::detail::PendingHandler<void()>> idle;
  {
    std::lock_guard guard(lock);
    if (git.busyLocked()) return;
    gitWaiters.swap(gitIdleWaiters_);
    if (idleLocked()) idle.swap(idleWaiters_);
  }
  for (auto& waiter : gitWaiters) waiter.complete();
  for (auto& waiter : idle) waiter.complete();
}

// The condition is tested and the waiter stored in the same section, so checkIdle cannot run
// between the two and leave the waiter asleep. A closed cache counts as holding, because close has
// already emptied the lists.
support::Task<void> PageCacheCore::park(WaitKind kind) {
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        support::detail::PendingHandler<void()> pending(std::move(handler), executor);
        std::unique_lock guard(lock);
        const bool holds = closed || (kind == WaitKind::git ? !git.busyLocked() : idleLocked());
        if (holds) {
          // The lock is given up first, so completing the handler cannot run its continuation
          // under it.
          guard.unlock();
          pending.complete();
          return;
        }
        (kind == WaitKind::git ? gitIdleWaiters_ : idleWaiters_).push_back(std::move(pending));
      },
      boost::asio::use_awaitable);
}

// Locals are destroyed in reverse order, so the lock goes before the moved-out function and
// whatever it captured. An unknown id is normal: close takes the whole map away before tasks end.
void PageCacheCore::untrack(std::uint64_t id) {
  std::function<void()> cancel;  // destroyed after unlock
  std::lock_guard guard(lock);
  auto it = liveTasks_.find(id);
  if (it == liveTasks_.end()) return;
  cancel = std::move(it->second);
  liveTasks_.erase(it);
}

void PageCacheCore::close() {
  std::vector<support::Go> gates;
  std::map<std::uint64_t, std::function<void()>> tasks;
  std::vector<support::detail::PendingHandler<void(bool)>> grants;
  std::vector<support::detail::PendingHandler<void()>> waiters;
  std::map<std::string, std::map<support::Uuid, support::StreamContinuation<std::uint64_t>>> observers;
  {
    std::lock_guard guard(lock);
    // A second close finds the flag set and returns, so gates, grants and waiters are settled
    // once.
    if (closed) return;
    closed = true;
    for (auto& [eco, box] : ecos) {
      GitPages::gatesLocked(box, gates);
      DirectoryPages::flightGateLocked(box, gates);
      OptionPages::gatesLocked(box, gates);
    }
    git.closeLocked(grants);
    options.closeLocked(grants);
    directory.closeLocked(observers);
    // Taking the map leaves it empty, so the untrack of a task that ends during the cancelling
    // below finds nothing to erase.
    tasks.swap(liveTasks_);
    for (auto& waiter : gitIdleWaiters_) waiters.push_back(std::move(waiter));
    for (auto& waiter : idleWaiters_) waiters.push_back(std::move(waiter));
    gitIdleWaiters_.clear();
    idleWaiters_.clear();
  }
  // Everything below runs unlocked, since the woken code may need the lock to clean up. Gates open
  // before the tasks are cancelled, pending permits are refused with false, and parked waiters and
  // directory observers are ended last.
  for (const support::Go& gate : gates) gate.signal();
  for (auto& grant : grants) grant.complete(false);
  for (auto& [id, cancel] : tasks) cancel();
  for (auto& waiter : waiters) waiter.complete();
  for (auto& [eco, streams] : observers) {
    for (auto& [id, continuation] : streams) continuation.finish();
  }
}

}  // namespace varn::connector
