/*
 * Checks the JSON value type that the wire readers build on: how it keeps kinds apart, when two
 * values are equal, and how it converts to and from plain JSON. Values are parsed with raw(), and
 * the static readers at the end look up one member of an object by key. The common rule is that a
 * value of the wrong kind gives nothing instead of being converted.
 */
#include "bridges/paseo/wire/paseo_raw_json.h"
#include "support/json_library.h"

#include <gtest/gtest.h>

#include "bridges/paseo/wire/tests/wire_test_support.h"

namespace varn::paseo {
namespace paseo_raw_json_test {

using wire_testing::raw;
using Kind = PaseoRawJSON::Kind;

TEST(PaseoRawJSON, ReadsEachKindWithoutCoercion) {
  EXPECT_EQ(raw("1").doubleValue(), 1.0);
  EXPECT_EQ(raw("1.5").doubleValue(), 1.5);
  EXPECT_EQ(raw("0").kind(), Kind::number);
  // 0 and 1 are numbers, and true is not 1. Message readers rely on this to tell a flag from a
  // count.
  EXPECT_FALSE(raw("0").boolValue());
  EXPECT_EQ(raw("true").boolValue(), true);
  EXPECT_FALSE(raw("true").doubleValue());
  EXPECT_EQ(*raw("\"true\"").stringValue(), "true");
  EXPECT_FALSE(raw("\"true\"").boolValue());
  EXPECT_TRUE(raw("null").isNull());
  const PaseoRawJSON array = raw(R"([1, true, null, "x"])");
  const auto* elements = array.arrayValue();
  ASSERT_NE(elements, nullptr);
  ASSERT_EQ(elements->size(), 4u);
  EXPECT_EQ((*elements)[0].kind(), Kind::number);
  EXPECT_EQ((*elements)[1].kind(), Kind::boolean);
  EXPECT_EQ((*elements)[2].kind(), Kind::null);
  EXPECT_EQ((*elements)[3].kind(), Kind::string);
  const PaseoRawJSON empty = raw("{}");
  ASSERT_NE(empty.objectValue(), nullptr);
  EXPECT_TRUE(empty.objectValue()->empty());
  // This is 2^53 + 1, which a double cannot hold, so it reads as the neighbour 2^53.
  EXPECT_EQ(raw("9007199254740993").doubleValue(), 9007199254740992.0);
  EXPECT_FALSE(PaseoRawJSON::parse("{", kDaemonText));
  EXPECT_FALSE(PaseoRawJSON::parse("", kDaemonText));
}

TEST(PaseoRawJSON, EqualityAndHashFollowValuesNotSpelling) {
  EXPECT_EQ(raw("1"), raw("1.0"));
  EXPECT_EQ(raw("0"), raw("-0"));
  // Equal values must hash alike, so zero and negative zero need one hash. The same holds for
  // objects whose members come in another order.
  EXPECT_EQ(raw("0").hash(), raw("-0").hash());
  EXPECT_FALSE(raw("true") == raw("1"));
  EXPECT_FALSE(raw("\"1\"") == raw("1"));
  EXPECT_EQ(raw(R"({"a":1,"b":[null]})"), raw(R"({"b":[null],"a":1})"));
  EXPECT_EQ(raw(R"({"a":1,"b":[null]})").hash(), raw(R"({"b":[null],"a":1})").hash());
  // One text has a single accented letter, the other a plain "e" followed by a combining accent.
  // They are canonically equivalent in Unicode and count as equal, though their bytes differ.
  EXPECT_EQ(raw("\"caf\\u00e9\""), raw("\"cafe\\u0301\""));
  EXPECT_EQ(raw("\"caf\\u00e9\"").hash(), raw("\"cafe\\u0301\"").hash());
  EXPECT_FALSE(raw("[1,2]") == raw("[2,1]"));
}

TEST(PaseoRawJSON, PlainValueKeepsNullMembersAndNumbers) {
  // A null member must survive as a member, since readers treat null and missing differently. The
  // result converts back to an equal value.
  const support::Json plain = raw(R"({"a":null,"n":2,"s":"x"})").plainValue();
  ASSERT_TRUE(plain.contains("a"));
  EXPECT_TRUE(plain["a"].is_null());
  EXPECT_TRUE(plain["n"].is_number());
  EXPECT_EQ(support::writeJson(plain), R"({"a":null,"n":2,"s":"x"})");
  EXPECT_EQ(PaseoRawJSON::fromJson(plain), raw(R"({"s":"x","n":2,"a":null})"));
}

TEST(PaseoRawJSON, ReadersTakeOnlyTheirKindAndWholeNumbers) {
  // The members cover the edges of whole number reading: 7.5 has a fraction, 1e19 lies above the
  // 64-bit maximum of about 9.22e18, and -0.0 equals zero and so passes the nonNegative range that
  // refuses -3.
  const PaseoJsonObject o = wire_testing::object(
      R"({"s":"x","n":7,"f":7.5,"big":1e19,"neg":-3,"nz":-0.0,"b":false,"z":null,"o":{},"a":[]})");
  EXPECT_EQ(*PaseoRawJSON::stringAt(o, "s"), "x");
  EXPECT_EQ(PaseoRawJSON::stringAt(o, "n"), nullptr);
  EXPECT_EQ(PaseoRawJSON::integralAt(o, "n"), 7);
  EXPECT_EQ(PaseoRawJSON::integralAt(o, "f"), std::nullopt);
  EXPECT_EQ(PaseoRawJSON::integralAt(o, "big"), std::nullopt);
  EXPECT_EQ(PaseoRawJSON::integralAt(o, "neg"), -3);
  EXPECT_EQ(PaseoRawJSON::integralAt(o, "neg", PaseoRawJSON::IntegerRange::nonNegative), std::nullopt);
  EXPECT_EQ(PaseoRawJSON::integralAt(o, "nz", PaseoRawJSON::IntegerRange::nonNegative), 0);
  EXPECT_EQ(PaseoRawJSON::boolAt(o, "b"), false);
  EXPECT_EQ(PaseoRawJSON::boolAt(o, "n"), std::nullopt);
  EXPECT_TRUE(PaseoRawJSON::isNullAt(o, "z"));
  // A missing key is not null; a caller that wants to treat both alike has to check for both.
  EXPECT_FALSE(PaseoRawJSON::isNullAt(o, "missing"));
  EXPECT_NE(PaseoRawJSON::objectAt(o, "o"), nullptr);
  EXPECT_NE(PaseoRawJSON::arrayAt(o, "a"), nullptr);
  EXPECT_EQ(PaseoRawJSON::arrayAt(o, "o"), nullptr);
}

}  // namespace paseo_raw_json_test
}  // namespace varn::paseo
