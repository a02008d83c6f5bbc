// The loose JSON value's options: which texts a parse reads, and which whole
// numbers `integral` gives in each range. (The kinds, equality and hash are
// held by the daemons' own tests, which read through it.)
#include "support/loose_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace loose_json_test {

using varn::support::LooseJson;
using Range = LooseJson::IntegerRange;

TEST(LooseJson, AParseReadsWhatItsOptionsAllow) {
  const LooseJson::ParseOptions any;
  const LooseJson::ParseOptions containers{.containersOnly = true};
  const LooseJson::ParseOptions short8{.maxTextBytes = 8};
  struct Case {
    std::string text;
    LooseJson::ParseOptions options;
    bool read;
  } cases[] = {
      {"12", any, true},           {"12", containers, false},       {"\"x\"", containers, false},
      {"null", containers, false}, {"[1]", containers, true},       {"{}", containers, true},
      {"[1,2,3]", short8, true},   {"[1,2,3,4]", short8, false},    {"{\"a\":", any, false},
      {"", any, false},            {std::string(600, '[') + std::string(600, ']'), any, false},  // too deep
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(LooseJson::parse(c.text, c.options).has_value(), c.read);
  }
}

TEST(LooseJson, WholeNumbersInEachRange) {
  constexpr double lowest = -9223372036854775808.0;
  struct Case {
    LooseJson value;
    std::optional<std::int64_t> open, fromLowest;
  } cases[] = {
      {LooseJson::number(12), 12, 12},
      {LooseJson::number(-0.0), 0, 0},
      {LooseJson::number(1.5), std::nullopt, std::nullopt},
      {LooseJson::number(9223372036854775808.0), std::nullopt, std::nullopt},  // 2^63
      {LooseJson::number(lowest), std::nullopt, std::numeric_limits<std::int64_t>::min()},
      {LooseJson::number(std::numeric_limits<double>::infinity()), std::nullopt, std::nullopt},
      {LooseJson::string("12"), std::nullopt, std::nullopt},
      {LooseJson::boolean(true), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.integral(Range::open), c.open);
    EXPECT_EQ(c.value.integral(Range::fromLowest), c.fromLowest);
  }
  const LooseJson object = *LooseJson::parse(R"({"n":-9223372036854775808,"s":"x"})");
  EXPECT_EQ(object.integralAt("n", Range::fromLowest), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(object.integralAt("n"));
  EXPECT_FALSE(object.integralAt("s"));
  EXPECT_FALSE(object.integralAt("missing"));
  EXPECT_EQ(*object.stringAt("s"), "x");
  EXPECT_EQ(object.stringAt("n"), nullptr);
}

}  // namespace loose_json_test
