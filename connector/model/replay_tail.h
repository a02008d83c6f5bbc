#pragma once
// Cuts a transcript down to the newest messages of each thread before it is
// replayed to a device (the snapshot burst keeps 100 per thread). A message's
// thread is its agent id, compared byte for byte; "newest" is by position in
// the list, not by time stamp. Pure; thread-safe.

#include <cstddef>
#include <vector>

#include "domain/chat_message.h"

namespace varn::connector::ReplayTail {

inline constexpr std::size_t messagesPerThread = 100;

// The list unchanged when it holds no more than `perThread` messages;
// otherwise each thread's last `perThread` messages, the kept messages in
// their original order (perThread 0 keeps nothing).
std::vector<domain::ChatMessage> truncated(const std::vector<domain::ChatMessage>& messages, std::size_t perThread);

}  // namespace varn::connector::ReplayTail
