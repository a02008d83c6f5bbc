#pragma once
// What the herdr bridge's tests share: an io_context run by hand, a manual
// clock for the requests' time-outs, and a scripted herdr.

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "bridges/herdr/testing/scripted_herdr.h"
#include "support/clock.h"
#include "support/task_handle.h"

namespace varn::herdr::herdr_test_support {

using namespace std::chrono_literals;

struct Harness {
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(support::Date{1000});
  testing::ScriptedHerdr herdr{ioc};

  // Runs the context until `done` holds; fails after 30 s of wall time.
  void runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the condition did not hold in 30 s");
      ioc.restart();
      ioc.run_one_for(5ms);
    }
  }
  void settle() {
    for (int i = 0; i < 40; ++i) {
      ioc.restart();
      ioc.run_for(1ms);
    }
  }
  template <class T>
  support::TaskHandle<T> start(support::Task<T> task) {
    return support::spawn(ioc.get_executor(), std::move(task));
  }
  template <class T>
  T valueOf(const support::TaskHandle<T>& handle) {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    auto reader = support::spawn(ioc.get_executor(), [&]() -> support::Task<void> {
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
    runUntil([&] { return reader.isDone(); });
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
  }
  template <class T>
  T await(support::Task<T> task) {
    auto handle = start(std::move(task));
    runUntil([&] { return handle.isDone(); });
    return valueOf(handle);
  }
};

}  // namespace varn::herdr::herdr_test_support
