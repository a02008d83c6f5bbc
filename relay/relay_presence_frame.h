#pragma once
// The presence event stream, parsed one byte at a time (the device side of
// presence).
//
// A block ends at the first two consecutive line feeds; a carriage return is
// an ordinary byte (so CR LF CR LF ends nothing). A block holds at most 2,048
// bytes from its first byte through its closing LF LF: the 2,049th byte is
// `invalidResponse`. In a complete block, empty lines are skipped; the event
// is on the first line starting with the six bytes "data: ", its payload
// whatever follows them on that line (maybe nothing). Every other line is
// ignored; a block without such a line yields nothing.
//
// A value with state, one per stream; not shared between tasks.

#include <optional>

#include "support/bytes.h"

namespace varn::relay {

class PresenceFrame {
 public:
  static constexpr std::size_t maxBlockBytes = 2'048;

  // The payload of the event this byte completed, if any.
  std::optional<support::Bytes> append(std::uint8_t byte);

 private:
  support::Bytes buffer_;
};

}  // namespace varn::relay
