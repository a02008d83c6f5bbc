// Git pages: the shared slot task of a path, one fetch through an admission
// and a permit, and storing what it produced (facts with their versions, a
// failure text, a forced read's outcome, a git change notice).

#include <algorithm>
#include <utility>
#include <variant>

#include "connector/page_cache/git_facts_canonical.h"
#include "connector/page_cache/page_cache_core.h"

namespace varn::connector {

namespace {

// Upper bound for remainingMs in a forced read's outcome: a fetch that took 1200 ms leaves 28800,
// and one that took 30000 ms or longer leaves the field unset.
constexpr std::int64_t kGitLifeWindowMs = 30000;

// Matches on eco and path alone, so an entry staged under an older generation or source still
// counts and blocks a second one.
bool stagedFor(const std::deque<GitPrefetch>& staged, const std::string& eco, const std::string& path) {
  return std::any_of(staged.begin(), staged.end(),
                     [&](const GitPrefetch& prefetch) { return prefetch.eco == eco && prefetch.path == path; });
}

void unstage(std::deque<GitPrefetch>& staged, const std::string& eco, const std::string& path) {
  std::erase_if(staged, [&](const GitPrefetch& prefetch) { return prefetch.eco == eco && prefetch.path == path; });
}

// Scope used when a request brings none of its own: eco "a" with path "/x" gives "git:a:/x".
std::string gitScope(const std::string& eco, const std::string& path) { return "git:" + eco + ":" + path; }

}  // namespace

// Runs with the lock held and tries the answers in order: absent, running task, stored answer,
// staging, new task. It opens no gate and resumes no waiter itself. Both are carried in the
// returned plan, and the caller passes that to completePlan once the lock is released.
GitPlan GitPages::ensureGitTaskLocked(const support::Executor& taskExecutor, const std::string& eco,
                                           const std::string& path, bool release,
                                           std::optional<std::uint64_t> sourceID, bool foreground, bool claimed,
                                           std::optional<std::int64_t> claimedGeneration,
                                           std::optional<support::Instant> readCutoff, bool coldPrefetch) {
  GitPlan plan;
  plan.release = release;
  // A claimed call arrives with one unit already counted in backgroundPrefetchTasks_. Every exit
  // that starts no task has to return that unit, or later prefetches would see a slot in use that
  // nobody holds.
  auto giveBack = [&] {
    if (claimed && backgroundPrefetchTasks_ > 0) --backgroundPrefetchTasks_;
  };
  // Moves the plan out, so nothing may touch plan after this call.
  auto answer = [&](GitPlan::Kind kind) {
    plan.kind = kind;
    return std::move(plan);
  };
  auto it = ecos.find(eco);
  // The end test must come first because the later terms dereference the iterator. The directory
  // page has to belong to the active source and list the path, and a claim made in an earlier
  // generation is void.
  if (closed || it == ecos.end() || (sourceID && *sourceID != it->second.activeSourceID) ||
      it->second.activeSourceID != it->second.directorySourceID || !DirectoryPages::containsLocked(it->second, path) ||
      (claimedGeneration && *claimedGeneration != it->second.generation)) {
    giveBack();
    return answer(GitPlan::Kind::absent);
  }
  EcoBox& box = it->second;
  auto entry = box.git.slots.find(path);
  std::shared_ptr<Slot> slot = entry == box.git.slots.end() ? nullptr : entry->second;
  const std::optional<std::int64_t> capacity = gitQueueTrialCapacity_;

  // A running task serves the call, unless its admission's budget closed.
  if (slot && slot->hasTask) {
    if (claimed) {
      giveBack();
      return answer(GitPlan::Kind::absent);
    }
    // With a closed budget the call falls through: a stored answer may still serve it, otherwise a
    // new task takes over the slot under a higher token.
    if (!slot->gitAdmit || !slot->gitAdmit->budgetClosed) {
      noteGitReadCutoffLocked(*slot, readCutoff);
      if (foreground) {
        if (capacity) unstage(pendingGitPrefetch_, eco, path);
        const std::shared_ptr<GitAdmit> admit = slot->gitAdmit;  // a copy: the grant clears the field
        // No admission is waiting here, so there is nothing to promote. The preference is parked
        // on the slot, and the next admission made for it picks it up and clears it.
        if (!admit || admit->started) {
          if (!slot->gitExecution && (!capacity || gitRunning_ < 2 || queuedForegroundLocked() < *capacity)) {
            slot->preferForeground = true;
          }
        } else if (admit->foreground || !foregroundQueueFullLocked()) {
          // Promotes the queued admission, which may earn it a permit at once. The grant travels
          // in the plan because its continuation is completed outside the lock.
          admit->foreground = true;
          plan.grant = grantQueuedAdmitLocked(admit);
        }
        if (queryCapSet()) ++slot->gitQueryReaders;
      }
      plan.task = slot->task;
      plan.slot = slot;
      plan.gate = slot->go;
      return answer(GitPlan::Kind::ready);
    }
  }

  // A stored answer.
  if (slot && (slot->facts || slot->failedReason)) {
    // A stored failure counts as an answer just like facts, so background calls do not retry a
    // failed path; they have nothing to fetch and get absent.
    if (claimed) giveBack();
    if (!foreground) return answer(GitPlan::Kind::absent);
    // Stored facts are served only while the watch works and no change is waiting to be checked.
    // Otherwise the foreground call goes on to a new fetch, and the old facts stay in the slot
    // meanwhile.
    if (!gitWatchUnavailable_ && !slot->pendingWatchReconciliation) {
      if (queryCapSet()) bumpQueryOrderLocked(*slot);
      plan.facts = slot->facts ? slot->facts
                               : std::make_shared<const git::GitFactsFacts>(
                                     git::GitFactsCases::Unavailable{*slot->failedReason});
      return answer(GitPlan::Kind::cached);
    }
  }

  // The road: start now, wait for capacity, or be staged.
  if (claimed) {
    // A claimed prefetch may run beside one foreground fetch, but not beside another background
    // one or ahead of queued foreground work. One foreground fetch running and an empty queue
    // starts it; one foreground call queued does not.
    const bool startNow = gitRunning_ <= 1 && gitBackgroundRunning_ == 0 && queuedForegroundLocked() == 0;
    if (!startNow) {
      giveBack();
      if (slot && (slot->facts || slot->failedReason || slot->hasTask)) return answer(GitPlan::Kind::absent);
      // Staged and queued background work share one limit. With a capacity of 4, three staged and
      // one queued leave no room, and the claim is dropped as absent.
      if (capacity && !stagedFor(pendingGitPrefetch_, eco, path) &&
          static_cast<std::int64_t>(pendingGitPrefetch_.size()) + queuedBackgroundLocked() < *capacity) {
        // Goes to the front because it had already been taken for its turn. It keeps the claimed
        // generation, so it is refused later if the eco has moved on.
        pendingGitPrefetch_.push_front(
            GitPrefetch{eco, path, claimedGeneration.value_or(box.generation), box.activeSourceID, release});
        return answer(GitPlan::Kind::requeued);
      }
      return answer(GitPlan::Kind::absent);
    }
  } else if (foreground) {
    if (capacity) {
      // The busy check comes before unstage, so a refused foreground call leaves the path's staged
      // prefetch in place.
      if (foregroundQueueFullLocked()) return answer(GitPlan::Kind::busy);
      unstage(pendingGitPrefetch_, eco, path);
    }
  } else if (capacity && !(backgroundPrefetchTasks_ <= 0 && gitRunning_ <= 1 && gitBackgroundRunning_ == 0)) {
    if (!stagedFor(pendingGitPrefetch_, eco, path) &&
        static_cast<std::int64_t>(pendingGitPrefetch_.size()) + queuedBackgroundLocked() < *capacity &&
        (!slot || (!slot->facts && !slot->failedReason && !slot->hasTask))) {
      pendingGitPrefetch_.push_back(GitPrefetch{eco, path, box.generation, box.activeSourceID, release});
    }
    return answer(GitPlan::Kind::absent);
  }

  // Start the task.
  const bool keep = (slot && gitQuerySlotRetainedLocked(*slot)) || reserveGitQueryLocked(box, path);
  if (!keep) {
    giveBack();
    return answer(foreground ? GitPlan::Kind::busy : GitPlan::Kind::absent);
  }
  if (!slot) slot = std::make_shared<Slot>();
  if (foreground) {
    slot->preferForeground = true;
    if (queryCapSet()) ++slot->gitQueryReaders;
  } else if (capacity) {
    // A claimed call already holds its unit, so only an unclaimed one adds to the count. The two
    // flags tell finishGitLocked that this unit is to be returned; prefetchHandedOff is reset
    // because an earlier prefetch on the same slot leaves it true.
    if (!claimed) ++backgroundPrefetchTasks_;
    slot->backgroundPrefetch = true;
    slot->prefetchHandedOff = false;
  }
  // Balanced by one decrement when the task ends, made by finishGitLocked or, after a hand-off, by
  // runSlotTask.
  ++gitBusy_;
  // Identifies the slot's latest task, so that an older one still finishing cannot clear the
  // fields set below.
  const std::uint64_t token = ++slot->gitTaskGeneration;
  bool countsAsConsumer = true;
  // A cold prefetch behind a closed gate has no reader yet, so its cutoff is not added to the
  // admission's list.
  if (coldPrefetch && !slot->go.isOpen()) {
    slot->coldGitPrefetch = true;
    countsAsConsumer = false;
  }
  // The task holds the pages object and the slot by shared pointer, so both outlive an eviction
  // from the map. It takes the lock before it reads the slot, and so cannot see the fields below
  // half set.
  slot->task = spawnTrackedLocked(taskExecutor, [self = shared_from_this(), eco, path, slot,
                                             source = box.activeSourceID, foreground, token, readCutoff,
                                             countsAsConsumer]() -> support::Task<GitPass> {
    return self->runSlotTask(eco, path, slot, source, foreground, token, readCutoff, countsAsConsumer);
  });
  slot->hasTask = true;
  box.git.slots[path] = slot;
  plan.task = slot->task;
  plan.slot = slot;
  plan.gate = slot->go;
  return answer(GitPlan::Kind::ready);
}

// Call this with the lock released. Skipping it for a ready plan with release set would leave the
// task waiting at its gate, and a dropped grant would leave its waiter suspended.
void GitPages::completePlan(GitPlan& plan) {
  if (plan.kind != GitPlan::Kind::ready) return;
  if (plan.grant.continuation) plan.grant.continuation.complete(plan.grant.allowed);
  if (plan.release && plan.gate) plan.gate->signal();
}

// Parameters are taken by value because the coroutine outlives the call that made it. Whatever
// happens in the body, the closing steps run before the failure is passed on.
support::Task<GitPass> GitPages::runSlotTask(std::string eco, std::string path, std::shared_ptr<Slot> slot,
                                                  std::uint64_t sourceID, bool foreground, std::uint64_t token,
                                                  std::optional<support::Instant> readCutoff,
                                                  bool countsAsConsumer) {
  GitPass pass = GitPass::stale;
  std::exception_ptr failure;
  try {
    // Read before the gate opens, so the check after the wait compares against the generation in
    // which the task began. It stays -1 when the eco is already gone.
    std::int64_t generation = -1;
    {
      std::lock_guard guard(lock);
      auto it = ecos.find(eco);
      if (it != ecos.end()) generation = it->second.generation;
    }
    co_await slot->go.wait();
    bool current = false;
    {
      // The gate may stay shut for long with the lock free, so slot, source and directory are all
      // checked again before a fetch is requested.
      std::lock_guard guard(lock);
      auto it = ecos.find(eco);
      current = it != ecos.end() && slotCurrentLocked(eco, generation, *slot, path, sourceID) &&
                DirectoryPages::containsLocked(it->second, path);
    }
    if (current) {
      GitFetch request{.eco = eco,
                       .path = path,
                       .reason = "cold",
                       .generation = generation,
                       .slot = slot,
                       .sourceID = sourceID,
                       .foreground = foreground,
                       .readCutoff = readCutoff,
                       .countsAsConsumer = countsAsConsumer};
      pass = co_await fetchAndStore(std::move(request));
    }
  } catch (...) {
    // Kept rather than rethrown here: leaving early would skip finishGitLocked, and hasTask and
    // gitBusy_ would stay set for a task that has ended.
    failure = std::current_exception();
  }
  bool handOff = false;
  {
    std::lock_guard guard(lock);
    handOff = finishGitLocked(eco, path, *slot, token);
  }
  if (handOff) {
    // gitBusy_ still counts this task while the next staged prefetch is started, so the count does
    // not touch zero between the two. The start is made without the lock held.
    startQueuedGitPrefetch();
    std::lock_guard guard(lock);
    --gitBusy_;
  }
  checkIdle();
  if (failure) std::rethrow_exception(failure);
  co_return pass;
}

// Returns true when the caller still owes the gitBusy_ decrement, which is the case for a
// background prefetch ending for the first time.
bool GitPages::finishGitLocked(const std::string& eco, const std::string& path, Slot& slot,
                                    std::uint64_t token) {
  auto it = ecos.find(eco);
  if (it != ecos.end()) {
    auto entry = it->second.git.slots.find(path);
    // Clears the task only if the map still holds this very slot and no newer task was started on
    // it. If task 1 was replaced by task 2, the end of task 1 leaves hasTask true.
    if (entry != it->second.git.slots.end() && entry->second.get() == &slot && slot.gitTaskGeneration == token) {
      slot.hasTask = false;
      slot.task = {};
    }
  }
  bool handOff = false;
  if (!slot.backgroundPrefetch || slot.prefetchHandedOff) {
    --gitBusy_;
  } else {
    slot.backgroundPrefetch = false;
    slot.prefetchHandedOff = true;
    if (backgroundPrefetchTasks_ > 0) --backgroundPrefetchTasks_;
    handOff = true;
  }
  evictIdleGitQueriesLocked(eco);
  return handOff;
}

// Works in three stages: join or create an admission, wait for its permit, then fetch and store.
// The lock is dropped at each wait, so slot, source and revision are checked again afterwards. The
// references below point into request, which lives in the coroutine's own frame and stays valid
// across suspensions.
support::Task<GitPass> GitPages::fetchAndStore(GitFetch request) {
  const std::string& eco = request.eco;
  const std::string& path = request.path;
  const std::string& reason = request.reason;
  const std::int64_t generation = request.generation;
  const std::shared_ptr<Slot>& slot = request.slot;
  const std::uint64_t sourceID = request.sourceID;
  const std::optional<std::int64_t>& reservedTicket = request.reservedTicket;
  const std::shared_ptr<ForceFlight>& flight = request.flight;
  const std::optional<std::string>& scope = request.scope;
  const bool foreground = request.foreground;
  const std::optional<support::Instant>& readCutoff = request.readCutoff;
  const bool countsAsLead = request.countsAsLead;
  const bool countsAsConsumer = request.countsAsConsumer;
  // --- admission ---
  std::shared_ptr<GitAdmit> admit;
  bool joined = false;
  std::optional<GitPass> early;
  {
    std::lock_guard guard(lock);
    const std::shared_ptr<GitAdmit> existing = slot->gitAdmit;
    // A request arriving while an earlier one still waits for its permit shares that admission, so
    // one fetch answers both. Once started, an admission can no longer be joined.
    if (existing && !existing->started && !existing->budgetClosed && gitAdmitAliveLocked(*existing) &&
        existing->slot == slot) {
      joined = true;
      admit = existing;
      if (foreground && !admit->foreground &&
          (!gitQueueTrialCapacity_ || gitRunning_ < 2 || queuedForegroundLocked() < *gitQueueTrialCapacity_)) {
        admit->foreground = true;
      }
      // A request that is not the lead brings the cutoffs collected on its flight; a lead that
      // counts as a consumer brings its own single one.
      if (!countsAsLead && flight) {
        admit->readCutoffs.insert(admit->readCutoffs.end(), flight->readCutoffs.begin(), flight->readCutoffs.end());
      }
      if (countsAsLead && countsAsConsumer) admit->readCutoffs.push_back(readCutoff);
      // Updates the flight already attached before the next step may replace it, so both end with
      // the merged list.
      if (admit->flight) admit->flight->readCutoffs = admit->readCutoffs;
      if (flight) {
        admit->flight = flight;
        admit->scope = scope;
        flight->ticket = admit->ticket;
        flight->watchReconciliation = slot->pendingWatchReconciliation;
        flight->readCutoffs = admit->readCutoffs;
      }
    } else if (!slotCurrentLocked(eco, generation, *slot, path, sourceID)) {
      early = GitPass::stale;
    } else {
      // The ticket decides whose result may be stored. With no capacity set, revision 4 becomes 5
      // here, and a fetch still holding ticket 4 later ends as liveSuperseded. With a capacity the
      // revision is not raised here, and deferRevision records that on the admission.
      std::int64_t ticket = slot->revision;
      bool deferRevision = false;
      if (!reservedTicket) {
        if (!gitQueueTrialCapacity_) {
          ticket = ++slot->revision;
        } else {
          deferRevision = true;
        }
      } else if (*reservedTicket != slot->revision) {
        early = GitPass::liveSuperseded;
      }
      if (!early) {
        std::shared_ptr<ForceFlight> useFlight = flight;
        std::optional<std::string> useScope = scope;
        // A forced read parked on the slot is taken up by this admission when the request has no
        // flight, so this fetch also answers it.
        if (!flight && slot->attachedForce) {
          useFlight = slot->attachedForce;
          useFlight->ticket = ticket;
          slot->forceFlight = useFlight;
          slot->attachedForce.reset();
          useScope = gitScope(eco, path);
        }
        admit = std::make_shared<GitAdmit>(generation, sourceID, ticket, slot, eco, path);
        admit->foreground = foreground || slot->preferForeground;
        // The parked preference is good for one admission only.
        slot->preferForeground = false;
        admit->flight = useFlight;
        admit->scope = useScope;
        admit->deferRevision = deferRevision;
        admit->readCutoffs = std::move(slot->pendingReadCutoffs);
        // A moved-from container has unspecified contents, so it is cleared explicitly; leftover
        // cutoffs would otherwise reach the next admission.
        slot->pendingReadCutoffs.clear();
        if (countsAsLead && countsAsConsumer) {
          admit->readCutoffs.push_back(readCutoff);
        } else if (!countsAsLead && useFlight) {
          admit->readCutoffs.insert(admit->readCutoffs.end(), useFlight->readCutoffs.begin(),
                                    useFlight->readCutoffs.end());
        }
        if (useFlight) useFlight->readCutoffs = admit->readCutoffs;
        slot->gitAdmit = admit;
      }
    }
  }
  if (early) co_return *early;
  if (joined) {
    GitPermitGrant grant;
    {
      std::lock_guard guard(lock);
      // The lock was released after joining, so the admission may have started since. It is
      // promoted only if still waiting.
      if (foreground && !admit->started && (admit->foreground || !foregroundQueueFullLocked())) {
        admit->foreground = true;
        grant = grantQueuedAdmitLocked(admit);
      }
    }
    // Completed after unlocking, since the resumed waiter takes the lock itself.
    if (grant.continuation) grant.continuation.complete(grant.allowed);
    co_return co_await waitGitAdmit(admit);
  }

  bool permitted = false;
  try {
    permitted = co_await acquirePermit(admit);
  } catch (...) {
    // Cancelled before the request was made: the admission retires unasked.
    retireGitAdmit(admit);
  }
  if (!permitted) {
    GitPass pass = GitPass::cancelled;
    {
      std::lock_guard guard(lock);
      const bool current = slotCurrentLocked(eco, generation, *slot, path, sourceID);
      // A reason recorded on the admission wins. Otherwise the pass is worked out from the slot:
      // replaced slot gives stale, moved revision gives liveSuperseded, and anything else is
      // cancelled. A terminal already set on the flight is not overwritten.
      if (admit->admissionRefusal) {
        pass = *admit->admissionRefusal;
      } else {
        pass = !current ? GitPass::stale
                        : (admit->ticket == slot->revision ? GitPass::cancelled : GitPass::liveSuperseded);
        if (admit->flight && !admit->flight->terminal) admit->flight->terminal = pass;
      }
      auto it = ecos.find(eco);
      // A change event whose fetch never ran must not be lost. The mark stops ensureGitTaskLocked
      // from serving the stored facts, so the next foreground call fetches.
      if (reason == "fsevent" && !slot->pendingWatchReconciliation && admit->ticket == slot->revision && current &&
          DirectoryPages::containsLocked(it->second, path)) {
        slot->pendingWatchReconciliation = support::Uuid::random();  // the path is revalidated later
      }
    }
    // No permit was obtained, so this path ends the admission without releasing one.
    finishGitAdmit(admit, pass);
    {
      std::lock_guard guard(lock);
      evictIdleGitQueriesLocked(eco);
    }
    co_return pass;
  }

  // --- the run, with the permit held ---
  std::optional<GitPass> answer;
  std::shared_ptr<ForceFlight> runFlight;
  std::optional<std::string> runScope;
  std::int64_t ticket = 0;
  std::optional<support::Uuid> markAtStart;
  HostPageCacheFetches::FetchGit fetch;
  {
    std::lock_guard guard(lock);
    // Taken from the admission, not the request: while it waited, a joining call may have attached
    // its own flight and scope.
    runFlight = admit->flight;
    runScope = admit->scope;
    ticket = admit->ticket;
    auto it = ecos.find(eco);
    if (!slotCurrentLocked(eco, generation, *slot, path, sourceID)) {
      answer = GitPass::stale;
    } else if (!DirectoryPages::containsLocked(it->second, path) || ticket != slot->revision) {
      answer = GitPass::liveSuperseded;
    } else if (gitReadBudgetBlocksFetchLocked(*admit)) {
      closeGitReadBudgetLocked(*admit);
      answer = GitPass::cancelled;
    } else {
      // Remembered to detect a change event during the fetch: a new event leaves a different mark,
      // and the result is then refused.
      markAtStart = slot->pendingWatchReconciliation;
      // Copied under the lock and called after it is released, so the fetch does not block other
      // users of the cache.
      fetch = fetches.fetchGit;
      if (!fetch) {
        answer = GitPass::cancelled;
      } else if (runFlight) {
        runFlight->entered = true;
      }
    }
    if (answer && runFlight) runFlight->terminal = answer;
  }

  if (!answer) {
    const std::string key = digest8(eco + "\n" + path);
    const support::Instant start = clock.monotonicNow();
    std::optional<git::GitFactsFacts> fetched;
    std::exception_ptr error;
    try {
      fetched = co_await fetch(eco, path, sourceID);
      // A fetch may return normally although the task was cancelled meanwhile; this turns that
      // into a cancellation, and the result is not stored.
      co_await support::checkCancellation();
    } catch (...) {
      error = std::current_exception();
    }
    const std::int64_t elapsed = elapsedMs(start);
    if (error && support::isCancellation(error)) {
      answer = GitPass::cancelled;
    } else {
      // Computed before locking: the fingerprint of new facts.
      std::string fingerprint;
      const bool isFacts = fetched && !std::holds_alternative<git::GitFactsCases::Unavailable>(*fetched);
      if (isFacts) fingerprint = gitFactsFingerprint(*fetched);
      std::optional<std::uint64_t> notice;
      std::string entryID;
      HostPageCacheSinks::GitChangeSink sink;
      CacheDiagnostic diagnostic;
      std::string outcome = "failed";
      {
        std::lock_guard guard(lock);
        if (!slotCurrentLocked(eco, generation, *slot, path, sourceID)) {
          answer = GitPass::stale;
        } else if (slot->revision != ticket || slot->pendingWatchReconciliation != markAtStart) {
          answer = GitPass::liveSuperseded;  // the revision moved on, or a watch event came during the fetch
        } else {
          EcoBox& box = ecos.find(eco)->second;
          git::GitFactsLife life{.processInstance = processInstance,
                                 .sourceID = sourceID,
                                 .scope = runScope.value_or(gitScope(eco, path)),
                                 .entryID = slot->entryID,
                                 .readRevision = static_cast<std::uint64_t>(ticket),
                                 .ageMs = elapsed};
          if (isFacts) {
            // Uses the start of the fetch, so the time spent fetching counts towards the age of
            // the facts.
            slot->lastGitAttempt = start;
            const SharedFacts old = slot->facts;
            const bool same = old && *old == *fetched;
            if (!same) {
              // A change to known facts is announced, as is a first success after a change event
              // or when the slot asks for it. Any other first fetch stays silent.
              const bool announce = sinks.gitChangeSink && (old || reason == "fsevent" ||
                                                            (!old && slot->noticeOnFirstSuccess));
              if (announce) {
                notice = ++gitNoticeRevision_;
                slot->noticeRevision = *notice;
                // The witness is kept beside the slots, so a notice can still be confirmed after
                // its slot has left the map.
                box.git.gitNotices[path] = GitNoticeWitness{generation, sourceID, *notice, slot->entryID, fingerprint};
                sink = sinks.gitChangeSink;
                entryID = slot->entryID;
              } else if (auto witness = box.git.gitNotices.find(path);
                         witness != box.git.gitNotices.end() && witness->second.factsFingerprint != fingerprint) {
                // Facts that differ from the announced ones void the old notice. If a new slot
                // fetches the same facts again, the fingerprints match and the witness stays.
                box.git.gitNotices.erase(witness);
              }
            }
            // successVersion counts changes and verification counts confirmations of the same
            // facts. Fetching A, A, B gives 1/1, 1/2, then 2/1.
            if (!old) {
              slot->successVersion = 1;
              slot->verification = 1;
              life.refresh = "fresh";
            } else if (same) {
              ++slot->verification;
              life.refresh = "renewed";
            } else {
              ++slot->successVersion;
              slot->verification = 1;
              life.refresh = "fresh";
            }
            // Puts a new object in place instead of changing the old one, so readers holding the
            // earlier pointer keep a consistent value.
            slot->facts = std::make_shared<const git::GitFactsFacts>(std::move(*fetched));
            slot->failedReason.reset();
            slot->pendingWatchReconciliation.reset();
            slot->noticeOnFirstSuccess = false;
            const auto* gitCase = std::get_if<git::GitFactsCases::Git>(slot->facts.get());
            // Facts that are not a repository store an empty branch, which replaces one known from
            // before.
            storeBranchLocked(box, path, gitCase ? gitCase->currentBranch : std::nullopt);
            if (runFlight) {
              life.successVersion = slot->successVersion;
              life.verification = slot->verification;
              if (kGitLifeWindowMs - elapsed > 0) life.remainingMs = kGitLifeWindowMs - elapsed;
              life.authority = git::GitFactsAuthority::authoritative;
              life.forceExecuted = runFlight->entered;
              runFlight->outcome = ForceAnswer{*slot->facts, life};
            }
            if (queryCapSet()) bumpQueryOrderLocked(*slot);
            diagnostic = gitDiagnosticLocked(*slot, false);
            outcome = "ok";
          } else {
            // An unavailable answer or a thrown fetch: stored facts stay.
            const std::string failureText =
                fetched ? std::get<git::GitFactsCases::Unavailable>(*fetched).reason : std::string("probe-failed");
            const bool hadFacts = slot->facts != nullptr;
            // The failure text is stored only when there are no facts to fall back on. The
            // reconciliation mark is not cleared on this path either, so a path awaiting a check
            // is fetched again on the next foreground call.
            if (!hadFacts) {
              slot->lastGitAttempt = start;
              slot->failedReason = failureText;
            }
            if (runFlight && runScope) {
              life.successVersion = slot->successVersion;
              life.verification = slot->verification;
              // A forced read after a failure gets the old facts marked "staleError", or an
              // Unavailable answer marked "failed" if there were none. Authority is unknown in
              // both cases.
              life.refresh = hadFacts ? "staleError" : "failed";
              life.authority = git::GitFactsAuthority::unknown;
              runFlight->outcome = ForceAnswer{
                  hadFacts ? *slot->facts : git::GitFactsFacts(git::GitFactsCases::Unavailable{failureText}), life};
            }
            if (queryCapSet() && (slot->facts || slot->failedReason)) bumpQueryOrderLocked(*slot);
            diagnostic = gitDiagnosticLocked(*slot, true);
          }
          // A failed fetch also ends as done, because its result was recorded; only the logged
          // outcome tells the two apart.
          answer = GitPass::done;
        }
        if (runFlight) runFlight->terminal = answer;
      }
      if (answer == GitPass::done) {
        // Called with the lock released, because the check handed to the sink takes the core's
        // lock. That check lets the receiver ask later whether the notice still holds.
        if (sink && notice) {
          // The check holds the core weakly, so a receiver that keeps it does not keep the cache
          // alive; once the core is gone it returns false.
          std::weak_ptr<PageCacheCore> weak = core_.weak_from_this();
          sink(eco, path, sourceID, *notice,
               [weak, eco, path, generation, sourceID, revision = *notice, entryID] {
                 auto self = weak.lock();
                 if (!self) return false;
                 std::lock_guard guard(self->lock);
                 const EcoBox* box = self->git.currentBoxLocked(eco, generation, sourceID);
                 if (!box || !DirectoryPages::containsLocked(*box, path)) return false;
                 auto current = box->git.slots.find(path);
                 if (current != box->git.slots.end() && current->second->entryID == entryID &&
                     current->second->noticeRevision == revision) {
                   return true;
                 }
                 // The slot may have been evicted or rebuilt, so the witness decides next. After
                 // notice 8 for a path, the check given out with notice 7 returns false, as both
                 // slot and witness carry 8.
                 auto witness = box->git.gitNotices.find(path);
                 return witness != box->git.gitNotices.end() && witness->second.generation == generation &&
                        witness->second.sourceID == sourceID && witness->second.revision == revision &&
                        witness->second.entryID == entryID;
               });
        }
        emit({HostCacheLog{.phase = "refresh",
                           .kind = "git",
                           .eco = eco,
                           .outcome = outcome,
                           .reason = reason,
                           .key = key,
                           .level = outcome == "ok" ? "info" : "warning",
                           .durationMs = elapsed,
                           .state = diagnostic.state,
                           .entryCount = diagnostic.count,
                           .ageMs = diagnostic.ageMs,
                           .generation = generation}});
      }
    }
  }

  // --- the end: the permit goes to the next admission ---
  GitPermitHandOff handOff;
  {
    std::lock_guard guard(lock);
    // Each path that obtained the permit comes through here, including those refused before the
    // fetch; a missed release would hold up queued admissions. Grants are chosen under the lock
    // and resumed after it.
    handOff = releasePermitLocked(admit->heldForeground, *slot);
  }
  resumeGitGrants(std::move(handOff));
  startQueuedGitPrefetch();
  // Callers that joined this admission are waiting for the pass, which has been set on every path
  // by now.
  finishGitAdmit(admit, *answer);
  {
    std::lock_guard guard(lock);
    evictIdleGitQueriesLocked(eco);
  }
  co_return *answer;
}

// Lines up fetches for the directories of a newly stored page that have no git answer yet. Paths
// are gathered under one lock, then planned one at a time.
void GitPages::prefetchGitAfterApply(const std::string& eco, bool releasePrefetch) {
  if (eco == "opencode") return;
  std::vector<std::string> paths;
  {
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    const DirectoryPage* stored = it == ecos.end() ? nullptr : DirectoryPages::storedLocked(it->second);
    if (!stored) return;
    const EcoBox& box = it->second;
    // Drops staged prefetches for directories the stored page no longer lists; other ecos' entries
    // stay.
    std::erase_if(pendingGitPrefetch_, [&](const GitPrefetch& prefetch) {
      return prefetch.eco == eco && stored->paths.count(prefetch.path) == 0;
    });
    std::set<std::string> seen;
    for (const std::string& path : stored->canonicalDirectories) {
      // Only absolute paths pass, each once: "/a", "", "b", "/a" yields just "/a".
      if (path.empty() || path.front() != '/' || !seen.insert(path).second) continue;
      auto entry = box.git.slots.find(path);
      if (entry == box.git.slots.end() ||
          (!entry->second->facts && !entry->second->failedReason && !entry->second->hasTask)) {
        paths.push_back(path);
      }
    }
  }
  for (const std::string& path : paths) {
    GitPlan plan;
    {
      // The lock is taken anew for each path so that completePlan can run without it. The page may
      // change in between, which is why ensureGitTaskLocked checks the path again.
      std::lock_guard guard(lock);
      // Without releasePrefetch the gates are left closed and the tasks count as cold prefetches,
      // waiting until something else signals the gate.
      plan = ensureGitTaskLocked(executor, eco, path, releasePrefetch, std::nullopt, false, false, std::nullopt,
                                 std::nullopt, !releasePrefetch);
    }
    completePlan(plan);
  }
}

}  // namespace varn::connector
