// The unified diff parser: hunks and numbered rows, the header rules, and the
// malformed texts that it refuses whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/unified_diff_presentation.h"

namespace unified_diff_presentation_test {

using varn::diff::UnifiedDiffPresentation;
using Row = UnifiedDiffPresentation::Row;
using Kind = Row::Kind;

// One hunk with every kind of row, to show which side's counter numbers each of them.
TEST(UnifiedDiffPresentationParse, NumbersRowsFromEachSide) {
  const auto parsed = UnifiedDiffPresentation::parse(
      "diff --git a/x b/x\n"
      "new file mode 100644\n"
      "index 1..2 100644\n"
      "--- a/x\n"
      "+++ b/x\n"
      "@@ -10,3 +12,3 @@ func main()\n"
      " keep\n"
      "-old\n"
      "+new\n"
      "\n"
      "\\ No newline at end of file\n");
  ASSERT_TRUE(parsed);
  // The "diff --git", "index", "---" and "+++" lines are dropped from the metadata; other lines
  // ahead of the hunk are kept as they are.
  EXPECT_EQ(parsed->metadata, std::vector<std::string>{"new file mode 100644"});
  ASSERT_EQ(parsed->hunks.size(), 1u);
  const UnifiedDiffPresentation::Hunk& hunk = parsed->hunks[0];
  // The new range starts at 12 and has 3 lines, so it ends at 12 + 3 - 1 = 14.
  EXPECT_EQ(hunk.lines, (UnifiedDiffPresentation::LineSpan{12, 14}));
  EXPECT_EQ(hunk.context, std::optional<std::string>("func main()"));
  EXPECT_EQ(hunk.rows, (std::vector<Row>{{12, "keep", Kind::context},
                                         {11, "old", Kind::removed},
                                         {13, "new", Kind::added},
                                         {14, "", Kind::context},
                                         {std::nullopt, "No newline at end of file", Kind::annotation}}));
  EXPECT_EQ(hunk.additions, 1);
  EXPECT_EQ(hunk.deletions, 1);
}

// The span comes from the new range unless that is empty, then from the old one.
TEST(UnifiedDiffPresentationParse, SpansAndContext) {
  struct Case {
    const char* name;
    std::string text;
    UnifiedDiffPresentation::LineSpan lines;
    std::optional<std::string> context;
  };
  const std::vector<Case> cases = {
      {"one line each side", "@@ -1 +1 @@\n-a\n+b\n", {1, 1}, std::nullopt},
      {"a created file takes the new range", "@@ -0,0 +1,2 @@\n+a\n+b\n", {1, 2}, std::nullopt},
      {"a deleted file takes the old range", "@@ -1,2 +0,0 @@\n-a\n-b\n", {1, 2}, std::nullopt},
      {"a trailing space is an empty context", "@@ -1 +1 @@ \n-a\n+b\n", {1, 1}, std::string()},
      {"context keeps its spaces", "@@ -1 +1 @@  two  spaces \n-a\n+b\n", {1, 1}, std::string(" two  spaces ")},
      {"explicit plus signs and -0 counts", "@@ -+1,+1 +1,-0 @@\n-a\n", {1, 1}, std::nullopt},
      {"CR LF line ends", "@@ -1 +1 @@\r\n-a\r\n+b\r\n", {1, 1}, std::nullopt},
      {"a text without its last line feed", "@@ -1 +1 @@\n-a\n+b", {1, 1}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = UnifiedDiffPresentation::parse(c.text);
    // Stops the test on a refused text, since front() below needs at least one hunk.
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ(parsed->hunks.front().lines, c.lines) << c.name;
    EXPECT_EQ(parsed->hunks.front().context, c.context) << c.name;
  }
}

// One fault anywhere makes the whole parse fail; no hunks read before it are returned.
TEST(UnifiedDiffPresentationParse, RefusesMalformedTextsWhole) {
  // The counts in a header must match its rows exactly, so one line too few or too many is
  // refused, including the blank context line made by a second line feed at the end. "-0" alone
  // means start 0 with count 1, a line that cannot exist. The largest signed 64-bit start plus a
  // count of 1 reaches 2^63, which no longer fits.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"one line feed", "\n"},
      {"no hunk", "diff --git a/x b/x\nindex 1..2\n"},
      {"an old range of 0 alone", "@@ -0 +1 @@\n+a\n"},
      {"both ranges empty", "@@ -0,0 +0,0 @@\n"},
      {"two line feeds at the end add a context line", "@@ -1 +1 @@\n-a\n+b\n\n"},
      {"a second file inside the hunk", "@@ -1 +1 @@\n-a\n+b\ndiff --git a/y b/y\n"},
      {"a missing closing marker", "@@ -1 +1\n-a\n+b\n"},
      {"two spaces in the header", "@@  -1 +1 @@\n-a\n+b\n"},
      {"a range that is not a number", "@@ -1,x +1 @@\n-a\n+b\n"},
      {"three range segments", "@@ -1,1,1 +1 @@\n-a\n+b\n"},
      {"an empty count", "@@ -1, +1 @@\n-a\n+b\n"},
      {"a negative start", "@@ --1 +1 @@\n-a\n+b\n"},
      {"a range past 2^63", "@@ -9223372036854775807,1 +1 @@\n-a\n+b\n"},
      {"the signs swapped", "@@ +1 -1 @@\n-a\n+b\n"},
      {"fewer lines than announced", "@@ -1,2 +1,2 @@\n a\n"},
      {"more lines than announced", "@@ -1 +1 @@\n a\n b\n"},
      {"an annotation before any row", "@@ -1 +1 @@\n\\ No newline\n-a\n+b\n"},
      {"a backslash without a space", "@@ -1 +1 @@\n-a\n\\No newline\n+b\n"},
      {"an unknown marker", "@@ -1 +1 @@\n-a\n*b\n"},
      // "+" and a combining accent are one character, not the marker "+".
      {"a marker joined to a combining mark", "@@ -0,0 +1 @@\n+\xCC\x81" "a\n"},
  };
  for (const auto& [name, text] : cases) EXPECT_FALSE(UnifiedDiffPresentation::parse(text)) << name;
}

// A new header closes the hunk before it, and each hunk numbers its rows from its own header.
TEST(UnifiedDiffPresentationParse, CutsHunksAtEachHeaderAndSumsThem) {
  // The first hunk has two context lines and one addition, giving 2 old and 3 new lines. The
  // second has one removal and no new lines.
  const auto parsed = UnifiedDiffPresentation::parse(
      "@@ -1,2 +1,3 @@\n a\n+b\n c\n"
      "@@ -20 +21,0 @@\n-gone\n");
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->hunks.size(), 2u);
  EXPECT_EQ(parsed->hunks[1].lines, (UnifiedDiffPresentation::LineSpan{20, 20}));
  EXPECT_EQ(parsed->hunks[1].rows, (std::vector<Row>{{20, "gone", Kind::removed}}));
  EXPECT_EQ(parsed->additions(), 1);
  EXPECT_EQ(parsed->deletions(), 1);
  // Inside a hunk "--- x" is a removed line, not a header.
  const auto dashes = UnifiedDiffPresentation::parse("@@ -1 +0,0 @@\n--- x\n");
  ASSERT_TRUE(dashes);
  // Only the first dash is the marker; the other two stay in the row's text.
  EXPECT_EQ(dashes->hunks[0].rows, (std::vector<Row>{{1, "-- x", Kind::removed}}));
}

}  // namespace unified_diff_presentation_test
