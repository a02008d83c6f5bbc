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
#include "support/tests/async_test_support.h"

namespace varn::herdr::herdr_test_support {

using namespace std::chrono_literals;

struct Harness {
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(support::Date{1000});
  testing::ScriptedHerdr herdr{ioc};

  // Runs the context until `done` holds; fails after 120 s of wall time (a
  // hang).
  void runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the condition did not hold in 120 s");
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
    return support::testing::runToEnd(ioc, handle.value());
  }
  template <class T>
  T await(support::Task<T> task) {
    return support::testing::runToEnd(ioc, std::move(task));
  }
};

}  // namespace varn::herdr::herdr_test_support
