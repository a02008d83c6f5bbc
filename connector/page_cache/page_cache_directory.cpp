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

// The decision serveDirectory takes while it holds the lock and carries out after letting go of
// it, so logging, starting a flight and waiting happen unlocked. Stale ends in a cancellation, Hit
// answers from the stored facts, and Miss goes on to beginDirectory. Stale is the first
// alternative, so a value that was never assigned is a refusal.
struct DirectoryPages::DirectoryOpen {
  struct Hit {
    SharedCatalog wire;
    bool refreshing = false;
    std::int64_t generation = 0;
    CacheDiagnostic diagnostic;
  };
  struct Miss {
    // Source and generation as seen under the lock. serveDirectory hands both to beginDirectory
    // and compares them again after each wait, which is how it notices that the ecosystem moved on
    // meanwhile.
    std::uint64_t source = 0;
    std::int64_t generation = 0;
    CacheDiagnostic diagnostic;
  };
  struct Stale {};
  std::variant<Stale, Hit, Miss> value;
};

// What applyDirectoryLocked gathers under the lock for afterDirectoryApply to act on without it:
// gates to signal, tasks to cancel, notices to send and counts to log.
struct DirectoryPages::DirectoryReport {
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
  // Removed absolute paths, each with the notice revision drawn for it under the lock.
  std::vector<std::pair<std::string, std::uint64_t>> withdrawals;
};

namespace {

// Reduces the entries to id and name, so a changed branch alone does not count as a project
// change. An absent entry list and an empty one give the same result.
std::set<std::pair<std::string, std::string>> entryPairs(const ThreadCatalogFactsWire& wire) {
  std::set<std::pair<std::string, std::string>> pairs;
  if (wire.directoryEntries) {
    for (const auto& entry : *wire.directoryEntries) pairs.emplace(entry.id, entry.name);
  }
  return pairs;
}

// Makes reported ids comparable with the paths of a snapshot. Two ids that resolve to the same
// path become one element.
std::set<std::string> canonicalSet(const std::set<std::string>& ids) {
  std::set<std::string> out;
  for (const std::string& id : ids) out.insert(support::canonicalPath(id));
  return out;
}

}  // namespace

// The caller holds the lock. Without a snapshot the answer is false, the same as for a path that
// is not listed.
bool DirectoryPages::containsLocked(const EcoBox& box, const std::string& canonical) {
  return box.directory.snapshot && box.directory.snapshot->lists(canonical);
}

// Takes the lock itself, unlike the methods with the Locked suffix. It is false after closing, for
// an unknown ecosystem, and once either the source or the generation has changed.
bool DirectoryPages::isCurrentDirectorySource(const std::string& eco, std::uint64_t sourceID,
                                             std::int64_t generation) const {
  std::lock_guard guard(lock);
  auto it = ecos.find(eco);
  return !closed && it != ecos.end() && it->second.activeSourceID == sourceID &&
         it->second.generation == generation;
}

// Answers from the snapshot when it belongs to the requested source, otherwise waits for a flight.
// With no sourceID the active source is meant. A caller whose source or generation is overtaken
// gets a cancellation instead of facts from another state.
support::Task<SharedCatalog> DirectoryPages::serveDirectory(std::string eco, std::optional<std::uint64_t> sourceID,
                                                           bool force, std::optional<support::Instant> readCutoff) {
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  DirectoryOpen open;
  {
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    // An unknown ecosystem has source 0. A request without a sourceID, or with 0, then becomes a
    // miss for which beginDirectory creates the box, while a request for source 7 is stale because
    // no such source is active.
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
    } else if (!box.directory.snapshot || box.directorySourceID != source) {
      // A snapshot committed under another source is not served, even if it is still stored; the
      // request is treated as a first load.
      open.value = DirectoryOpen::Miss{source, box.generation, {.state = "loading"}};
    } else {
      // A running flight does not hold up readers: they get the stored facts at once, and the log
      // shows outcome "dirty" instead of "hit".
      const bool refreshing = box.directory.directoryFlight.has_value();
      std::optional<std::int64_t> age;
      if (box.directory.directoryCommittedAt) age = elapsedMs(*box.directory.directoryCommittedAt);
      const auto count = static_cast<std::int64_t>(box.directory.snapshot->wire->directories.size());
      if (force) {
        // A forced read takes the miss path although facts are stored, and keeps their count and
        // age for the log. If a matching flight is already running it joins that one and asks for
        // no rerun.
        open.value = DirectoryOpen::Miss{source, box.generation, {"refreshing", count, age}};
      } else {
        open.value = DirectoryOpen::Hit{box.directory.snapshot->wire,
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
  // The lock was released after the decision above, so the cache may have closed or the source or
  // generation may have changed. beginDirectory then starts nothing.
  if (!flight) support::throwCancellation();
  // The gate opens on success, on failure and when the flight is replaced, so an open gate does
  // not prove there is a result. The source check and the task's value decide that.
  const bool opened = co_await flight->ready.waitCancellable();
  if (!opened || !isCurrentDirectorySource(eco, miss.source, miss.generation)) support::throwCancellation();
  SharedCatalog facts = co_await flight->task.value();
  // Checked again because the ecosystem can change while the value is awaited.
  if (!isCurrentDirectorySource(eco, miss.source, miss.generation)) support::throwCancellation();
  co_return facts;
}

// Returns nothing when the request no longer fits the ecosystem, the running flight when the
// request can share it, or else a new flight. With follow, a joined flight is marked to run once
// more after it ends, since its fetch may have begun before the change that prompted the request.
std::optional<DirectoryFlight> DirectoryPages::beginDirectory(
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
      // A box is created for source 0 alone; any other source must already be active in an
      // existing box.
      if (sourceID != 0) return std::nullopt;
      it = ecos.emplace(eco, EcoBox{}).first;
    }
    EcoBox& box = it->second;
    if (expectedGeneration && *expectedGeneration != box.generation) return std::nullopt;
    if (sourceID != box.activeSourceID) return std::nullopt;
    if (box.directory.directoryFlight) {
      // A flight of an earlier generation is never joined. It falls through to being replaced, as
      // does a flight started for another source.
      const bool sameGeneration = box.directory.taskGeneration == box.generation;
      bool join = false;
      if (sameGeneration && !box.directory.directoryLaunchRefused) {
        join = box.directory.taskSourceID == sourceID;
      } else if (box.directory.directoryLaunchRefused) {
        // The running flight gave up because its cutoff had passed. A request that would be just
        // as late gets that same flight back. With the clock at 120, a cutoff of 110 returns the
        // refused flight, while a cutoff of 130, or none, starts a new one.
        const bool replace = !readCutoff || !sameGeneration || box.directory.taskSourceID != sourceID ||
                             *readCutoff > clock.monotonicNow();
        if (!replace) return box.directory.directoryFlight;
      }
      if (join) {
        if (follow) {
          // These are flags, not counters, so ten requests during one flight still lead to one
          // rerun. An observation has its own flag because noteObservedProjectIDs may withdraw it
          // without losing a rerun asked for by others.
          if (observationFollow) {
            box.directory.rerunObservation = true;
          } else {
            box.directory.rerun = true;
            if (replaceMachines) box.directory.rerunMachines = true;
          }
        }
        // The shared flight keeps the most lenient cutoff of those who joined: 100 and 140 give
        // 140, and one request without a cutoff removes the limit. It is read just before the
        // fetch, so a later change does not affect a fetch already under way.
        if (!box.directory.directoryReadCutoff || !readCutoff) {
          box.directory.directoryReadCutoff.reset();
        } else {
          box.directory.directoryReadCutoff = std::max(*box.directory.directoryReadCutoff, *readCutoff);
        }
        return box.directory.directoryFlight;
      }
      replaced = box.directory.directoryFlight;
    }
    // The token tells this flight from its successors. performDirectory and finishDirectory
    // compare it, so a replaced flight that ends late cannot clear the state of the one that took
    // its place.
    const std::int64_t token = box.directory.nextToken++;
    box.directory.taskToken = token;
    box.directory.taskGeneration = box.generation;
    box.directory.taskSourceID = sourceID;
    box.directory.directoryLaunchRefused = false;
    box.directory.directoryReadCutoff = readCutoff;
    std::optional<std::int64_t> claimRevision;
    // Ties a waiting observation to this flight, the first one started after it was noted. A
    // joined flight returned earlier and left the claim unbound, so that the rerun picks it up.
    if (box.directory.observationClaim && !box.directory.observationClaim->bound) {
      box.directory.observationClaim->bound = true;
      box.directory.observationClaim->token = token;
      box.directory.observationClaim->generation = box.generation;
      claimRevision = box.directory.observationClaim->revision;
    }
    generation = box.generation;
    // The flight is stored below within the same locked section. The task needs this lock before
    // it can fetch, so it cannot get past its first check until the box knows about the flight.
    flight.task = spawnTrackedLocked(
        taskExecutor, [self = shared_from_this(), eco, generation, token, claimRevision, sourceID, replaceMachines,
                       reason, releasePrefetch, ready = flight.ready]() -> support::Task<SharedCatalog> {
          // The gate is signalled on both ways out; otherwise a failed fetch would leave readers
          // waiting on it forever.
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
    box.directory.directoryFlight = flight;
  }
  // Readers of the replaced flight wake up here, and its task is cancelled, after the lock has
  // been released.
  if (replaced) {
    replaced->ready.signal();
    replaced->task.cancel();
  }
  // A cold start is left out because serveDirectory has already logged it as a miss.
  if (reason != "cold") {
    emit({HostCacheLog{.phase = "dirty", .kind = "directory", .eco = eco, .reason = reason, .generation = generation}});
  }
  return flight;
}

// Runs one flight: it checks under the lock that it is still wanted, fetches unlocked, commits
// under the lock, then sends the consequences unlocked. Success, cancellation and failure each
// pass through finishDirectory, which frees the flight slot and starts a rerun that is due.
support::Task<SharedCatalog> DirectoryPages::performDirectory(std::string eco, std::int64_t generation,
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
    auto& claim = it->second.directory.observationClaim;
    // A newer observation replaces the claim under a higher revision. If this flight bound
    // revision 4 and the claim now has revision 5, it is left in place for the next flight.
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
      // Branch revisions from before the fetch. applyDirectoryLocked compares them with those at
      // commit time to find branches that were learned in between, so they must be read before the
      // fetch starts.
      if (it != ecos.end()) captured = GitPages::branchRevisionsLocked(it->second);
      if (it == ecos.end() || it->second.generation != generation || it->second.directory.taskToken != token ||
          it->second.activeSourceID != sourceID || it->second.directory.taskSourceID != sourceID) {
        support::throwCancellation();
      }
      EcoBox& box = it->second;
      // The cutoff has been reached, so no fetch is launched. The flag stays set until
      // finishDirectory clears it or a new flight starts, and tells beginDirectory that this
      // flight will bring no facts.
      if (box.directory.directoryReadCutoff && clock.monotonicNow() >= *box.directory.directoryReadCutoff) {
        box.directory.directoryLaunchRefused = true;
        support::throwCancellation();
      }
      // Copied so that it can be called and awaited after the lock is released.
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
    // The observed set counts as reconciled even if the fetched catalog still lacks some of it. If
    // /a and /b were observed and the catalog lists just /a, the same observation does not start
    // another fetch.
    if (auto observed = takeClaim()) {
      std::lock_guard guard(lock);
      auto it = ecos.find(eco);
      if (it != ecos.end()) it->second.directory.lastReconciled = std::move(*observed);
    }
    // Kept before the report is moved away on the next line.
    SharedCatalog stored = report.wire;
    afterDirectoryApply(eco, std::move(report), reason, releasePrefetch, generation, sourceID, elapsedMs(start));
    finishDirectory(eco, token, generation);
    co_return stored;
  } catch (...) {
    failure = std::current_exception();
  }
  // After a failure the claim is dropped without writing lastReconciled, so an unsuccessful fetch
  // does not count as having reconciled the observed set.
  takeClaim();
  // Cancellation is an ordinary end of a flight and is not logged as a failed refresh.
  if (support::isCancellation(failure)) {
    finishDirectory(eco, token, generation);
    support::throwCancellation();
  }
  std::optional<HostCacheLog> record;
  {
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    // A failure is logged just while this flight is the current one. The stored snapshot is not
    // touched and can still be served, which the record shows as "staleError".
    if (it != ecos.end() && it->second.generation == generation && it->second.activeSourceID == sourceID &&
        it->second.directory.taskToken == token) {
      const EcoBox& box = it->second;
      record = HostCacheLog{.phase = "refresh",
                            .kind = "directory",
                            .eco = eco,
                            .outcome = "failed",
                            .reason = reason,
                            .level = "warning",
                            .durationMs = elapsedMs(start),
                            .state = box.directory.snapshot ? "staleError" : "failed",
                            .generation = generation};
      if (box.directory.snapshot) record->entryCount = static_cast<std::int64_t>(box.directory.snapshot->wire->directories.size());
      if (box.directory.directoryCommittedAt) record->ageMs = elapsedMs(*box.directory.directoryCommittedAt);
    }
  }
  if (record) emit({*record});
  finishDirectory(eco, token, generation);
  std::rethrow_exception(failure);
}

// Commits a fetched page and works out what changed. The caller holds the lock. A mismatch of
// generation or source throws before anything is modified; signals, cancellations and sink calls
// are left to afterDirectoryApply.
DirectoryPages::DirectoryReport DirectoryPages::applyDirectoryLocked(const std::string& eco, std::int64_t generation,
                                                                   std::uint64_t sourceID, bool replaceMachines,
                                                                   DirectoryPage fetched,
                                                                   const std::map<std::string, std::int64_t>& captured,
                                                                   bool releasePrefetch) {
  (void)releasePrefetch;  // staged model prefetch is released with the option pages
  auto it = ecos.find(eco);
  if (it == ecos.end() || it->second.generation != generation || it->second.activeSourceID != sourceID ||
      it->second.directory.taskSourceID != sourceID) {
    support::throwCancellation();
  }
  EcoBox& box = it->second;
  const bool initial = !box.directory.snapshot;
  static const std::set<std::string> none;
  // A reference into the stored snapshot, so the comparisons and set differences that use it must
  // come before the snapshot is replaced.
  const std::set<std::string>& oldPaths = initial ? none : box.directory.snapshot->paths;
  const std::set<std::string>& newPaths = fetched.paths;

  // A branch learned while the fetch ran wins over the fetched one.
  ThreadCatalogFactsWire wire;
  wire.directories = fetched.wire->directories;
  wire.directoryEntries = fetched.wire->directoryEntries;
  if (wire.directoryEntries) {
    for (std::size_t i = 0; i < wire.directoryEntries->size(); ++i) {
      // canonicalEntryIDs runs parallel to directoryEntries. With revision 3 before the fetch and
      // 5 now, the marked branch is used; with 3 and 3 the fetched one stays. A mark that first
      // appeared during the fetch also wins.
      const BranchMark* mark = GitPages::branchMarkLocked(box, fetched.canonicalEntryIDs[i]);
      const std::int64_t current = mark ? mark->revision : 0;
      auto seen = captured.find(fetched.canonicalEntryIDs[i]);
      if ((seen == captured.end() && current > 0) || (seen != captured.end() && seen->second < current)) {
        (*wire.directoryEntries)[i].currentBranch = mark->branch;
      }
    }
  }
  // A refresh that was not asked to replace machines keeps the stored ones. The first commit has
  // none to keep and takes what was fetched.
  wire.machines = (replaceMachines || initial) ? fetched.wire->machines : box.directory.snapshot->wire->machines;

  DirectoryReport report;
  report.initial = initial;
  // The test of initial must come first: on a first commit there is no snapshot, and the later
  // operands read it.
  report.projectsChanged = initial || oldPaths != newPaths || wire.machines != box.directory.snapshot->wire->machines ||
                           entryPairs(*box.directory.snapshot->wire) != entryPairs(wire);
  std::vector<std::string> removed;
  std::set_difference(oldPaths.begin(), oldPaths.end(), newPaths.begin(), newPaths.end(), std::back_inserter(removed));
  std::vector<std::string> added;
  std::set_difference(newPaths.begin(), newPaths.end(), oldPaths.begin(), oldPaths.end(), std::back_inserter(added));

  // From here on the wire is immutable and shared with readers. Later branch changes store a new
  // copy, as in storeEntryBranchLocked.
  fetched.wire = std::make_shared<const ThreadCatalogFactsWire>(std::move(wire));
  box.directory.snapshot = std::move(fetched);
  box.directory.directoryCommittedAt = clock.monotonicNow();
  box.directorySourceID = sourceID;
  report.wire = box.directory.snapshot->wire;

  if (report.projectsChanged) {
    // Raised under the same lock as the snapshot, so a reader under the lock sees matching facts
    // and version. A refresh that changes just a branch leaves the version alone.
    const std::uint64_t version = ++projectVersions_[eco];
    auto observers = projectObservers_.find(eco);
    if (observers != projectObservers_.end()) {
      for (auto& [id, continuation] : observers->second) continuation.yield(version);
    }
  }

  // Withdrawals are prepared for absolute paths and not for "opencode". The revision is drawn here
  // under the lock, while the sink is called later without it.
  if (eco != "opencode" && sinks.gitChangeSink) {
    for (const std::string& path : removed) {
      if (!path.empty() && path.front() == '/') report.withdrawals.emplace_back(path, core_.git.nextNoticeRevisionLocked());
    }
  }
  const std::set<std::string> removedSet(removed.begin(), removed.end());
  if (!removed.empty()) {
    // A staged model prefetch of a path that left the catalog has nothing to fetch.
    report.prefetchRetirement = core_.options.retireModelPrefetchLocked(
        eco, "path-removed", [&](const ModelPrefetch& prefetch) { return removedSet.count(prefetch.key.path) > 0; });
  }
  // Pages of the removed paths are forgotten now, but their gates and tasks are merely collected,
  // since waking waiters and cancelling work is done after unlocking.
  report.droppedGit = core_.git.forgetPathsLocked(box, eco, removedSet, report.droppedGates);
  OptionsInvalidation models = OptionPages::forgetPathsLocked(box, removedSet);
  report.droppedModels = models.models;
  report.droppedGates.insert(report.droppedGates.end(), models.gates.begin(), models.gates.end());
  report.droppedFetchTasks = std::move(models.fetchTasks);
  report.droppedAuthorityTasks = std::move(models.authorityTasks);
  // On a first commit the whole catalog counts as added, so the paths are handed over here just
  // for later commits.
  if (!initial && eco != "opencode") core_.git.addPathsLocked(box, added);
  report.added = static_cast<std::int64_t>(added.size());
  report.removed = static_cast<std::int64_t>(removed.size());
  report.pathCount = static_cast<std::int64_t>(newPaths.size());
  return report;
}

// Carries out the consequences of a commit. It must be called without the lock, because it takes
// the lock itself to copy the sinks and its currency checks take it again.
void DirectoryPages::afterDirectoryApply(const std::string& eco, DirectoryReport report, const std::string& reason,
                                        bool releasePrefetch, std::int64_t generation, std::uint64_t sourceID,
                                        std::int64_t durationMs) {
  if (report.prefetchRetirement) emit({*report.prefetchRetirement});
  for (const support::Go& gate : report.droppedGates) gate.signal();
  for (const auto& task : report.droppedFetchTasks) task.cancel();
  for (const auto& task : report.droppedAuthorityTasks) task.cancel();
  HostPageCacheSinks::DirectoryChangeSink directorySink;
  HostPageCacheSinks::GitChangeSink gitSink;
  {
    // The sinks are copied under the lock and called outside it, so a sink may run its currency
    // check at once without blocking on a lock this thread holds.
    std::lock_guard guard(lock);
    directorySink = sinks.directoryChangeSink;
    gitSink = sinks.gitChangeSink;
  }
  // Weak, so a sink that keeps its check for later does not keep the cache alive. Once the core is
  // gone the check answers false.
  std::weak_ptr<PageCacheCore> weak = core_.weak_from_this();
  if (report.projectsChanged && directorySink) {
    // The last argument lets the receiver ask at delivery time whether the notice still applies,
    // as a newer source or generation may have arrived by then.
    directorySink(eco, sourceID, report.initial, *report.wire, [weak, eco, sourceID, generation] {
      auto self = weak.lock();
      return self && self->directory.isCurrentDirectorySource(eco, sourceID, generation);
    });
  }
  if (gitSink) {
    for (const auto& withdrawal : report.withdrawals) {
      const std::string& path = withdrawal.first;
      // A withdrawal holds while the path stays out of the catalog. If a later commit lists /a
      // again, the check for its earlier withdrawal turns false.
      gitSink(eco, path, sourceID, withdrawal.second, [weak, eco, path, sourceID, generation] {
        auto self = weak.lock();
        if (!self) return false;
        std::lock_guard guard(self->lock);
        const EcoBox* box = self->git.currentBoxLocked(eco, generation, sourceID);
        return box && !containsLocked(*box, path);
      });
    }
  }
  LogRecords records;
  // Written whenever paths were removed, even if no git page was dropped with them; the count is
  // then 0. The models record below, by contrast, needs at least one dropped model page.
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
  core_.git.prefetchGitAfterApply(eco, releasePrefetch);
  core_.options.prefetchOptions(eco, reason, releasePrefetch);
  core_.publishWatchedPaths();
}

// Frees the flight slot and starts the one rerun into which requests were collapsed. Both steps
// depend on the token, so a flight that has been replaced changes nothing here.
void DirectoryPages::finishDirectory(const std::string& eco, std::int64_t token, std::int64_t generation) {
  bool rerunDue = false;
  bool machines = false;
  std::uint64_t source = 0;
  {
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    if (it != ecos.end() && it->second.directory.taskToken == token) {
      EcoBox& box = it->second;
      box.directory.directoryFlight.reset();
      box.directory.directoryLaunchRefused = false;
      box.directory.directoryReadCutoff.reset();
      // A rerun needs the same generation and source as the flight that ended. The flags are
      // cleared either way, so a request made for an earlier state is not carried into a later
      // one.
      rerunDue = (box.directory.rerun || box.directory.rerunObservation) && box.generation == generation &&
                 box.activeSourceID == box.directory.taskSourceID && !closed;
      machines = box.directory.rerunMachines;
      source = box.activeSourceID;
      box.directory.rerun = box.directory.rerunObservation = box.directory.rerunMachines = false;
      // The slot is empty from here until beginDirectory fills it again. The counter makes
      // idleLocked answer false in that gap, and it drops back once the rerun has been requested.
      if (rerunDue) ++directoryHandoffs_;
    }
  }
  if (rerunDue) {
    // Another caller may have started a flight since the unlock. With follow set, this request
    // then joins it and marks it for a rerun, so the change is not lost.
    beginDirectory(executor, eco, machines, "directory-set", true, true, false, generation, source, std::nullopt);
    std::lock_guard guard(lock);
    --directoryHandoffs_;
  }
  checkIdle();
}

// Refreshes when ids seen in use are missing from the catalog. The claim remembers which set
// prompted the fetch, so that repeated reports of that set do not keep fetching.
void DirectoryPages::noteObservedProjectIDs(const std::string& eco, const std::set<std::string>& ids) {
  const std::set<std::string> observed = canonicalSet(ids);
  std::uint64_t source = 0;
  {
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    if (it == ecos.end() || !it->second.directory.snapshot) return;
    EcoBox& box = it->second;
    // With a claim pending, the report is compared with that claim; otherwise with the set last
    // reconciled. A repeat is ignored in both cases.
    if ((box.directory.observationClaim && box.directory.observationClaim->observed == observed) ||
        (!box.directory.observationClaim && box.directory.lastReconciled == observed)) {
      return;
    }
    // Just ids the catalog lacks matter. With /a and /b stored, observing /a alone needs no fetch,
    // while observing /a and /c does.
    const bool missing = std::any_of(observed.begin(), observed.end(),
                                     [&](const std::string& id) { return box.directory.snapshot->paths.count(id) == 0; });
    // The catalog already covers the set, so a pending claim and the rerun it asked for are
    // withdrawn. A rerun requested for another reason has its own flag and stays.
    if (!missing) {
      box.directory.lastReconciled = observed;
      box.directory.observationClaim.reset();
      box.directory.rerunObservation = false;
      return;
    }
    // Replaces an earlier claim, even one bound to a running flight. The new revision keeps that
    // flight from consuming it, so it waits for the rerun.
    box.directory.observationClaim = ObservationClaim{
        .revision = ++box.directory.nextObservationRevision, .token = 0, .generation = box.generation, .observed = observed};
    source = box.activeSourceID;
  }
  beginDirectory(executor, eco, false, "directory-set", true, true, true, std::nullopt, source, std::nullopt);
}

// Here the ids are compared as a complete set, so a path missing from either side causes a
// refresh. Nothing is remembered between calls: the same set asks again for as long as the
// snapshot differs.
void DirectoryPages::noteDirectorySet(const std::string& eco, const std::set<std::string>& ids) {
  const std::set<std::string> canonical = canonicalSet(ids);
  std::uint64_t source = 0;
  {
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    if (it == ecos.end() || !it->second.directory.snapshot || it->second.directory.snapshot->paths == canonical) return;
    source = it->second.activeSourceID;
  }
  beginDirectory(executor, eco, false, "directory-set", true, true, false, std::nullopt, source, std::nullopt);
}

// Does nothing before a first snapshot exists, as the first commit takes the fetched machines
// anyway. Later refreshes keep the old machines unless asked, hence the true passed below.
void DirectoryPages::noteMachinesChanged(const std::string& eco) {
  std::uint64_t source = 0;
  {
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    if (it == ecos.end() || !it->second.directory.snapshot) return;
    source = it->second.activeSourceID;
  }
  beginDirectory(executor, eco, true, "machines", true, true, false, std::nullopt, source, std::nullopt);
}

void DirectoryPages::noteAuthoritativeDirectoryChanged(const std::string& eco, std::uint64_t sourceID) {
  std::int64_t generation = 0;
  {
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    // A first flight without a snapshot is enough here: its fetch may have begun before the
    // change, so it is marked for a rerun instead of the notice being ignored.
    if (it == ecos.end() || it->second.activeSourceID != sourceID ||
        (!it->second.directory.snapshot && !it->second.directory.directoryFlight)) {
      return;
    }
    generation = it->second.generation;
  }
  beginDirectory(executor, eco, false, "project-update", true, true, false, generation, sourceID, std::nullopt);
}

// --- for the facade, the other parts and the life cycle -----------------------------------------

const DirectoryPage* DirectoryPages::storedLocked(const EcoBox& box) {
  return box.directory.snapshot ? &*box.directory.snapshot : nullptr;
}

// Merges the paths of the ecosystems other than "opencode". Relative paths are left out, and a
// path listed by several ecosystems appears once.
std::set<std::string> DirectoryPages::absoluteSnapshotPathsLocked() const {
  std::set<std::string> paths;
  for (const auto& [eco, box] : ecos) {
    if (eco == "opencode" || !box.directory.snapshot) continue;
    for (const std::string& path : box.directory.snapshot->paths) {
      if (!path.empty() && path.front() == '/') paths.insert(path);
    }
  }
  return paths;
}

// Updates a branch between refreshes. The commit time and project version stay as they are, since
// the directory was not fetched and no project changed.
void DirectoryPages::storeEntryBranchLocked(EcoBox& box, const std::string& path,
                                            const std::optional<std::string>& branch) {
  if (!box.directory.snapshot || !box.directory.snapshot->wire->directoryEntries) return;
  const auto& ids = box.directory.snapshot->canonicalEntryIDs;
  // Checked before copying, so an unknown path does not cost a copy of the whole wire.
  if (std::find(ids.begin(), ids.end(), path) == ids.end()) return;
  // The snapshot is shared with readers: store a changed copy.
  auto wire = std::make_shared<ThreadCatalogFactsWire>(*box.directory.snapshot->wire);
  // Several entries can share one canonical id, so the loop goes on after the first match.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == path) (*wire->directoryEntries)[i].currentBranch = branch;
  }
  box.directory.snapshot->wire = std::move(wire);
}

// Returns a copy, which stays valid after the lock is released. A snapshot from a source that is
// no longer active counts as absent.
std::optional<ThreadCatalogFactsWire> DirectoryPages::currentSnapshotLocked(const std::string& eco) const {
  auto it = ecos.find(eco);
  if (it == ecos.end() || !it->second.directory.snapshot ||
      it->second.activeSourceID != it->second.directorySourceID) {
    return std::nullopt;
  }
  return *it->second.directory.snapshot->wire;
}

// Unlike currentSnapshotLocked, this does not ask whether the snapshot comes from the active
// source.
bool DirectoryPages::knowsLocked(const std::string& eco, const std::string& canonical) const {
  auto it = ecos.find(eco);
  return it != ecos.end() && containsLocked(it->second, canonical);
}

// Decides whether a path may be used with a source. An empty result means undecided: there is no
// catalog for that source yet, and mayServe says the caller can load one. Without mayServe the
// same case is a refusal.
std::optional<DirectoryAdmit> DirectoryPages::admitLocked(const std::string& eco, const std::string& canonical,
                                                          std::uint64_t sourceID, bool mayServe) const {
  auto it = ecos.find(eco);
  if (it == ecos.end() || it->second.activeSourceID != sourceID) return DirectoryAdmit::catalogUnavailable;
  const EcoBox& box = it->second;
  if (!box.directory.snapshot || box.directorySourceID != sourceID) {
    if (mayServe) return std::nullopt;
    return DirectoryAdmit::catalogUnavailable;
  }
  // An empty or relative path is turned down even if the catalog lists it.
  if (canonical.empty() || canonical.front() != '/') return DirectoryAdmit::notInCatalog;
  return containsLocked(box, canonical) ? DirectoryAdmit::admitted : DirectoryAdmit::notInCatalog;
}

// The facts and their version are read under one lock and belong together. A snapshot of an
// inactive source, or a sourceID other than the active one, gives nothing.
std::optional<VersionedProjects> DirectoryPages::versionedProjectSnapshotLocked(
    const std::string& eco, std::optional<std::uint64_t> sourceID) const {
  auto it = ecos.find(eco);
  if (it == ecos.end()) return std::nullopt;
  const EcoBox& box = it->second;
  auto version = projectVersions_.find(eco);
  if ((sourceID && *sourceID != box.activeSourceID) || box.activeSourceID != box.directorySourceID ||
      !box.directory.snapshot || version == projectVersions_.end()) {
    return std::nullopt;
  }
  return VersionedProjects{box.directory.snapshot->wire, version->second};
}

// Streams the project version of an ecosystem, beginning with the current one, or 0 if there has
// been none. The buffer holds the newest value alone: a reader that is busy while 4, 5 and 6
// arrive sees 6 next.
support::AsyncStream<std::uint64_t> DirectoryPages::observeProjectVersions(const std::string& eco) {
  auto [stream, continuation] = support::makeAsyncStream<std::uint64_t>(support::StreamBuffering::newest(1));
  const support::Uuid id = support::Uuid::random();
  std::weak_ptr<PageCacheCore> weak = core_.weak_from_this();
  // Set before the stream is registered: the handler takes the cache lock.
  continuation.setOnTermination([weak, eco, id](support::StreamTermination) {
    auto core = weak.lock();
    if (!core) return;
    // Must stay declared above the guard: locals are destroyed in reverse order, so the guard
    // unlocks first.
    std::optional<support::StreamContinuation<std::uint64_t>> removed;  // destroyed after unlock
    std::lock_guard guard(core->lock);
    auto& observers = core->directory.projectObservers_;
    auto entry = observers.find(eco);
    if (entry == observers.end()) return;
    auto observer = entry->second.find(id);
    if (observer == entry->second.end()) return;
    removed = std::move(observer->second);
    entry->second.erase(observer);
    if (entry->second.empty()) observers.erase(entry);
  });
  {
    std::lock_guard guard(lock);
    if (closed) {
      continuation.finish();
      return std::move(stream);
    }
    // The current version is read and the observer registered in one locked section, so a commit
    // cannot slip between them unseen.
    auto version = projectVersions_.find(eco);
    continuation.yield(version == projectVersions_.end() ? 0 : version->second);
    projectObservers_[eco].emplace(id, continuation);
  }
  return std::move(stream);
}

// Empties the page and hands the flight's task and gate to the caller, who holds the lock. Project
// versions live outside the box and go on counting, and nextToken is kept, so a later flight does
// not reuse the dropped one's token.
DirectoryPages::Dropped DirectoryPages::dropLocked(EcoBox& box) {
  Dropped dropped;
  DirectoryBox& page = box.directory;
  if (page.directoryFlight) {
    dropped.flightTask = page.directoryFlight->task;
    dropped.flightGate = page.directoryFlight->ready;
    page.directoryFlight.reset();
  }
  page.directoryReadCutoff.reset();
  page.observationClaim.reset();
  page.lastReconciled.reset();
  page.rerun = page.rerunObservation = page.rerunMachines = false;
  if (page.snapshot) dropped.directories = static_cast<std::int64_t>(page.snapshot->wire->directories.size());
  page.snapshot.reset();
  page.directoryCommittedAt.reset();
  return dropped;
}

// Adds the gate of a running flight without ending that flight; with none running the list is
// unchanged.
void DirectoryPages::flightGateLocked(const EcoBox& box, std::vector<support::Go>& gates) {
  if (box.directory.directoryFlight) gates.push_back(box.directory.directoryFlight->ready);
}

// Moves the continuations out so they can be finished after unlocking, since their termination
// handler takes the lock. It is a swap, so the map passed in should be empty or its contents
// become registered observers.
void DirectoryPages::closeLocked(
    std::map<std::string, std::map<support::Uuid, support::StreamContinuation<std::uint64_t>>>& observers) {
  observers.swap(projectObservers_);
}

// Idle means that no flight is stored and no rerun is between the end of one flight and the start
// of the next.
bool DirectoryPages::idleLocked() const {
  if (directoryHandoffs_ != 0) return false;
  return std::none_of(ecos.begin(), ecos.end(), [](const auto& entry) { return entry.second.directory.directoryFlight; });
}

}  // namespace varn::connector
