// The thinking section's heading and listed sections (under a step and
// alone), the system error card's headline and details, and the blocked
// pill's seconds, each over a table.
#include "ui/conversation/cards/navigation_title_rules.h"
#include "ui/conversation/cards/transcript_card_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace transcript_card_rules_test {

using namespace varn;
using namespace varn::ui::conversation;
using Shown = ThinkingSectionRules::ShownSection;

TEST(TranscriptCardRules, ThinkingSummary) {
  // With no content there is no title to show, so the summary falls back to a message key, and the
  // second argument picks which: true gives the streaming key, false the plain one.
  const auto none = ThinkingSectionRules::summary("", true);
  EXPECT_FALSE(none.hasHeading());
  EXPECT_EQ(none.key, "thinking.streaming");
  EXPECT_EQ(ThinkingSectionRules::summary("", false).key, "thinking.thinking");
  // The title is the text between the asterisks of the first line; the body line after it stays
  // out of the title.
  const auto titled = ThinkingSectionRules::summary("**Planning the fix**\nFirst look at the test.", false);
  EXPECT_EQ(titled.title, "Planning the fix");
}

TEST(TranscriptCardRules, ThinkingSectionsUnderAStep) {
  struct Case {
    const char* what;
    std::string content;
    // The title of the step the section sits under, or nullopt when it stands alone and nothing
    // may be dropped.
    std::optional<std::string> excluded;
    std::vector<Shown> expected;
  };
  // Only text equal to the step's title is removed. With "Plan" excluded, "**Plan**\nbody" loses
  // its title and keeps its body, while "**Plan**\n" has nothing left and yields no section. Plain
  // "Plan" has no bold markers, so it counts as a body and is dropped for matching.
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
  // The code is compared with case: "Model_Not_Found" gets the general title even with a 404, yet
  // its detail line keeps the spelling it came with. Details list the status first, then the code,
  // and an absent value adds no line.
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
    // The expected flag is derived from the headline key's ending, so the two rules must agree on
    // each row; renaming that key means changing this suffix too.
    EXPECT_EQ(SystemErrorCardRules::isModelNotFound(error), c.headline.ends_with("model_unavailable"));
    EXPECT_EQ(SystemErrorCardRules::detailLines(error), c.details);
  }
}

TEST(TranscriptCardRules, BlockedSeconds) {
  using namespace std::chrono;
  using domain::AgentStatus;
  // A fixed time passed in as the present keeps the results independent of the real clock.
  const system_clock::time_point now{seconds(1'000'000)};
  struct Case {
    AgentStatus status;
    std::optional<system_clock::time_point> since;
    std::optional<std::int64_t> expected;
  };
  // Part seconds are cut off, not rounded: 59,900 ms gives 59. A start 30 s ahead gives 0 rather
  // than -30. No value comes back when the start is unknown or the status is anything but blocked,
  // even with a start 5 s ago.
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

namespace navigation_title_rules_test {

using namespace varn::ui::conversation;
using varn::ui::PathCommand;

TEST(NavigationTitleRules, ContextLine) {
  struct Case {
    std::optional<std::string> project, host;
    std::string expected;
  };
  // Parts are trimmed, line breaks included, before they are joined, and a part left blank counts
  // as absent, so no separator stands alone. In the last row the open override U+202E is closed by
  // U+202C before U+2069 ends the isolate.
  const std::vector<Case> cases = {
      {std::nullopt, "  studio  ", "studio"},
      {"  varn ", "studio\n", "varn \u00B7 studio"},
      {std::nullopt, std::nullopt, ""},
      {" \n ", "  ", ""},
      {"varn", std::nullopt, "varn"},
      // A part that could reorder the other stands in an isolate.
      {"\u05D5\u05E8\u05DF", "studio", "\u2068\u05D5\u05E8\u05DF\u2069 \u00B7 studio"},
      {"varn\u202E", "studio", "\u2068varn\u202E\u202C\u2069 \u00B7 studio"},
  };
  for (const auto& c : cases) EXPECT_EQ(NavigationTitleRules::context(c.project, c.host), c.expected);
}

TEST(NavigationTitleRules, MoreGlyphDots) {
  // Whatever the frame's size, the dots centre on its middle plus (2/3, 1/3).
  for (const auto& [w, h] : {std::pair{24.0, 8.0}, std::pair{100.0, 40.0}}) {
    const auto path = NavigationTitleRules::moreGlyphPath(0, 0, w, h);
    // Each dot takes 129 commands: a move, 127 more and a close, so 128 vertices go round it and
    // 32 steps make a quarter turn. The dots start at 0, 129 and 258; a wrong size stops the test
    // here, before those indexes are read.
    ASSERT_EQ(path.size(), 3u * 129u);
    EXPECT_EQ(path[0].kind, PathCommand::Kind::move);
    EXPECT_EQ(path[128].kind, PathCommand::Kind::close);
    // The middle dot's first vertex: the radius to the right of its centre.
    EXPECT_NEAR(path[129].x1, w / 2 + 2.0 / 3.0 + 2.175, 1e-9);
    EXPECT_NEAR(path[129].y1, h / 2 + 1.0 / 3.0, 1e-9);
    // The vertex a quarter turn on lies below the centre (clockwise on screen).
    EXPECT_NEAR(path[129 + 32].y1, h / 2 + 1.0 / 3.0 + 2.175, 1e-9);
    // From the left dot's leftmost point to the right dot's rightmost.
    EXPECT_NEAR(path[258].x1 - (path[64].x1), 4.35 + 2 * 70.0 / 9.0, 1e-9);
  }
}

}  // namespace navigation_title_rules_test
