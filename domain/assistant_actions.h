#pragma once
// The row of actions under a finished agent message: copy the message's text,
// share the user's prompt of the turn it answers, and a clock label with the
// message's time.

#include <optional>
#include <string>
#include <string_view>

#include "domain/transcript_vocabulary.h"
#include "domain/value_semantics.h"
#include "support/date.h"
#include "support/locale_date.h"
#include "support/shared_text.h"

namespace varn::domain {

// Produced by `AssistantActions::row`, which always sets `copyText` or
// `sharePrompt` (or both). The texts share the messages' own buffers where
// they are a message's one text: a long reply is not held again for its
// copy button.
struct AssistantActionRow {
  std::optional<support::SharedText> copyText;
  std::optional<support::SharedText> sharePrompt;
  std::optional<std::string> clock;

  friend bool operator==(const AssistantActionRow& a, const AssistantActionRow& b);
  template <class S = AssistantActionRow>
  static auto valueFields() {
    return support::FieldTable{support::field("copyText", &S::copyText), support::field("sharePrompt", &S::sharePrompt),
                               support::field("clock", &S::clock)};
  }
};

namespace AssistantActions {

// No row for a user message or one still streaming. Otherwise the copy text
// and (when sharing is admitted) the prompt, each when not blank and exactly as
// given; no row when neither is left. The clock, when admitted, is the hours
// and minutes of `createdAt` in the calendar's time zone as the locale writes
// them (`now` plays no part).
std::optional<AssistantActionRow> row(MessageRole role, MessageState state,
                                      const std::optional<support::SharedText>& copyText,
                                      const std::optional<support::SharedText>& userPrompt, support::Date createdAt,
                                      support::Date now, const support::CalendarZone& calendar,
                                      std::string_view locale, bool shareAdmitted, bool clockAdmitted);

// Sharing a selection is never offered.
constexpr bool selectionShowsShare() { return false; }

}  // namespace AssistantActions

}  // namespace varn::domain
