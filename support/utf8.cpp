/*
 * Decodes, checks, repairs and cuts UTF-8, and converts text and offsets between it and UTF-16.
 * decodeUtf8Scalar is the strict test of what is well formed, on which validation, repair and the
 * offset functions build; invalidSubpartLength tells the repair how far to skip when it refuses.
 * The range functions convert their two ends separately through the offset functions. Nothing here
 * keeps state between calls.
 */
#include "support/utf8.h"

namespace varn::support {
namespace {

// Continuation bytes have the form 10xxxxxx, 0x80 to 0xBF.
inline bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// How many bytes of a maximal invalid subpart start at `pos` (at least 1): the
// longest prefix of a well-formed sequence that is present.
std::size_t invalidSubpartLength(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  // `lo` and `hi` bound the second byte only. Four lead bytes narrow them, to shut out overlong
  // forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4).
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  std::size_t need;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 and F5 to FF can't begin a well-formed sequence, so each
    // stands alone.
    return 1;
  }
  std::size_t length = 1;
  for (std::size_t i = 0; i < need && pos + length < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + length]);
    const unsigned char low = i == 0 ? lo : 0x80;
    const unsigned char high = i == 0 ? hi : 0xBF;
    // E2 82 41 stops at 41 with length 2, so the cut-off pair counts once and "A" survives. ED A0
    // 80 stops at once with length 1, and its other two bytes are then counted singly.
    if (byte < low || byte > high) break;
    ++length;
  }
  return length;
}

}  // namespace

// `pos` must be less than the text's size, since the first byte is read unchecked. No value means
// ill-formed or cut short; the caller has to choose how far to move on.
std::optional<Utf8Scalar> decodeUtf8Scalar(std::string_view text, std::size_t pos) {
  const std::size_t size = text.size();
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return Utf8Scalar{b0, 1};
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (pos + 1 >= size || !isContinuation(at(1))) return std::nullopt;
    return Utf8Scalar{static_cast<char32_t>(((b0 & 0x1F) << 6) | (at(1) & 0x3F)), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // The size test must come first: it short-circuits before at(1) and at(2) could read past the
    // end.
    if (pos + 2 >= size || !isContinuation(at(1)) || !isContinuation(at(2))) return std::nullopt;
    if (b0 == 0xE0 && at(1) < 0xA0) return std::nullopt;  // overlong
    if (b0 == 0xED && at(1) > 0x9F) return std::nullopt;  // surrogate
    // The lead byte gives the top 4 bits and each continuation byte 6 more: E2 82 AC gives 0x2000
    // | 0x80 | 0x2C, U+20AC.
    return Utf8Scalar{static_cast<char32_t>(((b0 & 0x0F) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F)), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (pos + 3 >= size || !isContinuation(at(1)) || !isContinuation(at(2)) || !isContinuation(at(3))) {
      return std::nullopt;
    }
    if (b0 == 0xF0 && at(1) < 0x90) return std::nullopt;  // overlong
    if (b0 == 0xF4 && at(1) > 0x8F) return std::nullopt;  // past U+10FFFF
    return Utf8Scalar{static_cast<char32_t>(((b0 & 0x07) << 18) | ((at(1) & 0x3F) << 12) |
                                            ((at(2) & 0x3F) << 6) | (at(3) & 0x3F)),
                      4};
  }
  return std::nullopt;
}

// ASCII bytes are stepped over without a decode; the first ill-formed sequence ends the scan.
// Empty text is valid.
bool isValidUtf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    auto decoded = decodeUtf8Scalar(text, pos);
    if (!decoded) return false;
    pos += decoded->length;
  }
  return true;
}

std::string sanitizeUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  std::string out;
  // A lone bad byte grows to three bytes, so the result may be longer than the input; the reserve
  // is only a first guess.
  out.reserve(text.size() + 8);
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (auto decoded = decodeUtf8Scalar(text, pos)) {
      out.append(text.substr(pos, decoded->length));
      pos += decoded->length;
    } else {
      out.append("\xEF\xBF\xBD");
      // At least 1, so the loop always moves forward.
      pos += invalidSubpartLength(text, pos);
    }
  }
  return out;
}

void appendUtf8(std::string& out, char32_t scalar) {
  // Neither surrogates nor values past U+10FFFF have a UTF-8 form; replacing them first means that
  // only well-formed bytes are appended.
  if ((scalar >= 0xD800 && scalar <= 0xDFFF) || scalar > 0x10FFFF) scalar = 0xFFFD;
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    // U+00E9 splits into 3 and 0x29, giving C3 A9.
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

std::size_t scalarCount(std::string_view text) {
  std::size_t count = 0;
  forEachScalar(text, [&](char32_t, std::size_t, std::size_t) { ++count; });
  return count;
}

std::size_t utf16Length(std::string_view text) {
  std::size_t count = 0;
  // Scalars from U+10000 up take a surrogate pair in UTF-16, so two units.
  forEachScalar(text, [&](char32_t scalar, std::size_t, std::size_t) { count += scalar >= 0x10000 ? 2 : 1; });
  return count;
}

// In "a😀b" the scalars take 1, 2, 1 units and 1, 4, 1 bytes: offset 3 gives byte 5, and offset 2
// gives no value, as it falls within the pair. The text's full length in units gives text.size();
// anything past it gives no value.
std::optional<std::size_t> utf8OffsetFromUtf16(std::string_view text, std::size_t utf16Offset) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (units < utf16Offset) {
    if (pos >= text.size()) return std::nullopt;
    auto decoded = decodeUtf8Scalar(text, pos);
    const char32_t scalar = decoded ? decoded->scalar : 0xFFFD;
    const std::size_t width = scalar >= 0x10000 ? 2 : 1;
    if (units + width > utf16Offset) return std::nullopt;  // inside a surrogate pair
    units += width;
    pos += decoded ? decoded->length : 1;
  }
  return pos;
}

std::size_t utf16OffsetFromUtf8(std::string_view text, std::size_t byteOffset) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto decoded = decodeUtf8Scalar(text, pos);
    const std::size_t length = decoded ? decoded->length : 1;
    // A byte offset inside a scalar rounds down to that scalar's start: in "a😀b", byte 3 gives 1
    // and byte 5 gives 3. An offset past the end gives the whole length.
    if (pos + length > byteOffset) break;
    units += decoded && decoded->scalar >= 0x10000 ? 2 : 1;
    pos += length;
  }
  return units;
}

// Strict at both ends: a range that starts or stops inside a surrogate pair, or runs past the
// text, gives no value. In "a😀b", {1, 2} gives {1, 4}.
std::optional<ByteRange> byteRangeFromUtf16(std::string_view text, Utf16Range range) {
  auto start = utf8OffsetFromUtf16(text, range.location);
  if (!start) return std::nullopt;
  auto end = utf8OffsetFromUtf16(text, range.location + range.length);
  if (!end) return std::nullopt;
  return ByteRange{*start, *end - *start};
}

// Unlike byteRangeFromUtf16 this always answers, rounding both ends down. In "a😀b", bytes {1, 2}
// cover only part of the emoji and give {1, 0}.
Utf16Range utf16RangeFromBytes(std::string_view text, ByteRange range) {
  const std::size_t start = utf16OffsetFromUtf8(text, range.offset);
  const std::size_t end = utf16OffsetFromUtf8(text, range.offset + range.length);
  return Utf16Range{start, end - start};
}

std::u16string toUtf16(std::string_view text) {
  std::u16string out;
  // Well-formed UTF-8 never has fewer bytes than UTF-16 units (four bytes make two units at most),
  // so this is room enough for it.
  out.reserve(text.size());
  forEachScalar(text, [&](char32_t scalar, std::size_t, std::size_t) {
    if (scalar >= 0x10000) {
      // The 20 bits left after the subtraction split into two halves of 10: U+1F600 leaves 0xF600,
      // giving D83D and DE00.
      const char32_t v = scalar - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(scalar));
    }
  });
  return out;
}

std::string fromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // Both halves must be present and in order. A high surrogate followed by anything else is
    // replaced alone, and the next unit is then read afresh.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      appendUtf8(out, unit);  // a lone surrogate becomes U+FFFD
    }
  }
  return out;
}

std::string_view truncateUtf8(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // `text[end]` is the first byte left out, and exists because the text is longer than `maxBytes`.
  // While it is a continuation byte the cut would split a scalar, so the end moves back: "é" cut
  // to 1 byte gives empty text.
  std::size_t end = maxBytes;
  while (end > 0 && isContinuation(static_cast<unsigned char>(text[end]))) --end;
  return text.substr(0, end);
}

}  // namespace varn::support
