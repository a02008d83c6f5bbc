/*
 * Checks the Markdown theme functions at two levels. The first tests call the style functions
 * directly with a theme and compare sizes, margins and flags with fixed numbers; the later ones
 * run layoutMarkdown over whole documents and check that the blocks it returns carry the same
 * values. The themes are obtained afresh from their functions in each check, so the tests share no
 * state and can run in any order.
 */
#include "ui/theme/markdown_theme.h"

#include <gtest/gtest.h>

namespace markdown_theme_test {

using namespace varn::ui;

// Level 4 is the body size itself: 17 points, so its scale is 1. Level 1 is 22 points against a
// body of 17, hence a scale of 22/17, about 1.294.
TEST(MarkdownTheme, Headings) {
  const HeadingStyle h4 = headingStyle(tolmTheme(), 4);
  EXPECT_EQ(h4.selection.pointSize, 17);
  EXPECT_EQ(h4.label->bodyScale, 1);
  EXPECT_EQ(h4.label->headingWeight, FontWeight::semibold);
  EXPECT_EQ(h4.margins, (BlockMargins{9, 9}));
  const HeadingStyle h1 = headingStyle(tolmTheme(), 1);
  EXPECT_EQ(h1.selection.pointSize, 22);
  EXPECT_DOUBLE_EQ(h1.label->bodyScale, 22.0 / 17);
  EXPECT_EQ(h1.margins, (BlockMargins{24, 17}));
  // The user bubble's headings are checked through inlineStyle, whose sizes are relative to the
  // body text: level 3 stays at 1 and differs by weight, while level 2 is 20/17.
  const HeadingStyle bubble3 = headingStyle(userBubbleTheme(), 3);
  EXPECT_EQ(bubble3.inlineStyle.relativeSize, 1);
  EXPECT_EQ(bubble3.inlineStyle.weight, FontWeight::semibold);
  EXPECT_EQ(bubble3.topPadding, -2);
  EXPECT_EQ(bubble3.margins, (BlockMargins{0, 9}));
  EXPECT_DOUBLE_EQ(*headingStyle(userBubbleTheme(), 2).inlineStyle.relativeSize, 20.0 / 17);
}

// The first flag is for a numbered list, the second for a quote. With both set the numbered list
// decides: the margins are 4 and 4, not the quote's 20 and 12.
TEST(MarkdownTheme, ParagraphMargins) {
  EXPECT_EQ(paragraphStyle(tolmTheme(), false, false).margins, (BlockMargins{28, 12}));
  EXPECT_EQ(paragraphStyle(tolmTheme(), false, true).margins, (BlockMargins{20, 12}));
  EXPECT_EQ(paragraphStyle(tolmTheme(), true, true).margins, (BlockMargins{4, 4}));
  EXPECT_DOUBLE_EQ(paragraphStyle(tolmTheme(), false, false).selection.lineSpacing, 16.0 / 3);
  EXPECT_FALSE(paragraphStyle(tolmTheme(), false, false).selection.requiresGlyphHit);
  EXPECT_TRUE(paragraphStyle(userBubbleTheme(), false, false).selection.requiresGlyphHit);
  EXPECT_DOUBLE_EQ(paragraphStyle(userBubbleTheme(), false, false).selection.lineSpacing, 14.0 / 3);
}

TEST(MarkdownTheme, ThemesDifferOnlyWhereTheySay) {
  EXPECT_EQ(tolmProcessTheme().codeSpan, tolmTheme().codeSpan);
  EXPECT_EQ(tolmProcessTheme().link, tolmTheme().link);
  EXPECT_EQ(tolmProcessTheme().text.foreground, "contentSecondary");
  EXPECT_EQ(tolmTheme().text.size, 17);
  // Code is sized relative to the text around it: 16 points where the text has 17.
  EXPECT_DOUBLE_EQ(*tolmTheme().codeSpan.relativeSize, 16.0 / 17);
  EXPECT_TRUE(userBubbleTheme().link.underline);
  EXPECT_EQ(userBubbleTheme().link.foreground, std::nullopt);
}

TEST(MarkdownTheme, BulletsAndCells) {
  // At size 16 the symbol is 16 × 6/17, its trailing padding 16 × 10/51 and the minimum width 16 ×
  // 7/6, about 18.67.
  const BulletMetrics bullet = bulletMetrics(1, 16);
  EXPECT_EQ(bullet.symbol, "circle.fill");
  EXPECT_DOUBLE_EQ(bullet.pointSize, 96.0 / 17);
  EXPECT_DOUBLE_EQ(bullet.trailingPadding, 160.0 / 51);
  EXPECT_DOUBLE_EQ(bullet.minimumWidth, 56.0 / 3);
  EXPECT_EQ(bulletMetrics(3, 16).symbol, "square.fill");
  EXPECT_DOUBLE_EQ(bulletMetrics(1, 16.5).minimumWidth, 17 * 7.0 / 6);  // 16.5 rounds away from zero
  // The arguments are row, column, number of columns, a flag for the wider padding, and alignment.
  // A cell has no padding on the table's outer edges, so column 0 of 3 gets 0 and 4, and the last
  // column 4 and 0.
  EXPECT_EQ(tableCellBox(1, 0, 3, false, CellAlignment::leading), (TableCellBox{1, CellAlignment::leading, 0, 4, true, false}));
  EXPECT_EQ(tableCellBox(1, 1, 3, false, CellAlignment::center), (TableCellBox{1, CellAlignment::center, 4, 4, false, false}));
  EXPECT_EQ(tableCellBox(1, 2, 3, false, CellAlignment::leading), (TableCellBox{1, CellAlignment::leading, 4, 0, false, true}));
  // A lone column is first and last at once, so both its paddings are 0 and both edge flags are
  // set.
  EXPECT_EQ(tableCellBox(0, 0, 1, false, CellAlignment::leading), (TableCellBox{0, CellAlignment::leading, 0, 0, true, true}));
  EXPECT_EQ(tableCellBox(2, 1, 3, true, CellAlignment::trailing), (TableCellBox{2, CellAlignment::trailing, 10, 10, false, false}));
  EXPECT_EQ(tableRuleColor(0), std::nullopt);
  EXPECT_EQ(tableRuleColor(1), "markdownTableHeaderRule");
  EXPECT_EQ(tableRuleColor(2), "markdownTableRule");
  // The cell's text becomes the header of a one-column table, so it is read by the rules of a
  // table cell.
  EXPECT_EQ(tableCellSource("*a*"), "| *a* |\n| --- |");
  // Just one newline is taken off the end; a blank last line in the code survives.
  EXPECT_EQ(userBubbleCodeText("x\n"), "x");
  EXPECT_EQ(userBubbleCodeText("x\n\n"), "x\n");
  EXPECT_TRUE(isNumberedList("1. one"));
  EXPECT_FALSE(isNumberedList("- one"));
  EXPECT_FALSE(isNumberedList("* one"));
}

TEST(MarkdownTheme, LayoutOfADocument) {
  // The nested list is indented by two spaces, the width of "- ", which makes it a child of the
  // bullet instead of a new list.
  const std::string document =
      "# Title\n\nFirst paragraph with `code`.\n\n"
      "> Quoted paragraph.\n>\n> 1. numbered in a quote\n\n"
      "- bullet\n  1. nested numbered\n\n"
      "```swift\nlet x = 1\n```\n\n"
      "| a | b | c |\n| :-- | :-: | --: |\n| 1 | 2 | 3 |\n\n---\n";
  const auto blocks = layoutMarkdown(document, tolmTheme());
  std::vector<MarkdownBlockKind> kinds;
  for (const auto& block : blocks) kinds.push_back(block.kind);
  using K = MarkdownBlockKind;
  // Blocks come as one flat list with each container ahead of its contents: list, listItem, then
  // the item's paragraph. The indexes used below count positions in this order.
  EXPECT_EQ(kinds, (std::vector<K>{K::heading, K::paragraph, K::blockquote, K::paragraph, K::list, K::listItem,
                                   K::paragraph, K::list, K::listItem, K::paragraph, K::list, K::listItem,
                                   K::paragraph, K::codeBlock, K::table, K::thematicBreak}));
  EXPECT_EQ(blocks[0].text, "Title");
  EXPECT_EQ(blocks[1].text, "First paragraph with code.");
  EXPECT_EQ(blocks[1].margins, (BlockMargins{28, 12}));
  EXPECT_EQ(blocks[3].margins, (BlockMargins{20, 12}));  // inside the quote
  EXPECT_TRUE(blocks[4].inNumberedList);
  EXPECT_EQ(blocks[6].margins, (BlockMargins{4, 4}));  // a numbered list in a quote
  EXPECT_FALSE(blocks[7].inNumberedList);
  EXPECT_EQ(blocks[9].margins, (BlockMargins{28, 12}));  // a bulleted list keeps the ordinary margins
  EXPECT_EQ(blocks[10].level, 2);
  EXPECT_EQ(blocks[12].margins, (BlockMargins{4, 4}));
  EXPECT_EQ(blocks[13].language, "swift");
  // This theme keeps the newline that ends the fenced code; the bubble theme, checked below, drops
  // it.
  EXPECT_EQ(blocks[13].text, "let x = 1\n");
  EXPECT_EQ(blocks[13].margins, (BlockMargins{8, 12}));
  EXPECT_EQ(blocks[14].tableColumns, 3);
  // The header is row 0, and the line of dashes and colons yields no row.
  EXPECT_EQ(blocks[14].tableRows, (std::vector<std::vector<std::string>>{{"a", "b", "c"}, {"1", "2", "3"}}));
  EXPECT_EQ(blocks[14].margins, (BlockMargins{15, 12}));
  EXPECT_EQ(blocks[15].margins, (BlockMargins{16, 16}));
  const auto bubble = layoutMarkdown("```\ncode\n```\n", userBubbleTheme());
  ASSERT_EQ(bubble.size(), 1u);
  EXPECT_EQ(bubble[0].text, "code");
  EXPECT_EQ(bubble[0].language, std::nullopt);
  EXPECT_EQ(bubble[0].margins, (BlockMargins{0, 9}));
}

TEST(MarkdownTheme, OversizedAndHostileInputIsBounded) {
  // 5000 markers ask for 5000 nested quotes, far more than a recursive walk should follow.
  std::string nested(5000, '>');
  nested += " deep\n";
  const auto deep = layoutMarkdown(nested, tolmTheme());
  ASSERT_FALSE(deep.empty());
  EXPECT_EQ(deep.back().text, "deep");  // flattened below the nesting bound
  EXPECT_LE(deep.back().depth, kMaxMarkdownNesting + 1);
  std::string emphasis(20000, '*');
  emphasis += "x";
  EXPECT_FALSE(layoutMarkdown(emphasis, tolmTheme()).empty());
  // Each round adds 16 bytes, so the text ends between 1 and 16 bytes above the limit. Such a
  // document must still give blocks.
  std::string huge;
  while (huge.size() <= kMaxMarkdownBytes) huge += "paragraph line\n\n";
  EXPECT_FALSE(layoutMarkdown(huge, tolmTheme()).empty());
  EXPECT_TRUE(layoutMarkdown("", tolmTheme()).empty());
}

}  // namespace markdown_theme_test
