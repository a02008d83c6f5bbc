/*
 * Reads the time budget of an options read and decides whether the read is legacy, rejected or
 * accepted with a deadline.
 */
#include "connector/model/options_read_budget.h"
#include "support/json_library.h"

#include <algorithm>
#include <chrono>

#include "support/error.h"

namespace varn::connector::OptionsReadBudget {

std::optional<std::uint64_t> remainingMilliseconds(const support::Json* value) {
  if (!value) return std::nullopt;
  // nlohmann keeps Booleans and floating-point numbers apart from integers.
  if (value->is_number_unsigned()) {
    const auto milliseconds = value->get<std::uint64_t>();
    if (milliseconds > 0) return milliseconds;
  } else if (value->is_number_integer()) {
    const auto milliseconds = value->get<std::int64_t>();
    if (milliseconds > 0) return static_cast<std::uint64_t>(milliseconds);
  }
  // Reached by 0, negative numbers, fractions, Booleans, strings and JSON null; only a null
  // pointer counts as no budget.
  support::raise(ParseError::bad);
}

Decision decide(std::optional<std::uint64_t> remaining, bool sessionReadBudget,
                std::optional<std::uint64_t> laneBudget, support::Instant queuedAt, support::Instant now) {
  if (!remaining) return Decision{Decision::Kind::legacy, {}};
  // The smaller limit wins, and a lane budget of 0 therefore rejects the read.
  const std::uint64_t budget = std::min(*remaining, laneBudget.value_or(kDefaultCapMilliseconds));
  if (!sessionReadBudget || budget == 0) return Decision{Decision::Kind::rejected, {}};
  // Capped so that the milliseconds still fit when converted to nanoseconds.
  const auto advance = std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(
      budget, static_cast<std::uint64_t>(std::chrono::milliseconds::max().count() / 1000000))));
  // Time spent queued counts: queued at 10 s with 5000 ms, a read decided at 12 s ends at 15 s.
  return Decision{Decision::Kind::accepted, support::addSaturating(std::min(now, queuedAt), advance)};
}

}  // namespace varn::connector::OptionsReadBudget
