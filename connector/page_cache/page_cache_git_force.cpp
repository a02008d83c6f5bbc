// Forced git reads: overlapping forced reads of one slot share one flight;
// a flight follows work already under way for the slot (a queued admission
// or the running shared task) so that no second query starts.

#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>
#include <variant>

#include "connector/page_cache/page_cache_core.h"
#include "support/real_path.h"

namespace varn::connector {

namespace {

// Answers a forced git read in three stages: readGitAuthoritatively chooses a course under the
// lock, finds or starts the flight's task, and awaits the same task handle as the other readers of
// that flight. The task turns the result of the query into an answer and takes the flight off its
// slot before it ends. A superseded query gets one further try through followForce. State shared
// through slots and flights changes under the lock, which is not held across an await.
std::string forceScope(const std::string& eco, const std::string& path) { return "git:" + eco + ":" + path; }

ForceAnswer refused(std::string reason, git::GitFactsLife life) {
  return ForceAnswer{git::GitFactsCases::Unavailable{std::move(reason)}, std::move(life)};
}

}  // namespace

// Describes a read that produced no facts. It takes no lock itself, so it can be called with the
// lock held or without; callers that never got a ticket pass 0 as readRevision.
git::GitFactsLife GitPages::refusalLife(const std::string& eco, const std::string& path, std::uint64_t sourceID,
                                             std::string entryID, std::int64_t readRevision) const {
  return git::GitFactsLife{.processInstance = processInstance,
                           .sourceID = sourceID,
                           .scope = forceScope(eco, path),
                           .entryID = std::move(entryID),
                           .readRevision = static_cast<std::uint64_t>(readRevision),
                           .refresh = "failed",
                           .authority = git::GitFactsAuthority::unknown};
}

// The caller holds the lock. The flight comes by value, so it stays alive while the slot's own
// references to it are dropped.
void GitPages::clearGitFlightLocked(std::shared_ptr<ForceFlight> flight) {
  Slot& slot = *flight->slot;
  // A reference is dropped only if it still names this flight; a newer flight that took its place
  // stays on the slot.
  if (slot.forceFlight == flight) slot.forceFlight.reset();
  if (slot.attachedForce == flight) slot.attachedForce.reset();
  // The ecosystem is found by comparing slot pointers. Without its flight the slot may have become
  // idle, so the capacities are checked here; a slot that has left the map needs no check.
  for (auto& [eco, box] : ecos) {
    const bool holds = std::any_of(box.git.slots.begin(), box.git.slots.end(),
                                   [&](const auto& entry) { return entry.second == flight->slot; });
    if (holds) {
      evictIdleGitQueriesLocked(eco);
      return;
    }
  }
}

// An outcome stored on the flight wins over the pass. Without one, a superseded pass is followed
// by one more query, a busy pass becomes a refusal, and anything else ends in cancellation.
support::Task<ForceAnswer> GitPages::flightAnswer(std::string eco, std::string path,
                                                       std::shared_ptr<ForceFlight> flight, std::string reason,
                                                       GitPass pass) {
  std::optional<ForceAnswer> outcome;
  git::GitFactsLife busyLife;
  {
    std::lock_guard guard(lock);
    // Copied before followForce runs, because that resets the outcome and may change the ticket.
    outcome = flight->outcome;
    busyLife = refusalLife(eco, path, flight->sourceID, flight->slot->entryID, flight->ticket);
  }
  std::exception_ptr failure;
  std::optional<ForceAnswer> answer;
  if (outcome) {
    answer = std::move(outcome);
  } else if (pass == GitPass::liveSuperseded) {
    try {
      answer = co_await followForce(eco, path, flight, reason);
    } catch (...) {
      // Kept until the flight has left its slot; thrown on at once, it would leave a finished
      // flight there for later readers to join.
      failure = std::current_exception();
    }
  } else if (pass == GitPass::busy) {
    answer = refused("busy", busyLife);
  }
  {
    std::lock_guard guard(lock);
    clearGitFlightLocked(flight);
  }
  if (failure) std::rethrow_exception(failure);
  if (!answer) support::throwCancellation();
  co_return std::move(*answer);
}

// Runs one replacement query on the same flight object, so readers already awaiting its task get
// the new result. Taking the flight off its slot is left to the caller.
support::Task<ForceAnswer> GitPages::followForce(std::string eco, std::string path,
                                                      std::shared_ptr<ForceFlight> flight, std::string reason) {
  std::int64_t ticket = 0;
  {
    std::lock_guard guard(lock);
    auto it = ecos.find(eco);
    bool armed = false;
    if (it != ecos.end()) {
      EcoBox& box = it->second;
      auto entry = box.git.slots.find(path);
      // The flight may go on only while its setting still stands: same generation, same slot under
      // the path, its source both the active one and the directory's, and the flight still the
      // slot's forceFlight. One mismatch ends the read with cancellation.
      armed = box.generation == flight->generation && entry != box.git.slots.end() && entry->second == flight->slot &&
              box.activeSourceID == flight->sourceID && box.directorySourceID == flight->sourceID &&
              flight->slot->forceFlight == flight;
    }
    if (!armed) support::throwCancellation();
    Slot& slot = *flight->slot;
    // The superseded pass's results are wiped first; a leftover outcome would be returned below as
    // if the new query had produced it.
    flight->entered = false;
    flight->outcome.reset();
    flight->terminal.reset();
    // Without a queue capacity the revision rises now, say from 4 to 5, and the ticket becomes 5.
    // With one, the ticket stays at 4 and deferRevision is set instead.
    if (!gitQueueTrialCapacity_) {
      ++slot.revision;
      flight->deferRevision = false;
    } else {
      flight->deferRevision = true;
    }
    flight->ticket = slot.revision;
    flight->watchReconciliation = slot.pendingWatchReconciliation;
    ticket = flight->ticket;
  }
  std::optional<std::string> scope = forceScope(eco, path);
  GitFetch request{.eco = eco,
                   .path = path,
                   .reason = reason,
                   .generation = flight->generation,
                   .slot = flight->slot,
                   .sourceID = flight->sourceID,
                   .reservedTicket = ticket,
                   .flight = flight,
                   .scope = scope,
                   .foreground = true,
                   .countsAsLead = false};
  const GitPass pass = co_await fetchAndStore(std::move(request));
  std::optional<ForceAnswer> outcome;
  git::GitFactsLife life;
  {
    std::lock_guard guard(lock);
    outcome = flight->outcome;
    life = refusalLife(eco, path, flight->sourceID, flight->slot->entryID, ticket);
  }
  if (outcome) co_return std::move(*outcome);
  // A second superseded pass is reported as a failure and not followed again, which limits the
  // flight to one extra query.
  if (pass == GitPass::liveSuperseded) co_return refused("query-failed", life);
  if (pass == GitPass::busy) co_return refused("busy", life);
  support::throwCancellation();
}

// The first lock section only settles the course and keeps it in open; tasks are made in a later
// one. A full queue or an unlisted directory gives a refusal, while a stale source throws
// cancellation.
support::Task<ForceAnswer> GitPages::readGitAuthoritatively(std::string eco, std::string directory,
                                                                 std::uint64_t sourceID, std::string reason,
                                                                 std::optional<support::Instant> readCutoff) {
  const support::Executor taskExecutor = co_await boost::asio::this_coro::executor;
  const std::string path = support::canonicalPath(directory);
  enum class Open { busy, lead, join, leadJoined, joinTask, stale, reject };
  Open open = Open::reject;
  std::string busyEntry;
  std::shared_ptr<ForceFlight> flight;
  std::shared_ptr<GitAdmit> admit;
  GitPermitGrant grant;
  support::TaskHandle<GitPass> slotTask;
  std::optional<support::Go> gate;
  {
    std::lock_guard guard(lock);
    const GitReadScope scope = gitReadScopeLocked(eco, sourceID, path);
    if (scope != GitReadScope::served) {
      open = scope == GitReadScope::stale ? Open::stale : Open::reject;
    } else {
      EcoBox& box = ecos.find(eco)->second;
      auto entry = box.git.slots.find(path);
      std::shared_ptr<Slot> slot = entry == box.git.slots.end() ? nullptr : entry->second;
      // A slot that is already retained needs no new room. For a missing or empty one the queue is
      // tested first, so a full queue reserves nothing.
      const bool admissionChecked = !slot || !gitQuerySlotRetainedLocked(*slot);
      if (admissionChecked && (foregroundQueueFullLocked() || !reserveGitQueryLocked(box, path))) {
        open = Open::busy;
        busyEntry = slot ? slot->entryID : std::string();
      } else {
        if (!slot) slot = std::make_shared<Slot>();
        box.git.slots[path] = slot;
        // Copies: the steps below replace these fields.
        const std::shared_ptr<ForceFlight> current = slot->forceFlight;
        const std::shared_ptr<GitAdmit> queued = slot->gitAdmit;
        // A flight with ticket 4 no longer serves once the slot's revision is 5. A pending watch
        // mark that differs from the flight's also rules it out, since its query may have read the
        // directory before that event.
        if (current && !current->budgetClosed && current->generation == box.generation &&
            current->sourceID == sourceID && current->slot == slot && current->ticket == slot->revision &&
            (!slot->pendingWatchReconciliation || slot->pendingWatchReconciliation == current->watchReconciliation)) {
          noteGitReadCutoffLocked(*slot, readCutoff);
          flight = current;
          open = Open::join;
        } else if (queued && !queued->started && !queued->budgetClosed && gitAdmitAliveLocked(*queued) &&
                   queued->slot == slot) {
          noteGitReadCutoffLocked(*slot, readCutoff);
          bool wantsGrant = queued->foreground;
          // A background admission moves to the foreground if that queue has room; otherwise it is
          // still shared, but no grant is asked for.
          if (!wantsGrant && !foregroundQueueFullLocked()) {
            queued->foreground = true;
            wantsGrant = true;
          }
          flight = queued->flight ? queued->flight
                                  : std::make_shared<ForceFlight>(slot, sourceID, box.generation, queued->ticket, false,
                                                                  slot->pendingWatchReconciliation);
          queued->flight = flight;
          queued->scope = forceScope(eco, path);
          slot->forceFlight = flight;
          if (flight->task) {
            open = Open::join;
          } else {
            // No task answers for this flight yet, so this reader makes it. The grant is only
            // collected here; its continuation is completed once the lock is free.
            open = Open::leadJoined;
            admit = queued;
            if (wantsGrant) grant = grantQueuedAdmitLocked(queued);
          }
        } else if (!slot->hasTask || slot->gitExecution || slot->gitAdmit ||
                   (slot->forceFlight && slot->forceFlight->budgetClosed)) {
          // Reached when the slot has no task, or when its admission, execution or budget-closed
          // flight could not be joined. The new flight replaces forceFlight, and clearing the old
          // one later leaves it alone.
          bool deferRevision = false;
          bool busy = false;
          if (!gitQueueTrialCapacity_) {
            ++slot->revision;
          } else if (foregroundQueueFullLocked()) {
            busy = true;
          } else {
            // A pending prefetch of this path would only repeat the query that this read is about
            // to start.
            std::erase_if(pendingGitPrefetch_,
                          [&](const GitPrefetch& prefetch) { return prefetch.eco == eco && prefetch.path == path; });
            deferRevision = true;
          }
          if (busy) {
            open = Open::busy;
            busyEntry = slot->entryID;
          } else {
            flight = std::make_shared<ForceFlight>(slot, sourceID, box.generation, slot->revision, deferRevision,
                                                   slot->pendingWatchReconciliation);
            slot->forceFlight = flight;
            open = Open::lead;
          }
        } else {
          noteGitReadCutoffLocked(*slot, readCutoff);
          // With a capacity of 3, two git runs going and 3 foreground reads queued, the flag is
          // left as it is; with 2 queued, or fewer than two runs, it is set.
          if (!gitQueueTrialCapacity_ || gitRunning_ < 2 || queuedForegroundLocked() < *gitQueueTrialCapacity_) {
            slot->preferForeground = true;
          }
          if (!slot->attachedForce) {
            slot->attachedForce = std::make_shared<ForceFlight>(slot, sourceID, box.generation, slot->revision, false,
                                                                slot->pendingWatchReconciliation);
          }
          flight = slot->attachedForce;
          // Copied under the lock, since the slot's task and gate may be replaced before the
          // flight's task uses them.
          slotTask = slot->task;
          gate = slot->go;
          open = Open::joinTask;
        }
      }
    }
  }
  switch (open) {
    case Open::busy:
      co_return refused("busy", refusalLife(eco, path, sourceID, busyEntry, 0));
    case Open::reject:
      co_return refused(std::string(git::GitFactsService::directoryNotInCatalog),
                        refusalLife(eco, path, sourceID, "", 0));
    case Open::stale:
      support::throwCancellation();
    default:
      break;
  }

  // The flight's task: made once, then every reader awaits it.
  auto self = shared_from_this();
  std::optional<support::TaskHandle<ForceAnswer>> task;
  std::vector<support::detail::PendingHandler<void()>> waiters;
  // Made under the lock, at most once per flight.
  auto install = [&](auto factory) {
    std::lock_guard guard(lock);
    // If another reader was quicker, its task is adopted and this factory goes unused, so racing
    // readers end up on one handle.
    if (!flight->task) {
      flight->task = spawnTrackedLocked(taskExecutor, std::move(factory));
      waiters.swap(flight->waiters);
    }
    task = flight->task;
  };
  if (open == Open::lead) {
    install([self, eco, path, flight, reason, readCutoff]() -> support::Task<ForceAnswer> {
      std::optional<std::string> scope = forceScope(eco, path);
      GitFetch request{.eco = eco,
                       .path = path,
                       .reason = reason,
                       .generation = flight->generation,
                       .slot = flight->slot,
                       .sourceID = flight->sourceID,
                       .reservedTicket = flight->ticket,
                       .flight = flight,
                       .scope = scope,
                       .foreground = true,
                       .readCutoff = readCutoff};
      const GitPass pass = co_await self->fetchAndStore(std::move(request));
      co_return co_await self->flightAnswer(eco, path, flight, reason, pass);
    });
  } else if (open == Open::leadJoined) {
    install([self, eco, path, flight, reason, admit]() -> support::Task<ForceAnswer> {
      const GitPass pass = co_await self->waitGitAdmit(admit);
      co_return co_await self->flightAnswer(eco, path, flight, reason, pass);
    });
    // Completed after install, so the flight already has its task when the queued admission moves
    // on.
    if (grant.continuation) grant.continuation.complete(grant.allowed);
  } else if (open == Open::joinTask) {
    bool made = false;
    {
      std::lock_guard guard(lock);
      made = flight->task.has_value();
    }
    // This test only saves work: install checks again under the lock, which settles the case where
    // two readers both saw no task.
    if (!made) {
      install([self, eco, path, flight, reason, slotTask, gate]() -> support::Task<ForceAnswer> {
        // Signalled before the await, because a shared task held at this gate could not finish
        // while its waiter kept the gate shut.
        gate->signal();
        const GitPass pass = co_await slotTask.value();
        std::optional<ForceAnswer> outcome;
        std::optional<GitPass> terminal;
        git::GitFactsLife busyLife;
        {
          std::lock_guard guard(self->lock);
          outcome = flight->outcome;
          // The shared task's pass and the terminal noted on the flight can differ. A busy pass
          // with a superseded terminal gives a busy refusal and no further query.
          terminal = flight->terminal;
          busyLife = self->refusalLife(eco, path, flight->sourceID, flight->slot->entryID, flight->ticket);
        }
        std::exception_ptr failure;
        std::optional<ForceAnswer> answer;
        if (outcome) {
          answer = std::move(outcome);
        } else if (pass != GitPass::busy && terminal == GitPass::liveSuperseded) {
          try {
            answer = co_await self->followForce(eco, path, flight, reason);
          } catch (...) {
            failure = std::current_exception();
          }
        } else if (pass == GitPass::busy || terminal == GitPass::busy) {
          answer = refused("busy", busyLife);
        }
        {
          std::lock_guard guard(self->lock);
          self->clearGitFlightLocked(flight);
        }
        if (failure) std::rethrow_exception(failure);
        if (!answer) support::throwCancellation();
        co_return std::move(*answer);
      });
    } else {
      std::lock_guard guard(lock);
      task = flight->task;
    }
  }
  for (auto& waiter : waiters) waiter.complete();
  if (!task) {
    // A joined flight: its task, or a wait until the deciding reader sets it.
    const support::Executor executor = co_await boost::asio::this_coro::executor;
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        [&](auto handler) {
          support::detail::PendingHandler<void()> pending(std::move(handler), executor);
          std::unique_lock guard(lock);
          // This test and the push below use the same lock under which install sets the task and
          // swaps out the waiters. A handler is therefore either completed at once or caught by
          // that swap, and cannot be left waiting in between.
          if (flight->task) {
            guard.unlock();
            pending.complete();
            return;
          }
          flight->waiters.push_back(std::move(pending));
        },
        boost::asio::use_awaitable);
    std::lock_guard guard(lock);
    // Waiters are completed only after the task was set, so the handle is present from here on.
    task = flight->task;
  }
  co_return co_await task->value();
}

}  // namespace varn::connector
