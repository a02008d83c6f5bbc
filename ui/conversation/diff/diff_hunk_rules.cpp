#include "ui/conversation/diff/diff_hunk_rules.h"

#include <algorithm>

#include "diff/diff_view.h"

namespace varn::ui::conversation {

LocalizedText DiffHunkRules::rangeTitle(const diff::UnifiedDiffPresentation::Hunk& hunk) {
  if (hunk.lines.lower == hunk.lines.upper) return {"diffviewer.line", {hunk.lines.lower}};
  return {"diffviewer.lines", {hunk.lines.lower, hunk.lines.upper}};
}

double DiffHunkRules::gutterWidth(const diff::UnifiedDiffPresentation::Hunk& hunk, double codeSize,
                                  double minimumGutter) {
  std::int64_t largest = 0;
  for (const auto& row : hunk.rows) {
    if (row.number) largest = std::max(largest, *row.number);
  }
  int digits = 1;
  for (std::int64_t n = largest; n >= 10; n /= 10) ++digits;
  return std::max(minimumGutter, (digits * 0.65 + 0.8) * codeSize);
}

std::string DiffHunkRules::displayedText(const diff::UnifiedDiffPresentation::Row& row,
                                         bool differentiateWithoutColor) {
  using Kind = diff::UnifiedDiffPresentation::Row::Kind;
  if (differentiateWithoutColor && row.kind == Kind::added) return "+ " + row.text;
  if (differentiateWithoutColor && row.kind == Kind::removed) return "- " + row.text;
  return row.text.empty() ? std::string(" ") : row.text;
}

std::string_view DiffHunkRules::fileName(std::string_view path) { return diff::DiffView::basename(path); }

}  // namespace varn::ui::conversation
