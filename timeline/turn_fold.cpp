/*
 * Splits a turn's messages into ids to fold and ids to keep in view, searching backwards for the
 * answer message. The part tests decide both what can be an answer and, when there is none, which
 * messages are listed at all.
 */
#include "timeline/turn_fold.h"

#include "domain/chat_message.h"
#include "support/text.h"

namespace varn::timeline::TurnFold {

bool isAnswerPart(const domain::MessagePart& part) {
  const domain::TextPart* text = part.asText();
  return text && !text->thinking && !support::isBlank(text->content);
}

bool hasContent(const domain::MessagePart& part) {
  const domain::TextPart* text = part.asText();
  return !text || !support::isBlank(text->content);
}

std::optional<std::size_t> answerIndex(const domain::ChatMessage& message) {
  if (message.agentPhase == domain::AgentMessagePhase::commentary) return std::nullopt;
  // Counts one above the index, so the unsigned value never wraps below zero and an empty message
  // falls through to none.
  for (std::size_t i = message.parts.size(); i > 0; --i) {
    if (isAnswerPart(message.parts[i - 1])) return i - 1;
  }
  return std::nullopt;
}

namespace {

bool hasAnswerPart(const domain::ChatMessage& message) {
  for (const auto& part : message.parts) {
    if (isAnswerPart(part)) return true;
  }
  return false;
}

}  // namespace

// Every pointer must be non-null, as each is dereferenced unchecked.
Split split(const std::vector<const domain::ChatMessage*>& messages) {
  Split result;
  if (messages.empty()) return result;
  std::optional<std::size_t> answer;
  for (std::size_t j = messages.size(); j > 0 && !answer; --j) {
    const domain::ChatMessage& message = *messages[j - 1];
    if (message.agentPhase == domain::AgentMessagePhase::finalAnswer && hasAnswerPart(message)) answer = j - 1;
  }
  // Runs only if the first pass found nothing, so an earlier final answer beats a later unmarked
  // message.
  for (std::size_t j = messages.size(); j > 0 && !answer; --j) {
    const domain::ChatMessage& message = *messages[j - 1];
    if (message.agentPhase != domain::AgentMessagePhase::commentary && hasAnswerPart(message)) answer = j - 1;
  }
  if (answer) {
    // With the answer at 2 of 4 messages, 0 and 1 go to the prefix, 2 and 3 to the tail; blank
    // messages are kept here.
    for (std::size_t i = 0; i < messages.size(); ++i) (i < *answer ? result.prefix : result.tail).push_back(messages[i]->id);
    return result;
  }
  for (const domain::ChatMessage* message : messages) {
    for (const auto& part : message->parts) {
      if (hasContent(part)) {
        // One part with content is enough; the break keeps the id from being added twice.
        result.prefix.push_back(message->id);
        break;
      }
    }
  }
  return result;
}

}  // namespace varn::timeline::TurnFold
