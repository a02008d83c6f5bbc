/*
 * Runs Markdown texts through sanitize() and compares the result byte for byte with what is
 * expected. One table covers the rewriting rules for tag lines, blank lines and images, and
 * another covers places where a rewrite could change the drawing. The last loop needs no expected
 * strings: it parses the text before and after with cmark-gfm and compares the two trees.
 */
#include "markdown/markdown_sanitizer.h"

#include <gtest/gtest.h>

#include <string>

#include "markdown/cmark_tree.h"

namespace markdown_sanitizer_test {

using varn::markdown::CmarkTree;
using varn::markdown::MarkdownSanitizer::sanitize;

TEST(MarkdownSanitizer, DropsTagLinesCollapsesBlankLinesAndDowngradesImages) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The rules meet in some rows. Taking the tag out of "a\n\n<hr>\n\nb" brings its empty lines
  // together, and they must then collapse to one. A line of spaces does not count as empty, so the
  // lines around it stay. In the tilde row the second "<div>" goes because "~~~" has already ended
  // the fence.
  const Case cases[] = {
      {"opening tag line", "a\n<div>\nb", "a\nb"},
      {"closing tag line", "a\n  </section>  \nb", "a\nb"},
      {"tag with attributes", "a\n<span class=\"x\">\nb", "a\nb"},
      {"break with a space before the slash", "a\n<br />\nb", "a\nb"},
      {"tag before a carriage return", "a\r\n<br>\r\nb", "a\r\nb"},
      {"slash right after the name stays", "<br/>", "<br/>"},
      {"comment stays", "<!-- c -->", "<!-- c -->"},
      {"digit after the bracket stays", "<1>", "<1>"},
      {"text beside a tag stays", "<b>bold</b>", "<b>bold</b>"},
      {"image with empty text", "see ![](pic.png)", "see [image](pic.png)"},
      {"image with text", "![chart](a/b.png)", "[chart](a/b.png)"},
      {"target with a space stays", "![x](a b.png)", "![x](a b.png)"},
      {"target with a title stays", "![x](a.png \"t\")", "![x](a.png \"t\")"},
      {"two images on a line", "![a](1) and ![b](2)", "[a](1) and [b](2)"},
      {"image in a code span", "`![a](1)`", "`[a](1)`"},
      {"image in a fence stays", "```\n![a](1)\n<div>\n\n\n\n```", "```\n![a](1)\n<div>\n\n\n\n```"},
      {"three empty lines", "a\n\n\n\nb", "a\n\nb"},
      {"empty lines around a removed tag", "a\n\n<hr>\n\nb", "a\n\nb"},
      {"spaces are not empty", "a\n\n  \n\nb", "a\n\n  \n\nb"},
      {"only tags and empty lines", "<a>\n\n</a>\n\n", ""},
      {"outer blank lines and spaces", "\n\n  indented\n  still  \n\n", "  indented\n  still"},
      {"tilde fence closes a backtick fence", "```\n<div>\n~~~\n<div>", "```\n<div>\n~~~"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitize(c.text), c.expected) << c.name;
  }
}

// The sanitizer never changes what is drawn: an image in the text of a link
// becomes the text that link shows (a link inside a link would leave the
// outer brackets standing), and indented code at the start stays code.
// Where no image is rewritten, cmark-gfm reads the result as it reads the
// text itself.
TEST(MarkdownSanitizer, DrawsWhatTheTextDraws) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // An image loses its whole link form just where the brackets around it are a real link.
  // "[![a](1.png)] after" has no target after the outer bracket, so the image becomes a link of
  // its own there.
  const Case cases[] = {
      {"linked badge", "[![build](https://img.example/b.svg)](https://ci.example/run)",
       "[build](https://ci.example/run)"},
      {"linked badge without text", "[![](https://img.example/b.svg)](https://ci.example)", "[image](https://ci.example)"},
      {"two badges", "[![a](1.svg)](x) [![b](2.svg)](y)", "[a](x) [b](y)"},
      {"image among a link's words", "[see ![logo](l.png) here](https://e.com)", "[see logo here](https://e.com)"},
      {"image in brackets that are no link", "[![a](1.png)] after", "[[a](1.png)] after"},
      {"escaped bracket before an image", "\\[![a](1.png)](x)", "\\[[a](1.png)](x)"},
      {"image after a link", "[x](y) ![a](1.png)", "[x](y) [a](1.png)"},
      {"indented code at the start", "\n\n    let x = 1\n    y\n\ntext\n", "    let x = 1\n    y\n\ntext"},
      {"tab-indented code at the start", "\tlet x = 1\n", "\tlet x = 1"},
      {"blank line of spaces before code", "   \n    code", "    code"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitize(c.text), c.expected) << c.name;
  }
  // These texts hold no images, since an image turned into a link changes the tree. Leading
  // indentation matters: in "   - a" the item's content starts at column 5, so "b" after six
  // spaces is a paragraph. Without the three spaces it would start at column 2, and "b" would
  // become indented code.
  for (const char* text : {"\n\n    let x = 1\n    y\n\ntext\n", "\n\t- a\n", "  \n   - a\n\n      b\n",
                           "\n\n> q\n\n\n\nafter  \n\n"}) {
    EXPECT_TRUE(CmarkTree(sanitize(text)).sameContent(CmarkTree(text))) << text;
  }
}

}  // namespace markdown_sanitizer_test
