#pragma once
// The clock through which every timer of the connection-leg toolkit sleeps.
//
// `TolmNetScheduler` is the interface: `sleep(d)` suspends the calling task
// for `d` of the continuous (monotonic, suspend-counting) clock and throws the
// cancellation error when the task is cancelled; `now()` reads that clock.
// `ContinuousClockScheduler` is the production scheduler; `ClockScheduler`
// puts any `support::Clock` behind the interface, so tests drive every delay
// of the toolkit with a `support::ManualClock`.
//
// Thread-safety: both schedulers may be used from any thread. A
// `ClockScheduler` borrows its clock, which must outlive it and every sleep in
// progress on it.

#include <chrono>
#include <memory>

#include "support/clock.h"
#include "support/task.h"

namespace varn::net {

class TolmNetScheduler {
 public:
  virtual ~TolmNetScheduler() = default;

  // Suspends for `duration` (none or less returns at once); throws the
  // cancellation error when the sleeping task is cancelled.
  virtual support::Task<void> sleep(support::Duration duration) = 0;

  // The current instant of the continuous clock.
  virtual support::Instant now() const { return support::ContinuousClock::now(); }
};

// Sleeps on the continuous clock of the system, for exactly the duration asked.
class ContinuousClockScheduler final : public TolmNetScheduler {
 public:
  ContinuousClockScheduler() = default;
  support::Task<void> sleep(support::Duration duration) override;
  support::Instant now() const override;
};

// Sleeps and reads time on a borrowed `support::Clock` (its monotonic time).
class ClockScheduler final : public TolmNetScheduler {
 public:
  explicit ClockScheduler(support::Clock& clock) : clock_(clock) {}
  support::Task<void> sleep(support::Duration duration) override { return clock_.sleep(duration); }
  support::Instant now() const override { return clock_.monotonicNow(); }

 private:
  support::Clock& clock_;
};

// Seconds (as the toolkit's configuration gives them) as a duration: negative
// and NaN as zero, values past the representable range held at the largest.
support::Duration durationFromSeconds(double seconds) noexcept;

}  // namespace varn::net
