#include "peer-transport/wakeup.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "support/detail/pending_handler.h"

namespace varn::peer_transport {

using Waiter = support::detail::PendingHandler<void(boost::system::error_code)>;

struct Wakeup::State {
  mutable std::mutex mutex;  // guards everything below
  std::uint64_t version = 0;
  std::uint64_t nextWaiter = 0;
  std::map<std::uint64_t, Waiter> waiters;

  void cancel(std::uint64_t id) {
    Waiter waiter;
    {
      std::lock_guard lock(mutex);
      auto it = waiters.find(id);
      if (it == waiters.end()) return;
      waiter = std::move(it->second);
      waiters.erase(it);
    }
    waiter.complete(boost::asio::error::operation_aborted);
  }
};

Wakeup::Wakeup() : state_(std::make_shared<State>()) {}

Wakeup::~Wakeup() {
  std::map<std::uint64_t, Waiter> waiters;
  {
    std::lock_guard lock(state_->mutex);
    waiters.swap(state_->waiters);
  }
  for (auto& [id, waiter] : waiters) waiter.complete(boost::asio::error::operation_aborted);
}

std::uint64_t Wakeup::version() const {
  std::lock_guard lock(state_->mutex);
  return state_->version;
}

void Wakeup::notify() {
  std::map<std::uint64_t, Waiter> waiters;
  {
    std::lock_guard lock(state_->mutex);
    ++state_->version;
    waiters.swap(state_->waiters);
  }
  for (auto& [id, waiter] : waiters) waiter.complete({});
}

std::size_t Wakeup::waiters() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

namespace {

// Waits on `state` until its version differs from `seen`, with the given
// completion token: no error once it does, operation_aborted when cancelled.
template <class Token>
auto waitChange(const std::shared_ptr<Wakeup::State>& state, std::uint64_t seen, const support::Executor& executor,
                const Token& token) {
  return boost::asio::async_initiate<const Token&, void(boost::system::error_code)>(
      [&state, seen, &executor](auto handler) {
        std::unique_lock lock(state->mutex);
        if (state->version != seen) {
          lock.unlock();
          Waiter(std::move(handler), executor).complete({});
          return;
        }
        const std::uint64_t id = state->nextWaiter++;
        Waiter waiter(std::move(handler), executor);
        waiter.onCancel([weak = std::weak_ptr<Wakeup::State>(state), id] {
          if (auto s = weak.lock()) s->cancel(id);
        });
        state->waiters.emplace(id, std::move(waiter));
      },
      token);
}

}  // namespace

support::Task<void> Wakeup::changed(std::uint64_t seen) {
  auto state = state_;
  {
    std::lock_guard lock(state->mutex);
    if (state->version != seen) co_return;
  }
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  co_await waitChange(state, seen, executor, boost::asio::use_awaitable);
}

support::Task<bool> Wakeup::changedQuietly(std::uint64_t seen) {
  auto state = state_;
  {
    std::lock_guard lock(state->mutex);
    if (state->version != seen) co_return true;
  }
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (cancelled) co_return false;
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  const std::tuple<boost::system::error_code> outcome =
      co_await waitChange(state, seen, executor, boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return !std::get<0>(outcome);
}

bool Flag::isSet() const { return wakeup_.version() != 0; }

void Flag::set() {
  if (!isSet()) wakeup_.notify();
}

support::Task<void> Flag::waitSet() { co_await wakeup_.changed(0); }

support::Task<bool> Flag::waitSetQuietly() { co_return co_await wakeup_.changedQuietly(0); }

}  // namespace varn::peer_transport
