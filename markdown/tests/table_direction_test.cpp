/*
 * Checks how a table's reading direction is chosen from its letters and surroundings, and how that
 * direction turns a column's alignment into a physical side. Table sources pass through the parser
 * and cell reader in ownDirection, whose result goes with the neighbouring paragraphs' directions
 * and the views' setting into the final choice. The other tests hand runs, bare strings or
 * alignments straight to one step, so they don't depend on parsing. No state is shared between
 * tests.
 */
#include "markdown/table_direction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markdown/markdown_blocks.h"
#include "markdown/markdown_table.h"

namespace table_direction_test {

using namespace varn::markdown;
using Direction = TextDirection;

// The table's letters as its view reads its cells: each cell's Markdown
// read as cmark-gfm reads a cell.
Direction ownDirection(const std::string& source) {
  const auto table = MarkdownTable::parse(source, MarkdownTable::SeparatorSyntax::gfm);
  if (!table) {
    // ADD_FAILURE is used because gtest's ASSERT macros can't stand in a function that returns a
    // value. Without it, the none below would fall through to the paragraphs and a case could
    // still match its expected bool.
    ADD_FAILURE() << "no table: " << source;
    return Direction::none;
  }
  const std::size_t columns = table->headerMarkdown.size();
  // The + 1 counts the header as a row, so a table without a body still offers its header cells.
  return TableDirection::ofCells(columns * (table->rowMarkdown.size() + 1), [&](std::size_t i) {
    // Cells are numbered row by row with the header as row 0. With two columns, i = 3 gives row 1,
    // column 1, read from rowMarkdown[0][1], so a body row needs at least as many cells as the
    // header.
    const std::size_t row = i / columns;
    return tableCellBlock(row == 0 ? table->headerMarkdown[i % columns] : table->rowMarkdown[row - 1][i % columns])
        .runs;
  });
}

TEST(TableDirection, TheCellsLettersDecideThenTheParagraphsAroundThenTheViews) {
  constexpr Direction none = Direction::none;
  constexpr Direction ltr = Direction::leftToRight;
  constexpr Direction rtl = Direction::rightToLeft;
  struct Case {
    const char* name;
    std::string table;
    Direction before;
    Direction after;
    // True for views that run right to left; it decides only when the table and both paragraphs
    // give none.
    bool views;
    bool rightToLeft;
  };
  const std::string arabic = "| \u0627\u0644\u0645\u0644\u0641 | \u0627\u0644\u0623\u0633\u0637\u0631 |\n| --- | ---: |\n"
                             "| `a.cpp` | 12 |\n";
  const std::string hebrew = "| \u05E7\u05D5\u05D1\u05E5 | \u05E9\u05D5\u05E8\u05D5\u05EA |\n| --- | --- |\n| a | 1 |\n";
  // Code is left out and digits are not letters, so ownDirection gives none and the cases using
  // this table exercise the fallbacks alone.
  const std::string neutral = "| `a.cpp` | 12 |\n| --- | --- |\n| `b.cpp` | 3 |\n";
  const Case cases[] = {
      {"an Arabic header", arabic, none, none, false, true},
      {"a Hebrew header over a Latin body", hebrew, none, none, false, true},
      {"a Latin header after an Arabic paragraph", "| File | Lines |\n| --- | --- |\n| a | 1 |\n", rtl, rtl, true,
       false},
      {"the first column's letter first", "| File | \u0627\u0644\u0645\u0644\u0641 |\n| --- | --- |\n", none, none, false,
       false},
      {"code in the header left out", "| `path` | \u05E7\u05D5\u05D1\u05E5 |\n| --- | --- |\n", ltr, ltr, false, true},
      {"a header of code and numbers, a body that reads right to left",
       "| `path` | # |\n| --- | --- |\n| `a.cpp` | \u05E7\u05D5\u05D1\u05E5 |\n", ltr, none, false, true},
      {"a link's text counts, not where it goes", "| [\u0627\u0644\u0645\u0644\u0641](src/a.cpp) | 3 |\n| --- | --- |\n",
       none, none, false, true},
      {"strong text counts", "| **\u05E7\u05D5\u05D1\u05E5** | x |\n| --- | --- |\n", none, none, false, true},
      {"an entity as the letter it writes", "| &#1575; | x |\n| --- | --- |\n", none, none, false, true},
      {"an isolate in a cell left out", "| \u2066abc\u2069 \u05D0 |\n| --- |\n", none, none, false, true},
      {"no letters: the paragraph before", neutral, rtl, ltr, false, true},
      {"no letters: the paragraph after when none stands before", neutral, none, rtl, false, true},
      {"no letters: a left-to-right paragraph before in mirrored views", neutral, ltr, none, true, false},
      {"no letters, no paragraph: the views' direction", neutral, none, none, true, true},
      {"no letters, no paragraph: left to right views", neutral, none, none, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For the neutral table between a right-to-left and a left-to-right paragraph, the one before
    // wins and the result is true.
    EXPECT_EQ(TableDirection::rightToLeft(ownDirection(c.table), c.before, c.after, c.views), c.rightToLeft);
  }
}

TEST(TableDirection, ARowOfCellsIsReadOnlyAsFarAsItsFirstStrongLetter) {
  const auto run = [](std::string text, PaintRun::Kind kind) {
    PaintRun made;
    made.text = std::move(text);
    made.kind = kind;
    return made;
  };
  std::vector<std::size_t> asked;
  // Cell 1 opens with code whose Latin letters are skipped, so its Hebrew letter decides. Cell 2
  // would appear in asked if reading went on past it.
  const std::vector<std::vector<PaintRun>> cells = {
      {run("12", PaintRun::Kind::body)},
      {run("a.cpp", PaintRun::Kind::codeWhole), run(" \u05D0", PaintRun::Kind::body)},
      {run("b", PaintRun::Kind::body)},
  };
  EXPECT_EQ(TableDirection::ofCells(cells.size(),
                                    [&](std::size_t i) {
                                      asked.push_back(i);
                                      return cells[i];
                                    }),
            Direction::rightToLeft);
  EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(TableDirection::ofCells(0, [&](std::size_t i) { return cells[i]; }), Direction::none);
}

TEST(TableDirection, FirstStrongLetter) {
  struct Case {
    const char* name;
    std::string text;
    Direction direction;
  };
  // In the isolate case the Hebrew letter lies between opener and closer, so the first letter that
  // counts is the a after them. The bytes FF and FE never occur in valid UTF-8.
  const Case cases[] = {
      {"empty", "", Direction::none},
      {"digits and punctuation", "12, (3)", Direction::none},
      {"Arabic-Indic digits are numbers, not letters", "\u0661\u0662", Direction::none},
      {"Latin after digits", "3 files", Direction::leftToRight},
      {"Hebrew after punctuation", "(\u05D0)", Direction::rightToLeft},
      {"Arabic", "\u0627", Direction::rightToLeft},
      {"a right-to-left mark", "\u200F12", Direction::rightToLeft},
      {"what an isolate holds is left out", "\u2067\u05D0\u2069 a", Direction::leftToRight},
      {"an unclosed isolate holds the rest", "\u2068a", Direction::none},
      {"a closing isolate it never opened", "\u2069\u05D0", Direction::rightToLeft},
      {"an invalid byte", "\xFF\xFE", Direction::none},
  };
  for (const Case& c : cases) EXPECT_EQ(firstStrongDirection(c.text), c.direction) << c.name;
}

// `:---` and `---:` as a reader of the table's script sees the separator
// written: at its start and its end.
TEST(TableDirection, AColumnsAlignmentIsToTheTablesStartOrEnd) {
  using Alignment = MarkdownTable::Alignment;
  struct Case {
    Alignment alignment;
    bool rightToLeft;
    CellSide side;
  };
  // The leading side is left in a left-to-right table and right in a mirrored one, trailing is the
  // opposite, and center ignores the flag.
  const Case cases[] = {
      {Alignment::leading, false, CellSide::left},   {Alignment::leading, true, CellSide::right},
      {Alignment::trailing, false, CellSide::right}, {Alignment::trailing, true, CellSide::left},
      {Alignment::center, false, CellSide::middle},  {Alignment::center, true, CellSide::middle},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TableDirection::side(c.alignment, c.rightToLeft), c.side)
        << static_cast<int>(c.alignment) << " " << c.rightToLeft;
  }
}

}  // namespace table_direction_test
