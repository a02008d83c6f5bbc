// The user bubble's text, headless: plain prose with its web and mail links
// as anchors (and nothing else linked); where a secondary click opens the
// copy menu (outside every laid-out line and control); Markdown in the
// bubble's compact theme (one section, its margins and line gap, links in
// the text's ink, code without its final line break, tables without rules).
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ui/conversation/message/user_message_model.h"
#include "ui/conversation/prose/agent_markdown_blocks_model.h"
#include "ui/conversation/prose/markdown_table_model.h"
#include "ui/conversation/styled_text.h"
#include "ui/conversation/tests/conversation_test_support.h"
#include "ui/conversation/user_bubble_geometry.h"
#include "ui/theme/theme_tokens.h"

namespace user_bubble_test {

using namespace varn;
using namespace varn::ui::conversation;
using conversation_testing::Views;

// Each run as "text" or "[text](href)".
std::vector<std::string> runs(const ui::StyledText& styled) {
  std::vector<std::string> out;
  for (const auto& run : styled.runs) {
    const std::string text = run.text.toStdString();
    out.push_back(run.format.isAnchor() ? "[" + text + "](" + run.format.anchorHref().toStdString() + ")" : text);
  }
  return out;
}

TEST(UserBubble, PlainProseLinksWebAndMailOnly) {
  struct Case {
    const char* text;
    std::vector<std::string> runs;
  };
  const Case cases[] = {
      {"no links here", {"no links here"}},
      {"see https://example.com/a?b=1 and write to me@example.com.",
       {"see ", "[https://example.com/a?b=1](https://example.com/a?b=1)", " and write to ",
        "[me@example.com](mailto:me@example.com)", "."}},
      {"www.example.org first", {"[www.example.org](http://www.example.org)", " first"}},
      {"javascript:alert(1) and file:///etc/passwd stay text", {"javascript:alert(1) and file:///etc/passwd stay text"}},
      {"caf\xC3\xA9 https://e.com/\xC3\xA9t\xC3\xA9", {"caf\xC3\xA9 ", "[https://e.com/\xC3\xA9t\xC3\xA9](https://e.com/%C3%A9t%C3%A9)"}},
      // A pile of stacked marks: four drawn, one mark for the rest.
      {"e\u0301\u0301\u0301\u0301\u0301\u0301 https://e.com",
       {"e\u0301\u0301\u0301\u0301", "\u27E82 marks\u27E9", " ", "[https://e.com](https://e.com)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ui::StyledText styled = linkifiedUserText(c.text);
    EXPECT_EQ(runs(styled), c.runs);
    EXPECT_EQ(styled.plain().toStdString(), c.text);  // linking never changes what shows
    for (const auto& run : styled.runs) EXPECT_EQ(run.format.fontUnderline(), run.format.isAnchor());
  }
}

TEST(UserBubble, MenuOpensOutsideLinesAndControls) {
  const QRectF bubble(0, 0, 300, 100);
  const std::vector<QRectF> excluded{{15, 12, 200, 22}, {15, 39, 120, 22}, {15, 70, 90, 20}};
  struct Case {
    QPointF at;
    bool opens;
  };
  const Case cases[] = {{{20, 20}, false},  {{100, 45}, false}, {{20, 36}, true},  {{250, 20}, true},
                        {{150, 45}, true},   {{50, 80}, false},  {{5, 50}, true},   {{310, 50}, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(UserBubbleMenuArea::opensMenu(c.at, bubble, excluded), c.opens) << c.at.x() << "," << c.at.y();
  }
}

// The copy menu's preview: shrunk uniformly into the room it is given, by
// the tighter side, never grown; a side of a point or less divides by one,
// and a side that is no number leaves the width's factor.
TEST(UserBubble, MenuPreviewShrinksIntoItsRoom) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    QSizeF bubble;
    QSizeF given;
    double scale;
  };
  const Case cases[] = {
      {{300, 100}, {150, 50}, 0.5},   {{300, 100}, {300, 100}, 1},  {{300, 100}, {900, 700}, 1},
      {{300, 100}, {150, 100}, 0.5},  {{300, 100}, {300, 25}, 0.25}, {{300, 600}, {280, 300}, 0.5},
      {{0.5, 100}, {0.25, 100}, 0.25}, {{300, nan}, {150, 50}, 0.5},  {{300, 100}, {0, 50}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bubble.width() << "x" << c.bubble.height() << " in " << c.given.width()
                                    << "x" << c.given.height());
    EXPECT_DOUBLE_EQ(UserBubbleMenuPreview::scale(c.bubble, c.given), c.scale);
  }
}

// A code span in a bubble is set apart from the words around it: the code
// font on a faint ground of the bubble's ink, which the words have none of;
// light and dark.
TEST(UserBubble, ACodeSpanStandsOnAGroundOfTheBubblesInk) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    Views views;
    views.theme.setDark(dark);
    ui::AgentMarkdownBlocksModel model;
    model.setEnvironment(&views.environment);
    model.setUserBubble(true);
    model.setSource("Then set `retries` in **the** file.\n");
    ASSERT_EQ(model.rows().size(), 1u);
    const QColor ink = views.theme.color("bubbleUserForeground");
    const auto label = model.label(0).value<ui::StyledText>();
    int code = 0;
    for (const auto& run : label.runs) {
      SCOPED_TRACE(run.text.toStdString());
      EXPECT_EQ(run.format.foreground().color(), ink);
      // In an isolate of its own: it reads left to right in any paragraph.
      const bool isCode = run.text == "\u2066retries\u2069";
      EXPECT_EQ(run.format.font().family() != label.runs.front().format.font().family(), isCode);
      if (isCode) {
        ++code;
        const QColor ground = run.format.background().color();
        EXPECT_EQ(ground.rgb(), ink.rgb());
        EXPECT_GT(ground.alphaF(), 0);
        EXPECT_LT(ground.alphaF(), 0.5);
      } else {
        EXPECT_EQ(run.format.background().style(), Qt::NoBrush);
      }
    }
    EXPECT_EQ(code, 1);
  }
}

TEST(UserBubble, MarkdownInTheBubblesTheme) {
  Views views;
  ui::AgentMarkdownBlocksModel model;
  model.setEnvironment(&views.environment);
  model.setUserBubble(true);
  model.setSource("# Plan\nRead [the docs](https://e.com) now.\n\n## Then\n```\nmake\n\n```\n");
  EXPECT_EQ(model.sectionCount(), 1);  // no section after each heading
  const auto& rows = model.rows();
  std::vector<std::string> kinds;
  for (const auto& row : rows) kinds.push_back(ui::AgentMarkdownBlocksModel::kindName(row.kind));
  ASSERT_EQ(kinds, (std::vector<std::string>{"heading", "paragraph", "heading", "code"}));
  const double pull = ui::tokens::md_user_bubble::headingTopInset;
  EXPECT_DOUBLE_EQ(rows[0].spacing, pull);
  EXPECT_DOUBLE_EQ(rows[1].spacing, ui::tokens::md_user_bubble::headingBottomGap);
  EXPECT_DOUBLE_EQ(rows[2].spacing, 12 + pull);  // the paragraph's 12 below, pulled up
  EXPECT_EQ(rows[3].code(), "make\n");  // one final line break dropped
  const QColor ink = views.theme.color("bubbleUserForeground");
  const auto heading = model.label(0).value<ui::StyledText>();
  ASSERT_FALSE(heading.runs.empty());
  EXPECT_EQ(heading.runs[0].format.foreground().color(), ink);
  EXPECT_EQ(heading.runs[0].format.font().weight(), QFont::DemiBold);
  const auto paragraph = model.label(1).value<ui::StyledText>();
  EXPECT_DOUBLE_EQ(paragraph.lineSpacing, ui::tokens::md_user_bubble::paragraphLineGap);
  bool link = false;
  for (const auto& run : paragraph.runs) {
    EXPECT_FALSE(run.image.has_value());  // nothing hand-painted: no globe
    EXPECT_EQ(run.format.foreground().color(), ink);
    if (run.format.isAnchor()) {
      link = true;
      EXPECT_TRUE(run.format.fontUnderline());
      EXPECT_EQ(run.format.anchorHref(), "https://e.com");
    }
  }
  EXPECT_TRUE(link);

  ui::MarkdownTableModel table;
  table.setEnvironment(&views.environment);
  table.setUserBubble(true);
  table.setSource("| a | b |\n|---|---|\n| 1 | 2 |\n");
  const std::vector<ui::MarkdownTableModel::Cell> cells = table.cells(false);
  ASSERT_EQ(cells.size(), 4u);
  for (const ui::MarkdownTableModel::Cell& cell : cells) {
    EXPECT_FALSE(cell.box.rule);
    EXPECT_EQ(cell.box.right, 12);
    EXPECT_TRUE(cell.box.bottomAligned);
    EXPECT_EQ(cell.box.minHeight, cell.row == 0 ? 0 : 45);
  }
}

}  // namespace user_bubble_test
