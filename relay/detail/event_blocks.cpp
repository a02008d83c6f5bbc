/*
 * Gathers stream bytes into blocks, checking the size bound before looking for the end.
 */
#include "relay/detail/event_blocks.h"

#include "relay/relay_transport_error.h"

namespace varn::relay::detail {

std::optional<support::Bytes> appendToBlock(support::Bytes& buffer, std::uint8_t byte, std::size_t maxBlockBytes) {
  buffer.push_back(byte);
  if (buffer.size() > maxBlockBytes) {
    buffer.clear();
    raise(RelayTransportError::invalidResponse);
  }
  if (byte != '\n' || buffer.size() < 2 || buffer[buffer.size() - 2] != '\n') return std::nullopt;
  // The block keeps both line feeds, and the caller's buffer starts the next one empty.
  return std::exchange(buffer, {});
}

}  // namespace varn::relay::detail
