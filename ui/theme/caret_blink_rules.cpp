/*
 * Keeps a blink flag and the time of the last input, and works out the stop time on demand, so a
 * new timeout counts from the next look.
 */
#include "ui/theme/caret_blink_rules.h"

namespace varn::ui {

std::optional<support::Duration> caretBlinkTimeoutOf(std::int64_t seconds) {
  // Far beyond any desktop's value, and well inside a Duration.
  constexpr std::int64_t kLongest = std::int64_t{1} << 32;
  if (seconds < 1) return std::nullopt;
  return std::chrono::seconds(seconds < kLongest ? seconds : kLongest);
}

CaretBlinkRules::CaretBlinkRules(support::Duration timeout, support::Instant now)
    : timeout_(timeout), lastInput_(now) {}

bool CaretBlinkRules::input(support::Instant now) {
  lastInput_ = now;
  const bool starts = !blinking_;
  blinking_ = true;
  return starts;
}

void CaretBlinkRules::setTimeout(support::Duration timeout) { timeout_ = timeout; }

support::Instant CaretBlinkRules::stopsAt() const { return support::addSaturating(lastInput_, timeout_); }

bool CaretBlinkRules::stopsNow(support::Instant now) {
  // Input at 3 s with a 10 s timeout: false at 12.9 s, true at 13 s, then false until input()
  // restarts the blink.
  if (!blinking_ || now < stopsAt()) return false;
  blinking_ = false;
  return true;
}

}  // namespace varn::ui
