#pragma once
// A deadline that acts: runs a function on an executor once a Clock reaches a
// deadline, unless cancelled first. Used to cut off socket operations that have
// no cancellation of their own (closing the socket ends them), inside the
// library.
//
// Thread-safety: cancel() and expired() may be called from any thread; the
// function runs on the executor. Destroying the watchdog cancels it.

#include <atomic>
#include <functional>
#include <memory>

#include "support/clock.h"
#include "support/task_handle.h"

namespace varn::peer_transport {

class Watchdog {
 public:
  Watchdog(const support::Executor& executor, std::shared_ptr<support::Clock> clock, support::Duration after,
           std::function<void()> onExpiry)
      : expired_(std::make_shared<std::atomic<bool>>(false)) {
    const support::Instant deadline = support::addSaturating(clock->monotonicNow(), after);
    task_ = support::spawn(executor, [clock = std::move(clock), deadline, expired = expired_,
                                      onExpiry = std::move(onExpiry)]() -> support::Task<void> {
      co_await clock->sleepUntil(deadline);
      expired->store(true);
      onExpiry();
    });
  }
  ~Watchdog() { cancel(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void cancel() { task_.cancel(); }
  bool expired() const { return expired_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> expired_;
  support::TaskHandle<void> task_;
};

}  // namespace varn::peer_transport
