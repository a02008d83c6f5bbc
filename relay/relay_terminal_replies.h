#pragma once
// Terminal replies cut into parts that fit one frame each.
//
// A reply of 1 to 1,048,576 bytes becomes ceil(n / 65,536) parts (at most
// 16), each one flag byte (1 on the last part, 0 on every other) and the next
// payload bytes: 65,536 in every part but the last, which carries the rest.
// The connector seals and sends each part on its own (the parts' ordinals: see
// relay/relay_terminal_channel.h); a device opens them in order and feeds
// each to a `RelayTerminalReplyAssembler`, which hands back the whole reply
// with the final part. Every check of `append` comes before any change, and
// the running total is checked before anything is copied, so an assembler
// never holds more than 1,048,576 bytes. A completed assembler accepts
// nothing more.

#include <optional>
#include <vector>

#include "support/bytes.h"

namespace varn::relay {

inline constexpr std::size_t terminalPartBytes = 65'536;
inline constexpr std::size_t terminalMaxReplyBytes = 1'048'576;

// The parts of `reply`; `invalidResponse` for an empty reply or one over
// 1,048,576 bytes.
std::vector<support::Bytes> terminalReplyParts(support::ByteView reply);

class RelayTerminalReplyAssembler {
 public:
  // Answers the assembled reply once the final part is in, none before.
  // `invalidResponse` (and no change) for a part of the wrong shape, past the
  // reply limit, or after the final part.
  std::optional<support::Bytes> append(support::ByteView part);

  bool completed() const { return completed_; }

 private:
  support::Bytes bytes_;
  bool completed_ = false;
};

}  // namespace varn::relay
