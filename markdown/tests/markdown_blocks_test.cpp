#include "markdown/markdown_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "markdown/cmark_tree.h"
#include "markdown/long_tables.h"
#include "markdown/markdown_table.h"
#include "markdown/paint_runs.h"

namespace markdown_blocks_test {

using namespace varn::markdown;
using Kind = MarkdownBlock::Kind;

std::string textOf(const std::vector<PaintRun>& runs) {
  std::string out;
  for (const auto& run : runs) out += run.text;
  return out;
}

TEST(MarkdownBlocks, ListsTheBlocksWithTheirHtmlAndRuns) {
  const auto blocks = markdownBlocks(
      "# Title\n\nSome *em* and `code` [link](https://e.com)<b>raw</b>\n\n"
      "1. one\n2. two\n   - [x] done\n\n```swift\nlet x = 1\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n> quote\n\n---\n");
  std::vector<Kind> kinds;
  for (const auto& block : blocks) kinds.push_back(block.kind);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::heading, Kind::paragraph, Kind::list, Kind::listItem, Kind::paragraph,
                                      Kind::listItem, Kind::paragraph, Kind::list, Kind::listItem, Kind::paragraph,
                                      Kind::codeBlock, Kind::table, Kind::blockQuote, Kind::paragraph,
                                      Kind::thematicBreak}));
  EXPECT_EQ(blocks[0].level, 1);
  // A block without code spans or links has no HTML: the painter reads none.
  EXPECT_EQ(blocks[0].html, "");
  EXPECT_EQ(textOf(blocks[0].runs), "Title");
  // Raw HTML is omitted, from the HTML and from the runs.
  EXPECT_NE(blocks[1].html.find("<!-- raw HTML omitted -->"), std::string::npos);
  std::string text;
  for (const auto& run : blocks[1].runs) text += run.text;
  EXPECT_EQ(text, "Some em and code linkraw");
  EXPECT_TRUE(blocks[1].runs[1].emphasis);
  EXPECT_EQ(blocks[1].runs[3].kind, PaintRun::Kind::codeWhole);
  EXPECT_EQ(blocks[1].runs[5].url, "https://e.com");
  EXPECT_TRUE(blocks[2].ordered);
  EXPECT_EQ(blocks[5].itemNumber, 2);
  EXPECT_EQ(blocks[8].taskChecked, true);
  EXPECT_EQ(blocks[8].level, 2);
  EXPECT_EQ(blocks[10].language, "swift");
  EXPECT_EQ(blocks[10].code, "let x = 1\n");
  EXPECT_NE(blocks[11].tableMarkdown.find("| a | b |"), std::string::npos);
  EXPECT_EQ(blocks[13].depth, 1);
}

// A numbered list and its items keep the delimiter after their numbers; a
// bulleted list's stays the default.
TEST(MarkdownBlocks, NumberedListsKeepTheirDelimiter) {
  const auto blocks = markdownBlocks("1) one\n2) two\n\n- a\n\n3. three\n");
  std::vector<std::pair<Kind, char>> marked;
  for (const auto& block : blocks) {
    if (block.kind == Kind::list || block.kind == Kind::listItem) marked.emplace_back(block.kind, block.delimiter);
  }
  EXPECT_EQ(marked, (std::vector<std::pair<Kind, char>>{{Kind::list, ')'},
                                                        {Kind::listItem, ')'},
                                                        {Kind::listItem, ')'},
                                                        {Kind::list, '.'},
                                                        {Kind::listItem, '.'},
                                                        {Kind::list, '.'},
                                                        {Kind::listItem, '.'}}));
}

// A run as "kind and styles:text<url>": b body, l link, c code span; *
// emphasis, ! strong, ~ struck.
std::string described(const std::vector<PaintRun>& runs) {
  std::string out;
  for (const PaintRun& run : runs) {
    if (!out.empty()) out += "|";
    out += run.kind == PaintRun::Kind::link ? "l" : run.kind == PaintRun::Kind::codeWhole ? "c" : "b";
    if (run.emphasis) out += "*";
    if (run.strong) out += "!";
    if (run.strike) out += "~";
    out += ":" + run.text;
    if (run.url) out += "<" + *run.url + ">";
  }
  return out;
}

// The runs of one block as the tree gives them, and its HTML kept exactly
// where the painter may draw something of its own: a block without code
// spans and links has none, and the painter reads nothing from its
// rendering either.
TEST(MarkdownBlocks, RunsOfInlinesAndTheHtmlThePainterReads) {
  struct Case {
    const char* markdown;
    const char* runs;
    bool html;
  };
  const Case cases[] = {
      {"a *b **c** d* e", "b:a |b*:b |b*!:c|b*: d|b: e", false},
      {"***both*** _u_", "b*!:both|b: |b*:u", false},
      {"## Title *x*", "b:Title |b*:x", false},
      {"~~gone~~ kept", "b~:gone|b: kept", false},
      {"`a\\b &amp; c` and ``x ` y``", "c:a\\b &amp; c|b: and |c:x ` y", true},
      {"a \\*b\\* c", "b:a *b* c", false},
      {"&amp; &copy; &#x41; &nbsp;x", "b:& \u00a9 A \u00a0x", false},
      {"one\ntwo  \nthree\\\nfour", "b:one two\nthree\nfour", false},
      {"a <b>bold</b> c<!-- note -->", "b:a bold c", false},
      {"![alt *x*](i.png) after", "b:alt |b*:x|b: after", false},
      {"[site](https://e.com \"T\") and <https://f.com>",
       "l:site<https://e.com>|b: and |l:https://f.com<https://f.com>", true},
      {"see https://e.com now", "b:see |l:https://e.com<https://e.com>|b: now", true},
      {"*see [`x/y.c`](https://e.com)*", "b*:see |c*:x/y.c<https://e.com>", true},
      {"[a\nb](u) ref [1](varn-annotation://reference/1)", "l:a b<u>|b: ref |l:1<varn-annotation://reference/1>", true},
      {"[![img](i.png) *t*](https://e.com)", "l:img <https://e.com>|l*:t<https://e.com>", true},
      {"[a](u)[b](u)[c](v)", "l:ab<u>|l:c<v>", true},
  };
  for (const Case& c : cases) {
    const auto blocks = markdownBlocks(c.markdown);
    ASSERT_EQ(blocks.size(), 1u) << c.markdown;
    EXPECT_EQ(described(blocks[0].runs), c.runs) << c.markdown;
    const std::string rendered = CmarkTree(c.markdown).html();
    if (c.html) {
      EXPECT_EQ(blocks[0].html, rendered) << c.markdown;
    } else {
      EXPECT_EQ(blocks[0].html, "") << c.markdown;
      EXPECT_FALSE(AgentClosedMarkdown::paintedRuns(rendered)) << c.markdown;
    }
  }
}

// A table cell is inline content only, as cmark-gfm reads it: block markers
// stay as written, and the table's "\|" is a pipe, also in a code span. The
// HTML is the paragraph cmark-gfm would write for the same inlines.
TEST(MarkdownBlocks, ATableCellIsInlineContentOnly) {
  struct Case {
    const char* cell;
    const char* html;
  };
  const Case cases[] = {
      {"-", "<p>-</p>\n"},
      {"+", "<p>+</p>\n"},
      {"1.", "<p>1.</p>\n"},
      {"2)", "<p>2)</p>\n"},
      {"---", "<p>---</p>\n"},
      {"***", "<p>***</p>\n"},
      {"- x", "<p>- x</p>\n"},
      {"1. x", "<p>1. x</p>\n"},
      {"> q", "<p>&gt; q</p>\n"},
      {"# h", "<p># h</p>\n"},
      {"    code", "<p>code</p>\n"},
      {"`a\\|b`", "<p><code>a|b</code></p>\n"},
      {"a \\| b", "<p>a | b</p>\n"},
      {"`a|b`", "<p><code>a|b</code></p>\n"},  // a bare pipe in a span of a hand-written cell
      {"**b** and `src/x.c`", "<p><strong>b</strong> and <code>src/x.c</code></p>\n"},
      {"[1](varn-annotation://reference/1)", "<p><a href=\"varn-annotation://reference/1\">1</a></p>\n"},
      {"", "<p></p>\n"},
  };
  for (const Case& c : cases) {
    const MarkdownBlock block = tableCellBlock(c.cell);
    EXPECT_EQ(block.kind, Kind::paragraph) << c.cell;
    EXPECT_EQ(block.html, c.html) << c.cell;
  }
  EXPECT_EQ(textOf(tableCellBlock("`a\\|b` and - x").runs), "a|b and - x");
}

// A table's rows as cmark-gfm reads them: short rows padded, extra cells
// dropped. Each cell read on its own, from the cell Markdown that the table
// parser gives of cmark's own writing of the table, shows what cmark shows.
TEST(MarkdownBlocks, TableCellsAreThoseCmarkReads) {
  const std::string source = "| a | b | c |\n|---|:-:|---|\n| 1 | `x\\|y` |\n| - | 1. | --- | extra |\n| **s** |\n";
  const auto rows = tableCells(source);
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::vector<std::string>> texts;
  for (const auto& row : rows) {
    auto& cells = texts.emplace_back();
    for (const auto& cell : row) cells.push_back(textOf(cell.runs));
  }
  EXPECT_EQ(texts, (std::vector<std::vector<std::string>>{
                       {"a", "b", "c"}, {"1", "x|y", ""}, {"-", "1.", "---"}, {"s", "", ""}}));
  EXPECT_EQ(rows[3][0].html, "<p><strong>s</strong></p>\n");
  EXPECT_TRUE(tableCells("no table\n").empty());

  const auto blocks = markdownBlocks(source);
  ASSERT_EQ(blocks.size(), 1u);
  const auto table = MarkdownTable::parse(blocks[0].tableMarkdown, MarkdownTable::SeparatorSyntax::gfm);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->rowMarkdown.size() + 1, rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& markdown = r == 0 ? table->headerMarkdown : table->rowMarkdown[r - 1];
    ASSERT_EQ(markdown.size(), rows[r].size());
    for (std::size_t c = 0; c < markdown.size(); ++c) {
      const MarkdownBlock cell = tableCellBlock(markdown[c]);
      EXPECT_EQ(cell.html, rows[r][c].html) << r << ", " << c;
      EXPECT_EQ(cell.runs, rows[r][c].runs) << r << ", " << c;
    }
  }
}

// The paragraphs of a tight list's items carry the "<p>" cmark writes for a
// loose item, so the painter reads them as it reads any paragraph.
TEST(MarkdownBlocks, TightItemsHaveTheParagraphHtmlOfLooseOnes) {
  const char* items[] = {"see `src/app/main.c`", "[site](https://e.com)", "ref [1](varn-annotation://reference/1)"};
  for (const char* marker : {"- ", "1. ", "* "}) {
    std::string tight;
    std::string loose;
    for (const char* item : items) {
      tight += std::string(marker) + item + "\n";
      loose += std::string(marker) + item + "\n\n";
    }
    const auto paragraphs = [](const std::string& text) {
      std::vector<std::string> html;
      for (const auto& block : markdownBlocks(text)) {
        if (block.kind == Kind::paragraph) html.push_back(block.html);
      }
      return html;
    };
    const auto tightHtml = paragraphs(tight);
    EXPECT_EQ(tightHtml, paragraphs(loose)) << marker;
    ASSERT_EQ(tightHtml.size(), 3u);
    for (const std::string& html : tightHtml) EXPECT_TRUE(AgentClosedMarkdown::paintedRuns(html)) << html;
  }
  // A nested tight list, and a paragraph outside lists, are as before.
  const auto nested = markdownBlocks("- a\n  - `x/y.c`\n");
  EXPECT_EQ(nested.back().html, "<p><code>x/y.c</code></p>\n");
  EXPECT_EQ(markdownBlocks("`plain`")[0].html, "<p><code>plain</code></p>\n");
}

TEST(MarkdownBlocks, DeepNestingIsFlattenedWithoutRecursion) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "> ";
  deep += "bottom";
  const auto blocks = markdownBlocks(deep);
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.back().runs.size(), 1u);
  EXPECT_EQ(blocks.back().runs[0].text, "bottom");
  EXPECT_EQ(blocks.back().depth, kMaxNesting + 1);
}

TEST(CmarkTree, ComparesContentNotSource) {
  EXPECT_TRUE(CmarkTree("*a*  \n\n\n- x").sameContent(CmarkTree("_a_\n\n* x")));
  EXPECT_FALSE(CmarkTree("*a*").sameContent(CmarkTree("**a**")));
  EXPECT_FALSE(CmarkTree("[a](u)").sameContent(CmarkTree("[a](v)")));
  const CmarkTree one("# t\n");
  const CmarkTree two("body\n");
  EXPECT_TRUE(CmarkTree::sameContent({&one, &two}, CmarkTree("# t\nbody")));
  EXPECT_FALSE(CmarkTree::sameContent({&one}, CmarkTree("# t\nbody")));
  EXPECT_EQ(CmarkTree("a <b>x</b>").plainText(), "a x\n");
}

// A short text is parsed into memory of its tree's own, a long one in the
// heap: both read the same, the cells moved out of a table and the nodes
// made afterwards (iterators, a cell's paragraph) included, and a tree
// outlives the text and stays whole when moved.
TEST(CmarkTree, ReadsTheSameInItsOwnMemoryAndInTheHeap) {
  const std::string head =
      "| a | *b* |\n| --- | --- |\n| `c` | [d](https://e.com) |\n\n> quote with **strong** and ~~gone~~ https://f.com\n\n"
      "- [x] done\n- item\n\n```cpp\ncode\n```\n\n";
  std::string tail;
  while (tail.size() < 300 * 1024) tail += "More text of the reply with *emphasis* in it.\n\n";
  const std::vector<MarkdownBlock> shortBlocks = markdownBlocks(head);
  const std::vector<MarkdownBlock> longBlocks = markdownBlocks(head + tail);
  ASSERT_GT(longBlocks.size(), shortBlocks.size());
  for (std::size_t i = 0; i < shortBlocks.size(); ++i) {
    EXPECT_EQ(shortBlocks[i].kind, longBlocks[i].kind) << i;
    EXPECT_EQ(shortBlocks[i].html, longBlocks[i].html) << i;
    EXPECT_EQ(shortBlocks[i].runs, longBlocks[i].runs) << i;
    EXPECT_EQ(shortBlocks[i].code, longBlocks[i].code) << i;
    EXPECT_EQ(shortBlocks[i].tableMarkdown, longBlocks[i].tableMarkdown) << i;
  }
  const auto shortCells = tableCells(head);
  const auto longCells = tableCells(head + tail);
  ASSERT_EQ(shortCells.size(), 2u);
  ASSERT_EQ(shortCells.size(), longCells.size());
  for (std::size_t row = 0; row < shortCells.size(); ++row) {
    ASSERT_EQ(shortCells[row].size(), longCells[row].size());
    for (std::size_t cell = 0; cell < shortCells[row].size(); ++cell) {
      EXPECT_EQ(shortCells[row][cell].html, longCells[row][cell].html);
      EXPECT_EQ(shortCells[row][cell].runs, longCells[row][cell].runs);
    }
  }
  std::string text = head;
  CmarkTree tree(text);
  text.assign(text.size(), 'x');
  CmarkTree moved = std::move(tree);
  EXPECT_EQ(moved.html(), CmarkTree(head).html());
  EXPECT_TRUE(moved.sameContent(CmarkTree(head)));
  EXPECT_EQ(CmarkTree(head + tail).plainText().substr(0, 40), moved.plainText().substr(0, 40));
}

// A table whose cells run past the limit is parsed without its rows past
// what the limit holds whole (at least one), and its block is written out
// with them as written; every other text, and every other block, reads as
// the whole text's parse. At a limit of 6, two columns keep two body rows.
TEST(CmarkTree, ALongTablesRowsPastTheLimitStayOutOfTheTree) {
  const std::string rows = "| 1 | 2 |\n| 3 | 4 |\n| 5 | 6 |\n| 7 | 8 |\n";
  struct Case {
    const char* name;
    std::string text;
    bool cut;  // the parse holds no "7"
    std::optional<std::string> table;  // the table block, where it differs from the whole parse's
  };
  const std::vector<Case> cases = {
      {"at the limit", "| a | b |\n|---|---|\n| 1 | 2 |\n| 7 | 8 |\n", false, {}},
      {"at the top level", "Intro\n| a | b |\n|---|:-:|\n" + rows + "\nafter\n", true, {}},
      {"one row kept of a wide table", "| a | b | c | d |\n|---|---|---|---|\n| 1 | 2 | 3 | 4 |\n| 7 | 8 | 9 | 0 |\n",
       true, {}},
      {"in a quote", "> | a | b |\n> |---|---|\n> | 1 | 2 |\n> | 3 | 4 |\n> | 5 | 6 |\n> | 7 | 8 |\n> after\n", true,
       {}},
      {"in a list item", "- | a | b |\n  |---|---|\n  | 1 | 2 |\n  | 3 | 4 |\n  | 7 | 8 |\n  | 5 | 6 |\n- next\n", true,
       {}},
      {"in a quote in an item", "1. x\n\n   > | a | b |\n   > | - | - |\n   > | 1 | 2 |\n   > | 3 | 4 |\n   > | 7 | 8 |\n",
       true, {}},
      {"a line without a pipe still a row", "| a | b |\n|---|---|\n" + rows + "bar\nbaz\n", true, {}},
      {"a short row among them", "| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n| 7 | 8 |\n| 9 |\n| 5 | 6 |\n", true, {}},
      // A row that the two splits might read apart, or that cmark-gfm reads
      // otherwise than as written, ends what is cut.
      {"escaped pipes", "| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n| 5 \\| 6 | x |\n| 7 | 8 |\n", false, {}},
      {"a tab before a row", "| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\t| 5 | 6 |\n| 7 | 8 |\n", false, {}},
      {"a control character in a row", "| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n| 5\x01 | 6 |\n| 7 | 8 |\n", false,
       {}},
      {"carriage returns", "| a | b |\r\n|---|---|\r\n| 1 | 2 |\r\n| 3 | 4 |\r\n| 5 | 6 |\r\n| 7 | 8 |\r\n", false, {}},
      {"a header of other cells", "| a |\n|---|---|\n" + rows, false, {}},
      {"a code span's pipe, read apart", "| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n| `5 | 6` |\n| 7 | 8 |\n", false,
       {}},
      {"a fence's likeness of a table", "```\n| a | b |\n|---|---|\n" + rows + "```\n", false, {}},
      {"an indented likeness", "    | a | b |\n    |---|---|\n    " + std::string("| 1 | 2 |\n    | 3 | 4 |\n    | 7 | 8 |\n"),
       false, {}},
      {"rows written unlike cmark-gfm writes them", "| a | b |\n|---|---|\n|1|2|\n|3|4|\n|5|6|  \n|7|8|\n", true,
       "| a | b |\n| --- | --- |\n| 1 | 2 |\n| 3 | 4 |\n|5|6|\n|7|8|\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CmarkTree cut = CmarkTree::withinCells(c.text, 6);
    EXPECT_EQ(cut.commonmark().find('7') == std::string::npos, c.cut) << cut.commonmark();
    std::vector<MarkdownBlock> expected = markdownBlocks(CmarkTree(c.text));
    if (c.table) {
      for (MarkdownBlock& block : expected) {
        if (block.kind == Kind::table) block.tableMarkdown = *c.table;
      }
    }
    EXPECT_EQ(markdownBlocks(cut), expected);
  }
  // What is taken out, and where the parse's text goes on.
  const LongTables taken = LongTables::cut("> | a | b |\n> |---|---|\n> | 1 | 2 |\n> | 3 | 4 |\n> | 5 | 6 |\n>\n| c |\n|-|\n| 1 |\n", 6);
  EXPECT_EQ(taken.text, "> | a | b |\n> |---|---|\n> | 1 | 2 |\n> | 3 | 4 |\n>\n| c |\n|-|\n| 1 |\n");
  EXPECT_EQ(taken.tails, (std::vector<LongTables::Tail>{{4, 2, 2, "| 5 | 6 |\n"}}));
}

}  // namespace markdown_blocks_test
