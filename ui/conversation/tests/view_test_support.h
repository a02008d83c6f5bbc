#pragma once
// The executors and clock the conversation views' models run on in tests:
// the interface thread's executor and the background one are two io_contexts
// the test drives by hand, time is a ManualClock.

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <deque>

#include "support/clock.h"
#include "support/parked_task.h"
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

  // Runs until `done` holds, for work that comes back from a thread of its
  // own (image decoding). The bound only catches a hang.
  template <class Done>
  bool settleUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      settle();
      main.restart();
      main.run_one_for(std::chrono::milliseconds(5));
    }
    settle();
    return true;
  }

  // Moves the clock in steps of `step`, settling after each.
  void advance(std::chrono::milliseconds by, std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
    for (auto left = by; left > std::chrono::milliseconds(0); left -= step) {
      clock.advance(std::min(step, left));
      settle();
    }
  }
};

// An owner whose answers wait until the test releases them, oldest first.
template <class Result>
struct AnswerGate {
  std::deque<support::ParkedTask> waiting;
  std::deque<Result> answers;
  int calls = 0;

  support::Task<Result> answer() {
    ++calls;
    co_await support::parkTask([this](support::ParkedTask parked) { waiting.push_back(std::move(parked)); });
    Result result = answers.front();
    answers.pop_front();
    co_return result;
  }

  void release(Result result) {
    answers.push_back(std::move(result));
    support::ParkedTask parked = std::move(waiting.front());
    waiting.pop_front();
    std::move(parked).resume();
  }
};

}  // namespace varn::ui::conversation::testing
