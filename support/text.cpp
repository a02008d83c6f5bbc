#include "support/text.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "support/icu_util.h"
#include "support/utf8.h"

namespace varn::support {
namespace {

bool isAscii(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080ULL) return false;
    p += 8;
    n -= 8;
  }
  while (n > 0) {
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
    ++p;
    --n;
  }
  return true;
}

const icu::Normalizer2& nfc() {
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    checkIcu(status, "NFC normalizer");
    return n;
  }();
  return *instance;
}

// Valid UTF-8 without a byte of 0xCC or more holds only scalars below U+0300,
// the first that can take part in composition: such text is always NFC.
bool belowCombiningRange(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xCC; });
}

// `text` (valid UTF-8) is in NFC; the check neither allocates nor normalizes.
bool validIsNfc(std::string_view text) {
  if (belowCombiningRange(text)) return true;
  UErrorCode status = U_ZERO_ERROR;
  const bool normalized = nfc().isNormalizedUTF8(icuPiece(text), status);
  return U_SUCCESS(status) && normalized;
}

// The NFC form of a text: a view of the text itself when it is already NFC,
// else an owned normalized copy.
class NfcForm {
 public:
  explicit NfcForm(std::string_view text) : view_(text) {
    if (isAscii(text)) return;
    const bool valid = isValidUtf8(text);
    if (valid && validIsNfc(text)) return;
    owned_ = valid ? std::string() : sanitizeUtf8(text);
    const std::string_view source = valid ? text : std::string_view(owned_);
    if (!valid && validIsNfc(source)) {
      view_ = owned_;
      return;
    }
    std::string normalized;
    icu::StringByteSink<std::string> sink(&normalized, static_cast<int32_t>(source.size()));
    UErrorCode status = U_ZERO_ERROR;
    nfc().normalizeUTF8(0, icuPiece(source), sink, nullptr, status);
    checkIcu(status, "NFC normalization");
    owned_ = std::move(normalized);
    view_ = owned_;
  }
  NfcForm(const NfcForm&) = delete;
  NfcForm& operator=(const NfcForm&) = delete;

  std::string_view view() const { return view_; }

 private:
  std::string owned_;
  std::string_view view_;
};

// The length of the bytes `a` and `b` begin with alike, eight at a time.
std::size_t commonPrefix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      const std::uint64_t differ = x ^ y;
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(differ) : std::countl_zero(differ);
      return i + static_cast<std::size_t>(bit / 8);
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

bool asciiByte(std::string_view text, std::size_t at) { return static_cast<unsigned char>(text[at]) < 0x80; }

// The order of the NFC forms of `a` and `b` read at the first byte where
// they differ, when that byte settles it: nothing when it does not.
// An ASCII character never composes with what precedes it nor reorders
// past it, and ends any invalid sequence before it; so the text before it
// normalizes alike in both (the bytes are the same), and an ASCII character
// that an ASCII character or the text's end follows stays itself, alone.
// Either text's end, or two such characters, then orders the forms as they
// order the bytes.
[[gnu::always_inline]] inline std::optional<std::strong_ordering> orderAtFirstDifference(std::string_view a,
                                                                                          std::string_view b) {
  const std::size_t at = commonPrefix(a, b);
  const bool aEnds = at == a.size();
  const bool bEnds = at == b.size();
  if (aEnds && bEnds) return std::strong_ordering::equal;
  // What follows a character only matters when the other text goes on.
  const auto settled = [at](std::string_view text, bool otherEnds) {
    return asciiByte(text, at) && (otherEnds || at + 1 == text.size() || asciiByte(text, at + 1));
  };
  if (aEnds) {
    if (settled(b, true)) return std::strong_ordering::less;
    return std::nullopt;
  }
  if (bEnds) {
    if (settled(a, true)) return std::strong_ordering::greater;
    return std::nullopt;
  }
  if (!settled(a, false) || !settled(b, false)) return std::nullopt;
  return static_cast<unsigned char>(a[at]) <=> static_cast<unsigned char>(b[at]);
}

std::int8_t category(char32_t scalar) { return u_charType(static_cast<UChar32>(scalar)); }

bool inCategories(char32_t scalar, std::uint32_t mask) {
  return (U_MASK(category(scalar)) & mask) != 0;
}

// The scalar that ends at `end` and where it starts; a byte that ends no
// well-formed sequence counts as one U+FFFD.
std::pair<std::size_t, char32_t> scalarBefore(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  const std::size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const std::string_view head = text.substr(0, end);
  if (auto decoded = decodeUtf8Scalar(head, start); decoded && start + decoded->length == end) {
    return {start, decoded->scalar};
  }
  return {end - 1, char32_t{0xFFFD}};
}

template <class Pred>
std::string_view trim(std::string_view text, Pred trimmed) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto decoded = decodeUtf8Scalar(text, begin);
    if (!decoded || !trimmed(decoded->scalar)) break;
    begin += decoded->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    auto [start, scalar] = scalarBefore(text, end);
    if (start < begin || !trimmed(scalar)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// One character break iterator per thread: ICU break iterators are not
// thread-safe, and making one costs far more than using it.
icu::BreakIterator& characterBreaks() {
  thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    checkIcu(status, "character break iterator");
    return made;
  }();
  return *iterator;
}

// Binds this thread's character break iterator to `text` for one call. Offsets
// the iterator reports are byte offsets into `text`.
class GraphemeCursor {
 public:
  explicit GraphemeCursor(std::string_view text) : breaks_(characterBreaks()) {
    checkIcuLength(text);
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&utext_, text.data(), static_cast<int64_t>(text.size()), &status);
    checkIcu(status, "UTF-8 text");
    breaks_.setText(&utext_, status);
    checkIcu(status, "break iterator text");
  }
  ~GraphemeCursor() { utext_close(&utext_); }
  GraphemeCursor(const GraphemeCursor&) = delete;
  GraphemeCursor& operator=(const GraphemeCursor&) = delete;

  icu::BreakIterator* operator->() { return &breaks_; }

 private:
  icu::BreakIterator& breaks_;
  UText utext_ = UTEXT_INITIALIZER;
};

// In ASCII every byte is a character, except that CR LF is one.
bool asciiBoundary(std::string_view text, std::size_t offset) {
  return offset == 0 || offset >= text.size() || text[offset - 1] != '\r' || text[offset] != '\n';
}

template <class F>
std::string mapCase(std::string_view text, char (*asciiMap)(char), F icuMap) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) c = asciiMap(c);
    return out;
  }
  const std::string sanitized = isValidUtf8(text) ? std::string() : sanitizeUtf8(text);
  const std::string_view source = sanitized.empty() ? text : std::string_view(sanitized);
  checkIcuLength(source);
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(source.size()));
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale: no language-specific mappings.
  icuMap("", 0, icuPiece(source), sink, nullptr, status);
  checkIcu(status, "case mapping");
  return out;
}

// The texts' NFC forms made and compared, where their first difference left
// it open (one of them is not ASCII then). Out of line, so that the calls
// that stop at the difference keep a light frame.
[[gnu::noinline]] bool nfcFormsEqual(std::string_view a, std::string_view b) {
  return NfcForm(a).view() == NfcForm(b).view();
}

[[gnu::noinline]] std::strong_ordering compareNfcForms(std::string_view a, std::string_view b) {
  const int c = NfcForm(a).view().compare(NfcForm(b).view());
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace

// --- canonical equivalence ------------------------------------------------

std::string toNfc(std::string_view text) { return std::string(NfcForm(text).view()); }

bool isNfc(std::string_view text) {
  if (isAscii(text)) return true;
  return isValidUtf8(text) && validIsNfc(text);
}

bool canonicalEquals(std::string_view a, std::string_view b) {
  if (const auto order = orderAtFirstDifference(a, b)) return *order == 0;
  return nfcFormsEqual(a, b);
}

std::size_t canonicalHash(std::string_view text) {
  return std::hash<std::string_view>{}(NfcForm(text).view());
}

std::strong_ordering canonicalCompare(std::string_view a, std::string_view b) {
  // UTF-8 byte order (unsigned) is scalar order. Most keys compared are
  // ASCII, and their first difference settles their order without a look
  // at the rest of either.
  if (const auto order = orderAtFirstDifference(a, b)) return *order;
  return compareNfcForms(a, b);
}

// --- character classes ----------------------------------------------------

bool isWhitespace(char32_t scalar) {
  if (scalar < 0x80) return scalar == ' ' || scalar == '\t';
  return category(scalar) == U_SPACE_SEPARATOR;
}

bool isNewline(char32_t scalar) {
  return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

bool isWhitespaceOrNewline(char32_t scalar) { return isWhitespace(scalar) || isNewline(scalar); }

bool isControl(char32_t scalar) { return inCategories(scalar, U_GC_CC_MASK | U_GC_CF_MASK); }

bool isLetter(char32_t scalar) { return inCategories(scalar, U_GC_L_MASK | U_GC_M_MASK); }

bool isDecimalDigit(char32_t scalar) { return category(scalar) == U_DECIMAL_DIGIT_NUMBER; }

bool isAlphanumeric(char32_t scalar) { return inCategories(scalar, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK); }

bool isPunctuation(char32_t scalar) { return inCategories(scalar, U_GC_P_MASK); }

bool isSymbol(char32_t scalar) { return inCategories(scalar, U_GC_S_MASK); }

bool isUppercase(char32_t scalar) { return inCategories(scalar, U_GC_LU_MASK | U_GC_LT_MASK); }

bool isLowercase(char32_t scalar) { return category(scalar) == U_LOWERCASE_LETTER; }

bool isDefaultIgnorable(char32_t scalar) {
  return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
}

// --- trimming -------------------------------------------------------------

std::string_view trimWhitespaceAndNewlines(std::string_view text) { return trim(text, isWhitespaceOrNewline); }

std::string_view trimWhitespace(std::string_view text) { return trim(text, isWhitespace); }

std::string_view trimNewlines(std::string_view text) { return trim(text, isNewline); }

bool isBlank(std::string_view text) { return trimWhitespaceAndNewlines(text).empty(); }

// --- grapheme clusters ------------------------------------------------------

bool isBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isInvisibleFormat(char32_t c) {
  return (c >= 0x200B && c <= 0x200D) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

std::string scalarMark(char32_t scalar) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits;
  for (std::uint32_t value = scalar; value != 0 || digits.size() < 4; value >>= 4) digits.push_back(kHex[value & 0xF]);
  std::reverse(digits.begin(), digits.end());
  std::string out;
  appendUtf8(out, kMarkOpening);
  return out + "U+" + digits + "\u27E9";
}

bool isStackingMark(char32_t scalar) {
  const auto type = u_charType(static_cast<UChar32>(scalar));
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK;
}

std::size_t graphemeCount(std::string_view text) {
  if (text.empty()) return 0;
  if (isAscii(text)) {
    std::size_t count = text.size();
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (text[i - 1] == '\r' && text[i] == '\n') --count;
    }
    return count;
  }
  GraphemeCursor cursor(text);
  std::size_t count = 0;
  cursor->first();
  while (cursor->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
  std::vector<std::size_t> boundaries{0};
  if (text.empty()) return boundaries;
  if (isAscii(text)) {
    for (std::size_t i = 1; i <= text.size(); ++i) {
      if (asciiBoundary(text, i)) boundaries.push_back(i);
    }
    return boundaries;
  }
  GraphemeCursor cursor(text);
  cursor->first();
  for (int32_t b = cursor->next(); b != icu::BreakIterator::DONE; b = cursor->next()) {
    boundaries.push_back(static_cast<std::size_t>(b));
  }
  return boundaries;
}

std::vector<std::string_view> graphemes(std::string_view text) {
  const auto boundaries = graphemeBoundaries(text);
  std::vector<std::string_view> out;
  out.reserve(boundaries.size() - 1);
  for (std::size_t i = 1; i < boundaries.size(); ++i) {
    out.push_back(text.substr(boundaries[i - 1], boundaries[i] - boundaries[i - 1]));
  }
  return out;
}

std::string_view graphemePrefix(std::string_view text, std::size_t count) {
  if (count == 0) return text.substr(0, 0);
  if (count >= text.size()) return text;  // never more characters than bytes
  if (isAscii(text)) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < count && end < text.size(); ++n) {
      end += (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
    }
    return text.substr(0, end);
  }
  GraphemeCursor cursor(text);
  cursor->first();
  std::size_t end = 0;
  for (std::size_t n = 0; n < count; ++n) {
    const int32_t b = cursor->next();
    if (b == icu::BreakIterator::DONE) break;
    end = static_cast<std::size_t>(b);
  }
  return text.substr(0, end);
}

std::string_view graphemeSuffix(std::string_view text, std::size_t count) {
  if (count == 0) return text.substr(text.size());
  if (count >= text.size()) return text;
  if (isAscii(text)) {
    std::size_t start = text.size();
    for (std::size_t n = 0; n < count && start > 0; ++n) {
      start -= (start >= 2 && text[start - 2] == '\r' && text[start - 1] == '\n') ? 2 : 1;
    }
    return text.substr(start);
  }
  GraphemeCursor cursor(text);
  cursor->last();
  std::size_t start = text.size();
  for (std::size_t n = 0; n < count; ++n) {
    const int32_t b = cursor->previous();
    if (b == icu::BreakIterator::DONE) break;
    start = static_cast<std::size_t>(b);
  }
  return text.substr(start);
}

std::string_view truncateToBytesOnGraphemes(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  if (maxBytes == 0) return text.substr(0, 0);
  if (isAscii(text)) return text.substr(0, asciiBoundary(text, maxBytes) ? maxBytes : maxBytes - 1);
  // ICU moves an offset inside a scalar back to the scalar's start before it
  // looks for a boundary, so start from a scalar start.
  std::size_t start = maxBytes;
  for (int i = 0; i < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++i) --start;
  GraphemeCursor cursor(text);
  if (cursor->isBoundary(static_cast<int32_t>(start))) return text.substr(0, start);
  const int32_t b = cursor->preceding(static_cast<int32_t>(start));
  return text.substr(0, b == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(b));
}

// --- case -----------------------------------------------------------------

std::string toLowercase(std::string_view text) {
  return mapCase(
      text, [](char c) -> char { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; },
      [](auto&&... args) { icu::CaseMap::utf8ToLower(args...); });
}

std::string toUppercase(std::string_view text) {
  return mapCase(
      text, [](char c) -> char { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; },
      [](auto&&... args) { icu::CaseMap::utf8ToUpper(args...); });
}

std::string caseFolded(std::string_view text) {
  return mapCase(
      text, [](char c) -> char { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; },
      [](const char*, uint32_t options, icu::StringPiece source, icu::ByteSink& sink, icu::Edits* edits,
         UErrorCode& status) { icu::CaseMap::utf8Fold(options, source, sink, edits, status); });
}

// --- splitting --------------------------------------------------------------

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  forEachScalar(text, [&](char32_t scalar, std::size_t offset, std::size_t length) {
    if (!isNewline(scalar)) return;
    lines.push_back(text.substr(start, offset - start));
    start = offset + length;
  });
  lines.push_back(text.substr(start));
  return lines;
}

std::vector<std::string_view> splitOn(std::string_view text, char separator) {
  return splitOn(text, std::string_view(&separator, 1));
}

std::vector<std::string_view> splitOn(std::string_view text, std::string_view separator) {
  if (separator.empty()) return {text};
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace varn::support
