/*
 * Builds chat messages with fixed defaults, so that a test sets just the fields it looks at;
 * positioned() and toolMessage() both start from message() and add one thing.
 */
#pragma once
// Small builders for transcript values in tests.

#include <optional>
#include <string>

#include "domain/chat_message.h"

namespace varn::domain::testing {

inline TranscriptCoordinate at(std::string scope, std::int64_t value) { return {std::move(scope), value}; }

inline ChatMessage message(std::string id, std::string agentID = "a1", MessageRole role = MessageRole::agent) {
  ChatMessage m;
  m.id = std::move(id);
  m.agentID = std::move(agentID);
  m.role = role;
  m.state = MessageState::done;
  // A fixed date, so that two messages built alike do not differ by the time of the call.
  m.createdAt = support::Date{1000};
  return m;
}

inline ChatMessage positioned(std::string id, std::string scope, std::int64_t value) {
  ChatMessage m = message(std::move(id));
  m.position = at(std::move(scope), value);
  return m;
}

// The title is fixed, the description is empty and the optional arguments are passed as absent.
inline ToolCallPart toolCall(std::string callID, std::string name, ToolCallState state) {
  return ToolCallPart(std::move(callID), std::move(name), "Title", "", std::nullopt, state, std::nullopt, std::nullopt,
                      std::nullopt, std::nullopt);
}

inline ChatMessage toolMessage(std::string id, ToolCallPart call) {
  ChatMessage m = message(std::move(id));
  m.parts.push_back(MessagePart::toolCall(std::move(call)));
  return m;
}

}  // namespace varn::domain::testing
