/*
 * Cuts a terminal reply into flagged parts and joins them again, leaving the part format to the
 * shared helpers in detail.
 */
#include "relay/relay_terminal_replies.h"

#include "relay/detail/flagged_parts.h"
#include "relay/relay_transport_error.h"

namespace varn::relay {

static_assert(terminalPartBytes == detail::flaggedChunkBytes &&
              terminalMaxReplyBytes == detail::flaggedMaxPayloadBytes);

std::vector<support::Bytes> terminalReplyParts(support::ByteView reply) { return detail::splitFlagged(reply); }

std::optional<support::Bytes> RelayTerminalReplyAssembler::append(support::ByteView part) {
  if (completed_) raise(RelayTransportError::invalidResponse);
  // Given the bytes gathered so far and run before the insert, so a refused part changes nothing.
  const bool final = detail::checkFlaggedPart(part, bytes_.size());
  bytes_.insert(bytes_.end(), part.begin() + 1, part.end());
  if (!final) return std::nullopt;
  completed_ = true;
  return bytes_;
}

}  // namespace varn::relay
