#pragma once
// The rules of the diff view of one file edit: its created style, counts,
// size limits, unified listing and inline highlights.
//
// The listing comes from the edit's text before and after the change (a
// line diff) where both are known, else from its unified patch line by
// line. Agents' edits can be large: besides the view's own limits (200,000
// bytes of text, 5,000 counted lines), the line diff is bounded by
// `lineDiffBounds` (blank lines count, and so does the edit distance), and a
// diff past them shows as too large. `present` computes everything the view
// shows, off the interface thread, with a stop token.
//
// Pure; safe on any thread.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "diff/line_diff.h"

namespace varn::domain {
struct FileEditPart;
}

namespace varn::diff {

struct DiffView {
  // Text limits of the listing.
  static constexpr std::size_t maxTextBytes = 200'000;
  static constexpr std::int64_t maxListedLines = 5'000;
  // Limits of the line diff behind the listing: lines of both texts
  // together, and removals plus additions. Past them the search would keep
  // too much (about D² / 2 numbers) or take too long.
  static constexpr LineDiff::Bounds lineDiffBounds{20'000, 3'000};

  struct UnifiedDiffRow {
    enum class Kind { context, removed, added };
    std::optional<std::int64_t> oldNumber;  // 1-based; none for added rows and rows of a patch
    std::optional<std::int64_t> newNumber;  // 1-based; none for removed rows and rows of a patch
    std::string text;
    Kind kind = Kind::context;
    friend bool operator==(const UnifiedDiffRow& a, const UnifiedDiffRow& b);
  };

  // The created style: an added file that has its new text, no old text and
  // no reported deletions.
  static bool showsCreation(const domain::FileEditPart& part);

  // The number of line feeds, plus one for a last line without one.
  static std::int64_t fileLineCount(std::string_view text);

  // The size limits, tested before any row is built.
  static bool isOversized(const domain::FileEditPart& part, bool showsCreation);

  enum class RowsOutcome { rows, noTexts, tooLarge, cancelled };
  struct Rows {
    RowsOutcome outcome = RowsOutcome::rows;
    std::vector<UnifiedDiffRow> rows;
  };

  // Every old line once (context or removed) and every new line once
  // (context or added), in order; a line changed in place shows as its
  // removed row directly before its added row.
  static Rows unifiedRows(std::optional<std::string_view> before, std::optional<std::string_view> after,
                          std::stop_token stop = {});

  // One row per line of a patch: the git file headers before a file's first
  // hunk are left out, a "+", "-" or " " line loses its marker and takes its kind,
  // any other line (a hunk header, a note) is context as it stands. Inside a
  // hunk "--- x" is a removed line.
  static std::vector<UnifiedDiffRow> patchRows(std::string_view patch);

  // The changed characters of a removed or added row against its neighbour
  // of the other kind, as offsets into the row's text.
  static std::optional<LineDiff::CharacterRange> inlineHighlightOffsets(const UnifiedDiffRow& row,
                                                                        const UnifiedDiffRow* paired);

  // The neighbour a row is compared with: the next row for a removed row,
  // the previous one for an added row, none for context.
  static const UnifiedDiffRow* pairedRow(const std::vector<UnifiedDiffRow>& rows, std::size_t index);

  // The drawn line: a marker by kind (" ", "-", "+") and the row's text.
  static std::string drawnLine(const UnifiedDiffRow& row);

  // The last non-empty component of the path; the whole path when none.
  static std::string_view basename(std::string_view path);

  enum class Content { tooLarge, creation, listing, expandNote };

  struct Presentation {
    Content content = Content::expandNote;
    std::vector<UnifiedDiffRow> rows;  // for `listing`
    std::int64_t additions = 0;        // the part's count, else the computed one
    std::int64_t deletions = 0;
    // The statistics show (the created style always shows both counts).
    bool showsStats() const;
    bool creation = false;
  };

  // What the view shows for `part`; no value once `stop` is requested.
  static std::optional<Presentation> present(const domain::FileEditPart& part, bool showsCreation,
                                             std::stop_token stop = {});
};

}  // namespace varn::diff
