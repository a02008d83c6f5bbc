#pragma once
// Budgets above the composer: the height an attention card (maybe one of
// several pages) and the composer within it get; the widths of the card and
// of a sidebar; the part of a container under the keyboard. Also the
// measured metrics of the composer's input those budgets use.
//
// Every length argument is first made safe: NaN, an infinity or a negative
// length counts as 0, and no computed length is negative. Pure; thread-safe.

#include <cstdint>
#include <initializer_list>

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

// The page control's height under the card, and the margin the budgets keep
// around a card that is not expanded.
inline constexpr double kPaginationHeight = 52;
inline constexpr double kCardMargin = 32;
// The least room above the card worth leaving to what stands there (a row
// or a record's controls, 44 points, with their insets); a remnant shorter
// than this goes to the card.
inline constexpr double kLeastRemnant = tokens::spacing::minimumHit + 16;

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
// The composer of that height with its input at one line.
double oneLineComposer(double composer, const AttentionInputMetrics& input);

// --- the dock in a short window
//
// Under the conversation's bar, while a request is docked, stand the model
// capsule's row, the attention card (its header, its body, the composer at
// its foot, its page control under it) and the card's margin from the
// window's foot. The body at rest must show whole what it asks and the
// controls that answer it (`rest`), without scrolling inside it. Where the
// room cannot hold that beside the rest, these yield in turn until it can:
// the capsule, the margin, the header, the body's own insets (its compact
// form), the composer's focus (it rests as its one-line pill) and at last
// the composer itself (it steps out of the way while the request is
// docked, its draft kept). Where even that is too little, the body scrolls.
struct DockPieces {
  double room = 0;         // the height under the bar
  double capsule = 0;      // the capsule's row; 0 where none shows
  double margin = 0;       // the card's margin from the window's foot
  double header = 0;
  double composer = 0;     // the composer focused, its input at one line
  double pill = 0;         // the composer at rest: its one-line pill
  double rest = 0;         // the body at rest
  double compactRest = 0;  // the body at rest in its compact form
  bool hasPages = false;
};
enum class DockComposer { card, pill, away };
struct DockPlan {
  bool showsCapsule = true;
  bool keepsMargin = true;
  bool showsHeader = true;
  bool compact = false;
  DockComposer composer = DockComposer::card;
  // The body at rest fits beside what stays; false where it scrolls.
  bool fits = true;
  friend bool operator==(const DockPlan&, const DockPlan&) = default;
};
DockPlan dockPlan(const DockPieces& pieces);
// The same, keeping room above the card for what stands there: of `kept`
// (the most wanted first), the first the capsule and then the margin give
// by yielding beyond `dockPlan`'s plan; else that plan, nothing else of
// the dock yielding for what stands above it.
DockPlan dockPlanKeeping(const DockPieces& pieces, std::initializer_list<double> kept);
// The height the plan takes of the room: what stays, the body at rest (in
// the plan's form) and the page control.
double dockHeight(const DockPieces& pieces, const DockPlan& plan);

// The height of the two rectangles' intersection; 0 when they do not meet.
double keyboardOverlap(const AttentionRect& container, const AttentionRect& keyboard);

// The drawing offset that keeps content steady while its layout height
// animates: layout height minus the height drawn now.
inline double heightCompensationOffset(double layoutHeight, double renderedHeight) {
  return layoutHeight - renderedHeight;
}

}  // namespace AttentionLayout

}  // namespace varn::ui::conversation
