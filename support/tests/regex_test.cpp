/*
 * Compiles patterns and checks matching, replacing and the limit on runaway searches through one
 * small helper. Offsets are the thread through most cases: searches start at byte offsets, and
 * results report byte ranges in the original text, with UTF-16 ranges beside them, even when the
 * text holds invalid bytes. The last test shares one compiled pattern among threads.
 */
#include "support/regex.h"

#include <gtest/gtest.h>

#include <thread>

namespace varn::support {
namespace regex_test {

// A pattern that fails to compile is recorded as a test failure, and the empty pattern stands in
// so the caller still has a regex to use. EXPECT is needed because ASSERT returns without a value
// and cannot be used here.
Regex compiled(std::string_view pattern, RegexOptions options = {}) {
  auto regex = Regex::compile(pattern, options);
  EXPECT_TRUE(regex) << pattern;
  return regex ? *regex : *Regex::compile("");
}

TEST(Regex, RefusesBadAndOverlongPatterns) {
  EXPECT_FALSE(Regex::compile("(unclosed"));
  EXPECT_FALSE(Regex::compile("a{2,1}"));
  EXPECT_FALSE(Regex::compile("\xFF"));
  // The limit is inclusive: `kMaxPatternBytes` bytes compile, one more is refused.
  EXPECT_FALSE(Regex::compile(std::string(Regex::kMaxPatternBytes + 1, 'a')));
  EXPECT_TRUE(Regex::compile(std::string(Regex::kMaxPatternBytes, 'a')));
}

TEST(Regex, MatchesWithByteAndUtf16Ranges) {
  const Regex regex = compiled(R"((\w+)@(\w+)(\.org)?)");
  EXPECT_EQ(regex.groupCount(), 3u);
  // "é" is two bytes and one UTF-16 unit; "😀" four bytes and two units.
  const std::string text = "\xC3\xA9\xF0\x9F\x98\x80 mail b\xC3\xA9@site now";
  auto match = regex.firstMatch(text);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->group(), "b\xC3\xA9@site");
  // Before the match come 2 + 4 bytes, a space, "mail" and a space, 12 bytes in all, but 1 + 2 + 6
  // = 9 UTF-16 units. The match is 8 bytes and 7 units long because of its one "é".
  EXPECT_EQ(match->range(), (ByteRange{12, 8}));
  EXPECT_EQ(match->utf16Range(), (Utf16Range{9, 7}));
  EXPECT_EQ(match->group(1), "b\xC3\xA9");
  EXPECT_EQ(match->group(2), "site");
  EXPECT_FALSE(match->range(3));  // the optional group took no part
  EXPECT_EQ(match->group(3), "");
  EXPECT_FALSE(match->range(4));

  // Byte 13 is just after the "b", so the match starts at "é". Byte 15 is the "@", which leaves no
  // word character before it, and an offset past the end gives no match.
  EXPECT_EQ(regex.firstMatch(text, 13)->group(), "\xC3\xA9@site");
  EXPECT_FALSE(regex.firstMatch(text, 15));
  EXPECT_FALSE(regex.firstMatch(text, text.size() + 1));
  EXPECT_FALSE(regex.firstMatch("no address here"));
}

TEST(Regex, FindsFromAnOffsetAndAll) {
  const Regex digits = compiled(R"(\d+)");
  const std::string text = "a1 b22 c333";
  auto second = digits.firstMatch(text, 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->group(), "22");
  auto all = digits.allMatches(text);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].group(), "333");
  EXPECT_EQ(all[2].range(), (ByteRange{8, 3}));
  // Invalid bytes match as U+FFFD and offsets still count the original bytes.
  const std::string broken = "a\xFF" "b\xE2\x82" "c";
  auto letters = compiled("[bc]").allMatches(broken);
  ASSERT_EQ(letters.size(), 2u);
  // The bytes are a, FF, b, E2, 82, c, so "b" is at 2 and "c" at 5.
  EXPECT_EQ(letters[0].range(), (ByteRange{2, 1}));
  EXPECT_EQ(letters[1].range(), (ByteRange{5, 1}));
  // The cut-off sequence E2 82 is matched as a single U+FFFD, yet its range covers both original
  // bytes.
  EXPECT_EQ(compiled(R"(\x{FFFD})").firstMatch(broken, 3)->range(), (ByteRange{3, 2}));
  // An offset inside a scalar moves to the next scalar.
  auto afterE = compiled(".").firstMatch("\xC3\xA9x", 1);
  ASSERT_TRUE(afterE);
  EXPECT_EQ(afterE->group(), "x");
}

TEST(Regex, OptionsAndWholeMatch) {
  EXPECT_TRUE(compiled("[a-z]+").matchesWhole("abc"));
  EXPECT_FALSE(compiled("[a-z]+").matchesWhole("abc1"));
  EXPECT_TRUE(compiled("ABC", {.caseInsensitive = true}).matchesWhole("abc"));
  // By default "^" matches only at the start of the text and "." stops at a newline; each needs
  // its own option to change.
  EXPECT_FALSE(compiled("^b").firstMatch("a\nb"));
  EXPECT_TRUE(compiled("^b", {.anchorsMatchLines = true}).firstMatch("a\nb"));
  EXPECT_FALSE(compiled("a.b").matchesWhole("a\nb"));
  EXPECT_TRUE(compiled("a.b", {.dotMatchesLineSeparators = true}).matchesWhole("a\nb"));
  // Unicode classes: \p{L} takes a non-ASCII letter as one character.
  EXPECT_TRUE(compiled(R"(\p{L}{3})").matchesWhole("\xC3\xA9t\xC3\xA9"));
}

// In a template "$0" is the whole match and a backslash makes the dollar literal. The pattern has
// two groups, so "$12" is read as group 1 followed by "2", while "$9" names no group and gives
// nothing.
TEST(Regex, ReplacesWithTemplate) {
  const Regex pair = compiled(R"((\w+)=(\w*))");
  struct Case {
    std::string text, replacement, expected;
  } cases[] = {
      {"a=1, b=22", "$2:$1", "1:a, 22:b"},
      {"a=1", "[$0]", "[a=1]"},
      {"a=1", R"(\$1 costs $$)", "$1 costs $$"},
      {"a=1", "$12", "a2"},  // only as many digits as name a group
      {"a=1", "$9", ""},     // no such group
      {"no pairs", "x", "no pairs"},
      {"\xFF a=1 \xFE", "ok", "\xFF ok \xFE"},  // bytes between matches kept as they are
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.replacement);
    EXPECT_EQ(pair.replaceAll(c.text, c.replacement), c.expected);
  }
}

TEST(Regex, CatastrophicPatternStopsAtLimit) {
  // Nested repeats can split 40 letters in exponentially many ways, and the "!" makes "$" fail for
  // each of them, so the search has to be stopped by the limit.
  const Regex evil = compiled("(a+)+$");
  const std::string text = std::string(40, 'a') + "!";
  bool limit = false;
  EXPECT_FALSE(evil.firstMatch(text, 0, &limit));
  EXPECT_TRUE(limit);
  // Reset before each call, or a true left by the previous one would hide a call that did not
  // report the limit.
  limit = false;
  EXPECT_FALSE(evil.matchesWhole(text, &limit));
  EXPECT_TRUE(limit);
  limit = false;
  // On reaching the limit the replacement returns the text unchanged, so callers need the flag to
  // tell this from finding no match.
  EXPECT_EQ(evil.replaceAll(text, "x", &limit), text);
  EXPECT_TRUE(limit);

  limit = false;
  EXPECT_TRUE(evil.firstMatch("aaa", 0, &limit));
  EXPECT_FALSE(limit);
}

TEST(Regex, SharedAcrossThreads) {
  const Regex word = compiled(R"(\b(\w)(\w*)\b)");
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized; each thread adds only to its own element, so
  // no lock is needed.
  std::vector<std::size_t> counts(4);
  for (std::size_t t = 0; t < counts.size(); ++t) {
    threads.emplace_back([&, t] {
      // Each thread copies the shared regex while others may be doing the same, then searches with
      // its copy.
      Regex copy = word;
      for (int i = 0; i < 50; ++i) counts[t] += copy.allMatches("one two three four").size();
    });
  }
  for (auto& thread : threads) thread.join();
  // Four words in each of 50 rounds make 200; the counts are read only after the joins.
  for (std::size_t count : counts) EXPECT_EQ(count, 200u);
}

}  // namespace regex_test
}  // namespace varn::support
