#pragma once
// Splits an input into literal runs and back-references, for both block
// codings of the encoder. Internal to the library.

#include <cstdint>
#include <vector>

#include "lzfse/lzfse.h"

namespace varn::lzfse::detail {

// `literalLength` bytes copied as they are, then `matchLength` bytes repeated
// from `distance` bytes back. The last sequence of an input may have no match
// (matchLength 0, distance 0).
struct Sequence {
  std::uint32_t literalLength = 0;
  std::uint32_t matchLength = 0;
  std::uint32_t distance = 0;

  bool operator==(const Sequence&) const = default;
};

struct ParseOptions {
  std::uint32_t maxDistance;  // farthest back a match may start
};

// Largest input `findSequences` takes; positions are 32-bit signed.
inline constexpr std::size_t kMaxParseBytes = std::size_t{1} << 30;

// The sequences that rebuild `data` (at most kMaxParseBytes), found with a
// table of the last few positions per hash, matches extended backward and one
// step of lazy evaluation; in data whose first stretch has long matches
// (records such as log lines), match starts also follow older positions
// through hash chains. Matches are at least 4 bytes long and never reach
// before the start of `data`.
std::vector<Sequence> findSequences(ByteView data, const ParseOptions& options);

}  // namespace varn::lzfse::detail
