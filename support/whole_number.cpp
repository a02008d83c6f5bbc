/*
 * Turns doubles into signed 64-bit integers, testing before the cast because C++ leaves the cast
 * of an out-of-range double undefined.
 */
#include "support/whole_number.h"

#include <cmath>
#include <limits>

namespace varn::support {

namespace {

bool within(double value, Int64Range range) noexcept {
  switch (range) {
    // The upper bound stays strict: a double equal to 2^63 is one past INT64_MAX.
    case Int64Range::open: return value > -kTwoPow63 && value < kTwoPow63;
    case Int64Range::fromLowest: return value >= -kTwoPow63 && value < kTwoPow63;
    case Int64Range::nonNegative: return value >= 0 && value < kTwoPow63;
  }
  return false;
}

}  // namespace

std::optional<std::int64_t> wholeInt64(double value, Int64Range range) noexcept {
  if (!std::isfinite(value) || std::trunc(value) != value || !within(value, range)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// The cut comes before the range test: under `nonNegative`, -0.5 becomes -0 and reads 0, while
// -1.5 becomes -1 and gives no value.
std::optional<std::int64_t> truncatedInt64(double value, Int64Range range) noexcept {
  if (!std::isfinite(value)) return std::nullopt;
  return wholeInt64(std::trunc(value), range);
}

std::int64_t saturatedInt64(double value) noexcept {
  if (std::isnan(value)) return 0;
  if (value >= kTwoPow63) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kTwoPow63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace varn::support
