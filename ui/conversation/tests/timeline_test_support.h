#pragma once
// The turns the timeline's tests show: turn i is a user's question "u<i>"
// and the agent's answer "a<i>", done, in transcript order.

#include <string>
#include <vector>

#include "domain/chat_message.h"
#include "ui/conversation/testing/fixture_message.h"

namespace varn::ui::conversation::timeline_testing {

inline std::vector<domain::ChatMessage> turns(int first, int last) {
  std::vector<domain::ChatMessage> messages;
  for (int i = first; i <= last; ++i) {
    for (const bool user : {true, false}) {
      messages.push_back(testing::fixtureMessage((user ? "u" : "a") + std::to_string(i),
                                                 user ? domain::MessageRole::user : domain::MessageRole::agent,
                                                 "t" + std::to_string(i),
                                                 {domain::MessagePart::text(user ? "question" : "answer")},
                                                 i * 2 + (user ? 0 : 1)));
    }
  }
  return messages;
}

}  // namespace varn::ui::conversation::timeline_testing
