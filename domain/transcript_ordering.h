#pragma once
// Keeps a conversation's messages in transcript order. Positions compare only
// within one scope, so the ordering sorts runs of messages that share a scope
// and leaves unpositioned messages and scope boundaries where they stand. Ties
// keep list order; nothing is merged or deduplicated.

#include <cstddef>
#include <vector>

#include "domain/chat_message.h"

namespace varn::domain::TranscriptOrdering {

// Every maximal run of messages positioned in one scope, sorted stably by value.
std::vector<ChatMessage> sorted(std::vector<ChatMessage> messages);
// The same order as indices into `messages`, which are neither copied nor
// moved: for a caller that holds its messages elsewhere and asks only where
// they belong.
std::vector<std::size_t> sortedIndices(const std::vector<const ChatMessage*>& messages);

struct Insertion {
  std::vector<ChatMessage> array;
  std::size_t at = 0;  // where the message now stands
};

// An unpositioned message is appended; a positioned one goes into the list's
// same-scope tail after every message whose value is not greater (appended
// when the list does not end in its scope).
Insertion inserting(ChatMessage message, std::vector<ChatMessage> into);

// Places every message of a batch: a batch with an unpositioned message is
// appended whole; a batch of several scopes is inserted one by one; a batch of
// one scope is sorted and merged with the list's tail of that scope in one
// pass (on equal values the messages already in the list come first).
std::vector<ChatMessage> insertingBatch(std::vector<ChatMessage> batch, std::vector<ChatMessage> into);

}  // namespace varn::domain::TranscriptOrdering
