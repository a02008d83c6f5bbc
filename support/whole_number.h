#pragma once
// Doubles read as signed 64-bit integers, one bound for every reader.
//
// -2^63 and 2^63 are exact doubles; 2^63 (what INT64_MAX rounds to) is
// always out. The ranges:
//
//   open          (-2^63, 2^63)
//   fromLowest    [-2^63, 2^63)
//   nonNegative   [0, 2^63)      (-0 reads 0)

#include <cstdint>
#include <optional>

#include "support/json_fwd.h"

namespace varn::support {

inline constexpr double kTwoPow63 = 9223372036854775808.0;

enum class Int64Range { open, fromLowest, nonNegative };

// A finite double without fraction within `range`.
std::optional<std::int64_t> wholeInt64(double value, Int64Range range = Int64Range::fromLowest) noexcept;

// A finite double cut toward zero, when the cut lies within `range`.
std::optional<std::int64_t> truncatedInt64(double value, Int64Range range = Int64Range::fromLowest) noexcept;

// A JSON integer token within int64, or a float token that names one ("3.0",
// "1e3"), within `range`.
std::optional<std::int64_t> wholeInt64(const Json& value, Int64Range range = Int64Range::fromLowest) noexcept;

// Any double clamped to [INT64_MIN, INT64_MAX], NaN as 0, a fraction cut
// toward zero.
std::int64_t saturatedInt64(double value) noexcept;

}  // namespace varn::support
