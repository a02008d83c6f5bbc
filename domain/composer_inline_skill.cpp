/*
 * Turns skills into tokens and back: token() writes one, byteMatches() finds them, and the other
 * functions expand, check, insert, remove or display what it finds. Inside, positions are byte
 * offsets; they become UTF-16 offsets only when a result is handed out, and incoming UTF-16 ranges
 * are checked against the text first. Several functions replace tokens from last to first and so
 * rely on byteMatches() giving ascending ranges that do not overlap. The checks before a send go
 * through scan() and a MirroredSkills index, while the "$" search looks only at a small window
 * around the caret.
 */
#include "domain/composer_inline_skill.h"

#include <algorithm>
#include <unordered_set>

#include "support/base64.h"
#include "support/json_codec.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::domain {

namespace {

// Nine bytes in UTF-8 but seven UTF-16 units, so byte lengths must never be used as `TextRange`
// lengths.
constexpr std::string_view kTokenPrefix = "\xE3\x80\x9Askill:";  // "〚skill:"
constexpr std::string_view kTokenSuffix = "\xE3\x80\x9B";        // "〛"
constexpr std::string_view kObjectReplacement = "\xEF\xBF\xBC";  // U+FFFC
constexpr std::string_view kDollar = "$";
constexpr std::string_view kFullWidthDollar = "\xEF\xBC\x84";    // "＄"

// The token's payload; private to the token form.
struct TokenPayload {
  // These field names are the keys inside tokens already sitting in drafts; renaming one would
  // stop those tokens from decoding.
  std::string name;
  std::string path;
  std::optional<std::string> hostID;
  std::optional<std::string> bodyHash;
  static auto jsonFields() {
    using S = TokenPayload;
    return support::FieldTable{support::field("name", &S::name), support::field("path", &S::path),
                      support::field("hostID", &S::hostID), support::field("bodyHash", &S::bodyHash)};
  }
};

// Gives no value for bad Base64, for JSON that does not decode, and for an empty name or path, so
// a caller can leave such text as it stands.
std::optional<ComposerInlineSkill> decodeBody(std::string_view body) {
  const auto bytes = support::base64Decode(body);
  if (!bytes) return std::nullopt;
  try {
    auto payload = support::decodeJsonText<TokenPayload>(support::toString(*bytes));
    if (payload.name.empty() || payload.path.empty()) return std::nullopt;
    return ComposerInlineSkill{std::move(payload.name), std::move(payload.path), std::move(payload.hostID),
                               std::move(payload.bodyHash)};
  } catch (const support::DecodeError&) {
    return std::nullopt;
  }
}

// A token found in bytes: its byte range and its skill.
struct ByteMatch {
  // The range runs from the first byte of the prefix through the last byte of the suffix, so
  // replacing it leaves no delimiter behind.
  std::size_t offset;
  std::size_t length;
  ComposerInlineSkill skill;
};

// Scans left to right and pairs each prefix with the first suffix after it. An unclosed prefix
// ends the scan, because no later prefix could find a suffix either.
std::vector<ByteMatch> byteMatches(std::string_view text) {
  std::vector<ByteMatch> found;
  std::size_t search = 0;
  while (search < text.size()) {
    const auto start = text.find(kTokenPrefix, search);
    if (start == std::string_view::npos) break;
    const auto bodyStart = start + kTokenPrefix.size();
    const auto close = text.find(kTokenSuffix, bodyStart);
    if (close == std::string_view::npos) break;
    const auto end = close + kTokenSuffix.size();
    if (auto skill = decodeBody(text.substr(bodyStart, close - bodyStart))) {
      found.push_back({start, end - start, std::move(*skill)});
    }
    // Moves past the suffix even when the body did not decode. A second prefix inside a failed
    // body is therefore not tried as a token of its own.
    search = end;
  }
  return found;
}

std::int64_t utf16At(std::string_view text, std::size_t byteOffset) {
  return static_cast<std::int64_t>(support::utf16OffsetFromUtf8(text, byteOffset));
}

// The first scalar of a text.
char32_t firstScalar(std::string_view text) {
  // Zero stands for empty text and U+FFFD for bytes that do not decode; neither is a letter, a
  // number or white space.
  if (text.empty()) return 0;
  const auto decoded = support::decodeUtf8Scalar(text, 0);
  return decoded ? decoded->scalar : char32_t{0xFFFD};
}

// The last scalar before a byte offset.
std::optional<char32_t> scalarBefore(std::string_view text, std::size_t byteOffset) {
  if (byteOffset == 0) return std::nullopt;
  // Steps back over UTF-8 continuation bytes, at most four bytes in all. With "é" (two bytes)
  // before offset 2, it goes from byte 1 to byte 0 and decodes there.
  std::size_t start = byteOffset - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && byteOffset - start < 4) --start;
  const auto decoded = support::decodeUtf8Scalar(text, start);
  // The decoded scalar must end exactly at the offset. Otherwise the bytes before it are
  // malformed, and U+FFFD reports that something is there, unlike the empty result at the start of
  // the text.
  if (!decoded || start + decoded->length != byteOffset) return char32_t{0xFFFD};
  return decoded->scalar;
}

bool isNumber(char32_t c) { return support::isAlphanumeric(c) && !support::isLetter(c); }

// A character (grapheme) of a skill query: a letter or number, "-" or "_".
// The byte range whose grapheme boundaries decide a query at `caret`: the
// run of bytes that may belong to query characters on both sides of it, two
// characters more before (the trigger and what precedes it) and one after,
// widened to positions that are boundaries whatever surrounds them (between
// two ASCII characters other than CR LF: no segmentation rule joins those).
// So a keystroke in a long draft segments a few bytes, not the whole text.
support::ByteRange queryWindow(std::string_view text, std::size_t caret) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Each non-ASCII byte counts as a possible query byte, since one byte alone cannot tell a letter
  // from a symbol. The window may come out too wide for that reason; isQueryCharacter() makes the
  // exact decision later.
  const auto mayBeQuery = [&](std::size_t i) {
    const unsigned char c = byte(i);
    return c >= 0x80 || c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z');
  };
  // Both ends of the text count as certain, which is also what stops the widening loops from
  // running out of the text.
  const auto certain = [&](std::size_t at) {
    if (at == 0 || at >= text.size()) return true;
    const unsigned char a = byte(at - 1);
    const unsigned char b = byte(at);
    return a < 0x80 && b < 0x80 && !(a == '\r' && b == '\n');
  };
  std::size_t lo = caret;
  while (lo > 0 && mayBeQuery(lo - 1)) --lo;
  while (!certain(lo)) --lo;
  // For "hi $ab" with the caret at byte 6, the run begins at byte 4, and the two steps move to 3
  // (the "$") and 2 (the blank). The window is bytes 2 to 6.
  for (int step = 0; step < 2 && lo > 0; ++step) {
    --lo;
    while (!certain(lo)) --lo;
  }
  std::size_t hi = caret;
  while (hi < text.size() && mayBeQuery(hi)) ++hi;
  if (hi < text.size()) ++hi;
  while (!certain(hi)) ++hi;
  return support::ByteRange{lo, hi - lo};
}

// Judges by the first scalar alone, so a letter followed by combining marks still counts as one
// query character.
bool isQueryCharacter(std::string_view grapheme) {
  const char32_t c = firstScalar(grapheme);
  return c == U'-' || c == U'_' || support::isAlphanumeric(c);
}

// The byte range a UTF-16 range covers, or no value when it does not fit.
std::optional<support::ByteRange> fitting(std::string_view text, const std::optional<TextRange>& range) {
  // An absent range and one that does not fit give the same empty result, which lets callers fall
  // back to the end of the text for both.
  if (!range) return std::nullopt;
  return byteRange(text, *range);
}

// The range must lie within the text: substr() throws when its start is past the end.
std::string replacing(std::string_view text, support::ByteRange range, std::string_view with) {
  std::string out(text.substr(0, range.offset));
  out.append(with);
  out.append(text.substr(range.offset + range.length));
  return out;
}

}  // namespace

// Copies the entry whatever its sync state. A token made from an entry that is not mirrored is
// turned down later by isValidForHost().
ComposerInlineSkill ComposerInlineSkill::fromEntry(const HostSkillEntry& entry) {
  return ComposerInlineSkill{entry.name, entry.path, entry.hostID, entry.bodyHash};
}

std::string ComposerInlineSkill::token() const {
  try {
    const auto json = support::encodeJsonText(TokenPayload{name, path, hostID, bodyHash});
    return std::string(kTokenPrefix) + support::base64Encode(json) + std::string(kTokenSuffix);
  } catch (const support::Error&) {
    return {};
  }
}

std::string ComposerInlineSkill::instruction() const { return "Use the \"" + name + "\" skill (" + path + ")"; }

std::vector<ComposerInlineSkill::Match> ComposerInlineSkill::matches(std::string_view text) {
  std::vector<Match> result;
  for (auto& m : byteMatches(text)) {
    const auto location = utf16At(text, m.offset);
    const auto end = utf16At(text, m.offset + m.length);
    result.push_back(Match{std::move(m.skill), TextRange{location, end - location},
                           std::string(text.substr(m.offset, m.length))});
  }
  return result;
}

// Works from the last token to the first, because an instruction rarely has its token's length and
// a replacement would shift the offsets of tokens after it.
std::string ComposerInlineSkill::expandedText(std::string_view text) {
  const auto found = byteMatches(text);
  std::string out(text);
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    out.replace(it->offset, it->length, it->skill.instruction());
  }
  return out;
}

// Scans the text and builds the index anew on each call; repeated checks should keep both and use
// the other overload.
bool ComposerInlineSkill::isValidForHost(std::string_view text, std::string_view hostID,
                                         const std::vector<HostSkillEntry>& entries) {
  return isValidForHost(scan(text), hostID, MirroredSkills(entries));
}

ComposerInlineSkill::TokenScan ComposerInlineSkill::scan(std::string_view text) {
  TokenScan result;
  const auto found = byteMatches(text);
  std::string expanded(text);
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    expanded.replace(it->offset, it->length, it->skill.instruction());
  }
  // Searched after expansion, when decoded tokens are gone. What remains is a prefix without a
  // suffix, a token that failed to decode, or a prefix carried in by an instruction.
  result.strayPrefix = expanded.find(kTokenPrefix) != std::string::npos;
  result.matches.reserve(found.size());
  // UTF-16 positions counted in one pass from the start.
  std::size_t countedBytes = 0;
  std::int64_t counted = 0;
  // Offsets must be passed in ascending order: each call counts only the bytes since the last one,
  // and a smaller offset would wrap the unsigned subtraction.
  const auto at = [&](std::size_t offset) {
    counted += static_cast<std::int64_t>(support::utf16Length(text.substr(countedBytes, offset - countedBytes)));
    countedBytes = offset;
    return counted;
  };
  for (const auto& m : found) {
    const auto location = at(m.offset);
    const auto end = at(m.offset + m.length);
    result.matches.push_back(
        Match{m.skill, TextRange{location, end - location}, std::string(text.substr(m.offset, m.length))});
  }
  return result;
}

// A text without tokens passes, provided no stray prefix is left. Otherwise one failing token
// refuses the whole text.
bool ComposerInlineSkill::isValidForHost(const TokenScan& scan, std::string_view hostID, const MirroredSkills& skills) {
  if (scan.strayPrefix) return false;
  for (const auto& m : scan.matches) {
    const auto& skill = m.skill;
    if (!skill.hostID || !textEquals(*skill.hostID, hostID)) return false;
    // The index may hold a mirrored entry whose hash is empty, so an empty hash is refused here
    // before the lookup could match it.
    if (!skill.bodyHash || skill.bodyHash->empty()) return false;
    if (!skills.serves(skill, hostID)) return false;
  }
  return true;
}

struct ComposerInlineSkill::MirroredSkills::Index {
  struct Key {
    std::string hostID, name, path, bodyHash;
  };
  // Must agree with KeyEqual: strings that textEquals() treats as equal need the same hash, or a
  // lookup could miss a stored key. Hashing the raw bytes would break this.
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      std::size_t h = support::canonicalHash(k.hostID);
      for (const std::string* part : {&k.name, &k.path, &k.bodyHash}) {
        // The shifts make the order of the parts count, so a name and path that trade places do
        // not simply cancel out to the same hash.
        h ^= support::canonicalHash(*part) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
      }
      return h;
    }
  };
  struct KeyEqual {
    bool operator()(const Key& a, const Key& b) const {
      return textEquals(a.hostID, b.hostID) && textEquals(a.name, b.name) && textEquals(a.path, b.path) &&
             textEquals(a.bodyHash, b.bodyHash);
    }
  };
  std::unordered_set<Key, KeyHash, KeyEqual> keys;
};

// Starts with an empty index rather than a null pointer, so serves() can look into it without a
// check.
ComposerInlineSkill::MirroredSkills::MirroredSkills() : index_(std::make_shared<const Index>()) {}
ComposerInlineSkill::MirroredSkills::MirroredSkills(const std::vector<HostSkillEntry>& entries) {
  // Filled while still mutable, then held as const. Entries equal in all four parts collapse into
  // one key.
  auto index = std::make_shared<Index>();
  for (const auto& entry : entries) {
    if (entry.state != SkillSyncState::mirrored) continue;
    index->keys.insert(Index::Key{entry.hostID, entry.name, entry.path, entry.bodyHash});
  }
  index_ = std::move(index);
}
ComposerInlineSkill::MirroredSkills::~MirroredSkills() = default;
// A copy shares the same index, which is sound because the index never changes once built.
ComposerInlineSkill::MirroredSkills::MirroredSkills(const MirroredSkills&) = default;
ComposerInlineSkill::MirroredSkills& ComposerInlineSkill::MirroredSkills::operator=(const MirroredSkills&) = default;

bool ComposerInlineSkill::MirroredSkills::serves(const ComposerInlineSkill& skill, std::string_view hostID) const {
  if (!skill.bodyHash) return false;
  return index_->keys.contains(Index::Key{std::string(hostID), skill.name, skill.path, *skill.bodyHash});
}

// For "hi" without a selection the result is "hi$", the caret at 3 and the trigger at 2. Passing
// that trigger offset to searchQuery() makes it accept the "$" although it follows a letter.
ComposerInlineSkill::SearchStart ComposerInlineSkill::startingSearch(std::string_view text,
                                                                     const std::optional<TextRange>& selection) {
  const auto place = fitting(text, selection).value_or(support::ByteRange{text.size(), 0});
  const auto trigger = utf16At(text, place.offset);
  return SearchStart{replacing(text, place, kDollar), TextRange{trigger + 1, 0}, trigger};
}

std::optional<ComposerInlineSkill::Query> ComposerInlineSkill::searchQuery(
    std::string_view text, const std::optional<TextRange>& selection, std::optional<std::int64_t> menuTriggerOffset) {
  std::int64_t caret = utf16Size(text);
  if (selection) {
    // A real selection is not a caret, so it has no query.
    if (selection->length != 0) return std::nullopt;
    caret = selection->location;
  }
  if (caret < 1) return std::nullopt;
  const auto caretByte = byteOffset(text, caret);
  if (!caretByte) return std::nullopt;
  const auto window = queryWindow(text, *caretByte);
  auto bounds = support::graphemeBoundaries(text.substr(window.offset, window.length));
  // The boundaries were relative to the window; from here on they are byte offsets in the whole
  // text.
  for (auto& bound : bounds) bound += window.offset;
  // The window holds two characters before the query's run, so its first
  // character is the text's first only when the window starts the text.
  const auto at = std::find(bounds.begin(), bounds.end(), *caretByte);
  if (at == bounds.end()) return std::nullopt;  // inside a character
  const auto caretIndex = static_cast<std::size_t>(at - bounds.begin());
  const auto grapheme = [&](std::size_t i) { return text.substr(bounds[i], bounds[i + 1] - bounds[i]); };

  std::size_t start = caretIndex;
  while (start > 0 && isQueryCharacter(grapheme(start - 1))) --start;
  // The query run reaches back to the start with no character left to be its trigger.
  if (start == 0) return std::nullopt;
  const std::size_t triggerIndex = start - 1;
  const auto trigger = grapheme(triggerIndex);
  if (trigger != kDollar && trigger != kFullWidthDollar) return std::nullopt;
  const auto prefix = text.substr(bounds[start], bounds[caretIndex] - bounds[start]);
  // A query may not begin with a number, so an amount such as "$20" opens no search. A bare "$"
  // gives an empty prefix and is accepted.
  if (!prefix.empty() && isNumber(firstScalar(prefix))) return std::nullopt;

  const auto triggerOffset = utf16At(text, bounds[triggerIndex]);
  std::size_t endIndex = caretIndex;
  // A trigger typed by hand must start the text or follow white space, and its range takes in the
  // query characters after the caret. For the menu's own trigger the range stops at the caret. In
  // "$review" with the caret at 4 the prefix is "rev" both ways, but the range length is 7 by hand
  // and 4 with menu trigger 0.
  if (!menuTriggerOffset || *menuTriggerOffset != triggerOffset) {
    if (triggerIndex > 0 && !support::isWhitespaceOrNewline(firstScalar(grapheme(triggerIndex - 1)))) {
      return std::nullopt;
    }
    while (endIndex + 1 < bounds.size() && isQueryCharacter(grapheme(endIndex))) ++endIndex;
  }
  const auto end = utf16At(text, bounds[endIndex]);
  return Query{std::string(prefix), TextRange{triggerOffset, end - triggerOffset}};
}

ComposerInlineSkill::Edit ComposerInlineSkill::inserting(const ComposerInlineSkill& skill, std::string_view text,
                                                         const std::optional<TextRange>& selection) {
  const auto place = fitting(text, selection).value_or(support::ByteRange{text.size(), 0});
  const auto before = scalarBefore(text, place.offset);
  const auto afterOffset = place.offset + place.length;
  // At the end of the text there is no following character, so no blank is added there.
  const std::optional<char32_t> after =
      afterOffset < text.size() ? std::optional<char32_t>(firstScalar(text.substr(afterOffset))) : std::nullopt;
  std::string replacement;
  if (before && !support::isWhitespaceOrNewline(*before)) replacement += ' ';
  replacement += skill.token();
  if (after && !support::isWhitespaceOrNewline(*after)) replacement += ' ';
  // Counts the added blanks too, which puts the caret beyond a trailing blank rather than between
  // it and the token.
  const auto location = utf16At(text, place.offset) + utf16Size(replacement);
  return Edit{replacing(text, place, replacement), TextRange{location, 0}};
}

// Compares the text at the range with the stored token, so a match from before an edit cannot
// delete something else. Blanks that inserting() added around the token stay.
std::optional<ComposerInlineSkill::Edit> ComposerInlineSkill::removing(const Match& match, std::string_view text) {
  const auto bytes = byteRange(text, match.range);
  if (!bytes || text.substr(bytes->offset, bytes->length) != match.token) return std::nullopt;
  return Edit{replacing(text, *bytes, {}), TextRange{match.range.location, 0}};
}

// U+FFFC is one UTF-16 unit, so a token of n units shortens the displayed text by n - 1. The
// offset functions below rest on that.
ComposerInlineSkill::Projection::Projection(std::string_view text) : matches(ComposerInlineSkill::matches(text)) {
  const auto found = byteMatches(text);
  displayedText = std::string(text);
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    displayedText.replace(it->offset, it->length, kObjectReplacement);
  }
}

// Take "ab", a token of 40 units, then "c". Raw 2 gives 2 and raw 42 gives 42 - 39 = 3. Raw 10
// lies inside the token, so it snaps to 2, or to 3 when `end` is set.
std::int64_t ComposerInlineSkill::Projection::displayOffset(std::int64_t raw, bool end) const {
  std::int64_t shrink = 0;
  for (const auto& m : matches) {
    const auto l = m.range.location;
    const auto n = m.range.length;
    if (l >= raw) break;
    if (raw < l + n) return l - shrink + (end ? 1 : 0);
    shrink += n - 1;
  }
  return raw - shrink;
}

// The reverse walk, where l - growth is the token's displayed position. In the same example
// display 2 gives 2, 3 gives 42 and 4 gives 43, so no result falls inside a token.
std::int64_t ComposerInlineSkill::Projection::rawOffset(std::int64_t display) const {
  std::int64_t growth = 0;
  for (const auto& m : matches) {
    const auto l = m.range.location;
    const auto n = m.range.length;
    if (l - growth >= display) break;
    if (display == l - growth + 1) return l + n;
    growth += n - 1;
  }
  return display + growth;
}

// Rounds outward: a raw range touching part of a token covers its whole object character. Even an
// empty range strictly inside a token comes back with length 1.
TextRange ComposerInlineSkill::Projection::displayRange(TextRange raw) const {
  const auto start = displayOffset(raw.location, false);
  const auto end = displayOffset(raw.end(), true);
  return TextRange{start, std::max<std::int64_t>(0, end - start)};
}

// Selecting one object character selects its whole token: with the 40-unit token at 2, display
// start 2 and length 1 become raw start 2 and length 40.
TextRange ComposerInlineSkill::Projection::rawRange(TextRange display) const {
  const auto start = rawOffset(display.location);
  const auto end = rawOffset(display.end());
  return TextRange{start, std::max<std::int64_t>(0, end - start)};
}

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(ComposerInlineSkill)
VARN_DOMAIN_DEFINE_EQUALS(ComposerInlineSkill::Match)
VARN_DOMAIN_DEFINE_EQUALS(ComposerInlineSkill::SearchStart)
VARN_DOMAIN_DEFINE_EQUALS(ComposerInlineSkill::Query)
VARN_DOMAIN_DEFINE_EQUALS(ComposerInlineSkill::Edit)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::ComposerInlineSkill)
