/*
 * Small text helpers for replacing, cutting, splitting, parsing and trimming. The functions
 * returning string_view borrow from their argument, which must outlive the result.
 */
#include "bridges/paseo/wire/paseo_text.h"

#include <charconv>

#include "support/text.h"

namespace varn::paseo {

// The search resumes behind each match in the source, so inserted text is not scanned again: "aaa"
// with "aa" to "b" gives "ba". `from` must not be empty, or the position would never advance.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t found = text.find(from, start);
    if (found == std::string_view::npos) break;
    out.append(text.substr(start, found - start));
    out.append(to);
    start = found + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// A character takes at least one byte, so a text with no more bytes than `characters` already
// fits.
std::string_view prefixCharacters(std::string_view text, std::size_t characters) {
  // Most texts are far shorter in bytes than the cut: no segmentation needed.
  if (text.size() <= characters) return text;
  return support::graphemePrefix(text, characters);
}

// With separator "#", "a#b#c" gives "a" and "b#c", "##a#b" gives "a" and "b", and "a#" just "a".
// An empty text or one made only of separators gives no pieces.
std::vector<std::string_view> splitOnceDroppingEmpty(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t found = text.find(separator, start);
    if (found == std::string_view::npos) break;
    if (found > start) {
      pieces.push_back(text.substr(start, found - start));
      start = found + separator.size();
      break;
    }
    start = found + separator.size();  // an empty piece is skipped
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

// The sign is taken off first because from_chars refuses a leading "+"; the digit check then
// rejects "+-5" and spaces. Values outside int64 give nullopt, such as 9223372036854775808, though
// its negative parses.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse the magnitude with the sign so that INT64_MIN stays in range.
  std::string signedText;
  if (negative) signedText.push_back('-');
  signedText.append(text);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
  if (error != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
  return value;
}

// Absent, empty and blank texts all become nullopt.
std::optional<std::string> nonEmptyTrimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = support::trimWhitespaceAndNewlines(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace varn::paseo
