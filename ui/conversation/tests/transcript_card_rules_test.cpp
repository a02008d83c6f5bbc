// The thinking section's heading and listed sections (under a step and
// alone), the system error card's headline and details, and the blocked
// pill's seconds, each over a table.
#include "ui/conversation/cards/transcript_card_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace transcript_card_rules_test {

using namespace varn;
using namespace varn::ui::conversation;
using Shown = ThinkingSectionRules::ShownSection;

TEST(TranscriptCardRules, ThinkingSummary) {
  const auto none = ThinkingSectionRules::summary("", true);
  EXPECT_FALSE(none.hasHeading());
  EXPECT_EQ(none.key, "thinking.streaming");
  EXPECT_EQ(ThinkingSectionRules::summary("", false).key, "thinking.thinking");
  const auto titled = ThinkingSectionRules::summary("**Planning the fix**\nFirst look at the test.", false);
  EXPECT_EQ(titled.title, "Planning the fix");
}

TEST(TranscriptCardRules, ThinkingSectionsUnderAStep) {
  struct Case {
    const char* what;
    std::string content;
    std::optional<std::string> excluded;
    std::vector<Shown> expected;
  };
  const std::vector<Case> cases = {
      {"alone, every section stays", "**Plan**\nbody", std::nullopt, {{"Plan", "body"}}},
      {"the step's title over an empty body goes", "**Plan**\n", "Plan", {}},
      {"the step's title over a body: the body alone", "**Plan**\nbody", "Plan", {{std::nullopt, "body"}}},
      {"a title-less body equal to the step's title goes", "Plan", "Plan", {}},
      {"another title stays", "**Other**\nbody", "Plan", {{"Other", "body"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ThinkingSectionRules::shownSections(c.content, c.excluded), c.expected) << c.what;
  }
}

TEST(TranscriptCardRules, SystemErrorCard) {
  struct Case {
    std::optional<std::int64_t> status;
    std::optional<std::string> code;
    std::string headline;
    std::vector<std::string> details;
  };
  const std::vector<Case> cases = {
      {404, "model_not_found", "message_row.system_error.model_unavailable", {"HTTP 404", "model_not_found"}},
      {404, "Model_Not_Found", "message_row.system_error.title", {"HTTP 404", "Model_Not_Found"}},
      {500, std::nullopt, "message_row.system_error.title", {"HTTP 500"}},
      {std::nullopt, std::nullopt, "message_row.system_error.title", {}},
  };
  for (const auto& c : cases) {
    renderer::AgentSystemError error;
    error.status = c.status;
    error.code = c.code;
    EXPECT_EQ(SystemErrorCardRules::headlineKey(error), c.headline);
    EXPECT_EQ(SystemErrorCardRules::isModelNotFound(error), c.headline.ends_with("model_unavailable"));
    EXPECT_EQ(SystemErrorCardRules::detailLines(error), c.details);
  }
}

TEST(TranscriptCardRules, BlockedSeconds) {
  using namespace std::chrono;
  using domain::AgentStatus;
  const system_clock::time_point now{seconds(1'000'000)};
  struct Case {
    AgentStatus status;
    std::optional<system_clock::time_point> since;
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {AgentStatus::blocked, now - milliseconds(59'900), 59},
      {AgentStatus::blocked, now + seconds(30), 0},
      {AgentStatus::blocked, std::nullopt, std::nullopt},
      {AgentStatus::working, now - seconds(5), std::nullopt},
      {AgentStatus::idle, now - seconds(5), std::nullopt},
      {AgentStatus::done, now - seconds(5), std::nullopt},
      {AgentStatus::unknown, now - seconds(5), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(BlockedPillRules::blockedSeconds(c.status, c.since, now), c.expected);
}

}  // namespace transcript_card_rules_test
