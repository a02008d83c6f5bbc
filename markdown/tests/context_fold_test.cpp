/*
 * Checks how text is split into prose and folded blocks, first by fixed examples and then against
 * a second splitter kept here as a yardstick. That splitter shares the tag recognition of the code
 * under test, so comparing the two covers the handling of lines, fences and matching, while the
 * fixed examples cover which tags count. Random texts and one long text of unmatched tags go
 * through both.
 */
#include "markdown/context_fold.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.h"

namespace varn::markdown {
namespace context_fold_test {

using ContextFold::Folded;
using ContextFold::Markdown;
using ContextFold::Segment;

TEST(ContextFold, SplitsFoldedBlocksOutOfProse) {
  // Text without a fold, even empty text, yields one prose segment rather than an empty list.
  EXPECT_EQ(ContextFold::split("plain\ntext"), std::vector<Segment>{Markdown{"plain\ntext"}});
  EXPECT_EQ(ContextFold::split(""), std::vector<Segment>{Markdown{""}});
  // The line breaks next to the tag lines belong to no segment: neither "before" nor the body ends
  // in one.
  EXPECT_EQ(ContextFold::split("before\n<system-reminder>\nbe kind\n</system-reminder>\nafter"),
            (std::vector<Segment>{Markdown{"before"}, Folded{"system-reminder", "be kind"}, Markdown{"after"}}));
  // Attributes and a self-closing form both name the tag; the body may be empty.
  EXPECT_EQ(ContextFold::split("  <skill_content name=\"x\">\n</skill_content>"),
            (std::vector<Segment>{Folded{"skill_content", ""}}));
}

TEST(ContextFold, LeavesEverythingElsePlain) {
  const struct {
    const char* text;
  } plain[] = {
      {"<system-reminder> trailing\nx\n</system-reminder>"},  // text after the bracket
      {"<other>\nx\n</other>"},                               // not a fold tag
      {"<System-Reminder>\nx\n</System-Reminder>"},           // other letter case
      {"<system-reminder>\nx\n</ system-reminder>"},          // not exactly the closing line
      {"<system-reminder>\nnever closed"},
      {"```\n<system-reminder>\nx\n</system-reminder>\n~~~"},  // inside a fence
  };
  // Each text must come back whole as a single segment, with its tag lines and blanks untouched.
  for (const auto& c : plain) {
    const std::vector<Segment> segments = ContextFold::split(c.text);
    ASSERT_EQ(segments.size(), 1u) << c.text;
    EXPECT_EQ(segments.front(), Segment{Markdown{c.text}}) << c.text;
  }
  // An unmatched opening tag stays plain and later lines still fold.
  EXPECT_EQ(ContextFold::split("<available_skills>\n<environment_context>\ncwd\n</environment_context>"),
            (std::vector<Segment>{Markdown{"<available_skills>"}, Folded{"environment_context", "cwd"}}));
}

TEST(ContextFold, InjectionOnlyNeedsAFoldAndNothingElse) {
  EXPECT_TRUE(ContextFold::isInjectionOnly("\n  \n<system-reminder>\nx\n</system-reminder>\n\t"));
  // Blank prose around a fold is tolerated, but empty text has no fold and so does not qualify.
  EXPECT_FALSE(ContextFold::isInjectionOnly(""));
  EXPECT_FALSE(ContextFold::isInjectionOnly("<system-reminder>\nx\n</system-reminder>\nhello"));
  EXPECT_FALSE(ContextFold::isInjectionOnly("just prose"));
}

// The first form of `split`: each opening line searches forward for its
// closing line, so a text of many unmatched opening lines is scanned once per
// such line. The one-pass form must split every text the same way.
namespace reference {

// Gathers prose lines in `pending` and writes them out as one segment when a fold or the end of
// the text is reached.
std::vector<Segment> split(std::string_view text) {
  std::vector<std::string_view> all;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    all.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    // The test comes after the push, so the piece behind the last line break is kept: "a\n" gives
    // "a" and "", and empty text gives one empty line.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Joins the lines from `from` up to but not including `to`; equal bounds give "", the body of a
  // fold whose tags are on adjacent lines.
  const auto joined = [&](std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
      if (i > from) out.push_back('\n');
      out.append(all[i]);
    }
    return out;
  };
  std::vector<Segment> segments;
  std::string pending;
  // Kept apart from `pending` being empty, since a single blank line is pending prose too; testing
  // the string alone would lose it, and empty text would give no segment.
  bool hasPending = false;
  const auto add = [&](std::string_view line) {
    if (hasPending) pending.push_back('\n');
    pending.append(line);
    hasPending = true;
  };
  const auto flush = [&] {
    if (hasPending) segments.push_back(Markdown{pending});
    pending.clear();
    hasPending = false;
  };
  bool fenced = false;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string_view trimmed = support::trimWhitespace(all[i]);
    // Either marker toggles the fence, so "~~~" closes one opened by "```". The marker line itself
    // stays in the prose.
    if (trimmed.starts_with("```") || trimmed.starts_with("~~~")) {
      fenced = !fenced;
      add(all[i]);
      continue;
    }
    const auto tag = fenced ? std::nullopt : ContextFold::openShellTag(all[i]);
    if (tag && ContextFold::isFoldTag(*tag)) {
      const std::string closing = "</" + std::string(*tag) + ">";
      // The search looks at closing lines alone and passes over fence markers, so a "```" inside a
      // fold's body leaves `fenced` as it was.
      std::size_t close = i + 1;
      while (close < all.size() && support::trimWhitespace(all[close]) != closing) ++close;
      if (close < all.size()) {
        // Prose gathered so far must go out before the fold, or the segments would be out of
        // order.
        flush();
        segments.push_back(Folded{std::string(*tag), joined(i + 1, close)});
        // The loop's own increment then steps past the closing line.
        i = close;
        continue;
      }
    }
    // An opening line without a closing one also ends up here as prose, and the next line is
    // examined afresh.
    add(all[i]);
  }
  flush();
  return segments;
}

}  // namespace reference

// The vocabulary mixes matching tags, near misses, fences, blank lines and an invalid byte, so
// that short random texts often contain folds, broken folds and fenced tags.
TEST(ContextFold, OnePassSplitsRandomTextsLikeTheForwardSearch) {
  const char* vocabulary[] = {
      "<system-reminder>", "</system-reminder>", "  <skill_content name=\"x\">  ", "</skill_content>",
      " </skill_content>\t", "<available_skills>", "</available_skills>", "<environment_context/>",
      "</environment_context>", "```", "~~~ swift", "  ```", "plain text", "", "  ", "<other>", "</other>",
      "</ system-reminder>", "<System-Reminder>", "<system-reminder> tail", "</system-reminder>x",
      "\xC3\xA9t\xC3\xA9", "<in-app-browser-context>", "</in-app-browser-context>", "\xFF<dodiv_internal_context>",
      "<dodiv_internal_context>", "</dodiv_internal_context>"};
  // The fixed seed repeats the same texts on every run of one build, so a failure can be
  // reproduced; the distributions may give other values under another standard library.
  std::mt19937 random(93);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(vocabulary) - 1);
  std::uniform_int_distribution<int> length(0, 40);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int lines = length(random);
    for (int line = 0; line < lines; ++line) {
      if (line > 0) text.push_back('\n');
      text.append(vocabulary[pick(random)]);
    }
    ASSERT_EQ(ContextFold::split(text), reference::split(text)) << text;
  }
}

TEST(ContextFold, ManyUnmatchedOpeningLinesStillFoldTheClosedOnes) {
  // The 2000 opening lines become one prose segment, hence two segments in all. The yardstick
  // searches to the end for each of them, about two million line comparisons, so raising the count
  // makes this test slower by its square.
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "<system-reminder>\n";
  text += "<skill_content>\nbody\n</skill_content>";
  const std::vector<Segment> segments = ContextFold::split(text);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[1], (Segment{Folded{"skill_content", "body"}}));
  EXPECT_EQ(segments, reference::split(text));
}

}  // namespace context_fold_test
}  // namespace varn::markdown
