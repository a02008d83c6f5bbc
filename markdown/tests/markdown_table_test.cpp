/*
 * Feeds small pipe tables to `MarkdownTable::parse`, compares the headers, alignments and rows,
 * and then checks the layout arithmetic on plain numbers. Parsing gives a whole table or nothing,
 * so the tests assert the optional before they read through it. The two separator syntaxes are
 * told apart by running the same text through both. The layout test goes from ideal widths to
 * column widths, row heights and cell rectangles, with lambdas in place of real text measuring.
 */
#include "markdown/markdown_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace markdown_table_test {

using namespace varn::markdown;
using Alignment = MarkdownTable::Alignment;
using Syntax = MarkdownTable::SeparatorSyntax;

TEST(MarkdownTable, ParsesHeadersAlignmentsAndRows) {
  const auto table = MarkdownTable::parse("| a | b |\n|---|:-:|\n| 1 | 2 |", Syntax::gfm);
  EXPECT_FALSE(MarkdownTable::parse("| a | b |\n|---|:-:|\n| 1 | 2 |"));  // strict: ":-:" has one hyphen
  ASSERT_TRUE(table);
  EXPECT_EQ(table->headers, (std::vector<std::string>{"a", "b"}));
  // A cell without colons gives leading, the same value as `:---` below, so the two can't be told
  // apart after parsing.
  EXPECT_EQ(table->alignments, (std::vector<Alignment>{Alignment::leading, Alignment::center}));
  EXPECT_EQ(table->rows, (std::vector<std::vector<std::string>>{{"1", "2"}}));

  const auto aligned = MarkdownTable::parse("a|b|c\n:---|---:|:---:", Syntax::strict);
  ASSERT_TRUE(aligned);
  EXPECT_EQ(aligned->alignments, (std::vector<Alignment>{Alignment::leading, Alignment::trailing, Alignment::center}));
}

TEST(MarkdownTable, SeparatorCellsFollowTheSyntax) {
  struct Case {
    const char* cell;
    bool strict;
    bool gfm;
  };
  const Case cases[] = {
      {"--", false, true}, {"---", true, true}, {"-", false, true}, {":-", false, true},
      {"::", false, false}, {"- -", false, false}, {":---:", true, true}, {"x--", false, false},
  };
  for (const Case& c : cases) {
    // The header `h` is one column wide, so the width always fits and only the spelling of the
    // separator cell decides the result.
    const std::string text = std::string("h\n") + c.cell;
    EXPECT_EQ(MarkdownTable::parse(text, Syntax::strict).has_value(), c.strict) << c.cell;
    EXPECT_EQ(MarkdownTable::parse(text, Syntax::gfm).has_value(), c.gfm) << c.cell;
  }
}

TEST(MarkdownTable, CellsHonourPipesEscapesAndCodeSpans) {
  struct Case {
    const char* name;
    std::string header;
    std::vector<std::string> plain;
    // The cell as it was written. Only the escaped pipe differs: plain has `a | b`, while this
    // keeps the backslash. Other escapes and code spans stay as they are in both.
    std::vector<std::string> markdown;
  };
  const Case cases[] = {
      {"with pipes", "| a | b |", {"a", "b"}, {"a", "b"}},
      {"without pipes", "a | b", {"a", "b"}, {"a", "b"}},
      {"adjacent pipes", "a || b", {"a", "", "b"}, {"a", "", "b"}},
      {"escaped pipe", "a \\| b | c", {"a | b", "c"}, {"a \\| b", "c"}},
      {"other escape", "\\*a\\* | c", {"\\*a\\*", "c"}, {"\\*a\\*", "c"}},
      {"pipe in a code span", "`a|b` | c", {"`a|b`", "c"}, {"`a|b`", "c"}},
      {"double backticks not closed by one", "``a`|b`` | c", {"``a`|b``", "c"}, {"``a`|b``", "c"}},
      {"no pipe at all", "only", {"only"}, {"only"}},
      {"trailing backslash", "a | b\\", {"a", "b\\"}, {"a", "b\\"}},
  };
  for (const Case& c : cases) {
    std::string separator;
    // One `---` for each expected cell, as a separator of another width fails the parse: two cells
    // give `---|---`. Three hyphens are needed because the default syntax is strict.
    for (std::size_t i = 0; i < c.plain.size(); ++i) separator += i ? "|---" : "---";
    const auto table = MarkdownTable::parse(c.header + "\n" + separator);
    ASSERT_TRUE(table) << c.name;
    EXPECT_EQ(table->headers, c.plain) << c.name;
    EXPECT_EQ(table->headerMarkdown, c.markdown) << c.name;
  }
}

TEST(MarkdownTable, AnyMisfitLineFailsTheWholeTable) {
  const char* failing[] = {
      "only a header line",
      "a | b\n--- | ---\n1 | 2 | 3",   // a row with one cell more
      "a | b\n--- | ---\n1 | 2\n1",    // the last row with one cell less
      "a | b\n---",                    // a separator of another width
      "a `open | b\n--- | ---",        // a code span left open
      "|\n---",                        // no header cell
  };
  for (const char* text : failing) EXPECT_FALSE(MarkdownTable::parse(text)) << text;

  // Blank lines around and between the header and separator don't end the table, and a table
  // without body rows is still a table.
  const auto noRows = MarkdownTable::parse("\n\na | b\n\n--- | ---\n\n");
  ASSERT_TRUE(noRows);
  EXPECT_TRUE(noRows->rows.empty());
  // No pipe is required, so text that Markdown could also read as a heading underlined with
  // hyphens parses as a one-column table.
  const auto oneColumn = MarkdownTable::parse("title\n---");
  ASSERT_TRUE(oneColumn);
  EXPECT_EQ(oneColumn->headers, std::vector<std::string>{"title"});
}

TEST(MarkdownTableLayout, ColumnsShareSpareWidthAndNeverShrink) {
  using MarkdownTableColumnSizing::widths;
  // The ideal widths add up to 200, which leaves 30 spare: 10 for each column, not a share in
  // proportion to its width.
  EXPECT_EQ(widths({40, 60, 100}, 230.0), (std::vector<double>{50, 70, 110}));
  // 150 is less than the ideal 200, so the columns keep their widths and the table is wider than
  // the space given.
  EXPECT_EQ(widths({40, 60, 100}, 150.0), (std::vector<double>{40, 60, 100}));
  EXPECT_EQ(widths({40, 60, 100}, std::nullopt), (std::vector<double>{40, 60, 100}));
  // Infinity and NaN would spread through the sum into every column width, so both count as no
  // width to share.
  EXPECT_EQ(widths({40, 60, 100}, std::numeric_limits<double>::infinity()), (std::vector<double>{40, 60, 100}));
  EXPECT_EQ(widths({40, 60}, std::nan("")), (std::vector<double>{40, 60}));
  EXPECT_TRUE(widths({}, 100.0).empty());

  // Rows as tall as their tallest cell at the column width; right to left
  // puts the first column at the right edge.
  const std::vector<double> ideal{40, 60, 100, 30, 20, 10};
  // Cells are numbered row by row: six cells in three columns make two rows, and cell 4 is the
  // middle one of the second. Its height is asked for at the final width of 70, not the ideal 60,
  // which gives 2000 / 70, about 28.6.
  const auto metrics = MarkdownTableMetrics::measure(
      3, ideal.size(), [&](std::size_t i) { return ideal[i]; },
      [&](std::size_t i, double width) { return i == 4 ? 2000.0 / width : 10.0; }, 230.0);
  EXPECT_EQ(metrics.columnWidths, (std::vector<double>{50, 70, 110}));
  EXPECT_EQ(metrics.rowHeights, (std::vector<double>{10, 2000.0 / 70}));
  EXPECT_EQ(metrics.place(0, 5, 7, 230, false), (MarkdownTableMetrics::Placement{5, 7, 50, 10}));
  // Mirrored within the table's 230: 5 + 230 - 50 = 185.
  EXPECT_EQ(metrics.place(0, 5, 7, 230, true), (MarkdownTableMetrics::Placement{185, 7, 50, 10}));
  EXPECT_EQ(metrics.place(4, 0, 0, 230, false), (MarkdownTableMetrics::Placement{50, 10, 70, 2000.0 / 70}));
  // No columns but three cells: nothing may divide by the column count or call the null callbacks.
  EXPECT_EQ(MarkdownTableMetrics::measure(0, 3, nullptr, nullptr, 10.0).columnWidths.size(), 0u);
}

}  // namespace markdown_table_test
