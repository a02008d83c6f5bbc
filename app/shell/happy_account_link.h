#pragma once
// The Happy account link: a request at the Happy service whose QR payload a
// phone opens, then polling until the phone approves (the account secret)
// or 300 s pass. Starting tries 3 times, 2 s apart; polls are 2 s apart and
// a failed poll is retried. Waits use the monotonic clock, the deadline the
// wall clock. Cancelling the waiting task ends it without an outcome.

#include <memory>
#include <string>

#include "app/model/model_ports.h"
#include "support/clock.h"

namespace varn::app {

class HappyAccountLink final : public HappyLinking {
 public:
  static constexpr int startAttempts = 3;
  static constexpr auto retryPause = std::chrono::seconds(2);
  static constexpr auto pollPause = std::chrono::seconds(2);
  static constexpr double deadlineSeconds = 300;

  HappyAccountLink(support::Executor executor, std::shared_ptr<support::Clock> clock, std::string server);
  support::Task<std::shared_ptr<HappyLinkSession>> begin() override;

 private:
  support::Executor executor_;
  std::shared_ptr<support::Clock> clock_;
  std::string server_;
};

}  // namespace varn::app
