// The model context capsule's record and rules: derived counts, ratio and
// warning, compact counts, visibility, sections, rows and feedback lines.
#include <gtest/gtest.h>

#include <string>

#include "ui/conversation/composer/model_context_capsule.h"

namespace varn::ui::conversation {
namespace model_context_capsule_test {

namespace Capsule = ModelContextCapsule;

// Every config here goes through make, so the name, used count and window checked below are the
// ones make derives. The arguments a test does not pass are fixed at false, empty or null; a test
// that needs more state assigns the field on the returned record.
ModelContextConfig config(std::optional<std::string> name, std::optional<std::int64_t> used,
                          std::optional<std::int64_t> window, std::optional<domain::UsageSample> usage = std::nullopt,
                          bool includesReads = false) {
  return ModelContextConfig::make(std::move(name), used, window, std::move(usage), includesReads, false, false,
                                  std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt);
}

// Reads and writes are optional, so a call that passes {} means the figure was not reported, which
// is not the same as a reported zero.
domain::UsageSample sample(std::int64_t input, std::int64_t output, std::optional<std::int64_t> reads,
                           std::optional<std::int64_t> writes, std::optional<std::int64_t> window = std::nullopt) {
  domain::UsageSample s;
  s.inputTokens = input;
  s.outputTokens = output;
  s.cacheReadTokens = reads;
  s.cacheWriteTokens = writes;
  s.contextWindow = window;
  return s;
}

TEST(ModelContextCapsule, CompactTokensPromoteARoundedThousandToTheNextUnit) {
  struct Case {
    std::int64_t count;
    const char* shown;
  } cases[] = {
      {0, "0"},          {999, "999"},       {1000, "1.0k"},        {1500, "1.5k"},      {999'949, "999.9k"},
      {999'950, "1.0M"}, {999'999, "1.0M"},  {1'000'000, "1.0M"},   {2'345'678, "2.3M"}, {999'949'999, "999.9M"},
      {999'950'000, "1.0B"}, {4'000'000'000, "4.0B"}, {-5, "-5"}, {-20'000, "-20000"},
  };
  // The unit follows the rounded figure, not the raw count: 999'949 is 999.949 thousand and rounds
  // to 999.9k, while 999'950 would round to 1000.0k and so becomes 1.0M. Negative counts get no
  // unit, so -20'000 stays as plain digits.
  for (const Case& c : cases) EXPECT_EQ(Capsule::compactTokens(c.count), c.shown) << c.count;
  // The point is the separator whatever the locale the process runs in.
  EXPECT_EQ(Capsule::compactTokens(INT64_MAX).find(','), std::string::npos);
}

TEST(ModelContextCapsule, RatioPercentageAndWarning) {
  // A zero window counts as no window, which keeps it out of the division; a missing operand on
  // either side gives no ratio as well.
  EXPECT_EQ(Capsule::ctxRatio(10, 0), std::nullopt);
  EXPECT_EQ(Capsule::ctxRatio(10, std::nullopt), std::nullopt);
  EXPECT_EQ(Capsule::ctxRatio(std::nullopt, 100), std::nullopt);
  // 150 of 100 would be 1.5, but the ratio is capped at 1.0, so the percentage stops at 100.
  EXPECT_DOUBLE_EQ(*Capsule::ctxRatio(150, 100), 1.0);
  EXPECT_EQ(Capsule::percentage(*Capsule::ctxRatio(150, 100)), 100);
  EXPECT_EQ(Capsule::percentage(*Capsule::ctxRatio(1, 8)), 13);  // 12.5 rounds away from zero
  // The threshold is inclusive: 0.85 already warns. The gauge colour below changes at the same
  // point.
  EXPECT_TRUE(Capsule::isWarning(*Capsule::ctxRatio(85, 100)));
  EXPECT_FALSE(Capsule::isWarning(*Capsule::ctxRatio(84, 100)));
  EXPECT_STREQ(Capsule::gaugeColorToken(0.85), "waiting");
  EXPECT_STREQ(Capsule::gaugeColorToken(0.84), "primaryAction");
}

TEST(ModelContextCapsule, RecordDerivesNameCountsAndWindow) {
  // The name is trimmed first, and one that is empty after trimming becomes absent rather than an
  // empty string.
  EXPECT_EQ(config(" \n\t ", std::nullopt, std::nullopt).modelName, std::nullopt);
  EXPECT_EQ(config("  opus \n", std::nullopt, std::nullopt).modelName, "opus");
  // Without an explicit count the sample is summed: 100 + 20 + 50 + 5 = 175. With includesReads
  // set, the 50 reads are left out because the input already holds them, giving 125; writes are
  // still added.
  EXPECT_EQ(config(std::nullopt, std::nullopt, std::nullopt, sample(100, 20, 50, 5)).usedTokens, 175);
  EXPECT_EQ(config(std::nullopt, std::nullopt, std::nullopt, sample(100, 20, 50, 5), true).usedTokens, 125);
  // An explicit count wins over the sample's sum, and likewise an explicit window of 400 over the
  // sample's 900 below.
  EXPECT_EQ(config(std::nullopt, 7, std::nullopt, sample(100, 20, 50, 5)).usedTokens, 7);
  EXPECT_EQ(config(std::nullopt, std::nullopt, std::nullopt).usedTokens, std::nullopt);
  EXPECT_EQ(config(std::nullopt, std::nullopt, std::nullopt, sample(1, 1, {}, {}, 900)).contextWindow, 900);
  EXPECT_EQ(config(std::nullopt, std::nullopt, 400, sample(1, 1, {}, {}, 900)).contextWindow, 400);
}

TEST(ModelContextCapsule, VisibilityAndSections) {
  // A used count alone has neither a window nor a name beside it, so the capsule stays hidden.
  EXPECT_FALSE(Capsule::visible(config(std::nullopt, 50, std::nullopt)));
  ModelContextConfig pending = config(std::nullopt, std::nullopt, std::nullopt);
  pending.modelChangePending = ModelChangePending::requested;
  EXPECT_FALSE(Capsule::visible(pending));
  // The model section's rule is independent of visible: a pending change asks for the section even
  // while the capsule itself is hidden.
  EXPECT_TRUE(Capsule::showsModelSection(pending));
  EXPECT_TRUE(Capsule::visible(config(std::nullopt, std::nullopt, 100)));
  EXPECT_TRUE(Capsule::visible(config("opus", std::nullopt, std::nullopt)));
  EXPECT_FALSE(Capsule::showsContextSection(config("opus", std::nullopt, std::nullopt)));
  EXPECT_TRUE(Capsule::showsContextSection(config(std::nullopt, std::nullopt, 100)));

  ModelContextConfig options = config(std::nullopt, std::nullopt, std::nullopt);
  options.modelOptions = {domain::ModelDescriptor{"m1", "Model one", std::nullopt}};
  // The picker needs both an option to offer and the flag; either one missing hides it.
  EXPECT_TRUE(Capsule::showsModelPicker(options, true));
  EXPECT_FALSE(Capsule::showsModelPicker(options, false));
  EXPECT_FALSE(Capsule::showsModelPicker(config(std::nullopt, std::nullopt, std::nullopt), true));
}

TEST(ModelContextCapsule, UsageRowsAndTheirBars) {
  // Bars are shares of the 200 window: 100 gives 0.5, 300 would give 1.5, and the 5 cache writes
  // give 0.025.
  const auto rows = Capsule::usageRows(config(std::nullopt, std::nullopt, 200, sample(100, 300, std::nullopt, 5)));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (Capsule::UsageRow{"common.input", 100, 0.5}));
  EXPECT_EQ(rows[1], (Capsule::UsageRow{"common.output", 300, 1.0}));  // capped
  EXPECT_EQ(rows[2], (Capsule::UsageRow{"usage.cache", 5, 0.025}));   // writes alone
  const auto noCache = Capsule::usageRows(config(std::nullopt, std::nullopt, std::nullopt, sample(1, 2, {}, {})));
  // With neither reads nor writes reported the cache row is dropped, and with no window the
  // remaining rows have no bar.
  ASSERT_EQ(noCache.size(), 2u);
  EXPECT_EQ(noCache[0].barValue, std::nullopt);
  // Rows come from the sample, so a bare used count of 3 makes none.
  EXPECT_TRUE(Capsule::usageRows(config("opus", 3, 10)).empty());
}

TEST(ModelContextCapsule, FeedbackLinesInOrderAndAccessibilityText) {
  EXPECT_TRUE(Capsule::feedbackLines(config("opus", 1, 2)).empty());
  ModelContextConfig c = config("opus", 42, 100);
  c.pendingRequestedModelID = "sonnet";
  c.reportedMismatch = ModelMismatch{"sonnet", "haiku"};
  c.modelChangePending = ModelChangePending::unknown;
  const auto lines = Capsule::feedbackLines(c);
  // The three states are set together to fix their order: request, mismatch, then the pending
  // change. The size is asserted first because the lines below index into the result.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, (LocalizedText{"composer.model_requested", {std::string("sonnet")}}));
  EXPECT_EQ(lines[0].symbol, "arrow.up.circle");
  const LocalizedText mismatch{"composer.model_mismatch", {std::string("sonnet"), std::string("haiku")}};
  EXPECT_EQ(lines[1].text, mismatch);
  EXPECT_EQ(lines[2].text.key, "composer.model_change_unknown");

  const std::string comma = "\xEF\xBC\x8C";
  const std::string title = LocalizedText{"composer.model_context", {}}.resolved();
  const LocalizedText used{"usage.used", {std::int64_t{42}}};
  // The text holds title, name and used count; the window of 100 and the feedback states set above
  // add nothing to it. Parts that are absent take their separator with them, so an empty record
  // reads as the title alone.
  EXPECT_EQ(Capsule::accessibilityText(c), title + comma + "opus" + comma + used.resolved());
  EXPECT_EQ(Capsule::accessibilityText(config(std::nullopt, std::nullopt, std::nullopt)), title);
}

}  // namespace model_context_capsule_test
}  // namespace varn::ui::conversation
