#pragma once
// Two small byte formats of the read side.
//
// Snapshot compression: a large read reply may travel LZFSE-compressed
// before it is sealed:
//
//   "VTZ" | 0x01 | uncompressed length (4, big-endian) | LZFSE stream
//
// `encode` compresses only when that helps and is allowed: a body of more
// than 8 bytes and at most the lane's compression limit (its reply limit less
// 28), whose stream comes out shorter than the body less 8; otherwise the
// body is returned unchanged, so the result is the input itself or strictly
// shorter. `decodeIfPresent` returns a body without the 4-byte header
// unchanged and undoes the compression otherwise, refusing (`invalidResponse`,
// no partial output) a declared length above the lane's limit, a framed body
// not shorter than its declared length, and a stream that does not decode to
// exactly the declared length. It must be given the lane the reply travelled
// on. Decompression never allocates more than the lane limit plus one byte.
//
// Stream chunks: one frame of a chunked byte stream, a 4-byte big-endian index
// and a payload of 1 to 16,384 bytes.
//
// Pure functions and values; thread-safe.

#include <cstdint>

#include "relay/relay_read_lane.h"
#include "support/bytes.h"
#include "support/enum_names.h"

namespace varn::relay {

struct RelaySnapshotCompression {
  static support::Bytes encode(support::ByteView body, RelayReadLane lane);
  static support::Bytes decodeIfPresent(support::ByteView body, RelayReadLane lane);
};

struct RelayStreamChunk {
  static constexpr std::size_t headerBytes = 4;
  static constexpr std::size_t maximumPayloadBytes = 16'384;
  static constexpr std::size_t maximumFrameBytes = headerBytes + maximumPayloadBytes;

  enum class DecodeError { missingPayload, payloadTooLarge };
  VARN_ENUM_NAMES_IN_CLASS(DecodeError, missingPayload, payloadTooLarge)

  std::uint32_t index = 0;
  support::Bytes payload;

  // Throws support::Error with a DecodeError: missingPayload under 5 bytes,
  // payloadTooLarge over 16,388. The index is not checked.
  static RelayStreamChunk decode(support::ByteView frame);

  friend bool operator==(const RelayStreamChunk&, const RelayStreamChunk&) = default;
};

}  // namespace varn::relay
