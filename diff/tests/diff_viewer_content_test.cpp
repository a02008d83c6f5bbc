// The diff viewer's bounds on what one file card shows: its patch texts'
// bytes and lines together, a last line without a line feed counted too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/diff_viewer_content.h"

namespace diff_viewer_content_test {

using varn::diff::DiffViewerSheet;

std::string lines(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "+\n";
  return out;
}

TEST(DiffViewerSheet, BoundsWhatOneCardShows) {
  constexpr std::size_t maxLines = DiffViewerSheet::maxPatchLines;
  constexpr std::size_t maxBytes = DiffViewerSheet::maxPatchBytes;
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    bool tooLarge;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, false},
      {"at the line bound", {lines(maxLines)}, false},
      {"one line past it", {lines(maxLines + 1)}, true},
      {"a last line without a line feed counts", {lines(maxLines) + "x"}, true},
      {"the texts' lines add up", {lines(maxLines / 2), lines(maxLines / 2 + 1)}, true},
      {"at the byte bound", {std::string(maxBytes, 'x')}, false},
      {"one byte past it", {std::string(maxBytes + 1, 'x')}, true},
      {"the texts' bytes add up", {std::string(maxBytes / 2, 'x'), std::string(maxBytes / 2 + 1, 'x')}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(DiffViewerSheet::isTooLarge(c.texts), c.tooLarge) << c.name;
}

}  // namespace diff_viewer_content_test
