#pragma once
// Helpers for tests that drive tasks by hand on an io_context.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

#include "support/task_handle.h"

namespace varn::support::testing {

// Runs every handler that is ready, without blocking. The context may have run
// out of work (and stopped) before, hence the restart.
inline std::size_t pump(boost::asio::io_context& ioc) {
  ioc.restart();
  return ioc.poll();
}

// The value of a task that has ended (rethrows its exception). Fails when the
// task is still running after the ready handlers have run.
template <class T>
T finishedValue(boost::asio::io_context& ioc, const TaskHandle<T>& handle) {
  pump(ioc);
  if (!handle.isDone()) throw std::logic_error("task still running");
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::exception_ptr error;
  spawn(ioc.get_executor(), [&]() -> Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await handle.value();
        value = true;
      } else {
        value = co_await handle.value();
      }
    } catch (...) {
      error = std::current_exception();
    }
  });
  pump(ioc);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

// True when running `handle` to its end threw the cancellation error.
template <class T>
bool endedByCancellation(boost::asio::io_context& ioc, const TaskHandle<T>& handle) {
  try {
    finishedValue(ioc, handle);
  } catch (const std::exception& e) {
    return isCancellation(e);
  }
  return false;
}

// Runs `task` on `ioc` until it ends (rethrows its exception), for operations
// that complete on another thread (a worker of their own) and resume their
// caller on `ioc`. Fails after 120 s of wall time: only a hang gets that far.
inline void runToEnd(boost::asio::io_context& ioc, Task<void> task) {
  std::exception_ptr error;
  bool done = false;
  boost::asio::co_spawn(ioc, std::move(task), [&](std::exception_ptr e) {
    error = e;
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("operation did not end in 120 s");
    ioc.restart();
    ioc.run_one_for(std::chrono::milliseconds(10));
  }
  if (error) std::rethrow_exception(error);
}

// Runs `task` and keeps its value in `value`.
template <class T>
Task<void> keepingValue(Task<T> task, std::optional<T>& value) {
  value.emplace(co_await std::move(task));
}

// The same for a task with a value, which it answers. Its task runs inside
// one that keeps the value, so that co_spawn's machinery is generated once
// rather than for every value type.
template <class T>
T runToEnd(boost::asio::io_context& ioc, Task<T> task) {
  std::optional<T> value;
  runToEnd(ioc, keepingValue(std::move(task), value));
  return std::move(*value);
}

}  // namespace varn::support::testing
