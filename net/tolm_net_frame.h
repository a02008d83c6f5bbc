#pragma once
// One relay frame as the connection-leg toolkit reads and writes it: a 22-byte
// header (version, type, connection id, sequence number; big-endian) followed
// by the payload up to the end of the binary WebSocket message. The layout is
// the relay frame layout of the whole system; `TolmNetWire` encodes and
// decodes it through the one relay frame codec (pairing/relay_frame.h),
// converting the header field by field. Byte table in pairing/WIRE.md.
//
// The codec never throws: decoding answers a `TolmNetWireError` for bytes that
// are no frame, and encoding checks nothing (a header with version 7 encodes,
// and its bytes do not decode).
//
// Values and pure functions; thread-safe.

#include <cstdint>
#include <variant>

#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/uuid.h"

namespace varn::net {

struct TolmNetFrameHeader {
  // The connection id of frames that serve the leg itself and belong to no
  // device session (keepalives): the all-zero UUID.
  static constexpr support::Uuid keepaliveConnID{};

  std::uint8_t version = 0;  // 1 is the only version a decoder accepts
  std::uint8_t type = 0;     // 1 data, 2 control, 3 error
  support::Uuid connID;      // the device session the frame belongs to
  std::uint32_t seq = 0;     // control frames of the toolkit carry 0

  friend bool operator==(const TolmNetFrameHeader&, const TolmNetFrameHeader&) = default;
};

// Frame types and the version the toolkit writes.
inline constexpr std::uint8_t tolmNetFrameVersion = 1;
inline constexpr std::uint8_t tolmNetDataFrame = 1;
inline constexpr std::uint8_t tolmNetControlFrame = 2;
inline constexpr std::uint8_t tolmNetErrorFrame = 3;

// Why bytes are no frame; the case names are the log codes.
VARN_ENUM(TolmNetWireError, tooShort, unsupportedVersion, invalidType)

// A decoded frame: its header and a copy of its payload.
struct TolmNetFrame {
  TolmNetFrameHeader header;
  support::Bytes payload;
  friend bool operator==(const TolmNetFrame&, const TolmNetFrame&) = default;
};

struct TolmNetWire {
  static constexpr std::size_t headerSize = 22;

  // The header's 22 bytes, then the payload. Never fails.
  static support::Bytes encode(const TolmNetFrameHeader& header, support::ByteView payload);

  // Checks, in this order: fewer than 22 bytes is tooShort, a version byte
  // other than 1 is unsupportedVersion, a type byte other than 1, 2 or 3 is
  // invalidType. Never throws.
  static std::variant<TolmNetFrame, TolmNetWireError> decode(support::ByteView message);
};

// The fixed payloads of the toolkit's control frames (type 2, sequence 0):
// the 15 UTF-8 bytes of {"type":"ping"} and of {"type":"pong"}.
struct TolmNetControlPayload {
  static const support::Bytes& ping();
  static const support::Bytes& pong();
};

}  // namespace varn::net
