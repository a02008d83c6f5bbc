#include "peer-transport/wakeup.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <map>
#include <mutex>
#include <tuple>
#include <variant>
#include <vector>

#include "support/detail/pending_handler.h"

namespace varn::peer_transport {

// A waiter: the handler of `co_await changed(...)` is kept as it is (the
// waits of the streams and locks all park one, and erasing it costs a heap
// block and indirect calls each wait); any other, as changedQuietly's,
// erased.
using AwaitingHandler = boost::asio::detail::awaitable_handler<support::Executor, boost::system::error_code>;

class Waiter {
 public:
  using Awaiting = support::detail::PendingHandler<void(boost::system::error_code), AwaitingHandler>;
  using Erased = support::detail::PendingHandler<void(boost::system::error_code)>;

  Waiter() = default;
  explicit Waiter(Awaiting waiter) : waiter_(std::move(waiter)) {}
  explicit Waiter(Erased waiter) : waiter_(std::move(waiter)) {}

  template <class F>
  void onCancel(F onCancel) {
    std::visit([&](auto& waiter) { waiter.onCancel(std::move(onCancel)); }, waiter_);
  }
  void complete(boost::system::error_code error) {
    std::visit([&](auto& waiter) { waiter.complete(error); }, waiter_);
  }

 private:
  std::variant<Erased, Awaiting> waiter_;
};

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

// Parks `pending` on `state` until its version differs from `seen`: no
// error once it does, operation_aborted when cancelled.
template <class Pending>
void park(const std::shared_ptr<Wakeup::State>& state, std::uint64_t seen, Pending pending) {
  std::unique_lock lock(state->mutex);
  if (state->version != seen) {
    lock.unlock();
    pending.complete({});
    return;
  }
  const std::uint64_t id = state->nextWaiter++;
  Waiter waiter(std::move(pending));
  waiter.onCancel([weak = std::weak_ptr<Wakeup::State>(state), id] {
    if (auto s = weak.lock()) s->cancel(id);
  });
  state->waiters.emplace(id, std::move(waiter));
}

// Waits on `state` as park() does, with the given completion token.
template <class Token>
auto waitChange(const std::shared_ptr<Wakeup::State>& state, std::uint64_t seen, const support::Executor& executor,
                const Token& token) {
  return boost::asio::async_initiate<const Token&, void(boost::system::error_code)>(
      [&state, seen, &executor](auto handler) { park(state, seen, Waiter::Erased(std::move(handler), executor)); },
      token);
}

support::Task<void> changedAlready() { co_return; }

}  // namespace

// Not a coroutine of its own: the version only moves on, so one that differs
// now still differs when the task is awaited, and one that does not is
// checked again when the wait starts. The wait carries what it needs (the
// state and the version seen); the coroutine's handler names its executor.
support::Task<void> Wakeup::changed(std::uint64_t seen) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->version != seen) return changedAlready();
  }
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      [state = state_, seen](AwaitingHandler handler) {
        park(state, seen, Waiter::Awaiting(std::move(handler)));
      },
      boost::asio::use_awaitable);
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
