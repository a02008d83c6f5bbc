#pragma once
// The fixture of the channel tests: the test relay on its own thread, the
// client's tasks on an io_context this thread drives, and the client's time
// on a manual clock. The relay waits in real (short) time; the client's
// time-outs, back-offs and deadlines move only when a test advances the
// clock. Every wait is bounded by wall time and then fails.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "relay/relay_sessions.h"
#include "relay/relay_transport_error.h"
#include "relay/testing/test_relay.h"
#include "support/clock.h"
#include "support/task_handle.h"

namespace varn::relay::testing {

// A task the test started; its outcome once it ended.
template <class T>
struct Running {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  std::exception_ptr error;
  support::TaskHandle<void> handle;
  bool ended() const { return result.has_value() || error != nullptr; }
};

struct RelayChannelTest : ::testing::Test {
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  TestRelay relay;
  std::shared_ptr<RelaySessions> sessions =
      std::make_shared<RelaySessions>(RelayHTTPEnvironment{ioc.get_executor(), clock, relay.trust()});

  static constexpr auto wallLimit = std::chrono::seconds(60);

  // Runs the client's tasks until `done` holds; wall time bounds the wait.
  template <class Predicate>
  void runUntil(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + wallLimit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      ioc.restart();
      ioc.run_one_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(done());
  }

  // Like runUntil, moving the client's clock on by `step` whenever nothing
  // is ready to run and the relay answers nothing: for exchanges whose
  // client side sleeps between attempts. (While the relay works, the
  // client's time stands, however long a loaded machine makes that.)
  template <class Predicate>
  void runWithTime(Predicate done, support::Duration step = std::chrono::milliseconds(100)) {
    const auto deadline = std::chrono::steady_clock::now() + wallLimit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      ioc.restart();
      if (ioc.run_one_for(std::chrono::milliseconds(20)) == 0 && !relay.answering()) clock->advance(step);
    }
    ASSERT_TRUE(done());
  }

  // Runs what is ready now, for a short while of real time.
  void settle(std::chrono::milliseconds forHowLong = std::chrono::milliseconds(50)) {
    ioc.restart();
    ioc.run_for(forHowLong);
  }

  void advance(support::Duration by) {
    settle(std::chrono::milliseconds(5));
    clock->advance(by);
    settle(std::chrono::milliseconds(5));
  }

  template <class T>
  std::shared_ptr<Running<T>> start(std::function<support::Task<T>()> make) {
    auto running = std::make_shared<Running<T>>();
    running->handle = support::spawn(ioc.get_executor(), [running, make]() -> support::Task<void> {
      try {
        if constexpr (std::is_void_v<T>) {
          co_await make();
          running->result = true;
        } else {
          auto value = co_await make();
          running->result.emplace(std::move(value));
        }
      } catch (...) {
        running->error = std::current_exception();
      }
    });
    started.push_back([running] { return running->ended(); });
    handles.push_back(running->handle);
    return running;
  }

  template <class T>
  T await(std::function<support::Task<T>()> make) {
    auto running = start<T>(std::move(make));
    runUntil([&] { return running->ended(); });
    if (running->error) std::rethrow_exception(running->error);
    if constexpr (!std::is_void_v<T>) return std::move(*running->result);
  }

  // The error a finished task ended with.
  template <class T>
  static std::exception_ptr errorOf(const std::shared_ptr<Running<T>>& running) {
    EXPECT_TRUE(running->error) << "the task succeeded";
    return running->error;
  }

  static std::optional<RelayError> relayError(const std::exception_ptr& error) { return relayErrorOf(error); }

  // The URL-loading code of a net::URLTransportError, or 0.
  static long urlCode(const std::exception_ptr& error);
  static bool isCancellation(const std::exception_ptr& error);

  // Every task a test started is cancelled and awaited when the test ends, so
  // none outlives the sessions and the clock it uses.
  void TearDown() override {
    for (auto& handle : handles) handle.cancel();
    sessions->cancelAll();
    runWithTime([&] {
      for (const auto& ended : started) {
        if (!ended()) return false;
      }
      return true;
    });
    settle(std::chrono::milliseconds(20));
    // A task still asleep on the manual clock (an exchange's watchdog) is
    // held by the clock and may hold the clock: a cycle that would outlive
    // the test. Moving time on lets every sleeper wake and end.
    runWithTime([&] { return clock->pendingSleepers() == 0; }, std::chrono::seconds(10));
    settle(std::chrono::milliseconds(20));
  }

  std::vector<std::function<bool()>> started;
  std::vector<support::TaskHandle<void>> handles;
};

}  // namespace varn::relay::testing
