#include "markdown/message_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace message_text_test {

using namespace varn::markdown;
using MessageText::LightSegment;

TEST(MessageText, ParagraphsAndTheLongestParagraph) {
  EXPECT_EQ(MessageText::paragraphs("one\n\n\n\ntwo"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(MessageText::paragraphs("a\n\n   \n\nb"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(MessageText::paragraphs(" a \n\nb\n"), (std::vector<std::string>{" a ", "b\n"}));
  EXPECT_TRUE(MessageText::paragraphs("").empty());

  struct Span {
    const char* text;
    std::size_t span;
  };
  const Span spans[] = {
      {"", 0},
      {"a\nb\n\nc", 2},
      {"a\n```\nx\ny\nz\n```\nb", 1},
      {"  ~~~\nx\nx\nx", 0},  // an unclosed fence hides the rest
      {"a\n \t \nb", 1},
      {"a\r\nb", 2},
  };
  for (const Span& s : spans) EXPECT_EQ(MessageText::maxParagraphLineSpan(s.text), s.span) << s.text;
  std::string tall;
  for (int i = 0; i < 513; ++i) tall += "line\n";
  EXPECT_EQ(MessageText::maxParagraphLineSpan(tall), 513u);
}

// A long paragraph's pieces: after a line break past 2 KB, a space past
// 4 KB, or at 8 KB; the break or space dropped; a growing paragraph keeps
// every earlier cut.
TEST(MessageText, LongParagraphsAreCutIntoStablePieces) {
  using Piece = MessageText::Piece;
  const auto text = [](std::initializer_list<std::pair<char, std::size_t>> parts) {
    std::string out;
    for (const auto& [c, count] : parts) out.append(count, c);
    return out;
  };
  struct Case {
    const char* name;
    std::string paragraph;
    std::vector<Piece> expected;
  };
  const std::vector<Case> cases = {
      {"short", "a line\nanother", {{0, 14}}},
      {"a break before 2 KB stays", text({{'a', 100}, {'\n', 1}, {'b', 3000}}), {{0, 3101}}},
      {"the first break past 2 KB", text({{'a', 2100}, {'\n', 1}, {'b', 50}, {'\n', 1}, {'c', 10}}),
       {{0, 2100}, {2101, 2162}}},
      {"a space only past 4 KB", text({{'a', 3000}, {' ', 1}, {'b', 1500}, {' ', 1}, {'c', 10}}),
       {{0, 4501}, {4502, 4512}}},
      {"no break or space: 8 KB", text({{'x', 9000}}), {{0, 8192}, {8192, 9000}}},
      {"a break at the end leaves an empty piece", text({{'a', 2100}, {'\n', 1}}), {{0, 2100}, {2101, 2101}}},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageText::pieces(c.paragraph), c.expected) << c.name;

  // A hard cut never splits a character.
  std::string wide;
  while (wide.size() < 9000) wide += "\xC3\xA9";
  const auto cuts = MessageText::pieces(wide);
  ASSERT_EQ(cuts.size(), 2u);
  EXPECT_EQ(cuts[0].end % 2, 0u);
  EXPECT_EQ(cuts[1].begin, cuts[0].end);
  // Nor a pile of stacked marks, which a piece's drawing folds.
  std::string pile = "A";
  for (int i = 0; i < 10000; ++i) pile += "\u0301";
  const auto piled = MessageText::pieces(pile + " pile");
  ASSERT_EQ(piled.size(), 2u);
  EXPECT_EQ(piled[0], (Piece{0, pile.size()}));
  // Bytes that are no UTF-8 at all are still cut.
  EXPECT_EQ(MessageText::pieces(std::string(9000, '\x80')).size(), 2u);

  // Growing a log line by line, every prefix's cuts are those of the whole.
  std::string log;
  for (int i = 0; log.size() < 20000; ++i) log += "line " + std::to_string(i) + " of the build\n";
  const std::vector<Piece> whole = MessageText::pieces(log);
  ASSERT_GT(whole.size(), 8u);
  for (std::size_t length = 0; length <= log.size(); length += 97) {
    const std::vector<Piece> prefix = MessageText::pieces(std::string_view(log).substr(0, length));
    for (std::size_t i = 0; i + 1 < prefix.size(); ++i) EXPECT_EQ(prefix[i], whole[i]) << length;
    EXPECT_EQ(prefix.back().begin, whole[prefix.size() - 1].begin) << length;
  }
}

// A densely styled paragraph's pieces: given where its runs begin, a piece
// also ends at the first space or line break from the start of its 384th
// run after its first; a growing paragraph keeps every earlier cut.
TEST(MessageText, DenselyStyledParagraphsAreCutByTheirRuns) {
  using Piece = MessageText::Piece;
  // `count` runs of `run` bytes each, from 0.
  const auto every = [](std::size_t run, std::size_t count) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < count; ++i) starts.push_back(i * run);
    return starts;
  };
  const auto repeated = [](std::string_view part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
  };
  struct Case {
    const char* name;
    std::string paragraph;
    std::vector<std::size_t> runStarts;
    std::vector<Piece> expected;
  };
  const std::vector<Case> cases = {
      // The 384th run after the first begins at 768, its space is at 769.
      {"the space after the 384th run", repeated("w ", 600), every(2, 600), {{0, 769}, {770, 1200}}},
      {"384 runs in all stay whole", repeated("w ", 600), every(2, 384), {{0, 1200}}},
      {"385 runs in all are cut", repeated("w ", 600), every(2, 385), {{0, 769}, {770, 1200}}},
      {"a line break ends it too", repeated("w", 770) + "\n" + repeated("w ", 100), every(2, 385),
       {{0, 770}, {771, 971}}},
      {"no space or break after it: the piece runs on", repeated("w", 1000), every(2, 500), {{0, 1000}}},
      {"each piece counts its own runs", repeated("w ", 1200), every(2, 1200),
       {{0, 769}, {770, 1539}, {1540, 2309}, {2310, 2400}}},
      {"a run a byte", repeated("ab ", 400), every(1, 1200), {{0, 386}, {387, 773}, {774, 1160}, {1161, 1200}}},
      {"the bytes still cut a sparse paragraph", repeated("a", 2100) + "\n" + repeated("b", 10), every(700, 4),
       {{0, 2100}, {2101, 2111}}},
      {"no runs: the bytes alone", repeated("w ", 600), {}, {{0, 1200}}},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageText::pieces(c.paragraph, c.runStarts), c.expected) << c.name;

  // Emphasis spans growing a span at a time: every prefix's cuts, given the
  // runs that begin in it, are those of the whole.
  std::string prose;
  std::vector<std::size_t> starts;
  for (int i = 0; prose.size() < 12000; ++i) {
    starts.push_back(prose.size());
    prose += i % 2 ? "strong" : "word";
    starts.push_back(prose.size());
    prose += " ";
  }
  const std::vector<Piece> whole = MessageText::pieces(prose, starts);
  ASSERT_GT(whole.size(), 8u);
  for (std::size_t length = 0; length <= prose.size(); length += 89) {
    const auto begun = static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), length) - starts.begin());
    const std::vector<Piece> prefix =
        MessageText::pieces(std::string_view(prose).substr(0, length), std::span(starts).first(begun));
    for (std::size_t i = 0; i + 1 < prefix.size(); ++i) EXPECT_EQ(prefix[i], whole[i]) << length;
    EXPECT_EQ(prefix.back().begin, whole[prefix.size() - 1].begin) << length;
  }
}

TEST(MessageText, ComposedSegmentsSanitizeOnlyPlainSegments) {
  const auto segments = MessageText::composedSegments("<div>\nhi\n<system-reminder>\n<div>\n</system-reminder>");
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0], (ContextFold::Segment{ContextFold::Markdown{"hi"}}));
  EXPECT_EQ(segments[1], (ContextFold::Segment{ContextFold::Folded{"system-reminder", "<div>"}}));
  EXPECT_EQ(MessageText::composedSegments("a\n\n\n\nb"),
            (std::vector<ContextFold::Segment>{ContextFold::Markdown{"a\n\nb"}}));
}

TEST(MessageText, StreamingInlineStylesOnlyShortTextWithMarkers) {
  EXPECT_FALSE(MessageText::streamingInline("no markers here"));
  EXPECT_FALSE(MessageText::streamingInline(std::string(5000, '*') + "x"));
  const auto italic = MessageText::streamingInline("an *word*");
  ASSERT_TRUE(italic);
  EXPECT_EQ(InlineMarkdown::plainText(*italic), "an word");
  EXPECT_TRUE(italic->back().emphasis);
  EXPECT_EQ(MessageText::visibleText("see [the docs](https://d)"), "see the docs");
  EXPECT_EQ(MessageText::visibleText("plain"), "plain");
}

// Streams random texts in random chunks: the cache gives what the whole
// computation gives after every chunk.
TEST(LightSegmentCache, StreamedUpdatesEqualTheWholeComputation) {
  const char* pieces[] = {"word ", "line\n", "\n", "\n\n", "  ", "<div>\n", "![i](p) ", "```\n", "~~~ x\n",
                          "# head\n", "- item\n", "\xC3\xA9", "<system-reminder>\n", "</system-reminder>\n",
                          "\t\n", "*b* "};
  std::mt19937 random(59);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<std::size_t> chunk(1, 9);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int i = 0; i < 30; ++i) text += pieces[pick(random)];
    LightSegmentCache cache;
    for (std::size_t at = 0; at < text.size();) {
      at = std::min(text.size(), at + chunk(random));
      const std::string prefix = text.substr(0, at);
      ASSERT_EQ(cache.update(prefix), MessageText::lightSegments(prefix)) << prefix;
    }
    // A text that does not extend the last one is taken whole.
    ASSERT_EQ(cache.update("other"), MessageText::lightSegments("other"));
  }
}

// Shared texts that grow by appends give what the whole computation gives,
// and the paragraphs reported kept are those of the result before.
TEST(LightSegmentCache, SharedTextsEqualTheWholeComputationAndKeepFinishedParagraphs) {
  const char* pieces[] = {"word ", "line\n", "\n", "\n\n", "  ", "<div>\n", "```\n", "# head\n", "\xC3\xA9",
                          "<system-reminder>\n", "</system-reminder>\n", "*b* "};
  std::mt19937 random(61);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<std::size_t> chunk(1, 9);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    for (int i = 0; i < 30; ++i) text += pieces[pick(random)];
    LightSegmentCache cache;
    varn::support::SharedText shared;
    std::vector<MessageText::LightSegment> before;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t next = std::min(text.size(), at + chunk(random));
      shared = shared.appending(std::string_view(text).substr(at, next - at));
      at = next;
      const auto& result = cache.updateShared(shared);
      ASSERT_EQ(result, MessageText::lightSegments(shared.view())) << shared;
      const std::size_t kept = cache.keptParagraphs();
      if (kept > 0) {
        ASSERT_EQ(result.size(), 1u);
        ASSERT_EQ(before.size(), 1u);
        ASSERT_LE(kept, before[0].paragraphs.size());
        ASSERT_LE(kept, result[0].paragraphs.size());
        for (std::size_t k = 0; k < kept; ++k) ASSERT_EQ(result[0].paragraphs[k], before[0].paragraphs[k]) << shared;
      }
      before = result;
    }
    // Another buffer that does not extend the text is taken whole.
    ASSERT_EQ(cache.updateShared(varn::support::SharedText("other")), MessageText::lightSegments("other"));
    EXPECT_EQ(cache.keptParagraphs(), 0u);
  }
  // Finished paragraphs are reported kept while the text streams.
  LightSegmentCache cache;
  varn::support::SharedText shared = varn::support::SharedText().appending("one\n\ntwo\n\nthr");
  cache.updateShared(shared);
  cache.updateShared(shared.appending("ee"));
  EXPECT_EQ(cache.keptParagraphs(), 1u);
}

}  // namespace message_text_test
