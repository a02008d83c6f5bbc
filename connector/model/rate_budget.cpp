/*
 * Refills lazily: no timer runs, and `admit` works out the tokens earned from the time since the
 * last refill.
 */
#include "connector/model/rate_budget.h"

#include <algorithm>
#include <utility>

namespace varn::connector {

bool RateBudget::admit(std::chrono::nanoseconds now) {
  if (!refilledAt) {
    tokens = burst;
    refilledAt = now;
  } else if (interval.count() > 0 && now > *refilledAt) {
    // Whole intervals only: at one second each, 2.5 s earns 2, and the half second counts next
    // time unless the budget is full.
    const std::int64_t gained = (now - *refilledAt) / interval;
    if (gained > 0) {
      tokens = std::min(burst, tokens + gained);
      *refilledAt += interval * gained;
      if (tokens == burst) refilledAt = now;  // a full budget saves nothing up
    }
  }
  if (tokens > 0) {
    --tokens;
    return true;
  }
  ++heldBack;
  return false;
}

std::int64_t RateBudget::takeHeldBack() { return std::exchange(heldBack, 0); }

}  // namespace varn::connector
