/*
 * Turns profiles, tiers, heading levels and available widths into the strings and numbers the
 * views use, and flattens the families' X-macro lists into one table. The functions depend on
 * their arguments and on constants alone; the one stored state is that table, built on first use
 * and constant afterwards.
 */
#include "ui/theme/theme_tokens.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace varn::ui {

std::string_view rawValue(ThemeProfile profile) { return profile == ThemeProfile::dodiv ? "dodiv" : "warmGray"; }

// Must accept exactly the strings rawValue returns, so that a profile survives the round trip
// through text.
std::optional<ThemeProfile> themeProfileFromRaw(std::string_view raw) {
  if (raw == "dodiv") return ThemeProfile::dodiv;
  if (raw == "warmGray") return ThemeProfile::warmGray;
  return std::nullopt;
}

double homeLeadingInset(ThemeProfile profile) {
  // The 22 exists only here: themeNumberTable lists the 20 of control_row whatever the profile.
  return profile == ThemeProfile::dodiv ? tokens::control_row::homeLeadingInset : 22;
}

double homeProjectTitleGap(ThemeProfile profile) {
  return profile == ThemeProfile::dodiv ? tokens::control_row::homeProjectTitleGap : 12;
}

std::string_view homeScopeSelectionToken(ThemeProfile profile) {
  return profile == ThemeProfile::dodiv ? "homeScopeSelection" : "warmGrayHomeScopeSelection";
}

std::string_view rawValue(LayoutTier tier) { return tier == LayoutTier::compact ? "compact" : "regular"; }

std::optional<LayoutTier> layoutTierFromRaw(std::string_view raw) {
  if (raw == "compact") return LayoutTier::compact;
  if (raw == "regular") return LayoutTier::regular;
  return std::nullopt;
}

LayoutTier layoutTier(std::optional<SizeClass> horizontalSizeClass) {
  // An empty optional compares unequal to a value, so a missing size class falls to compact
  // without a separate check.
  return horizontalSizeClass == SizeClass::regular ? LayoutTier::regular : LayoutTier::compact;
}

namespace tokens {

namespace {
// The smaller of two numbers, a not-a-number operand counting as missing.
double minIgnoringNaN(double a, double b) {
  // std::min alone would not do: comparisons with a not-a-number are false, so it would return a
  // not-a-number first operand.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}
double maxIgnoringNaN(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}
}  // namespace

double sidebarWidth(double availableWidth) { return minIgnoringNaN(availableWidth * 0.72, 320); }

// The floor of 1 also keeps a zero scale from dividing; a scale of 3 gives 1/3.
double dockBorderWidth(double displayScale) { return 1 / maxIgnoringNaN(displayScale, 1); }

double headingPointSize(int level) { return level == 1 ? 22 : level == 2 ? 20 : 17; }
double headingTopGap(int level) { return level == 1 ? 24 : 9; }
double headingBottomGap(int level) { return level == 1 ? 17 : 9; }
std::string_view listMarkerSymbol(int level) {
  return level == 1 ? "circle.fill" : level == 2 ? "circle" : "square.fill";
}

}  // namespace tokens

std::optional<double> maxContentWidth(LayoutTier tier) {
  if (tier == LayoutTier::regular) return tokens::measure::regularContentMaxWidth;
  return std::nullopt;
}

std::optional<double> barControlMaxWidth(LayoutTier tier) {
  if (tier == LayoutTier::regular) return tokens::measure::regularBarControlMaxWidth;
  return std::nullopt;
}

double attentionCardWidth(LayoutTier tier, double availableWidth) {
  double width = availableWidth;
  // Runs before the comparisons below, so infinity ends as 0 and not as the 560 cap.
  if (!std::isfinite(width) || width < 0) width = 0;
  // The width drops at the threshold: 75 stays 75, while 76 becomes 44.
  if (width >= 76) width -= 32;
  width = std::min(width, 560.0);
  // For 600 available, 568 is capped to 560, then to 435 on the regular tier.
  if (tier == LayoutTier::regular && width > tokens::measure::regularContentMaxWidth) {
    return tokens::measure::regularContentMaxWidth;
  }
  return width;
}

std::span<const NamedThemeNumber> themeNumberTable() {
// Serves as both X and I, so integer counts also enter the table as doubles; `family` is the
// constant of the enclosing block.
#define VARN_UI_ENTRY(name, value) {family, #name, static_cast<double>(value)},
// The braces give each family its own `family` and `entries`. A list needs at least one entry,
// since an array cannot be empty.
#define VARN_UI_FAMILY_ENTRIES(ns, qml, dotted, LIST) \
  {                                              \
    constexpr std::string_view family = dotted;  \
    const NamedThemeNumber entries[] = {LIST(VARN_UI_ENTRY, VARN_UI_ENTRY)}; \
    table.insert(table.end(), std::begin(entries), std::end(entries)); \
  }
  // Being static and never changed after construction, the vector keeps the returned span valid;
  // the names point to string literals.
  static const std::vector<NamedThemeNumber> all = [] {
    std::vector<NamedThemeNumber> table;
    VARN_UI_THEME_FAMILIES(VARN_UI_FAMILY_ENTRIES)
    return table;
  }();
#undef VARN_UI_FAMILY_ENTRIES
#undef VARN_UI_ENTRY
  return all;
}

}  // namespace varn::ui
