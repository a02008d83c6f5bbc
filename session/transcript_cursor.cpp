/*
 * Writes and reads the two text cursors. The format functions build text that
 * parseTranscriptCursor takes apart again, and both kinds of numbers go through parseDecimalInt64,
 * so a bad number turns the whole cursor into no value.
 */
#include "session/transcript_cursor.h"

#include <charconv>

namespace varn::session {

std::string formatPositionCursor(std::string_view scope, std::int64_t value, std::optional<std::int64_t> rowID) {
  std::string text = "p:";
  text.append(scope);
  text.push_back(':');
  text.append(std::to_string(value));
  if (rowID) {
    text.append(":r");
    text.append(std::to_string(*rowID));
  }
  return text;
}

std::string formatRowCursor(std::int64_t rowID) { return "r" + std::to_string(rowID); }

std::optional<std::int64_t> parseDecimalInt64(std::string_view text) {
  if (text.starts_with('+')) {
    // std::from_chars takes a minus sign but no plus, so a plus is stripped here; the check after
    // it keeps "+-5" from reading as -5.
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  if (text.empty() || text == "-") return std::nullopt;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [next, error] = std::from_chars(text.data(), end, value);
  // Overflow sets the error, and "42x" stops before the end; both give no value.
  if (error != std::errc() || next != end) return std::nullopt;
  return value;
}

std::optional<TranscriptCursor> parseTranscriptCursor(std::string_view text) {
  if (text.size() > kMaxTranscriptCursorBytes) return std::nullopt;
  if (isPositionForm(text)) {
    std::string_view rest = text.substr(2);
    std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::optional<std::int64_t> rowID;
    if (rest.substr(colon + 1).starts_with('r')) {
      rowID = parseDecimalInt64(rest.substr(colon + 2));
      if (!rowID) return std::nullopt;
      // For "p:a:b:42:r17" this leaves "a:b:42", so the next search from the end finds the value
      // 42 and the scope "a:b".
      rest = rest.substr(0, colon);
      colon = rest.rfind(':');
      if (colon == std::string_view::npos) return std::nullopt;
    }
    const auto value = parseDecimalInt64(rest.substr(colon + 1));
    if (!value) return std::nullopt;
    return PositionCursor{std::string(rest.substr(0, colon)), *value, rowID};
  }
  if (isRowForm(text)) {
    const auto rowID = parseDecimalInt64(text.substr(1));
    if (!rowID) return std::nullopt;
    return RowCursor{*rowID};
  }
  return std::nullopt;
}

}  // namespace varn::session
