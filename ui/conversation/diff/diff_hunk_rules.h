#pragma once
// The diff viewer's hunk and file-card arithmetic: a hunk's range title, the
// width of its line-number gutter, the text a code row displays, a line's
// kind and width, and the names a file card shows. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "diff/unified_diff_presentation.h"
#include "ui/conversation/localized_text.h"

namespace varn::ui::conversation {

struct DiffHunkRules {
  // "diffviewer.line" for a hunk of one line, else "diffviewer.lines".
  static LocalizedText rangeTitle(const diff::UnifiedDiffPresentation::Hunk& hunk);
  // max(minimumGutter, (digits × 0.65 + 0.8) × codeSize) for the hunk's
  // largest row number (0 when no row has one).
  static double gutterWidth(const diff::UnifiedDiffPresentation::Hunk& hunk, double codeSize, double minimumGutter);
  // "+ " or "- " before the text when colour must not carry the meaning; a
  // single space for an empty line so it keeps its height.
  static std::string displayedText(const diff::UnifiedDiffPresentation::Row& row, bool differentiateWithoutColor);
  // A row kind's name as the views read it ("context", "added", "removed",
  // "annotation").
  static const char* kindName(diff::UnifiedDiffPresentation::Row::Kind kind);
  // A line of text that did not parse is coloured by its first byte.
  static diff::UnifiedDiffPresentation::Row::Kind rawLineKind(std::string_view line);
  // The characters of a line as a monospaced font lays them out, about: a tab
  // to the next multiple of eight, a UTF-8 sequence one.
  static int columns(std::string_view line);
  // The last component of a path, empty ones dropped; the whole path when none.
  static std::string_view fileName(std::string_view path);
};

}  // namespace varn::ui::conversation
