#pragma once
// The engine's view of its host page cache: the cache of the pages devices
// read about each ecosystem (thread catalog directories, git facts per
// project path, provider and model options, rich provider status). The cache
// itself is built with the host page cache (connector/page_cache/); the engine
// creates exactly one at construction through `EngineParts::hostPageCache`,
// binds its fetch functions and sinks (connector/engine/engine_cache_wiring.cpp)
// and calls the operations below.
//
// Every function handed to the cache holds the engine weakly. The cache calls
// them on its own tasks, never under its lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "connector/engine/contracts/creation_options.h"
#include "connector/model/host_cache_log.h"
#include "connector/model/thread_catalog_facts_wire.h"
#include "git/git_facts.h"
#include "git/host_git_watch_event.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::connector {

// What the cache is built with.
struct HostPageCacheConfig {
  std::function<support::Task<void>()> coalesce;                  // waits out the coalescing window
  std::function<void(std::set<std::string> paths)> watch;         // the project paths to watch (until `setWatch`)
  std::function<void(const HostCacheLog& entry)> log;             // every log value
  support::Duration gitFreshness{};
  std::optional<std::int64_t> modelPrefetchCapacity;
  std::optional<std::int64_t> gitQueueTrialCapacity;
  std::optional<std::int64_t> gitQueryIdleTrialCapacity;
  std::optional<std::int64_t> gitQueryTotalTrialCapacity;
  std::optional<std::int64_t> modelQueryIdleTrialCapacity;
  std::optional<std::int64_t> modelQueryTotalTrialCapacity;
};

// The functions through which the cache reaches the engine; each ecosystem
// travels as its raw value.
struct HostPageCacheFetches {
  using FetchDirectory = std::function<support::Task<ThreadCatalogFactsWire>(std::string eco, std::uint64_t sourceID)>;
  using FetchGit =
      std::function<support::Task<git::GitFactsFacts>(std::string eco, std::string path, std::uint64_t sourceID)>;
  using FetchProviders = std::function<support::Task<CreationOptionsPayload>(std::string eco, std::uint64_t epoch)>;
  using FetchModels = std::function<support::Task<CreationOptionsPayload>(std::string eco, std::string provider,
                                                                          std::string path, std::uint64_t epoch)>;
  FetchDirectory fetchDirectory;
  FetchGit fetchGit;
  FetchProviders fetchProviders;  // empty: the engine installs none
  FetchModels fetchModels;        // empty: the engine installs none
};

struct HostPageCacheSinks {
  using IsCurrent = std::function<bool()>;
  using GitChangeSink = std::function<void(std::string eco, std::string path, std::uint64_t sourceID,
                                           std::uint64_t revision, IsCurrent isCurrent)>;
  using DirectoryChangeSink = std::function<void(std::string eco, std::uint64_t sourceID, bool initial,
                                                 ThreadCatalogFactsWire catalog, IsCurrent isCurrent)>;
  GitChangeSink gitChangeSink;
  DirectoryChangeSink directoryChangeSink;
};

struct HostPageCacheProbes {
  using FetchProviderStatus = std::function<support::Task<ProviderStatusProbe>(
      std::string eco, std::uint64_t epoch, ProviderStatusIntent intent, AuthorityAttemptBudget budget,
      std::shared_ptr<CreationOptionsProbeTicket> ticket)>;
  using FetchProviderProbe = std::function<support::Task<CreationOptionsProbe>(
      std::string eco, std::uint64_t epoch, std::shared_ptr<CreationOptionsProbeTicket> ticket)>;
  using FetchModelProbe = std::function<support::Task<CreationOptionsProbe>(
      std::string eco, std::string provider, std::string directory, std::uint64_t epoch,
      std::shared_ptr<CreationOptionsProbeTicket> ticket)>;
  FetchProviderStatus fetchProviderStatus;  // empty while the provider-status route is off
  FetchProviderProbe fetchProviderProbe;
  FetchModelProbe fetchModelProbe;
  std::optional<support::Duration> providerStatusAttemptLimit;
  std::optional<support::Duration> modelRefreshAttemptLimit;
  std::string processInstance;
};

// A provider-status snapshot of the bound Paseo connection, as the engine
// hands it to the cache.
struct ProviderNotice {
  std::int64_t bridgeEpoch = 0;
  support::Instant seenAt;
  std::vector<ProviderStatusEntry> entries;  // sorted by id
  std::function<bool()> isCurrent;
  // Sends the notice of a revision; `covered` spares sessions with provider
  // reads in flight.
  std::function<void(std::uint64_t revision, bool covered)> publish;
};

class HostPageCache {
 public:
  virtual ~HostPageCache() = default;

  // --- binding (construction) ---
  virtual void bind(HostPageCacheFetches fetches) = 0;
  virtual void bindSinks(HostPageCacheSinks sinks) = 0;
  virtual void bindProbes(HostPageCacheProbes probes) = 0;

  // --- what the engine tells the cache ---
  // Resets everything held for the ecosystem; records the id as its active
  // source when given.
  virtual void drop(std::string eco, std::optional<std::uint64_t> activeSourceID) = 0;
  // Discards option pages of older epochs when `epoch` is newer.
  virtual void invalidateOptions(std::string eco, std::uint64_t epoch) = 0;
  // Marks the providers page (no provider) or a models page as read again.
  virtual void bumpOptionRead(std::string eco, std::optional<std::string> provider,
                              std::optional<std::string> directory) = 0;
  // Refreshes the directory when `sourceID` is the active source.
  virtual void noteAuthoritativeDirectoryChanged(std::string eco, std::uint64_t sourceID) = 0;
  // A git change signal for a canonical path: revalidates its git facts.
  virtual void recordGitSignal(std::string canonicalPath) = 0;
  virtual void noteWatchEvent(git::HostGitWatchEvent event) = 0;
  // Replaces the sink the project paths to watch go to.
  virtual void setWatch(std::function<void(std::set<std::string> paths)> watch) = 0;
  virtual support::Task<void> noteObservedProjectIDs(std::string eco, std::set<std::string> ids) = 0;
  virtual support::Task<void> noteDirectorySet(std::string eco, std::set<std::string> ids) = 0;
  virtual support::Task<void> noteMachinesChanged(std::string eco) = 0;
  // Records a Paseo provider snapshot (see the provider notice steps): answers
  // the notice revision to announce, or none when nothing is to be sent now.
  virtual std::optional<std::uint64_t> noteProviderSnapshot(std::uint64_t sourceID, std::uint64_t optionsEpoch,
                                                            ProviderNotice notice) = 0;

  // --- reads the engine makes ---
  virtual support::Task<ThreadCatalogFactsWire> serveDirectory(std::string eco, std::uint64_t sourceID, bool force,
                                                               std::optional<support::Instant> readCutoff) = 0;
  virtual std::optional<ThreadCatalogFactsWire> directorySnapshot(std::string eco) = 0;
  // Opens every gate readers wait on and starts the git prefetches staged
  // behind them.
  virtual void releaseGates() = 0;
  // Ends all work of the cache (the engine's stop): gates opened, waiters
  // released, tasks cancelled.
  virtual void close() = 0;
};

}  // namespace varn::connector
