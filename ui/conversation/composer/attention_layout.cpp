/*
 * Turns measured lengths into layout decisions for the card above the composer: widths, card and
 * body heights, input lines, and which dock pieces yield. The functions keep no state, so a result
 * depends on the arguments alone. measuredBudget reduces the composer to chrome, line, padding and
 * natural height through inputShape, then tries a margined card, fewer input lines and finally a
 * card without its header. The dock planners instead add up the pieces a plan keeps with
 * dockHeight and drop them in a fixed order until the sum fits the room.
 */
#include "ui/conversation/composer/attention_layout.h"

#include <algorithm>
#include <cmath>

namespace varn::ui::conversation::AttentionLayout {

namespace {

// An infinite height offered by an unbounded container therefore means no room, not unlimited
// room.
double safe(double length) { return std::isfinite(length) && length > 0 ? length : 0; }

constexpr double kMargin = kCardMargin;
constexpr double kMaximumCard = 840;
constexpr double kPagination = kPaginationHeight;
constexpr double kMinimumInput = 44;

// The composer's input as the budgets count it: the composer apart from its
// input (chrome), one line, the padding the input shows around its lines
// (what its natural height leaves of its measured lines) and its natural
// height, no more than its most lines with that padding and never under
// the field's least.
struct InputShape {
  double chrome = 0;
  double line = 1;
  double padding = 0;
  double natural = 0;
};

InputShape inputShape(double composer, const AttentionInputMetrics& input) {
  InputShape shape;
  const bool visibleUsable = std::isfinite(input.visibleHeight) && input.visibleHeight >= 0;
  // With an unusable visible height the whole composer counts as chrome, so its size is never
  // underestimated. A composer of 100 showing an input of 44 has 56 of chrome.
  shape.chrome = visibleUsable ? std::max(composer - input.visibleHeight, 0.0) : composer;
  // At least 1, since measuredBudget divides by it.
  shape.line = std::isfinite(input.lineHeight) && input.lineHeight >= 1 ? input.lineHeight : 1;
  const double lines = static_cast<double>(std::max<std::int64_t>(input.measuredLineCount, 0));
  shape.natural = safe(input.naturalHeight);
  if (lines > 0) {
    // Two lines of 20 in a natural height of 60 leave 20 of padding. Without measured lines the
    // padding stays 0 and the natural height is not capped.
    shape.padding = std::max(shape.natural - lines * shape.line, 0.0);
    shape.natural = std::min(shape.natural, static_cast<double>(kAttentionInputMaximumLines) * shape.line + shape.padding);
  }
  shape.natural = std::max(shape.natural, kMinimumInput);
  return shape;
}

// The composer with its input at one line.
double oneLineComposer(const InputShape& shape) { return std::max(shape.line + shape.padding, kMinimumInput) + shape.chrome; }

}  // namespace

// The width steps down at the threshold: 75 stays 75, while 76 becomes 44.
double cardWidth(double availableWidth) {
  const double w = safe(availableWidth);
  return std::min(w >= 76 ? w - kMargin : w, 560.0);
}

double columnWidth(double availableWidth) {
  const double w = safe(availableWidth);
  return w >= 76 ? cardWidth(w) + kMargin : w;
}

double sidebarWidth(double availableWidth) { return std::min(0.72 * safe(availableWidth), 320.0); }

double paginationWidth(std::int64_t count) {
  const std::int64_t n = std::clamp<std::int64_t>(count, 0, 5);
  // Without this return, no pages would give -8 from the gaps.
  if (n <= 0) return 0;
  return static_cast<double>(n) * 44 + static_cast<double>(n - 1) * 8;
}

Budget budget(double availableHeight, double header, double composer, double bodyLine, bool hasPages, bool keyboard) {
  const double a = safe(availableHeight);
  double h = safe(header);
  const double c = safe(composer);
  const double b = safe(bodyLine);
  const double p = hasPages ? kPagination : 0;
  const double capped = std::max(std::min(a - kMargin - p, kMaximumCard), 0.0);
  // Dropping the margin also lifts the 840 cap, so an expanded card may be taller than that.
  const bool expanded = capped - h - c < b;
  double card = expanded ? std::max(a - p, 0.0) : capped;
  bool collapsed = false;
  // Collapsing frees both the header and the page control's room. With 300 offered, header 50,
  // composer 100, least 120 and pages, the expanded card of 248 leaves the body 98; collapsed, it
  // is 300 and leaves 200.
  if (keyboard && card - h - c < b) {
    collapsed = true;
    h = 0;
    card = a;
  }
  Budget out;
  out.cardHeight = card;
  out.showsHeader = !collapsed;
  out.showsPagination = hasPages && !collapsed;
  out.bodyHeight = std::max(card - h - c, 0.0);
  out.inputOnly = collapsed && out.bodyHeight < b;
  out.expanded = expanded;
  return out;
}

InputBudget measuredBudget(double availableHeight, double header, double composer, const AttentionInputMetrics& input,
                           double bodyLine, bool hasPages, bool keyboard) {
  const double a = safe(availableHeight);
  const double h = safe(header);
  const double c = safe(composer);
  const double b = safe(bodyLine);
  const InputShape shape = inputShape(c, input);
  const double naturalComposer = safe(shape.natural + shape.chrome);
  const double p = hasPages ? kPagination : 0;
  const double capped = std::max(std::min(a - kMargin - p, kMaximumCard), 0.0);
  const double expandedHeight = std::max(a - p, 0.0);

  if (capped - h - naturalComposer >= b) {
    // Budget is filled by position here and below, so reordering its fields would silently swap
    // the flags.
    return InputBudget{Budget{capped, true, hasPages, std::max(capped - h - naturalComposer, 0.0), false, false},
                       kAttentionInputMaximumLines};
  }
  // The composer yields first: its input gives up lines down to one.
  const double spare = a - p - h - shape.chrome - shape.padding - b;
  const std::int64_t lines = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(std::max(spare, 0.0) / shape.line)),
                                                      1, kAttentionInputMaximumLines);
  if (keyboard) {
    const double minComposer = oneLineComposer(shape);
    // Tested with the input's 44-point floor, which the spare above ignores. In that example 210 -
    // 40 - 100 leaves 70 for a least of 60, so the header stays.
    if (a - p - h - minComposer < b) {
      // Then the header: the body takes what the one-line composer leaves,
      // and the page control stays under the card while there are pages.
      const double body = a - p - minComposer;
      return InputBudget{Budget{expandedHeight, false, hasPages, std::max(body, 0.0), body < b, true}, 1};
    }
  }
  // Capped by the natural height, so short text does not claim room for lines it does not fill.
  const double inputHeight =
      std::min(shape.natural, std::max(static_cast<double>(lines) * shape.line + shape.padding, kMinimumInput));
  return InputBudget{
      Budget{expandedHeight, true, hasPages, std::max(expandedHeight - h - shape.chrome - inputHeight, 0.0), false, true},
      lines};
}

// This is measuredBudget's collapse test solved for the available height, so the two must change
// together. The card's margin is left out because an expanded card has already given it up.
double leastHeight(double header, double composer, const AttentionInputMetrics& input, double bodyLine, bool hasPages) {
  return safe(header) + oneLineComposer(inputShape(safe(composer), input)) + safe(bodyLine) + (hasPages ? kPagination : 0);
}

// The page control counts whenever there are pages; no plan can yield it.
double dockHeight(const DockPieces& pieces, const DockPlan& plan) {
  const double composer = plan.composer == DockComposer::card   ? safe(pieces.composer)
                          : plan.composer == DockComposer::pill ? safe(pieces.pill)
                                                                : 0;
  return (plan.showsCapsule ? safe(pieces.capsule) : 0) + (plan.keepsMargin ? safe(pieces.margin) : 0) +
         (plan.showsHeader ? safe(pieces.header) : 0) + composer +
         (plan.compact ? safe(pieces.compactRest) : safe(pieces.rest)) + (pieces.hasPages ? kPagination : 0);
}

DockPlan dockPlan(const DockPieces& pieces) {
  const double room = safe(pieces.room);
  DockPlan plan;
  // Each step yields one more piece; the first plan that fits is taken.
  const auto fits = [&] { return dockHeight(pieces, plan) <= room; };
  using Step = void (*)(DockPlan&);
  // The steps accumulate on one plan, so their order decides what is lost first. Capsule 40,
  // margin 20, header 50, composer 100 and rest 250 need 460; in a room of 400 the capsule and
  // margin go and the header stays.
  constexpr Step steps[] = {
      [](DockPlan& p) { p.showsCapsule = false; }, [](DockPlan& p) { p.keepsMargin = false; },
      [](DockPlan& p) { p.showsHeader = false; },  [](DockPlan& p) { p.compact = true; },
      [](DockPlan& p) { p.composer = DockComposer::pill; }, [](DockPlan& p) { p.composer = DockComposer::away; },
  };
  if (fits()) return plan;
  for (const Step step : steps) {
    step(plan);
    if (fits()) return plan;
  }
  // Here every piece has yielded and the body must scroll.
  plan.fits = false;
  return plan;
}

DockPlan dockPlanKeeping(const DockPieces& pieces, std::initializer_list<double> kept) {
  const DockPlan plain = dockPlan(pieces);
  for (const double above : kept) {
    // A zero entry would be met by any plain plan that fits, ending the search before later
    // entries are tried.
    if (safe(above) <= 0) continue;
    const double room = safe(pieces.room) - safe(above);
    // Each entry starts again from the plain plan, so a failed attempt costs nothing. With those
    // pieces in a room of 440 the plain plan takes 420; keeping 60 fails even at 400, but keeping
    // 30 succeeds without the margin.
    DockPlan plan = plain;
    if (dockHeight(pieces, plan) <= room) return plan;
    plan.showsCapsule = false;
    if (dockHeight(pieces, plan) <= room) return plan;
    plan.keepsMargin = false;
    if (dockHeight(pieces, plan) <= room) return plan;
  }
  return plain;
}

double oneLineComposer(double composer, const AttentionInputMetrics& input) {
  return oneLineComposer(inputShape(safe(composer), input));
}

double keyboardOverlap(const AttentionRect& container, const AttentionRect& keyboard) {
  // A rectangle with an unknown edge meets nothing (std::max and std::min
  // would quietly drop the NaN and take the other rectangle's edge).
  for (const AttentionRect* r : {&container, &keyboard}) {
    if (std::isnan(r->x) || std::isnan(r->y) || std::isnan(r->width) || std::isnan(r->height)) return 0;
  }
  const double left = std::max(container.x, keyboard.x);
  const double right = std::min(container.x + container.width, keyboard.x + keyboard.width);
  const double top = std::max(container.y, keyboard.y);
  const double bottom = std::min(container.y + container.height, keyboard.y + keyboard.height);
  // Negated comparisons also reject a NaN edge, which adding opposite infinities can produce.
  // Rectangles that only touch give 0.
  if (!(right > left) || !(bottom > top)) return 0;
  const double height = bottom - top;
  return std::isfinite(height) && height > 0 ? height : 0;
}

}  // namespace varn::ui::conversation::AttentionLayout
