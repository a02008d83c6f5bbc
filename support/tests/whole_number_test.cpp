// Doubles and JSON numbers as signed 64-bit integers: each range's ends, a
// fraction, the infinities and NaN, and the clamp.
#include "support/whole_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "support/json_library.h"

namespace whole_number_test {

using varn::support::Int64Range;
using varn::support::Json;
namespace support = varn::support;

constexpr double kTop = 9223372036854775808.0;  // 2^63
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
using Whole = std::optional<std::int64_t>;
constexpr Whole kNo = std::nullopt;

TEST(WholeNumber, EachRangeAtItsEnds) {
  struct Case {
    double value;
    Whole open, fromLowest, nonNegative, truncated;
  } cases[] = {
      {12, 12, 12, 12, 12},
      {-0.0, 0, 0, 0, 0},
      {-3, -3, -3, kNo, -3},
      {1.5, kNo, kNo, kNo, 1},
      {-1.5, kNo, kNo, kNo, -1},
      {kTop, kNo, kNo, kNo, kNo},
      {-kTop, kNo, kMin, kNo, kMin},
      {9223372036854774784.0, 9223372036854774784, 9223372036854774784, 9223372036854774784, 9223372036854774784},
      {kInf, kNo, kNo, kNo, kNo},
      {-kInf, kNo, kNo, kNo, kNo},
      {kNaN, kNo, kNo, kNo, kNo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(support::wholeInt64(c.value, Int64Range::open), c.open);
    EXPECT_EQ(support::wholeInt64(c.value, Int64Range::fromLowest), c.fromLowest);
    EXPECT_EQ(support::wholeInt64(c.value, Int64Range::nonNegative), c.nonNegative);
    EXPECT_EQ(support::truncatedInt64(c.value), c.truncated);
  }
}

TEST(WholeNumber, JsonTokensInEachRange) {
  struct Case {
    const char* text;
    Whole open, fromLowest, nonNegative;
  } cases[] = {
      {"7", 7, 7, 7},
      {"3.0", 3, 3, 3},
      {"1e3", 1000, 1000, 1000},
      {"-1", -1, -1, kNo},
      {"2.5", kNo, kNo, kNo},
      {"9223372036854775807", kMax, kMax, kMax},
      {"9223372036854775808", kNo, kNo, kNo},
      {"-9223372036854775808", kNo, kMin, kNo},
      {"\"7\"", kNo, kNo, kNo},
      {"true", kNo, kNo, kNo},
      {"null", kNo, kNo, kNo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Json value = Json::parse(c.text);
    EXPECT_EQ(support::wholeInt64(value, Int64Range::open), c.open);
    EXPECT_EQ(support::wholeInt64(value, Int64Range::fromLowest), c.fromLowest);
    EXPECT_EQ(support::wholeInt64(value, Int64Range::nonNegative), c.nonNegative);
  }
}

TEST(WholeNumber, SaturatedClampsAndCuts) {
  EXPECT_EQ(support::saturatedInt64(kNaN), 0);
  EXPECT_EQ(support::saturatedInt64(kInf), kMax);
  EXPECT_EQ(support::saturatedInt64(kTop), kMax);
  EXPECT_EQ(support::saturatedInt64(-kInf), kMin);
  EXPECT_EQ(support::saturatedInt64(-kTop * 2), kMin);
  EXPECT_EQ(support::saturatedInt64(-2.9), -2);
  EXPECT_EQ(support::saturatedInt64(2.9), 2);
}

}  // namespace whole_number_test
