/*
 * Forwards the cache's public calls to one shared core, which holds the lock, the bound callbacks
 * and the three parts doing the real work: options, directory and git. What is decided here is
 * mostly the boundary: which calls take the cache lock, what must happen before it is taken, and
 * what may run only after its release. Calls into a core method whose name ends in `Locked` are
 * made with the lock held, and paths are made canonical before that, since this reads the disk.
 * Asynchronous reads mostly hand back the core's own task, while admitting a directory is a small
 * protocol of its own. Binding comes before reads, because the fetches, sinks and probes are
 * stored in the core.
 */
#include "connector/page_cache/page_cache.h"

#include <boost/asio/this_coro.hpp>

#include <utility>

#include "connector/page_cache/git_facts_canonical.h"
#include "connector/page_cache/page_cache_core.h"
#include "support/real_path.h"

namespace varn::connector {

// The core is held through a shared pointer, so it can outlive this object while another owner
// keeps a reference. The clock is passed on by reference and stays the caller's.
PageCache::PageCache(support::Executor executor, support::Clock& clock, HostPageCacheConfig config)
    : core_(std::make_shared<PageCacheCore>(std::move(executor), clock, std::move(config))) {}

// Does not call `close`: it only gives up this object's reference to the core. An owner that wants
// running work ended calls `close` first.
PageCache::~PageCache() = default;

void PageCache::bind(HostPageCacheFetches fetches) {
  std::lock_guard guard(core_->lock);
  core_->fetches = std::move(fetches);
}

void PageCache::bindSinks(HostPageCacheSinks sinks) {
  std::lock_guard guard(core_->lock);
  core_->sinks = std::move(sinks);
}

// The options part decides first whether these probes are accepted. When it refuses, nothing here
// changes, so the probes and the process instance stay a matching pair.
void PageCache::bindProbes(HostPageCacheProbes probes) {
  std::lock_guard guard(core_->lock);
  if (!core_->options.bindProbesLocked(probes)) return;
  // An empty name keeps the instance the core already has. This must stay ahead of the move below,
  // which empties `probes`.
  if (!probes.processInstance.empty()) core_->processInstance = probes.processInstance;
  core_->probes = std::move(probes);
}

// Hands out a reference into the core without locking, so it relies on the value no longer
// changing once reads begin. The reference is good only while the core lives.
const std::string& PageCache::processInstance() const { return core_->processInstance; }

// Compares all five fields of the record; a new field has to be added here too, or records that
// differ only in it will count as equal.
bool operator==(const ProviderStatusRecord& a, const ProviderStatusRecord& b) {
  return a.entries == b.entries && a.membership == b.membership && a.life == b.life && a.retained == b.retained &&
         a.budgetClosed == b.budgetClosed;
}

// Absent numbers are passed as 0: source 7 with no epoch and no revision gives a placeholder for
// (7, 0, 0).
ProviderStatusRecord PageCache::unsupportedStatus(std::optional<std::uint64_t> sourceID,
                                                       std::optional<std::uint64_t> epoch,
                                                       std::optional<std::uint64_t> revision) const {
  return core_->options.unsupportedStatusRecord(sourceID.value_or(0), epoch.value_or(0), revision.value_or(0));
}

void PageCache::drop(std::string eco, std::optional<std::uint64_t> activeSourceID) {
  core_->drop(eco, activeSourceID);
}

// A drop that names no active source. The drop is complete before the task finishes, as nothing in
// the body suspends.
support::Task<void> PageCache::disconnect(std::string eco) {
  core_->drop(eco, std::nullopt);
  co_return;
}

void PageCache::releaseGates() { core_->releaseGates(); }

support::Task<void> PageCache::waitForIdle() {
  // Gates open before parking: work held back at one would keep the cache from becoming idle, and
  // the wait could then last until someone else released it.
  core_->releaseGates();
  co_await core_->park(WaitKind::idle);
}

// Releases all gates as the full wait does, but parks as a git waiter, so other pages may still be
// busy when it resumes.
support::Task<void> PageCache::waitForIdleGit() {
  core_->releaseGates();
  co_await core_->park(WaitKind::git);
}

void PageCache::close() { core_->close(); }

// Works in two phases: the locked one takes out what the new epoch invalidates, the unlocked one
// completes the job with it.
void PageCache::invalidateOptions(std::string eco, std::uint64_t epoch) {
  // Declared outside the block so that it outlives the lock guard and carries the removed state to
  // the second phase.
  OptionsInvalidation dropped;
  {
    std::lock_guard guard(core_->lock);
    dropped = core_->options.invalidateOptionsLocked(eco, epoch);
  }
  // Must stay outside the block above, because finishing may do what is forbidden under the cache
  // lock, such as waking waiters or calling out.
  core_->options.finishInvalidation(eco, epoch, std::move(dropped));
}

// A directory counts only together with a provider. With a provider alone, or a directory alone,
// the core gets no canonical path.
void PageCache::bumpOptionRead(std::string eco, std::optional<std::string> provider,
                                   std::optional<std::string> directory) {
  // Canonical forms read the disk: before the lock.
  const std::optional<std::string> canonical =
      provider && directory ? std::optional<std::string>(support::canonicalPath(*directory)) : std::nullopt;
  std::lock_guard guard(core_->lock);
  core_->options.bumpOptionReadLocked(eco, provider, canonical);
}

std::optional<std::uint64_t> PageCache::noteProviderSnapshot(std::uint64_t sourceID, std::uint64_t optionsEpoch,
                                                                 ProviderNotice notice) {
  std::lock_guard guard(core_->lock);
  return core_->options.noteProviderSnapshotLocked(sourceID, optionsEpoch, std::move(notice));
}

// Waits for the shared snapshot and returns a copy of the catalog that the caller owns. A reader
// that can share the immutable snapshot avoids this copy with `serveDirectoryPage`.
support::Task<ThreadCatalogFactsWire> PageCache::serveDirectory(std::string eco, std::uint64_t sourceID, bool force,
                                                                    std::optional<support::Instant> readCutoff) {
  SharedCatalog facts = co_await core_->directory.serveDirectory(std::move(eco), sourceID, force, readCutoff);
  co_return *facts;
}

support::Task<std::shared_ptr<const ThreadCatalogFactsWire>> PageCache::serveDirectoryPage(
    std::string eco, std::optional<std::uint64_t> sourceID, bool force, std::optional<support::Instant> readCutoff) {
  return core_->directory.serveDirectory(std::move(eco), sourceID, force, readCutoff);
}

// Looks only at what is stored and starts no fetch, so an empty result means there is no current
// snapshot to give, not that a read failed.
std::optional<ThreadCatalogFactsWire> PageCache::directorySnapshot(std::string eco) {
  std::lock_guard guard(core_->lock);
  return core_->directory.currentSnapshotLocked(eco);
}

std::optional<VersionedProjects> PageCache::versionedProjectSnapshot(const std::string& eco,
                                                                         std::optional<std::uint64_t> sourceID) {
  std::lock_guard guard(core_->lock);
  return core_->directory.versionedProjectSnapshotLocked(eco, sourceID);
}

support::AsyncStream<std::uint64_t> PageCache::observeProjectVersions(const std::string& eco) {
  return core_->directory.observeProjectVersions(eco);
}

bool PageCache::knowsDirectory(const std::string& eco, std::string_view directory) {
  const std::string canonical = support::canonicalPath(directory);
  // The emptiness test comes first because `front()` on an empty string is undefined. A path that
  // is not absolute is answered without taking the lock.
  if (canonical.empty() || canonical.front() != '/') return false;
  std::lock_guard guard(core_->lock);
  return core_->directory.knowsLocked(eco, canonical);
}

// Not a coroutine: the core's task is returned as it is, so its result or exception reaches the
// caller unchanged. The other one-line reads below work the same way.
support::Task<CreationOptionsPayload> PageCache::serveProviders(std::string eco,
                                                                    std::optional<std::uint64_t> optionsEpoch,
                                                                    std::optional<support::Instant> readCutoff) {
  return core_->options.serveProviders(std::move(eco), optionsEpoch, readCutoff);
}

support::Task<CreationOptionsPayload> PageCache::serveModels(std::string eco, std::string provider,
                                                                 std::string directory,
                                                                 std::optional<std::uint64_t> optionsEpoch,
                                                                 std::optional<support::Instant> readCutoff) {
  return core_->options.serveModels(std::move(eco), std::move(provider), std::move(directory), optionsEpoch, readCutoff);
}

// The directory is passed on untouched, so it must already be canonical; `serveModelSnapshot` is
// the entry for a path as a device sent it.
support::Task<OptionRecord> PageCache::serveSnapshot(std::string eco, std::optional<std::string> provider,
                                                         std::optional<std::string> directory,
                                                         std::optional<std::uint64_t> optionsEpoch,
                                                         CreationOptionsRead intent,
                                                         std::optional<support::Instant> readCutoff) {
  return core_->options.serveSnapshot(std::move(eco), std::move(provider), std::move(directory), optionsEpoch, intent,
                                      readCutoff);
}

support::Task<OptionRecord> PageCache::serveProviderSnapshot(std::string eco,
                                                                 std::optional<std::uint64_t> optionsEpoch,
                                                                 CreationOptionsRead intent,
                                                                 std::optional<support::Instant> readCutoff) {
  // Leaving out both provider and directory is what selects the provider page.
  return core_->options.serveSnapshot(std::move(eco), std::nullopt, std::nullopt, optionsEpoch, intent, readCutoff);
}

support::Task<OptionRecord> PageCache::serveModelSnapshot(std::string eco, std::string provider,
                                                              std::string directory,
                                                              std::optional<std::uint64_t> optionsEpoch,
                                                              CreationOptionsRead intent,
                                                              std::optional<support::Instant> readCutoff) {
  std::string canonical = support::canonicalPath(directory);
  return core_->options.serveSnapshot(std::move(eco), std::move(provider), std::move(canonical), optionsEpoch, intent,
                                      readCutoff);
}

support::Task<ProviderStatusRecord> PageCache::serveProviderStatus(std::string eco,
                                                                       std::optional<std::uint64_t> optionsEpoch,
                                                                       CreationOptionsRead intent,
                                                                       std::optional<support::Instant> readCutoff) {
  return core_->options.serveRichStatus(std::move(eco), optionsEpoch, intent, readCutoff, false);
}

support::Task<ProviderStatusRecord> PageCache::serveProviderStatusForRelay(std::string eco,
                                                                               std::uint64_t optionsEpoch,
                                                                               CreationOptionsRead intent,
                                                                               std::int64_t renewalLeadMilliseconds,
                                                                               support::Instant readCutoff) {
  return core_->options.serveProviderStatusForRelay(std::move(eco), optionsEpoch, intent, renewalLeadMilliseconds,
                                            readCutoff);
}

// Decides in at most two passes. The first may ask for the catalog to be served; after one
// unforced serve, the second has to settle the matter with what is stored. The path is made
// canonical once, so both passes judge the same directory.
support::Task<DirectoryAdmit> PageCache::admitDirectory(std::string eco, std::string directory,
                                                             std::uint64_t sourceID) {
  const std::string canonical = support::canonicalPath(directory);
  // Answers the decision once a snapshot of the source is stored; none when
  // the catalog has to be served first.
  const auto decide = [&](bool mayServe) -> std::optional<DirectoryAdmit> {
    // The guard ends with each call of the lambda, so the lock is never held across the `co_await`
    // between the two passes.
    std::lock_guard guard(core_->lock);
    return core_->directory.admitLocked(eco, canonical, sourceID, mayServe);
  };
  if (const std::optional<DirectoryAdmit> first = decide(true)) co_return *first;
  // The failure is kept in a flag because C++ does not allow `co_await` inside a catch handler,
  // and the cancellation check below needs one.
  bool served = true;
  try {
    // `eco` is copied rather than moved here, since `decide` captured it by reference and reads it
    // again afterwards.
    co_await core_->directory.serveDirectory(eco, sourceID, false, std::nullopt);
  } catch (...) {
    served = false;
  }
  if (!served) {
    // The read's own cancellation travels on; any other failure of the
    // catalog (a stale source included) only closes this directory.
    co_await support::checkCancellation();
    co_return DirectoryAdmit::catalogUnavailable;
  }
  // Passing false rules out a further serve, so this cannot loop. If there is still no decision,
  // for instance because the stored snapshot has gone again, the directory is reported as
  // `catalogUnavailable`.
  co_return decide(false).value_or(DirectoryAdmit::catalogUnavailable);
}

void PageCache::noteAuthoritativeDirectoryChanged(std::string eco, std::uint64_t sourceID) {
  core_->directory.noteAuthoritativeDirectoryChanged(eco, sourceID);
}

support::Task<void> PageCache::noteObservedProjectIDs(std::string eco, std::set<std::string> ids) {
  core_->directory.noteObservedProjectIDs(eco, ids);
  co_return;
}

support::Task<void> PageCache::noteDirectorySet(std::string eco, std::set<std::string> ids) {
  core_->directory.noteDirectorySet(eco, ids);
  co_return;
}

support::Task<void> PageCache::noteMachinesChanged(std::string eco) {
  core_->directory.noteMachinesChanged(eco);
  co_return;
}

support::Task<git::GitFactsFacts> PageCache::serveGit(std::string eco, std::string directory,
                                                          std::optional<std::uint64_t> sourceID,
                                                          bool revalidateExpired,
                                                          std::optional<support::Instant> readCutoff) {
  return core_->git.serveGit(std::move(eco), std::move(directory), sourceID, revalidateExpired, readCutoff);
}

support::Task<std::pair<git::GitFactsFacts, git::GitFactsLife>> PageCache::readGitAuthoritatively(
    std::string eco, std::string directory, std::uint64_t sourceID, std::string reason,
    std::optional<support::Instant> readCutoff) {
  return core_->git.readGitAuthoritatively(std::move(eco), std::move(directory), sourceID, std::move(reason),
                                       readCutoff);
}

support::Task<std::pair<git::GitFactsFacts, git::GitFactsLife>> PageCache::serveGitForce(
    std::string eco, std::string directory, std::uint64_t sourceID, std::optional<support::Instant> readCutoff) {
  return readGitAuthoritatively(std::move(eco), std::move(directory), sourceID, "force", readCutoff);
}

// The answer is a best effort: a missing revision is a normal result, and the facts can be sent
// without one.
std::optional<std::uint64_t> PageCache::gitNoticeRevision(const std::string& eco, const std::string& directory,
                                                              std::uint64_t sourceID,
                                                              const git::GitFactsFacts& facts) {
  // The disk and the digest before the lock.
  const std::string path = support::canonicalPath(directory);
  std::string fingerprint;
  try {
    fingerprint = gitFactsFingerprint(facts);
  } catch (...) {
    // If no fingerprint can be made, the facts cannot be matched against a recorded notice, so no
    // revision is claimed and the exception stops here.
    return std::nullopt;
  }
  std::lock_guard guard(core_->lock);
  // Facts and fingerprint both go in, so the comparison can use either the stored facts or the
  // notice's recorded fingerprint without hashing under the lock.
  return core_->git.noticeRevisionLocked(eco, path, sourceID, facts, fingerprint);
}

// Expects a path that is already canonical and does not check it; `noteGitMetadataEvent` converts
// any other path first, before the lock is taken.
void PageCache::recordGitSignal(std::string canonicalPath) {
  std::lock_guard guard(core_->lock);
  core_->git.recordGitSignalLocked(canonicalPath);
}

void PageCache::noteGitMetadataEvent(std::string_view path) { recordGitSignal(support::canonicalPath(path)); }

void PageCache::noteWatchEvent(git::HostGitWatchEvent event) { core_->git.noteWatchEvent(event); }

// Only stores the callback. It replaces the earlier one under the lock and is not called here.
void PageCache::setWatch(std::function<void(std::set<std::string> paths)> watch) {
  std::lock_guard guard(core_->lock);
  core_->watch = std::move(watch);
}

// Copies the listed paths under the lock, then signals them one by one after releasing it.
// `recordGitSignal` takes the same lock itself, so the loop must stay outside the block. With
// three listed paths the lock is taken four times, each time briefly.
void PageCache::noteWatchDropped() {
  std::set<std::string> paths;
  {
    std::lock_guard guard(core_->lock);
    paths = core_->directory.absoluteSnapshotPathsLocked();
  }
  for (const std::string& path : paths) recordGitSignal(path);
}

}  // namespace varn::connector
