#pragma once
// Pipe tables of GitHub-flavoured Markdown, parsed into headers, column
// alignments and rows so that the views draw tables with their own grid. The
// parser is strict: one line out of shape fails the whole table, which the
// caller then draws some other way. Each cell is kept twice: as plain text
// (an escaped pipe "\|" read as "|") and as Markdown source (every escape as
// written, for a renderer to resolve); both trimmed. Pure functions.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::markdown {

struct MarkdownTable {
  enum class Alignment { leading, center, trailing };
  enum class SeparatorSyntax {
    strict,  // at least three hyphens per separator cell
    gfm,     // at least one, as GitHub-flavoured Markdown allows
  };

  std::vector<std::string> headers;  // plain text
  std::vector<Alignment> alignments;  // one per column
  std::vector<std::vector<std::string>> rows;  // plain text; as many cells as headers
  std::vector<std::string> headerMarkdown;
  std::vector<std::vector<std::string>> rowMarkdown;

  // No value unless the text is one complete table: a header line, a
  // separator line with as many cells, and rows with as many cells. Empty
  // lines are ignored; leading and trailing pipes are optional; a pipe inside
  // a code span does not split a cell, and a code span left open fails.
  static std::optional<MarkdownTable> parse(std::string_view text,
                                            SeparatorSyntax separatorSyntax = SeparatorSyntax::strict);
  // The cells `parse` reads in one row line; no value when a code span
  // stays open.
  static std::optional<std::size_t> rowCells(std::string_view line);

  friend bool operator==(const MarkdownTable&, const MarkdownTable&);
};

// Column widths of a table laid out by its content.
namespace MarkdownTableColumnSizing {

// Every column gets its ideal width plus an equal share of the spare width;
// no column becomes narrower than its ideal width, so a table wider than the
// space overflows it. Without a finite available width the ideal widths stand.
std::vector<double> widths(const std::vector<double>& ideal, std::optional<double> available);

}  // namespace MarkdownTableColumnSizing

// The grid of a table laid out by its content: children in row-major order,
// child i in column i % columns and row i / columns.
struct MarkdownTableMetrics {
  std::vector<double> columnWidths;
  std::vector<double> rowHeights;
  double width() const;
  double height() const;

  // `idealWidth(i)` is child i's width when nothing is proposed;
  // `heightAt(i, w)` its height at width w.
  static MarkdownTableMetrics measure(std::size_t columns, std::size_t children,
                                      const std::function<double(std::size_t)>& idealWidth,
                                      const std::function<double(std::size_t, double)>& heightAt,
                                      std::optional<double> available);

  struct Placement {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Placement&, const Placement&) = default;
  };
  // Where child i goes inside bounds starting at (minX, minY) of the given
  // width; right-to-left mirrors the columns.
  Placement place(std::size_t child, double minX, double minY, double boundsWidth, bool rightToLeft) const;
};

}  // namespace varn::markdown
