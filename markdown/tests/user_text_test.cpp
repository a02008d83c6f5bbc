// The user's own text: the tidied indentation, the Markdown verdict and the
// 40-line cut, each over a table of the texts users actually send.
#include "markdown/user_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "markdown/cmark_tree.h"

namespace user_text_test {

using namespace varn::markdown;

std::string lines(int count, std::string_view separator = "\n") {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    if (i > 1) text += separator;
    text += "line " + std::to_string(i);
  }
  return text;
}

TEST(UserText, DisplayTextDropsUpToThreeOpeningSpaces) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"first\n  second", "first\nsecond"},
      {"first\n   third", "first\nthird"},
      {"first\n    code", "first\n    code"},  // four spaces are code
      {"first\r\n  second", "first\r\nsecond"},  // the pair stays, the spaces go
      {"first\r  second", "first\rsecond"},
      {"a\u2028  b", "a\u2028b"},
      {"first\n  \nthird", "first\n  \nthird"},  // only white after the spaces
      {"  no break here", "  no break here"},
      {"no\nspace", "no\nspace"},
      {"```\n  kept\n```", "```\n  kept\n```"},
      {"text\n  kept ~~~", "text\n  kept ~~~"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UserText::displayText(c.text), c.expected) << c.text;
}

TEST(UserText, MarkdownVerdict) {
  struct Case {
    std::string text;
    std::optional<UserText::Markdown> expected;
  };
  std::string longParagraph;
  for (int i = 0; i < 513; ++i) longParagraph += "**bold** line\n";
  const std::vector<Case> cases = {
      {"plain words only", std::nullopt},
      {"a sentence. with a dot", std::nullopt},  // significant, but renders plain
      {"some **bold** text", UserText::Markdown{false}},
      {"some _emphasis_", UserText::Markdown{false}},
      {"- one\n- two", UserText::Markdown{false}},
      {"# Heading\ntext", UserText::Markdown{true}},
      {"```\ncode\n```", UserText::Markdown{true}},
      {"| a | b |\n|---|---|\n| 1 | 2 |", UserText::Markdown{true}},
      {"see https://example.com/a-b today", std::nullopt},  // the renderer linked it by itself
      {"see [the docs](https://example.com)", UserText::Markdown{false}},
      {"see <https://example.com>", UserText::Markdown{false}},
      {"~~struck~~ text", UserText::Markdown{false}},
      {"run `make` first", UserText::Markdown{false}},
      {"> quoted", UserText::Markdown{false}},
      {"1. one\n2. two", UserText::Markdown{false}},
      {"- [ ] a task", UserText::Markdown{false}},
      {"text\n\n---\n\nmore", UserText::Markdown{false}},
      {"Title\n===", UserText::Markdown{true}},
      {"```cpp\ncode\n```", UserText::Markdown{true}},
      // An image's text renders plain, raw HTML as a placeholder: neither
      // looks rich; a link around an image is still a written link.
      {"![*alt* text](https://example.com/a.png)", std::nullopt},
      {"<em>raw</em> html", std::nullopt},
      {"[![*alt*](https://example.com/a.png)](https://example.com)", UserText::Markdown{false}},
      {longParagraph, std::nullopt},
      // Rich text first, a block after it, also inside a container.
      {"*a* b [c](https://example.com)\n\n# Heading", UserText::Markdown{true}},
      {"- *a* b\n- ```\n  code\n  ```", UserText::Markdown{true}},
      {"**a**\n\n> quoted\n>\n> Title\n> ===", UserText::Markdown{true}},
      {"*a* and *b*\n\nplain\n\n| x |\n|---|\n| 1 |", UserText::Markdown{true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(UserText::markdown(c.text), c.expected);
    // The same verdict with its parse handed on: the text's own tree
    // whenever it was worth parsing (a Markdown verdict always was), and a
    // parse of an earlier text never left behind.
    std::unique_ptr<CmarkTree> parsed = std::make_unique<CmarkTree>("*an earlier text*");
    EXPECT_EQ(UserText::markdown(c.text, parsed), c.expected);
    if (c.expected) {
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->html(), CmarkTree(c.text).html());
    }
    if (parsed) {
      EXPECT_NE(parsed->html(), CmarkTree("*an earlier text*").html());
    }
  }
  std::unique_ptr<CmarkTree> parsed = std::make_unique<CmarkTree>("*an earlier text*");
  EXPECT_EQ(UserText::markdown("plain words only", parsed), std::nullopt);
  EXPECT_FALSE(parsed);  // not worth parsing
}

TEST(UserText, FortyLineCut) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {lines(40), std::nullopt},
      {lines(41), lines(40)},
      {lines(40) + "\n", lines(40)},  // 41 pieces: the final break goes
      {lines(41, "\r\n"), lines(40, "\r\n")},
      {lines(41, "\r"), lines(40, "\r")},
      {lines(41, "\f"), lines(40, "\f")},
      {lines(41, "\v"), lines(40, "\v")},
      {lines(41, "\u0085"), lines(40, "\u0085")},
      {lines(41, "\u2028"), lines(40, "\u2028")},
      {lines(41, "\u2029"), lines(40, "\u2029")},
      {std::string(45, '\n'), std::string(39, '\n')},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(UserText::preview(c.text), c.expected) << c.text.size();
}

TEST(UserText, LinksOfPlainText) {
  const auto found = UserText::links("mail me@example.com or see www.example.com");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].url, "mailto:me@example.com");
  EXPECT_EQ(found[1].url, "http://www.example.com");
}

}  // namespace user_text_test
