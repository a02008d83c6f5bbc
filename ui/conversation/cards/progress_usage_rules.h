#pragma once
// Two small views of an agent's turn, as rules without Qt: the latest
// progress steps with a count of the older ones left out, and the token usage
// of a turn with how full the model's context is.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/chat_turn.h"
#include "ui/conversation/localized_text.h"

namespace varn::ui::conversation {

struct ProgressStep {
  std::int64_t id = 0;
  std::string text;
  friend bool operator==(const ProgressStep&, const ProgressStep&) = default;
};

class ProgressSteps {
 public:
  ProgressSteps(std::vector<ProgressStep> steps, std::int64_t visibleTail);
  // One step per text, identified by its position.
  static ProgressSteps fromStatusTexts(const std::vector<std::string>& texts, std::int64_t visibleTail);

  // The last `visibleTail` steps, oldest first.
  std::vector<ProgressStep> shown() const;
  // How many older steps are left out.
  std::int64_t hidden() const;
  // "progress_steps.collapsed" with the hidden count, when any are hidden.
  std::optional<LocalizedText> collapsedText() const;

 private:
  std::vector<ProgressStep> steps_;
  std::int64_t visibleTail_ = 0;
};

class UsageIndicator {
 public:
  struct Token {
    std::string labelKey;  // "common.input", "common.output", "usage.cache_read"
    std::int64_t value = 0;
    friend bool operator==(const Token&, const Token&) = default;
  };
  enum class Layout { line, column };

  // The sample's own window stands in only when no window is given.
  UsageIndicator(domain::UsageSample usage, std::optional<std::int64_t> contextWindow = std::nullopt);

  const domain::UsageSample& usage() const { return usage_; }
  bool hasContext() const { return contextWindow_ && *contextWindow_ >= 1; }
  // Every counted token, cache writes included; a sum past the integer's
  // range stays at its end.
  std::int64_t used() const;
  // `used` over the window, at most 1.
  double fraction() const;
  // The fraction in whole percent, rounded down.
  std::int64_t percent() const;
  std::vector<Token> tokens() const;
  LocalizedText accessibilityLabel() const;

  // A text size from the first accessibility size up stacks the parts; else
  // they share one line while it fits.
  static constexpr double kAccessibilityTextScale = 28.0 / 17.0;
  Layout layout(double textScale, bool lineFits) const;

 private:
  domain::UsageSample usage_;
  std::optional<std::int64_t> contextWindow_;
};

// Decimal, no grouping, no abbreviation.
std::string plainCount(std::int64_t value);

}  // namespace varn::ui::conversation
