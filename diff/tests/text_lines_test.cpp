// Character boundaries next to ASCII characters, and the two ways lines are cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/text_lines.h"

namespace text_lines_test {

namespace lines = varn::diff::lines;

// Equal bytes are not enough for a prefix: the match must also end where a character ends. A
// combining accent after "+" makes one character with it, so the line does not start with "+",
// while "é" is a character of its own and leaves the marker whole.
TEST(DiffTextLines, PrefixesAndMarkersEndOnCharacterBoundaries) {
  struct Case {
    const char* name;
    std::string text;
    std::string prefix;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"plain prefix", "+++ b/x", "+++ ", true},
      {"whole text", "@@", "@@", true},
      {"longer prefix", "@", "@@", false},
      {"a combining accent joins the space", "diff --git \xCC\x81" "a", "diff --git ", false},
      {"a combining accent after the marker", "+\xCC\x81", "+", false},
      {"a zero-width joiner joins", "+\xE2\x80\x8D", "+", false},
      {"a letter after the marker", "+\xC3\xA9", "+", true},
      {"an emoji after the marker", "+\xF0\x9F\x98\x80", "+", true},
  };
  for (const Case& c : cases) EXPECT_EQ(lines::startsWith(c.text, c.prefix), c.expected) << c.name;
  // A prepended mark (U+0600) holds on to the character after it.
  EXPECT_FALSE(lines::isWholeCharacter("\xD8\x80 x", 2));
  // The offset counts bytes: "é" takes two, so 2 is the space.
  EXPECT_TRUE(lines::isWholeCharacter("\xC3\xA9 x", 2));
  EXPECT_FALSE(lines::isCharacterBoundary("\r\n", 1));
}

// One pass replaces CR LF, so CR CR LF leaves a CR LF behind. Cutting at bytes splits there and
// gives "b\r"; cutting at characters keeps "b\r\nc" together, because CR LF is one character.
TEST(DiffTextLines, CutsAtEveryLineFeedOrAtLineFeedCharacters) {
  const std::string text = lines::replaceCrLf("a\r\nb\r\r\nc\n\nd\r");
  EXPECT_EQ(text, "a\nb\r\nc\n\nd\r");
  EXPECT_EQ(lines::cutAtLineFeeds(text), (std::vector<std::string_view>{"a", "b\r", "c", "", "d\r"}));
  EXPECT_EQ(lines::cutAtLineFeedCharacters(text), (std::vector<std::string_view>{"a", "b\r\nc", "", "d\r"}));
  EXPECT_EQ(lines::cutAtLineFeeds(""), std::vector<std::string_view>{""});
  EXPECT_EQ(lines::cutAtLineFeedCharacters("x\n"), (std::vector<std::string_view>{"x", ""}));
}

}  // namespace text_lines_test
