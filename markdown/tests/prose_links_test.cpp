#include "markdown/prose_links.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "markdown/cmark_tree.h"

namespace prose_links_test {

using namespace varn::markdown;
namespace links = AgentClosedMarkdown;

std::string label(std::int64_t n) { return "note " + std::to_string(n); }

TEST(ProseLinks, AnnotationDirectivesBecomeReferenceLinks) {
  struct Case {
    const char* name;
    std::string text;
    std::int64_t count;
    std::string expected;
  };
  const std::string two = R"(:codex-annotation{index="2"})";
  const Case cases[] = {
      {"index within the count", "see " + two, 2, "see [note 2](varn-annotation://reference/2)"},
      {"index past the count", "see " + two, 1, "see " + two},
      {"no annotations", "see " + two, 0, "see " + two},
      {"index 0", R"(:codex-annotation{index="0"})", 3, R"(:codex-annotation{index="0"})"},
      {"leading zero", R"(:codex-annotation{index="01"})", 3, R"(:codex-annotation{index="01"})"},
      {"extra spaces", R"(:codex-annotation{index = "1"})", 3, R"(:codex-annotation{index = "1"})"},
      {"huge index", R"(:codex-annotation{index="99999999999999999999"})", 3,
       R"(:codex-annotation{index="99999999999999999999"})"},
      {"two directives", R"(a :codex-annotation{index="1"} b :codex-annotation{index="2"})", 2,
       "a [note 1](varn-annotation://reference/1) b [note 2](varn-annotation://reference/2)"},
      {"in a backtick fence", "```\n" + two + "\n```", 2, "```\n" + two + "\n```"},
      {"in an unclosed tilde fence", "~~~\n" + two, 2, "~~~\n" + two},
      {"in a code span", "`" + two + "`", 2, "`" + two + "`"},
      {"in a link label", "[" + two + "](u)", 2, "[" + two + "](u)"},
      {"in a link destination", "[x](" + two + ")", 2, "[x](" + two + ")"},
      {"after a fence a tilde line does not close", "```\n~~~\n" + two + "\n```\n" + two, 2,
       "```\n~~~\n" + two + "\n```\n[note 2](varn-annotation://reference/2)"},
      {"a language line closes a backtick fence", "```\nx\n```swift\n" + two, 2,
       "```\nx\n```swift\n[note 2](varn-annotation://reference/2)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(links::linkingAnnotations(c.text, c.count, label), c.expected) << c.name;
  }
}

TEST(ProseLinks, ProtectedRangesCoverFencesCodeAndLinks) {
  // A double-backtick span ends only at the next run of exactly two.
  const std::string text = "a ``b ` c`` d <http://x> [l](u (p)) e";
  const auto code = links::inlineCodeRanges(text, {});
  ASSERT_EQ(code.size(), 1u);
  EXPECT_EQ(text.substr(code[0].offset, code[0].length), "``b ` c``");
  const auto found = links::linkRanges(text, code);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(text.substr(found[0].offset, found[0].length), "<http://x>");
  EXPECT_EQ(text.substr(found[1].offset, found[1].length), "[l](u (p))");

  EXPECT_EQ(links::autolinkEnd("<a b>", 0), std::nullopt);
  EXPECT_EQ(links::autolinkEnd("<>", 0), std::nullopt);
  EXPECT_EQ(links::inlineLinkEnd("![i](<a b>)", 0), 11u);
  EXPECT_EQ(links::inlineLinkEnd("[a](b", 0), std::nullopt);
  EXPECT_EQ(links::inlineLinkEnd("[a\\]](b)", 0), 8u);
  EXPECT_EQ(links::balanced("[[a]]", 0, '[', ']'), 4u);
  EXPECT_EQ(links::markdownLink("l", "a b"), "[l](<a b>)");
  EXPECT_EQ(links::markdownLink("l", "a(b"), "[l](<a(b>)");
  EXPECT_EQ(links::markdownLink("l", "https://x/y"), "[l](https://x/y)");
}

TEST(ProseLinks, DetectsWebAddressesHostsAndMail) {
  struct Case {
    const char* text;
    std::vector<std::string> urls;
  };
  const Case cases[] = {
      {"see https://example.com/a?b=1.", {"https://example.com/a?b=1"}},
      {"(http://example.com/x_(y))", {"http://example.com/x_(y)"}},
      {"visit www.example.org today", {"http://www.example.org"}},
      {"mail me@example.com, please", {"mailto:me@example.com"}},
      {"HTTPS://EXAMPLE.COM", {"HTTPS://EXAMPLE.COM"}},
      {"xhttp://no.boundary and a@b", {}},
      {"https://ex.com/caf\xC3\xA9", {"https://ex.com/caf%C3%A9"}},
      {"ftp://not.linked", {}},
      {"https:// empty", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> urls;
    for (const auto& link : links::detectLinks(c.text)) urls.push_back(link.url);
    EXPECT_EQ(urls, c.urls) << c.text;
  }
}

TEST(ProseLinks, BareURLsBecomeLinksOnlyWhereTheTextStaysTheSame) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"a bare address", "see https://example.com now", "see [https://example.com](https://example.com) now"},
      {"an autolink stays", "see <https://example.com>", "see <https://example.com>"},
      {"an inline link stays", "[x](https://example.com)", "[x](https://example.com)"},
      {"in a code span", "`https://example.com`", "`https://example.com`"},
      {"in a fence", "```\nhttps://example.com\n```", "```\nhttps://example.com\n```"},
      {"a trailing backslash would escape the bracket", "see https://b.com/x\\\nnext", "see https://b.com/x\\\nnext"},
      {"emphasis markers in the address", "**https://a.com/**b**", "**[https://a.com/**b](https://a.com/**b)**"},
      {"after an underscore", "_https://example.com/a_b_", "_https://example.com/a_b_"},
      {"www host", "go to www.example.org", "go to [www.example.org](http://www.example.org)"},
      {"two in two blocks", "# https://a.com\n\nand https://b.com",
       "# [https://a.com](https://a.com)\n\nand [https://b.com](https://b.com)"},
      {"two in one block", "https://a.com and https://b.com",
       "[https://a.com](https://a.com) and [https://b.com](https://b.com)"},
      {"a bracket in the address", "https://example.com/a]b", "https://example.com/a]b"},
      {"one faulty among good ones", "https://a.com, _https://e.com/a_b_ and https://c.com\n\nhttps://d.com",
       "[https://a.com](https://a.com), _https://e.com/a_b_ and [https://c.com](https://c.com)\n\n"
       "[https://d.com](https://d.com)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(links::linkifyingBareURLs(c.text), c.expected) << c.name;
    // The parse it hands back, when it has one, is that of what it returns.
    std::unique_ptr<CmarkTree> parsed;
    const std::string out = links::linkifyingBareURLs(c.text, parsed);
    EXPECT_EQ(out, c.expected) << c.name;
    if (parsed) {
      const CmarkTree again(out);
      EXPECT_TRUE(parsed->sameContent(again)) << c.name;
      EXPECT_EQ(parsed->html(), again.html()) << c.name;
    }
  }
  // Linked at once, its last check is the result's parse; with nothing to
  // check it parsed nothing.
  std::unique_ptr<CmarkTree> parsed;
  EXPECT_EQ(links::linkifyingBareURLs("see https://example.com now", parsed),
            "see [https://example.com](https://example.com) now");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->plainText(), "see https://example.com now\n");
  EXPECT_EQ(links::linkifyingBareURLs("no address here", parsed), "no address here");
  EXPECT_FALSE(parsed);
}

// Every candidate faulty: the text stays as it was (the renderings spent on
// finding that out are bounded, bench_views measures them).
TEST(ProseLinks, ATextOfFaultyCandidatesStaysAsItWas) {
  std::string text;
  for (int i = 0; i < 80; ++i) text += "_https://h" + std::to_string(i) + ".com/a_b_ ";
  EXPECT_EQ(links::linkifyingBareURLs(text), text);
}

TEST(ProseLinks, CandidatesAreCapped) {
  std::string text;
  for (std::size_t i = 0; i < links::kMaxBareURLCandidates + 10; ++i) text += "https://h" + std::to_string(i) + ".com\n\n";
  const std::string out = links::linkifyingBareURLs(text);
  std::size_t linked = 0;
  for (std::size_t at = out.find("]("); at != std::string::npos; at = out.find("](", at + 1)) ++linked;
  EXPECT_EQ(linked, links::kMaxBareURLCandidates);
  EXPECT_NE(out.find("[https://h0.com](https://h0.com)"), std::string::npos);
  EXPECT_EQ(out.find("[https://h70.com]"), std::string::npos);
}

// The check told from the trees gives the answer of comparing the two plain
// renderings, the check it stands in for, on every candidate of texts where
// linking can change what shows; and it does not need the renderings when
// linking changed nothing else.
TEST(ProseLinks, TheTreesTellTheSameAsThePlainRenderings) {
  const auto linking = [](std::string_view text, const std::vector<links::DetectedLink>& chosen) {
    std::string out;
    std::size_t at = 0;
    for (const links::DetectedLink& link : chosen) {
      out.append(text.substr(at, link.range.offset - at));
      out += links::markdownLink(text.substr(link.range.offset, link.range.length), link.url);
      at = link.range.offset + link.range.length;
    }
    out.append(text.substr(at));
    return out;
  };
  const std::string texts[] = {
      "see https://example.com now",
      "`https://example.com` and ``x https://a.com ``",
      "[https://a.com](https://b.com) and [x](https://c.com) https://d.com",
      "<div>\nhttps://a.com\n</div>\n\nhttps://b.com",
      "<span>https://a.com</span> https://b.com",
      "\\https://a.com \\\\https://b.com https://c.com\\_x https://d.com/\\",
      "https://a.com. https://b.com), (https://c.com/x_(y)) https://d.com?! https://e.com/**",
      "| a | b |\n| - | - |\n| https://a.com | www.b.org/x\\|y |\n| https://c.com/|d | e |",
      "# https://a.com #\n\nb https://b.com\n===\n",
      "https://a.com/&amp;b &copy;https://c.com https://d.com/&#0; &#x41;https://e.com",
      "*https://a.com* **https://b.com/x**y_https://c.com_ __https://d.com/a__b__",
      "~~https://a.com/~x~~ ~https://b.com~ https://c.com/~~d~~",
      "!https://a.com ![x](https://b.com) !www.c.org",
      "- [ ] https://a.com\n- [x] www.b.org\n1. https://c.com\n\n> https://d.com\n> > mail@e.org",
      "  https://a.com\n    https://b.com\n\n    https://c.com",
      "https://a.com/\xff\xfe bad https://b.com/\xc3 \xed\xa0\x80https://c.com",
      std::string("https://a.com/\0x https://b.com", sizeof("https://a.com/\0x https://b.com") - 1),
      "https://a.com  \nhttps://b.com\\\nhttps://c.com\nhttps://d.com",
      "[^1] https://a.com\n\n[^1]: https://b.com\n\n[ref]: https://c.com\n\n[ref] https://d.com",
      "http://a.com/<b>c</b> https://d.com/\"e\" https://f.com/'g'",
      "www.a.org/x*y*z https://b.com/_c_ https://d.com/`e`",
  };
  for (const std::string& text : texts) {
    const std::vector<links::DetectedLink> candidates = links::detectLinks(text);
    ASSERT_FALSE(candidates.empty()) << text;
    std::vector<std::vector<links::DetectedLink>> trials{candidates};
    for (const links::DetectedLink& link : candidates) trials.push_back({link});
    const CmarkTree original(text);
    for (const auto& chosen : trials) {
      const std::string linked = linking(text, chosen);
      const CmarkTree tree(linked);
      EXPECT_EQ(links::showsTheSame(original, tree), tree.plainText() == original.plainText()) << linked;
      if (original.showsTheSameTextAs(tree)) {
        EXPECT_EQ(tree.plainText(), original.plainText()) << linked;
      }
      // What the original shows, kept apart from its tree, tells the same.
      EXPECT_EQ(tree.showsTheSameTextAs(original.shown()), original.showsTheSameTextAs(tree)) << linked;
    }
  }
  // Linked where nothing else changes, the trees alone tell; trees that
  // differ though they render alike are left to the renderings.
  EXPECT_TRUE(CmarkTree("see https://a.com/x_y now").showsTheSameTextAs(
      CmarkTree("see [https://a.com/x_y](https://a.com/x_y) now")));
  EXPECT_FALSE(CmarkTree("a b").showsTheSameTextAs(CmarkTree("*a* b")));
  EXPECT_TRUE(links::showsTheSame(CmarkTree("a b"), CmarkTree("*a* b")));
  EXPECT_FALSE(links::showsTheSame(CmarkTree("a b"), CmarkTree("*a* c")));
  // What a tree shows, kept apart from it, tells what the tree tells: each
  // property a node renders with is kept (a heading's level, a list's
  // start, a code block's info, an image's target, a table's alignment).
  const std::vector<std::pair<std::string, std::string>> unlike = {
      {"# a", "## a"},
      {"1. a", "2. a"},
      {"```c\na\n```", "```d\na\n```"},
      {"![a](x.png)", "![a](y.png)"},
      {"| a |\n|:-|\n| b |", "| a |\n|-:|\n| b |"},
      {"- [ ] a", "- [x] a"},
      {"a", "a\xff"},
      {"a *b*", "a *b*"},
  };
  for (const auto& [a, b] : unlike) {
    EXPECT_EQ(CmarkTree(b).showsTheSameTextAs(CmarkTree(a).shown()), CmarkTree(a).showsTheSameTextAs(CmarkTree(b)))
        << a << " / " << b;
    EXPECT_TRUE(CmarkTree(a).showsTheSameTextAs(CmarkTree(a).shown())) << a;
  }
  for (std::size_t i = 0; i < 5; ++i) EXPECT_FALSE(CmarkTree(unlike[i].second).showsTheSameTextAs(CmarkTree(unlike[i].first).shown()));
}

// A link shows where it goes when its text reads as another place: a
// host or web address not the destination's, or one spelt with look-alike
// letters; the host in its ASCII form where it is itself a look-alike.
TEST(ProseLinks, ALinkNamesItsDestinationsHostWhereItsTextReadsAsAnother) {
  const std::string apple = "\u0430\u0440\u0440\u04CF\u0435";  // аррӏе, Cyrillic
  const std::string encodedApple = "%D0%B0%D1%80%D1%80%D3%8F%D0%B5";
  struct Case {
    std::string text;
    std::string destination;
    std::optional<std::string> shown;
  } cases[] = {
      // The issue's spoof: the text reads apple.com, the host is Cyrillic.
      {"https://apple.com/x.sh", "https://" + encodedApple + ".com/x.sh", "xn--80ak6aa92e.com"},
      {"https://apple.com/x.sh", "https://xn--80ak6aa92e.com/x.sh", "xn--80ak6aa92e.com"},
      {"apple.com", "https://gitlab.com/", "gitlab.com"},
      {"Download from apple.com today", "https://evil.example/", "evil.example"},
      {"https://apple.com@evil.example/", "https://apple.com@evil.example/", std::nullopt},
      {"https://apple.com", "https://apple.com@evil.example/", "evil.example"},
      // A bare address of look-alike letters: the text names what it is,
      // spelt so that it reads as another.
      {"https://" + apple + ".com/x.sh", "https://" + encodedApple + ".com/x.sh", "xn--80ak6aa92e.com"},
      {"\uFF41\uFF50\uFF50\uFF4C\uFF45.com", "https://apple.com/", "apple.com"},
      // The same host, however written; a text that names no host.
      {"https://apple.com/x.sh", "https://apple.com/y.sh", std::nullopt},
      {"Apple.COM", "https://www.apple.com:443/", std::nullopt},
      {"www.apple.com", "http://apple.com", std::nullopt},
      {"(see apple.com).", "https://apple.com/", std::nullopt},
      {"the docs", "https://docs.example.com/", std::nullopt},
      {"e.g. this", "https://example.com/", std::nullopt},
      {"\u043F\u0440\u0438\u043C\u0435\u0440.\u0440\u0444", "https://xn--e1afmkfd.xn--p1ai/", std::nullopt},
      {"example.com", "https://xn--e1afmkfd.xn--p1ai/", "\u043F\u0440\u0438\u043C\u0435\u0440.\u0440\u0444"},
      // No web destination: nothing to say.
      {"apple.com", "mailto:me@evil.example", std::nullopt},
      {"apple.com", "varn-annotation://reference/1", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(links::shownDestinationHost(c.text, c.destination), c.shown) << c.text << " -> " << c.destination;
  }
}

}  // namespace prose_links_test
