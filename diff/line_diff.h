#pragma once
// Line and character differences between two texts.
//
// `changedLines` finds the lines removed from the old text and added in the
// new one with Myers' greedy O(ND) algorithm, in one fixed way, so that the
// choice among several shortest edit scripts is always the same. Its search
// costs time in proportion to (n + m) · D and keeps one row of furthest
// points per pass (about D² / 2 numbers), which for two texts of a few
// thousand different lines is hundreds of megabytes: callers that diff text
// from agents pass `Bounds`, which refuse the diff before or while it grows
// past them, and a stop token, so the work can run off the interface thread
// and be abandoned.
//
// Lines are cut at line feeds after each CR LF became one line feed (a line
// feed directly after a carriage return stays inside its line) and compared
// under canonical equivalence. Characters are extended grapheme clusters,
// compared the same way.
//
// Pure functions; safe on any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace varn::diff {

struct LineDiff {
  enum class Kind { removed, added };

  struct Change {
    Kind kind = Kind::removed;
    std::optional<std::int64_t> oldIndex;  // 0-based line of the old text; removals only
    std::optional<std::int64_t> newIndex;  // 0-based line of the new text; additions only
    std::string text;                      // the line without its line feed

    friend bool operator==(const Change& a, const Change& b);
  };

  // A half-open range of character positions within one line.
  struct CharacterRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    friend bool operator==(const CharacterRange&, const CharacterRange&) = default;
  };

  // The changed middle of a line pair; at least one side is present.
  struct ChangedRanges {
    std::optional<CharacterRange> removed;  // in the old line
    std::optional<CharacterRange> added;    // in the new line
    friend bool operator==(const ChangedRanges&, const ChangedRanges&) = default;
  };

  // How far a bounded diff may go.
  struct Bounds {
    std::size_t maxLines = 0;         // old lines plus new lines
    std::size_t maxEditDistance = 0;  // removals plus additions
  };

  enum class Outcome { done, tooLarge, cancelled };

  struct Result {
    Outcome outcome = Outcome::done;
    std::vector<Change> changes;  // only for `done`
  };

  // The changes that turn `oldText` into `newText`, sorted by position (a
  // removal by its old index, an addition by its new index, the removal
  // first at equal keys). Empty when the two have equal line lists. No limit.
  static std::vector<Change> changedLines(std::string_view oldText, std::string_view newText);

  // The same within `bounds`: `tooLarge` when the texts hold more lines, or
  // need more edits, than allowed; `cancelled` once `stop` is requested (it
  // is checked between the passes of the search).
  static Result changedLines(std::string_view oldText, std::string_view newText, const Bounds& bounds,
                             std::stop_token stop = {});

  // The changed middle of two single lines: common prefix and suffix (the
  // suffix never overlapping the prefix) left out; no value for equal lines.
  static std::optional<ChangedRanges> changedRanges(std::string_view oldLine, std::string_view newLine);
};

}  // namespace varn::diff
