// The loose JSON value's options: which texts a parse reads, which whole
// numbers `integral` gives in each range, and what the readers at a key give.
// (The kinds, equality and hash are held by the daemons' own tests, which read
// through it.)
#include "support/loose_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "support/json_library.h"

namespace loose_json_test {

using varn::support::LooseJson;
using Range = LooseJson::IntegerRange;

// A table of texts against the options they are parsed under, where only success or refusal is
// checked. The rows show that the limits belong to the options and not to the text: "12" is read
// with the defaults and refused once `containersOnly` is set, while "[1]" and "{}" pass under both
// kinds of rule.
TEST(LooseJson, AParseReadsWhatItsOptionsAllow) {
  const LooseJson::ParseOptions any;
  const LooseJson::ParseOptions containers{.containersOnly = true};
  // The limit counts bytes of the text, not elements: "[1,2,3]" has 7 bytes and is read,
  // "[1,2,3,4]" has 9 and is refused.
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
    // The nested case is 1200 bytes long, so the trace shows just the first 20.
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(LooseJson::parse(c.text, c.options).has_value(), c.read);
  }
}

// `integral` gives a number when it is whole and fits the range. The two ranges differ here for
// one value, -2^63, which `fromLowest` takes and `open` leaves out. Strings and booleans are not
// converted, even "12".
TEST(LooseJson, WholeNumbersInEachRange) {
  // -2^63 is a power of two, so a double holds it exactly. 2^63 is also exact as a double but is
  // one more than the largest int64, hence no range in the table gives it.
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
  // The same lowest number arriving as JSON text must keep its exact value through the parse.
  const LooseJson object = *LooseJson::parse(R"({"n":-9223372036854775808,"s":"x"})");
  EXPECT_EQ(object.integralAt("n", Range::fromLowest), std::numeric_limits<std::int64_t>::min());
  // With no range named, the lowest number is refused, so a caller that wants it has to pass
  // `fromLowest`.
  EXPECT_FALSE(object.integralAt("n"));
  EXPECT_FALSE(object.integralAt("s"));
  EXPECT_FALSE(object.integralAt("missing"));
  EXPECT_EQ(*object.stringAt("s"), "x");
  EXPECT_EQ(object.stringAt("n"), nullptr);
}

// Every reader answers only for its own kind, the same on a value as on the
// members it holds; a fallback stands in for any other kind.
TEST(LooseJson, ReadersAtAKeyTakeOnlyTheirKind) {
  // One member for each kind, and several numbers that differ in whether they are whole, in range
  // or negative. The loop covers which kind each reader accepts; the numeric results are checked
  // after it.
  const LooseJson value = *LooseJson::parse(
      R"({"s":"x","n":7,"f":7.5,"big":1e19,"neg":-3,"nz":-0.0,"b":false,"z":null,"o":{},"a":[]})");
  // A reference and not a copy: the loop compares the pointers from the static readers with those
  // from the value's own, and these are equal only when both look into the same storage.
  const LooseJson::Object& members = *value.objectValue();
  for (const std::string key : {"s", "n", "f", "big", "neg", "nz", "b", "z", "o", "a", "missing"}) {
    SCOPED_TRACE(key);
    const bool s = key == "s";
    EXPECT_EQ(value.stringAt(key) != nullptr, s);
    EXPECT_EQ(LooseJson::stringAt(members, key), value.stringAt(key));
    // The pointer reader and the optional reader must agree on absence; the optional holds "x" for
    // the key "s" and is empty for the other ten keys.
    EXPECT_EQ(value.optionalStringAt(key), s ? std::optional<std::string>("x") : std::nullopt);
    EXPECT_EQ(LooseJson::optionalStringAt(members, key), value.optionalStringAt(key));
    EXPECT_EQ(value.stringAtOr(key, "-"), s ? "x" : "-");
    EXPECT_EQ(LooseJson::stringAtOr(members, key, "-"), value.stringAtOr(key, "-"));
    // The member is false on purpose: a reader that mixed up a stored false with an absent value
    // would fail here.
    EXPECT_EQ(value.boolAt(key), key == "b" ? std::optional<bool>(false) : std::nullopt);
    EXPECT_EQ(LooseJson::boolAt(members, key), value.boolAt(key));
    EXPECT_EQ(value.objectAt(key) != nullptr, key == "o");
    EXPECT_EQ(LooseJson::objectAt(members, key), value.objectAt(key));
    EXPECT_EQ(value.arrayAt(key) != nullptr, key == "a");
    EXPECT_EQ(LooseJson::arrayAt(members, key), value.arrayAt(key));
    // A missing key is not a null member: `isNullAt` is true for "z" and false for "missing".
    EXPECT_EQ(value.isNullAt(key), key == "z");
    EXPECT_EQ(LooseJson::isNullAt(members, key), value.isNullAt(key));
    // Plain lookup ignores the kind, so the null member "z" still gives a pointer, and only an
    // absent key gives nullptr.
    EXPECT_EQ(value[key] != nullptr, key != "missing");
    EXPECT_EQ(LooseJson::memberAt(members, key), value[key]);
    EXPECT_EQ(LooseJson::integralAt(members, key), value.integralAt(key));
  }
  EXPECT_EQ(value.integralAt("n"), 7);
  EXPECT_EQ(value.integralAt("f"), std::nullopt);
  // 1e19 is whole but above 2^63, about 9.22e18, so it is refused for its size, whereas 7.5 is
  // refused for its fraction.
  EXPECT_EQ(value.integralAt("big"), std::nullopt);
  EXPECT_EQ(value.integralAt("neg"), -3);
  EXPECT_EQ(value.integralAt("neg", Range::nonNegative), std::nullopt);
  // Negative zero counts as 0, so `nonNegative` accepts it although its sign bit is set; -3 under
  // the same range gives nothing.
  EXPECT_EQ(LooseJson::integralAt(members, "nz", Range::nonNegative), 0);
  // Not an object: nothing at any key, and the fallback.
  const LooseJson text = LooseJson::string("x");
  EXPECT_EQ(text["s"], nullptr);
  EXPECT_FALSE(text.boolAt("b"));
  EXPECT_FALSE(text.isNullAt("z"));
  EXPECT_EQ(text.stringAtOr("s", "-"), "-");
}

// Members go out to the JSON library's value and come back equal, including a null, a nested
// object and an array.
TEST(LooseJson, MembersOfAPlainObjectRoundTrip) {
  const LooseJson value = *LooseJson::parse(R"({"a":null,"n":2,"s":"x","o":{"b":[true]}})");
  const varn::support::Json plain = LooseJson::plainObject(*value.objectValue());
  EXPECT_EQ(plain, value.plainValue());
  // The null is checked by itself because the comparison above would also hold if both conversions
  // changed it in the same way.
  EXPECT_TRUE(plain["a"].is_null());
  EXPECT_EQ(LooseJson::membersFromJson(plain), *value.objectValue());
  // A value that is not an object has no members, so an array or a string gives an empty result
  // and not an error.
  EXPECT_TRUE(LooseJson::membersFromJson(varn::support::Json::array()).empty());
  EXPECT_TRUE(LooseJson::membersFromJson(varn::support::Json("x")).empty());
}

}  // namespace loose_json_test
