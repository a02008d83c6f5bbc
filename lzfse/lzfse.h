#pragma once
// LZFSE streams: a decoder for every block kind and an encoder.
//
// A stream is a sequence of blocks, each starting with a four-byte magic, and
// ends with the end-of-stream block "bvx$" (see lzfse/FORMAT.md). The decoder
// reads untrusted bytes: every length, table, state and match distance is
// checked, the output never grows past the caller's bound, and a malformed
// stream is refused with `Error(LzfseError::...)`. The encoder writes
// compressed blocks ("bvx2") for larger inputs, an LZVN block ("bvxn") for
// small ones and raw blocks ("bvx-") wherever compression does not pay; any
// conforming LZFSE decoder reads its streams.
//
// All functions are pure: no state is shared between calls, so any number of
// threads may call them at once. Each call allocates its own working memory
// (for the encoder's match tables on large inputs, at most 512 KiB, and 1 MiB
// more for the hash chains of log-like data).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "support/enum_names.h"

namespace varn::lzfse {

// Why a stream was refused. The case names are the codes carried by
// `support::Error`.
enum class LzfseError {
  truncated,            // the stream ends inside a block or before "bvx$"
  unknownBlock,         // a block starts with a magic that is not one of the five
  invalidHeader,        // a block header field is out of range or inconsistent
  invalidTable,         // a frequency table is malformed or does not fill its states
  invalidBitstream,     // an entropy-coded stream is shorter than its symbols or badly padded
  invalidOpcode,        // an LZVN block holds an undefined instruction
  invalidMatch,         // a match reaches before the start of the output, or has no distance
  sizeMismatch,         // a block does not produce exactly the bytes its header declares
  outputLimitExceeded,  // the stream would produce more than the caller allows
  trailingData,         // bytes follow the end-of-stream block
};
VARN_ENUM_NAMES(LzfseError, truncated, unknownBlock, invalidHeader, invalidTable, invalidBitstream,
                invalidOpcode, invalidMatch, sizeMismatch, outputLimitExceeded, trailingData)

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Decodes one complete stream (its blocks through "bvx$", nothing after it).
// Gives the decoded bytes, at most `maxOutputBytes` of them; memory use is
// bounded by that limit plus a fixed working area. Throws `support::Error`
// with an `LzfseError` code for a malformed stream, and with
// `outputLimitExceeded` (before producing the excess) when the stream holds
// more than `maxOutputBytes`.
Bytes decompress(ByteView stream, std::size_t maxOutputBytes);

// Encodes `input` as one stream. Never fails; when the input does not
// compress, the stream is the input in raw blocks, 12 bytes longer for inputs
// up to 1 GiB.
Bytes compress(ByteView input);

// Encodes `input` as one stream when that stream has at most `maxStreamBytes`
// bytes; gives std::nullopt otherwise. Stops early once the output passes the
// limit, so an incompressible input costs one partial attempt.
std::optional<Bytes> compressWithin(ByteView input, std::size_t maxStreamBytes);

}  // namespace varn::lzfse
