#pragma once
// A Markdown text as the blocks the prose views draw, in document order, read
// from cmark-gfm's tree (safe mode, GFM extensions) with its iterator, never
// by recursion. A paragraph or heading that holds a code span or a link
// carries its own HTML, which the prose painter reads (it draws no other
// block its own way), and every one the runs drawn when the painter
// declines: the same runs
// from the tree itself (text, emphasis, strong, strikethrough, code spans,
// links, line breaks; raw HTML omitted, an image as its text). Containers
// nested deeper than `kMaxNesting` stand as one paragraph of their text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/paint_runs.h"

namespace varn::markdown {

struct MarkdownBlock {
  enum class Kind { paragraph, heading, codeBlock, blockQuote, list, listItem, thematicBreak, table, htmlBlock };

  Kind kind = Kind::paragraph;
  int depth = 0;   // containers around it
  int topLevel = 0;  // the index of the document's top-level block it lies in
  int level = 0;   // a heading's level; a list's or item's nesting, from 1
  bool ordered = false;     // a numbered list, or an item of one
  int listStart = 1;        // a numbered list's first number
  int itemNumber = 0;       // an item's number in a numbered list
  char delimiter = '.';     // what follows a numbered list's numbers: '.' or ')'
  bool tight = false;       // a list without blank lines between its items
  std::optional<bool> taskChecked;  // a task-list item
  std::string html;                 // a paragraph's or heading's HTML, "<p>" also in a tight list;
                                    // empty for one without code spans and links
  std::vector<PaintRun> runs;       // a paragraph's or heading's runs
  std::string code;                 // a code block's text; an HTML block's omitted literal stays empty
  std::optional<std::string> language;  // a fenced code block's whole info string
  std::string tableMarkdown;        // a table written out again as Markdown
  friend bool operator==(const MarkdownBlock&, const MarkdownBlock&) = default;
};

inline constexpr int kMaxNesting = 64;

class CmarkTree;

std::vector<MarkdownBlock> markdownBlocks(std::string_view markdown);
// The same of a text parsed already.
std::vector<MarkdownBlock> markdownBlocks(const CmarkTree& tree);
// The same, the tree taken apart as its blocks are read: each top-level
// block's nodes are freed once read, so that a long reply's blocks and its
// whole tree are never held at once. The tree is left without blocks.
std::vector<MarkdownBlock> markdownBlocks(CmarkTree&& tree);

// The cells of the first top-level table of `markdown`, row by row (the
// header first), as cmark-gfm reads them: each row as wide as the header
// (short rows padded with empty cells, extra cells dropped), each cell its
// inline content only, as a paragraph (its HTML a paragraph's, for the
// painter). No rows when the text holds no table.
std::vector<std::vector<MarkdownBlock>> tableCells(std::string_view markdown);

// A table cell's Markdown text (a MarkdownTable cell, its escapes as written)
// as cmark-gfm reads a cell: inline content only, so "-", "1." or "---" stay
// as written, and the table's own "\|" a pipe, also in a code span. It is
// read as the one header cell of a table of its own (`oneCellTable`).
MarkdownBlock tableCellBlock(std::string_view cellMarkdown);
// That table: "| ", the text with a backslash before each pipe that has
// none and its line breaks as spaces, " |", and a delimiter row.
std::string oneCellTable(std::string_view cellMarkdown);

// The runs of text whose inline Markdown is read on its own (one block, as a
// table cell's text is).
std::vector<PaintRun> inlineRuns(std::string_view markdown);

}  // namespace varn::markdown
