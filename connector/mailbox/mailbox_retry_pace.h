#pragma once
// The pace of a mailbox loop that retries a failed relay request: the wait
// grows from 1 s, doubling to a cap while failures follow each other, and the
// warning is written once per interval at most, with the count of failures
// it stands for that were not written. Private to connector/mailbox/; used by
// one task at a time.

#include <algorithm>
#include <chrono>
#include <optional>

#include "support/clock.h"

namespace varn::connector {

class MailboxRetryPace {
 public:
  struct Step {
    support::Duration wait{};
    bool warn = false;
    int unreported = 0;  // failures since the last warning that wrote none
  };

  MailboxRetryPace(support::Duration cap, support::Duration warningInterval)
      : cap_(cap), warningInterval_(warningInterval) {}

  // One more failure, at `now`.
  Step failed(support::Instant now) {
    failures_ = std::min(failures_ + 1, 16);
    Step step;
    step.wait = std::min<support::Duration>(std::chrono::seconds(1) * (1LL << (failures_ - 1)), cap_);
    step.warn = !lastWarning_ || now - *lastWarning_ >= warningInterval_;
    if (step.warn) {
      step.unreported = unreported_;
      unreported_ = 0;
      lastWarning_ = now;
    } else {
      ++unreported_;
    }
    return step;
  }
  // A request went through: the next failure waits 1 s again.
  void succeeded() { failures_ = 0; }

 private:
  support::Duration cap_;
  support::Duration warningInterval_;
  int failures_ = 0;
  std::optional<support::Instant> lastWarning_;
  int unreported_ = 0;
};

}  // namespace varn::connector
