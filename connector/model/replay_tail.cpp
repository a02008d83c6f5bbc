/*
 * Keeps the last `perThread` messages of each `agentID`, in their original order, by marking from
 * the end and copying from the front.
 */
#include "connector/model/replay_tail.h"

#include <string_view>
#include <unordered_map>

namespace varn::connector::ReplayTail {

std::vector<domain::ChatMessage> truncated(const std::vector<domain::ChatMessage>& messages, std::size_t perThread) {
  if (perThread >= messages.size()) return messages;
  std::vector<bool> kept(messages.size(), false);
  std::unordered_map<std::string_view, std::size_t> counts;
  std::size_t keptCount = 0;
  // With a limit of 1, messages of a, b, a mark indexes 2 and 1, and the copy gives b, a.
  for (std::size_t i = messages.size(); i-- > 0;) {
    std::size_t& count = counts[messages[i].agentID];
    if (count < perThread) {
      ++count;
      kept[i] = true;
      ++keptCount;
    }
  }
  if (keptCount == messages.size()) return messages;
  std::vector<domain::ChatMessage> tail;
  tail.reserve(keptCount);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (kept[i]) tail.push_back(messages[i]);
  }
  return tail;
}

}  // namespace varn::connector::ReplayTail
