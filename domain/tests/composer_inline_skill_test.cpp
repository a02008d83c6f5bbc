/*
 * Tests skill tokens embedded in draft text: finding and decoding them, expanding them to
 * instructions, checking them against a host's entries, and editing the text around them. A token
 * is a bracketed prefix with base64 JSON, and offsets and lengths are counted in UTF-16 units
 * while the strings hold UTF-8. Scanning yields matches whose ranges feed removal and the
 * projection, which shows each token as one character. Search starts from a dollar sign, and its
 * query range marks the text belonging to the search.
 */
#include <gtest/gtest.h>

#include "domain/composer_inline_skill.h"
#include "support/base64.h"

namespace varn::domain {
namespace composer_inline_skill_test {

using Skill = ComposerInlineSkill;

const Skill kReview{"review", "/skills/review", "h1", "hash-1"};
const Skill kLint{"lint", "/skills/lint", "h1", "hash-2"};

// The skill passed in must have a body hash, because it is dereferenced without a check.
HostSkillEntry entry(const Skill& s, SkillSyncState state = SkillSyncState::mirrored, std::string host = "h1") {
  return HostSkillEntry{host, s.name, SkillScope::project, s.path, *s.bodyHash, std::nullopt, state, std::nullopt};
}

// Wraps any bytes in correct brackets and base64, so a test can reach the failures that come after
// decoding the base64.
std::string rawToken(std::string_view json) { return "\xE3\x80\x9Askill:" + support::base64Encode(json) + "\xE3\x80\x9B"; }

TEST(ComposerInlineSkill, TokenRoundTripAndInstruction) {
  const auto token = kReview.token();
  EXPECT_TRUE(token.starts_with("\xE3\x80\x9Askill:"));
  EXPECT_TRUE(token.ends_with("\xE3\x80\x9B"));
  const auto text = "Please " + token + " now";
  const auto found = Skill::matches(text);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].skill, kReview);
  // "Please " is seven units long, so the token starts at 7.
  EXPECT_EQ(found[0].range.location, 7);
  EXPECT_EQ(found[0].range.length, utf16Size(token));
  EXPECT_EQ(found[0].token, token);
  EXPECT_EQ(kReview.instruction(), "Use the \"review\" skill (/skills/review)");
  EXPECT_EQ(Skill::expandedText(text), "Please Use the \"review\" skill (/skills/review) now");
  EXPECT_EQ(Skill::fromEntry(entry(kReview)), kReview);
}

TEST(ComposerInlineSkill, BrokenTokensAreSkippedAndMakeTextInvalid) {
  // The faults are, in turn: bad base64, an empty name, no path, JSON that is not an object, bytes
  // that are not JSON, and a second prefix. In the last the good inner token is lost too, because
  // the outer prefix takes the text up to the closing bracket.
  const std::string broken[] = {
      "\xE3\x80\x9Askill:not base64!\xE3\x80\x9B",
      rawToken(R"({"name":"","path":"/p"})"),
      rawToken(R"({"name":"x"})"),
      rawToken(R"([1,2])"),
      rawToken("\xFF\xFE"),
      "\xE3\x80\x9Askill:" + kReview.token(),  // a prefix inside an unclosed token
  };
  for (const auto& token : broken) {
    const auto text = "a " + token + " b";
    EXPECT_TRUE(Skill::matches(text).empty()) << token;
    EXPECT_EQ(Skill::expandedText(text), text) << token;  // kept verbatim
    // The host does have the entry for this skill, so the refusal comes from the broken token
    // alone.
    EXPECT_FALSE(Skill::isValidForHost(text, "h1", {entry(kReview)})) << token;
  }
}

TEST(ComposerInlineSkill, ValidForHost) {
  const std::vector entries{entry(kReview), entry(kLint)};
  // Text without tokens needs nothing from the host, so an empty list is enough.
  EXPECT_TRUE(Skill::isValidForHost("plain text", "h1", {}));
  // The two tokens touch, and each is still found and checked by itself.
  EXPECT_TRUE(Skill::isValidForHost(kReview.token() + kLint.token(), "h1", entries));
  EXPECT_FALSE(Skill::isValidForHost(kReview.token(), "h2", entries));
  // The entry has a hash and the token has none, so they cannot be matched by name and path alone.
  auto noHash = kReview;
  noHash.bodyHash.reset();
  EXPECT_FALSE(Skill::isValidForHost(noHash.token(), "h1", entries));
  EXPECT_FALSE(Skill::isValidForHost(kReview.token(), "h1", {entry(kReview, SkillSyncState::stale)}));
  EXPECT_FALSE(Skill::isValidForHost(kReview.token(), "h1", {entry(kReview, SkillSyncState::mirrored, "h2")}));
}

TEST(ComposerInlineSkill, ScanAgreesWithMatchesAndTheIndexWithTheCatalogue) {
  // An emoji counts two UTF-16 units before the second token.
  const std::string text = "\xF0\x9F\x98\x80 " + kReview.token() + " and \xF0\x9F\x98\x80" + kLint.token() + "!";
  const auto scan = Skill::scan(text);
  EXPECT_EQ(scan.matches, Skill::matches(text));
  EXPECT_FALSE(scan.strayPrefix);
  ASSERT_EQ(scan.matches.size(), 2u);
  // The emoji takes two units and the blank one, so the first token starts at 3.
  EXPECT_EQ(scan.matches[0].range.location, 3);

  // A name whose instruction holds the prefix, and an undecodable token, leave a stray prefix.
  const Skill sneaky{"x\xE3\x80\x9Askill:y", "/p", "h1", "hash-3"};
  // This token decodes well, but base64 hides the prefix in its name. It comes to light only once
  // the token is expanded into its instruction.
  EXPECT_TRUE(Skill::scan(sneaky.token()).strayPrefix);
  EXPECT_TRUE(Skill::scan("a \xE3\x80\x9Askill:zz\xE3\x80\x9B").strayPrefix);
  // Refused although the host has exactly this entry, since a stray prefix rules out the whole
  // text.
  EXPECT_FALSE(Skill::isValidForHost(sneaky.token(), "h1", {entry(sneaky)}));

  // The index compares canonically (a decomposed name finds the composed entry) and only mirrored entries.
  const Skill composed{"caf\xC3\xA9", "/skills/cafe", "h1", "hash-4"};
  const Skill decomposed{"cafe\xCC\x81", "/skills/cafe", "h1", "hash-4"};
  // Entries that are not mirrored are left out when the index is built, so the stale one is not
  // served below.
  const Skill::MirroredSkills index({entry(composed), entry(kLint, SkillSyncState::stale)});
  EXPECT_TRUE(index.serves(decomposed, "h1"));
  EXPECT_FALSE(index.serves(decomposed, "h2"));
  EXPECT_FALSE(index.serves(kLint, "h1"));
  // This form takes a finished scan and index, so neither has to be made again for the check.
  EXPECT_TRUE(Skill::isValidForHost(Skill::scan(decomposed.token()), "h1", index));
  EXPECT_FALSE(Skill::MirroredSkills().serves(kReview, "h1"));
}

TEST(ComposerInlineSkill, SearchQuery) {
  struct Case {
    const char* name;
    // Offsets in the results count UTF-16 units and not bytes: two Chinese characters and a blank
    // put the dollar sign at 3, although they take seven bytes.
    std::string text;
    // Absent means a caret at the end of the text. A selection that is not empty, lies outside the
    // text or falls inside a character gives no query.
    std::optional<TextRange> selection;
    // The offset of a dollar sign that the menu put in. It lifts the rule that a blank must come
    // before the sign.
    std::optional<std::int64_t> menu;
    // The query text runs from the dollar sign to the caret, while the range may reach further. In
    // "x $review more" with the caret at 5 the text is "re" and the range {2, 7} covers all of
    // "$review". With the menu open at 2 the range stops at the caret, {2, 3}.
    std::optional<Skill::Query> expected;
  };
  // The full-width dollar is split into two literals because a hex escape takes in all hex digits
  // that follow, "ab" included. In the long drafts 3000 letters, a blank and its mark put the
  // dollar sign at 3002, and the marked blank still counts as a blank. A line break of CR and LF
  // takes two units but also counts as one blank character.
  const Case cases[] = {
      {"after a blank", "hi $re", std::nullopt, std::nullopt, Skill::Query{"re", {3, 3}}},
      {"glued to a word", "hi$re", std::nullopt, std::nullopt, std::nullopt},
      {"glued but opened by the menu", "hi$re", std::nullopt, 2, Skill::Query{"re", {2, 3}}},
      {"digit first", "$1a", std::nullopt, std::nullopt, std::nullopt},
      {"dollar alone", "$", std::nullopt, std::nullopt, Skill::Query{"", {0, 1}}},
      {"full-width dollar", "\xEF\xBC\x84" "ab", std::nullopt, std::nullopt, Skill::Query{"ab", {0, 3}}},
      {"caret inside the word", "x $review more", TextRange{5, 0}, std::nullopt, Skill::Query{"re", {2, 7}}},
      {"caret inside the word, menu open", "x $review more", TextRange{5, 0}, 2, Skill::Query{"re", {2, 3}}},
      {"after a newline", "a\n$x_y-z", std::nullopt, std::nullopt, Skill::Query{"x_y-z", {2, 6}}},
      {"non-empty selection", "$ab", TextRange{1, 1}, std::nullopt, std::nullopt},
      {"caret at 0", "$ab", TextRange{0, 0}, std::nullopt, std::nullopt},
      {"caret past the end", "$ab", TextRange{9, 0}, std::nullopt, std::nullopt},
      {"caret inside a surrogate pair", "$\xF0\x9F\x98\x80", TextRange{2, 0}, std::nullopt, std::nullopt},
      {"caret inside a character", "$e\xCC\x81", TextRange{2, 0}, std::nullopt, std::nullopt},
      {"letters with marks", "$e\xCC\x81t\xC3\xA9", std::nullopt, std::nullopt, Skill::Query{"e\xCC\x81t\xC3\xA9", {0, 5}}},
      {"no dollar", "abc", std::nullopt, std::nullopt, std::nullopt},
      // Characters around the trigger that join what follows them: the query
      // is decided by whole characters, also deep in a long draft.
      {"mark on the blank before", std::string(3000, 'w') + " \xCC\x81$de", std::nullopt, std::nullopt,
       Skill::Query{"de", {3002, 3}}},
      {"mark on a letter before", std::string(3000, 'w') + " a\xCC\x81$de", std::nullopt, std::nullopt, std::nullopt},
      {"flag before", "x \xF0\x9F\x87\xBA\xF0\x9F\x87\xB8$de", std::nullopt, std::nullopt, std::nullopt},
      {"after CR LF", std::string(2000, 'w') + "\r\n$de", std::nullopt, std::nullopt, Skill::Query{"de", {2002, 3}}},
      {"Chinese before the blank", "\xE4\xBD\xA0\xE5\xA5\xBD $de", std::nullopt, std::nullopt,
       Skill::Query{"de", {3, 3}}},
      {"caret inside, word runs on", std::string(3000, 'w') + " $review, more", TextRange{3004, 0}, std::nullopt,
       Skill::Query{"re", {3001, 7}}},
      {"caret before a mark deep in", std::string(3000, 'w') + " $de\xCC\x81", TextRange{3004, 0}, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Skill::searchQuery(c.text, c.selection, c.menu), c.expected) << c.name;
  }
}

TEST(ComposerInlineSkill, StartingSearchAndInserting) {
  // The result holds the new text, the caret just after the dollar sign, and the offset of the
  // sign.
  EXPECT_EQ(Skill::startingSearch("ab", TextRange{1, 0}), (Skill::SearchStart{"a$b", {2, 0}, 1}));
  EXPECT_EQ(Skill::startingSearch("abc", TextRange{1, 1}), (Skill::SearchStart{"a$c", {2, 0}, 1}));
  EXPECT_EQ(Skill::startingSearch("ab", std::nullopt), (Skill::SearchStart{"ab$", {3, 0}, 2}));
  // The range ends at 6 in a text of two units, so it is treated like no selection and the sign
  // goes to the end.
  EXPECT_EQ(Skill::startingSearch("ab", TextRange{1, 5}), (Skill::SearchStart{"ab$", {3, 0}, 2}));

  const auto token = kReview.token();
  const auto n = utf16Size(token);
  // Blanks are added on both sides where none exist, so the caret lands after 1 letter, 2 blanks
  // and the n units of the token.
  EXPECT_EQ(Skill::inserting(kReview, "ab", TextRange{1, 0}), (Skill::Edit{"a " + token + " b", {1 + n + 2, 0}}));
  EXPECT_EQ(Skill::inserting(kReview, "ab", std::nullopt), (Skill::Edit{"ab " + token, {2 + n + 1, 0}}));
  // The blank already there is used, so no second one is added.
  EXPECT_EQ(Skill::inserting(kReview, "a ", std::nullopt), (Skill::Edit{"a " + token, {2 + n, 0}}));
  // A negative offset falls back to the end of the text. In an empty text the token needs no blank
  // beside it.
  EXPECT_EQ(Skill::inserting(kReview, "", TextRange{-1, 0}), (Skill::Edit{token, {n, 0}}));
  // The selection covers "$re", which the token replaces. The newline after it counts as a blank,
  // so nothing is added.
  EXPECT_EQ(Skill::inserting(kReview, "a $re\nb", TextRange{2, 3}), (Skill::Edit{"a " + token + "\nb", {2 + n, 0}}));
}

TEST(ComposerInlineSkill, RemovingAndProjection) {
  const auto first = kReview.token();
  const auto second = kLint.token();
  const std::string text = "x " + first + " and " + second + "!";
  const auto found = Skill::matches(text);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(Skill::expandedText(text),
            "x Use the \"review\" skill (/skills/review) and Use the \"lint\" skill (/skills/lint)!");

  const auto removed = Skill::removing(found[1], text);
  ASSERT_TRUE(removed);
  // Only the token goes. The blanks around it stay, and the caret moves to where the token began.
  EXPECT_EQ(removed->text, "x " + first + " and !");
  EXPECT_EQ(removed->selection, (TextRange{found[1].range.location, 0}));
  auto edited = text;
  // The opening bracket takes 3 bytes and "skill:" 6, so byte 12 lies within the base64 part and
  // the range no longer holds the matched token.
  edited.insert(edited.find(second) + 12, "z");
  EXPECT_EQ(Skill::removing(found[1], edited), std::nullopt);
  // The match's range lies beyond this text, which gives an empty result as well.
  EXPECT_EQ(Skill::removing(found[1], "short"), std::nullopt);

  const Skill::Projection projection(text);
  // U+FFFC, the object replacement character, stands for each token and is one unit long.
  EXPECT_EQ(projection.displayedText, "x \xEF\xBF\xBC and \xEF\xBF\xBC!");
  const auto l2 = found[1].range.location;
  const std::int64_t secondDisplay = 8;  // "x " + object + " and " = 8 units
  // An offset inside a token has no place of its own in the shown text, so the flag picks the
  // side: false gives the start of the token's character and true its end.
  EXPECT_EQ(projection.displayOffset(l2 + 3, false), secondDisplay);
  EXPECT_EQ(projection.displayOffset(l2 + 3, true), secondDisplay + 1);
  EXPECT_EQ(projection.displayOffset(l2, false), secondDisplay);
  // The second token's character stands at 8 and the exclamation mark at 9, so the end is 10.
  EXPECT_EQ(projection.displayOffset(utf16Size(text), false), 10);
  EXPECT_EQ(projection.rawOffset(secondDisplay + 1), found[1].range.end());
  EXPECT_EQ(projection.rawOffset(secondDisplay), l2);
  EXPECT_EQ(projection.rawOffset(1), 1);
  EXPECT_EQ(projection.displayRange(found[0].range), (TextRange{2, 1}));
  // One shown character maps back to the whole token, so selecting it covers the full raw text and
  // never a part.
  EXPECT_EQ(projection.rawRange(TextRange{2, 1}), found[0].range);
  // An empty range stays empty and lands after the token, not around it.
  EXPECT_EQ(projection.rawRange(TextRange{9, 0}), (TextRange{found[1].range.end(), 0}));
}

}  // namespace composer_inline_skill_test
}  // namespace varn::domain
