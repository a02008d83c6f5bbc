#pragma once
// One file's patch text in the unified diff format, parsed for display: the
// header lines before the first hunk and the hunks with numbered rows.
//
// `parse` is strict: it accounts for every line of the text or gives no
// value, and callers then show the text raw. A hunk's body must hold exactly
// as many old-side and new-side lines as its header announces. Pure; safe on
// any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::diff {

struct UnifiedDiffPresentation {
  struct Row {
    enum class Kind { context, added, removed, annotation };
    // The gutter number: the new file's for context and added rows, the old
    // file's for removed rows, none for annotations.
    std::optional<std::int64_t> number;
    std::string text;  // the line without its marker (two characters for annotations)
    Kind kind = Kind::context;
    friend bool operator==(const Row& a, const Row& b);
  };

  // A closed range of line numbers.
  struct LineSpan {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    friend bool operator==(const LineSpan&, const LineSpan&) = default;
  };

  struct Hunk {
    // The new file's lines; the old file's for a hunk with an empty new
    // range (it adds nothing).
    LineSpan lines;
    // What follows the closing "@@" and a space (possibly empty); none when
    // the header ends at the closing marker.
    std::optional<std::string> context;
    std::vector<Row> rows;
    std::int64_t additions = 0;
    std::int64_t deletions = 0;
    friend bool operator==(const Hunk& a, const Hunk& b);
  };

  std::vector<std::string> metadata;  // header lines before the first hunk, git's own file headers left out
  std::vector<Hunk> hunks;           // never empty

  friend bool operator==(const UnifiedDiffPresentation& a, const UnifiedDiffPresentation& b);

  // The parsed text, or no value when any line does not fit.
  static std::optional<UnifiedDiffPresentation> parse(std::string_view text);

  // Sums over the hunks.
  std::int64_t additions() const;
  std::int64_t deletions() const;
};

}  // namespace varn::diff
