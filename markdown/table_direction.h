#pragma once
// Which way a table of agent prose reads: its columns laid out from the
// left or from the right, and its cells aligned to that side. The first
// of these that has a direction decides:
//
// | looked at | its direction |
// | --- | --- |
// | the table's cells, row by row from the header, each from its first column | its first letter of a strong direction, code left out |
// | the nearest paragraph before the table in its text | the paragraph's |
// | the nearest paragraph after it | the paragraph's |
// | the views | their layout direction |
//
// A column's alignment is to the table's start or end, as a reader of its
// script sees the separator written: `:---` at the start (the colon stands
// on the right of a source line read right to left), `---:` at the end,
// `:---:` in the middle. Pure functions; thread-safe.

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "markdown/markdown_table.h"
#include "markdown/paint_runs.h"

namespace varn::markdown {

enum class TextDirection { none, leftToRight, rightToLeft };

// The direction of the first letter of a strong direction in `text`
// (UTF-8; the bidirectional classes L, R and AL), what an isolate holds
// (U+2066 to U+2068 up to its U+2069) left out as the rules of
// bidirectional text leave it; none where it holds none. An invalid byte
// is U+FFFD, which has none.
TextDirection firstStrongDirection(std::string_view text);

// The direction of a cell's runs: their first strong letter, code left
// out (code reads left to right in an isolate of its own in any paragraph).
TextDirection runsDirection(const std::vector<PaintRun>& runs);

enum class CellSide { left, middle, right };

namespace TableDirection {

// The direction of a table's own letters: that of the first of its
// `count` cells, row by row, that has one; `cell(i)` gives the runs of
// cell i, read only as far as the rule looks (the header's first cell
// decides most tables).
TextDirection ofCells(std::size_t count, const std::function<std::vector<PaintRun>(std::size_t)>& cell);

// Which way a table reads, by the rule above: `own` its letters',
// `before` and `after` the nearest paragraphs', `viewsRightToLeft` the
// views' layout direction.
bool rightToLeft(TextDirection own, TextDirection before, TextDirection after, bool viewsRightToLeft);

// The side a column's cells stand at in a table that reads right to left
// or not.
CellSide side(MarkdownTable::Alignment alignment, bool rightToLeft);

}  // namespace TableDirection

}  // namespace varn::markdown
