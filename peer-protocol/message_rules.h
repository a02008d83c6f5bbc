#pragma once
// Internal: length rules common to the message records. A length is a byte
// count (UTF-8 for text), not a character count.

#include <cstddef>
#include <string_view>

namespace varn::peer_protocol::rules {

inline constexpr std::size_t kAgentIDBytes = 256;
inline constexpr std::size_t kMessageIDBytes = 160;

inline bool sizeWithin(std::size_t size, std::size_t least, std::size_t most) { return size >= least && size <= most; }
// 1 to `most` bytes.
inline bool hasLength(std::string_view text, std::size_t most) { return sizeWithin(text.size(), 1, most); }

}  // namespace varn::peer_protocol::rules
