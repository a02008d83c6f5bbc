#pragma once
// Tasks: asynchronous functions and their cancellation.
//
// An asynchronous function returns `Task<T>`, a Boost.Asio `awaitable<T>`; it
// runs when awaited (`co_await f()`) and resumes its caller with a value or an
// exception. A coroutine always runs inside one "task" (an Asio thread of
// execution started by `co_spawn`, or by `spawn` in support/task_handle.h), on
// that task's executor, and it resumes there after every `co_await`.
//
// A `Task` is [[nodiscard]] (Asio declares its awaitable so), and the build
// treats the warning as an error: a forgotten `co_await` does not compile
// (support/tests/compile/forgotten_await.cpp checks it).
//
// This header is the light one, for headers that declare asynchronous
// functions. Starting tasks (`spawn`, `TaskHandle`, `ScopedTask`, `spawnWeak`)
// is in support/task_handle.h, groups of child tasks in support/task_group.h,
// deadlines (`withTimeout`) in support/clock.h, actors in support/actor.h,
// streams in support/async_stream.h.
//
// Cancellation is cooperative and sticky, with Asio's own mechanics:
//   - Cancelling a task (`TaskHandle::cancel`, a group's `cancelAll`, the
//     cancellation of an awaiting caller) marks the task cancelled for good and
//     interrupts the operation it awaits at that moment.
//   - The interrupted operation, and every later `co_await` of an awaitable or
//     asynchronous operation in that task, throws
//     `boost::system::system_error` with `boost::asio::error::operation_aborted`:
//     the cancellation error. `isCancellation` recognises it; code that stops
//     on cancellation lets it propagate.
//   - A cancelled task can still run synchronous cleanup. To await after
//     catching the cancellation error (rarely right), reset the state first
//     with `co_await boost::asio::this_coro::reset_cancellation_state()`.
//   - `co_await checkCancellation()` throws when the task is cancelled.
//     `isCancelled(co_await cancellationState)` asks without throwing; it is
//     not a `Task<bool>` because awaiting any awaitable in a cancelled task
//     throws before the callee could answer.
//
// Compiler pitfall (g++ 12 with AddressSanitizer): a coroutine with a
// `co_await` inside an `if` or `switch` condition crashes when it is destroyed
// before it started, which Asio does to the callee when a cancelled task
// awaits it. Bind the awaited value first:
//   const bool cancelled = isCancelled(co_await cancellationState);
//   if (cancelled) co_return;
// (`while (auto x = co_await s.next())` and plain statements are not affected.)
//
// Lifetime pitfall of coroutine lambdas: `spawn(ex, [x]() -> Task<> {...}())`
// dangles, because the lambda object (holding `x`) dies at the end of the
// statement while its coroutine still runs. Pass the lambda itself instead:
// `spawn(ex, [x]() -> Task<> {...})`; every function of support/ that takes a
// task also takes a callable returning one (a `TaskFactory`), and keeps the
// callable alive while its task runs.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>

#include <concepts>
#include <exception>
#include <type_traits>

namespace varn::support {

template <class T = void>
using Task = boost::asio::awaitable<T>;
using Executor = boost::asio::any_io_executor;

// --- Cancellation ---------------------------------------------------------

// True for the cancellation error (a system_error with operation_aborted).
bool isCancellation(const std::exception& error) noexcept;
bool isCancellation(const std::exception_ptr& error) noexcept;

// Throws the cancellation error.
[[noreturn]] void throwCancellation();
// The cancellation error, for handing to a waiter.
std::exception_ptr cancellationError();

// Throws the cancellation error when the running task is cancelled.
Task<void> checkCancellation();

// `co_await cancellationState` gives the running task's cancellation state
// without throwing; `isCancelled(co_await cancellationState)` is the
// non-throwing check (bind it to a variable before testing it; see above).
inline constexpr boost::asio::this_coro::cancellation_state_t cancellationState{};
bool isCancelled(const boost::asio::cancellation_state& state) noexcept;

// --- Callables that make tasks -----------------------------------------------

namespace detail {
template <class X>
struct IsTask : std::false_type {};
template <class T>
struct IsTask<boost::asio::awaitable<T, Executor>> : std::true_type {};
}  // namespace detail

// A callable with no arguments that returns a `Task<...>`.
template <class F>
concept TaskFactory = std::invocable<F&> && detail::IsTask<std::invoke_result_t<F&>>::value;

// The value type of the task that a `TaskFactory` makes.
template <class F>
using TaskFactoryValue = typename std::invoke_result_t<F&>::value_type;

namespace detail {
// Keeps `f` alive in this frame for as long as the task it makes runs.
template <class F>
std::invoke_result_t<F&> callFactory(F f) {
  if constexpr (std::is_void_v<TaskFactoryValue<F>>) {
    co_await f();
  } else {
    co_return co_await f();
  }
}
}  // namespace detail

}  // namespace varn::support
