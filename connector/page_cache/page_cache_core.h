#pragma once
// Private to the page cache: its state (one box per ecosystem, the pages in
// it) and the steps that read and change it. Every field is guarded by
// `PageCacheCore::lock` unless its comment names another lock.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "connector/engine/contracts/host_page_cache.h"
#include "connector/page_cache/host_page_cache.h"
#include "connector/page_cache/page_cache_option_records.h"
#include "support/async_stream.h"
#include "support/clock.h"
#include "support/detail/pending_handler.h"
#include "support/go.h"
#include "support/ranked_mutex.h"
#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::connector::page_cache {

using SharedCatalog = std::shared_ptr<const ThreadCatalogFactsWire>;
using SharedFacts = std::shared_ptr<const git::GitFactsFacts>;

// A stored directory with the canonical forms of its paths, computed before
// the lock was taken.
struct DirectoryPage {
  SharedCatalog wire;
  std::vector<std::string> canonicalDirectories;  // parallel to wire->directories
  std::vector<std::string> canonicalEntryIDs;     // parallel to wire->directoryEntries
  std::set<std::string> paths;                    // the canonical directories
  std::set<std::string> listed;                   // canonical directories and entry ids

  bool lists(const std::string& canonical) const { return listed.count(canonical) > 0; }
};
// Canonical forms of a fetched catalog (does I/O: never under the lock).
DirectoryPage canonicalDirectoryPage(SharedCatalog wire);

struct DirectoryFlight {
  support::TaskHandle<SharedCatalog> task;
  support::Go ready;
};

struct ObservationClaim {
  std::int64_t revision = 0;
  std::int64_t token = 0;
  std::int64_t generation = 0;
  std::set<std::string> observed;
  bool bound = false;
};

struct BranchMark {
  std::int64_t revision = 0;
  std::optional<std::string> branch;
};

struct GitNoticeWitness {
  std::int64_t generation = 0;
  std::uint64_t sourceID = 0;
  std::uint64_t revision = 0;
  std::string entryID;
  std::string factsFingerprint;
};

struct CacheDiagnostic {
  std::optional<std::string> state;
  std::optional<std::int64_t> count;
  std::optional<std::int64_t> ageMs;
};

enum class GitPass { done, liveSuperseded, stale, cancelled, busy };

class Slot;

// A forced read's answer: the facts and their life.
using ForceAnswer = std::pair<git::GitFactsFacts, git::GitFactsLife>;

// One forced refresh of one slot, shared by the forced reads that overlap.
class ForceFlight {
 public:
  ForceFlight(std::shared_ptr<Slot> slot, std::uint64_t sourceID, std::int64_t generation, std::int64_t ticket,
              bool deferRevision, std::optional<support::Uuid> watchReconciliation);

  const std::shared_ptr<Slot> slot;
  const std::uint64_t sourceID;
  const std::int64_t generation;
  std::int64_t ticket;
  bool deferRevision;
  std::optional<support::Uuid> watchReconciliation;
  bool entered = false;
  bool budgetClosed = false;
  std::vector<std::optional<support::Instant>> readCutoffs;
  std::optional<ForceAnswer> outcome;
  std::optional<GitPass> terminal;
  std::optional<support::TaskHandle<ForceAnswer>> task;
  std::vector<support::detail::PendingHandler<void()>> waiters;  // readers that came before the task
};

// One git query's admission: queued for a permit, then holding one.
class GitAdmit {
 public:
  GitAdmit(std::int64_t generation, std::uint64_t sourceID, std::int64_t ticket, std::shared_ptr<Slot> slot,
           std::string eco, std::string path);

  bool foreground = false;
  bool started = false;
  bool heldForeground = false;
  std::shared_ptr<ForceFlight> flight;
  std::optional<std::string> scope;
  std::vector<std::optional<support::Instant>> readCutoffs;
  bool budgetClosed = false;
  std::optional<GitPass> admissionRefusal;
  bool deferRevision = false;
  std::optional<GitPass> result;
  std::vector<support::detail::PendingHandler<void(GitPass)>> resultWaiters;  // resumed after unlock
  const std::int64_t generation;
  const std::uint64_t sourceID;
  std::int64_t ticket;
  const std::shared_ptr<Slot> slot;
  const std::string eco;
  const std::string path;

  // The grant hand-off, under its own lock: the one who takes the
  // continuation resumes it, exactly once.
  bool storeGrant(support::detail::PendingHandler<void(bool)>& continuation);  // moves it only when stored
  // Empty when the grant was already settled.
  support::detail::PendingHandler<void(bool)> takeGrant();

 private:
  support::RankedMutex grantLock_{support::LockRank::leaf, "GitAdmit.grant"};
  support::detail::PendingHandler<void(bool)> grantContinuation_;  // guarded by grantLock_
  bool grantSettled_ = false;                    // guarded by grantLock_
};

// The git page of one canonical path.
class Slot {
 public:
  Slot();

  std::int64_t revision = 0;
  SharedFacts facts;
  std::optional<std::string> failedReason;
  support::TaskHandle<GitPass> task;
  bool hasTask = false;
  const support::Go go;
  const std::string entryID;
  std::uint64_t successVersion = 0;
  std::uint64_t verification = 0;
  std::shared_ptr<ForceFlight> forceFlight;
  std::shared_ptr<ForceFlight> attachedForce;
  std::shared_ptr<GitAdmit> gitAdmit;
  std::shared_ptr<GitAdmit> gitExecution;
  std::vector<std::optional<support::Instant>> pendingReadCutoffs;
  bool coldGitPrefetch = false;
  std::uint64_t gitTaskGeneration = 0;
  bool preferForeground = false;
  bool backgroundPrefetch = false;
  bool prefetchHandedOff = false;
  std::uint64_t noticeRevision = 0;
  bool noticeOnFirstSuccess = false;
  std::optional<support::Uuid> pendingWatchReconciliation;
  std::optional<support::Instant> lastGitAttempt;
  std::uint64_t gitQueryOrder = 0;
  std::int64_t gitQueryReaders = 0;
  std::int64_t gitWatchPins = 0;
};

struct GitPrefetch {
  std::string eco;
  std::string path;
  std::int64_t generation = 0;
  std::uint64_t sourceID = 0;
  bool released = false;
};

// The pages of one ecosystem.
class EcoBox {
 public:
  std::int64_t generation = 0;
  std::uint64_t optionsEpoch = 0;
  std::optional<DirectoryPage> snapshot;
  std::optional<support::Instant> directoryCommittedAt;
  std::optional<DirectoryFlight> directoryFlight;
  std::optional<support::Instant> directoryReadCutoff;
  bool directoryLaunchRefused = false;
  std::int64_t taskToken = 0;
  std::int64_t nextToken = 0;
  std::int64_t taskGeneration = 0;
  std::uint64_t activeSourceID = 0;
  std::uint64_t taskSourceID = 0;
  std::uint64_t directorySourceID = 0;
  bool rerun = false;
  bool rerunObservation = false;
  bool rerunMachines = false;
  std::int64_t nextObservationRevision = 0;
  std::optional<std::set<std::string>> lastReconciled;
  std::optional<ObservationClaim> observationClaim;
  std::map<std::string, std::shared_ptr<Slot>> slots;
  std::map<std::string, BranchMark> branches;
  std::map<std::string, GitNoticeWitness> gitNotices;
  std::shared_ptr<OptionSlot> providers;
  std::optional<StoredProviderNotice> providerNotice;
  std::uint64_t providerNoticeRevision = 0;
  std::map<ModelKey, std::shared_ptr<OptionSlot>> models;
  bool modelPrefetchReleased = false;
  std::pair<std::int64_t, std::int64_t> modelPrefetchCursor{0, 0};  // path index, provider index
};

enum class WaitKind { idle, git };

// A grant for a queued admission, resumed with `allowed` after unlock.
struct GitPermitGrant {
  support::detail::PendingHandler<void(bool)> continuation;
  bool allowed = false;
};

// What a caller of the slot task gets, decided under the lock.
struct GitPlan {
  enum class Kind { cached, ready, absent, busy, requeued };
  Kind kind = Kind::absent;
  SharedFacts facts;  // cached
  support::TaskHandle<GitPass> task;
  std::shared_ptr<Slot> slot;
  std::optional<support::Go> gate;
  GitPermitGrant grant;
  bool release = false;
};

// The admissions a permit decision ended and the one it granted.
struct GitPermitHandOff {
  std::vector<std::shared_ptr<GitAdmit>> dead;
  std::shared_ptr<GitAdmit> granted;
};

// The decision of a plain option read, made under the lock: `stale` (the
// default) and `reject` carry nothing.
struct OptionOpen {
  enum class Kind { stale, stored, failed, miss, reject };
  Kind kind = Kind::stale;
  std::optional<CreationOptionsPayload> payload;  // stored
  std::optional<std::string> reason;              // failed
  std::uint64_t epoch = 0;
};

// What an options epoch raise took out of a box, acted on after unlock.
struct OptionsInvalidation {
  std::vector<support::Go> gates;
  std::vector<support::TaskHandle<CreationOptionsPayload>> fetchTasks;
  std::vector<support::TaskHandle<void>> authorityTasks;
  bool provider = false;
  std::int64_t models = 0;
  std::int64_t pages = 0;
  std::int64_t generation = 0;
};

// Every record of `log`, with the fields a step sets.
using LogRecords = std::vector<HostCacheLog>;

class PageCacheCore : public std::enable_shared_from_this<PageCacheCore> {
 public:
  PageCacheCore(support::Executor executor, support::Clock& clock, HostPageCacheConfig config);

  // --- fixed at construction ---
  const support::Executor executor;
  support::Clock& clock;
  const std::function<support::Task<void>()> coalesce;
  const std::function<void(std::set<std::string>)> watch;
  const std::function<void(const HostCacheLog&)> log;
  const support::Duration gitFreshness;

  // Fixed by `bindProbes` before the engine starts.
  std::string processInstance;
  std::optional<support::Duration> providerStatusAttemptLimit;  // guarded by lock
  std::optional<support::Duration> modelRefreshAttemptLimit;    // guarded by lock
  bool probesBound = false;                                      // guarded by lock

  mutable support::RankedMutex lock{support::LockRank::cache, "HostPageCache"};

  // --- guarded by lock ---
  bool closed = false;
  HostPageCacheFetches fetches;
  HostPageCacheProbes probes;
  HostPageCacheSinks sinks;
  std::map<std::string, EcoBox> ecos;
  std::map<std::string, std::int64_t> pendingEvents;
  std::map<std::string, support::TaskHandle<void>> windows;
  std::map<std::string, std::uint64_t> projectVersions;
  std::map<std::string, std::map<support::Uuid, support::StreamContinuation<std::uint64_t>>> projectObservers;
  std::uint64_t gitNoticeRevision = 0;
  bool gitWatchUnavailable = false;
  std::int64_t gitBusy = 0;
  std::int64_t gitRunning = 0;
  std::int64_t gitBackgroundRunning = 0;
  std::int64_t optionsBusy = 0;
  // Options permits: at most two held; requests queue oldest first.
  std::int64_t optionsRunning = 0;
  std::deque<std::shared_ptr<PermitNode>> optionsWaiters;
  std::uint64_t nextPermitID = 0;
  std::uint64_t nextAuthorityID = 0;
  std::deque<std::shared_ptr<GitAdmit>> permitWaiters;
  std::optional<std::int64_t> modelPrefetchCapacity;
  std::optional<std::int64_t> gitQueueTrialCapacity;
  std::optional<std::int64_t> gitQueryIdleTrialCapacity;
  std::optional<std::int64_t> gitQueryTotalTrialCapacity;
  std::uint64_t nextGitQueryOrder = 0;
  std::optional<std::int64_t> modelQueryIdleTrialCapacity;
  std::optional<std::int64_t> modelQueryTotalTrialCapacity;
  std::deque<GitPrefetch> pendingGitPrefetch;
  std::int64_t backgroundPrefetchTasks = 0;
  std::vector<support::detail::PendingHandler<void()>> idleWaiters;
  std::int64_t directoryHandoffs = 0;
  std::vector<support::detail::PendingHandler<void()>> gitIdleWaiters;
  // Every task the cache started and that has not ended, with its cancel:
  // close cancels them all, also those of pages already dropped.
  std::uint64_t nextTaskID = 0;
  std::map<std::uint64_t, std::function<void()>> liveTasks;

  // Starts the task that `factory` makes and tracks it until it ends. Called
  // with the lock held: the task cannot end (and untrack) before it is tracked.
  template <class F>
  auto spawnTrackedLocked(const support::Executor& taskExecutor, F factory) {
    using T = support::TaskFactoryValue<F>;
    const std::uint64_t id = ++nextTaskID;
    auto handle = support::spawn(
        taskExecutor, [self = shared_from_this(), id, factory = std::move(factory)]() mutable -> support::Task<T> {
          std::exception_ptr failure;
          if constexpr (std::is_void_v<T>) {
            try {
              co_await factory();
            } catch (...) {
              failure = std::current_exception();
            }
            self->untrack(id);
            if (failure) std::rethrow_exception(failure);
          } else {
            std::optional<T> value;
            try {
              value.emplace(co_await factory());
            } catch (...) {
              failure = std::current_exception();
            }
            self->untrack(id);
            if (failure) std::rethrow_exception(failure);
            co_return std::move(*value);
          }
        });
    liveTasks.emplace(id, [handle] { handle.cancel(); });
    return handle;
  }
  void untrack(std::uint64_t id);

  // --- lifecycle (page_cache_lifecycle.cpp) ---
  void drop(const std::string& eco, std::optional<std::uint64_t> activeSourceID);
  void releaseGates();
  void checkIdle();
  support::Task<void> park(WaitKind kind);
  void close();
  bool idleLocked() const;
  void emit(const LogRecords& records) const;
  std::set<std::string> absoluteSnapshotPathsLocked() const;
  void publishWatchedPaths();

  // --- the directory page (page_cache_directory.cpp) ---
  struct DirectoryOpen;
  struct DirectoryReport;
  support::Task<SharedCatalog> serveDirectory(std::string eco, std::optional<std::uint64_t> sourceID, bool force,
                                              std::optional<support::Instant> readCutoff);
  std::optional<DirectoryFlight> beginDirectory(const support::Executor& executor, const std::string& eco,
                                                bool replaceMachines, const std::string& reason, bool releasePrefetch,
                                                bool follow, bool observationFollow,
                                                std::optional<std::int64_t> expectedGeneration,
                                                std::uint64_t sourceID,
                                                std::optional<support::Instant> readCutoff);
  support::Task<SharedCatalog> performDirectory(std::string eco, std::int64_t generation, std::int64_t token,
                                                std::optional<std::int64_t> claimRevision, std::uint64_t sourceID,
                                                bool replaceMachines, std::string reason, bool releasePrefetch);
  void finishDirectory(const std::string& eco, std::int64_t token, std::int64_t generation);
  bool isCurrentDirectorySource(const std::string& eco, std::uint64_t sourceID, std::int64_t generation) const;
  void noteObservedProjectIDs(const std::string& eco, const std::set<std::string>& ids);
  void noteDirectorySet(const std::string& eco, const std::set<std::string>& ids);
  void noteMachinesChanged(const std::string& eco);
  void noteAuthoritativeDirectoryChanged(const std::string& eco, std::uint64_t sourceID);
  // Whether the box's stored directory lists the canonical path.
  static bool containsLocked(const EcoBox& box, const std::string& canonical);

  // --- git pages: serving and admission (page_cache_git.cpp) ---
  support::Task<git::GitFactsFacts> serveGit(std::string eco, std::string directory,
                                             std::optional<std::uint64_t> sourceID, bool revalidateExpired,
                                             std::optional<support::Instant> readCutoff);
  git::GitFactsFacts gitFactsAnswer(const std::string& eco, const std::string& path, std::uint64_t expected,
                                    const std::shared_ptr<Slot>& slot);
  support::Task<bool> acquirePermit(std::shared_ptr<GitAdmit> admit);
  support::Task<GitPass> waitGitAdmit(std::shared_ptr<GitAdmit> admit);
  void finishGitAdmit(std::shared_ptr<GitAdmit> admit, GitPass pass);
  bool gitAdmitAliveLocked(const GitAdmit& admit) const;
  bool promoteGitAdmitLocked(GitAdmit& admit);
  bool gitAdmissionSaturatedLocked(bool foreground) const;
  void captureGitRefusalLocked(GitAdmit& admit, bool saturatedForeground);
  // The steps that clear slot fields take their own reference: the caller's
  // may name the very field they clear.
  void takeGitPermitLocked(std::shared_ptr<GitAdmit> admit);
  bool reserveGitQueryLocked(EcoBox& box, const std::string& path);
  std::int64_t queuedForegroundLocked() const;
  std::int64_t queuedBackgroundLocked() const;
  bool foregroundQueueFullLocked() const;
  GitPermitGrant grantQueuedAdmitLocked(std::shared_ptr<GitAdmit> admit);
  void retireGitAdmit(std::shared_ptr<GitAdmit> admit);
  GitPermitHandOff nextGitPermitLocked();
  GitPermitHandOff releasePermitLocked(bool heldForeground, Slot& slot);
  static void resumeGitGrants(GitPermitHandOff handOff);
  std::optional<GitPrefetch> takeReleasedGitPrefetchLocked();
  GitPlan::Kind claimStagedGitPrefetch(const GitPrefetch& prefetch);
  void startQueuedGitPrefetch();
  void noteGitReadCutoffLocked(Slot& slot, std::optional<support::Instant> readCutoff);
  bool gitReadBudgetBlocksStartLocked(const GitAdmit& admit) const;
  bool gitReadBudgetBlocksFetchLocked(const GitAdmit& admit) const;
  void closeGitReadBudgetLocked(GitAdmit& admit);
  void ownDeferredRevisionLocked(GitAdmit& admit);
  CacheDiagnostic gitDiagnosticLocked(const Slot& slot, bool failed) const;
  void storeBranchLocked(EcoBox& box, const std::string& path, const std::optional<std::string>& branch);
  // How a git read of a canonical path stands: served, stale (its source is
  // not the ecosystem's current one) or rejected (no pages for the
  // ecosystem, or the path is not in its catalog).
  enum class GitReadScope { served, stale, reject };
  GitReadScope gitReadScopeLocked(const std::string& eco, std::optional<std::uint64_t> sourceID,
                                  const std::string& path) const;
  // The box when it still has the generation and both sources are `sourceID`.
  const EcoBox* currentBoxLocked(const std::string& eco, std::int64_t generation, std::uint64_t sourceID) const;
  // Whether the slot is current for (eco, generation, slot, source).
  bool slotCurrentLocked(const std::string& eco, std::int64_t generation, const Slot& slot,
                         const std::string& path, std::uint64_t sourceID) const;

  // --- git pages: tasks and storing (page_cache_git_fetch.cpp) ---
  GitPlan ensureGitTaskLocked(const support::Executor& taskExecutor, const std::string& eco, const std::string& path,
                              bool release, std::optional<std::uint64_t> sourceID, bool foreground, bool claimed,
                              std::optional<std::int64_t> claimedGeneration,
                              std::optional<support::Instant> readCutoff, bool coldPrefetch);
  static void completePlan(GitPlan& plan);
  support::Task<GitPass> runSlotTask(std::string eco, std::string path, std::shared_ptr<Slot> slot,
                                     std::uint64_t sourceID, bool foreground, std::uint64_t token,
                                     std::optional<support::Instant> readCutoff, bool countsAsConsumer);
  bool finishGitLocked(const std::string& eco, const std::string& path, Slot& slot, std::uint64_t token);
  support::Task<GitPass> fetchAndStore(std::string eco, std::string path, std::string reason, std::int64_t generation,
                                       std::shared_ptr<Slot> slot, std::uint64_t sourceID,
                                       std::optional<std::int64_t> reservedTicket,
                                       std::shared_ptr<ForceFlight> flight, std::optional<std::string> scope,
                                       bool foreground, std::optional<support::Instant> readCutoff, bool countsAsLead,
                                       bool countsAsConsumer);
  void prefetchGitAfterApply(const std::string& eco, bool releasePrefetch);

  // --- options permits (page_cache_options_permits.cpp) ---
  static constexpr std::int64_t optionsPermits = 2;
  // A request with the next id. Legacy requests carry the page they fetch;
  // an authority attempt's request carries the attempt and its deadline.
  std::shared_ptr<PermitNode> makePermitNode(bool legacy, std::optional<support::Instant> deadline,
                                             std::shared_ptr<AuthorityAttempt> attempt,
                                             std::optional<LegacyPermitScope> scope);
  // True when the caller now holds a permit, which it gives back with
  // `releaseOptionsPermit` once; false (never an exception) otherwise.
  support::Task<bool> acquireOptionsPermit(LegacyPermitScope scope);
  support::Task<bool> waitOptionsPermit(std::shared_ptr<PermitNode> node);
  void releaseOptionsPermit();
  void failQueuedPermit(std::uint64_t id, bool deadlineFired, std::shared_ptr<AuthorityAttempt> attempt);
  bool permitNodeFailedLocked(const PermitNode& node) const;
  SlotIdentity identityLocked(const std::string& eco, std::int64_t generation, std::uint64_t sourceID,
                              const OptionSlot& slot, const std::optional<ModelKey>& key,
                              const std::optional<std::string>& path, std::uint64_t epoch,
                              std::uint64_t revision) const;

  // --- option pages: epoch, read revisions, decisions, capacities
  // (page_cache_options.cpp) ---
  std::uint64_t nextModelQueryOrder = 0;  // guarded by lock
  // Empties the box's option pages, collecting their gates (the provider's
  // first or last) and tasks.
  OptionsInvalidation takeOptionPagesLocked(EcoBox& box, bool providerFirst);
  // Gates first, then fetch tasks, then authority tasks.
  void cancelDroppedOptionWork(const OptionsInvalidation& dropped);
  OptionsInvalidation invalidateOptionsLocked(const std::string& eco, std::uint64_t epoch);
  // Opens the dropped gates, cancels the dropped tasks, logs the drop.
  void finishInvalidation(const std::string& eco, std::uint64_t epoch, OptionsInvalidation dropped);
  void bumpOptionReadLocked(const std::string& eco, const std::optional<std::string>& provider,
                            const std::optional<std::string>& canonicalDirectory);
  OptionOpen providerOpenLocked(const std::string& eco, std::optional<std::uint64_t> optionsEpoch);
  OptionOpen modelOpenLocked(const std::string& eco, const ModelKey& key, std::optional<std::uint64_t> optionsEpoch);
  bool modelCapSet() const;
  void touchModelQueryLocked(OptionSlot& slot);
  static bool modelSlotRetained(const OptionSlot& slot);
  static bool modelSlotIdle(const OptionSlot& slot);
  static std::int64_t retainedModelCount(const EcoBox& box);
  bool evictOldestIdleModelQueryLocked(EcoBox& box);
  bool reserveModelQueryLocked(EcoBox& box, const ModelKey& key, bool foreground);
  void evictIdleModelQueriesLocked(const std::string& eco);
  void dropEmptyModelShellLocked(const std::string& eco, const std::shared_ptr<OptionSlot>& slot);
  // Removes a reader (0: none) from an attempt; answers the permit request
  // the caller fails after unlock when the attempt is left without readers
  // while it still waits for its permit (it is then cancelled).
  std::optional<std::uint64_t> leaveOptionConsumerLocked(AuthorityAttempt& attempt, std::uint64_t consumerID);
  // Records an authoritative success: the same rows from the same producer
  // confirm the accepted ones, anything else is a new version.
  void noteAcceptedLocked(OptionSlot& slot, const std::vector<CreationOption>& rows,
                          const CreationOptionsProbeDomain& domain);

  // --- forced git reads (page_cache_git_force.cpp) ---
  support::Task<ForceAnswer> readGitAuthoritatively(std::string eco, std::string directory, std::uint64_t sourceID,
                                                    std::string reason, std::optional<support::Instant> readCutoff);
  support::Task<ForceAnswer> followForce(std::string eco, std::string path, std::shared_ptr<ForceFlight> flight,
                                         std::string reason);
  support::Task<ForceAnswer> flightAnswer(std::string eco, std::string path, std::shared_ptr<ForceFlight> flight,
                                          std::string reason, GitPass pass);
  void clearGitFlightLocked(std::shared_ptr<ForceFlight> flight);
  git::GitFactsLife refusalLife(const std::string& eco, const std::string& path, std::uint64_t sourceID,
                                std::string entryID, std::int64_t readRevision) const;

  // --- watch signals and eviction (page_cache_git_watch.cpp) ---
  void recordGitSignalLocked(const std::string& path);
  support::Task<void> runWindow(std::string path);
  support::Task<void> refreshPath(std::string path, std::string reason);
  void noteWatchEvent(git::HostGitWatchEvent event);
  bool queryCapSet() const;
  void bumpQueryOrderLocked(Slot& slot);
  bool gitQuerySlotActiveLocked(const Slot& slot) const;
  bool gitQueryWatchPlaceholderLocked(const Slot& slot) const;
  bool gitQuerySlotRetainedLocked(const Slot& slot) const;
  bool gitQuerySlotIdleLocked(const Slot& slot) const;
  std::int64_t gitQueryRetainedCountLocked(const EcoBox& box) const;
  bool evictOldestIdleGitQueryLocked(EcoBox& box);
  void evictIdleGitQueriesLocked(const std::string& eco);

 private:
  std::int64_t elapsedMs(support::Instant since) const;
  void afterDirectoryApply(const std::string& eco, DirectoryReport report, const std::string& reason,
                           bool releasePrefetch, std::int64_t generation, std::uint64_t sourceID,
                           std::int64_t durationMs);
  DirectoryReport applyDirectoryLocked(const std::string& eco, std::int64_t generation, std::uint64_t sourceID,
                                       bool replaceMachines, DirectoryPage fetched,
                                       const std::map<std::string, std::int64_t>& captured, bool releasePrefetch);
};

}  // namespace varn::connector::page_cache
