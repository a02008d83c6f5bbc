#pragma once
// A deadline that acts: runs a function once a deadline queue's clock reaches
// a deadline, unless cancelled first. Used to cut off socket operations that
// have no cancellation of their own (closing the socket ends them), inside
// the library.
//
// Threading: on the queue's executor, where the function runs too.
// Destroying the watchdog cancels it; once cancel() has returned the function
// never runs.

#include <functional>
#include <memory>

#include "peer-transport/deadline_queue.h"

namespace varn::peer_transport {

class Watchdog {
 public:
  Watchdog(std::shared_ptr<DeadlineQueue> queue, support::Duration after, std::function<void()> onExpiry)
      : timer_(std::move(queue)) {
    timer_.arm(support::addSaturating(timer_.queue()->now(), after), [this, onExpiry = std::move(onExpiry)] {
      expired_ = true;
      onExpiry();
    });
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void cancel() { timer_.cancel(); }
  bool expired() const { return expired_; }

 private:
  QueueTimer timer_;
  bool expired_ = false;
};

}  // namespace varn::peer_transport
