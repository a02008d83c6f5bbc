#pragma once
// What a task a test spawned ended with, for tests that drive the loop their
// own way (real sockets with bounded waits, a manual clock, a plain poll).
//
//   auto outcome = spawnOutcome(ioc.get_executor(), leg->open());
//   runUntil([&] { return outcome->ended(); });
//   auto leg = outcome->take();
//
// The outcome is shared with the task, so a task that outlives the test's
// wait writes into memory that is still there.

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "support/task_handle.h"

namespace varn::support::testing {

template <class T>
struct TaskOutcome {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  std::exception_ptr error;

  bool ended() const { return result.has_value() || error != nullptr; }

  // The task's value, or its error rethrown; std::logic_error while it runs.
  T take() {
    if (error) std::rethrow_exception(error);
    if (!result) throw std::logic_error("task did not finish");
    if constexpr (!std::is_void_v<T>) return std::move(*result);
  }
};

namespace detail {
template <class T>
Task<void> recordOutcome(Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      outcome->result = true;
    } else {
      outcome->result = co_await std::move(task);
    }
  } catch (...) {
    outcome->error = std::current_exception();
  }
}
}  // namespace detail

// Starts `task` on `executor`; the outcome fills in when it ends.
template <class T>
std::shared_ptr<TaskOutcome<T>> spawnOutcome(const Executor& executor, Task<T> task) {
  auto outcome = std::make_shared<TaskOutcome<T>>();
  spawn(executor, detail::recordOutcome(std::move(task), outcome));
  return outcome;
}

}  // namespace varn::support::testing
