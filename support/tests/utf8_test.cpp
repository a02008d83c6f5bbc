#include "support/utf8.h"

#include <gtest/gtest.h>

namespace varn::support {
namespace utf8_test {

TEST(Utf8, SanitizeReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\x80z", "a" + fffd + "z"},
      {"\xC0\xAF", fffd + fffd},                  // overlong lead bytes are never valid
      {"\xE2\x82", fffd},                         // truncated three-byte form: one subpart
      {"\xE2\x82x", fffd + "x"},
      {"\xED\xA0\x80", fffd + fffd + fffd},       // a surrogate encoded in UTF-8
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},   // U+1F600
      {"\xF0\x9F\x98", fffd},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizeUtf8(c.input), c.expected) << c.input;
    EXPECT_EQ(isValidUtf8(c.input), c.input == c.expected) << c.input;
  }
}

TEST(Utf8, Utf16OffsetsRoundTripAndRefuseHalfPairs) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z: UTF-16 units 1,1,2,1
  EXPECT_EQ(utf16Length(text), 5u);
  EXPECT_EQ(utf8OffsetFromUtf16(text, 0), 0u);
  EXPECT_EQ(utf8OffsetFromUtf16(text, 2), 3u);
  EXPECT_EQ(utf8OffsetFromUtf16(text, 3), std::nullopt);  // between surrogate halves
  EXPECT_EQ(utf8OffsetFromUtf16(text, 4), 7u);
  EXPECT_EQ(utf8OffsetFromUtf16(text, 5), 8u);
  EXPECT_EQ(utf8OffsetFromUtf16(text, 6), std::nullopt);
  EXPECT_EQ(utf16OffsetFromUtf8(text, 7), 4u);
  EXPECT_EQ(utf16OffsetFromUtf8(text, 5), 2u);  // inside the emoji: its start
  EXPECT_EQ((byteRangeFromUtf16(text, {2, 2})), (ByteRange{3, 4}));
  EXPECT_EQ(utf16RangeFromBytes(text, {3, 4}), (Utf16Range{2, 2}));
  EXPECT_EQ(fromUtf16(toUtf16(text)), text);
  EXPECT_EQ(fromUtf16(u"\xD800x"), "\xEF\xBF\xBDx");
}

TEST(Utf8, TruncateKeepsWholeScalars) {
  const std::string text = "ab\xC3\xA9";
  EXPECT_EQ(truncateUtf8(text, 3), "ab");
  EXPECT_EQ(truncateUtf8(text, 4), text);
  EXPECT_EQ(truncateUtf8(text, 0), "");
}

}  // namespace utf8_test
}  // namespace varn::support
