#pragma once
// The two forms of the cursor the thread store hands out for the next older
// page of a transcript (`TimelineCursor::opaque`):
//
//   position cursor  "p:" <scope> ":" <value in decimal>   e.g. "p:s1:42"
//                    ... ":r" <local row id in decimal>     e.g. "p:s1:42:r17"
//   row cursor       "r" <local row id in decimal>          e.g. "r17"
//
// A position cursor names the first row of its page by position; where an
// older row shares that position it also names the row's id, so that the
// next page ends just before that very row instead of before every row of
// the position. A scope may itself contain ":", so a position cursor is read
// from its end: a last part "r" and digits is the row id, then the value.
// Callers hand cursors back unchanged; anything that is not one of the forms
// reads as no cursor (the page query answers `invalidCursor`). Pure
// functions; they never throw.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace varn::session {

struct PositionCursor {
  PositionCursor() = default;
  PositionCursor(std::string scope_, std::int64_t value_, std::optional<std::int64_t> rowID_ = std::nullopt)
      : scope(std::move(scope_)), value(value_), rowID(rowID_) {}
  std::string scope;
  std::int64_t value = 0;
  // The first row of the page among those that share the position.
  std::optional<std::int64_t> rowID;
  friend bool operator==(const PositionCursor&, const PositionCursor&) = default;
};

struct RowCursor {
  std::int64_t rowID = 0;
  friend bool operator==(const RowCursor&, const RowCursor&) = default;
};

using TranscriptCursor = std::variant<PositionCursor, RowCursor>;

// Cursors longer than this are not ours.
inline constexpr std::size_t kMaxTranscriptCursorBytes = 16384;

std::string formatPositionCursor(std::string_view scope, std::int64_t value,
                                 std::optional<std::int64_t> rowID = std::nullopt);
std::string formatRowCursor(std::int64_t rowID);

// The cursor of either form, or no value. `isPositionForm` / `isRowForm`
// tell which form the text claims to be (by its prefix) even when it does
// not parse.
std::optional<TranscriptCursor> parseTranscriptCursor(std::string_view text);
inline bool isPositionForm(std::string_view text) { return text.starts_with("p:"); }
inline bool isRowForm(std::string_view text) { return text.starts_with("r"); }

// A non-empty decimal 64-bit integer with an optional sign, nothing else.
std::optional<std::int64_t> parseDecimalInt64(std::string_view text);

}  // namespace varn::session
