#pragma once
// Running journal operations to their end from a test or the journal peer
// program: the journal works on its own thread and resumes the caller on an
// io_context, which this runs until the operation ends (at most 30 s).

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

#include "support/task.h"

namespace varn::connector::journal_testing {

template <class T>
T runToEnd(boost::asio::io_context& ioc, support::Task<T> task) {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  boost::asio::co_spawn(ioc, std::move(task), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) value.emplace(std::move(v));
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("journal operation did not end in 30 s");
    ioc.restart();
    ioc.run_one_for(std::chrono::milliseconds(10));
  }
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

inline support::Task<bool> completes(support::Task<void> task) {
  co_await std::move(task);
  co_return true;
}

inline void runToEnd(boost::asio::io_context& ioc, support::Task<void> task) { runToEnd(ioc, completes(std::move(task))); }

}  // namespace varn::connector::journal_testing
