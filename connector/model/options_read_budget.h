#pragma once
// The read budget of a creation-options or provider-status read: the
// request's "remainingMs" (how long the device still waits, a positive
// integer of milliseconds) and what the connector decides about it.

#include <cstdint>
#include <optional>

#include "support/clock.h"
#include "support/enum_names.h"
#include "support/json_fwd.h"

namespace varn::connector::OptionsReadBudget {

// "remainingMs" that is not a positive integer.
VARN_ENUM(ParseError, bad)

// The value under "remainingMs" (none when the key is absent): none, or a
// count above zero. Null, Booleans, zero, negatives, fractions, exponents,
// texts, arrays and objects throw `ParseError::bad`.
std::optional<std::uint64_t> remainingMilliseconds(const support::Json* value);

// The cap when the lane announces no budget of its own: ten minutes.
inline constexpr std::uint64_t kDefaultCapMilliseconds = 600000;

struct Decision {
  enum class Kind { accepted, legacy, rejected };
  Kind kind = Kind::legacy;
  support::Instant deadline{};  // accepted only
  friend bool operator==(const Decision& a, const Decision& b) {
    return a.kind == b.kind && (a.kind != Kind::accepted || a.deadline == b.deadline);
  }
};

// A read's budget decides: no budget → `legacy`; the session uses read
// budgets and the budget, capped by the lane's (else ten minutes), is
// positive → `accepted`, deadline = min(now, queuedAt) + capped budget;
// anything else → `rejected`.
Decision decide(std::optional<std::uint64_t> remaining, bool sessionReadBudget,
                std::optional<std::uint64_t> laneBudget, support::Instant queuedAt, support::Instant now);

}  // namespace varn::connector::OptionsReadBudget
