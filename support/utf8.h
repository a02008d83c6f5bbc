#pragma once
// UTF-8 and UTF-16 at the byte level.
//
// Text is kept as UTF-8 in std::string, byte-exact as received. Text that comes
// from files, processes or peers may hold invalid sequences: `sanitizeUtf8`
// replaces each maximal invalid subpart with U+FFFD (the Unicode-recommended
// practice), so nothing invalid is passed on. Positions that a peer counts in
// UTF-16 code units are converted here, at the boundary.
//
// All functions are pure and thread-safe. Functions that take "valid UTF-8"
// treat invalid bytes as one U+FFFD each.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varn::support {

struct Utf8Scalar {
  char32_t scalar;
  std::size_t length;  // bytes consumed, 1 to 4
};

// The scalar that starts at `pos`, or no value when the bytes there are not a
// well-formed UTF-8 sequence (overlong forms, surrogates and values past
// U+10FFFF included). Requires pos < text.size().
std::optional<Utf8Scalar> decodeUtf8Scalar(std::string_view text, std::size_t pos);

bool isValidUtf8(std::string_view text);

// `text` with every maximal invalid subpart replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view text);

// Appends the UTF-8 form of `scalar` (U+FFFD for a surrogate or a value past U+10FFFF).
void appendUtf8(std::string& out, char32_t scalar);

// Calls f(scalar, byteOffset, byteLength) for each scalar; an invalid byte is one U+FFFD.
template <class F>
void forEachScalar(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto decoded = decodeUtf8Scalar(text, pos);
    const std::size_t length = decoded ? decoded->length : 1;
    f(decoded ? decoded->scalar : char32_t{0xFFFD}, pos, length);
    pos += length;
  }
}

std::size_t scalarCount(std::string_view text);

// The length in UTF-16 code units.
std::size_t utf16Length(std::string_view text);

// The byte offset of a UTF-16 offset, or no value when it lies past the end or
// between the two halves of a surrogate pair.
std::optional<std::size_t> utf8OffsetFromUtf16(std::string_view text, std::size_t utf16Offset);

// The UTF-16 offset of a byte offset; a byte offset inside a scalar counts as
// the start of that scalar. Offsets past the end give the full length.
std::size_t utf16OffsetFromUtf8(std::string_view text, std::size_t byteOffset);

// A range counted in UTF-16 code units, as a platform string range is.
struct Utf16Range {
  std::size_t location = 0;
  std::size_t length = 0;
  friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

struct ByteRange {
  std::size_t offset = 0;
  std::size_t length = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The bytes that a UTF-16 range covers, or no value when either end is out of
// range or splits a surrogate pair.
std::optional<ByteRange> byteRangeFromUtf16(std::string_view text, Utf16Range range);
Utf16Range utf16RangeFromBytes(std::string_view text, ByteRange range);

std::u16string toUtf16(std::string_view text);
// Lone surrogates become U+FFFD.
std::string fromUtf16(std::u16string_view text);

// The longest prefix of at most `maxBytes` bytes that ends on a scalar boundary.
std::string_view truncateUtf8(std::string_view text, std::size_t maxBytes);

}  // namespace varn::support
