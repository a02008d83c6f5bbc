// Options permits: at most two option fetches (plain page fetches, authority
// attempts, rich status runs) reach the resolvers at once; the rest wait in
// one queue, oldest first, and a request whose page went stale, whose
// deadline passed, whose task was cancelled or whose attempt nobody waits for
// any more is answered false instead of granted.

#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <mutex>
#include <utility>

#include "connector/page_cache/page_cache_core.h"
#include "support/task.h"

namespace varn::connector {

// Ids come from a counter raised under the lock, so two nodes made at the same moment still
// differ, and failQueuedPermit can find a queued node by its id alone.
std::shared_ptr<PermitNode> OptionPages::makePermitNode(bool legacy, std::optional<support::Instant> deadline,
                                                          std::shared_ptr<AuthorityAttempt> attempt,
                                                          std::optional<LegacyPermitScope> scope) {
  auto node = std::make_shared<PermitNode>(legacy, deadline, std::move(attempt), std::move(scope));
  std::lock_guard guard(lock);
  node->id = ++nextPermitID_;
  return node;
}

// A plain page fetch waits without a deadline or an attempt, so its scope is the one thing that
// can turn it stale while it queues. A true answer holds one of the running permits until
// releaseOptionsPermit is called.
support::Task<bool> OptionPages::acquireOptionsPermit(LegacyPermitScope scope) {
  co_return co_await waitOptionsPermit(makePermitNode(true, std::nullopt, nullptr, std::move(scope)));
}

// Answers true with a permit taken, or false with none taken, so the caller must release after
// true and must not after false. The decision to grant, queue or refuse falls in one locked
// section; later answers to a queued node come from failQueuedPermit or releaseOptionsPermit.
support::Task<bool> OptionPages::waitOptionsPermit(std::shared_ptr<PermitNode> node) {
  const bool cancelledBefore = support::isCancelled(co_await support::cancellationState);
  if (cancelledBefore) {
    std::lock_guard guard(lock);
    if (node->attempt) node->attempt->permitNodeID = node->legacy ? std::nullopt : std::optional(node->id);
    co_return false;
  }
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  // The cancel handler below holds a weak reference, so a request left waiting does not by itself
  // keep the cache alive.
  std::weak_ptr<PageCacheCore> weak = core_.weak_from_this();
  const bool granted = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(bool)>(
      [&](auto handler) {
        support::detail::PendingHandler<void(bool)> pending(std::move(handler), executor);
        // Acts while the node is still in the queue. After a grant the id is no longer found
        // there, and with no deadline fired the call changes nothing.
        pending.onCancel([weak, id = node->id] {
          if (auto self = weak.lock()) self->options.failQueuedPermit(id, false, nullptr);
        });
        bool answer = false;
        bool queued = false;
        {
          std::lock_guard guard(lock);
          if (node->attempt) node->attempt->permitNodeID = node->legacy ? std::nullopt : std::optional(node->id);
          // Closed and stale requests are refused before the count is looked at, so they neither
          // take a permit nor enter the queue.
          if (closed || permitNodeFailedLocked(*node)) {
            answer = false;
          } else if (optionsRunning_ >= optionsPermits) {
            // The handler is stored before the node becomes visible in the queue, and both happen
            // under the lock. Otherwise a release on another thread could settle a node that has
            // no handler yet and leave the request waiting.
            node->store(pending);
            optionsWaiters_.push_back(node);
            queued = true;
            if (!node->legacy && node->deadline) {
              // The timer is not stopped by a grant: at the deadline a granted
              // attempt that still runs is cancelled too.
              spawnTrackedLocked(executor, [self = shared_from_this(), id = node->id, deadline = *node->deadline,
                                            attempt = node->attempt]() -> support::Task<void> {
                if (self->clock.monotonicNow() < deadline) {
                  try {
                    co_await self->clock.sleepUntil(deadline);
                  } catch (const std::exception& error) {
                    // A cancelled timer ends without failing the node, since its cancellation says
                    // nothing about the deadline.
                    if (support::isCancellation(error)) co_return;
                    throw;
                  }
                }
                self->failQueuedPermit(id, true, attempt);
              });
            }
          } else {
            // This is where the count rises. A grant out of the queue takes over the permit of
            // whoever releases it and leaves the count as it is.
            ++optionsRunning_;
            if (node->attempt) node->attempt->permitGranted = true;
            answer = true;
          }
        }
        // A queued request must return without completing, because its answer comes later through
        // settle(). Logging and completing both run after the lock is released, as a completed
        // handler may run code that takes it again.
        if (queued) {
          emit({HostCacheLog{.phase = "wait", .kind = "options", .reason = "permit"}});
          return;
        }
        pending.complete(answer);
      },
      boost::asio::use_awaitable);
  co_return granted;
}

// Takes one node out of the queue and answers it false. Being in the queue is what decides the
// race with a grant: whoever removes the node under the lock answers it, and the other side finds
// nothing.
void OptionPages::failQueuedPermit(std::uint64_t id, bool deadlineFired, std::shared_ptr<AuthorityAttempt> attempt) {
  support::detail::PendingHandler<void(bool)> continuation;
  {
    std::lock_guard guard(lock);
    // Comes before the queue search because a granted attempt has left the queue but must still be
    // stopped at its deadline.
    if (deadlineFired && attempt && attempt->running) attempt->cancelFlag->set();
    auto queued = std::find_if(optionsWaiters_.begin(), optionsWaiters_.end(),
                               [id](const std::shared_ptr<PermitNode>& node) { return node->id == id; });
    if (queued == optionsWaiters_.end()) return;
    std::shared_ptr<PermitNode> node = *queued;
    optionsWaiters_.erase(queued);
    // Without a fired deadline the attempt is cancelled just when no consumer is left. One
    // cancelled waiter does not stop work that other readers share.
    if (node->attempt && (deadlineFired || node->attempt->consumers.empty())) node->attempt->cancelFlag->set();
    continuation = node->settle();
  }
  if (continuation) continuation.complete(false);
}

// Hands the permit straight to the oldest waiter that is still valid. With two running and the
// queue holding stale A and valid B, A is answered false, B true, and the count stays at two; with
// an empty queue it drops to one.
void OptionPages::releaseOptionsPermit() {
  std::vector<std::shared_ptr<PermitNode>> failed;
  std::shared_ptr<PermitNode> granted;
  {
    std::lock_guard guard(lock);
    while (!optionsWaiters_.empty()) {
      std::shared_ptr<PermitNode> node = std::move(optionsWaiters_.front());
      optionsWaiters_.pop_front();
      if (permitNodeFailedLocked(*node)) {
        if (node->deadline && clock.monotonicNow() >= *node->deadline && node->attempt) {
          node->attempt->cancelFlag->set();
        }
        failed.push_back(std::move(node));
        continue;
      }
      if (node->attempt) node->attempt->permitGranted = true;
      granted = std::move(node);
      break;
    }
    if (!granted) optionsRunning_ = std::max<std::int64_t>(optionsRunning_ - 1, 0);
  }
  // Handlers are completed after the lock is released, since the resumed requests may lock again
  // at once.
  for (const auto& node : failed) {
    if (auto continuation = node->settle()) continuation.complete(false);
  }
  if (granted) {
    if (auto continuation = granted->settle()) continuation.complete(true);
  }
}

// Tells whether a waiting request has lost its purpose. A node with a scope is judged by that
// scope alone; without one, a legacy node does not go stale, and an attempt's node is judged by
// deadline, cancel flag and identity.
bool OptionPages::permitNodeFailedLocked(const PermitNode& node) const {
  if (node.scope) {
    const LegacyPermitScope& scope = *node.scope;
    auto it = ecos.find(scope.eco);
    if (it == ecos.end()) return true;
    const EcoBox& box = it->second;
    if (box.generation != scope.generation || box.options.optionsEpoch != scope.optionsEpoch) return true;
    if (!scope.slot || scope.slot->readRevision != scope.readRevision) return true;
    // Without a model key or path the scope means the provider list, which must still be the very
    // same slot object.
    if (!scope.modelKey || !scope.path) return box.options.providers != scope.slot;
    auto model = box.options.models.find(*scope.modelKey);
    return model == box.options.models.end() || model->second != scope.slot || !DirectoryPages::containsLocked(box, *scope.path);
  }
  if (node.legacy) return false;
  if (node.deadline && clock.monotonicNow() >= *node.deadline) return true;
  if (!node.attempt) return false;
  const AuthorityAttempt& attempt = *node.attempt;
  if (attempt.cancelFlag->isSet()) return true;
  const std::optional<std::string> path =
      attempt.modelKey ? std::optional<std::string>(attempt.modelKey->path) : std::nullopt;
  return identityLocked(attempt.eco, attempt.generation, attempt.sourceID, *attempt.slot, attempt.modelKey, path,
                        attempt.optionsEpoch, attempt.begunRevision) != SlotIdentity::current;
}

// Compares a remembered read with the page as it is now. The result is gone when the box, source,
// epoch, slot object or directory no longer fits, and revised when the slot is the same but its
// readRevision moved, for example from 4 to 5.
SlotIdentity OptionPages::identityLocked(const std::string& eco, std::int64_t generation, std::uint64_t sourceID,
                                           const OptionSlot& slot, const std::optional<ModelKey>& key,
                                           const std::optional<std::string>& path, std::uint64_t epoch,
                                           std::uint64_t revision) const {
  auto it = ecos.find(eco);
  if (it == ecos.end()) return SlotIdentity::gone;
  const EcoBox& box = it->second;
  if (box.generation != generation || box.options.optionsEpoch != epoch || box.activeSourceID != sourceID) {
    return SlotIdentity::gone;
  }
  const auto revisionOf = [&] { return slot.readRevision == revision ? SlotIdentity::current : SlotIdentity::revised; };
  if (!key) return box.options.providers.get() == &slot ? revisionOf() : SlotIdentity::gone;
  if (!path) return SlotIdentity::gone;
  auto model = box.options.models.find(*key);
  if (model == box.options.models.end() || model->second.get() != &slot || !DirectoryPages::containsLocked(box, *path)) {
    return SlotIdentity::gone;
  }
  return revisionOf();
}

}  // namespace varn::connector
