#pragma once
// Helpers shared by the connection-leg tests: a hand-driven io_context with a
// manual clock, and a capture of the records written to the default log store.

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/tolm_net_beat_source.h"
#include "net/tolm_net_leg.h"
#include "net/tolm_net_scheduler.h"
#include "observability/log_store.h"
#include "support/clock.h"
#include "support/json_fwd.h"
#include "support/task_handle.h"
#include "support/tests/task_outcome.h"

namespace varn::net::testing {

using namespace std::chrono_literals;

// An io_context polled by hand and a manual clock behind a scheduler.
struct Loop {
  boost::asio::io_context ioc;
  support::ManualClock clock;
  std::shared_ptr<ClockScheduler> scheduler = std::make_shared<ClockScheduler>(clock);

  Loop() = default;
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  // Runs the cancellations that the test's tasks posted on their way out.
  ~Loop() { poll(); }

  support::Executor executor() { return ioc.get_executor(); }

  // Runs everything that is ready.
  void poll() {
    ioc.restart();
    ioc.poll();
  }

  // Moves time forward and runs what woke.
  void advance(support::Duration by) {
    poll();
    clock.advance(by);
    poll();
  }

  // Starts the task and runs what is ready; the handle tells whether it ended.
  template <class T>
  support::TaskHandle<T> start(support::Task<T> task) {
    auto handle = support::spawn(executor(), std::move(task));
    poll();
    return handle;
  }

  // Runs `task` to its end, which must come without time passing.
  template <class T>
  T run(support::Task<T> task) {
    auto outcome = support::testing::spawnOutcome(executor(), std::move(task));
    poll();
    return outcome->take();
  }
};

// Installs a store writing every level to a memory sink for the test's
// lifetime; `records(category)` parses what was written.
class LogCapture {
 public:
  LogCapture()
      : previous_(observability::LogStore::current()),
        sink_(std::make_shared<observability::MemoryLogSink>(4096)) {
    observability::LogStore::setDefault(std::make_shared<observability::LogStore>(
        std::vector<std::shared_ptr<observability::LogSink>>{sink_}, observability::LogLevel::debug));
  }
  ~LogCapture() { observability::LogStore::setDefault(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The parsed log lines of `category`, oldest first.
  std::vector<support::Json> records(const std::string& category) const;
  // The same, restricted to one message.
  std::vector<support::Json> records(const std::string& category, const std::string& message) const;

 private:
  std::shared_ptr<observability::LogStore> previous_;
  std::shared_ptr<observability::MemoryLogSink> sink_;
};

// Reads a leg's events into a list until the stream ends.
struct EventCollector {
  Loop& loop;
  std::vector<TolmNetLegEvent> events;
  bool ended = false;
  support::TaskHandle<void> task;

  EventCollector(const EventCollector&) = delete;
  EventCollector& operator=(const EventCollector&) = delete;
  ~EventCollector() {
    task.cancel();
    loop.poll();
  }

  EventCollector(Loop& loop_, std::shared_ptr<TolmNetLeg> leg) : loop(loop_) {
    task = support::spawn(loop.executor(), [this, leg]() -> support::Task<void> {
      while (auto event = co_await leg->events().next()) events.push_back(std::move(*event));
      ended = true;
    });
    loop.poll();
  }

  // The payloads of the frames received, as text.
  std::vector<std::string> payloads() const {
    std::vector<std::string> out;
    for (const auto& event : events) {
      if (const auto* frame = std::get_if<TolmNetLegEventFrame>(&event)) out.push_back(support::toString(frame->payload));
    }
    return out;
  }
};

// A path watcher whose events the test pushes; each `events()` call gets its
// own stream, fed by every later `push`.
class ScriptedPathWatcher final : public TolmNetPathWatching {
 public:
  support::AsyncStream<TolmNetPathEvent> events() override {
    auto [stream, continuation] = support::makeAsyncStream<TolmNetPathEvent>();
    continuations_.push_back(continuation);
    return std::move(stream);
  }
  void push(TolmNetPathEvent event) {
    for (const auto& continuation : continuations_) continuation.yield(event);
  }
  void finish() {
    for (const auto& continuation : continuations_) continuation.finish();
    continuations_.clear();
  }
  std::size_t subscribers() const { return continuations_.size(); }

 private:
  std::vector<support::StreamContinuation<TolmNetPathEvent>> continuations_;
};

// A leg whose every send fails; it never reports an event.
class FailingLeg final : public TolmNetLeg {
 public:
  FailingLeg() : channel_(support::makeAsyncStream<TolmNetLegEvent>()) {}
  support::Task<void> send(TolmNetFrameHeader, support::Bytes) override {
    ++attempts;
    throw std::runtime_error("send failed");
    co_return;
  }
  support::AsyncStream<TolmNetLegEvent>& events() override { return channel_.first; }
  int attempts = 0;

 private:
  std::pair<support::AsyncStream<TolmNetLegEvent>, support::StreamContinuation<TolmNetLegEvent>> channel_;
};

}  // namespace varn::net::testing
