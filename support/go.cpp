#include "support/go.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <map>
#include <vector>

#include "support/detail/pending_handler.h"
#include "support/ranked_mutex.h"

namespace varn::support {

struct Go::State {
  RankedMutex lock{LockRank::leaf, "Go"};
  bool open = false;                                              // guarded by lock
  std::vector<detail::PendingHandler<void()>> waiters;            // guarded by lock
  std::map<std::uint64_t, detail::PendingHandler<void(bool)>> cancellableWaiters;  // guarded by lock
  std::uint64_t nextWaiter = 0;                                   // guarded by lock

  void cancelWaiter(std::uint64_t id) {
    detail::PendingHandler<void(bool)> waiter;
    {
      std::lock_guard guard(lock);
      auto it = cancellableWaiters.find(id);
      if (it == cancellableWaiters.end()) return;
      waiter = std::move(it->second);
      cancellableWaiters.erase(it);
    }
    waiter.complete(false);
  }
};

Go::Go() : state_(std::make_shared<State>()) {}

void Go::signal() const {
  std::vector<detail::PendingHandler<void()>> plain;
  std::map<std::uint64_t, detail::PendingHandler<void(bool)>> cancellable;
  {
    std::lock_guard guard(state_->lock);
    if (state_->open) return;
    state_->open = true;
    plain.swap(state_->waiters);
    cancellable.swap(state_->cancellableWaiters);
  }
  for (auto& waiter : plain) waiter.complete();
  for (auto& [id, waiter] : cancellable) waiter.complete(true);
}

bool Go::isOpen() const {
  std::lock_guard guard(state_->lock);
  return state_->open;
}

Task<void> Go::wait() const {
  auto state = state_;
  const Executor executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        detail::PendingHandler<void()> pending(std::move(handler), executor);
        std::unique_lock guard(state->lock);
        if (state->open) {
          guard.unlock();
          pending.complete();
          return;
        }
        state->waiters.push_back(std::move(pending));
      },
      boost::asio::use_awaitable);
}

Task<bool> Go::waitCancellable() const {
  auto state = state_;
  {
    const bool cancelled = isCancelled(co_await cancellationState);
    if (cancelled) co_return false;
  }
  if (isOpen()) co_return true;
  const Executor executor = co_await boost::asio::this_coro::executor;
  // A cancellation completes the wait with false (the waiter is taken out
  // under the gate's lock, so it completes exactly once).
  const bool opened = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(bool)>(
      [&](auto handler) {
        detail::PendingHandler<void(bool)> pending(std::move(handler), executor);
        std::unique_lock guard(state->lock);
        if (state->open) {
          guard.unlock();
          pending.complete(true);
          return;
        }
        const std::uint64_t id = state->nextWaiter++;
        pending.onCancel([weak = std::weak_ptr<State>(state), id] {
          if (auto live = weak.lock()) live->cancelWaiter(id);
        });
        state->cancellableWaiters.emplace(id, std::move(pending));
      },
      boost::asio::use_awaitable);
  const bool cancelled = isCancelled(co_await cancellationState);
  co_return opened && !cancelled;
}

}  // namespace varn::support
