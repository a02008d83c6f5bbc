// The directory page of an ecosystem: its thread catalog facts, served from
// one flight per ecosystem at a time; refresh requests during a flight
// collapse into one rerun.

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <iterator>
#include <utility>
#include <variant>

#include "connector/page_cache/page_cache_core.h"
#include "support/real_path.h"

namespace varn::connector {

struct PageCacheCore::DirectoryOpen {
  struct Hit {
    SharedCatalog wire;
    bool refreshing = false;
    std::int64_t generation = 0;
    CacheDiagnostic diagnostic;
  };
  struct Miss {
    std::uint64_t source = 0;
    std::int64_t generation = 0;
    CacheDiagnostic diagnostic;
  };
  struct Stale {};
  std::variant<Stale, Hit, Miss> value;
};

struct PageCacheCore::DirectoryReport {
  SharedCatalog wire;
  std::int64_t added = 0;
  std::int64_t removed = 0;
  std::int64_t droppedGit = 0;
  std::int64_t droppedModels = 0;
  std::int64_t pathCount = 0;
  bool projectsChanged = false;
  bool initial = false;
  std::vector<support::Go> droppedGates;
  // Work of the model pages of removed paths, cancelled after the apply.
  std::vector<support::TaskHandle<CreationOptionsPayload>> droppedFetchTasks;
  std::vector<support::TaskHandle<void>> droppedAuthorityTasks;
  std::optional<HostCacheLog> prefetchRetirement;  // emitted first
  std::vector<std::pair<std::string, std::uint64_t>> withdrawals;
};

namespace {

std::set<std::pair<std::string, std::string>> entryPairs(const ThreadCatalogFactsWire& wire) {
  std::set<std::pair<std::string, std::string>> pairs;
  if (wire.directoryEntries) {
    for (const auto& entry : *wire.directoryEntries) pairs.emplace(entry.id, entry.name);
  }
  return pairs;
}

std::set<std::string> canonicalSet(const std::set<std::string>& ids) {
  std::set<std::string> out;
  for (const std::string& id : ids) out.insert(support::canonicalPath(id));
  return out;
}

}  // namespace

bool PageCacheCore::containsLocked(const EcoBox& box, const std::string& canonical) {
  return box.snapshot && box.snapshot->lists(canonical);
}

bool PageCacheCore::isCurrentDirectorySource(const std::string& eco, std::uint64_t sourceID,
                                             std::int64_t generation) const {
  std::lock_guard guard(lock);
  auto it = ecos.find(eco);
  return !closed && it != ecos.end() && it->second.activeSourceID == sourceID &&
         it->second.generation == generation;
}

support::Task<SharedCatalog> PageCacheCore::serveDirectory(std::string eco, std::optional<std::uint64_t> sourceID,
                                                           bool force, std::optional<support::Instant> readCutoff) {
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  DirectoryOpen open;
  {
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    const std::uint64_t source = sourceID.value_or(it == ecos.end() ? 0 : it->second.activeSourceID);
    if (closed) {
      open.value = DirectoryOpen::Stale{};
    } else if (it == ecos.end()) {
      if (source == 0) {
        open.value = DirectoryOpen::Miss{0, 0, {.state = "loading"}};
      } else {
        open.value = DirectoryOpen::Stale{};
      }
    } else if (const EcoBox& box = it->second; source != box.activeSourceID) {
      open.value = DirectoryOpen::Stale{};
    } else if (!box.snapshot || box.directorySourceID != source) {
      open.value = DirectoryOpen::Miss{source, box.generation, {.state = "loading"}};
    } else {
      const bool refreshing = box.directoryFlight.has_value();
      std::optional<std::int64_t> age;
      if (box.directoryCommittedAt) age = elapsedMs(*box.directoryCommittedAt);
      const auto count = static_cast<std::int64_t>(box.snapshot->wire->directories.size());
      if (force) {
        open.value = DirectoryOpen::Miss{source, box.generation, {"refreshing", count, age}};
      } else {
        open.value = DirectoryOpen::Hit{box.snapshot->wire,
                                        refreshing,
                                        box.generation,
                                        {refreshing ? std::optional<std::string>("refreshing") : std::nullopt,
                                         count, age}};
      }
    }
  }
  auto serveRecord = [&](std::string outcome, const CacheDiagnostic& diagnostic, std::int64_t generation) {
    return HostCacheLog{.phase = "serve",
                        .kind = "directory",
                        .eco = eco,
                        .outcome = std::move(outcome),
                        .state = diagnostic.state,
                        .entryCount = diagnostic.count,
                        .ageMs = diagnostic.ageMs,
                        .generation = generation};
  };
  if (auto* hit = std::get_if<DirectoryOpen::Hit>(&open.value)) {
    emit({serveRecord(hit->refreshing ? "dirty" : "hit", hit->diagnostic, hit->generation)});
    co_return hit->wire;
  }
  if (std::holds_alternative<DirectoryOpen::Stale>(open.value)) support::throwCancellation();
  const auto miss = std::get<DirectoryOpen::Miss>(open.value);
  emit({serveRecord("miss", miss.diagnostic, miss.generation)});
  std::optional<DirectoryFlight> flight = beginDirectory(executor, eco, true, force ? "manual-retry" : "cold", false,
                                                         false, false, miss.generation, miss.source, readCutoff);
  if (!flight) support::throwCancellation();
  const bool opened = co_await flight->ready.waitCancellable();
  if (!opened || !isCurrentDirectorySource(eco, miss.source, miss.generation)) support::throwCancellation();
  SharedCatalog facts = co_await flight->task.value();
  if (!isCurrentDirectorySource(eco, miss.source, miss.generation)) support::throwCancellation();
  co_return facts;
}

std::optional<DirectoryFlight> PageCacheCore::beginDirectory(
    const support::Executor& taskExecutor, const std::string& eco, bool replaceMachines, const std::string& reason,
    bool releasePrefetch, bool follow, bool observationFollow, std::optional<std::int64_t> expectedGeneration,
    std::uint64_t sourceID, std::optional<support::Instant> readCutoff) {
  std::optional<DirectoryFlight> replaced;
  DirectoryFlight flight;
  std::int64_t generation = 0;
  {
    std::lock_guard guard(lock);
    if (closed) return std::nullopt;
    auto it = ecos.find(eco);
    if (it == ecos.end()) {
      if (sourceID != 0) return std::nullopt;
      it = ecos.emplace(eco, EcoBox{}).first;
    }
    EcoBox& box = it->second;
    if (expectedGeneration && *expectedGeneration != box.generation) return std::nullopt;
    if (sourceID != box.activeSourceID) return std::nullopt;
    if (box.directoryFlight) {
      const bool sameGeneration = box.taskGeneration == box.generation;
      bool join = false;
      if (sameGeneration && !box.directoryLaunchRefused) {
        join = box.taskSourceID == sourceID;
      } else if (box.directoryLaunchRefused) {
        const bool replace = !readCutoff || !sameGeneration || box.taskSourceID != sourceID ||
                             *readCutoff > clock.monotonicNow();
        if (!replace) return box.directoryFlight;
      }
      if (join) {
        if (follow) {
          if (observationFollow) {
            box.rerunObservation = true;
          } else {
            box.rerun = true;
            if (replaceMachines) box.rerunMachines = true;
          }
        }
        if (!box.directoryReadCutoff || !readCutoff) {
          box.directoryReadCutoff.reset();
        } else {
          box.directoryReadCutoff = std::max(*box.directoryReadCutoff, *readCutoff);
        }
        return box.directoryFlight;
      }
      replaced = box.directoryFlight;
    }
    const std::int64_t token = box.nextToken++;
    box.taskToken = token;
    box.taskGeneration = box.generation;
    box.taskSourceID = sourceID;
    box.directoryLaunchRefused = false;
    box.directoryReadCutoff = readCutoff;
    std::optional<std::int64_t> claimRevision;
    if (box.observationClaim && !box.observationClaim->bound) {
      box.observationClaim->bound = true;
      box.observationClaim->token = token;
      box.observationClaim->generation = box.generation;
      claimRevision = box.observationClaim->revision;
    }
    generation = box.generation;
    flight.task = spawnTrackedLocked(
        taskExecutor, [self = shared_from_this(), eco, generation, token, claimRevision, sourceID, replaceMachines,
                       reason, releasePrefetch, ready = flight.ready]() -> support::Task<SharedCatalog> {
          try {
            SharedCatalog facts = co_await self->performDirectory(eco, generation, token, claimRevision, sourceID,
                                                                  replaceMachines, reason, releasePrefetch);
            ready.signal();
            co_return facts;
          } catch (...) {
            ready.signal();
            throw;
          }
        });
    box.directoryFlight = flight;
  }
  if (replaced) {
    replaced->ready.signal();
    replaced->task.cancel();
  }
  if (reason != "cold") {
    emit({HostCacheLog{.phase = "dirty", .kind = "directory", .eco = eco, .reason = reason, .generation = generation}});
  }
  return flight;
}

support::Task<SharedCatalog> PageCacheCore::performDirectory(std::string eco, std::int64_t generation,
                                                             std::int64_t token,
                                                             std::optional<std::int64_t> claimRevision,
                                                             std::uint64_t sourceID, bool replaceMachines,
                                                             std::string reason, bool releasePrefetch) {
  const support::Instant start = clock.monotonicNow();
  std::map<std::string, std::int64_t> captured;
  // Clears the claim this flight bound, when it is still bound to it; answers
  // its observed set.
  auto takeClaim = [&]() -> std::optional<std::set<std::string>> {
    if (!claimRevision) return std::nullopt;
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    if (it == ecos.end()) return std::nullopt;
    auto& claim = it->second.observationClaim;
    if (!claim || !claim->bound || claim->revision != *claimRevision || claim->token != token ||
        claim->generation != generation) {
      return std::nullopt;
    }
    std::set<std::string> observed = std::move(claim->observed);
    claim.reset();
    return observed;
  };
  std::exception_ptr failure;
  try {
    HostPageCacheFetches::FetchDirectory fetch;
    {
      std::lock_guard guard(lock);
      auto it = ecos.find(eco);
      if (it != ecos.end()) {
        for (const auto& [path, mark] : it->second.branches) captured.emplace(path, mark.revision);
      }
      if (it == ecos.end() || it->second.generation != generation || it->second.taskToken != token ||
          it->second.activeSourceID != sourceID || it->second.taskSourceID != sourceID) {
        support::throwCancellation();
      }
      EcoBox& box = it->second;
      if (box.directoryReadCutoff && clock.monotonicNow() >= *box.directoryReadCutoff) {
        box.directoryLaunchRefused = true;
        support::throwCancellation();
      }
      fetch = fetches.fetchDirectory;
    }
    if (!fetch) support::throwCancellation();
    ThreadCatalogFactsWire fetched = co_await fetch(eco, sourceID);
    DirectoryPage page = canonicalDirectoryPage(std::make_shared<const ThreadCatalogFactsWire>(std::move(fetched)));
    DirectoryReport report;
    {
      std::lock_guard guard(lock);
      report = applyDirectoryLocked(eco, generation, sourceID, replaceMachines, std::move(page), captured,
                                    releasePrefetch);
    }
    if (auto observed = takeClaim()) {
      std::lock_guard guard(lock);
      auto it = ecos.find(eco);
      if (it != ecos.end()) it->second.lastReconciled = std::move(*observed);
    }
    SharedCatalog stored = report.wire;
    afterDirectoryApply(eco, std::move(report), reason, releasePrefetch, generation, sourceID, elapsedMs(start));
    finishDirectory(eco, token, generation);
    co_return stored;
  } catch (...) {
    failure = std::current_exception();
  }
  takeClaim();
  if (support::isCancellation(failure)) {
    finishDirectory(eco, token, generation);
    support::throwCancellation();
  }
  std::optional<HostCacheLog> record;
  {
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    if (it != ecos.end() && it->second.generation == generation && it->second.activeSourceID == sourceID &&
        it->second.taskToken == token) {
      const EcoBox& box = it->second;
      record = HostCacheLog{.phase = "refresh",
                            .kind = "directory",
                            .eco = eco,
                            .outcome = "failed",
                            .reason = reason,
                            .level = "warning",
                            .durationMs = elapsedMs(start),
                            .state = box.snapshot ? "staleError" : "failed",
                            .generation = generation};
      if (box.snapshot) record->entryCount = static_cast<std::int64_t>(box.snapshot->wire->directories.size());
      if (box.directoryCommittedAt) record->ageMs = elapsedMs(*box.directoryCommittedAt);
    }
  }
  if (record) emit({*record});
  finishDirectory(eco, token, generation);
  std::rethrow_exception(failure);
}

PageCacheCore::DirectoryReport PageCacheCore::applyDirectoryLocked(const std::string& eco, std::int64_t generation,
                                                                   std::uint64_t sourceID, bool replaceMachines,
                                                                   DirectoryPage fetched,
                                                                   const std::map<std::string, std::int64_t>& captured,
                                                                   bool releasePrefetch) {
  (void)releasePrefetch;  // staged model prefetch is released with the option pages
  auto it = ecos.find(eco);
  if (it == ecos.end() || it->second.generation != generation || it->second.activeSourceID != sourceID ||
      it->second.taskSourceID != sourceID) {
    support::throwCancellation();
  }
  EcoBox& box = it->second;
  const bool initial = !box.snapshot;
  static const std::set<std::string> none;
  const std::set<std::string>& oldPaths = initial ? none : box.snapshot->paths;
  const std::set<std::string>& newPaths = fetched.paths;

  // A branch learned while the fetch ran wins over the fetched one.
  ThreadCatalogFactsWire wire;
  wire.directories = fetched.wire->directories;
  wire.directoryEntries = fetched.wire->directoryEntries;
  if (wire.directoryEntries) {
    for (std::size_t i = 0; i < wire.directoryEntries->size(); ++i) {
      auto mark = box.branches.find(fetched.canonicalEntryIDs[i]);
      const std::int64_t current = mark == box.branches.end() ? 0 : mark->second.revision;
      auto seen = captured.find(fetched.canonicalEntryIDs[i]);
      if ((seen == captured.end() && current > 0) || (seen != captured.end() && seen->second < current)) {
        (*wire.directoryEntries)[i].currentBranch = mark->second.branch;
      }
    }
  }
  wire.machines = (replaceMachines || initial) ? fetched.wire->machines : box.snapshot->wire->machines;

  DirectoryReport report;
  report.initial = initial;
  report.projectsChanged = initial || oldPaths != newPaths || wire.machines != box.snapshot->wire->machines ||
                           entryPairs(*box.snapshot->wire) != entryPairs(wire);
  std::vector<std::string> removed;
  std::set_difference(oldPaths.begin(), oldPaths.end(), newPaths.begin(), newPaths.end(), std::back_inserter(removed));
  std::vector<std::string> added;
  std::set_difference(newPaths.begin(), newPaths.end(), oldPaths.begin(), oldPaths.end(), std::back_inserter(added));

  fetched.wire = std::make_shared<const ThreadCatalogFactsWire>(std::move(wire));
  box.snapshot = std::move(fetched);
  box.directoryCommittedAt = clock.monotonicNow();
  box.directorySourceID = sourceID;
  report.wire = box.snapshot->wire;

  if (report.projectsChanged) {
    const std::uint64_t version = ++projectVersions[eco];
    auto observers = projectObservers.find(eco);
    if (observers != projectObservers.end()) {
      for (auto& [id, continuation] : observers->second) continuation.yield(version);
    }
  }

  if (eco != "opencode" && sinks.gitChangeSink) {
    for (const std::string& path : removed) {
      if (!path.empty() && path.front() == '/') report.withdrawals.emplace_back(path, ++gitNoticeRevision);
    }
  }
  const std::set<std::string> removedSet(removed.begin(), removed.end());
  if (!removed.empty()) {
    // A staged model prefetch of a path that left the catalog has nothing to fetch.
    report.prefetchRetirement = retireModelPrefetchLocked(
        eco, "path-removed", [&](const ModelPrefetch& prefetch) { return removedSet.count(prefetch.key.path) > 0; });
  }
  for (const std::string& path : removed) {
    auto slot = box.slots.find(path);
    if (slot != box.slots.end()) {
      ++report.droppedGit;
      report.droppedGates.push_back(slot->second->go);
      box.slots.erase(slot);
    }
    box.branches.erase(path);
    box.gitNotices.erase(path);
  }
  std::erase_if(pendingGitPrefetch, [&](const GitPrefetch& prefetch) {
    return prefetch.eco == eco && removedSet.count(prefetch.path) > 0;
  });
  for (auto model = box.models.begin(); model != box.models.end();) {
    if (removedSet.count(model->first.path) == 0) {
      ++model;
      continue;
    }
    const std::shared_ptr<OptionSlot>& slot = model->second;
    ++report.droppedModels;
    report.droppedGates.push_back(slot->go);
    if (slot->task) report.droppedFetchTasks.push_back(*slot->task);
    if (slot->authority && slot->authority->task) report.droppedAuthorityTasks.push_back(*slot->authority->task);
    model = box.models.erase(model);
  }
  if (!initial && eco != "opencode") {
    for (const std::string& path : added) {
      if (path.empty() || path.front() != '/') continue;
      auto& slot = box.slots[path];
      if (!slot) slot = std::make_shared<Slot>();
      slot->noticeOnFirstSuccess = true;  // the first success of a new project is announced
    }
  }
  report.added = static_cast<std::int64_t>(added.size());
  report.removed = static_cast<std::int64_t>(removed.size());
  report.pathCount = static_cast<std::int64_t>(newPaths.size());
  return report;
}

void PageCacheCore::afterDirectoryApply(const std::string& eco, DirectoryReport report, const std::string& reason,
                                        bool releasePrefetch, std::int64_t generation, std::uint64_t sourceID,
                                        std::int64_t durationMs) {
  if (report.prefetchRetirement) emit({*report.prefetchRetirement});
  for (const support::Go& gate : report.droppedGates) gate.signal();
  for (const auto& task : report.droppedFetchTasks) task.cancel();
  for (const auto& task : report.droppedAuthorityTasks) task.cancel();
  HostPageCacheSinks::DirectoryChangeSink directorySink;
  HostPageCacheSinks::GitChangeSink gitSink;
  {
    std::lock_guard guard(lock);
    directorySink = sinks.directoryChangeSink;
    gitSink = sinks.gitChangeSink;
  }
  std::weak_ptr<PageCacheCore> weak = weak_from_this();
  if (report.projectsChanged && directorySink) {
    directorySink(eco, sourceID, report.initial, *report.wire, [weak, eco, sourceID, generation] {
      auto self = weak.lock();
      return self && self->isCurrentDirectorySource(eco, sourceID, generation);
    });
  }
  if (gitSink) {
    for (const auto& withdrawal : report.withdrawals) {
      const std::string& path = withdrawal.first;
      gitSink(eco, path, sourceID, withdrawal.second, [weak, eco, path, sourceID, generation] {
        auto self = weak.lock();
        if (!self) return false;
        std::lock_guard guard(self->lock);
        const EcoBox* box = self->currentBoxLocked(eco, generation, sourceID);
        return box && !containsLocked(*box, path);
      });
    }
  }
  LogRecords records;
  if (report.removed >= 1) {
    records.push_back(HostCacheLog{.phase = "drop",
                                   .kind = "git",
                                   .eco = eco,
                                   .reason = "path-removed",
                                   .droppedGitCount = report.droppedGit,
                                   .state = "invalidated",
                                   .entryCount = report.droppedGit,
                                   .generation = generation});
  }
  if (report.droppedModels >= 1) {
    records.push_back(HostCacheLog{.phase = "drop",
                                   .kind = "models",
                                   .eco = eco,
                                   .reason = "path-removed",
                                   .state = "invalidated",
                                   .entryCount = report.droppedModels,
                                   .generation = generation});
  }
  records.push_back(HostCacheLog{.phase = "refresh",
                                 .kind = "directory",
                                 .eco = eco,
                                 .outcome = "ok",
                                 .reason = reason,
                                 .pathCount = report.pathCount,
                                 .added = report.added,
                                 .removed = report.removed,
                                 .level = "info",
                                 .durationMs = durationMs,
                                 .state = report.pathCount == 0 ? "empty" : "ready",
                                 .entryCount = report.pathCount,
                                 .ageMs = 0,
                                 .generation = generation});
  emit(records);
  prefetchGitAfterApply(eco, releasePrefetch);
  prefetchOptions(eco, reason, releasePrefetch);
  publishWatchedPaths();
}

void PageCacheCore::finishDirectory(const std::string& eco, std::int64_t token, std::int64_t generation) {
  bool rerunDue = false;
  bool machines = false;
  std::uint64_t source = 0;
  {
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    if (it != ecos.end() && it->second.taskToken == token) {
      EcoBox& box = it->second;
      box.directoryFlight.reset();
      box.directoryLaunchRefused = false;
      box.directoryReadCutoff.reset();
      rerunDue = (box.rerun || box.rerunObservation) && box.generation == generation &&
                 box.activeSourceID == box.taskSourceID && !closed;
      machines = box.rerunMachines;
      source = box.activeSourceID;
      box.rerun = box.rerunObservation = box.rerunMachines = false;
      if (rerunDue) ++directoryHandoffs;
    }
  }
  if (rerunDue) {
    beginDirectory(executor, eco, machines, "directory-set", true, true, false, generation, source, std::nullopt);
    std::lock_guard guard(lock);
    --directoryHandoffs;
  }
  checkIdle();
}

void PageCacheCore::noteObservedProjectIDs(const std::string& eco, const std::set<std::string>& ids) {
  const std::set<std::string> observed = canonicalSet(ids);
  std::uint64_t source = 0;
  {
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    if (it == ecos.end() || !it->second.snapshot) return;
    EcoBox& box = it->second;
    if ((box.observationClaim && box.observationClaim->observed == observed) ||
        (!box.observationClaim && box.lastReconciled == observed)) {
      return;
    }
    const bool missing = std::any_of(observed.begin(), observed.end(),
                                     [&](const std::string& id) { return box.snapshot->paths.count(id) == 0; });
    if (!missing) {
      box.lastReconciled = observed;
      box.observationClaim.reset();
      box.rerunObservation = false;
      return;
    }
    box.observationClaim = ObservationClaim{
        .revision = ++box.nextObservationRevision, .token = 0, .generation = box.generation, .observed = observed};
    source = box.activeSourceID;
  }
  beginDirectory(executor, eco, false, "directory-set", true, true, true, std::nullopt, source, std::nullopt);
}

void PageCacheCore::noteDirectorySet(const std::string& eco, const std::set<std::string>& ids) {
  const std::set<std::string> canonical = canonicalSet(ids);
  std::uint64_t source = 0;
  {
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    if (it == ecos.end() || !it->second.snapshot || it->second.snapshot->paths == canonical) return;
    source = it->second.activeSourceID;
  }
  beginDirectory(executor, eco, false, "directory-set", true, true, false, std::nullopt, source, std::nullopt);
}

void PageCacheCore::noteMachinesChanged(const std::string& eco) {
  std::uint64_t source = 0;
  {
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    if (it == ecos.end() || !it->second.snapshot) return;
    source = it->second.activeSourceID;
  }
  beginDirectory(executor, eco, true, "machines", true, true, false, std::nullopt, source, std::nullopt);
}

void PageCacheCore::noteAuthoritativeDirectoryChanged(const std::string& eco, std::uint64_t sourceID) {
  std::int64_t generation = 0;
  {
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    if (it == ecos.end() || it->second.activeSourceID != sourceID ||
        (!it->second.snapshot && !it->second.directoryFlight)) {
      return;
    }
    generation = it->second.generation;
  }
  beginDirectory(executor, eco, false, "project-update", true, true, false, generation, sourceID, std::nullopt);
}

}  // namespace varn::connector
