#pragma once
// Event-stream blocks read one byte at a time: a block ends at the first two
// consecutive line feeds, and a block larger than its stream's bound is
// `invalidResponse` (the buffer is emptied first). The presence and timeline
// streams share this; each parses a complete block its own way.

#include <optional>

#include "support/bytes.h"

namespace varn::relay::detail {

// Appends `byte` to `buffer`; the complete block (the buffer is then empty)
// when it ended one.
std::optional<support::Bytes> appendToBlock(support::Bytes& buffer, std::uint8_t byte, std::size_t maxBlockBytes);

}  // namespace varn::relay::detail
