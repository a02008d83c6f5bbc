/*
 * Builds a chat message whose agent, state, creation time and transcript segment are constants; as
 * those are the same for each message made here, `position` is what tells their order apart.
 */
#include "ui/conversation/testing/fixture_message.h"

#include <utility>

namespace varn::ui::conversation::testing {

domain::ChatMessage fixtureMessage(std::string id, domain::MessageRole role, std::string turn,
                                   std::vector<domain::MessagePart> parts, std::int64_t position) {
  domain::ChatMessage m;
  m.id = std::move(id);
  m.agentID = "a1";
  m.role = role;
  m.turnID = std::move(turn);
  m.parts = std::move(parts);
  m.state = domain::MessageState::done;
  m.createdAt = support::Date{736214400};  // 2024-04-30 00:00 UTC
  m.position = domain::TranscriptCoordinate{"s", position};
  return m;
}

}  // namespace varn::ui::conversation::testing
