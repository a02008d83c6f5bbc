/*
 * Checks how thinking text becomes a card: one function picks a title, another splits the text
 * into titled sections, and a small state machine keeps the card open or closed. The first two are
 * run from tables of input and expected result, with the title also depending on whether the text
 * is still streaming. The state machine is taken through one sequence of toggles and streaming
 * changes.
 */
#include <gtest/gtest.h>

#include "timeline/thinking_support.h"

namespace varn::timeline {
namespace thinking_support_test {

using ThinkingSupport::Section;

TEST(ThinkingTitle, TheLatestHeadingElseTheFirstSentence) {
  struct Case {
    const char* name;
    std::string text;
    bool streaming;
    std::optional<std::string> title;
  };
  // While streaming, a last line without a line break may still grow, so "**Next step**" is no
  // heading until "\n" follows it. Until then the title falls back to the first sentence, and
  // there is none if that sentence is unended or holds markup.
  const Case cases[] = {
      {"a heading over text", "**Planning**\nLooking at the code.", false, "Planning"},
      {"the first sentence", "Looking at the code. Then more", false, "Looking at the code."},
      {"a line without an end", "Done", false, "Done"},
      {"an unended last line while streaming", "Done", true, std::nullopt},
      {"the heading nearest the end wins", "**First**\nx\n**Second**\ny", false, "Second"},
      {"underscores mark headings too", "__Under__\nx", false, "Under"},
      {"a streaming heading on the last line is not yet one", "intro.\n**Next step**", true, "intro."},
      {"alone, it has markup in its first sentence", "**Next step**", true, std::nullopt},
      {"once a line follows it is the heading", "**Next step**\n", true, "Next step"},
      {"unclosed emphasis", "**unfinished", false, std::nullopt},
      {"emphasis inside a sentence", "**bold** start of text.", false, "bold start of text."},
      {"four stars are no heading", "****", false, std::nullopt},
      {"no sentence end at a decimal point", "3.14 is pi", false, "3.14 is pi"},
      {"an ideographic full stop", "\xE4\xBD\xA0\xE5\xA5\xBD\xE3\x80\x82\xE4\xB8\x96\xE7\x95\x8C", false,
       "\xE4\xBD\xA0\xE5\xA5\xBD\xE3\x80\x82"},
      {"blank lines only", " \n\t\n", false, std::nullopt},
      {"a streaming sentence that ended", "Reading the file. More", true, "Reading the file."},
      {"a streaming link", "See [the docs](x) now", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ThinkingSupport::title(c.text, c.streaming), c.title);
  }
}

TEST(ThinkingSections, HeadingLinesOpenTitledSections) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Section> sections;
  };
  // An empty line is dropped, while a line of spaces is kept as an empty one: "one\n\ntwo\n
  // \nthree" gives "one\ntwo\n\nthree". Input without content still yields one untitled section,
  // so the result has a first element in every case here.
  const Case cases[] = {
      {"no heading", "one\n\ntwo\n  \nthree", {Section{std::nullopt, "one\ntwo\n\nthree"}}},
      {"two headings", "**A**\none\n**B**\ntwo", {Section{"A", "one"}, Section{"B", "two"}}},
      {"text before a heading", "intro\n**A**", {Section{std::nullopt, "intro"}, Section{"A", ""}}},
      {"nothing", "", {Section{std::nullopt, ""}}},
      {"white space only", "  \n \t ", {Section{std::nullopt, ""}}},
      {"more lines of one section", "**A**\none\ntwo", {Section{"A", "one\ntwo"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ThinkingSupport::sections(c.text), c.sections);
  }
}

TEST(ThinkingCard, ToggledByTheUserAloneAndLockedOnceToggled) {
  ThinkingSupport::FSM fsm;
  fsm.userToggled();
  fsm.userToggled();
  // Two toggles bring the card back to closed, but the lock set by the first is not undone by the
  // second.
  EXPECT_FALSE(fsm.isOpen);
  EXPECT_TRUE(fsm.manualLock);
  fsm.setStreaming(true);
  EXPECT_TRUE(fsm.isStreaming);
  EXPECT_FALSE(fsm.isOpen);
  fsm.userToggled();
  fsm.setStreaming(false);
  // The third toggle opened the card during streaming, and the end of streaming does not close it
  // again.
  EXPECT_TRUE(fsm.isOpen);
}

}  // namespace thinking_support_test
}  // namespace varn::timeline
