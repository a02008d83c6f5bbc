#pragma once
// The host page cache: the one object per connector that keeps, per
// ecosystem, the pages devices read to fill their new-thread form and their
// project and git views (the thread catalog directory and the git facts of
// every project path), shares one fetch among concurrent readers, bounds the
// git work it starts with permits, refreshes pages on change signals and
// drops them when the ecosystem's source changes.
//
// Locks, in the order they may be taken (ranked mutexes check it in builds
// with assertions):
//   1. the engine's creation transition lock (the engine holds it around
//      `drop`; its directory sink takes it after the cache released its own);
//   2. the cache lock: one mutex guards all cache state; no section under it
//      suspends, does I/O, calls a fetch, sink, `log` or `watch`, signals a
//      gate or resumes a continuation; those run after unlock, and wakes are
//      posted to the waiter's executor;
//   3. the small locks of a gate (`support::Go`), a git admission's grant and
//      the like, which guard only their own fields.
// The engine-state lock and the `CreationWake` lock are never taken by the
// cache; lane reads never hold the cache and engine locks together.
//
// Snapshots and facts are shared immutable values: a hit hands out a
// reference. Paths are made canonical (`canonicalPath`, which resolves links
// on disk) before the lock is taken; a stored directory keeps the canonical
// forms of its paths beside it.
//
// Time: `optionNow`, cutoffs, ages and durations all read the injected clock.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "connector/engine/contracts/host_page_cache.h"
#include "connector/model/creation_options_wire.h"
#include "connector/page_cache/git_facts_pages.h"
#include "connector/page_cache/option_page_reads.h"
#include "git/git_facts.h"
#include "support/async_stream.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::connector {

class PageCacheCore;

// A project catalog with the version of its projects, for peer reads.
struct VersionedProjects {
  std::shared_ptr<const ThreadCatalogFactsWire> facts;
  std::uint64_t revision = 0;
};

// A provider-status answer: always complete; its life says why nothing
// fresher was given.
struct ProviderStatusRecord {
  std::vector<ProviderStatusEntry> entries;
  std::string membership;  // "full" or "unsupported"
  CreationOptionsLife life;
  bool retained = false;
  bool budgetClosed = false;
  friend bool operator==(const ProviderStatusRecord& a, const ProviderStatusRecord& b);
};

class PageCache final : public connector::HostPageCache, public OptionPageReads, public GitFactsPages {
 public:
  // Tasks the cache starts from a synchronous call run on `executor`; tasks
  // started from a read run on the reader's executor.
  PageCache(support::Executor executor, support::Clock& clock, HostPageCacheConfig config);
  ~PageCache() override;
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  // --- binding ---
  void bind(HostPageCacheFetches fetches) override;
  void bindSinks(HostPageCacheSinks sinks) override;
  // Fixed before the engine starts; later calls change nothing (readers of
  // `processInstance` hold the engine lock and must not need the cache lock).
  void bindProbes(HostPageCacheProbes probes) override;
  const std::string& processInstance() const;
  // The placeholder of an ecosystem without provider status. Takes no lock:
  // it reads only what is fixed before the engine starts, so the engine may
  // call it under its own state lock.
  ProviderStatusRecord unsupportedStatus(std::optional<std::uint64_t> sourceID, std::optional<std::uint64_t> epoch,
                                         std::optional<std::uint64_t> revision) const;

  // --- lifecycle ---
  void drop(std::string eco, std::optional<std::uint64_t> activeSourceID) override;
  support::Task<void> disconnect(std::string eco);
  void releaseGates() override;
  // Parks until the whole cache is idle (after releasing held-back work).
  support::Task<void> waitForIdle();
  // Parks until git work is idle.
  support::Task<void> waitForIdleGit();
  // Ends all work: gates opened, idle waiters resumed, flights and tasks
  // cancelled; later reads end with cancellation. Idempotent.
  void close() override;

  // --- options (the option pages keep their epoch and read revisions) ---
  void invalidateOptions(std::string eco, std::uint64_t epoch) override;
  void bumpOptionRead(std::string eco, std::optional<std::string> provider,
                      std::optional<std::string> directory) override;
  std::optional<std::uint64_t> noteProviderSnapshot(std::uint64_t sourceID, std::uint64_t optionsEpoch,
                                                    ProviderNotice notice) override;

  // --- option pages, plain reads ---
  // The provider page of an ecosystem; one provider's model page for a
  // directory as the device sent it. "opencode-deferred" for opencode, the
  // cancellation error for a read of another options epoch,
  // "directory-not-in-catalog" for a model directory the catalog does not
  // list, "busy" when a new model page does not fit; a failed fetch answers
  // what the page keeps, or "probe-failed".
  support::Task<CreationOptionsPayload> serveProviders(std::string eco, std::optional<std::uint64_t> optionsEpoch,
                                                       std::optional<support::Instant> readCutoff) override;
  support::Task<CreationOptionsPayload> serveModels(std::string eco, std::string provider, std::string directory,
                                                    std::optional<std::uint64_t> optionsEpoch,
                                                    std::optional<support::Instant> readCutoff) override;

  // --- option pages, snapshot reads ---
  // The provider page (no provider, no directory) or one provider's model
  // page for a canonical directory, with its life. Never throws: a read that
  // gets nothing answers "query-failed" (or the reason it was refused) with a
  // failed life.
  support::Task<OptionRecord> serveSnapshot(std::string eco, std::optional<std::string> provider,
                                            std::optional<std::string> directory,
                                            std::optional<std::uint64_t> optionsEpoch, CreationOptionsRead intent,
                                            std::optional<support::Instant> readCutoff) override;
  support::Task<OptionRecord> serveProviderSnapshot(std::string eco, std::optional<std::uint64_t> optionsEpoch,
                                                    CreationOptionsRead intent,
                                                    std::optional<support::Instant> readCutoff);
  // The directory as the device sent it; it is made canonical here.
  support::Task<OptionRecord> serveModelSnapshot(std::string eco, std::string provider, std::string directory,
                                                 std::optional<std::uint64_t> optionsEpoch, CreationOptionsRead intent,
                                                 std::optional<support::Instant> readCutoff);

  // --- rich provider status ---
  // Always a complete record: the stored status, the answer of a refresh it
  // joined, started or followed, or a placeholder whose life says why
  // nothing fresher was given ("unsupported" without a provider-status
  // source, "failed", or a closed budget once `readCutoff` passed). A read
  // starts a refresh only when an attempt limit was bound.
  support::Task<ProviderStatusRecord> serveProviderStatus(std::string eco, std::optional<std::uint64_t> optionsEpoch,
                                                          CreationOptionsRead intent,
                                                          std::optional<support::Instant> readCutoff) override;
  // Answers at once from the stored status while a refresh runs, and renews
  // the status in the background when it is within the lead of its end.
  support::Task<ProviderStatusRecord> serveProviderStatusForRelay(std::string eco, std::uint64_t optionsEpoch,
                                                                  CreationOptionsRead intent,
                                                                  std::int64_t renewalLeadMilliseconds,
                                                                  support::Instant readCutoff) override;

  // --- the directory page ---
  support::Task<ThreadCatalogFactsWire> serveDirectory(std::string eco, std::uint64_t sourceID, bool force,
                                                       std::optional<support::Instant> readCutoff) override;
  // The same, handing out the shared snapshot. A source of 0 means the
  // ecosystem's active source.
  support::Task<std::shared_ptr<const ThreadCatalogFactsWire>> serveDirectoryPage(
      std::string eco, std::optional<std::uint64_t> sourceID, bool force, std::optional<support::Instant> readCutoff);
  std::optional<ThreadCatalogFactsWire> directorySnapshot(std::string eco) override;
  std::optional<VersionedProjects> versionedProjectSnapshot(const std::string& eco,
                                                            std::optional<std::uint64_t> sourceID);
  support::AsyncStream<std::uint64_t> observeProjectVersions(const std::string& eco);
  bool knowsDirectory(const std::string& eco, std::string_view directory);
  // Whether a read of the ecosystem's source `sourceID` may name `directory`:
  // its canonical form must be absolute and listed in that source's catalog,
  // which is served first when none of that source is stored. A catalog that
  // cannot be had, or a source that is no longer the active one, is
  // `catalogUnavailable`. Throws only the cancellation error of its own task.
  support::Task<DirectoryAdmit> admitDirectory(std::string eco, std::string directory,
                                               std::uint64_t sourceID) override;
  void noteAuthoritativeDirectoryChanged(std::string eco, std::uint64_t sourceID) override;
  support::Task<void> noteObservedProjectIDs(std::string eco, std::set<std::string> ids) override;
  support::Task<void> noteDirectorySet(std::string eco, std::set<std::string> ids) override;
  support::Task<void> noteMachinesChanged(std::string eco) override;

  // --- git pages ---
  // The facts of a project directory; `unavailable` with a short reason for a
  // refusal; throws the cancellation error when the read is no longer current.
  support::Task<git::GitFactsFacts> serveGit(std::string eco, std::string directory,
                                             std::optional<std::uint64_t> sourceID, bool revalidateExpired,
                                             std::optional<support::Instant> readCutoff) override;
  // A forced read: facts a git query ran for this read, with their life.
  support::Task<std::pair<git::GitFactsFacts, git::GitFactsLife>> readGitAuthoritatively(
      std::string eco, std::string directory, std::uint64_t sourceID, std::string reason,
      std::optional<support::Instant> readCutoff) override;
  // The same for the reason "force".
  support::Task<std::pair<git::GitFactsFacts, git::GitFactsLife>> serveGitForce(
      std::string eco, std::string directory, std::uint64_t sourceID, std::optional<support::Instant> readCutoff);
  std::optional<std::uint64_t> gitNoticeRevision(const std::string& eco, const std::string& directory,
                                                 std::uint64_t sourceID, const git::GitFactsFacts& facts) override;
  // A git metadata change of a canonical path; of any path.
  void recordGitSignal(std::string canonicalPath) override;
  void noteGitMetadataEvent(std::string_view path);
  void noteWatchEvent(git::HostGitWatchEvent event) override;
  void setWatch(std::function<void(std::set<std::string> paths)> watch) override;
  // The watcher lost events: every listed path is signalled; nothing is
  // marked and the watch stays usable.
  void noteWatchDropped();

 private:
  std::shared_ptr<PageCacheCore> core_;
};

// The first four bytes of the SHA-256 of `text`, as eight lowercase
// hexadecimal digits: the `key` of log records.
std::string digest8(std::string_view text);

}  // namespace varn::connector
