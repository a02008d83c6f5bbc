/*
 * Collects stream bytes into blocks and scans each completed block for its event payload;
 * `buffer_` carries a partial block between calls.
 */
#include "relay/relay_presence_frame.h"

#include <string_view>

#include "relay/detail/event_blocks.h"

namespace varn::relay {

std::optional<support::Bytes> PresenceFrame::append(std::uint8_t byte) {
  constexpr std::string_view prefix = "data: ";
  const std::optional<support::Bytes> block = detail::appendToBlock(buffer_, byte, maxBlockBytes);
  if (!block) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(block->data()), block->size());
  std::size_t start = 0;
  while (start < text.size()) {
    // The scan relies on every line ending in a line feed: without one, `end + 1` would wrap to 0
    // and restart it.
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end - start);
    if (line.starts_with(prefix)) return support::toBytes(line.substr(prefix.size()));
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace varn::relay
