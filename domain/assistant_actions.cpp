/*
 * Builds the action row by passing one message through successive gates: role and state, then each
 * text by itself, then the clock.
 */
#include "domain/assistant_actions.h"

#include "domain/tolm_time.h"
#include "support/text.h"

namespace varn::domain {

namespace AssistantActions {

std::optional<AssistantActionRow> row(MessageRole role, MessageState state,
                                      const std::optional<support::SharedText>& copyText,
                                      const std::optional<support::SharedText>& userPrompt, support::Date createdAt,
                                      support::Date now, const support::CalendarZone& calendar,
                                      std::string_view locale, bool shareAdmitted, bool clockAdmitted) {
  if (role != MessageRole::agent || state == MessageState::streaming) return std::nullopt;
  AssistantActionRow result;
  if (copyText && !support::isBlank(*copyText)) result.copyText = copyText;
  if (shareAdmitted && userPrompt && !support::isBlank(*userPrompt)) result.sharePrompt = userPrompt;
  // Tested before the clock is added, so a time label alone never makes a row: a blank reply with
  // sharing not admitted gives none, even when the clock is admitted.
  if (!result.copyText && !result.sharePrompt) return std::nullopt;
  // The label is formatted only once the row is certain to exist.
  if (clockAdmitted) result.clock = TolmTime::text(TolmTimeForm::clock, createdAt, now, calendar, locale);
  return result;
}

}  // namespace AssistantActions

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(AssistantActionRow)

}  // namespace varn::domain
