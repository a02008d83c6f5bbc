// The line diff: the fixed choice among shortest scripts, the order of the
// result, canonical line equality, the bounds and the stop token; and the
// changed characters of a line pair.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "diff/line_diff.h"

namespace line_diff_test {

using varn::diff::LineDiff;
using Kind = LineDiff::Kind;

// A removal has a place in the old text alone, so the new index stays empty; `added` below is the
// mirror image. Both indices count lines from zero.
LineDiff::Change removed(std::int64_t at, std::string text) { return {Kind::removed, at, std::nullopt, std::move(text)}; }
LineDiff::Change added(std::int64_t at, std::string text) { return {Kind::added, std::nullopt, at, std::move(text)}; }

// `expected` is compared as a vector, so a case fixes the order of the changes as well as their
// content.
struct LinesCase {
  const char* name;
  std::string oldText;
  std::string newText;
  std::vector<LineDiff::Change> expected;
};

TEST(LineDiffChangedLines, ChoosesTheSameScriptAndSortsByPosition) {
  const std::vector<LinesCase> cases = {
      {"two empty texts", "", "", {}},
      {"empty against one line", "", "x", {removed(0, ""), added(0, "x")}},
      {"a final line feed is an empty last line", "a\n", "a", {removed(1, "")}},
      {"CR LF against LF", "a\r\nb\r\n", "a\nb\n", {}},
      {"nothing in common", "a\nb", "c\nd", {removed(0, "a"), added(0, "c"), removed(1, "b"), added(1, "d")}},
      {"an addition sorts between removals",
       "a\nb\nc\nX\nd",
       "a\nd\nY",
       {removed(1, "b"), removed(2, "c"), added(2, "Y"), removed(3, "X")}},
      {"additions around a removal",
       "a\nb\nX",
       "a\nP\nQ\nR\nb",
       {added(1, "P"), removed(2, "X"), added(2, "Q"), added(3, "R")}},
      // Of the two equal lines the first is matched: the addition is the second.
      {"a repeated line is added after its twin", "a", "a\na", {added(1, "a")}},
      {"a lone CR stays inside its line", "a\rb", "a\rb\nc", {added(1, "c")}},
      // After CR LF became LF, a line feed right after a carriage return is
      // part of that character, not a cut.
      {"CR CR LF is one line", "a\r\r\nb", "x", {removed(0, "a\r\nb"), added(0, "x")}},
  };
  for (const LinesCase& c : cases) {
    EXPECT_EQ(LineDiff::changedLines(c.oldText, c.newText), c.expected) << c.name;
  }
}

TEST(LineDiffChangedLines, ComparesLinesUnderCanonicalEquivalence) {
  // "é" precomposed against "e" with a combining accent.
  EXPECT_TRUE(LineDiff::changedLines("caf\xC3\xA9\nx", "cafe\xCC\x81\nx").empty());
  // Equivalence does not strip accents: "é" and a plain "e" stay different, so the line is
  // reported as a removal and an addition, both at index 0.
  const auto changes = LineDiff::changedLines("caf\xC3\xA9", "cafe");
  EXPECT_EQ(changes, (std::vector<LineDiff::Change>{removed(0, "caf\xC3\xA9"), added(0, "cafe")}));
}

// The longest common subsequence by dynamic programming, for the property
// that the script is a shortest one.
std::size_t lcsLength(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Row 0 and column 0 stand for an empty prefix and stay zero, so the loops can start at 1 and
  // read `i - 1` and `j - 1` without a special case.
  std::vector<std::vector<std::size_t>> table(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Each cell holds the answer for the first i lines of `a` and the first j lines of `b`.
      // Equal last lines extend the diagonal cell by one; otherwise the better result of leaving
      // out one last line is taken. For {a, b} against {b, a} both neighbours of the last cell are
      // 1, so the length is 1.
      table[i][j] = a[i - 1] == b[j - 1] ? table[i - 1][j - 1] + 1 : std::max(table[i - 1][j], table[i][j - 1]);
    }
  }
  return table[a.size()][b.size()];
}

// The line feed goes between lines and not after the last one. A closing line feed would count as
// one more, empty line, and the sizes used by the random test would no longer match.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

TEST(LineDiffChangedLines, RandomTextsGetAShortestScriptThatRebuildsTheNewText) {
  // The fixed seed gives the same sequence of engine values on each run, so a failing round can be
  // repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    const auto makeLines = [&] {
      // One to twelve lines, not zero: an empty text counts as one empty line, so an empty vector
      // would not describe its own joined text.
      std::vector<std::string> lines(random() % 12 + 1);
      // With just four possible letters, repeated lines are frequent, and those are what make
      // several alignments possible.
      for (std::string& line : lines) line = std::string(1, static_cast<char>('a' + random() % 4));
      return lines;
    };
    const std::vector<std::string> a = makeLines();
    const std::vector<std::string> b = makeLines();
    const std::vector<LineDiff::Change> changes = LineDiff::changedLines(joined(a), joined(b));
    // A line in common saves one removal and one addition. For {a, b} against {b, a} the length is
    // 1, so the script has 2 + 2 - 2 = 2 changes.
    EXPECT_EQ(changes.size(), a.size() + b.size() - 2 * lcsLength(a, b)) << joined(a) << " / " << joined(b);

    // The lines kept, in order, with the added ones at their new indices,
    // are the new text.
    std::vector<bool> gone(a.size(), false);
    // A slot left empty after the changes are applied marks a new line that must come from the old
    // text.
    std::vector<std::optional<std::string>> rebuilt(b.size());
    for (const LineDiff::Change& change : changes) {
      if (change.kind == Kind::removed) {
        // A fatal assertion, because the index is used on the vectors right after it; an index
        // past the end has to leave the test here.
        ASSERT_LT(*change.oldIndex, static_cast<std::int64_t>(a.size()));
        EXPECT_EQ(change.text, a[*change.oldIndex]);
        gone[*change.oldIndex] = true;
      } else {
        ASSERT_LT(*change.newIndex, static_cast<std::int64_t>(b.size()));
        rebuilt[*change.newIndex] = change.text;
      }
    }
    std::size_t kept = 0;
    for (auto& line : rebuilt) {
      // Empty slots take the surviving old lines in their old order. With old {a, b}, new {b, c},
      // a removal at 0 and an addition at 1, slot 1 already holds "c", and slot 0 skips the
      // removed "a" and takes "b".
      if (line) continue;
      while (kept < a.size() && gone[kept]) ++kept;
      ASSERT_LT(kept, a.size());
      line = a[kept++];
    }
    std::vector<std::string> result;
    for (auto& line : rebuilt) result.push_back(*line);
    EXPECT_EQ(result, b);
    // Sorted by position, removal first at a tie.
    for (std::size_t i = 1; i < changes.size(); ++i) {
      // The key reads whichever index the kind carries. A removal at 2 followed by an addition at
      // 2 passes; the reverse order fails, and so do two changes of one kind at the same index.
      const auto key = [](const LineDiff::Change& c) { return c.kind == Kind::removed ? *c.oldIndex : *c.newIndex; };
      EXPECT_TRUE(key(changes[i - 1]) < key(changes[i]) ||
                  (key(changes[i - 1]) == key(changes[i]) && changes[i - 1].kind == Kind::removed));
    }
  }
}

// Each line ends in a line feed, so the diff sees `count` + 1 lines, the last one empty. Different
// prefixes give two texts that share nothing but that empty line.
std::string numberedLines(int count, const char* prefix) {
  std::string out;
  for (int i = 0; i < count; ++i) out += std::string(prefix) + std::to_string(i) + "\n";
  return out;
}

std::string reversedLines(int count, const char* prefix) {
  std::string out;
  for (int i = count - 1; i >= 0; --i) out += std::string(prefix) + std::to_string(i) + "\n";
  return out;
}

// The line bound covers both texts together and is inclusive: 49 line feeds make 50 lines a side,
// 100 in all, which passes, while 99 make 200. The edit bound of 10 is inclusive too: five lines
// replaced by five others are exactly 10 edits. Moving "a9" to the front costs one removal and one
// addition, well within it.
TEST(LineDiffChangedLines, RefusesPastItsBounds) {
  const LineDiff::Bounds bounds{100, 10};
  struct Case {
    const char* name;
    std::string oldText;
    std::string newText;
    LineDiff::Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"within both bounds", numberedLines(40, "a"), numberedLines(40, "a") + "x\n", LineDiff::Outcome::done},
      // 200,000 blank-line bytes: many lines, no distance at all.
      {"blank lines count", std::string(99, '\n'), std::string(99, '\n'), LineDiff::Outcome::tooLarge},
      {"exactly at the line bound", std::string(49, '\n'), std::string(49, '\n'), LineDiff::Outcome::done},
      {"more edits than allowed", numberedLines(20, "a"), numberedLines(20, "b"), LineDiff::Outcome::tooLarge},
      // Every line is shared, so only the search finds the distance (18).
      {"shared lines in reverse order", numberedLines(10, "a"), reversedLines(10, "a"), LineDiff::Outcome::tooLarge},
      {"shared lines a little moved", numberedLines(10, "a"), "a9\n" + numberedLines(9, "a"), LineDiff::Outcome::done},
      {"exactly the allowed edits", numberedLines(5, "a"), numberedLines(5, "b"), LineDiff::Outcome::done},
  };
  for (const Case& c : cases) {
    const LineDiff::Result result = LineDiff::changedLines(c.oldText, c.newText, bounds);
    EXPECT_EQ(result.outcome, c.outcome) << c.name;
    if (result.outcome == LineDiff::Outcome::done) {
      // Bounds decide whether there is an answer, not which one: a finished bounded run must give
      // the same script as the unbounded call.
      EXPECT_EQ(result.changes, LineDiff::changedLines(c.oldText, c.newText)) << c.name;
    } else {
      // A refused run hands back no partial script.
      EXPECT_TRUE(result.changes.empty()) << c.name;
    }
  }
}

TEST(LineDiffChangedLines, StopsWhenAsked) {
  std::stop_source stop;
  // Stop is requested before the call, so the outcome does not depend on timing. The texts need
  // 100 edits over 102 lines, within both bounds, so `tooLarge` cannot come first.
  stop.request_stop();
  const LineDiff::Result result =
      LineDiff::changedLines(numberedLines(50, "a"), numberedLines(50, "b"), LineDiff::Bounds{1000, 1000}, stop.get_token());
  EXPECT_EQ(result.outcome, LineDiff::Outcome::cancelled);
  EXPECT_TRUE(result.changes.empty());
}

// No value in `expected` means the lines count as equal; a value with one empty side means a pure
// insertion or deletion.
struct RangesCase {
  const char* name;
  std::string oldLine;
  std::string newLine;
  std::optional<LineDiff::ChangedRanges> expected;
};

TEST(LineDiffChangedRanges, FindsTheChangedMiddleInCharacters) {
  using R = LineDiff::CharacterRange;
  // Ranges are half-open and count characters, not bytes: what remains after the common prefix and
  // suffix are taken off. In "value = 1" the prefix is 8 characters long, so the digit is 8 to 9.
  // For "aa" against "a" the prefix uses up the new line's single "a", so the suffix may not match
  // it again and the old line keeps 1 to 2.
  const std::vector<RangesCase> cases = {
      {"equal lines", "abc", "abc", std::nullopt},
      {"an insertion", "abc", "abXc", LineDiff::ChangedRanges{std::nullopt, R{2, 3}}},
      {"a deletion", "aXc", "ac", LineDiff::ChangedRanges{R{1, 2}, std::nullopt}},
      {"the suffix stops at the prefix", "aa", "a", LineDiff::ChangedRanges{R{1, 2}, std::nullopt}},
      {"a last digit", "value = 1", "value = 2", LineDiff::ChangedRanges{R{8, 9}, R{8, 9}}},
      {"nothing in common", "ab", "cd", LineDiff::ChangedRanges{R{0, 2}, R{0, 2}}},
      // A letter with a combining accent is one position.
      {"combining accents count once", "xe\xCC\x81y", "xe\xCC\x81z", LineDiff::ChangedRanges{R{2, 3}, R{2, 3}}},
      {"canonically equal lines", "caf\xC3\xA9", "cafe\xCC\x81", std::nullopt},
      {"a flag is one character", "a\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "a", LineDiff::ChangedRanges{R{1, 2}, std::nullopt}},
  };
  for (const RangesCase& c : cases) {
    EXPECT_EQ(LineDiff::changedRanges(c.oldLine, c.newLine), c.expected) << c.name;
  }
}

}  // namespace line_diff_test
