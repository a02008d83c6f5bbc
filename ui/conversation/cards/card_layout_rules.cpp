/*
 * Computes the cards' heights, insets, scroll targets, opacities, text keys and glyph paths from
 * the arguments alone, so no call depends on an earlier one. An empty optional means the rule has
 * nothing to say, and the caller picks the fallback. For the permission card, textLeast gives the
 * floor that textHeight takes as `least`. Lengths that are NaN, infinite or negative are mostly
 * turned into 0 before any arithmetic, so one bad measure does not spread through a layout.
 */
#include "ui/conversation/cards/card_layout_rules.h"

#include <algorithm>
#include <cmath>

#include "domain/plan_cards.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui::conversation {

std::optional<double> MeasuredHeight::accept(double current, double reported) {
  // Both tests are negated so that a NaN fails them and gives none. With a current height of 100,
  // a report of 100.5 is ignored and 100.6 is accepted.
  if (!(reported > 0) || !(std::abs(current - reported) > 0.5)) return std::nullopt;
  return reported;
}

bool MeasuredHeight::scrolls(double contentHeight, double viewHeight) {
  return std::isfinite(contentHeight) && std::isfinite(viewHeight) && contentHeight - viewHeight > 0.5;
}

std::optional<double> MeasuredHeight::fixedHeight(double contentHeight, std::optional<double> maximum) {
  if (!(contentHeight > 0)) return std::nullopt;
  return maximum ? std::min(contentHeight, *maximum) : contentHeight;
}

std::optional<bool> ScrollUserIntent::report(Phase phase) {
  switch (phase) {
    case Phase::tracking:
    case Phase::interacting:
    case Phase::decelerating:
      return true;
    case Phase::idle:
      return false;
    case Phase::animating:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<double> QuestionCardLayout::fixedHeight(bool hasOptions, std::optional<double> maximumHeight,
                                                      bool customFocused, std::size_t questionCount) {
  if (!hasOptions || !maximumHeight) return std::nullopt;
  // Focus wins over the question count, and a count of 0 gets 440 like a single question. Under a
  // maximum of 460, two questions give 460 and one gives 440.
  const double cap = customFocused ? 240 : questionCount >= 2 ? 486 : 440;
  return std::min(*maximumHeight, cap);
}

double PermissionCardLayout::bottomInset(bool dock, bool compact, double spacing) {
  const double gap = std::isfinite(spacing) && spacing > 0 ? spacing : 0;
  if (!dock || compact) return gap;
  return gap + tokens::permission::dockBottomGap + tokens::permission::dockContentInset;
}

double PermissionCardLayout::textHeight(double maximum, double around, double least, double whole) {
  const auto length = [](double value) { return std::isfinite(value) && value > 0 ? value : 0.0; };
  const double full = length(whole);
  // A negative, NaN or infinite maximum means no bound, while 0 is a real bound and falls through
  // to the clamp.
  if (!(maximum >= 0) || !std::isfinite(maximum)) return full;
  // The floor is cut to the whole text because std::clamp needs its low end not above its high
  // end. With around 120, least 60 and whole 400, a maximum of 300 gives 180, and 150 leaves 30,
  // which is raised to 60.
  const double floor = std::min(length(least), full);
  return std::clamp(maximum - length(around), floor, full);
}

double PermissionCardLayout::textLeast(double lineTop, double line, double paddingBelow, double whole,
                                       bool lineShown) {
  const auto length = [](double value) { return std::isfinite(value) && value > 0 ? value : 0.0; };
  if (!lineShown) return length(whole);
  return std::min(length(lineTop) + length(line) + length(paddingBelow), length(whole));
}

double PermissionCardLayout::hiddenFrom(double lineTop, double lineHeight, double shown) {
  if (!std::isfinite(lineTop) || !std::isfinite(lineHeight) || !std::isfinite(shown)) return 0;
  const double top = std::max(lineTop, 0.0);
  const double bottom = top + std::max(lineHeight, 0.0);
  // For a line at 40 that is 20 high, shown 59.6 counts as its end and gives 60, while shown 55
  // cuts the line and gives 40.
  return bottom <= shown + 0.5 ? bottom : top;
}

std::optional<double> PermissionCardLayout::scrolledByKey(TextKey key, double contentY, double view, double content,
                                                           double line) {
  const auto length = [](double value) { return std::isfinite(value) ? std::max(value, 0.0) : 0.0; };
  const double most = length(content) - length(view);
  if (most <= 0.5) return std::nullopt;
  const double step = std::max(length(line), 1.0);
  // A page is never shorter than a line: a view of 200 with lines of 20 pages by 180, but a view
  // of 30 pages by 20, not 10.
  const double page = std::max(length(view) - step, step);
  // A position outside the text, as during an overshoot, is brought back into range before the
  // step is added.
  const double at = std::clamp(length(contentY), 0.0, most);
  switch (key) {
    case TextKey::up: return std::max(at - step, 0.0);
    case TextKey::down: return std::min(at + step, most);
    case TextKey::pageUp: return std::max(at - page, 0.0);
    case TextKey::pageDown: return std::min(at + page, most);
    case TextKey::home: return 0.0;
    case TextKey::end: return most;
  }
  return std::nullopt;
}

double PermissionActionButtonStyle::opacity(bool fitsTitle, bool enabled, bool pressed) {
  if (fitsTitle && !enabled) return tokens::opacity::disabled;
  return pressed ? tokens::opacity::pressed : 1;
}

std::vector<PathCommand> questionBubblePath(double side) {
  // The coordinates below are on a grid of 24 units, so a side of 48 doubles each one.
  const double s = side / 24;
  using K = PathCommand::Kind;
  const auto move = [s](double x, double y) { return PathCommand{K::move, x * s, y * s}; };
  const auto line = [s](double x, double y) { return PathCommand{K::line, x * s, y * s}; };
  // The end point comes first and the two control points after it.
  const auto curve = [s](double x, double y, double c1x, double c1y, double c2x, double c2y) {
    return PathCommand{K::curve, x * s, y * s, c1x * s, c1y * s, c2x * s, c2y * s};
  };
  return {
      move(3.4, 16.5),
      curve(12, 2, -0.6, 8.5, 5, 2),
      curve(22, 12, 18, 2, 22, 6.3),
      curve(8.7, 20.9, 22, 18.8, 15.7, 23.5),
      line(3.1, 21),
      PathCommand{K::close},
      move(9, 9),
      curve(15, 9.6, 10, 6, 15.2, 6.5),
      curve(12, 13.5, 15, 11.6, 12, 11.6),
      move(12, 16.7),
      line(12, 16.8),
  };
}

std::vector<PathCommand> planStepsPath(double x, double y, double width, double height) {
  // One scale for both axes keeps the glyph's proportions: a 40 by 20 rectangle gives 1, and the
  // drawing stays in its left half.
  const double s = std::min(width, height) / 20;
  using K = PathCommand::Kind;
  const auto at = [&](double px, double py) { return std::pair{x + px * s, y + py * s}; };
  std::vector<PathCommand> path;
  for (const double top : {2.5, 12.5}) {
    const auto [ex, ey] = at(1, top);
    path.push_back(PathCommand{K::ellipse, ex, ey, 5 * s, 5 * s});
    const auto [mx, my] = at(10, top + 2.5);
    const auto [lx, ly] = at(19, top + 2.5);
    path.push_back(PathCommand{K::move, mx, my});
    path.push_back(PathCommand{K::line, lx, ly});
  }
  return path;
}

const char* PlanExecuteSheetRules::skipOrSendKey(std::string_view note) {
  return domain::PlanPermissionRules::hasNote(note) ? "plan.sheet.send" : "plan.sheet.skip";
}

}  // namespace varn::ui::conversation
