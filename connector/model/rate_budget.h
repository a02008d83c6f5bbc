#pragma once
// A budget for what a session's peer can cause at will: log lines about its
// bad frames, feedback frames sent back to it, replayed reads served again.
// At most `burst` events pass at once, then one more per `interval`, counted
// on the engine's monotonic clock (a time since the clock's epoch, so this
// header stays free of the clock's). What it holds back is counted, so the
// next line that passes can say how many were left out.

#include <chrono>
#include <cstdint>
#include <optional>

namespace varn::connector {

struct RateBudget {
  std::int64_t burst = 1;
  std::chrono::nanoseconds interval = std::chrono::seconds(1);
  std::int64_t tokens = 0;
  std::optional<std::chrono::nanoseconds> refilledAt;  // none before the first event
  std::int64_t heldBack = 0;                           // since the last `takeHeldBack`

  RateBudget() = default;
  RateBudget(std::int64_t burstEvents, std::chrono::nanoseconds refill) : burst(burstEvents), interval(refill) {}

  // One event at `now`: true when it may pass; false (and counted) when the
  // budget is spent.
  bool admit(std::chrono::nanoseconds now);
  // The events held back since the last call, and the count starts again.
  std::int64_t takeHeldBack();

  friend bool operator==(const RateBudget&, const RateBudget&) = default;
};

}  // namespace varn::connector
