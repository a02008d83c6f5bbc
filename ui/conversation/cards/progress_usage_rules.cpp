/*
 * Computes which progress steps stay visible and how a turn's token counts relate to the context
 * window. `shown` and `hidden` split the same list at the same point, so together they account for
 * each step. On the usage side `used` feeds `fraction`, which feeds `percent`, and `hasContext`
 * guards the division.
 */
#include "ui/conversation/cards/progress_usage_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varn::ui::conversation {

ProgressSteps::ProgressSteps(std::vector<ProgressStep> steps, std::int64_t visibleTail)
    : steps_(std::move(steps)), visibleTail_(std::max<std::int64_t>(visibleTail, 0)) {}

ProgressSteps ProgressSteps::fromStatusTexts(const std::vector<std::string>& texts, std::int64_t visibleTail) {
  std::vector<ProgressStep> steps;
  steps.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) steps.push_back({static_cast<std::int64_t>(i), texts[i]});
  return ProgressSteps(std::move(steps), visibleTail);
}

std::vector<ProgressStep> ProgressSteps::shown() const {
  const auto count = static_cast<std::int64_t>(steps_.size());
  // Seven steps with a tail of 3 start at index 4, leaving 4 hidden. A tail longer than the list
  // would give a negative start, hence the floor at 0.
  const std::int64_t first = std::max<std::int64_t>(count - visibleTail_, 0);
  return {steps_.begin() + first, steps_.end()};
}

std::int64_t ProgressSteps::hidden() const {
  return std::max<std::int64_t>(static_cast<std::int64_t>(steps_.size()) - visibleTail_, 0);
}

std::optional<LocalizedText> ProgressSteps::collapsedText() const {
  if (hidden() < 1) return std::nullopt;
  return LocalizedText{"progress_steps.collapsed", {hidden()}};
}

UsageIndicator::UsageIndicator(domain::UsageSample usage, std::optional<std::int64_t> contextWindow)
    : usage_(std::move(usage)), contextWindow_(contextWindow ? contextWindow : usage_.contextWindow) {}

std::int64_t UsageIndicator::used() const {
  // Counts come from the host: add without overflowing.
  std::int64_t sum = 0;
  for (const std::int64_t part : {usage_.inputTokens, usage_.outputTokens, usage_.cacheReadTokens.value_or(0),
                                  usage_.cacheWriteTokens.value_or(0)}) {
    std::int64_t next = 0;
    if (__builtin_add_overflow(sum, part, &next)) {
      // An addition can overflow only in the direction of the part's sign, so that sign picks the
      // limit.
      next = part > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    sum = next;
  }
  return sum;
}

double UsageIndicator::fraction() const {
  if (!hasContext()) return 0;
  // Capped above only: 300 used of a window of 200 gives 1, while a negative sum stays negative.
  return std::min(static_cast<double>(used()) / static_cast<double>(*contextWindow_), 1.0);
}

std::int64_t UsageIndicator::percent() const {
  const double value = std::trunc(fraction() * 100);
  // A negative sum of tokens from a host can reach far below zero.
  return value < -1e15 ? std::int64_t{-1000000000000000} : static_cast<std::int64_t>(value);
}

std::vector<UsageIndicator::Token> UsageIndicator::tokens() const {
  std::vector<Token> tokens{{"common.input", usage_.inputTokens}, {"common.output", usage_.outputTokens}};
  if (usage_.cacheReadTokens && *usage_.cacheReadTokens > 0) {
    tokens.push_back({"usage.cache_read", *usage_.cacheReadTokens});
  }
  return tokens;
}

LocalizedText UsageIndicator::accessibilityLabel() const {
  return LocalizedText{"usage.a11y.summary", {usage_.inputTokens, usage_.outputTokens}};
}

UsageIndicator::Layout UsageIndicator::layout(double textScale, bool lineFits) const {
  // A NaN or infinite scale is disregarded, and the fit alone then decides.
  if (std::isfinite(textScale) && textScale >= kAccessibilityTextScale) return Layout::column;
  // Without context the parts stay on one line even when `lineFits` is false.
  if (hasContext() && !lineFits) return Layout::column;
  return Layout::line;
}

std::string plainCount(std::int64_t value) { return std::to_string(value); }

}  // namespace varn::ui::conversation
