// The cards' layout arithmetic and drawn glyphs.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "ui/conversation/cards/card_layout_rules.h"
#include "ui/conversation/conversation_style.h"
#include "ui/conversation/diff/diff_chip.h"
#include "ui/conversation/diff/diff_hunk_rules.h"
#include "ui/conversation/diff/diff_row_runs_rules.h"

namespace card_layout_rules_test {

using namespace varn::ui::conversation;
using varn::ui::PathCommand;

TEST(CardLayoutRules, MeasuredHeights) {
  EXPECT_EQ(MeasuredHeight::accept(0, 300), 300);
  EXPECT_EQ(MeasuredHeight::accept(300, 300.4), std::nullopt);
  EXPECT_EQ(MeasuredHeight::accept(300, 300.5), std::nullopt);
  EXPECT_EQ(MeasuredHeight::accept(300, 300.6), 300.6);
  EXPECT_EQ(MeasuredHeight::accept(300, 0), std::nullopt);
  EXPECT_EQ(MeasuredHeight::fixedHeight(0, 200), std::nullopt);
  EXPECT_EQ(MeasuredHeight::fixedHeight(300, 200), 200);
  EXPECT_EQ(MeasuredHeight::fixedHeight(300, std::nullopt), 300);
  EXPECT_DOUBLE_EQ(hairline(2), 0.5);
  EXPECT_DOUBLE_EQ(hairline(0.5), 1);
  EXPECT_DOUBLE_EQ(hairline(3), 1.0 / 3);
  EXPECT_DOUBLE_EQ(hairline(std::numeric_limits<double>::quiet_NaN()), 1);  // not NaN wide
}

// A docked permission in a bounded room: its text takes what the room
// leaves beside its answers, never less than through the command's first
// line and never more than the whole text; the dock's card keeps the gap
// under its answers but in its compact form.
TEST(CardLayoutRules, ADockedPermissionsTextYieldsToItsAnswersDownToTheCommandsFirstLine) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // The fixture's install request: insets and three answers 196, its text 83
  // whole and 58 through the command's first line (title 14, gap 12, box 32).
  struct Case {
    const char* name;
    double maximum, around, least, whole, text;
  } cases[] = {
      {"nothing bounds it", -1, 196, 58, 83, 83},
      {"the room holds it all", 300, 196, 58, 83, 83},
      {"a room a little short scrolls the detail", 260, 196, 58, 83, 64},
      {"never under the command's first line", 200, 196, 58, 83, 58},
      {"a least beyond the text is the text", 200, 196, 90, 83, 83},
      {"a bound of no number is none", kNaN, 196, 58, 83, 83},
      {"bad lengths count as none", 200, kNaN, -5, 83, 83},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(PermissionCardLayout::textHeight(c.maximum, c.around, c.least, c.whole), c.text) << c.name;
  }
  // Through the first line: its top in the text, its line and the padding under it.
  EXPECT_DOUBLE_EQ(PermissionCardLayout::textLeast(34, 16, 8, 83, true), 58);
  EXPECT_DOUBLE_EQ(PermissionCardLayout::textLeast(34, 16, 8, 40, true), 40) << "no more than the text";
  EXPECT_DOUBLE_EQ(PermissionCardLayout::textLeast(34, 16, 8, 83, false), 83) << "no line: the whole text";
  // The timeline's card pads by its spacing; the dock adds 8 and 20 under
  // the answers but in its compact form.
  EXPECT_DOUBLE_EQ(PermissionCardLayout::bottomInset(false, false, 12), 12);
  EXPECT_DOUBLE_EQ(PermissionCardLayout::bottomInset(true, false, 12), 40);
  EXPECT_DOUBLE_EQ(PermissionCardLayout::bottomInset(true, true, 12), 12);
  EXPECT_DOUBLE_EQ(PermissionCardLayout::bottomInset(true, true, kNaN), 0);
  EXPECT_DOUBLE_EQ(DockedSurfaceInsets::top(false) + DockedSurfaceInsets::bottom(false), 16);
  EXPECT_DOUBLE_EQ(DockedSurfaceInsets::top(true) + DockedSurfaceInsets::bottom(true), 4);
  // Where a viewport whose foot stands at 40 in the command (lines 16
  // high) stops showing whole lines: the top of the line cut there, or the
  // foot of one that ends there; what lies below is counted from it.
  EXPECT_DOUBLE_EQ(PermissionCardLayout::hiddenFrom(32, 16, 40), 32) << "the third line cut";
  EXPECT_DOUBLE_EQ(PermissionCardLayout::hiddenFrom(16, 16, 32.4), 32) << "the second line ends there";
  EXPECT_DOUBLE_EQ(PermissionCardLayout::hiddenFrom(32, 16, 32), 32) << "the third begins there";
  EXPECT_DOUBLE_EQ(PermissionCardLayout::hiddenFrom(kNaN, 16, 40), 0) << "no line: all of it below";
}

// The keys scroll a card's text viewport (60 high over text 200 high, a
// line of 16) by a line, by a page (the view less a line) and to its ends,
// within the text; a text that shows whole takes none of them.
TEST(CardLayoutRules, TheKeysScrollACardsTextWithinIt) {
  using Key = PermissionCardLayout::TextKey;
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const struct {
    Key key;
    double from, to;
  } cases[] = {
      {Key::down, 0, 16},      {Key::down, 135, 140},  {Key::up, 20, 4},     {Key::up, 4, 0},
      {Key::pageDown, 0, 44},  {Key::pageDown, 120, 140}, {Key::pageUp, 50, 6}, {Key::pageUp, 30, 0},
      {Key::home, 90, 0},      {Key::end, 10, 140},    {Key::down, 400, 140}, {Key::up, kNaN, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PermissionCardLayout::scrolledByKey(c.key, c.from, 60, 200, 16), std::optional<double>(c.to))
        << static_cast<int>(c.key) << " from " << c.from;
  }
  EXPECT_EQ(PermissionCardLayout::scrolledByKey(Key::down, 0, 60, 60.3, 16), std::nullopt) << "shown whole";
  EXPECT_EQ(PermissionCardLayout::scrolledByKey(Key::end, 0, kNaN, kNaN, 16), std::nullopt);
}

// A question at rest shows its column whole but its options, which show
// their first row whole; in the compact form its header stands beside a
// pager it has.
TEST(CardLayoutRules, AQuestionAtRestShowsItsFirstOptionWhole) {
  // The fixture's database question: its column 317 with two options of
  // 62 and a divider (125), the first 62.
  EXPECT_DOUBLE_EQ(QuestionCardLayout::restHeight(317, 125, 62), 254);
  EXPECT_DOUBLE_EQ(QuestionCardLayout::restHeight(317, 125, 200), 317) << "a first row past the options";
  EXPECT_DOUBLE_EQ(QuestionCardLayout::restHeight(200, 0, 0), 200) << "no options";
  EXPECT_DOUBLE_EQ(QuestionCardLayout::restHeight(317, 125, -3), 192) << "a first row of no height";
  EXPECT_TRUE(QuestionCardLayout::headerBesidePager(true, true, true));
  EXPECT_FALSE(QuestionCardLayout::headerBesidePager(false, true, true));
  EXPECT_FALSE(QuestionCardLayout::headerBesidePager(true, false, true)) << "one question has no pager";
  EXPECT_FALSE(QuestionCardLayout::headerBesidePager(true, true, false));
}

TEST(CardLayoutRules, QuestionCardHeightAndStyles) {
  EXPECT_EQ(QuestionCardLayout::fixedHeight(true, 300, false, 3), 300);
  EXPECT_EQ(QuestionCardLayout::fixedHeight(true, 600, false, 3), 486);
  EXPECT_EQ(QuestionCardLayout::fixedHeight(true, 600, false, 1), 440);
  EXPECT_EQ(QuestionCardLayout::fixedHeight(true, 600, true, 3), 240);
  EXPECT_EQ(QuestionCardLayout::fixedHeight(false, 600, false, 3), std::nullopt);
  EXPECT_EQ(QuestionCardLayout::fixedHeight(true, std::nullopt, false, 3), std::nullopt);
  EXPECT_DOUBLE_EQ(QuestionCardLayout::optionVerticalPadding(true, 10, 4), 14);
  EXPECT_DOUBLE_EQ(InlineQuestionSkipStyle::opacity(false, true), 0.5);
  EXPECT_DOUBLE_EQ(InlineQuestionSkipStyle::opacity(true, true), 0.7);
  EXPECT_DOUBLE_EQ(InlineQuestionSkipStyle::outlineOpacity(true), 0.4);
  EXPECT_DOUBLE_EQ(PermissionActionButtonStyle::inset(false), 10.0 / 3);
  EXPECT_DOUBLE_EQ(PermissionActionButtonStyle::opacity(false, false, false), 1);  // the card dims it instead
  EXPECT_DOUBLE_EQ(PermissionActionButtonStyle::opacity(true, false, true), 0.5);
}

TEST(CardLayoutRules, ScrollIntentFollowsThePhase) {
  using P = ScrollUserIntent::Phase;
  EXPECT_EQ(ScrollUserIntent::report(P::tracking), true);
  EXPECT_EQ(ScrollUserIntent::report(P::decelerating), true);
  EXPECT_EQ(ScrollUserIntent::report(P::idle), false);
  EXPECT_EQ(ScrollUserIntent::report(P::animating), std::nullopt);
}

TEST(CardLayoutRules, PlanCardAndSheet) {
  EXPECT_DOUBLE_EQ(PlanCardLayout::headerTrailingPadding(2, true), 144);
  EXPECT_DOUBLE_EQ(PlanCardLayout::headerTrailingPadding(0, false), 0);
  EXPECT_FALSE(PlanCardLayout::shareable(false, ""));
  EXPECT_FALSE(PlanCardLayout::shareable(true, "x"));
  EXPECT_TRUE(PlanCardLayout::mirrored("square.on.square"));
  EXPECT_FALSE(PlanCardLayout::mirrored("xmark"));
  struct Button {
    const char* id;
    const char* symbol;
    const char* labelKey;
    bool copies;
  };
  for (const Button& b : {Button{"copy", "square.on.square", "common.copy", true}, Button{"close", "xmark", "common.close", false},
                          Button{"", "xmark", "common.close", false}}) {
    const auto button = PlanCardLayout::ownerButton(b.id);
    EXPECT_STREQ(button.symbol, b.symbol) << b.id;
    EXPECT_STREQ(button.labelKey, b.labelKey) << b.id;
    EXPECT_EQ(button.copies, b.copies) << b.id;
  }
  EXPECT_STREQ(PlanExecuteSheetRules::skipOrSendKey(" \n\t"), "plan.sheet.skip");
  EXPECT_STREQ(PlanExecuteSheetRules::skipOrSendKey(" x "), "plan.sheet.send");
  EXPECT_TRUE(PlanExecuteSheetRules::showsPendingProgress(std::nullopt, true));
  EXPECT_FALSE(PlanExecuteSheetRules::showsPendingProgress(false, true));
  EXPECT_EQ(PlanExecuteSheetRules::resultIdentifier(std::nullopt), "conversation.plan-result.");
  EXPECT_EQ(PlanExecuteSheetRules::resultCloseIdentifier(std::string("r7")), "conversation.plan-result-close.r7");
}

TEST(CardLayoutRules, DrawnGlyphs) {
  // The steps glyph in 40 × 20 is drawn at scale 1 from the left edge.
  const auto steps = planStepsPath(0, 0, 40, 20);
  ASSERT_EQ(steps.size(), 6u);
  EXPECT_EQ(steps[0], (PathCommand{PathCommand::Kind::ellipse, 1, 2.5, 5, 5}));
  EXPECT_EQ(steps[2], (PathCommand{PathCommand::Kind::line, 19, 5}));
  const auto scaled = planStepsPath(10, 10, 40, 40);
  EXPECT_EQ(scaled[0], (PathCommand{PathCommand::Kind::ellipse, 12, 15, 10, 10}));
  const auto bubble = questionBubblePath(48);
  ASSERT_EQ(bubble.size(), 11u);
  EXPECT_EQ(bubble[0], (PathCommand{PathCommand::Kind::move, 6.8, 33}));
  EXPECT_DOUBLE_EQ(questionBubbleStroke(16), 1.52);
}

TEST(DiffChipRules, FileCountAndPlacement) {
  EXPECT_EQ(DiffChip::fileCountText(3), (LocalizedText{"composer.file_chip.files", {std::int64_t{3}}}));
  EXPECT_TRUE(DiffChip::showsAboveComposer(true, ComposerOverlay::none));
  EXPECT_TRUE(DiffChip::showsAboveComposer(true, ComposerOverlay::approval));
  EXPECT_FALSE(DiffChip::showsAboveComposer(true, ComposerOverlay::plus));
  EXPECT_FALSE(DiffChip::showsAboveComposer(true, ComposerOverlay::effort));
  EXPECT_FALSE(DiffChip::showsAboveComposer(false, ComposerOverlay::none));
  EXPECT_EQ(DiffChip::accessibilityLabel({1, 2, 3}, std::string("Three files")), "Three files");
}

TEST(DiffHunkRules, TitlesGuttersAndDisplayedText) {
  using P = varn::diff::UnifiedDiffPresentation;
  P::Hunk one{{7, 7}, std::nullopt, {{7, "x", P::Row::Kind::added}}, 1, 0};
  EXPECT_EQ(DiffHunkRules::rangeTitle(one), (LocalizedText{"diffviewer.line", {std::int64_t{7}}}));
  P::Hunk wide{{1200, 1204}, std::nullopt, {{1204, "x", P::Row::Kind::context}}, 0, 0};
  EXPECT_EQ(DiffHunkRules::rangeTitle(wide), (LocalizedText{"diffviewer.lines", {std::int64_t{1200}, std::int64_t{1204}}}));
  EXPECT_NEAR(DiffHunkRules::gutterWidth(wide, 13, 28), 44.2, 1e-9);
  P::Hunk unnumbered{{1, 1}, std::nullopt, {{std::nullopt, "note", P::Row::Kind::annotation}}, 0, 0};
  EXPECT_DOUBLE_EQ(DiffHunkRules::gutterWidth(unnumbered, 13, 28), 28);
  EXPECT_EQ(DiffHunkRules::displayedText({1, "", P::Row::Kind::context}, false), " ");
  EXPECT_EQ(DiffHunkRules::displayedText({1, "", P::Row::Kind::added}, true), "+ ");
  EXPECT_EQ(DiffHunkRules::displayedText({1, "x", P::Row::Kind::removed}, true), "- x");
}

TEST(DiffHunkRules, ALinesKindAndWidth) {
  using Kind = varn::diff::UnifiedDiffPresentation::Row::Kind;
  EXPECT_EQ(DiffHunkRules::rawLineKind("+x"), Kind::added);
  EXPECT_EQ(DiffHunkRules::rawLineKind("-x"), Kind::removed);
  EXPECT_EQ(DiffHunkRules::rawLineKind(" +x"), Kind::context);
  EXPECT_STREQ(DiffHunkRules::kindName(Kind::annotation), "annotation");
  EXPECT_EQ(DiffHunkRules::columns("a\tb"), 9);     // the tab runs to column 8
  EXPECT_EQ(DiffHunkRules::columns("\t\t"), 16);
  EXPECT_EQ(DiffHunkRules::columns("caf\xC3\xA9"), 4);  // one column a character, not a byte
}

// Rows as runs: a row is its group and line; a run its first row and count.
struct RunRow {
  int group = 0;
  int line = 0;
  friend bool operator==(const RunRow&, const RunRow&) = default;
};
struct RowRun {
  RunRow first;
  int count = 0;
};

TEST(DiffRowRuns, RowsAlikeAtTheHeadAndTailWhateverTheirRuns) {
  using Runs = std::vector<RowRun>;
  struct Case {
    const char* name;
    Runs a, b;
    std::size_t limit, head, tail;
  };
  const Case cases[] = {
      {"the same runs", {{{1, 0}, 5}, {{2, 0}, 3}}, {{{1, 0}, 5}, {{2, 0}, 3}}, 8, 8, 8},
      {"the same rows in other runs", {{{1, 0}, 5}}, {{{1, 0}, 2}, {{1, 2}, 3}}, 5, 5, 5},
      {"a row inserted between", {{{1, 0}, 3}, {{3, 0}, 2}}, {{{1, 0}, 3}, {{2, 0}, 1}, {{3, 0}, 2}}, 5, 3, 2},
      {"a run grown at its end", {{{1, 0}, 3}}, {{{1, 0}, 4}}, 3, 3, 0},
      {"nothing alike", {{{1, 0}, 2}}, {{{2, 0}, 2}}, 2, 0, 0},
      {"the limit holds", {{{1, 0}, 9}}, {{{1, 0}, 9}}, 4, 4, 4},
      {"an empty side", {}, {{{1, 0}, 2}}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DiffRowRuns::alike(c.a, c.b, false, c.limit), c.head);
    EXPECT_EQ(DiffRowRuns::alike(c.a, c.b, true, c.limit), c.tail);
  }
}

TEST(DiffRowRuns, AStretchOfRowsIsItsRunsCutAtEitherEnd) {
  const std::vector<RowRun> runs{{{1, 0}, 3}, {{2, 0}, 4}, {{3, 0}, 2}};
  std::vector<RowRun> out;
  DiffRowRuns::slice(runs, 2, 6, out);  // the last row of the first run, three of the second
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].first, (RunRow{1, 2}));
  EXPECT_EQ(out[0].count, 1);
  EXPECT_EQ(out[1].first, (RunRow{2, 0}));
  EXPECT_EQ(out[1].count, 3);
  out.clear();
  DiffRowRuns::slice(runs, 0, 9, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].count, 2);
  out.clear();
  DiffRowRuns::slice(runs, 4, 4, out);
  EXPECT_TRUE(out.empty());
}

}  // namespace card_layout_rules_test
