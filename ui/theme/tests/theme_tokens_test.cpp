/*
 * Pins the theme's numbers, and the small functions that derive widths, gaps and sizes from them,
 * mostly against literals. Apart from a few tolerant checks, numbers are compared with exact
 * equality, so a changed order of arithmetic can fail here just as a changed token does. The table
 * test walks themeNumberTable() once, gathering a count per family and a value per dotted name,
 * and then checks both maps. The last test resolves font tokens to point sizes, weights and
 * designs.
 */
#include "ui/theme/theme_tokens.h"
#include "ui/theme/typography.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

namespace theme_tokens_test {

using namespace varn::ui;

// NaN compares unequal to everything, itself included, so a width rule given it shows where it
// falls back to: 320, 1 and 0 in the tests below.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ThemeTokens, ProfileAndTierRawValuesAreExact) {
  EXPECT_EQ(themeProfileFromRaw("warmGray"), ThemeProfile::warmGray);
  EXPECT_EQ(themeProfileFromRaw("dodiv"), ThemeProfile::dodiv);
  // Raw names match by exact case. A near miss or an empty string gives no value, not a default
  // profile.
  EXPECT_EQ(themeProfileFromRaw("warmgray"), std::nullopt);
  EXPECT_EQ(themeProfileFromRaw(""), std::nullopt);
  EXPECT_EQ(layoutTierFromRaw("regular"), LayoutTier::regular);
  EXPECT_EQ(layoutTierFromRaw("Regular"), std::nullopt);
  // An absent size class falls to compact, the same tier a default ThemeEnvironment carries.
  EXPECT_EQ(layoutTier(std::nullopt), LayoutTier::compact);
  EXPECT_EQ(layoutTier(SizeClass::compact), LayoutTier::compact);
  EXPECT_EQ(layoutTier(SizeClass::regular), LayoutTier::regular);
  EXPECT_EQ(homeLeadingInset(ThemeProfile::dodiv), tokens::control_row::homeLeadingInset);
  EXPECT_EQ(homeLeadingInset(ThemeProfile::warmGray), 22);
  EXPECT_EQ(homeProjectTitleGap(ThemeProfile::warmGray), 12);
  EXPECT_EQ(homeScopeSelectionToken(ThemeProfile::warmGray), "warmGrayHomeScopeSelection");
}

TEST(ThemeTokens, EnvironmentDefaultsAndSpacingPresets) {
  const ThemeEnvironment environment;
  EXPECT_EQ(environment.profile, ThemeProfile::dodiv);
  EXPECT_EQ(environment.tier, LayoutTier::compact);
  EXPECT_EQ(environment.spacing, tokens::varnSpacing);
  EXPECT_EQ(tokens::compactSpacing.turnGap, 16);
  EXPECT_EQ(tokens::compactSpacing.intraTurn, 8);
  EXPECT_EQ(tokens::compactSpacing.block, 6);
  SpacingTokens same = tokens::varnSpacing;
  EXPECT_EQ(same, tokens::varnSpacing);
  // One changed field must be enough to break equality, which needs the preset's popoverInset to
  // differ from 25.
  same.popoverInset = 25;
  EXPECT_NE(same, tokens::varnSpacing);
}

TEST(ThemeTokens, WidthRules) {
  // The results fit 72% of the given width held to 320: 400 gives 288, while 500 would give 360
  // and stops at 320. NaN takes the upper limit, not zero.
  EXPECT_EQ(tokens::sidebarWidth(400), 288);
  EXPECT_EQ(tokens::sidebarWidth(500), 320);
  EXPECT_EQ(tokens::sidebarWidth(0), 0);
  EXPECT_EQ(tokens::sidebarWidth(kNaN), 320);
  // The argument acts as a divisor of 1 that is itself held to at least 1: 2 gives 0.5, but 0.5
  // gives 1 and not 2.
  EXPECT_EQ(tokens::dockBorderWidth(2), 0.5);
  EXPECT_EQ(tokens::dockBorderWidth(3), 1.0 / 3);
  EXPECT_EQ(tokens::dockBorderWidth(1), 1);
  EXPECT_EQ(tokens::dockBorderWidth(0.5), 1);
  EXPECT_EQ(tokens::dockBorderWidth(kNaN), 1);
}

TEST(ThemeTokens, AttentionCardWidthAndMeasure) {
  struct Case {
    LayoutTier tier;
    double width;
    double expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The card gives up 32 of the width as long as at least 44 remains: 76 becomes 44, but 75 would
  // leave 43 and so stays 75. The cap comes on top: 1000 - 32 = 968 is cut to 560 for compact and
  // 435 for regular. Negative and non-finite widths give 0.
  for (const Case& c : {Case{LayoutTier::compact, 100, 68}, Case{LayoutTier::compact, 60, 60},
                        Case{LayoutTier::compact, 75, 75}, Case{LayoutTier::compact, 76, 44},
                        Case{LayoutTier::compact, 1000, 560}, Case{LayoutTier::regular, 1000, 435},
                        Case{LayoutTier::regular, 450, 418}, Case{LayoutTier::compact, kNaN, 0},
                        Case{LayoutTier::compact, inf, 0}, Case{LayoutTier::regular, -5, 0}}) {
    // The streamed width identifies the failing row. 1000 occurs under both tiers, where the
    // expected value tells the rows apart.
    EXPECT_EQ(attentionCardWidth(c.tier, c.width), c.expected) << c.width;
  }
  EXPECT_EQ(maxContentWidth(LayoutTier::compact), std::nullopt);
  EXPECT_EQ(maxContentWidth(LayoutTier::regular), 435);
  EXPECT_EQ(barControlMaxWidth(LayoutTier::regular), 380);
  EXPECT_EQ(barControlMaxWidth(LayoutTier::compact), std::nullopt);
}

TEST(ThemeTokens, LevelFunctionsCompareForEqualityOnly) {
  EXPECT_EQ(tokens::headingPointSize(1), 22);
  EXPECT_EQ(tokens::headingPointSize(2), 20);
  EXPECT_EQ(tokens::headingPointSize(3), 17);
  EXPECT_EQ(tokens::headingPointSize(6), 17);
  // Level 0 is not clamped up to level 1, which would give 22; it gets the same 17 as levels 3 and
  // 6.
  EXPECT_EQ(tokens::headingPointSize(0), 17);
  EXPECT_EQ(tokens::headingTopGap(1), 24);
  EXPECT_EQ(tokens::headingBottomGap(1), 17);
  EXPECT_EQ(tokens::headingBottomGap(-1), 9);
  EXPECT_EQ(tokens::listMarkerSymbol(1), "circle.fill");
  EXPECT_EQ(tokens::listMarkerSymbol(2), "circle");
  EXPECT_EQ(tokens::listMarkerSymbol(3), "square.fill");
  EXPECT_EQ(tokens::md_user_bubble::headingTopInset, -2);
}

TEST(ThemeTokens, TableListsEveryFamilyOnceWithItsCount) {
  std::map<std::string, int> counts;
  std::map<std::string, double> values;
  for (const auto& entry : themeNumberTable()) {
    ++counts[std::string(entry.family)];
    const std::string key = std::string(entry.family) + "." + std::string(entry.name);
    // emplace refuses a key that is already present, so a name repeated within one family fails
    // here with its key printed. Two families may share a name, since the family is part of the
    // key.
    EXPECT_TRUE(values.emplace(key, entry.value).second) << key;
  }
  // operator[] inserts 0 for a family the table lacks, so a renamed family shows up as a wrong
  // count.
  EXPECT_EQ(counts["Spacing"], 46);
  EXPECT_EQ(counts["Radius"], 13);
  EXPECT_EQ(counts["Motion"], 14);
  EXPECT_EQ(counts["Composer"], 115);  // and 6 fonts and 4 colours
  EXPECT_EQ(counts["PlanCard"], 14);
  EXPECT_EQ(counts["PlanSheet"], 12);
  EXPECT_EQ(counts["Permission"], 8);
  EXPECT_EQ(counts["Timeline"], 18);
  EXPECT_EQ(counts["ToolCard.Shell"], 16);
  EXPECT_EQ(counts["DiffViewer"], 2);
  EXPECT_EQ(counts["Opacity"], 15);
  int control = 0, markdown = 0;
  for (const auto& [family, n] : counts) {
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    if (family.rfind("Control.", 0) == 0) control += n;
    if (family.rfind("Markdown.", 0) == 0) markdown += n;
  }
  EXPECT_EQ(control, 43);
  EXPECT_EQ(markdown, 58);  // the other 24 are fonts, colours and functions
  EXPECT_EQ(values["Composer.maxVisibleLines"], 6);
  // EXPECT_DOUBLE_EQ allows a difference of four units in the last place, since a third has no
  // exact binary form.
  EXPECT_DOUBLE_EQ(values["Composer.primaryActionFaceSide"], 92.0 / 3);
  EXPECT_EQ(values["Composer.focusedToolTopInset"], 0);
  EXPECT_EQ(values["Motion.rowRemoval"], values["Motion.sidebarReveal"]);
  EXPECT_EQ(values["Markdown.Block.Table.HeaderCell.fontScale"], 14.0 / 17);
  EXPECT_EQ(values["Spacing.conversationComposeGlyphWidth"], 106.0 / 3);
  EXPECT_DOUBLE_EQ(values["DiffViewer.codeRowMinimumHeight"], 58.0 / 3);
  EXPECT_DOUBLE_EQ(values["DiffViewer.hunkHeaderMinimumHeight"], 89.0 / 3);
}

TEST(Typography, TextStylesScaleAndFixedFontsDoNot) {
  EXPECT_EQ(pointSize(typography::body, 1), basePointSize(TextStyle::body));
  EXPECT_EQ(pointSize(typography::body, 2), 2 * basePointSize(TextStyle::body));
  EXPECT_EQ(pointSize(typography::code, 2), 13);
  // A scale of 10 is held to maxTextScale before it multiplies the base size.
  EXPECT_EQ(pointSize(typography::body, 10), maxTextScale * basePointSize(TextStyle::body));
  EXPECT_EQ(typography::pageStatusTitle, typography::body);
  EXPECT_EQ(typography::homeSearchIcon(17.5), typography::homeSearchIcon(17.5));
  // A fixed token keeps the size it was built with, unrounded and unscaled: 96 / 17 is about 5.65
  // even at scale 3.
  EXPECT_EQ(pointSize(typography::mdListMarker(96.0 / 17), 3), 96.0 / 17);
  EXPECT_EQ(weight(typography::sectionLabel), FontWeight::semibold);
  EXPECT_EQ(weight(typography::heading), FontWeight::bold);
  EXPECT_EQ(mono(typography::body).design, FontDesign::monospaced);
  EXPECT_TRUE(metric(typography::body).monospacedDigits);
}

}  // namespace theme_tokens_test
