#pragma once
// Unicode text services over UTF-8.
//
// Text is UTF-8 in std::string, kept byte-exact as received; nothing here
// changes a caller's bytes. What these functions answer:
//
// - Canonical equivalence: two texts are equal when their NFC forms are equal,
//   and ordered by the Unicode scalar values of their NFC forms (the byte order
//   of NFC UTF-8). ASCII text and text that is already NFC take a fast path that
//   neither allocates nor normalizes. Invalid UTF-8 counts as if each maximal
//   invalid subpart were U+FFFD (see support/utf8.h).
// - Character classes by Unicode general category, as the platform's character
//   sets define them.
// - Trimming whole scalars from both ends, returning a view into the input.
// - Grapheme clusters ("characters" as a user sees them: extended grapheme
//   clusters, so an emoji ZWJ sequence, a flag or a letter with combining marks
//   is one character).
// - Full case mapping in the root locale, and case folding.
// - Names found and ordered as the user's locale does (text_order.cpp).
// - Splitting into components.
//
// Thread-safety: every function is pure and may be called from any thread at
// the same time. Grapheme functions keep one break iterator per thread.
// Failure: invalid UTF-8 is never an error (it reads as U+FFFD). Nothing throws
// except std::bad_alloc, and std::length_error for a text of 2 GiB or more,
// which ICU cannot index. Returned string_views point into the argument and
// live as long as it does.

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varn::support {

// --- canonical equivalence ------------------------------------------------

// The NFC form; invalid UTF-8 is replaced by U+FFFD first.
std::string toNfc(std::string_view text);

// True when `text` is valid UTF-8 and already in NFC.
bool isNfc(std::string_view text);

bool canonicalEquals(std::string_view a, std::string_view b);

// Equal for canonically equivalent texts.
std::size_t canonicalHash(std::string_view text);

// Orders by the Unicode scalar values of the NFC forms.
std::strong_ordering canonicalCompare(std::string_view a, std::string_view b);

// Transparent functors for keys that compare canonically, e.g.
// std::unordered_map<std::string, V, CanonicalHash, CanonicalEqual> or
// std::map<std::string, V, CanonicalLess>; lookups take any string_view.
struct CanonicalHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return canonicalHash(text); }
};
struct CanonicalEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return canonicalEquals(a, b); }
};
struct CanonicalLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return canonicalCompare(a, b) < 0; }
};

// --- character classes (of one scalar) ------------------------------------

bool isWhitespace(char32_t scalar);             // general category Zs, and U+0009
bool isNewline(char32_t scalar);                // U+000A...U+000D, U+0085, U+2028, U+2029
bool isWhitespaceOrNewline(char32_t scalar);
bool isControl(char32_t scalar);                // Cc, Cf
bool isLetter(char32_t scalar);                 // L*, M*
bool isDecimalDigit(char32_t scalar);           // Nd
bool isAlphanumeric(char32_t scalar);           // L*, M*, N*
bool isPunctuation(char32_t scalar);            // P*
bool isSymbol(char32_t scalar);                 // S*
bool isUppercase(char32_t scalar);              // Lu, Lt
bool isLowercase(char32_t scalar);              // Ll
// Unicode's Default_Ignorable_Code_Point: what a text draws as nothing
// unless it knows the character (U+00AD, U+034F, U+115F, U+200B, U+FE0F ...).
bool isDefaultIgnorable(char32_t scalar);

// --- trimming ---------------------------------------------------------------

std::string_view trimWhitespaceAndNewlines(std::string_view text);
std::string_view trimWhitespace(std::string_view text);
std::string_view trimNewlines(std::string_view text);

// Empty once white space and newlines are trimmed.
bool isBlank(std::string_view text);

// --- marks of invisible characters ------------------------------------------

// The invisible characters a view draws as marks where a user approves or
// acts on text (a name, a path, a command): each bidirectional control
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), and the
// other invisible format characters (U+200B to U+200D, U+2060 to U+2064,
// U+FEFF), which no script needs there.
bool isBidiControl(char32_t scalar);
bool isInvisibleFormat(char32_t scalar);
// The mark drawn in such a character's stead: "⟨U+202E⟩". Its opening
// bracket (U+27E8) is itself drawn as a mark, so that no text writes one.
inline constexpr char32_t kMarkOpening = 0x27E8;
std::string scalarMark(char32_t scalar);

// --- grapheme clusters ----------------------------------------------------

// Whether the scalar is a combining mark that takes no room of its own
// (general category Mn or Me): what stacks on the character before it.
bool isStackingMark(char32_t scalar);

std::size_t graphemeCount(std::string_view text);

// The byte offsets of every grapheme boundary, from 0 to text.size() inclusive
// ({0} for empty text).
std::vector<std::size_t> graphemeBoundaries(std::string_view text);

// Each character as a view into `text`.
std::vector<std::string_view> graphemes(std::string_view text);

// The first (last) `count` characters; the whole text when it has fewer.
std::string_view graphemePrefix(std::string_view text, std::size_t count);
std::string_view graphemeSuffix(std::string_view text, std::size_t count);

// The longest prefix of at most `maxBytes` bytes that ends on a grapheme
// boundary (empty when the first character alone is longer).
std::string_view truncateToBytesOnGraphemes(std::string_view text, std::size_t maxBytes);

// --- case -------------------------------------------------------------------

// Full case mapping in the root locale: "ẞ" lowers to "ß", "ß" uppers to "SS",
// "İ" lowers to "i" + U+0307, a final sigma lowers to "ς". Invalid UTF-8 is
// replaced by U+FFFD.
std::string toLowercase(std::string_view text);
std::string toUppercase(std::string_view text);

// Full case folding (root locale, default folding): two texts that differ
// only in letter case fold alike ("Straße" and "STRASSE" both give "strasse").
std::string caseFolded(std::string_view text);

// --- names in the user's locale (text_order.cpp) ------------------------------

// Whether `text` contains `query` with letter case ignored (both case-folded);
// an empty query is contained in every text.
bool containsIgnoringCase(std::string_view text, std::string_view query);

// The order in which the user's locale (ICU's default locale) sorts names:
// letter case ignored, accents counted, runs of digits compared by their
// numeric value ("file2" before "file10"). `sortKey` gives bytes whose plain
// byte order is that order, for sorting many names by keys made once;
// `compare` orders two names directly. Texts that compare equal may still
// differ (in case): a stable sort keeps their order.
std::string localizedNameSortKey(std::string_view text);
std::weak_ordering localizedNameCompare(std::string_view a, std::string_view b);

// --- splitting ----------------------------------------------------------------

// Components separated by each newline scalar (isNewline). Every separator
// counts on its own, so "a\r\nb" gives "a", "", "b"; "" gives one empty
// component.
std::vector<std::string_view> splitLines(std::string_view text);

// Components separated by every occurrence of `separator`, empty components
// kept: "a,,b" gives "a", "", "b"; "" gives one empty component. An empty
// string separator gives the whole text as one component.
std::vector<std::string_view> splitOn(std::string_view text, char separator);
std::vector<std::string_view> splitOn(std::string_view text, std::string_view separator);

}  // namespace varn::support
