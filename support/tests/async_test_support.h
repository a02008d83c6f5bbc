#pragma once
// Helpers for tests that drive tasks by hand on an io_context.

#include <boost/asio/io_context.hpp>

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

}  // namespace varn::support::testing
