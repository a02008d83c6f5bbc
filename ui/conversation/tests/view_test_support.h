#pragma once
// The executors and clock the conversation views' models run on in tests:
// the interface thread's executor and the background one are two io_contexts
// the test drives by hand, time is a ManualClock.

#include <boost/asio/io_context.hpp>
#include <chrono>

#include "support/clock.h"
#include "support/tests/async_test_support.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation::testing {

struct ViewExecutors {
  boost::asio::io_context main;
  boost::asio::io_context background;
  support::ManualClock clock;

  ViewTasks tasks() { return ViewTasks{main.get_executor(), background.get_executor(), &clock}; }

  // Runs both until neither has anything ready.
  void settle() {
    while (support::testing::pump(main) + support::testing::pump(background) > 0) {
    }
  }

  // Moves the clock in steps of `step`, settling after each.
  void advance(std::chrono::milliseconds by, std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
    for (auto left = by; left > std::chrono::milliseconds(0); left -= step) {
      clock.advance(std::min(step, left));
      settle();
    }
  }
};

}  // namespace varn::ui::conversation::testing
