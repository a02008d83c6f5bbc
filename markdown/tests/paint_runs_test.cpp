/*
 * Checks how a rendered block of HTML becomes runs of styled text, and the helpers for entities,
 * paths and link destinations behind it. `paintRuns` is asked which HTML it can read, while
 * `paintedRuns` is asked whether a block holds something to paint by hand, such as a path in a
 * code span, a web link or an annotation link. Both answer with an optional, so the refusals are
 * tested on `paintRuns`, which gives runs for blocks without such content too.
 */
#include "markdown/paint_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markdown/html_entities.h"

namespace paint_runs_test {

using namespace varn::markdown;
using Kind = PaintRun::Kind;
namespace painter = AgentClosedMarkdown;

// Leaves the style flags and `beginsWebLink` at their defaults; tests that care about those read
// the fields directly.
PaintRun run(std::string text, Kind kind = Kind::body, std::optional<std::string> url = std::nullopt) {
  PaintRun r;
  r.text = std::move(text);
  r.kind = kind;
  r.url = std::move(url);
  return r;
}

TEST(PaintRuns, PaintsOnlyWhatNeedsHandPainting) {
  // A bare command name in a code span: nothing to paint.
  EXPECT_FALSE(painter::paintedRuns("<p>Run <code>make</code> now</p>\n"));
  EXPECT_FALSE(painter::paintedRuns("<p>plain</p>\n"));
  // A non-web, non-annotation link alone: nothing to paint either.
  EXPECT_FALSE(painter::paintedRuns("<p><a href=\"ftp://x/y\">f</a></p>\n"));

  const auto path = painter::paintedRuns("<p>Open <code>src/app/main.c</code> now</p>\n");
  ASSERT_TRUE(path);
  // The code span is cut after its last slash, so the directory and the file name can be drawn
  // differently.
  EXPECT_EQ(*path, (std::vector<PaintRun>{run("Open "), run("src/app/", Kind::codeDirectory),
                                          run("main.c", Kind::codeBasename), run(" now")}));

  const auto web = painter::paintedRuns("<h2>See <a href=\"https://example.com/x\">the <em>docs</em></a></h2>\n");
  ASSERT_TRUE(web);
  ASSERT_EQ(web->size(), 3u);
  // The `<em>` splits the link into two runs, and only the first is marked, so one link isn't
  // counted as two.
  EXPECT_TRUE((*web)[1].beginsWebLink);
  EXPECT_EQ((*web)[1].kind, Kind::link);
  EXPECT_TRUE((*web)[2].emphasis);
  EXPECT_FALSE((*web)[2].beginsWebLink);

  // A web link whose first run is a code span still begins there.
  const auto code = painter::paintedRuns("<p><a href=\"http://h/a\"><code>a/b</code> file</a></p>\n");
  ASSERT_TRUE(code);
  EXPECT_EQ((*code)[0].kind, Kind::codeDirectory);
  EXPECT_TRUE((*code)[0].beginsWebLink);
  EXPECT_EQ((*code)[0].url, "http://h/a");

  EXPECT_TRUE(painter::paintedRuns("<p>x<a href=\"varn-annotation://reference/1\">1</a></p>\n"));
  EXPECT_FALSE(painter::paintedRuns("<p>x<a href=\"Varn-Annotation://reference/1\">1</a></p>\n"));
}

TEST(PaintRuns, RefusesEverythingOutsideTheSubset) {
  const char* refused[] = {
      "<p>a <span>b</span></p>",
      "<p>one</p><p>two</p>",
      "<p>unclosed",
      "<p><code>unterminated</p>",
      "<pre><code>x</code></pre>",
      "<p><img src=\"x\"></p>",
      "<p><!-- raw HTML omitted --></p>",
      "<p>a </em> b</p>",
      "<div>x</div>",
      "<p>a < b</p>",
      "</p>",
      "",
  };
  // One piece outside the subset refuses the whole input; no runs come back for the part before
  // it.
  for (const char* html : refused) EXPECT_FALSE(painter::paintRuns(html)) << html;
}

TEST(PaintRuns, ReadsBreaksEntitiesAndCodeLiterally) {
  const auto runs = painter::paintRuns(
      "<p>one\ntwo\r<br />\nthree &amp;lt; <code>&lt;b&gt;x\ny&lt;/b&gt;</code> <strong>s</strong><del>d</del></p>");
  ASSERT_TRUE(runs);
  // The seven are `one two`, the break, the text with `three`, the code span, the lone space
  // before `<strong>`, `s` and `d`.
  ASSERT_EQ(runs->size(), 7u);
  EXPECT_EQ((*runs)[0].text, "one two");
  EXPECT_EQ((*runs)[1].text, "\n");
  // Entities are decoded once: `&amp;lt;` becomes `&lt;`, and a second pass would wrongly make it
  // `<`. The newline after the `<br />` is dropped.
  EXPECT_EQ((*runs)[2].text, "three &lt; ");
  // Code keeps its newline, where text turns one into a space, and the slash in `</b>` doesn't
  // make it a path.
  EXPECT_EQ((*runs)[3], run("<b>x\ny</b>", Kind::codeWhole));
  EXPECT_TRUE((*runs)[5].strong);
  EXPECT_TRUE((*runs)[6].strike);
}

TEST(PaintRuns, NestingPastTheCapIsRefused) {
  std::string html = "<p>";
  // Runs `kMaxNesting` + 2 times, which is past the cap whether or not the `<p>` counts as a
  // level. The tags are balanced below, so depth is the only reason to refuse.
  for (std::size_t i = 0; i <= painter::kMaxNesting + 1; ++i) html += "<em>";
  html += "x";
  for (std::size_t i = 0; i <= painter::kMaxNesting + 1; ++i) html += "</em>";
  html += "</p>";
  EXPECT_FALSE(painter::paintRuns(html));
  std::string shallow = "<p><em><strong><a href=\"https://a.b\">x</a></strong></em></p>";
  EXPECT_TRUE(painter::paintRuns(shallow));
}

TEST(PaintRuns, EntitiesPathsAndDestinations) {
  struct Entity {
    const char* text;
    const char* decoded;
  };
  // What can't be decoded stays as written: D800 is a surrogate and 110000 lies past the last code
  // point, 10FFFF.
  const Entity entities[] = {
      {"&amp;lt;", "&lt;"}, {"&#x41;&#65;", "AA"}, {"&#X41;", "&#X41;"}, {"&#xD800;", "&#xD800;"},
      {"&bogus;", "&bogus;"}, {"&#x110000;", "&#x110000;"}, {"&nbsp;", "\xC2\xA0"}, {"a & b", "a & b"},
      {"&#00000000000000065;", "&#00000000000000065;"},  // a name over 15 characters
  };
  for (const Entity& e : entities) EXPECT_EQ(decodeHTML(e.text), e.decoded) << e.text;

  EXPECT_EQ(painter::pathSplit("src/app/main.c"), (painter::PathSplit{"src/app/", "main.c"}));
  // Not split: no slash, a space, a web address, or nothing after the last slash.
  for (const char* whole : {"main.c", "a b/c", "https://x/y", "dir/", ""}) {
    EXPECT_FALSE(painter::pathSplit(whole)) << whole;
  }
  EXPECT_TRUE(painter::isWebDestination("HTTPS://example.com"));
  EXPECT_FALSE(painter::isWebDestination("mailto:a@b.c"));
  // The third slash leaves the host empty, and a web scheme alone is not enough.
  EXPECT_FALSE(painter::isWebDestination("https:///nohost"));
  EXPECT_FALSE(painter::isWebDestination(std::nullopt));
  // No space is needed at the start of the text, after whitespace or after an opening bracket.
  for (const char* after : {"", "word ", "(", "[", "{", "\xEF\xBC\x88", "\xE3\x80\x90", "\xE3\x80\x8C", "\xE3\x80\x8E", "a\n"}) {
    EXPECT_FALSE(painter::needsSpaceBeforeAnnotation(after)) << after;
  }
  EXPECT_TRUE(painter::needsSpaceBeforeAnnotation("word"));
  EXPECT_TRUE(painter::needsSpaceBeforeAnnotation("\xE6\x97\xA5"));
}

}  // namespace paint_runs_test
