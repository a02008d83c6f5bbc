// Git pages: the non-forced read, admissions and git permits (at most two
// queries at once, at most one of them admitted as background; foreground
// first, then arrival order).

#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>
#include <variant>

#include "connector/page_cache/page_cache_core.h"
#include "support/real_path.h"

namespace varn::connector {

namespace {

git::GitFactsFacts unavailableFacts(std::string reason) { return git::GitFactsCases::Unavailable{std::move(reason)}; }

// Key for the log records of a read. The newline keeps the two parts apart, so "a" with "/bc" and
// "a/b" with "c" digest different strings.
std::string gitKey(const std::string& eco, const std::string& path) { return digest8(eco + "\n" + path); }

}  // namespace

ForceFlight::ForceFlight(std::shared_ptr<Slot> slot, std::uint64_t sourceID, std::int64_t generation,
                         std::int64_t ticket, bool deferRevision, std::optional<support::Uuid> watchReconciliation)
    : slot(std::move(slot)),
      sourceID(sourceID),
      generation(generation),
      ticket(ticket),
      deferRevision(deferRevision),
      watchReconciliation(watchReconciliation) {}

// --- small steps of the git pages -------------------------------------------------

void GitPages::noteGitReadCutoffLocked(Slot& slot, std::optional<support::Instant> readCutoff) {
  // A reader has arrived, so the slot no longer counts as a cold prefetch. This is cleared before
  // the early returns below, so it also holds when the cutoff itself is not recorded.
  slot.coldGitPrefetch = false;
  const auto& admit = slot.gitAdmit;
  // Once a budget is closed, the decision to give up has been made, and a late reader must not
  // reopen it by adding a fresh cutoff.
  if ((admit && !admit->started && admit->budgetClosed) || (slot.forceFlight && slot.forceFlight->budgetClosed)) {
    return;
  }
  // A queued admission collects the readers itself. Its flight gets the whole list rather than one
  // more entry, so the two lists agree when the flight is judged later.
  if (admit && !admit->started) {
    admit->readCutoffs.push_back(readCutoff);
    if (admit->flight) admit->flight->readCutoffs = admit->readCutoffs;
    return;
  }
  if (slot.gitExecution) {
    // Git runs already: only a forced refresh of it still takes readers.
    if (slot.forceFlight) slot.forceFlight->readCutoffs.push_back(readCutoff);
  } else if (slot.forceFlight && slot.forceFlight->entered) {
    slot.forceFlight->readCutoffs.push_back(readCutoff);
  } else {
    // Nothing is queued, running or entered yet, so the cutoff is parked on the slot.
    // closeGitReadBudgetLocked clears this list when the slot's own admission gives up.
    slot.pendingReadCutoffs.push_back(readCutoff);
  }
}

namespace {

// True when no reader is left who could still use an answer. A reader without a cutoff waits
// without limit and keeps the result false, and so does an empty list. With cutoffs 5 and 9 the
// result is false at 7 and true at 9, since a cutoff equal to now has passed.
bool allCutoffsPassed(const std::vector<std::optional<support::Instant>>& cutoffs, support::Instant now) {
  if (cutoffs.empty()) return false;
  return std::all_of(cutoffs.begin(), cutoffs.end(), [&](const auto& cutoff) { return cutoff && *cutoff <= now; });
}

}  // namespace

// Asks whether a query that holds no permit yet is still worth starting. Like the other methods
// ending in Locked, it takes no lock itself and relies on the caller holding it.
bool GitPages::gitReadBudgetBlocksStartLocked(const GitAdmit& admit) const {
  return allCutoffsPassed(admit.readCutoffs, clock.monotonicNow());
}

// Stricter than the check before the start: the admission's own readers must have run out, and
// also those of its flight if it has any. One flight reader with time left therefore keeps the
// fetch going.
bool GitPages::gitReadBudgetBlocksFetchLocked(const GitAdmit& admit) const {
  const support::Instant now = clock.monotonicNow();
  if (!allCutoffsPassed(admit.readCutoffs, now)) return false;
  // A flight without readers of its own does not keep the fetch alive.
  if (!admit.flight || admit.flight->readCutoffs.empty()) return true;
  return allCutoffsPassed(admit.flight->readCutoffs, now);
}

// Marks admission and flight together, so that noteGitReadCutoffLocked turns away later readers by
// either route. An earlier refusal is kept, because the first reason is the one to report.
void GitPages::closeGitReadBudgetLocked(GitAdmit& admit) {
  admit.budgetClosed = true;
  if (admit.flight) admit.flight->budgetClosed = true;
  if (!admit.admissionRefusal) admit.admissionRefusal = GitPass::cancelled;
  // The parked cutoffs belong to whichever admission the slot now points at, so an admission that
  // has been replaced must leave them alone.
  if (admit.slot->gitAdmit.get() == &admit) admit.slot->pendingReadCutoffs.clear();
}

// Draws the slot revision that was put off when the admission was made. With revision 4 the
// admission gets ticket 5, and another one still holding ticket 4 then fails gitAdmitAliveLocked.
// Clearing the flags makes a second call harmless: it draws no further revision.
void GitPages::ownDeferredRevisionLocked(GitAdmit& admit) {
  if ((admit.flight && admit.flight->deferRevision) || admit.deferRevision) {
    admit.ticket = ++admit.slot->revision;
    if (admit.flight) {
      admit.flight->ticket = admit.ticket;
      admit.flight->deferRevision = false;
    }
  }
  admit.deferRevision = false;
}

// Sums up a slot for the log. The age counts from the last attempt, not from the last success, and
// is dropped when there are no usable facts it could describe.
CacheDiagnostic GitPages::gitDiagnosticLocked(const Slot& slot, bool failed) const {
  CacheDiagnostic out;
  if (slot.lastGitAttempt) out.ageMs = elapsedMs(*slot.lastGitAttempt);
  if (!slot.facts || std::holds_alternative<git::GitFactsCases::Unavailable>(*slot.facts)) {
    out.state = failed ? "failed" : "loading";
    out.ageMs.reset();
    return out;
  }
  if (const auto* facts = std::get_if<git::GitFactsCases::Git>(slot.facts.get())) {
    out.count = static_cast<std::int64_t>(facts->branches.size());
    if (failed) {
      out.state = "staleError";
    } else if (!facts->branches.empty()) {
      // The order of these cases matters: a failure outranks the branches still stored. No
      // branches means "empty" only if every line could be decoded and the output was not cut
      // short; otherwise branches may have been missed and the state is "unknown".
      out.state = "ready";
    } else if (facts->undecodableLineCount < 1 && !facts->truncated) {
      out.state = "empty";
    } else {
      out.state = "unknown";
    }
    return out;
  }
  out.count = 0;
  out.state = failed ? "staleError" : "notGit";
  return out;
}

// The revision rises on every store, even when the branch is unchanged, so a snapshot from
// branchRevisionsLocked shows that a store happened in between. The directory entry is updated in
// the same step, so the two do not drift apart under the lock.
void GitPages::storeBranchLocked(EcoBox& box, const std::string& path, const std::optional<std::string>& branch) {
  BranchMark& mark = box.git.branches[path];
  ++mark.revision;
  mark.branch = branch;
  DirectoryPages::storeEntryBranchLocked(box, path, branch);
}

// Separates two kinds of refusal: serveGit turns stale into a cancellation and reject into an
// unavailable answer. The source is compared before the path, because the directory can vouch for
// a path only while it comes from the active source.
GitPages::GitReadScope GitPages::gitReadScopeLocked(const std::string& eco,
                                                             std::optional<std::uint64_t> sourceID,
                                                             const std::string& path) const {
  if (closed) return GitReadScope::stale;
  auto it = ecos.find(eco);
  if (it == ecos.end()) return GitReadScope::reject;
  const EcoBox& box = it->second;
  if ((sourceID && *sourceID != box.activeSourceID) || box.activeSourceID != box.directorySourceID) {
    return GitReadScope::stale;
  }
  if (path.empty() || path.front() != '/' || !DirectoryPages::containsLocked(box, path)) return GitReadScope::reject;
  return GitReadScope::served;
}

// Finds the box again after the lock was let go, and returns null if its generation or either
// source has moved since. The pointer refers into the map, so it must not be kept beyond the lock.
const EcoBox* GitPages::currentBoxLocked(const std::string& eco, std::int64_t generation,
                                              std::uint64_t sourceID) const {
  auto it = ecos.find(eco);
  if (it == ecos.end()) return nullptr;
  const EcoBox& box = it->second;
  if (box.generation != generation || box.activeSourceID != sourceID || box.directorySourceID != sourceID) {
    return nullptr;
  }
  return &box;
}

// Compares the slot by address, not just by path. A path that was removed and added again has a
// new slot, and work begun for the old one must not count as current.
bool GitPages::slotCurrentLocked(const std::string& eco, std::int64_t generation, const Slot& slot,
                                      const std::string& path, std::uint64_t sourceID) const {
  auto it = ecos.find(eco);
  if (it == ecos.end()) return false;
  const EcoBox& box = it->second;
  auto entry = box.git.slots.find(path);
  return box.generation == generation && entry != box.git.slots.end() && entry->second.get() == &slot &&
         box.activeSourceID == sourceID && box.directorySourceID == sourceID;
}

std::int64_t GitPages::queuedForegroundLocked() const {
  return std::count_if(permitWaiters_.begin(), permitWaiters_.end(),
                       [](const auto& admit) { return admit->foreground && !admit->started; });
}

std::int64_t GitPages::queuedBackgroundLocked() const {
  return std::count_if(permitWaiters_.begin(), permitWaiters_.end(),
                       [](const auto& admit) { return !admit->foreground && !admit->started; });
}

// Full needs both permits taken: with a capacity of 3, three foreground waiters fill the queue
// while two queries run, but not while one runs. Without a trial capacity the queue has no limit.
bool GitPages::foregroundQueueFullLocked() const {
  return gitQueueTrialCapacity_ && gitRunning_ > 1 && queuedForegroundLocked() >= *gitQueueTrialCapacity_;
}

// --- admission ----------------------------------------------------------------------

bool GitPages::gitAdmitAliveLocked(const GitAdmit& admit) const {
  auto it = ecos.find(admit.eco);
  if (closed || it == ecos.end()) return false;
  const EcoBox& box = it->second;
  auto entry = box.git.slots.find(admit.path);
  return box.generation == admit.generation && box.activeSourceID == admit.sourceID &&
         box.directorySourceID == admit.sourceID && entry != box.git.slots.end() && entry->second == admit.slot &&
         admit.slot->revision == admit.ticket && DirectoryPages::containsLocked(box, admit.path);
}

// Lets a foreground reader lift a queued background admission. A started one stays as it is, since
// its permit is already counted as background. After a success the caller tries
// grantQueuedAdmitLocked, because foreground work may use a permit that background work had to
// leave free.
bool GitPages::promoteGitAdmitLocked(GitAdmit& admit) {
  if (admit.foreground) return true;
  if (admit.started) return false;
  if (foregroundQueueFullLocked()) return false;
  admit.foreground = true;
  return true;
}

bool GitPages::gitAdmissionSaturatedLocked(bool foreground) const {
  if (!gitQueueTrialCapacity_) return false;
  if (gitRunning_ > 1 && foreground) return queuedForegroundLocked() >= *gitQueueTrialCapacity_;
  // A permit can be taken at once here, so the queue length does not matter.
  if (gitRunning_ <= 1 && (foreground || gitBackgroundRunning_ == 0)) return false;
  // Background work waits in two places, the staged prefetches and the permit queue, and both
  // share one capacity. With a capacity of 3, two staged prefetches and one queued admission
  // already refuse the next.
  return static_cast<std::int64_t>(pendingGitPrefetch_.size()) + queuedBackgroundLocked() >= *gitQueueTrialCapacity_;
}

// Works out why an admission was turned away. Only a full foreground queue gives busy. Otherwise a
// changed box or slot gives stale, a newer ticket gives liveSuperseded, and an admission that is
// still current gives cancelled, which includes a background one refused for lack of room.
void GitPages::captureGitRefusalLocked(GitAdmit& admit, bool saturatedForeground) {
  GitPass pass = GitPass::busy;
  if (!saturatedForeground) {
    auto it = ecos.find(admit.eco);
    bool stale = it == ecos.end();
    if (!stale) {
      const EcoBox& box = it->second;
      auto entry = box.git.slots.find(admit.path);
      stale = box.generation != admit.generation || entry == box.git.slots.end() || entry->second != admit.slot ||
              admit.sourceID != box.activeSourceID || admit.sourceID != box.directorySourceID;
    }
    if (stale) {
      pass = GitPass::stale;
    } else {
      pass = admit.ticket == admit.slot->revision ? GitPass::cancelled : GitPass::liveSuperseded;
    }
  }
  // Both places keep a reason that is already set, so a later look at the changed state cannot
  // overwrite the first cause.
  if (!admit.admissionRefusal) admit.admissionRefusal = pass;
  if (admit.flight && !admit.flight->terminal) admit.flight->terminal = pass;
}

// Books the permit and moves the admission from the slot's queued place to its running place. The
// class it was counted under is fixed in heldForeground, and the release must pass the same value
// or the background count goes wrong.
void GitPages::takeGitPermitLocked(std::shared_ptr<GitAdmit> admit) {
  ++gitRunning_;
  if (!admit->foreground) ++gitBackgroundRunning_;
  admit->started = true;
  admit->heldForeground = admit->foreground;
  admit->slot->gitExecution = admit;
  if (admit->slot->gitAdmit == admit) admit->slot->gitAdmit.reset();
}

// Makes room for one more retained query. A slot that is retained already needs no new place.
// Otherwise idle queries are evicted, oldest first: at a cap of 5 with 5 retained, one eviction
// leaves 4 and the call succeeds. If none is idle, the loop ends and the answer is false.
bool GitPages::reserveGitQueryLocked(EcoBox& box, const std::string& path) {
  if (!queryCapSet()) return true;
  auto entry = box.git.slots.find(path);
  if (entry != box.git.slots.end() && gitQuerySlotRetainedLocked(*entry->second)) return true;
  if (!gitQueryTotalTrialCapacity_) return true;
  std::int64_t count = gitQueryRetainedCountLocked(box);
  while (count >= *gitQueryTotalTrialCapacity_ && evictOldestIdleGitQueryLocked(box)) {
    count = gitQueryRetainedCountLocked(box);
  }
  return count < *gitQueryTotalTrialCapacity_;
}

// Suspends until the admission may run or is refused. The decision is made under the lock and ends
// in an immediate answer or in a handler stored in the admission, which nextGitPermitLocked,
// grantQueuedAdmitLocked, retireGitAdmit or closeLocked later takes out to be completed.
support::Task<bool> GitPages::acquirePermit(std::shared_ptr<GitAdmit> admit) {
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  // A weak reference, so that a waiting admission does not keep the whole core alive through its
  // own cancel handler.
  std::weak_ptr<PageCacheCore> weak = core_.weak_from_this();
  const bool granted = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(bool)>(
      [&](auto handler) {
        support::detail::PendingHandler<void(bool)> pending(std::move(handler), executor);
        pending.onCancel([weak, admit] {
          if (auto self = weak.lock()) self->git.retireGitAdmit(admit);
        });
        std::optional<bool> answer;
        bool queued = false;
        {
          std::lock_guard guard(lock);
          if (admit->started) {
            answer = true;
          } else if (!gitAdmitAliveLocked(*admit)) {
            captureGitRefusalLocked(*admit, false);
            answer = false;
          } else if (gitRunning_ <= 1 && (admit->foreground || gitBackgroundRunning_ == 0)) {
            if (gitReadBudgetBlocksStartLocked(*admit)) {
              closeGitReadBudgetLocked(*admit);
              answer = false;
            } else {
              ownDeferredRevisionLocked(*admit);
              takeGitPermitLocked(admit);
              answer = true;
            }
          } else if (gitAdmissionSaturatedLocked(admit->foreground)) {
            captureGitRefusalLocked(*admit, admit->foreground);
            answer = false;
          } else if (admit->storeGrant(pending)) {
            // The revision is drawn on queueing, not on the later grant, so older tickets on the
            // slot are void while this admission waits. It must happen before the queue is next
            // scanned, as the scan drops admissions whose ticket does not match.
            ownDeferredRevisionLocked(*admit);
            permitWaiters_.push_back(admit);
            queued = true;
          } else {
            answer = false;
          }
        }
        // The lock is released by now. For a queued admission another thread may already be
        // completing the stored handler, so nothing but the log record may follow.
        if (queued) {
          emit({HostCacheLog{.phase = "wait", .kind = "git", .reason = "permit"}});
          return;
        }
        if (pending) pending.complete(*answer);
      },
      boost::asio::use_awaitable);
  co_return granted;
}

// Grants one particular waiter out of turn, after its promotion. An empty result means it stays as
// it was. The caller completes the continuation once the lock is released.
GitPermitGrant GitPages::grantQueuedAdmitLocked(std::shared_ptr<GitAdmit> admit) {
  if (admit->started || !gitAdmitAliveLocked(*admit) || gitRunning_ > 1 ||
      !(admit->foreground || gitBackgroundRunning_ == 0)) {
    return {};
  }
  auto queued = std::find(permitWaiters_.begin(), permitWaiters_.end(), admit);
  if (queued == permitWaiters_.end()) return {};
  permitWaiters_.erase(queued);
  GitPermitGrant grant;
  // With its budget closed, the waiter has already left the queue, so its continuation is still
  // handed back with a false answer. Otherwise its coroutine would stay suspended.
  if (gitReadBudgetBlocksStartLocked(*admit)) {
    closeGitReadBudgetLocked(*admit);
    grant.allowed = false;
  } else {
    takeGitPermitLocked(admit);
    grant.allowed = true;
  }
  grant.continuation = admit->takeGrant();
  return grant;
}

// First drops waiters that are no longer current or whose readers have run out, keeping the rest
// in arrival order, then grants at most one. With one background query running and the queue
// holding background then foreground, the foreground one is taken; if only the background one
// waits, nothing is granted.
GitPermitHandOff GitPages::nextGitPermitLocked() {
  GitPermitHandOff out;
  const support::Instant now = clock.monotonicNow();
  std::deque<std::shared_ptr<GitAdmit>> remaining;
  for (auto& admit : permitWaiters_) {
    if (!gitAdmitAliveLocked(*admit)) {
      out.dead.push_back(admit);
    } else if (allCutoffsPassed(admit->readCutoffs, now)) {
      closeGitReadBudgetLocked(*admit);
      out.dead.push_back(admit);
    } else {
      remaining.push_back(admit);
    }
  }
  permitWaiters_.swap(remaining);
  auto take = [&](auto predicate) {
    auto it = std::find_if(permitWaiters_.begin(), permitWaiters_.end(), predicate);
    if (it == permitWaiters_.end()) return false;
    out.granted = *it;
    permitWaiters_.erase(it);
    takeGitPermitLocked(out.granted);
    return true;
  };
  bool granted = false;
  if (gitRunning_ < 2) granted = take([](const auto& admit) { return admit->foreground; });
  if (!granted && gitRunning_ <= 1 && gitBackgroundRunning_ == 0) {
    take([](const auto& admit) { return !admit->foreground; });
  }
  return out;
}

// The counts must fall before the next waiter is chosen, or the freed permit would still look
// taken. The background prefetch is counted off at most once, as prefetchHandedOff records that it
// was done.
GitPermitHandOff GitPages::releasePermitLocked(bool heldForeground, Slot& slot) {
  --gitRunning_;
  if (!heldForeground) --gitBackgroundRunning_;
  if (slot.backgroundPrefetch && !slot.prefetchHandedOff) {
    slot.backgroundPrefetch = false;
    slot.prefetchHandedOff = true;
    if (backgroundPrefetchTasks_ > 0) --backgroundPrefetchTasks_;
  }
  return nextGitPermitLocked();
}

// Completes handlers taken from the queue. It is meant to run after the lock is released, since a
// resumed coroutine may want that lock. An admission whose handler was already taken is skipped.
void GitPages::resumeGitGrants(GitPermitHandOff handOff) {
  for (auto& admit : handOff.dead) {
    if (auto grant = admit->takeGrant()) grant.complete(false);
  }
  if (handOff.granted) {
    if (auto grant = handOff.granted->takeGrant()) grant.complete(true);
  }
}

void GitPages::retireGitAdmit(std::shared_ptr<GitAdmit> admit) {
  GitPermitHandOff handOff;
  support::detail::PendingHandler<void(bool)> own;
  {
    std::lock_guard guard(lock);
    // A running admission gives its permit back through releasePermitLocked, so a late cancel must
    // not touch it here.
    if (admit->started) return;
    // It leaves the queue before the next choice is made; otherwise nextGitPermitLocked could
    // grant a permit to the very admission being withdrawn.
    std::erase(permitWaiters_, admit);
    if (admit->slot->gitAdmit == admit) admit->slot->gitAdmit.reset();
    handOff = nextGitPermitLocked();
    own = admit->takeGrant();
  }
  if (own) own.complete(false);
  resumeGitGrants(std::move(handOff));
}

support::Task<GitPass> GitPages::waitGitAdmit(std::shared_ptr<GitAdmit> admit) {
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  const GitPass pass = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(GitPass)>(
      [&](auto handler) {
        support::detail::PendingHandler<void(GitPass)> pending(std::move(handler), executor);
        std::unique_lock guard(lock);
        // The result is checked and the waiter added under one lock, the same one under which
        // finishGitAdmit sets the result and takes the waiters. A waiter thus either sees the
        // result or is in the list that gets completed.
        if (admit->result) {
          const GitPass result = *admit->result;
          guard.unlock();
          pending.complete(result);
          return;
        }
        admit->resultWaiters.push_back(std::move(pending));
      },
      boost::asio::use_awaitable);
  co_return pass;
}

// Publishes the result to all who joined. The slot's pointers are cleared only if they still name
// this admission, because a newer one may have taken the place. The waiters are completed outside
// the lock.
void GitPages::finishGitAdmit(std::shared_ptr<GitAdmit> admit, GitPass pass) {
  std::vector<support::detail::PendingHandler<void(GitPass)>> waiters;
  {
    std::lock_guard guard(lock);
    admit->result = pass;
    waiters.swap(admit->resultWaiters);
    if (admit->slot->gitAdmit == admit) admit->slot->gitAdmit.reset();
    if (admit->slot->gitExecution == admit) admit->slot->gitExecution.reset();
  }
  for (auto& waiter : waiters) waiter.complete(pass);
}

// --- prefetch hand-off ------------------------------------------------------------------

std::optional<GitPrefetch> GitPages::takeReleasedGitPrefetchLocked() {
  // Staged prefetches start one at a time and only when no background query runs, a permit is free
  // and, as checked next, no foreground reader is waiting for it.
  if (!gitQueueTrialCapacity_ || backgroundPrefetchTasks_ != 0 || gitRunning_ > 1 || gitBackgroundRunning_ > 0) {
    return std::nullopt;
  }
  if (queuedForegroundLocked() > 0) return std::nullopt;
  auto it = std::find_if(pendingGitPrefetch_.begin(), pendingGitPrefetch_.end(),
                         [](const GitPrefetch& prefetch) { return prefetch.released; });
  if (it == pendingGitPrefetch_.end()) return std::nullopt;
  GitPrefetch taken = std::move(*it);
  pendingGitPrefetch_.erase(it);
  // Counted under the same lock as the choice, so a second caller sees the task as taken and does
  // not start another prefetch.
  ++backgroundPrefetchTasks_;
  return taken;
}

GitPlan::Kind GitPages::claimStagedGitPrefetch(const GitPrefetch& prefetch) {
  GitPlan plan;
  {
    std::lock_guard guard(lock);
    plan = ensureGitTaskLocked(executor, prefetch.eco, prefetch.path, prefetch.released, prefetch.sourceID, false,
                               true, prefetch.generation, std::nullopt, false);
  }
  completePlan(plan);
  return plan.kind;
}

void GitPages::startQueuedGitPrefetch() {
  if (!gitQueueTrialCapacity_) return;
  for (;;) {
    std::optional<GitPrefetch> next;
    {
      std::lock_guard guard(lock);
      next = takeReleasedGitPrefetchLocked();
    }
    if (!next) return;
    const GitPlan::Kind kind = claimStagedGitPrefetch(*next);
    // An absent or cached plan started no query, so the next staged prefetch gets its turn. Any
    // other outcome ends the round.
    if (kind != GitPlan::Kind::absent && kind != GitPlan::Kind::cached) return;
  }
}

// --- the non-forced read -------------------------------------------------------------------

git::GitFactsFacts GitPages::gitFactsAnswer(const std::string& eco, const std::string& path,
                                                 std::uint64_t expected, const std::shared_ptr<Slot>& slot) {
  // Reads the outcome from the slot after the wait, since the wait itself yields only a pass. A
  // changed source or a removed path cancels the read; a different slot at the same path gives
  // "probe-failed", because its facts do not come from the query that was awaited.
  std::lock_guard guard(lock);
  auto it = ecos.find(eco);
  if (it == ecos.end() || it->second.activeSourceID != expected || it->second.directorySourceID != expected) {
    support::throwCancellation();
  }
  auto entry = it->second.git.slots.find(path);
  if (entry == it->second.git.slots.end()) support::throwCancellation();
  if (entry->second != slot) return unavailableFacts("probe-failed");
  if (slot->facts) return *slot->facts;
  return unavailableFacts(slot->failedReason.value_or("probe-failed"));
}

support::Task<git::GitFactsFacts> GitPages::serveGit(std::string eco, std::string directory,
                                                          std::optional<std::uint64_t> sourceID,
                                                          bool revalidateExpired,
                                                          std::optional<support::Instant> readCutoff) {
  // Runs in two locked steps. The first copies what is needed to answer from stored state; the log
  // records and awaits then happen without the lock. If there is nothing to serve, the second step
  // joins a queued admission or asks for a task.
  const support::Executor taskExecutor = co_await boost::asio::this_coro::executor;
  const std::string path = support::canonicalPath(directory);
  const std::string key = gitKey(eco, path);
  enum class Open { stored, revalidate, failed, wait, stale, reject };
  Open open = Open::reject;
  SharedFacts stored;
  std::string text;
  std::int64_t generation = 0;
  std::uint64_t source = 0;
  CacheDiagnostic diagnostic;
  {
    std::lock_guard guard(lock);
    const GitReadScope scope = gitReadScopeLocked(eco, sourceID, path);
    if (scope != GitReadScope::served) {
      open = scope == GitReadScope::stale ? Open::stale : Open::reject;
    } else {
      EcoBox& box = ecos.find(eco)->second;
      auto entry = box.git.slots.find(path);
      const Slot* slot = entry == box.git.slots.end() ? nullptr : entry->second.get();
      source = box.activeSourceID;
      generation = box.generation;
      // Without a working watch, stored facts may have changed unnoticed, so this comes before any
      // look at them and leads to an authoritative read.
      if (gitWatchUnavailable_ || (slot && slot->pendingWatchReconciliation)) {
        open = Open::revalidate;
        text = "watch-unavailable";
      } else if (revalidateExpired && slot && slot->lastGitAttempt &&
                 clock.monotonicNow() - *slot->lastGitAttempt >= gitFreshness) {
        // Freshness runs from the last attempt, and an age of exactly gitFreshness already counts
        // as expired. A slot without an attempt is not expired and falls through to the cases
        // below.
        open = Open::revalidate;
        text = "expired";
      } else if (!slot) {
        open = Open::wait;
      } else if (slot->facts) {
        // Facts are looked at before the failure reason, so a slot that has both still serves its
        // facts.
        open = Open::stored;
        stored = slot->facts;
        diagnostic = gitDiagnosticLocked(*slot, false);
      } else if (slot->failedReason) {
        open = Open::failed;
        text = *slot->failedReason;
      } else {
        open = Open::wait;
      }
    }
  }
  switch (open) {
    case Open::stored:
      emit({HostCacheLog{.phase = "serve",
                         .kind = "git",
                         .eco = eco,
                         .outcome = "hit",
                         .key = key,
                         .entryCount = diagnostic.count,
                         .ageMs = diagnostic.ageMs,
                         .generation = generation}});
      co_return *stored;
    case Open::failed:
      emit({HostCacheLog{.phase = "serve",
                         .kind = "git",
                         .eco = eco,
                         .outcome = "hit",
                         .reason = text,
                         .key = key,
                         .state = "failed",
                         .generation = generation}});
      co_return unavailableFacts(text);
    case Open::stale:
      support::throwCancellation();
    case Open::reject:
      co_return unavailableFacts(std::string(git::GitFactsService::directoryNotInCatalog));
    case Open::revalidate: {
      ForceAnswer answer = co_await readGitAuthoritatively(eco, path, source, text, readCutoff);
      // An authoritative read that failed may still carry older facts. They are not passed on
      // here; the reader gets "query-failed" instead.
      if (answer.second.refresh == "staleError") co_return unavailableFacts("query-failed");
      co_return std::move(answer.first);
    }
    case Open::wait:
      break;
  }

  // Wait on the slot's queued admission, or on its shared task.
  std::shared_ptr<GitAdmit> joined;
  GitPlan plan;
  GitPermitGrant grant;
  {
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    std::shared_ptr<Slot> slot;
    // The lock was released after the first step, so the slot is looked up afresh and accepted
    // only if both sources still match the one seen then.
    if (it != ecos.end() && it->second.activeSourceID == source && it->second.directorySourceID == source) {
      auto entry = it->second.git.slots.find(path);
      if (entry != it->second.git.slots.end()) slot = entry->second;
    }
    const std::shared_ptr<GitAdmit> admit = slot ? slot->gitAdmit : nullptr;
    if (admit && !admit->started && !admit->budgetClosed && admit->sourceID == source &&
        gitAdmitAliveLocked(*admit)) {
      joined = admit;
      // The cutoff goes in before the grant is tried. If all earlier readers have run out, this
      // reader's remaining time is what keeps grantQueuedAdmitLocked from closing the budget.
      noteGitReadCutoffLocked(*slot, readCutoff);
      if (promoteGitAdmitLocked(*admit)) grant = grantQueuedAdmitLocked(admit);
      // Counts this reader on the slot while it waits. The matching decrease follows at the end of
      // the read, after success and failure alike.
      if (queryCapSet()) ++admit->slot->gitQueryReaders;
    } else {
      plan = ensureGitTaskLocked(taskExecutor, eco, path, true, source, true, false, std::nullopt, readCutoff, false);
    }
  }
  const HostCacheLog missRecord{
      .phase = "serve", .kind = "git", .eco = eco, .outcome = "miss", .key = key, .state = "loading", .generation = generation};
  std::shared_ptr<Slot> waited;
  if (joined) {
    if (grant.continuation) grant.continuation.complete(grant.allowed);
    waited = joined->slot;
  } else {
    switch (plan.kind) {
      case GitPlan::Kind::cached:
        co_return *plan.facts;
      case GitPlan::Kind::busy:
        co_return unavailableFacts("busy");
      case GitPlan::Kind::absent:
      case GitPlan::Kind::requeued:
        support::throwCancellation();
      case GitPlan::Kind::ready:
        break;
    }
    completePlan(plan);
    waited = plan.slot;
  }
  emit({missRecord});
  std::exception_ptr failure;
  git::GitFactsFacts answer = git::GitFactsCases::NotGit{};
  try {
    GitPass pass = GitPass::done;
    if (joined) {
      pass = co_await waitGitAdmit(joined);
    } else {
      pass = co_await plan.task.value();
    }
    if (pass == GitPass::busy) {
      answer = unavailableFacts("busy");
    } else {
      answer = gitFactsAnswer(eco, path, source, waited);
    }
  } catch (...) {
    // The exception is held back so that the reader count is lowered and idle queries are evicted
    // before it leaves. Thrown straight on, it would leave the slot counted as read.
    failure = std::current_exception();
  }
  if (queryCapSet()) {
    std::lock_guard guard(lock);
    if (waited->gitQueryReaders > 0) --waited->gitQueryReaders;
    evictIdleGitQueriesLocked(eco);
  }
  if (failure) std::rethrow_exception(failure);
  co_return answer;
}

// --- for the directory and the life cycle -------------------------------------------------------

std::map<std::string, std::int64_t> GitPages::branchRevisionsLocked(const EcoBox& box) {
  std::map<std::string, std::int64_t> revisions;
  for (const auto& [path, mark] : box.git.branches) revisions.emplace(path, mark.revision);
  return revisions;
}

const BranchMark* GitPages::branchMarkLocked(const EcoBox& box, const std::string& path) {
  auto mark = box.git.branches.find(path);
  return mark == box.git.branches.end() ? nullptr : &mark->second;
}

// Removes all git state of the given paths and returns how many had a slot. The gates are copied
// out before the slots are erased, so the caller can still use them afterwards. Staged prefetches
// sit in one list for every eco, hence the extra comparison.
std::int64_t GitPages::forgetPathsLocked(EcoBox& box, const std::string& eco, const std::set<std::string>& removed,
                                         std::vector<support::Go>& gates) {
  std::int64_t dropped = 0;
  for (const std::string& path : removed) {
    auto slot = box.git.slots.find(path);
    if (slot != box.git.slots.end()) {
      ++dropped;
      gates.push_back(slot->second->go);
      box.git.slots.erase(slot);
    }
    box.git.branches.erase(path);
    box.git.gitNotices.erase(path);
  }
  std::erase_if(pendingGitPrefetch_, [&](const GitPrefetch& prefetch) {
    return prefetch.eco == eco && removed.count(prefetch.path) > 0;
  });
  return dropped;
}

void GitPages::addPathsLocked(EcoBox& box, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (path.empty() || path.front() != '/') continue;
    // An existing slot is kept with its facts, and only its announcement flag is set again. Paths
    // that are not absolute are skipped.
    auto& slot = box.git.slots[path];
    if (!slot) slot = std::make_shared<Slot>();
    slot->noticeOnFirstSuccess = true;  // the first success of a new project is announced
  }
}

// Empties the git side of one box. Gates and count are collected first, since clearing the slots
// may destroy them.
std::int64_t GitPages::dropLocked(EcoBox& box, const std::string& eco, std::vector<support::Go>& gates) {
  for (const auto& [path, slot] : box.git.slots) gates.push_back(slot->go);
  const auto dropped = static_cast<std::int64_t>(box.git.slots.size());
  std::erase_if(pendingGitPrefetch_, [&](const GitPrefetch& prefetch) { return prefetch.eco == eco; });
  box.git.slots.clear();
  box.git.branches.clear();
  box.git.gitNotices.clear();
  return dropped;
}

void GitPages::releasePrefetchLocked() {
  // Only marks the staged prefetches as allowed to start, whichever eco they belong to.
  // startQueuedGitPrefetch then picks them up one by one.
  for (GitPrefetch& prefetch : pendingGitPrefetch_) prefetch.released = true;
}

void GitPages::releaseLocked(EcoBox& box, std::vector<support::Go>& gates) {
  for (auto& [path, slot] : box.git.slots) {
    if (slot->coldGitPrefetch) {
      slot->coldGitPrefetch = false;
      // A cold prefetch is turned into a reader without a cutoff. Such a reader does not run out,
      // so the read budget of this query cannot close while it is listed.
      noteGitReadCutoffLocked(*slot, std::nullopt);
    }
    gates.push_back(slot->go);
  }
}

void GitPages::gatesLocked(const EcoBox& box, std::vector<support::Go>& gates) {
  for (const auto& [path, slot] : box.git.slots) gates.push_back(slot->go);
}

// Hands the handlers of all waiters to the caller to complete after unlocking. Clearing the queue
// without taking them out first would leave their coroutines without an answer.
void GitPages::closeLocked(std::vector<support::detail::PendingHandler<void(bool)>>& grants) {
  pendingEvents_.clear();
  for (auto& admit : permitWaiters_) {
    if (auto grant = admit->takeGrant()) grants.push_back(std::move(grant));
  }
  permitWaiters_.clear();
  pendingGitPrefetch_.clear();
}

// Finds the notice revision that belongs to exactly these facts, or nothing. The slot's own facts
// decide first: if they differ, there is no revision, and if they match, a revision other than
// zero is used.
std::optional<std::uint64_t> GitPages::noticeRevisionLocked(const std::string& eco, const std::string& path,
                                                            std::uint64_t sourceID, const git::GitFactsFacts& facts,
                                                            const std::string& fingerprint) const {
  auto it = ecos.find(eco);
  if (it == ecos.end()) return std::nullopt;
  const EcoBox& box = it->second;
  if (box.activeSourceID != sourceID || box.directorySourceID != sourceID) return std::nullopt;
  if (!DirectoryPages::containsLocked(box, path)) return std::nullopt;
  if (auto slot = box.git.slots.find(path); slot != box.git.slots.end() && slot->second->facts) {
    if (*slot->second->facts != facts) return std::nullopt;
    if (slot->second->noticeRevision != 0) return slot->second->noticeRevision;
  }
  auto witness = box.git.gitNotices.find(path);
  if (witness == box.git.gitNotices.end()) return std::nullopt;
  const GitNoticeWitness& seen = witness->second;
  // The witness counts only for the same generation, source and fingerprint, so a notice from
  // earlier facts is not credited to the present ones. Revision zero stands for no notice.
  if (seen.generation != box.generation || seen.sourceID != sourceID || seen.factsFingerprint != fingerprint ||
      seen.revision == 0) {
    return std::nullopt;
  }
  return seen.revision;
}

}  // namespace varn::connector
