/*
 * Compares inline parser output with expected pictures of its runs. Each table row goes through
 * InlineMarkdown::parse, and shape() turns the runs into one string, so text, styles and run
 * boundaries are checked together. Further tests cover plainText, empty and malformed input, and
 * very deep nesting.
 */
#include "markdown/inline_markdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace inline_markdown_test {

using namespace varn::markdown;

// A compact picture of runs: each run's text with its styles, "|" between.
std::string shape(const std::vector<InlineRun>& runs) {
  std::string out;
  for (const InlineRun& run : runs) {
    // The separator depends on the output so far, so an empty, unstyled run at the start would
    // leave no trace in the picture.
    if (!out.empty()) out += "|";
    std::string marks;
    if (run.strong) marks += "S";
    if (run.emphasis) marks += "E";
    if (run.strikethrough) marks += "X";
    if (run.code) marks += "C";
    if (run.link) marks += "L(" + *run.link + ")";
    // The marks stand in the fixed order S, E, X, C, L, and a plain run gets no colon: "[**bold**
    // label](u)" gives "SL(u):bold|L(u): label".
    out += marks.empty() ? run.text : marks + ":" + run.text;
  }
  return out;
}

TEST(InlineMarkdown, ReadsInlineSyntaxAndKeepsBlockMarkersLiteral) {
  struct Case {
    const char* text;
    const char* shape;
  };
  const Case cases[] = {
      {"plain words", "plain words"},
      {"- x", "- x"},
      {"1. x", "1. x"},
      {"# x", "# x"},
      {"> x", "> x"},
      {"*it*", "E:it"},
      {"_it_", "E:it"},
      {"**bold**", "S:bold"},
      {"__bold__", "S:bold"},
      {"***both***", "SE:both"},
      {"a *b **c** d* e", "a |E:b |SE:c|E: d| e"},
      {"~~gone~~ ~x~", "X:gone| |X:x"},
      {"~~~no~~~", "~~~no~~~"},
      {"`code *not em*`", "C:code *not em*"},
      {"`` a`b ``", "C:a`b"},
      {"`unclosed", "`unclosed"},
      {"snake_case_word", "snake_case_word"},
      {"2*3*4", "2|E:3|4"},
      {"* not emphasis *", "* not emphasis *"},
      {"**unclosed", "**unclosed"},
      {"*a **b*", "*a *|E:b"},
      {"\\*escaped\\*", "*escaped*"},
      {"[label](https://example.com)", "L(https://example.com):label"},
      {"[**bold** label](u)", "SL(u):bold|L(u): label"},
      {"[a](<dest with space>)", "L(dest with space):a"},
      {"[a](u \"title\")", "L(u):a"},
      {"[not a link]", "[not a link]"},
      {"[a] (u)", "[a] (u)"},
      {"[outer [inner](i)](o)", "[outer |L(i):inner|](o)"},
      {"![alt text](pic.png)", "alt text"},
      {"<https://example.com>", "L(https://example.com):https://example.com"},
      {"<me@example.com>", "L(mailto:me@example.com):me@example.com"},
      {"<span>x</span>", "<span>x</span>"},
      {"&amp; &lt;b&gt; &#65; &bogus;", "& <b> A &bogus;"},
      {"line one\nline two  \n  three", "line one\nline two  \n  three"},
      {"hard\\\nbreak", "hard\nbreak"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shape(InlineMarkdown::parse(c.text)), c.shape) << c.text;
  }
}

TEST(InlineMarkdown, PlainTextDropsTheMarkersOnly) {
  const auto runs = InlineMarkdown::parse("Use **`make`** then *see* [docs](https://d)");
  EXPECT_EQ(InlineMarkdown::plainText(runs), "Use make then see docs");
  EXPECT_TRUE(InlineMarkdown::parse("").empty());
  // The byte 0xFF cannot occur in UTF-8, so the parser puts U+FFFD in its place, which is the
  // three bytes EF BF BD.
  EXPECT_EQ(InlineMarkdown::plainText(InlineMarkdown::parse("a\xFF")), "a\xEF\xBF\xBD");
}

// With 20,000 levels, one call per level could exhaust the stack. The checks ask just that parsing
// ends and text survives, not how the brackets or stars are read.
TEST(InlineMarkdown, DeepAndHostileInputEndsWithoutRecursion) {
  std::string nested;
  for (int i = 0; i < 20000; ++i) nested += "[";
  nested += "x";
  for (int i = 0; i < 20000; ++i) nested += "](u)";
  EXPECT_FALSE(InlineMarkdown::plainText(InlineMarkdown::parse(nested)).empty());
  std::string stars(20000, '*');
  EXPECT_EQ(InlineMarkdown::plainText(InlineMarkdown::parse(stars + "x" + stars)).find('x') != std::string::npos, true);
}

}  // namespace inline_markdown_test
