// The progress steps' tail and collapsed count, and the usage indicator's
// tokens, context fill and layout, from the texts a user reads.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ui/conversation/cards/progress_usage_models.h"
#include "ui/conversation/cards/progress_usage_rules.h"
#include "ui/conversation/tests/conversation_test_support.h"

namespace varn::ui::conversation {
namespace progress_usage_test {

// The shown part is the last `tail` texts and the rest count as hidden, with both ends clamped: of
// five texts a tail of 3 shows three and hides 2, a tail of 9 shows all five and hides 0 rather
// than -4, and a tail of 0 hides everything.
TEST(ProgressSteps, TailAndCollapsedCount) {
  const std::vector<std::string> five = {"one", "two", "three", "four", "five"};
  struct Case {
    std::vector<std::string> texts;
    std::int64_t tail;
    std::vector<std::string> shown;
    std::int64_t hidden;
  } cases[] = {
      {five, 3, {"three", "four", "five"}, 2},
      {five, 5, five, 0},
      {five, 9, five, 0},
      {{"a", "b", "c", "d"}, 0, {}, 4},
      {{}, 3, {}, 0},
  };
  for (const Case& c : cases) {
    const auto steps = ProgressSteps::fromStatusTexts(c.texts, c.tail);
    std::vector<std::string> shown;
    for (const auto& step : steps.shown()) shown.push_back(step.text);
    EXPECT_EQ(shown, c.shown) << c.tail;
    EXPECT_EQ(steps.hidden(), c.hidden) << c.tail;
    // With nothing hidden the collapsed text is absent, not a line that counts 0.
    EXPECT_EQ(steps.collapsedText().has_value(), c.hidden > 0) << c.tail;
  }
  // Steps keep the identity of their position.
  EXPECT_EQ(ProgressSteps::fromStatusTexts(five, 2).shown().front(), (ProgressStep{3, "four"}));

  conversation_testing::Views views;  // English texts
  EXPECT_EQ(ProgressStepsModel(ProgressSteps::fromStatusTexts(five, 3)).collapsedText(), "+2 earlier steps");
  EXPECT_EQ(ProgressStepsModel(ProgressSteps::fromStatusTexts(five, 4)).collapsedText(), "+1 earlier step");
  // The model turns the absent text into an empty string.
  EXPECT_EQ(ProgressStepsModel(ProgressSteps::fromStatusTexts(five, 5)).collapsedText(), "");
}

// Counted texts resolve in the form their count asks for, whichever view
// resolves them.
TEST(ProgressUsage, CountedTextsReadInTheirPluralForm) {
  conversation_testing::Views views;  // English texts
  // In English only 1 takes the singular, so 0 reads as a plural. The counts are given as 64-bit
  // integers, not as ready-made digits.
  const std::vector<std::pair<LocalizedText, std::string>> cases = {
      {{"progress_steps.collapsed", {std::int64_t{1}}}, "+1 earlier step"},
      {{"progress_steps.collapsed", {std::int64_t{3}}}, "+3 earlier steps"},
      {{"composer.a11y.queue", {std::int64_t{1}}}, "1 queued message"},
      {{"composer.a11y.queue", {std::int64_t{0}}}, "0 queued messages"},
      {{"subagent.chip_count", {std::int64_t{1}}}, "1 agent"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text.resolved(), expected) << text.key;
}

// The optional counts stay unset when left out, which is not the same as 0. `window` is the
// sample's own context window; the indicator's second argument overrides it.
domain::UsageSample sample(std::int64_t input, std::int64_t output, std::optional<std::int64_t> cacheRead = {},
                           std::optional<std::int64_t> cacheWrite = {}, std::optional<std::int64_t> window = {}) {
  domain::UsageSample s;
  s.inputTokens = input;
  s.outputTokens = output;
  s.cacheReadTokens = cacheRead;
  s.cacheWriteTokens = cacheWrite;
  s.contextWindow = window;
  return s;
}

TEST(UsageIndicator, ContextFillAndTokens) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::string name;
    // The fill is input, output, cache reads and cache writes together over the window: 100 + 0 +
    // 300 over 1000 gives 0.4. It is capped at 1, and only a positive window gives any context.
    UsageIndicator usage;
    bool hasContext;
    double fraction;
    // Cut down, not rounded: 1995 of 2000 is 0.9975 and reads 99, so 100 is not shown before the
    // window is full.
    std::int64_t percent;
    // Input and output each have an entry, cache reads only when above 0. Cache writes add to the
    // fill but get no entry, so 500 of them still leave 2.
    std::size_t tokens;
  } cases[] = {
      {"no window", UsageIndicator(sample(10, 5)), false, 0, 0, 2},
      {"window 0", UsageIndicator(sample(10, 5), 0), false, 0, 0, 2},
      {"negative window", UsageIndicator(sample(10, 5), -4), false, 0, 0, 2},
      {"the sample's window", UsageIndicator(sample(100, 100, {}, {}, 1000)), true, 0.2, 20, 2},
      {"an explicit 0 hides the sample's", UsageIndicator(sample(100, 100, {}, {}, 1000), 0), false, 0, 0, 2},
      {"an explicit window wins", UsageIndicator(sample(100, 100, {}, {}, 1000), 400), true, 0.5, 50, 2},
      {"99.75 reads 99", UsageIndicator(sample(1000, 995), 2000), true, 0.9975, 99, 2},
      {"overfull", UsageIndicator(sample(3000, 5), 2000), true, 1, 100, 2},
      {"cache read 0 and cache writes", UsageIndicator(sample(100, 0, 0, 500), 1000), true, 0.6, 60, 2},
      {"cache read shown", UsageIndicator(sample(100, 0, 300), 1000), true, 0.4, 40, 3},
      {"a sum past the range", UsageIndicator(sample(kMax, kMax, kMax), 10), true, 1, 100, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.usage.hasContext(), c.hasContext) << c.name;
    EXPECT_DOUBLE_EQ(c.usage.fraction(), c.fraction) << c.name;
    EXPECT_EQ(c.usage.percent(), c.percent) << c.name;
    EXPECT_EQ(c.usage.tokens().size(), c.tokens) << c.name;
  }
  // The sum stops at the largest value; a plain signed addition would overflow.
  EXPECT_EQ(UsageIndicator(sample(kMax, kMax)).used(), kMax);
  EXPECT_EQ(plainCount(1234567), "1234567");

  conversation_testing::Views views;
  // 1234567 + 42 + 7 is 1234616, or 0.6173 of the window, hence 61% below.
  UsageIndicatorModel model(UsageIndicator(sample(1234567, 42, 7), 2000000));
  const auto tokens = model.tokens();
  // Stops the test here on a wrong count, before the entries are indexed.
  ASSERT_EQ(tokens.size(), 3);
  EXPECT_EQ(tokens[0].toMap()["label"].toString(), "Input");
  EXPECT_EQ(tokens[0].toMap()["value"].toString(), "1234567");
  EXPECT_EQ(tokens[2].toMap()["label"].toString(), "Cache read");
  EXPECT_EQ(model.percentText(), "61%");
  // The spoken label leaves out the 7 cache reads that the entries list.
  EXPECT_EQ(model.accessibilityLabel(), "1234567 input tokens, 42 output tokens");
}

// Text scale is decided first, then the fit, and the fit matters only with a context to show:
// without one, scale 1 stays a line even where `fits` is false.
TEST(UsageIndicator, Layout) {
  using L = UsageIndicator::Layout;
  // The cases point at these two indicators, so both must outlive the table.
  const UsageIndicator withContext(sample(1, 1), 100);
  const UsageIndicator without(sample(1, 1));
  struct Case {
    const UsageIndicator* usage;
    double textScale;
    bool fits;
    L layout;
  } cases[] = {
      {&withContext, 1, true, L::line},
      {&withContext, 1, false, L::column},
      {&withContext, 1.7, true, L::column},  // an accessibility size stacks even when a line fits
      {&without, 1, false, L::line},
      {&without, 2, true, L::column},
  };
  // A failure prints scale and fit run together: 1.7 with true reads "1.71".
  for (const Case& c : cases) EXPECT_EQ(c.usage->layout(c.textScale, c.fits), c.layout) << c.textScale << c.fits;
}

}  // namespace progress_usage_test
}  // namespace varn::ui::conversation
