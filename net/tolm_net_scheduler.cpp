#include "net/tolm_net_scheduler.h"

#include <cmath>
#include <limits>

namespace varn::net {

support::Task<void> ContinuousClockScheduler::sleep(support::Duration duration) {
  return support::systemClock()->sleep(duration);
}

support::Instant ContinuousClockScheduler::now() const { return support::ContinuousClock::now(); }

support::Duration durationFromSeconds(double seconds) noexcept {
  if (!(seconds > 0)) return support::Duration::zero();  // negative, zero and NaN
  const double nanoseconds = seconds * 1e9;
  constexpr auto largest = std::numeric_limits<support::Duration::rep>::max();
  if (nanoseconds >= static_cast<double>(largest)) return support::Duration(largest);
  return support::Duration(static_cast<support::Duration::rep>(nanoseconds));
}

}  // namespace varn::net
