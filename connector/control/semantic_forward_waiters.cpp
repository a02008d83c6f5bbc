/*
 * Keeps callbacks under a four-part correlation until a reply arrives or their connection ends.
 * `add` stores one; `resolve` and `end` both take entries out under the lock, so whichever erases
 * an entry first is the one that calls it. Both call after the lock is released, so a callback may
 * itself use the table without deadlock.
 */
#include "connector/control/semantic_forward_waiters.h"

#include <tuple>
#include <vector>

namespace varn::connector {

bool SemanticForwardWaiters::Less::operator()(const SemanticCorrelation& a, const SemanticCorrelation& b) const {
  // The tuples may refer to temporaries from `text()`, which live until this statement ends, so
  // both must be built and compared in one expression.
  return std::forward_as_tuple(a.legGeneration, a.sessionGeneration.text(), a.connID.text(), a.idempotencyKey) <
         std::forward_as_tuple(b.legGeneration, b.sessionGeneration.text(), b.connID.text(), b.idempotencyKey);
}

bool SemanticForwardWaiters::add(SemanticCorrelation correlation, Waiter waiter) {
  std::lock_guard guard(mutex_);
  return waiters_.emplace(std::move(correlation), std::move(waiter)).second;
}

bool SemanticForwardWaiters::resolve(const SemanticCorrelation& correlation, support::Bytes body) {
  Waiter waiter;
  {
    std::lock_guard guard(mutex_);
    const auto it = waiters_.find(correlation);
    if (it == waiters_.end()) return false;
    waiter = std::move(it->second);
    waiters_.erase(it);
  }
  if (waiter) waiter(std::move(body));
  // True means an entry was removed, even when its function was empty and nothing was called.
  return true;
}

void SemanticForwardWaiters::end(std::uint64_t legGeneration, const support::Uuid& sessionGeneration,
                                 const support::Uuid& connID) {
  std::vector<Waiter> ended;
  {
    std::lock_guard guard(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      if (it->first.legGeneration == legGeneration && it->first.sessionGeneration == sessionGeneration &&
          it->first.connID == connID) {
        ended.push_back(std::move(it->second));
        it = waiters_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Waiter& waiter : ended) {
    if (waiter) waiter(SemanticForwardFailure{semantic_forward_failure::DeviceOffline{}});
  }
}

std::size_t SemanticForwardWaiters::size() const {
  std::lock_guard guard(mutex_);
  return waiters_.size();
}

std::function<std::shared_ptr<SemanticPendingMap>()> SemanticForwardWaiters::maker() {
  return [] { return std::make_shared<SemanticForwardWaiters>(); };
}

}  // namespace varn::connector
