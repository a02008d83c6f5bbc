#include "support/look_alike_letters.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "support/icu_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::support {

namespace {

bool isAsciiWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The one checker of the process: its checks are thread-safe on a shared
// checker once it is set up.
const USpoofChecker& spoofChecker() {
  static const USpoofChecker* const checker = [] {
    UErrorCode status = U_ZERO_ERROR;
    USpoofChecker* made = uspoof_open(&status);
    checkIcu(status, "spoof checker");
    uspoof_setChecks(made, USPOOF_RESTRICTION_LEVEL | USPOOF_MIXED_NUMBERS, &status);
    uspoof_setRestrictionLevel(made, USPOOF_HIGHLY_RESTRICTIVE);
    checkIcu(status, "spoof checks");
    return made;  // kept for the process's life
  }();
  return *checker;
}

// What a scalar is drawn like: its skeleton (what ICU's confusable data
// draws it as), ASCII with a letter or digit in it, ASCII without one (or
// nothing), or not ASCII.
enum class DrawnLike : std::uint8_t { unknown, asciiLetters, asciiMarks, other };

// ASCII with a letter or digit in it, ASCII without one, or not ASCII.
DrawnLike asciiKind(std::span<const UChar> drawn) {
  if (!std::all_of(drawn.begin(), drawn.end(), [](UChar u) { return u < 0x80; })) return DrawnLike::other;
  return std::any_of(drawn.begin(), drawn.end(), [](UChar u) { return u_isalnum(u) != 0; }) ? DrawnLike::asciiLetters
                                                                                           : DrawnLike::asciiMarks;
}

// A Latin small capital of an ASCII letter ("ᴄ", "ʀ"), which neither the
// confusable data nor NFKC takes to its letter.
bool isAsciiSmallCapital(char32_t scalar) {
  std::array<char, 64> name{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_charName(static_cast<UChar32>(scalar), U_UNICODE_CHAR_NAME, name.data(),
                                    static_cast<int32_t>(name.size()), &status);
  if (U_FAILURE(status)) return false;
  constexpr std::string_view kPrefix = "LATIN LETTER SMALL CAPITAL ";
  const std::string_view named(name.data(), static_cast<std::size_t>(length));
  return named.size() == kPrefix.size() + 1 && named.starts_with(kPrefix) && named.back() >= 'A' && named.back() <= 'Z';
}

// What a scalar is drawn like: its skeleton, else its NFKC case fold (a
// full-width "ｃ", a "ⅽ"), else the letter it is a small capital of.
DrawnLike skeletonOf(char32_t scalar) {
  std::array<UChar, 2> unit{};
  int32_t length = 0;
  U16_APPEND_UNSAFE(unit.data(), length, static_cast<UChar32>(scalar));
  std::array<UChar, 32> skeleton{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t made = uspoof_getSkeleton(&spoofChecker(), 0, unit.data(), length, skeleton.data(),
                                          static_cast<int32_t>(skeleton.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) return DrawnLike::other;  // longer than any ASCII look-alike
  checkIcu(status, "skeleton");
  if (const DrawnLike drawn = asciiKind({skeleton.data(), static_cast<std::size_t>(made)}); drawn != DrawnLike::other) {
    return drawn;
  }
  status = U_ZERO_ERROR;
  const UNormalizer2* folding = unorm2_getNFKCCasefoldInstance(&status);
  checkIcu(status, "NFKC case fold");
  std::array<UChar, 32> folded{};
  const int32_t foldedLength = unorm2_normalize(folding, unit.data(), length, folded.data(),
                                                static_cast<int32_t>(folded.size()), &status);
  if (U_SUCCESS(status) && foldedLength > 0) {
    const DrawnLike drawn = asciiKind({folded.data(), static_cast<std::size_t>(foldedLength)});
    if (drawn != DrawnLike::other) return drawn;
  }
  return isAsciiSmallCapital(scalar) ? DrawnLike::asciiLetters : DrawnLike::other;
}

// Each scalar's skeleton asked of ICU once a process: two bits a scalar.
constexpr std::size_t kScalars = 0x110000;
constinit std::array<std::atomic<std::uint8_t>, kScalars / 4> drawnLikeOf{};

DrawnLike drawnLike(char32_t scalar) {
  if (scalar < 0x80) {
    return isAsciiWordByte(static_cast<unsigned char>(scalar)) ? DrawnLike::asciiLetters : DrawnLike::asciiMarks;
  }
  std::atomic<std::uint8_t>& cell = drawnLikeOf[scalar / 4];
  const unsigned shift = (scalar % 4) * 2;
  const auto known = static_cast<DrawnLike>((cell.load(std::memory_order_relaxed) >> shift) & 3U);
  if (known != DrawnLike::unknown) return known;
  const DrawnLike drawn = skeletonOf(scalar);
  cell.fetch_or(static_cast<std::uint8_t>(static_cast<unsigned>(drawn) << shift), std::memory_order_relaxed);
  return drawn;
}

bool drawnLikeAscii(char32_t scalar) { return drawnLike(scalar) != DrawnLike::other; }

// A scalar of Common or Inherited script with no script extensions: it
// belongs to every script.
bool belongsToEveryScript(char32_t scalar) {
  // ASCII: its letters are Latin, the rest Common, none with extensions.
  if (scalar < 0x80) return std::isalpha(static_cast<unsigned char>(scalar)) == 0;
  UErrorCode status = U_ZERO_ERROR;
  const auto c = static_cast<UChar32>(scalar);
  const UScriptCode script = uscript_getScript(c, &status);
  return (script == USCRIPT_COMMON || script == USCRIPT_INHERITED) && uscript_hasScript(c, script);
}

using ScriptSet = std::vector<UScriptCode>;  // sorted

// A scalar's script extensions, sorted, in `codes` (and `more` when it has
// more than `codes` holds), viewed by `begin()` and `end()`.
struct ScalarScripts {
  std::array<UScriptCode, 16> codes{};
  std::size_t count = 0;
  ScriptSet more;
  const UScriptCode* begin() const { return more.empty() ? codes.data() : more.data(); }
  const UScriptCode* end() const { return begin() + count; }
  bool operator==(const ScriptSet& set) const { return std::equal(begin(), end(), set.begin(), set.end()); }
};

void scriptsOf(char32_t scalar, ScalarScripts& out) {
  if (scalar < 0x80) {  // an ASCII letter
    out.more.clear();
    out.codes[0] = USCRIPT_LATIN;
    out.count = 1;
    return;
  }
  const auto c = static_cast<UChar32>(scalar);
  UErrorCode status = U_ZERO_ERROR;
  out.more.clear();
  int32_t count = uscript_getScriptExtensions(c, out.codes.data(), static_cast<int32_t>(out.codes.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.more.resize(static_cast<std::size_t>(count));
    status = U_ZERO_ERROR;
    count = uscript_getScriptExtensions(c, out.more.data(), count, &status);
  }
  checkIcu(status, "script extensions");
  out.count = static_cast<std::size_t>(count);
  UScriptCode* first = out.more.empty() ? out.codes.data() : out.more.data();
  std::sort(first, first + out.count);
}

std::optional<char32_t> digitZero(char32_t scalar) {
  if (scalar < 0x80) return scalar >= U'0' && scalar <= U'9' ? std::optional<char32_t>(U'0') : std::nullopt;
  const auto c = static_cast<UChar32>(scalar);
  if (u_charType(c) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
  return static_cast<char32_t>(c - u_charDigitValue(c));
}

struct Tally {
  std::size_t count = 0;
  char32_t first = 0;  // the first scalar counted
};

template <class Key>
void tally(std::vector<std::pair<Key, Tally>>& tallies, const Key& key, char32_t scalar) {
  const auto found = std::find_if(tallies.begin(), tallies.end(), [&](const auto& t) { return t.first == key; });
  if (found != tallies.end()) {
    ++found->second.count;
  } else {
    tallies.push_back({key, {1, scalar}});
  }
}

// The key most counted, `preferred` on a tie, else the first to reach it.
template <class Key>
Key mostCounted(const std::vector<std::pair<Key, Tally>>& tallies, const Key& preferred) {
  const std::pair<Key, Tally>* best = nullptr;
  for (const auto& counted : tallies) {
    if (!best || counted.second.count > best->second.count ||
        (counted.second.count == best->second.count && counted.first == preferred)) {
      best = &counted;
    }
  }
  return best ? best->first : preferred;
}

// ICU's verdicts met so far on this thread, by their representative: a
// small table, a representative in the slot its hash picks, a newer one
// taking the slot of an older; texts of many short words (a question's
// 10,000 options) ask ICU once for each kind of mix.
struct Verdicts {
  static constexpr std::size_t kSlots = 256;
  std::array<std::pair<std::u16string, bool>, kSlots> slots;
};

// ICU's verdict on a word that the scripts' sets alone do not clear, asked
// of a representative with one scalar of each set and one digit of each
// number system: its resolved script set and its number systems are the
// word's.
bool failsRestriction(const std::u16string& representative) {
  thread_local Verdicts verdicts;
  auto& [kept, keptFails] = verdicts.slots[std::hash<std::u16string>{}(representative) % Verdicts::kSlots];
  if (!kept.empty() && kept == representative) return keptFails;
  UErrorCode status = U_ZERO_ERROR;
  const auto length = static_cast<int32_t>(representative.size());
  const int32_t result = uspoof_check2(&spoofChecker(), representative.data(), length, nullptr, &status);
  checkIcu(status, "spoof check");
  const bool fails = (result & (USPOOF_RESTRICTION_LEVEL | USPOOF_MIXED_NUMBERS)) != 0;
  kept = representative;
  keptFails = fails;
  return fails;
}

void appendUtf16(std::u16string& out, char32_t scalar) {
  if (scalar < 0x10000) {
    out.push_back(static_cast<char16_t>(scalar));
  } else {
    out.push_back(static_cast<char16_t>(U16_LEAD(scalar)));
    out.push_back(static_cast<char16_t>(U16_TRAIL(scalar)));
  }
}

// What a word's scalars are of, counted; kept by each thread from word to
// word so that judging one allocates nothing once the first were judged.
struct Tallies {
  std::vector<std::pair<ScriptSet, Tally>> sets;       // the distinct sets of the scalars of a script (`setCount` used)
  std::size_t setCount = 0;
  std::vector<std::pair<UScriptCode, Tally>> scripts;  // the scalars of one script only, by script
  std::vector<std::pair<char32_t, Tally>> numbers;     // the digits, by their system's zero
  ScriptSet resolved;
  ScriptSet both;
  std::u16string representative;
  ScalarScripts scalar;

  void clear() {
    setCount = 0;
    scripts.clear();
    numbers.clear();
  }
  void countSet(char32_t first) {
    for (std::size_t i = setCount; i-- > 0;) {
      if (scalar == sets[i].first) {
        ++sets[i].second.count;
        return;
      }
    }
    if (setCount == sets.size()) sets.emplace_back();
    sets[setCount].first.assign(scalar.begin(), scalar.end());
    sets[setCount].second = {1, first};
    ++setCount;
  }
};

// The verdict on a word, its marked scalars appended to `marked` as their
// offsets in the word plus `base`.
LookAlike judge(std::string_view word, LookAlikes which, std::vector<std::size_t>& marked, std::size_t base = 0) {
  if (std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return LookAlike::none;
  }
  thread_local Tallies t;
  t.clear();
  // Drawn like an ASCII word: every scalar like ASCII, some like letters.
  bool drawnAscii = true;
  bool drawnLetters = false;
  forEachScalar(word, [&](char32_t scalar, std::size_t, std::size_t) {
    const DrawnLike drawn = drawnLike(scalar);
    drawnAscii = drawnAscii && drawn != DrawnLike::other;
    drawnLetters = drawnLetters || drawn == DrawnLike::asciiLetters;
    if (const auto zero = digitZero(scalar)) tally(t.numbers, *zero, scalar);
    if (belongsToEveryScript(scalar)) return;
    scriptsOf(scalar, t.scalar);
    if (t.scalar.count == 1) tally(t.scripts, *t.scalar.begin(), scalar);
    t.countSet(scalar);
  });

  // Mixed when no script holds every scalar (and ICU's levels allow no
  // such mix), or when the digits are of more than one system.
  bool resolvedEmpty = false;
  if (t.setCount > 1) {
    t.resolved = t.sets[0].first;
    for (std::size_t i = 1; i < t.setCount && !t.resolved.empty(); ++i) {
      t.both.clear();
      std::set_intersection(t.resolved.begin(), t.resolved.end(), t.sets[i].first.begin(), t.sets[i].first.end(),
                            std::back_inserter(t.both));
      std::swap(t.resolved, t.both);
    }
    resolvedEmpty = t.resolved.empty();
  }
  const bool imitates = drawnAscii && drawnLetters;
  bool mixes = false;
  if (resolvedEmpty || t.numbers.size() > 1) {
    t.representative.clear();
    for (std::size_t i = 0; i < t.setCount; ++i) appendUtf16(t.representative, t.sets[i].second.first);
    for (const auto& number : t.numbers) appendUtf16(t.representative, number.second.first);
    mixes = failsRestriction(t.representative);
  }
  if (!mixes && (!imitates || which == LookAlikes::mixedScripts)) return LookAlike::none;

  const UScriptCode main = imitates ? USCRIPT_LATIN : mostCounted(t.scripts, USCRIPT_LATIN);
  // The word's own digits: ASCII ones in a Latin word, else the most.
  std::optional<char32_t> mainZero;
  if (t.numbers.size() > 1) {
    const bool ascii = std::any_of(t.numbers.begin(), t.numbers.end(), [](const auto& n) { return n.first == U'0'; });
    mainZero = main == USCRIPT_LATIN && ascii ? U'0' : mostCounted(t.numbers, char32_t{U'0'});
  }
  forEachScalar(word, [&](char32_t scalar, std::size_t at, std::size_t) {
    const auto c = static_cast<UChar32>(scalar);
    const bool outside =
        !belongsToEveryScript(scalar) && (scalar < 0x80 ? main != USCRIPT_LATIN : !uscript_hasScript(c, main));
    bool mark = main == USCRIPT_LATIN ? scalar >= 0x80 && (outside || drawnLikeAscii(scalar)) : outside;
    if (!mark && mainZero) {
      const auto zero = digitZero(scalar);
      mark = zero && *zero != *mainZero;
    }
    if (mark) marked.push_back(base + at);
  });
  return mixes ? LookAlike::mixesScripts : LookAlike::imitatesAscii;
}

}  // namespace

bool isBlankLetter(char32_t scalar) {
  return scalar == 0x2800 || scalar == 0x3164 || scalar == 0xFFA0 || scalar == 0x115F || scalar == 0x1160;
}

bool separatesWords(char32_t scalar) {
  if (scalar < 0x80) return !isAsciiWordByte(static_cast<unsigned char>(scalar));
  return isWhitespaceOrNewline(scalar) || isControl(scalar) || isBlankLetter(scalar);
}

namespace {

// A scalar that ends a token: what draws as a space or a line break, or a
// control that takes its place.
bool separatesTokens(char32_t scalar) {
  if (scalar < 0x80) return scalar <= 0x20 || scalar == 0x7F;
  return isWhitespaceOrNewline(scalar) || isBlankLetter(scalar) || (scalar <= 0x9F);
}

// A label separator of a host name: the full stop and those IDNA maps to
// it, and the scalars ICU's confusable data draws as one.
bool isDotLike(char32_t scalar) {
  switch (scalar) {
    case U'.':
    case 0x3002:  // ideographic full stop
    case 0xFF0E:  // full-width full stop
    case 0xFF61:  // half-width ideographic full stop
    case 0x2024:  // one dot leader
    case 0x0701:  // Syriac supralinear full stop
    case 0x0702:  // Syriac sublinear full stop
    case 0xA4F8:  // Lisu letter tone mya ti
    case 0xA60E:  // Vai full stop
    case 0x10A50:  // Kharoshthi punctuation dot
      return true;
    default:
      return false;
  }
}

// Whether a scalar may stand in a host's label: ASCII letters, digits, "-"
// and "_"; of the others all but punctuation, spaces and the mathematical
// and currency symbols (letters, marks and digits of any script, the
// characters that draw nothing).
bool labelScalar(char32_t scalar) {
  if (scalar < 0x80) return isAsciiWordByte(static_cast<unsigned char>(scalar)) || scalar == '-' || scalar == '_';
  if (isDotLike(scalar)) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_P_MASK | U_GC_Z_MASK | U_GC_SM_MASK | U_GC_SC_MASK)) == 0;
}

}  // namespace

bool readsAsName(std::string_view token) {
  if (token.find("://") != std::string_view::npos || token.find_first_of("/\\@") != std::string_view::npos) return true;
  return readsAsHostName(token.substr(0, token.find(':')));
}

bool readsAsHostName(std::string_view token) {
  // Without what encloses it or ends a sentence after it: labels joined by
  // dots, the last of two scalars or more, a letter among them.
  std::size_t begin = token.size();
  std::size_t end = 0;
  forEachScalar(token, [&](char32_t scalar, std::size_t at, std::size_t length) {
    if (!labelScalar(scalar)) return;
    begin = std::min(begin, at);
    end = at + length;
  });
  if (begin >= end) return false;
  std::size_t labels = 0;
  std::size_t scalars = 0;
  bool letter = false;
  bool host = true;
  forEachScalar(token.substr(begin, end - begin), [&](char32_t scalar, std::size_t, std::size_t) {
    if (!host) return;
    if (isDotLike(scalar)) {
      host = scalars > 0;
      ++labels;
      scalars = 0;
      letter = false;
      return;
    }
    if (!labelScalar(scalar)) {
      host = false;
      return;
    }
    ++scalars;
    letter = letter || (scalar < 0x80 ? std::isalpha(static_cast<unsigned char>(scalar)) != 0
                                      : (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_L_MASK) != 0);
  });
  return host && labels > 0 && scalars >= 2 && letter;
}

LookAlike lookAlike(std::string_view word) {
  std::vector<std::size_t> marked;
  return judge(word, LookAlikes::all, marked);
}

std::vector<std::size_t> lookAlikeLetters(std::string_view word) {
  std::vector<std::size_t> marked;
  judge(word, LookAlikes::all, marked);
  return marked;
}

LookAlikeLetters::LookAlikeLetters(std::string_view text, LookAlikes which, InvisibleFormat invisible)
    : text_(text), which_(which), invisible_(invisible) {}

// Whether the token the word at `at` stands in reads as a host, an address
// or a path: the tokens are found forward from the last one.
bool LookAlikeLetters::inName(std::size_t at) {
  while (at >= tokenEnd_) {
    std::size_t from = tokenEnd_;
    while (from < text_.size()) {
      const auto decoded = decodeUtf8Scalar(text_, from);
      if (decoded && !separatesTokens(decoded->scalar)) break;
      from += decoded ? decoded->length : 1;
    }
    std::size_t to = from;
    while (to < text_.size()) {
      const auto decoded = decodeUtf8Scalar(text_, to);
      if (!decoded || separatesTokens(decoded->scalar)) break;
      to += decoded->length;
    }
    if (to == from) {
      tokenEnd_ = text_.size() + 1;
      tokenIsName_ = false;
      return false;
    }
    tokenEnd_ = to;
    tokenIsName_ = readsAsName(text_.substr(from, to - from));
  }
  return tokenIsName_;
}

bool LookAlikeLetters::marks(std::size_t at) {
  while (at >= wordEnd_) {
    if (!nextWord()) return false;
  }
  if (at < wordBegin_) return false;
  while (next_ < marked_.size() && marked_[next_] < at) ++next_;
  return next_ < marked_.size() && marked_[next_] == at;
}

// The word after the current one, judged; false at the text's end.
bool LookAlikeLetters::nextWord() {
  // The length of a word's scalar at `at`, or none for a separator.
  const auto wordScalar = [&](std::size_t at) -> std::size_t {
    const auto byte = static_cast<unsigned char>(text_[at]);
    if (byte < 0x80) return isAsciiWordByte(byte) ? 1 : 0;
    const auto decoded = decodeUtf8Scalar(text_, at);
    if (!decoded) return 0;
    // A character drawn as nothing stands inside the word it is drawn in.
    if (invisible_ == InvisibleFormat::drawnAsNothing && !isBidiControl(decoded->scalar) &&
        (isInvisibleFormat(decoded->scalar) || isDefaultIgnorable(decoded->scalar)) &&
        !isWhitespaceOrNewline(decoded->scalar) && !isBlankLetter(decoded->scalar)) {
      return decoded->length;
    }
    return !separatesWords(decoded->scalar) ? decoded->length : 0;
  };
  std::size_t at = wordEnd_;
  std::size_t length = 0;
  while (at < text_.size() && (length = wordScalar(at)) == 0) {
    const auto decoded = decodeUtf8Scalar(text_, at);
    at += decoded ? decoded->length : 1;
  }
  marked_.clear();
  next_ = 0;
  wordBegin_ = at;
  if (at >= text_.size()) {
    wordEnd_ = text_.size();
    return false;
  }
  for (at += length; at < text_.size() && (length = wordScalar(at)) != 0;) at += length;
  wordEnd_ = at;
  // In prose, a word of a host, an address or a path is a command's.
  const LookAlikes which = which_ == LookAlikes::mixedScripts && inName(wordBegin_) ? LookAlikes::all : which_;
  judge(text_.substr(wordBegin_, wordEnd_ - wordBegin_), which, marked_, wordBegin_);
  return true;
}

}  // namespace varn::support
