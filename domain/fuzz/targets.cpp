/*
 * Builds composer text from fuzz bytes and holds the skill functions against each other.
 * `inlineSkill` picks the shape of the input; `checkToken` tests a token alone and framed by other
 * text, and both paths end in `checkText`. That function checks each match's own round trip and,
 * for valid UTF-8 only, passes the matches to `placedMatches`, which rebuilds the expected texts
 * by hand. No state is kept from one input to the next.
 */
#include "domain/fuzz/targets.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/composer_inline_skill.h"
#include "domain/skill_manifest.h"
#include "domain/text_range.h"
#include "support/base64.h"
#include "support/tests/fuzz_property.h"
#include "support/utf8.h"

namespace varn::domain::fuzz {

namespace inline_skill_fuzz {

using support::testing::require;
using Skill = ComposerInlineSkill;

// The hex escape ends before "skill" only because "s" is no hex digit; a word starting with a
// letter from a to f would be swallowed by it.
constexpr std::string_view kPrefix = "\xE3\x80\x9Askill:";  // "〚skill:"
constexpr std::string_view kSuffix = "\xE3\x80\x9B";        // "〛"
constexpr std::string_view kObject = "\xEF\xBF\xBC";        // U+FFFC

std::string wrapped(std::string_view body) { return std::string(kPrefix) + std::string(body) + std::string(kSuffix); }

// A skill's own token reads back, alone, as exactly that skill.
void tokenRoundTrip(const Skill& skill) {
  const std::string token = skill.token();
  require(!token.empty(), "a decoded skill encodes");
  const std::vector<Skill::Match> again = Skill::matches(token);
  // Ranges count UTF-16 units, not bytes: the prefix alone is 9 bytes but 7 units, so
  // `token.size()` would be wrong here.
  require(again.size() == 1 && again[0].skill == skill && again[0].token == token &&
              again[0].range == TextRange{0, utf16Size(token)},
          "a skill's token reads back as the same skill");
}

// What holds of the matches of valid UTF-8 text: each sits at its range,
// apart from the others, can be taken out there, and the expanded, displayed
// and offset-mapped forms agree with them.
void placedMatches(std::string_view text, const std::vector<Skill::Match>& found) {
  std::string expanded;
  std::string displayed;
  std::size_t previousEnd = 0;
  for (const Skill::Match& match : found) {
    const std::optional<support::ByteRange> bytes = byteRange(text, match.range);
    require(bytes.has_value(), "a match's range fits the text");
    // Tokens may touch, since an offset equal to the previous end passes; an overlap does not.
    require(bytes->offset >= previousEnd, "matches in order and apart");
    const std::string_view at = text.substr(bytes->offset, bytes->length);
    require(at == match.token, "a match's token is the text at its range");
    require(at.starts_with(kPrefix) && at.ends_with(kSuffix), "a match is a whole token");
    const std::string_view between = text.substr(previousEnd, bytes->offset - previousEnd);
    expanded.append(between).append(match.skill.instruction());
    displayed.append(between).append(kObject);
    previousEnd = bytes->offset + bytes->length;

    // The expected result is the text before the token joined to the text after it, with an empty
    // selection left where the token began.
    std::string without(text.substr(0, bytes->offset));
    without.append(text.substr(previousEnd));
    const std::optional<Skill::Edit> removed = Skill::removing(match, text);
    require(removed && removed->text == without && removed->selection == TextRange{match.range.location, 0},
            "a match is removed at its range");
  }
  // Adds what follows the last match; with no matches, previousEnd is still 0 and both texts equal
  // the input.
  expanded.append(text.substr(previousEnd));
  displayed.append(text.substr(previousEnd));
  require(Skill::expandedText(text) == expanded, "expanding replaces each match by its instruction");

  const Skill::Projection projection(text);
  require(projection.matches == found, "the projection shows the same matches");
  require(projection.displayedText == displayed, "the projection shows each match as one object character");
  const std::int64_t size = utf16Size(text);
  const std::int64_t displayedSize = utf16Size(displayed);
  std::size_t next = 0;  // the first match that does not end before `raw`
  // Runs through `size` itself, so the position after the last character is checked too. `next`
  // only moves forward as `raw` grows.
  for (std::int64_t raw = 0; raw <= size; ++raw) {
    while (next < found.size() && found[next].range.end() < raw) ++next;
    // Both edges count as outside: for a token at 2 with length 10, offsets 2 and 12 are checked
    // and 3 to 11 skipped, having no display position of their own.
    const bool inside = next < found.size() && found[next].range.location < raw && raw < found[next].range.end();
    if (inside) continue;
    // Outside tokens, either value of the flag must lead back to the same raw offset.
    for (const bool end : {false, true}) {
      const std::int64_t display = projection.displayOffset(raw, end);
      require(display >= 0 && display <= displayedSize, "a display offset lies in the displayed text");
      require(projection.rawOffset(display) == raw, "an offset outside tokens maps to the display and back");
    }
  }
}

void checkText(std::string_view text) {
  const std::vector<Skill::Match> found = Skill::matches(text);
  require(Skill::matches(text) == found, "matching is deterministic");
  const std::string expanded = Skill::expandedText(text);
  require(Skill::expandedText(text) == expanded, "expanding is deterministic");
  std::vector<HostSkillEntry> entries;
  for (const Skill::Match& match : found) {
    require(!match.skill.name.empty() && !match.skill.path.empty(), "a match has a name and a path");
    tokenRoundTrip(match.skill);
    // A skill without a host id gets "h", the host asked about below, so its entry stands for that
    // host. The answer is discarded; the call only has to return without throwing.
    entries.push_back(HostSkillEntry{match.skill.hostID.value_or("h"), match.skill.name, SkillScope::project,
                                     match.skill.path, match.skill.bodyHash.value_or(""), std::nullopt,
                                     SkillSyncState::mirrored, std::nullopt});
  }
  (void)Skill::isValidForHost(text, "h", entries);
  if (support::isValidUtf8(text)) {
    placedMatches(text, found);
  } else {
    // In invalid UTF-8 no placement is asserted; building the projection and converting the full
    // range both ways only has to finish.
    const Skill::Projection projection(text);
    (void)projection.displayRange(TextRange{0, utf16Size(text)});
    (void)projection.rawRange(TextRange{0, utf16Size(projection.displayedText)});
  }
}

// Tokens that read are read the same wherever their text stands.
void checkToken(const std::string& token) {
  checkText(token);
  const std::vector<Skill::Match> alone = Skill::matches(token);
  // A body that does not decode is a normal outcome and leaves nothing to compare.
  if (alone.empty()) return;
  // The leading "a " is two UTF-16 units, so a token at 0 must now be found at 2 with its length
  // unchanged.
  const std::vector<Skill::Match> inText = Skill::matches("a " + token + " b");
  require(inText.size() == alone.size(), "framing text finds the same tokens");
  for (std::size_t i = 0; i < alone.size(); ++i) {
    require(inText[i].skill == alone[i].skill && inText[i].token == alone[i].token &&
                inText[i].range == TextRange{alone[i].range.location + 2, alone[i].range.length},
            "a token reads the same inside other text");
  }
}

}  // namespace inline_skill_fuzz

void inlineSkill(support::ByteView input) {
  using namespace inline_skill_fuzz;
  if (input.empty()) return;
  // Subtracting 1 relies on the empty check above; without it the size would wrap around.
  const std::string_view rest(reinterpret_cast<const char*>(input.data()) + 1, input.size() - 1);
  switch (input[0] % 3) {
    case 0:
      checkText(rest);
      break;
    case 1: {
      const std::string token = wrapped(support::base64Encode(rest));
      checkToken(token);
      const std::vector<Skill::Match> found = Skill::matches(token);
      // The Base64 alphabet has no bracket characters, so the payload cannot close the token early
      // and at most one match is possible. A payload that is no skill gives none.
      require(found.empty() || (found.size() == 1 && found[0].token == token),
              "a payload that reads is one token covering the whole text");
      break;
    }
    default:
      checkToken(wrapped(rest));
      break;
  }
}

}  // namespace varn::domain::fuzz
