#pragma once
// Private to the page cache: its state and the steps that read and change
// it, in three parts along the pages they keep (the directory pages, the git
// pages, the option pages) over a small core (the lock, the executor and
// clock, the ecosystems and the identity of their pages, the bound
// collaborators, the tracked tasks and the life cycle: drop, gates, idleness,
// close). Each part's fields, the pages it keeps in an ecosystem's box among
// them, are its own: another part reaches them only through its members.
// Every field is guarded by `PageCacheCore::lock` unless its comment names
// another lock.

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
#include "connector/page_cache/page_cache.h"
#include "connector/page_cache/page_cache_option_records.h"
#include "support/async_stream.h"
#include "support/clock.h"
#include "support/detail/pending_handler.h"
#include "support/go.h"
#include "support/ranked_mutex.h"
#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::connector {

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

// One git fetch of a slot, with its admission: the slot and the identity it
// is current for, the ticket a forced read reserved, the forced read it
// serves, and whether the caller leads the admission and waits as a reader.
// Callers name it before the co_await (CONVENTIONS: g++ 12 and braced
// temporaries in a co_await).
struct GitFetch {
  std::string eco;
  std::string path;
  std::string reason;
  std::int64_t generation = 0;
  std::shared_ptr<Slot> slot;
  std::uint64_t sourceID = 0;
  std::optional<std::int64_t> reservedTicket;
  std::shared_ptr<ForceFlight> flight;
  std::optional<std::string> scope;
  bool foreground = false;
  std::optional<support::Instant> readCutoff;
  bool countsAsLead = true;
  bool countsAsConsumer = true;
};

// The pages of one ecosystem.
class PageCacheCore;
class DirectoryPages;
struct PageInspect;  // the tests' reader of the parts' fields
class GitPages;
class OptionPages;

// One ecosystem's directory page: DirectoryPages's alone.
class DirectoryBox {
  friend class DirectoryPages;
  friend struct PageInspect;
  std::optional<DirectoryPage> snapshot;
  std::optional<support::Instant> directoryCommittedAt;
  std::optional<DirectoryFlight> directoryFlight;
  std::optional<support::Instant> directoryReadCutoff;
  bool directoryLaunchRefused = false;
  std::int64_t taskToken = 0;
  std::int64_t nextToken = 0;
  std::int64_t taskGeneration = 0;
  std::uint64_t taskSourceID = 0;
  bool rerun = false;
  bool rerunObservation = false;
  bool rerunMachines = false;
  std::int64_t nextObservationRevision = 0;
  std::optional<std::set<std::string>> lastReconciled;
  std::optional<ObservationClaim> observationClaim;
};

// One ecosystem's git pages, one per canonical path: GitPages's alone.
class GitBox {
  friend class GitPages;
  friend struct PageInspect;
  std::map<std::string, std::shared_ptr<Slot>> slots;
  std::map<std::string, BranchMark> branches;
  std::map<std::string, GitNoticeWitness> gitNotices;
};

// One ecosystem's option pages: OptionPages's alone.
class OptionBox {
  friend class OptionPages;
  friend struct PageInspect;
  std::uint64_t optionsEpoch = 0;
  std::shared_ptr<OptionSlot> providers;
  std::optional<StoredProviderNotice> providerNotice;
  std::uint64_t providerNoticeRevision = 0;
  std::map<ModelKey, std::shared_ptr<OptionSlot>> models;
  bool modelPrefetchReleased = false;
  std::pair<std::int64_t, std::int64_t> modelPrefetchCursor{0, 0};  // path index, provider index
};

// The pages of one ecosystem: the identity every part checks its work
// against, and each part's pages.
class EcoBox {
 public:
  std::int64_t generation = 0;        // raised by every drop
  std::uint64_t activeSourceID = 0;   // the ecosystem's current creation source
  std::uint64_t directorySourceID = 0;  // the source of the stored directory
  DirectoryBox directory;
  GitBox git;
  OptionBox options;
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

// The task that answers a plain option read and the gate its fetch waits at
// (the page's gate, or a fresh one nobody else waits on), with the record
// the decision produced; acted on after unlock.
struct OptionPlan {
  support::TaskHandle<CreationOptionsPayload> task;
  support::Go gate;
  std::optional<HostCacheLog> log;
};

// What one option fetch answers its readers with, and whether the page took
// it as its new list.
struct OptionLoad {
  CreationOptionsPayload payload;
  bool fresh = false;
};

// The decision of one snapshot read pass, made under the lock: answer now,
// wait for a running authority attempt or legacy fetch, or wait for the
// attempt just started.
struct SnapshotOpen {
  enum class Kind { done, joinAuthority, joinLegacy, start };
  Kind kind = Kind::done;
  std::optional<OptionRecord> record;          // done
  std::shared_ptr<AuthorityAttempt> attempt;   // joinAuthority, start
  std::uint64_t consumerID = 0;                // 0: not registered
  support::Go gate;                            // joinLegacy: the fetch's end
  std::shared_ptr<OptionSlot> slot;            // joinLegacy
  std::int64_t generation = 0;                 // joinLegacy, as launched
  std::uint64_t sourceID = 0;
  std::uint64_t epoch = 0;
  std::uint64_t revision = 0;
  std::uint64_t taskID = 0;
};

// What one snapshot read keeps across its passes.
struct SnapshotRead {
  std::string eco;
  std::optional<std::string> provider;
  std::optional<std::string> directory;  // canonical
  std::optional<std::uint64_t> optionsEpoch;
  CreationOptionsRead intent = CreationOptionsRead::cacheAllowed;
  std::optional<support::Instant> readCutoff;
  std::optional<support::Instant> modelRefreshDeadline;
  std::shared_ptr<OptionSlot> origin;
  std::optional<std::uint64_t> predecessorTaskID;
  std::shared_ptr<OptionSlot> held;  // the model page whose reader count the read holds
  std::optional<ModelKey> key() const {
    if (!provider || !directory) return std::nullopt;
    return ModelKey{*provider, *directory};
  }
};

// One pass's step, with the task id the next pass takes as its predecessor.
struct SnapshotPass {
  SnapshotStep step;
  std::optional<std::uint64_t> taskID;
};

// One staged model page prefetch; the box's identity is copied when staged.
struct ModelPrefetch {
  std::string eco;
  ModelKey key;
  std::string reason;
  std::int64_t generation = 0;
  std::uint64_t sourceID = 0;
  std::uint64_t epoch = 0;
  bool released = false;
};

// The decision of one provider-status opening, made under the lock: answer
// now, or wait for an attempt (and maybe follow it with a refresh).
struct RichOpen {
  std::optional<ProviderStatusRecord> done;
  std::shared_ptr<AuthorityAttempt> attempt;
  bool followAfter = false;
  std::uint64_t consumerID = 0;  // 0: not registered
};

// What ending a rich attempt leaves to do after unlock.
struct RichFinish {
  std::optional<ProviderNotice> notice;  // to publish
  std::uint64_t noticeRevision = 0;
  bool covered = false;
  std::optional<HostCacheLog> log;
};

// What an options epoch raise took out of a box, acted on after unlock.
struct OptionsInvalidation {
  std::optional<HostCacheLog> retiredPrefetch;  // emitted first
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

// What each part uses of the core: its lock, clock, executor and
// ecosystems, the bound collaborators, the records and the tracked tasks.
// Named as the part's own, so that a step reads the same in any part.
class PagePart {
 public:
  PagePart(const PagePart&) = delete;
  PagePart& operator=(const PagePart&) = delete;

 protected:
  explicit PagePart(PageCacheCore& core);
  ~PagePart() = default;

  void emit(const LogRecords& records) const;
  std::int64_t elapsedMs(support::Instant since) const;
  void checkIdle();
  support::Task<void> park(WaitKind kind);
  // `PageCacheCore::spawnTrackedLocked`.
  template <class F>
  auto spawnTrackedLocked(const support::Executor& taskExecutor, F factory);

  PageCacheCore& core_;
  support::RankedMutex& lock;
  support::Clock& clock;
  const support::Executor& executor;
  std::map<std::string, EcoBox>& ecos;
  bool& closed;
  HostPageCacheFetches& fetches;
  HostPageCacheProbes& probes;
  HostPageCacheSinks& sinks;
  const std::string& processInstance;
};

// --- the directory pages (page_cache_directory.cpp) -----------------------------------------

class DirectoryPages final : public PagePart {
 friend struct PageInspect;

 public:
  explicit DirectoryPages(PageCacheCore& core) : PagePart(core) {}
  // The part's own shared pointer, sharing the core's ownership: what a task
  // it starts holds.
  std::shared_ptr<DirectoryPages> shared_from_this();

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

  // The stored directory of a box, or none.
  static const DirectoryPage* storedLocked(const EcoBox& box);
  // The canonical paths of every stored directory (opencode's left out).
  std::set<std::string> absoluteSnapshotPathsLocked() const;
  // Writes a branch into the stored directory's entry of the path.
  static void storeEntryBranchLocked(EcoBox& box, const std::string& path, const std::optional<std::string>& branch);
  // The stored directory when its source is the ecosystem's current one.
  std::optional<ThreadCatalogFactsWire> currentSnapshotLocked(const std::string& eco) const;
  // Whether the ecosystem's stored directory lists the canonical path.
  bool knowsLocked(const std::string& eco, const std::string& canonical) const;
  // `PageCache::admitDirectory`'s decision once a directory of the source is
  // stored; none when it may serve the catalog first (`mayServe`).
  std::optional<DirectoryAdmit> admitLocked(const std::string& eco, const std::string& canonical,
                                            std::uint64_t sourceID, bool mayServe) const;
  // The project version of the stored directory, and its observers.
  std::optional<VersionedProjects> versionedProjectSnapshotLocked(const std::string& eco,
                                                                  std::optional<std::uint64_t> sourceID) const;
  support::AsyncStream<std::uint64_t> observeProjectVersions(const std::string& eco);

  // --- the life cycle's share ---
  // Empties the box's directory page: the flight's task and gate, the count
  // of directories dropped (none without a stored directory).
  struct Dropped {
    support::TaskHandle<SharedCatalog> flightTask;
    std::optional<support::Go> flightGate;
    std::optional<std::int64_t> directories;
  };
  static Dropped dropLocked(EcoBox& box);
  // The gate of the box's directory flight, when one flies.
  static void flightGateLocked(const EcoBox& box, std::vector<support::Go>& gates);
  // Hands out the project version observers, to be finished after unlock.
  void closeLocked(
      std::map<std::string, std::map<support::Uuid, support::StreamContinuation<std::uint64_t>>>& observers);
  // No flight flies and no rerun is being handed on.
  bool idleLocked() const;

 private:
  void afterDirectoryApply(const std::string& eco, DirectoryReport report, const std::string& reason,
                           bool releasePrefetch, std::int64_t generation, std::uint64_t sourceID,
                           std::int64_t durationMs);
  DirectoryReport applyDirectoryLocked(const std::string& eco, std::int64_t generation, std::uint64_t sourceID,
                                       bool replaceMachines, DirectoryPage fetched,
                                       const std::map<std::string, std::int64_t>& captured, bool releasePrefetch);
  std::map<std::string, std::uint64_t> projectVersions_;
  std::map<std::string, std::map<support::Uuid, support::StreamContinuation<std::uint64_t>>> projectObservers_;
  std::int64_t directoryHandoffs_ = 0;
};

// --- the git pages (page_cache_git.cpp, page_cache_git_fetch.cpp,
// page_cache_git_force.cpp, page_cache_git_watch.cpp) -------------------------------------

class GitPages final : public PagePart {
 friend struct PageInspect;

 public:
  GitPages(PageCacheCore& core, const HostPageCacheConfig& config);
  std::shared_ptr<GitPages> shared_from_this();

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
  support::Task<GitPass> fetchAndStore(GitFetch request);
  void prefetchGitAfterApply(const std::string& eco, bool releasePrefetch);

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


  // --- for the directory and the life cycle ---
  // The revisions of the box's branch marks, by path.
  static std::map<std::string, std::int64_t> branchRevisionsLocked(const EcoBox& box);
  // The branch mark of a path, or none.
  static const BranchMark* branchMarkLocked(const EcoBox& box, const std::string& path);
  // The next revision of a git notice (a withdrawal of a path included).
  std::uint64_t nextNoticeRevisionLocked() { return ++gitNoticeRevision_; }
  // Forgets the pages of paths that left the catalog (and their staged
  // prefetches): their gates to open, and how many pages there were.
  std::int64_t forgetPathsLocked(EcoBox& box, const std::string& eco, const std::set<std::string>& removed,
                                 std::vector<support::Go>& gates);
  // A page for each new absolute path that has none, announced on its first
  // success.
  void addPathsLocked(EcoBox& box, const std::vector<std::string>& paths);
  // Empties the box's git pages: their gates, and how many there were.
  std::int64_t dropLocked(EcoBox& box, const std::string& eco, std::vector<support::Go>& gates);
  // The staged git prefetches may run.
  void releasePrefetchLocked();
  // Opens the box's pages (a cold prefetch's cutoff is forgotten).
  void releaseLocked(EcoBox& box, std::vector<support::Go>& gates);
  static void gatesLocked(const EcoBox& box, std::vector<support::Go>& gates);
  // Hands out the queued grants, to be refused after unlock.
  void closeLocked(std::vector<support::detail::PendingHandler<void(bool)>>& grants);
  // `PageCache::gitNoticeRevision`'s answer for a canonical path and the
  // facts' fingerprint.
  std::optional<std::uint64_t> noticeRevisionLocked(const std::string& eco, const std::string& path,
                                                    std::uint64_t sourceID, const git::GitFactsFacts& facts,
                                                    const std::string& fingerprint) const;
  bool busyLocked() const { return gitBusy_ != 0; }
  const support::Duration gitFreshness;

 private:
  std::map<std::string, std::int64_t> pendingEvents_;
  std::map<std::string, support::TaskHandle<void>> windows_;
  std::uint64_t gitNoticeRevision_ = 0;
  bool gitWatchUnavailable_ = false;
  std::int64_t gitBusy_ = 0;
  std::int64_t gitRunning_ = 0;
  std::int64_t gitBackgroundRunning_ = 0;
  std::deque<std::shared_ptr<GitAdmit>> permitWaiters_;
  std::optional<std::int64_t> gitQueueTrialCapacity_;
  std::optional<std::int64_t> gitQueryIdleTrialCapacity_;
  std::optional<std::int64_t> gitQueryTotalTrialCapacity_;
  std::uint64_t nextGitQueryOrder_ = 0;
  std::deque<GitPrefetch> pendingGitPrefetch_;
  std::int64_t backgroundPrefetchTasks_ = 0;
};

// --- the option pages (page_cache_options.cpp, page_cache_options_permits.cpp,
// page_cache_option_fetch.cpp, page_cache_option_snapshot.cpp,
// page_cache_model_prefetch.cpp, page_cache_rich_status.cpp) -------------------------------

class OptionPages final : public PagePart {
 friend struct PageInspect;

 public:
  OptionPages(PageCacheCore& core, const HostPageCacheConfig& config);
  std::shared_ptr<OptionPages> shared_from_this();

  static constexpr std::int64_t optionsPermits = 2;

  // --- options permits (page_cache_options_permits.cpp) ---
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
  // The epoch a read of the ecosystem names, else the page's.
  std::uint64_t readEpochLocked(const std::string& eco, std::optional<std::uint64_t> optionsEpoch) const;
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

  // --- option pages: plain fetch tasks and fetches (page_cache_option_fetch.cpp) ---
  using OptionProbeFetch =
      std::function<support::Task<CreationOptionsProbe>(std::shared_ptr<CreationOptionsProbeTicket> ticket)>;
  support::Task<CreationOptionsPayload> serveProviders(std::string eco, std::optional<std::uint64_t> optionsEpoch,
                                                       std::optional<support::Instant> readCutoff);
  support::Task<CreationOptionsPayload> serveModels(std::string eco, std::string provider, std::string directory,
                                                    std::optional<std::uint64_t> optionsEpoch,
                                                    std::optional<support::Instant> readCutoff);
  // Answers an open decision: what is stored, a fetch started (or joined)
  // through `start`, a refusal, or the cancellation error of a stale read.
  support::Task<CreationOptionsPayload> finishOption(
      OptionOpen open, std::string eco, std::string kind, std::string key,
      std::function<support::TaskHandle<CreationOptionsPayload>(std::uint64_t epoch)> start);
  // A plan whose task answers `payload`, or the cancellation error without one.
  OptionPlan fixedOptionPlanLocked(const support::Executor& taskExecutor, std::optional<CreationOptionsPayload> payload,
                                   support::Go gate);
  // The box a read of `epoch` may use (made for epoch 0); none when stale or closed.
  EcoBox* optionBoxLocked(const std::string& eco, std::uint64_t epoch);
  // The page's running fetch, or a follower of its running authority attempt.
  std::optional<OptionPlan> joinOptionWorkLocked(const support::Executor& taskExecutor,
                                                 const std::shared_ptr<OptionSlot>& slot,
                                                 std::optional<support::Instant> readCutoff);
  OptionPlan ensureProvidersTaskLocked(const support::Executor& taskExecutor, const std::string& eco,
                                       std::uint64_t epoch, std::optional<support::Instant> readCutoff);
  OptionPlan ensureModelTaskLocked(const support::Executor& taskExecutor, const std::string& eco, const ModelKey& key,
                                   const std::string& reason, std::uint64_t epoch, bool foreground,
                                   std::optional<support::Instant> readCutoff,
                                   const std::optional<ModelPrefetch>& prefetch = std::nullopt);
  support::TaskHandle<CreationOptionsPayload> launchOptionFetchLocked(const support::Executor& taskExecutor,
                                                                      const std::string& eco, EcoBox& box,
                                                                      std::shared_ptr<OptionSlot> slot,
                                                                      std::optional<ModelKey> key, std::string reason,
                                                                      std::uint64_t epoch,
                                                                      std::optional<support::Instant> readCutoff);
  support::Task<CreationOptionsPayload> runOptionFetch(std::string eco, std::shared_ptr<OptionSlot> slot,
                                                       std::optional<ModelKey> key, std::string reason,
                                                       std::uint64_t id, support::Go finished, std::int64_t generation,
                                                       std::uint64_t epoch, std::uint64_t revision);
  support::Task<CreationOptionsPayload> followAuthority(std::shared_ptr<AuthorityAttempt> attempt,
                                                        std::uint64_t consumerID,
                                                        support::TaskHandle<void> attemptTask,
                                                        std::shared_ptr<OptionSlot> slot);
  support::Task<CreationOptionsProbe> takeProviderProbe(std::string eco, std::uint64_t epoch,
                                                        std::shared_ptr<CreationOptionsProbeTicket> ticket);
  support::Task<CreationOptionsProbe> takeModelProbe(std::string eco, ModelKey key, std::uint64_t epoch,
                                                     std::shared_ptr<CreationOptionsProbeTicket> ticket);
  // One plain fetch of a page through a permit; throws only the cancellation
  // error (permit refused, page no longer current, foreign authority).
  support::Task<OptionLoad> fetchOptions(std::string eco, std::string kind, std::string reason, std::string key,
                                         std::shared_ptr<OptionSlot> slot, std::optional<ModelKey> modelKey,
                                         std::int64_t generation, std::uint64_t epoch, std::uint64_t revision,
                                         OptionProbeFetch fetch);
  bool optionSlotCurrentLocked(const std::string& eco, const OptionSlot& slot, const std::optional<ModelKey>& modelKey,
                               std::int64_t generation, std::uint64_t epoch, std::uint64_t revision) const;
  bool domainMatchesLocked(const std::string& eco, const std::optional<CreationOptionsProbeDomain>& domain,
                           std::uint64_t epoch) const;
  // Stores a probe's answer in a current slot and classifies it; none when
  // the slot is not current or an authoritative answer is foreign.
  std::optional<OptionLoad> storeProbeLocked(const std::string& eco, OptionSlot& slot,
                                             const std::optional<ModelKey>& modelKey, std::int64_t generation,
                                             std::uint64_t epoch, std::uint64_t revision,
                                             const CreationOptionsProbe& probe, CacheDiagnostic* diagnostic);
  // What a failed source leaves the readers of a slot with.
  OptionLoad storeSourceFailureLocked(OptionSlot& slot, CacheDiagnostic* diagnostic);
  CacheDiagnostic optionLoadingDiagnosticLocked(const OptionSlot& slot, bool rich) const;
  std::int64_t optionAgeMs(support::Instant since) const;
  // Whether a reader with `cutoff` may join the slot's running fetch; widens
  // the slot's cutoff when it may.
  bool attachOptionsCutoffLocked(OptionSlot& slot, std::optional<support::Instant> cutoff);

  // --- option pages: snapshot reads and authority attempts (page_cache_option_snapshot.cpp) ---
  // Never throws: every failure is a record whose life says why.
  support::Task<OptionRecord> serveSnapshot(std::string eco, std::optional<std::string> provider,
                                            std::optional<std::string> directory,
                                            std::optional<std::uint64_t> optionsEpoch, CreationOptionsRead intent,
                                            std::optional<support::Instant> readCutoff);
  // None when the pass's wait was cut short.
  support::Task<std::optional<SnapshotPass>> readOnce(std::shared_ptr<SnapshotRead> read);
  // The step of a pass once its wait ended (they take the lock).
  SnapshotPass legacyPass(const SnapshotRead& read, const SnapshotOpen& open);
  SnapshotPass authorityPass(const SnapshotRead& read, const SnapshotOpen& open);
  SnapshotOpen openSnapshotLocked(const support::Executor& taskExecutor, SnapshotRead& read, bool cancelled);
  support::Task<bool> waitForSnapshotAuthority(std::shared_ptr<AuthorityAttempt> attempt, std::uint64_t consumerID);
  // What a reader may see of a page, also while a refresh runs.
  std::optional<OptionRecord> copyVisibleLocked(const std::string& eco, const OptionSlot& slot,
                                                const std::optional<std::string>& provider,
                                                const std::optional<std::string>& refresh,
                                                const std::optional<CreationOptionsPayload>& shown) const;
  std::shared_ptr<OptionSlot> optionSlotLocked(const std::string& eco, const std::optional<ModelKey>& key) const;
  OptionRecord failedSnapshotRecord(const std::optional<std::string>& provider, std::string reason,
                                    std::uint64_t sourceID, std::uint64_t epoch, std::uint64_t revision) const;
  // The body of a plain authority attempt; never throws, leaves its outcome
  // in the attempt and opens its `finished` gate.
  support::Task<void> runAuthority(std::string eco, std::optional<std::string> provider,
                                   std::optional<std::string> directory, std::optional<ModelKey> key,
                                   CreationOptionsRead intent, std::shared_ptr<AuthorityAttempt> attempt);
  SnapshotStep failLocked(const std::string& eco, const std::optional<std::string>& provider,
                          const AuthorityAttempt& attempt, const std::string& reason);
  SlotIdentity attemptIdentityLocked(const AuthorityAttempt& attempt) const;
  // Waits for the attempt's options permit under the deadline it has now;
  // answers whether it was granted, and that deadline (kept for the whole run).
  support::Task<std::pair<bool, std::optional<support::Instant>>> takeAttemptPermit(
      std::shared_ptr<AuthorityAttempt> attempt);
  void finishAuthorityLocked(const std::string& eco, const std::shared_ptr<OptionSlot>& slot, std::uint64_t taskID,
                             bool model);

  // --- model prefetch (page_cache_model_prefetch.cpp) ---
  // After a directory apply: the provider list first when the page has none.
  void prefetchOptions(const std::string& eco, const std::string& reason, bool release);
  // Stages the missing model pages (with a prefetch capacity) or starts them
  // all (without one).
  void prefetchMissingModels(const std::string& eco, const std::string& reason, bool release);
  void stageModelPrefetchLocked(const std::string& eco, const std::string& reason,
                                const std::optional<std::vector<ProviderStatusEntry>>& statusEntries);
  void startModelPrefetchLocked();
  support::Task<void> drainModelPrefetch();
  // Removes the ecosystem's staged prefetches that `matching` accepts (all
  // without it); the record to emit after unlock, none without a capacity.
  std::optional<HostCacheLog> retireModelPrefetchLocked(
      const std::string& eco, const std::string& reason,
      const std::function<bool(const ModelPrefetch&)>& matching = nullptr);

  // --- rich provider status (page_cache_rich_status.cpp) ---
  // A Paseo provider snapshot pushed by the bridge: held back in a running
  // acknowledged refresh, or recorded; the notice revision to announce when
  // it changed what devices know.
  std::optional<std::uint64_t> noteProviderSnapshotLocked(std::uint64_t sourceID, std::uint64_t optionsEpoch,
                                                          ProviderNotice notice);
  support::Task<ProviderStatusRecord> serveRichStatus(std::string eco, std::optional<std::uint64_t> optionsEpoch,
                                                      CreationOptionsRead intent,
                                                      std::optional<support::Instant> readCutoff,
                                                      bool exposeSnapshotDuringRefresh);
  support::Task<ProviderStatusRecord> serveProviderStatusForRelay(std::string eco, std::uint64_t optionsEpoch,
                                                                  CreationOptionsRead intent,
                                                                  std::int64_t renewalLeadMilliseconds,
                                                                  support::Instant readCutoff);
  RichOpen openRichLocked(const support::Executor& taskExecutor, const std::string& eco,
                          std::optional<std::uint64_t> optionsEpoch, CreationOptionsRead intent,
                          std::optional<support::Instant> preset, bool exposeSnapshotDuringRefresh, bool cancelled);
  RichOpen claimSharedFollowLocked(const support::Executor& taskExecutor,
                                   const std::shared_ptr<AuthorityAttempt>& origin, CreationOptionsRead intent,
                                   std::optional<support::Instant> preset, bool cancelled);
  bool richCallerBlockedLocked(const AuthorityAttempt& origin, std::optional<support::Instant> deadline,
                               bool cancelled) const;
  // True when the gate opened first, the task is not cancelled and now is
  // still before `until`.
  support::Task<bool> waitForProviderReply(support::Go gate, support::Instant until);
  ProviderStatusRecord providerReplyExpiredLocked(const std::string& eco) const;
  // Reads only what is fixed before the engine starts: takes no lock.
  ProviderStatusRecord unsupportedStatusRecord(std::uint64_t sourceID, std::uint64_t epoch,
                                               std::uint64_t revision) const;
  ProviderStatusRecord failedProviderRecord(std::uint64_t sourceID, std::uint64_t epoch, std::uint64_t revision) const;
  ProviderStatusRecord richRecordLocked(const std::string& eco, const OptionSlot& slot, const RichStatus& rich,
                                        bool retained) const;
  // The page's rich status as a retained record, else the failed record.
  ProviderStatusRecord retainedRecordLocked(const std::string& eco, const OptionSlot& slot, std::uint64_t sourceID,
                                            std::uint64_t epoch, std::uint64_t revision) const;
  ProviderStatusRecord commitRichLocked(const std::string& eco, AuthorityAttempt& attempt,
                                        const ProviderStatusProbe& probe, bool ticketEntered);
  OptionRecord projectedOptionLocked(const std::string& eco, const OptionSlot& slot,
                                     const AuthorityAttempt& attempt) const;
  support::Task<void> runRich(std::string eco, std::shared_ptr<AuthorityAttempt> attempt);
  RichFinish finishRichLocked(const std::string& eco, AuthorityAttempt& attempt,
                              const std::optional<ProviderStatusProbe>& probe, std::int64_t durationMs, bool cancelled);
  support::Task<void> followLegacy(std::shared_ptr<OptionSlot> slot, support::TaskHandle<CreationOptionsPayload> legacy,
                                   std::shared_ptr<AuthorityAttempt> follow);


  // --- probes, bound once before the engine starts ---
  // Takes the attempt limits of the first binding; false for any later one.
  bool bindProbesLocked(const HostPageCacheProbes& bound);

  // --- for the directory and the life cycle ---
  // Forgets the model pages of paths that left the catalog: their gates and
  // tasks, and how many pages there were.
  static OptionsInvalidation forgetPathsLocked(EcoBox& box, const std::set<std::string>& removed);
  // Empties the box's option pages (their work cancelled after unlock by
  // `cancelDroppedOptionWork`).
  OptionsInvalidation dropLocked(EcoBox& box, const std::string& eco);
  // Opens the box's pages; a stored directory lets its staged model
  // prefetches run.
  void releaseLocked(const std::string& eco, EcoBox& box, bool directoryStored, std::vector<support::Go>& gates);
  static void gatesLocked(const EcoBox& box, std::vector<support::Go>& gates);
  // Hands out the queued grants, to be refused after unlock.
  void closeLocked(std::vector<support::detail::PendingHandler<void(bool)>>& grants);
  bool busyLocked() const { return optionsBusy_ != 0; }

 private:
  // Fixed by `bindProbes` before the engine starts.
  std::optional<support::Duration> providerStatusAttemptLimit_;
  std::optional<support::Duration> modelRefreshAttemptLimit_;
  bool probesBound_ = false;

  std::int64_t optionsBusy_ = 0;
  // Options permits: at most two held; requests queue oldest first.
  std::int64_t optionsRunning_ = 0;
  std::deque<std::shared_ptr<PermitNode>> optionsWaiters_;
  std::uint64_t nextPermitID_ = 0;
  std::uint64_t nextAuthorityID_ = 0;
  std::optional<std::int64_t> modelPrefetchCapacity_;
  std::deque<ModelPrefetch> pendingModelPrefetch_;  // oldest first, at most the capacity
  std::optional<ModelPrefetch> activeModelPrefetch_;
  std::optional<ModelPrefetch> materializedModelPrefetch_;
  bool modelPrefetchRunning_ = false;
  std::optional<std::int64_t> modelQueryIdleTrialCapacity_;
  std::optional<std::int64_t> modelQueryTotalTrialCapacity_;
  std::uint64_t nextModelQueryOrder_ = 0;
};

// --- the core (page_cache_lifecycle.cpp) -------------------------------------------------

class PageCacheCore : public std::enable_shared_from_this<PageCacheCore> {
 public:
  PageCacheCore(support::Executor executor, support::Clock& clock, HostPageCacheConfig config);

  // --- fixed at construction ---
  const support::Executor executor;
  support::Clock& clock;
  const std::function<support::Task<void>()> coalesce;
  const std::function<void(const HostCacheLog&)> log;
  // This engine instance's name in page lives; fixed by `bindProbes` before
  // the engine starts.
  std::string processInstance;

  mutable support::RankedMutex lock{support::LockRank::cache, "PageCache"};

  // --- guarded by lock ---
  bool closed = false;
  // Called outside the lock with a copy taken under it.
  std::function<void(std::set<std::string>)> watch;
  HostPageCacheFetches fetches;
  HostPageCacheProbes probes;
  HostPageCacheSinks sinks;
  std::map<std::string, EcoBox> ecos;

  // --- the parts ---
  DirectoryPages directory;
  GitPages git;
  OptionPages options;

  // Starts the task that `factory` makes and tracks it until it ends. Called
  // with the lock held: the task cannot end (and untrack) before it is tracked.
  template <class F>
  auto spawnTrackedLocked(const support::Executor& taskExecutor, F factory) {
    using T = support::TaskFactoryValue<F>;
    const std::uint64_t id = ++nextTaskID_;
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
    liveTasks_.emplace(id, [handle] { handle.cancel(); });
    return handle;
  }
  void untrack(std::uint64_t id);

  // --- the life cycle ---
  void drop(const std::string& eco, std::optional<std::uint64_t> activeSourceID);
  void releaseGates();
  void checkIdle();
  support::Task<void> park(WaitKind kind);
  void close();
  bool idleLocked() const;
  void emit(const LogRecords& records) const;
  std::int64_t elapsedMs(support::Instant since) const;
  void publishWatchedPaths();

 private:
  // Every task the cache started and that has not ended, with its cancel:
  // close cancels them all, also those of pages already dropped.
  std::uint64_t nextTaskID_ = 0;
  std::map<std::uint64_t, std::function<void()>> liveTasks_;
  std::vector<support::detail::PendingHandler<void()>> idleWaiters_;
  std::vector<support::detail::PendingHandler<void()>> gitIdleWaiters_;
};

template <class F>
auto PagePart::spawnTrackedLocked(const support::Executor& taskExecutor, F factory) {
  return core_.spawnTrackedLocked(taskExecutor, std::move(factory));
}

}  // namespace varn::connector
