/*
 * Derives what a hunk or file card shows from numbers and bytes alone: widths come from digit and
 * character counts, so no font is measured here. The functions share no state and can be called in
 * any order.
 */
#include "ui/conversation/diff/diff_hunk_rules.h"

#include <algorithm>

#include "diff/diff_view.h"

namespace varn::ui::conversation {

LocalizedText DiffHunkRules::rangeTitle(const diff::UnifiedDiffPresentation::Hunk& hunk) {
  // Both bounds are inclusive, so equal ones mean a single line.
  if (hunk.lines.lower == hunk.lines.upper) return {"diffviewer.line", {hunk.lines.lower}};
  return {"diffviewer.lines", {hunk.lines.lower, hunk.lines.upper}};
}

double DiffHunkRules::gutterWidth(const diff::UnifiedDiffPresentation::Hunk& hunk, double codeSize,
                                  double minimumGutter) {
  std::int64_t largest = 0;
  for (const auto& row : hunk.rows) {
    if (row.number) largest = std::max(largest, *row.number);
  }
  // Starting at 1 gives a largest number of 0 one digit. For 1234 at a code size of 12 the width
  // is (4 × 0.65 + 0.8) × 12 = 40.8; for 9 it is 17.4, so a minimum of 28 wins.
  int digits = 1;
  for (std::int64_t n = largest; n >= 10; n /= 10) ++digits;
  return std::max(minimumGutter, (digits * 0.65 + 0.8) * codeSize);
}

std::string DiffHunkRules::displayedText(const diff::UnifiedDiffPresentation::Row& row,
                                         bool differentiateWithoutColor) {
  using Kind = diff::UnifiedDiffPresentation::Row::Kind;
  if (differentiateWithoutColor && row.kind == Kind::added) return "+ " + row.text;
  if (differentiateWithoutColor && row.kind == Kind::removed) return "- " + row.text;
  // Marked rows have returned by now; their mark already keeps an empty line from being blank.
  return row.text.empty() ? std::string(" ") : row.text;
}

const char* DiffHunkRules::kindName(diff::UnifiedDiffPresentation::Row::Kind kind) {
  using Kind = diff::UnifiedDiffPresentation::Row::Kind;
  switch (kind) {
    case Kind::context:
      return "context";
    case Kind::added:
      return "added";
    case Kind::removed:
      return "removed";
    case Kind::annotation:
      return "annotation";
  }
  return "context";
}

diff::UnifiedDiffPresentation::Row::Kind DiffHunkRules::rawLineKind(std::string_view line) {
  using Kind = diff::UnifiedDiffPresentation::Row::Kind;
  if (line.starts_with('+')) return Kind::added;
  if (line.starts_with('-')) return Kind::removed;
  return Kind::context;
}

int DiffHunkRules::columns(std::string_view line) {
  int out = 0;
  for (const char c : line) {
    if (c == '\t') {
      // A tab moves on by at least one column: from 3 to 8, and from 8 to 16.
      out = (out / 8 + 1) * 8;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      // Continuation bytes, whose top bits are 10, are skipped, so a two-byte character adds one.
      ++out;
    }
  }
  return out;
}

std::string_view DiffHunkRules::fileName(std::string_view path) { return diff::DiffView::basename(path); }

}  // namespace varn::ui::conversation
