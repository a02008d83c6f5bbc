#pragma once
// The turns the timeline's tests show: turn i is a user's question "u<i>"
// and the agent's answer "a<i>", done, in transcript order.

#include <string>
#include <vector>

#include "domain/chat_message.h"

namespace varn::ui::conversation::timeline_testing {

inline std::vector<domain::ChatMessage> turns(int first, int last) {
  std::vector<domain::ChatMessage> messages;
  for (int i = first; i <= last; ++i) {
    for (const bool user : {true, false}) {
      domain::ChatMessage m;
      m.id = (user ? "u" : "a") + std::to_string(i);
      m.agentID = "a1";
      m.role = user ? domain::MessageRole::user : domain::MessageRole::agent;
      m.turnID = "t" + std::to_string(i);
      m.parts = {domain::MessagePart::text(user ? "question" : "answer")};
      m.state = domain::MessageState::done;
      m.createdAt = support::Date{736214400};
      m.position = domain::TranscriptCoordinate{"s", i * 2 + (user ? 0 : 1)};
      messages.push_back(std::move(m));
    }
  }
  return messages;
}

}  // namespace varn::ui::conversation::timeline_testing
