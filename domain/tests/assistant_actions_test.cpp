/*
 * Pins down when a chat message gets a row of actions and what the row holds: text to copy, a
 * prompt to share and a clock text. The tests go through the local helper, which fixes the message
 * time and the locale, so a call varies just the role, state, texts, switches, calendar and
 * present time. An empty optional as the result means that the message gets no row.
 */
#include <gtest/gtest.h>

#include "domain/assistant_actions.h"
#include "domain/tolm_time.h"

namespace varn::domain {
namespace assistant_actions_test {

using support::CalendarZone;
using support::Date;

const CalendarZone kUtc("UTC");
const Date kAt = Date::fromUnixSeconds(1714566600);  // 2024-05-01T12:30:00Z

// The message time handed on is kAt in every call, while now is a separate argument, so a test can
// move the present without moving the message.
std::optional<AssistantActionRow> row(MessageRole role, MessageState state, std::optional<std::string> copy,
                                      std::optional<std::string> prompt, bool share, bool clock,
                                      const CalendarZone& calendar = kUtc, Date now = kAt) {
  return AssistantActions::row(role, state, copy, prompt, kAt, now, calendar, "en_US", share, clock);
}

TEST(AssistantActions, WhichMessagesGetARow) {
  EXPECT_EQ(row(MessageRole::user, MessageState::done, "text", "prompt", true, true), std::nullopt);
  EXPECT_EQ(row(MessageRole::agent, MessageState::streaming, "text", "prompt", true, true), std::nullopt);
  // With both switches off the copy text alone is enough for a row, whatever the final state,
  // failed and unknown included.
  for (auto state : {MessageState::done, MessageState::failed, MessageState::cancelled, MessageState::unknown}) {
    EXPECT_EQ(row(MessageRole::agent, state, "text", std::nullopt, false, false),
              (AssistantActionRow{"text", std::nullopt, std::nullopt}));
  }
}

TEST(AssistantActions, CopyShareAndClock) {
  // The clock is switched on here, yet blank copy text still gives no row: a clock cannot carry a
  // row by itself.
  EXPECT_EQ(row(MessageRole::agent, MessageState::done, " \n\t ", std::nullopt, false, true), std::nullopt);
  // Blankness is only a test. Text that passes it is kept with its outer spaces.
  EXPECT_EQ(row(MessageRole::agent, MessageState::done, "  spaced  ", std::nullopt, false, false)->copyText,
            "  spaced  ");
  EXPECT_EQ(row(MessageRole::agent, MessageState::done, std::nullopt, "why?", true, false),
            (AssistantActionRow{std::nullopt, "why?", std::nullopt}));
  // With sharing off the prompt is dropped, which leaves nothing to act on.
  EXPECT_EQ(row(MessageRole::agent, MessageState::done, std::nullopt, "why?", false, true), std::nullopt);
  // The bytes are U+2003, an em space, so the blank test on prompts must know Unicode spaces and
  // not just ASCII ones.
  EXPECT_EQ(row(MessageRole::agent, MessageState::done, std::nullopt, "\xE2\x80\x83", true, true), std::nullopt);
  EXPECT_EQ(row(MessageRole::agent, MessageState::done, std::nullopt, std::nullopt, true, true), std::nullopt);

  const auto utc = row(MessageRole::agent, MessageState::done, "t", std::nullopt, false, true);
  // Stops the test before the dereferences below if the row or its clock is absent.
  ASSERT_TRUE(utc && utc->clock);
  EXPECT_EQ(*utc->clock, TolmTime::text(TolmTimeForm::clock, kAt, kAt, kUtc, "en_US"));
  EXPECT_TRUE(utc->clock->starts_with("12:30")) << *utc->clock;
  // 12:30 in UTC is 21:30 in Tokyo, so the calendar's zone must reach the formatted text.
  const auto tokyo = row(MessageRole::agent, MessageState::done, "t", std::nullopt, false, true, CalendarZone("Asia/Tokyo"));
  EXPECT_NE(tokyo->clock, utc->clock);
  // Date{0} is the start of 2001, long before the message. The same text comes out because the
  // clock form depends on the message time and not on the present.
  const auto later = row(MessageRole::agent, MessageState::done, "t", std::nullopt, false, true, kUtc, Date{0});
  EXPECT_EQ(later->clock, utc->clock);
  EXPECT_FALSE(AssistantActions::selectionShowsShare());
}

}  // namespace assistant_actions_test
}  // namespace varn::domain
