/*
 * Reads pipe-table text into headers, alignments and rows, and computes the grid those cells are
 * drawn in. Both parsing entry points split lines through the same `cells` helper, so the count
 * `rowCells` reports is the count `parse` compares. The geometry half knows nothing of the text:
 * `measure` asks its callbacks for sizes and lets `widths` spread the spare room, and `place` then
 * turns the stored sizes into rectangles. So `place` needs metrics that `measure` has filled, and
 * both must number the children the same way.
 */
#include "markdown/markdown_table.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "support/text.h"

namespace varn::markdown {

bool operator==(const MarkdownTable&, const MarkdownTable&) = default;

namespace {

// Parallel lists: index i is the same cell in both, so every push or erase has to touch the two
// together.
struct Cells {
  std::vector<std::string> plain;
  std::vector<std::string> markdown;
};

// The cells of one line; no value when a code span stays open.
std::optional<Cells> cells(std::string_view rawLine) {
  const std::string_view line = support::trimWhitespace(rawLine);
  const std::vector<std::string_view> characters = support::graphemes(line);
  Cells out;
  std::string plain;
  std::string markdown;
  std::size_t openSpan = 0;  // backticks of the open code span, 0 for none
  bool endedOnPipe = false;
  const auto endCell = [&] {
    out.plain.emplace_back(support::trimWhitespace(plain));
    out.markdown.emplace_back(support::trimWhitespace(markdown));
    plain.clear();
    markdown.clear();
  };
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const std::string_view c = characters[i];
    endedOnPipe = false;
    // Tested before backticks and pipes, so an escaped one neither opens a span nor splits a cell.
    // A backslash that ends the line has nothing to escape and is kept as ordinary text.
    if (c == "\\" && i + 1 < characters.size()) {
      const std::string_view next = characters[i + 1];
      markdown.append(c).append(next);
      if (next == "|") {
        plain.append(next);
      } else {
        plain.append(c).append(next);
      }
      ++i;
      continue;
    }
    if (c == "`") {
      std::size_t run = 0;
      while (i + run < characters.size() && characters[i + run] == "`") ++run;
      plain.append(run, '`');
      markdown.append(run, '`');
      // Only a run of the same length closes a span: in "``a`|b``" the single backtick leaves the
      // two-backtick span open, so the pipe stays in the cell.
      if (openSpan == 0) {
        openSpan = run;
      } else if (run == openSpan) {
        openSpan = 0;
      }
      i += run - 1;
      continue;
    }
    if (c == "|" && openSpan == 0) {
      endCell();
      endedOnPipe = i + 1 == characters.size();
      continue;
    }
    plain.append(c);
    markdown.append(c);
  }
  if (openSpan != 0) return std::nullopt;
  // A closing pipe has already ended the last cell; ending it again would add an empty one. "a |
  // b" has no such pipe, so "b" is stored here.
  if (!endedOnPipe) endCell();
  // An opening pipe ends an empty cell before the first real one. Just that one goes: "||a|" keeps
  // an empty cell and "a", while a lone "|" is left with no cells.
  if (line.starts_with("|") && !out.plain.empty() && out.plain.front().empty()) {
    out.plain.erase(out.plain.begin());
    out.markdown.erase(out.markdown.begin());
  }
  return out;
}

std::optional<MarkdownTable::Alignment> separatorAlignment(std::string_view cell,
                                                           MarkdownTable::SeparatorSyntax syntax) {
  std::string_view dashes = cell;
  while (!dashes.empty() && dashes.front() == ':') dashes.remove_prefix(1);
  while (!dashes.empty() && dashes.back() == ':') dashes.remove_suffix(1);
  const std::size_t least = syntax == MarkdownTable::SeparatorSyntax::strict ? 3 : 1;
  // Also rejects a cell of colons alone, which would otherwise pass the hyphen test and count as
  // centred.
  if (dashes.size() < least) return std::nullopt;
  if (dashes.find_first_not_of('-') != std::string_view::npos) return std::nullopt;
  const bool starts = cell.starts_with(":");
  const bool ends = cell.ends_with(":");
  if (starts && ends) return MarkdownTable::Alignment::center;
  if (ends) return MarkdownTable::Alignment::trailing;
  // "---" and ":---" both end up here.
  return MarkdownTable::Alignment::leading;
}

}  // namespace

std::optional<MarkdownTable> MarkdownTable::parse(std::string_view text, SeparatorSyntax separatorSyntax) {
  std::vector<std::string_view> lines;
  for (const std::string_view line : support::splitOn(text, '\n')) {
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.size() < 2) return std::nullopt;
  auto header = cells(lines[0]);
  // A header of just "|" has zero cells and is refused here.
  if (!header || header->plain.empty()) return std::nullopt;
  const auto separator = cells(lines[1]);
  if (!separator || separator->plain.size() != header->plain.size()) return std::nullopt;

  MarkdownTable table;
  for (const std::string& cell : separator->plain) {
    const auto alignment = separatorAlignment(cell, separatorSyntax);
    if (!alignment) return std::nullopt;
    table.alignments.push_back(*alignment);
  }
  for (std::size_t i = 2; i < lines.size(); ++i) {
    auto row = cells(lines[i]);
    if (!row || row->plain.size() != header->plain.size()) return std::nullopt;
    table.rows.push_back(std::move(row->plain));
    table.rowMarkdown.push_back(std::move(row->markdown));
  }
  // Moved out only now, because the row loop still compares against the header's cell count.
  table.headers = std::move(header->plain);
  table.headerMarkdown = std::move(header->markdown);
  return table;
}

std::optional<std::size_t> MarkdownTable::rowCells(std::string_view line) {
  const auto row = cells(line);
  return row ? std::optional(row->plain.size()) : std::nullopt;
}

namespace MarkdownTableColumnSizing {

std::vector<double> widths(const std::vector<double>& ideal, std::optional<double> available) {
  if (ideal.empty() || !available || !std::isfinite(*available)) return ideal;
  const double sum = std::accumulate(ideal.begin(), ideal.end(), 0.0);
  // Ideal widths 50 and 100 with 210 available leave 60 spare, so 30 each: 80 and 130. With 120
  // available the negative spare is clamped to 0.
  const double extra = std::max(*available - sum, 0.0) / static_cast<double>(ideal.size());
  std::vector<double> out;
  out.reserve(ideal.size());
  for (const double width : ideal) out.push_back(width + extra);
  return out;
}

}  // namespace MarkdownTableColumnSizing

double MarkdownTableMetrics::width() const { return std::accumulate(columnWidths.begin(), columnWidths.end(), 0.0); }
double MarkdownTableMetrics::height() const { return std::accumulate(rowHeights.begin(), rowHeights.end(), 0.0); }

MarkdownTableMetrics MarkdownTableMetrics::measure(std::size_t columns, std::size_t children,
                                                   const std::function<double(std::size_t)>& idealWidth,
                                                   const std::function<double(std::size_t, double)>& heightAt,
                                                   std::optional<double> available) {
  MarkdownTableMetrics metrics;
  if (columns == 0 || children == 0) return metrics;
  std::vector<double> ideal(columns, 0.0);
  for (std::size_t i = 0; i < children; ++i) ideal[i % columns] = std::max(ideal[i % columns], idealWidth(i));
  // Column widths must be final before the heights are asked for, since each height depends on the
  // width its child gets.
  metrics.columnWidths = MarkdownTableColumnSizing::widths(ideal, available);
  // Rounds up so a partly filled last row counts: 7 children in 3 columns give 3 rows.
  metrics.rowHeights.assign((children + columns - 1) / columns, 0.0);
  for (std::size_t i = 0; i < children; ++i) {
    double& row = metrics.rowHeights[i / columns];
    row = std::max(row, heightAt(i, metrics.columnWidths[i % columns]));
  }
  return metrics;
}

MarkdownTableMetrics::Placement MarkdownTableMetrics::place(std::size_t child, double minX, double minY,
                                                            double boundsWidth, bool rightToLeft) const {
  const std::size_t columns = columnWidths.size();
  if (columns == 0) return {};
  const std::size_t column = child % columns;
  const std::size_t row = child / columns;
  if (row >= rowHeights.size()) return {};
  const double columnStart = std::accumulate(columnWidths.begin(), columnWidths.begin() + column, 0.0);
  const double rowStart = std::accumulate(rowHeights.begin(), rowHeights.begin() + row, 0.0);
  const double width = columnWidths[column];
  // `boundsWidth` matters only when mirrored. With columns 40 and 60 in bounds of 100 from 0,
  // column 1 starts at 40, or at 100 - 40 - 60 = 0 right to left.
  const double x = rightToLeft ? minX + boundsWidth - columnStart - width : minX + columnStart;
  return Placement{x, minY + rowStart, width, rowHeights[row]};
}

}  // namespace varn::markdown
