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

void PageCacheCore::noteGitReadCutoffLocked(Slot& slot, std::optional<support::Instant> readCutoff) {
  slot.coldGitPrefetch = false;
  const auto& admit = slot.gitAdmit;
  if ((admit && !admit->started && admit->budgetClosed) || (slot.forceFlight && slot.forceFlight->budgetClosed)) {
    return;
  }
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
    slot.pendingReadCutoffs.push_back(readCutoff);
  }
}

namespace {

bool allCutoffsPassed(const std::vector<std::optional<support::Instant>>& cutoffs, support::Instant now) {
  if (cutoffs.empty()) return false;
  return std::all_of(cutoffs.begin(), cutoffs.end(), [&](const auto& cutoff) { return cutoff && *cutoff <= now; });
}

}  // namespace

bool PageCacheCore::gitReadBudgetBlocksStartLocked(const GitAdmit& admit) const {
  return allCutoffsPassed(admit.readCutoffs, clock.monotonicNow());
}

bool PageCacheCore::gitReadBudgetBlocksFetchLocked(const GitAdmit& admit) const {
  const support::Instant now = clock.monotonicNow();
  if (!allCutoffsPassed(admit.readCutoffs, now)) return false;
  // A flight without readers of its own does not keep the fetch alive.
  if (!admit.flight || admit.flight->readCutoffs.empty()) return true;
  return allCutoffsPassed(admit.flight->readCutoffs, now);
}

void PageCacheCore::closeGitReadBudgetLocked(GitAdmit& admit) {
  admit.budgetClosed = true;
  if (admit.flight) admit.flight->budgetClosed = true;
  if (!admit.admissionRefusal) admit.admissionRefusal = GitPass::cancelled;
  if (admit.slot->gitAdmit.get() == &admit) admit.slot->pendingReadCutoffs.clear();
}

void PageCacheCore::ownDeferredRevisionLocked(GitAdmit& admit) {
  if ((admit.flight && admit.flight->deferRevision) || admit.deferRevision) {
    admit.ticket = ++admit.slot->revision;
    if (admit.flight) {
      admit.flight->ticket = admit.ticket;
      admit.flight->deferRevision = false;
    }
  }
  admit.deferRevision = false;
}

CacheDiagnostic PageCacheCore::gitDiagnosticLocked(const Slot& slot, bool failed) const {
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

void PageCacheCore::storeBranchLocked(EcoBox& box, const std::string& path, const std::optional<std::string>& branch) {
  BranchMark& mark = box.branches[path];
  ++mark.revision;
  mark.branch = branch;
  if (!box.snapshot || !box.snapshot->wire->directoryEntries) return;
  const auto& ids = box.snapshot->canonicalEntryIDs;
  if (std::find(ids.begin(), ids.end(), path) == ids.end()) return;
  // The snapshot is shared with readers: store a changed copy.
  auto wire = std::make_shared<ThreadCatalogFactsWire>(*box.snapshot->wire);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == path) (*wire->directoryEntries)[i].currentBranch = branch;
  }
  box.snapshot->wire = std::move(wire);
}

PageCacheCore::GitReadScope PageCacheCore::gitReadScopeLocked(const std::string& eco,
                                                             std::optional<std::uint64_t> sourceID,
                                                             const std::string& path) const {
  if (closed) return GitReadScope::stale;
  auto it = ecos.find(eco);
  if (it == ecos.end()) return GitReadScope::reject;
  const EcoBox& box = it->second;
  if ((sourceID && *sourceID != box.activeSourceID) || box.activeSourceID != box.directorySourceID) {
    return GitReadScope::stale;
  }
  if (path.empty() || path.front() != '/' || !containsLocked(box, path)) return GitReadScope::reject;
  return GitReadScope::served;
}

const EcoBox* PageCacheCore::currentBoxLocked(const std::string& eco, std::int64_t generation,
                                              std::uint64_t sourceID) const {
  auto it = ecos.find(eco);
  if (it == ecos.end()) return nullptr;
  const EcoBox& box = it->second;
  if (box.generation != generation || box.activeSourceID != sourceID || box.directorySourceID != sourceID) {
    return nullptr;
  }
  return &box;
}

bool PageCacheCore::slotCurrentLocked(const std::string& eco, std::int64_t generation, const Slot& slot,
                                      const std::string& path, std::uint64_t sourceID) const {
  auto it = ecos.find(eco);
  if (it == ecos.end()) return false;
  const EcoBox& box = it->second;
  auto entry = box.slots.find(path);
  return box.generation == generation && entry != box.slots.end() && entry->second.get() == &slot &&
         box.activeSourceID == sourceID && box.directorySourceID == sourceID;
}

std::int64_t PageCacheCore::queuedForegroundLocked() const {
  return std::count_if(permitWaiters.begin(), permitWaiters.end(),
                       [](const auto& admit) { return admit->foreground && !admit->started; });
}

std::int64_t PageCacheCore::queuedBackgroundLocked() const {
  return std::count_if(permitWaiters.begin(), permitWaiters.end(),
                       [](const auto& admit) { return !admit->foreground && !admit->started; });
}

bool PageCacheCore::foregroundQueueFullLocked() const {
  return gitQueueTrialCapacity && gitRunning > 1 && queuedForegroundLocked() >= *gitQueueTrialCapacity;
}

// --- admission ----------------------------------------------------------------------

bool PageCacheCore::gitAdmitAliveLocked(const GitAdmit& admit) const {
  auto it = ecos.find(admit.eco);
  if (closed || it == ecos.end()) return false;
  const EcoBox& box = it->second;
  auto entry = box.slots.find(admit.path);
  return box.generation == admit.generation && box.activeSourceID == admit.sourceID &&
         box.directorySourceID == admit.sourceID && entry != box.slots.end() && entry->second == admit.slot &&
         admit.slot->revision == admit.ticket && containsLocked(box, admit.path);
}

bool PageCacheCore::promoteGitAdmitLocked(GitAdmit& admit) {
  if (admit.foreground) return true;
  if (admit.started) return false;
  if (foregroundQueueFullLocked()) return false;
  admit.foreground = true;
  return true;
}

bool PageCacheCore::gitAdmissionSaturatedLocked(bool foreground) const {
  if (!gitQueueTrialCapacity) return false;
  if (gitRunning > 1 && foreground) return queuedForegroundLocked() >= *gitQueueTrialCapacity;
  if (gitRunning <= 1 && (foreground || gitBackgroundRunning == 0)) return false;
  return static_cast<std::int64_t>(pendingGitPrefetch.size()) + queuedBackgroundLocked() >= *gitQueueTrialCapacity;
}

void PageCacheCore::captureGitRefusalLocked(GitAdmit& admit, bool saturatedForeground) {
  GitPass pass = GitPass::busy;
  if (!saturatedForeground) {
    auto it = ecos.find(admit.eco);
    bool stale = it == ecos.end();
    if (!stale) {
      const EcoBox& box = it->second;
      auto entry = box.slots.find(admit.path);
      stale = box.generation != admit.generation || entry == box.slots.end() || entry->second != admit.slot ||
              admit.sourceID != box.activeSourceID || admit.sourceID != box.directorySourceID;
    }
    if (stale) {
      pass = GitPass::stale;
    } else {
      pass = admit.ticket == admit.slot->revision ? GitPass::cancelled : GitPass::liveSuperseded;
    }
  }
  if (!admit.admissionRefusal) admit.admissionRefusal = pass;
  if (admit.flight && !admit.flight->terminal) admit.flight->terminal = pass;
}

void PageCacheCore::takeGitPermitLocked(std::shared_ptr<GitAdmit> admit) {
  ++gitRunning;
  if (!admit->foreground) ++gitBackgroundRunning;
  admit->started = true;
  admit->heldForeground = admit->foreground;
  admit->slot->gitExecution = admit;
  if (admit->slot->gitAdmit == admit) admit->slot->gitAdmit.reset();
}

bool PageCacheCore::reserveGitQueryLocked(EcoBox& box, const std::string& path) {
  if (!queryCapSet()) return true;
  auto entry = box.slots.find(path);
  if (entry != box.slots.end() && gitQuerySlotRetainedLocked(*entry->second)) return true;
  if (!gitQueryTotalTrialCapacity) return true;
  std::int64_t count = gitQueryRetainedCountLocked(box);
  while (count >= *gitQueryTotalTrialCapacity && evictOldestIdleGitQueryLocked(box)) {
    count = gitQueryRetainedCountLocked(box);
  }
  return count < *gitQueryTotalTrialCapacity;
}

support::Task<bool> PageCacheCore::acquirePermit(std::shared_ptr<GitAdmit> admit) {
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  std::weak_ptr<PageCacheCore> weak = weak_from_this();
  const bool granted = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(bool)>(
      [&](auto handler) {
        support::detail::PendingHandler<void(bool)> pending(std::move(handler), executor);
        pending.onCancel([weak, admit] {
          if (auto self = weak.lock()) self->retireGitAdmit(admit);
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
          } else if (gitRunning <= 1 && (admit->foreground || gitBackgroundRunning == 0)) {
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
            ownDeferredRevisionLocked(*admit);
            permitWaiters.push_back(admit);
            queued = true;
          } else {
            answer = false;
          }
        }
        if (queued) {
          emit({HostCacheLog{.phase = "wait", .kind = "git", .reason = "permit"}});
          return;
        }
        if (pending) pending.complete(*answer);
      },
      boost::asio::use_awaitable);
  co_return granted;
}

GitPermitGrant PageCacheCore::grantQueuedAdmitLocked(std::shared_ptr<GitAdmit> admit) {
  if (admit->started || !gitAdmitAliveLocked(*admit) || gitRunning > 1 ||
      !(admit->foreground || gitBackgroundRunning == 0)) {
    return {};
  }
  auto queued = std::find(permitWaiters.begin(), permitWaiters.end(), admit);
  if (queued == permitWaiters.end()) return {};
  permitWaiters.erase(queued);
  GitPermitGrant grant;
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

GitPermitHandOff PageCacheCore::nextGitPermitLocked() {
  GitPermitHandOff out;
  const support::Instant now = clock.monotonicNow();
  std::deque<std::shared_ptr<GitAdmit>> remaining;
  for (auto& admit : permitWaiters) {
    if (!gitAdmitAliveLocked(*admit)) {
      out.dead.push_back(admit);
    } else if (allCutoffsPassed(admit->readCutoffs, now)) {
      closeGitReadBudgetLocked(*admit);
      out.dead.push_back(admit);
    } else {
      remaining.push_back(admit);
    }
  }
  permitWaiters.swap(remaining);
  auto take = [&](auto predicate) {
    auto it = std::find_if(permitWaiters.begin(), permitWaiters.end(), predicate);
    if (it == permitWaiters.end()) return false;
    out.granted = *it;
    permitWaiters.erase(it);
    takeGitPermitLocked(out.granted);
    return true;
  };
  bool granted = false;
  if (gitRunning < 2) granted = take([](const auto& admit) { return admit->foreground; });
  if (!granted && gitRunning <= 1 && gitBackgroundRunning == 0) {
    take([](const auto& admit) { return !admit->foreground; });
  }
  return out;
}

GitPermitHandOff PageCacheCore::releasePermitLocked(bool heldForeground, Slot& slot) {
  --gitRunning;
  if (!heldForeground) --gitBackgroundRunning;
  if (slot.backgroundPrefetch && !slot.prefetchHandedOff) {
    slot.backgroundPrefetch = false;
    slot.prefetchHandedOff = true;
    if (backgroundPrefetchTasks > 0) --backgroundPrefetchTasks;
  }
  return nextGitPermitLocked();
}

void PageCacheCore::resumeGitGrants(GitPermitHandOff handOff) {
  for (auto& admit : handOff.dead) {
    if (auto grant = admit->takeGrant()) grant.complete(false);
  }
  if (handOff.granted) {
    if (auto grant = handOff.granted->takeGrant()) grant.complete(true);
  }
}

void PageCacheCore::retireGitAdmit(std::shared_ptr<GitAdmit> admit) {
  GitPermitHandOff handOff;
  support::detail::PendingHandler<void(bool)> own;
  {
    std::lock_guard guard(lock);
    if (admit->started) return;
    std::erase(permitWaiters, admit);
    if (admit->slot->gitAdmit == admit) admit->slot->gitAdmit.reset();
    handOff = nextGitPermitLocked();
    own = admit->takeGrant();
  }
  if (own) own.complete(false);
  resumeGitGrants(std::move(handOff));
}

support::Task<GitPass> PageCacheCore::waitGitAdmit(std::shared_ptr<GitAdmit> admit) {
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  const GitPass pass = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(GitPass)>(
      [&](auto handler) {
        support::detail::PendingHandler<void(GitPass)> pending(std::move(handler), executor);
        std::unique_lock guard(lock);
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

void PageCacheCore::finishGitAdmit(std::shared_ptr<GitAdmit> admit, GitPass pass) {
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

std::optional<GitPrefetch> PageCacheCore::takeReleasedGitPrefetchLocked() {
  if (!gitQueueTrialCapacity || backgroundPrefetchTasks != 0 || gitRunning > 1 || gitBackgroundRunning > 0) {
    return std::nullopt;
  }
  if (queuedForegroundLocked() > 0) return std::nullopt;
  auto it = std::find_if(pendingGitPrefetch.begin(), pendingGitPrefetch.end(),
                         [](const GitPrefetch& prefetch) { return prefetch.released; });
  if (it == pendingGitPrefetch.end()) return std::nullopt;
  GitPrefetch taken = std::move(*it);
  pendingGitPrefetch.erase(it);
  ++backgroundPrefetchTasks;
  return taken;
}

GitPlan::Kind PageCacheCore::claimStagedGitPrefetch(const GitPrefetch& prefetch) {
  GitPlan plan;
  {
    std::lock_guard guard(lock);
    plan = ensureGitTaskLocked(executor, prefetch.eco, prefetch.path, prefetch.released, prefetch.sourceID, false,
                               true, prefetch.generation, std::nullopt, false);
  }
  completePlan(plan);
  return plan.kind;
}

void PageCacheCore::startQueuedGitPrefetch() {
  if (!gitQueueTrialCapacity) return;
  for (;;) {
    std::optional<GitPrefetch> next;
    {
      std::lock_guard guard(lock);
      next = takeReleasedGitPrefetchLocked();
    }
    if (!next) return;
    const GitPlan::Kind kind = claimStagedGitPrefetch(*next);
    if (kind != GitPlan::Kind::absent && kind != GitPlan::Kind::cached) return;
  }
}

// --- the non-forced read -------------------------------------------------------------------

git::GitFactsFacts PageCacheCore::gitFactsAnswer(const std::string& eco, const std::string& path,
                                                 std::uint64_t expected, const std::shared_ptr<Slot>& slot) {
  std::lock_guard guard(lock);
  auto it = ecos.find(eco);
  if (it == ecos.end() || it->second.activeSourceID != expected || it->second.directorySourceID != expected) {
    support::throwCancellation();
  }
  auto entry = it->second.slots.find(path);
  if (entry == it->second.slots.end()) support::throwCancellation();
  if (entry->second != slot) return unavailableFacts("probe-failed");
  if (slot->facts) return *slot->facts;
  return unavailableFacts(slot->failedReason.value_or("probe-failed"));
}

support::Task<git::GitFactsFacts> PageCacheCore::serveGit(std::string eco, std::string directory,
                                                          std::optional<std::uint64_t> sourceID,
                                                          bool revalidateExpired,
                                                          std::optional<support::Instant> readCutoff) {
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
      auto entry = box.slots.find(path);
      const Slot* slot = entry == box.slots.end() ? nullptr : entry->second.get();
      source = box.activeSourceID;
      generation = box.generation;
      if (gitWatchUnavailable || (slot && slot->pendingWatchReconciliation)) {
        open = Open::revalidate;
        text = "watch-unavailable";
      } else if (revalidateExpired && slot && slot->lastGitAttempt &&
                 clock.monotonicNow() - *slot->lastGitAttempt >= gitFreshness) {
        open = Open::revalidate;
        text = "expired";
      } else if (!slot) {
        open = Open::wait;
      } else if (slot->facts) {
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
    if (it != ecos.end() && it->second.activeSourceID == source && it->second.directorySourceID == source) {
      auto entry = it->second.slots.find(path);
      if (entry != it->second.slots.end()) slot = entry->second;
    }
    const std::shared_ptr<GitAdmit> admit = slot ? slot->gitAdmit : nullptr;
    if (admit && !admit->started && !admit->budgetClosed && admit->sourceID == source &&
        gitAdmitAliveLocked(*admit)) {
      joined = admit;
      noteGitReadCutoffLocked(*slot, readCutoff);
      if (promoteGitAdmitLocked(*admit)) grant = grantQueuedAdmitLocked(admit);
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

}  // namespace varn::connector
