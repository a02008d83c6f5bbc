#pragma once
// Payloads cut into flagged parts: the one framing that terminal replies and
// timeline fragments share. A payload of 1 to 1,048,576 bytes becomes parts
// of one flag byte (1 on the last part, 0 on every other) and the next
// payload bytes, exactly 65,536 in every part but the last.

#include <vector>

#include "support/bytes.h"

namespace varn::relay::detail {

inline constexpr std::size_t flaggedChunkBytes = 65'536;
inline constexpr std::size_t flaggedMaxPayloadBytes = 1'048'576;

// `invalidResponse` for an empty payload or one over the limit.
std::vector<support::Bytes> splitFlagged(support::ByteView payload);

// Checks one part before it joins `held` bytes gathered so far:
// `invalidResponse` unless it holds 2 to 65,537 bytes, its flag is 0 or 1,
// a part flagged 0 is full, and the payload stays within the limit. True when
// the part is the final one.
bool checkFlaggedPart(support::ByteView part, std::size_t held);

}  // namespace varn::relay::detail
