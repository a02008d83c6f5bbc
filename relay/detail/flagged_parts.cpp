/*
 * Cuts a payload into flagged parts and checks arriving parts one at a time; the receiver keeps
 * the running total and joins the bytes itself.
 */
#include "relay/detail/flagged_parts.h"

#include "relay/relay_transport_error.h"

namespace varn::relay::detail {

std::vector<support::Bytes> splitFlagged(support::ByteView payload) {
  if (payload.empty() || payload.size() > flaggedMaxPayloadBytes) raise(RelayTransportError::invalidResponse);
  std::vector<support::Bytes> parts;
  // Rounds up: 65,537 bytes make two parts, the second with one payload byte.
  parts.reserve((payload.size() + flaggedChunkBytes - 1) / flaggedChunkBytes);
  for (std::size_t offset = 0; offset < payload.size(); offset += flaggedChunkBytes) {
    const std::size_t end = std::min(offset + flaggedChunkBytes, payload.size());
    support::Bytes part;
    part.reserve(end - offset + 1);
    part.push_back(end >= payload.size() ? 1 : 0);
    part.insert(part.end(), payload.begin() + static_cast<std::ptrdiff_t>(offset),
                payload.begin() + static_cast<std::ptrdiff_t>(end));
    parts.push_back(std::move(part));
  }
  return parts;
}

bool checkFlaggedPart(support::ByteView part, std::size_t held) {
  if (part.size() < 2 || part.size() > flaggedChunkBytes + 1 || part[0] > 1)
    raise(RelayTransportError::invalidResponse);
  // Only the final part may be short, so a payload has just one valid cutting.
  if (part[0] == 0 && part.size() != flaggedChunkBytes + 1) raise(RelayTransportError::invalidResponse);
  // The flag byte does not count towards the payload limit.
  if (held + (part.size() - 1) > flaggedMaxPayloadBytes) raise(RelayTransportError::invalidResponse);
  return part[0] == 1;
}

}  // namespace varn::relay::detail
