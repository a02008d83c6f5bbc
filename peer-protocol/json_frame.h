#pragma once
// The peer JSON frame: how large JSON bodies of the peer message set travel.
//
// A body under 1,024 bytes (or over 2 MiB) goes out unchanged. A body of
// 1,024 to 2,097,152 bytes whose LZFSE stream saves at least six bytes goes
// out compressed:
//
//   offset 0: 0x01
//   offset 1: the body's length, unsigned 32-bit big-endian
//   offset 5: one raw LZFSE stream of the body
//
// A JSON text never starts with 0x01, so the first byte tells the forms apart.
// The byte table is in peer-protocol/WIRE.md.
//
// Pure functions; any thread. `decode` reads bytes from a peer: it refuses
// anything malformed with `IRPCJSONFrameError::InvalidFrame` and never
// allocates more than the 2 MiB bound (plus one byte).

#include <cstddef>

#include "support/bytes.h"
#include "support/enum_names.h"

namespace varn::peer_protocol {

VARN_ENUM(IRPCJSONFrameError, InvalidFrame)

namespace IRPCJSONFrame {

// The largest frame `decode` accepts, and the largest body the compressed form
// may declare.
inline constexpr std::size_t maximumBytes = 2'097'152;
// The smallest body that is compressed.
inline constexpr std::size_t minimumCompressedBodyBytes = 1'024;
inline constexpr std::uint8_t compressedMarker = 0x01;
inline constexpr std::size_t headerBytes = 5;

// The frame of one JSON body; never fails.
support::Bytes encode(support::ByteView body);

// The JSON body of one received frame; throws support::Error(InvalidFrame).
support::Bytes decode(support::ByteView frame);

}  // namespace IRPCJSONFrame

}  // namespace varn::peer_protocol
