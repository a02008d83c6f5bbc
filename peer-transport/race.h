#pragma once
// Racing two tasks, and running a task on another executor; inside the
// library's .cpp files (it includes Asio's parallel groups).
//
// `race(first, second)` runs both on the calling task's executor; the first to
// finish wins, the other is cancelled and awaited to its end before `race`
// returns (so both may borrow from the caller). The winner's value comes back
// in a variant (index 0 or 1); the winner's exception is rethrown. When both
// finish in the same turn, the one that finished first wins. Cancelling the
// caller cancels both.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>

#include "peer-transport/async_mutex.h"
#include "peer-transport/deadline_queue.h"
#include "peer-transport/wakeup.h"
#include "support/actor.h"
#include "support/task.h"

namespace varn::peer_transport {

template <class T>
using RaceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

namespace detail {
template <class T>
support::Task<RaceValue<T>> asValue(support::Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    co_return std::monostate{};
  } else {
    co_return co_await std::move(task);
  }
}
}  // namespace detail

template <class A, class B>
support::Task<std::variant<RaceValue<A>, RaceValue<B>>> race(support::Task<A> first, support::Task<B> second) {
  namespace asio = boost::asio;
  const support::Executor executor = co_await asio::this_coro::executor;
  auto [order, firstError, firstValue, secondError, secondValue] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, detail::asValue(std::move(first)), asio::deferred),
          asio::co_spawn(executor, detail::asValue(std::move(second)), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  using Result = std::variant<RaceValue<A>, RaceValue<B>>;
  if (order[0] == 0) {
    if (firstError) std::rethrow_exception(firstError);
    co_return Result(std::in_place_index<0>, std::move(firstValue));
  }
  if (secondError) std::rethrow_exception(secondError);
  co_return Result(std::in_place_index<1>, std::move(secondValue));
}

// support::withTimeout on a deadline queue, which needs no kernel timer of its
// own: the task's value, or no value when `timeout` passes first (the task is
// then cancelled and awaited to its end). Awaited on the queue's executor.
// The deadline's wait, which nearly always loses, ends without an exception;
// cancelling the caller still throws the cancellation error.
template <class T>
  requires(!std::is_void_v<T>)
support::Task<std::optional<T>> withDeadline(DeadlineQueue& queue, support::Duration timeout, support::Task<T> task) {
  auto winner = co_await race(std::move(task), queue.reached(timeout));
  if (winner.index() == 1) {
    if (!std::get<1>(winner)) support::throwCancellation();
    co_return std::nullopt;
  }
  co_return std::move(std::get<0>(winner));
}

// The same for a task without a value: true when it completed.
inline support::Task<bool> withDeadline(DeadlineQueue& queue, support::Duration timeout, support::Task<void> task) {
  auto winner = co_await race(std::move(task), queue.reached(timeout));
  if (winner.index() == 1 && !std::get<1>(winner)) support::throwCancellation();
  co_return winner.index() == 0;
}

template <support::TaskFactory F>
auto withDeadline(DeadlineQueue& queue, support::Duration timeout, F factory) {
  return withDeadline(queue, timeout, support::detail::callFactory(std::move(factory)));
}

// Runs the task that `body` makes on `executor` and resumes the caller on its
// own executor; inline when the caller is already there. Support's, which
// forwards the caller's cancellation without co_spawn's raw pointer.
using support::onExecutor;

}  // namespace varn::peer_transport
