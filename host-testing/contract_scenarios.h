#pragma once
// Five scenarios, run as checks, that every host binding must pass against
// the conversation store:
//
//   duplicate delivery        absorbed
//   out-of-order arrival      converges
//   dropped connection        recovered by a resync
//   generation reset          reconciled
//   repeated command          idempotent; refused with a typed error by a
//                             host that has no commands
//
// Each scenario drives the host under check and observes the outcome only
// through the closures its caller supplies, so one scenario serves every
// bridge. A broken guarantee throws `ContractScenarioFailure`; errors of the
// closures and the cancellation of a wait pass through unchanged (except as
// `commandIdempotencyOrTypedUnsupported` says). Waits poll a condition every
// 20 ms for at most 5 s, and drift checks settle for 200 ms, all on the
// monotonic time of the given clock (tests pass a `ManualClock`).
//
// The scenarios hold no state; each awaits its closures one after another on
// the caller's task.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "support/clock.h"
#include "support/task.h"

namespace varn::host_testing {

// A broken guarantee. `what()` is the scenario in square brackets, a space and
// the detail.
class ContractScenarioFailure : public std::exception {
 public:
  ContractScenarioFailure(std::string scenario, std::string detail);
  const std::string& scenario() const noexcept { return scenario_; }  // the label and the failed step
  const std::string& detail() const noexcept { return detail_; }      // what was observed
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::string scenario_;
  std::string detail_;
  std::string description_;
};

namespace ContractScenarios {

using Action = std::function<support::Task<void>()>;
using Count = std::function<support::Task<std::int64_t>()>;
using Check = std::function<support::Task<bool>()>;
using Submit = std::function<support::Task<std::int64_t>()>;

// How long a wait looks for its condition, how often, and how long a drift
// check settles.
inline constexpr support::Duration kWaitDeadline = std::chrono::seconds(5);
inline constexpr support::Duration kPollInterval = std::chrono::milliseconds(20);
inline constexpr support::Duration kSettleWindow = std::chrono::milliseconds(200);

// `deliver` delivers the same entity on both calls; `count` counts such entities.
support::Task<void> duplicatesAreAbsorbed(support::Clock& clock, std::string label, Action deliver, Count count);

support::Task<void> outOfOrderArrivalConverges(support::Clock& clock, std::string label, Action outOfOrderDeliver,
                                               Count count, std::int64_t expectedCount);

support::Task<void> connectionDropRecoversViaResync(support::Clock& clock, std::string label, Action drop,
                                                    Check offline, Action reconnect, Count recoveredCount,
                                                    std::int64_t recoveredExpected);

support::Task<void> generationResetReconciles(support::Clock& clock, std::string label, Action reset, Count count,
                                              std::int64_t expectedCount);

// `submit` submits the same command on every call and answers the command
// ledger's count for it. Without commands, any error of `submit` other than a
// `ContractScenarioFailure` (which passes through) or the cancellation error
// (which passes through too) means the guarantee holds.
support::Task<void> commandIdempotencyOrTypedUnsupported(std::string label, bool commandsSupported, Submit submit);

}  // namespace ContractScenarios

}  // namespace varn::host_testing
