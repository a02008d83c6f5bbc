#pragma once
// A range of composer text, counted in UTF-16 code units as a platform string
// range is (location and length, both signed). Positions from the composer are
// converted to byte offsets here, at the boundary; a range that is negative,
// runs past the end or splits a surrogate pair gives no byte range.

#include <cstdint>
#include <optional>
#include <string_view>

#include "domain/value_semantics.h"
#include "support/utf8.h"

namespace varn::domain {

struct TextRange {
  std::int64_t location = 0;
  std::int64_t length = 0;

  std::int64_t end() const { return location + length; }

  friend bool operator==(const TextRange& a, const TextRange& b);
  template <class Self = TextRange>
  static auto valueFields() {
    return support::FieldTable{support::field("location", &Self::location),
                               support::field("length", &Self::length)};
  }
};

// The length of `text` in UTF-16 code units.
inline std::int64_t utf16Size(std::string_view text) { return static_cast<std::int64_t>(support::utf16Length(text)); }

// The byte offset of a UTF-16 offset, or no value when it is negative, past the
// end or inside a surrogate pair.
inline std::optional<std::size_t> byteOffset(std::string_view text, std::int64_t utf16Offset) {
  if (utf16Offset < 0) return std::nullopt;
  return support::utf8OffsetFromUtf16(text, static_cast<std::size_t>(utf16Offset));
}

// The bytes a range covers, or no value when it does not fit the text.
inline std::optional<support::ByteRange> byteRange(std::string_view text, TextRange range) {
  if (range.location < 0 || range.length < 0) return std::nullopt;
  return support::byteRangeFromUtf16(
      text, support::Utf16Range{static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length)});
}

}  // namespace varn::domain
