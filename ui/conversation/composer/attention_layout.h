#pragma once
// How much height an attention card above the composer (one of several
// pages, perhaps) and the composer inside it may take, how wide the card and
// a sidebar may be, and how much of a container the keyboard covers; with
// the measured metrics of the composer's input that feed those budgets.
//
// Every length argument is first made safe: NaN, an infinity or a negative
// length counts as 0, and no computed length is negative. Pure; thread-safe.

#include <cstdint>

#include "ui/theme/theme_tokens.h"

namespace varn::ui::conversation {

// What the composer's input measured of itself.
struct AttentionInputMetrics {
  double naturalHeight = tokens::composer::inputMinHeight;  // the height its text wants
  double visibleHeight = tokens::composer::inputMinHeight;  // the height it is shown at
  double lineHeight = tokens::composer::fallbackLineHeight;
  std::int64_t measuredLineCount = 0;
  friend bool operator==(const AttentionInputMetrics&, const AttentionInputMetrics&) = default;
};

// How measuring views hand a value up to their owner: each key has a default
// and a rule for several views publishing at once. The composer publishes its
// input metrics under `AttentionInputMeasurement`.
namespace AttentionPreference {
struct InputMeasurement {
  static AttentionInputMetrics defaultValue() { return {}; }
  // The value published last wins.
  static AttentionInputMetrics reduce(const AttentionInputMetrics&, const AttentionInputMetrics& next) { return next; }
};
// The larger value wins, for the heights the timeline screen and the plan
// execute sheet collect.
struct LargestHeight {
  static double defaultValue() { return 0; }
  static double reduce(double current, double next) { return next > current ? next : current; }
};
using ComposerHeight = LargestHeight;
using SupplementHeight = LargestHeight;
using TimelineRevealedContentHeight = LargestHeight;
using PlanExecutionContentHeight = LargestHeight;
}  // namespace AttentionPreference
using AttentionInputMeasurement = AttentionPreference::InputMeasurement;

// The default of the lines an attention input may grow to.
inline constexpr std::int64_t kAttentionInputMaximumLines = tokens::composer::maxVisibleLines;

struct AttentionRect {
  double x = 0, y = 0, width = 0, height = 0;
};

namespace AttentionLayout {

struct Budget {
  double cardHeight = 0;
  bool showsHeader = true;
  bool showsPagination = false;
  double bodyHeight = 0;   // never negative
  bool inputOnly = false;  // even without the header the body cannot hold its least
  bool expanded = false;   // the capped card cannot hold the body's least
  friend bool operator==(const Budget&, const Budget&) = default;
};

struct InputBudget {
  Budget layout;
  std::int64_t maximumLines = kAttentionInputMaximumLines;  // 1 to kAttentionInputMaximumLines
  friend bool operator==(const InputBudget&, const InputBudget&) = default;
};

// Width minus 32 from 76 points on, capped at 560.
double cardWidth(double availableWidth);
// The conversation's one column, which holds its rows, its records and its
// dock: the card's width with the card's margins, so that the card stands in
// it as in a window that narrow; a window narrower than 76 points is the
// column.
double columnWidth(double availableWidth);
// 72 % of the width, capped at 320.
double sidebarWidth(double availableWidth);
// 44 points a page and 8 between, five pages at most.
double paginationWidth(std::int64_t count);

// `bodyLine` is the least the body keeps: one line of it, or what holds
// its controls whole.
Budget budget(double availableHeight, double header, double composer, double bodyLine, bool hasPages, bool keyboard);
// The same for a composer whose input grows by lines: the input counts at
// its natural height up to its most lines, its padding with them. Where the
// card cannot hold the body's least beside it, the input gives up lines
// first, down to one; with the keyboard up the header goes next, and the
// body takes what the one-line composer leaves, the page control staying
// under the card while there are pages (they still show that there are
// more).
InputBudget measuredBudget(double availableHeight, double header, double composer, const AttentionInputMetrics& input,
                           double bodyLine, bool hasPages, bool keyboard);
// The least height the card and its page control keep before it collapses:
// the header, the body's least and the composer with its input at one line.
double leastHeight(double header, double composer, const AttentionInputMetrics& input, double bodyLine, bool hasPages);

// The height of the two rectangles' intersection; 0 when they do not meet.
double keyboardOverlap(const AttentionRect& container, const AttentionRect& keyboard);

// The drawing offset that keeps content steady while its layout height
// animates: layout height minus the height drawn now.
inline double heightCompensationOffset(double layoutHeight, double renderedHeight) {
  return layoutHeight - renderedHeight;
}

}  // namespace AttentionLayout

}  // namespace varn::ui::conversation
