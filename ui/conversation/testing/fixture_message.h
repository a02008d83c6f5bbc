#pragma once
// A message of a fixture conversation as the views' tests and the views
// host's screens write them. Tests only: never linked by the product.

#include <cstdint>
#include <string>
#include <vector>

#include "domain/chat_message.h"

namespace varn::ui::conversation::testing {

// Finished, of agent "a1", created at 2024-04-30 00:00 UTC, at `position`
// in transcript segment "s"; a caller sets what differs.
domain::ChatMessage fixtureMessage(std::string id, domain::MessageRole role, std::string turn,
                                   std::vector<domain::MessagePart> parts, std::int64_t position);

}  // namespace varn::ui::conversation::testing
