#pragma once
// The relay frame: a fixed 22-byte header, then the payload to the end of the
// frame (no length field). Multi-byte integers are big-endian.
//
//   offset 0   version  (1 byte; every sender writes 1)
//   offset 1   type     (1 byte: 1 data, 2 control, 3 error)
//   offset 2   connID   (16 bytes, the UUID in the order of its text)
//   offset 18  seq      (4 bytes, unsigned)
//   offset 22  payload  (any length, none included)
//
// Byte table and examples in pairing/WIRE.md. This is the one codec of the
// layout: every relay leg of the connector and the connection-leg toolkit
// encode and decode frames through it (the toolkit converts its own header
// field by field).
//
// Values and pure functions; thread-safe. A `SeqGapDetector` belongs to one
// device session, whose owner serialises the calls.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/uuid.h"

namespace varn::pairing {

// One byte on the wire. A value outside the three cases can be held (the
// encoder writes whatever it is given) but never decodes.
enum class RelayFrameType : std::uint8_t { data = 1, control = 2, error = 3 };
VARN_ENUM_NAMES(RelayFrameType, data, control, error)

// The case for 1, 2 or 3; no value for any other byte.
std::optional<RelayFrameType> relayFrameTypeFromRaw(std::uint8_t raw);

// Why a frame did not decode; the case names are the log codes.
VARN_ENUM(RelayFrameError, tooShort, unsupportedVersion, invalidType)

struct RelayFrameHeader {
  // The connection id of frames that belong to no device connection, such as
  // keepalive pings: the all-zero UUID.
  static constexpr support::Uuid keepaliveConnID{};
  static constexpr std::uint8_t currentVersion = 1;

  std::uint8_t version = currentVersion;
  RelayFrameType type = RelayFrameType::data;
  support::Uuid connID;
  std::uint32_t seq = 0;

  // The header of a control frame (hello answers, pings, peer_closed) of a
  // connection: current version, sequence 0.
  static constexpr RelayFrameHeader control(const support::Uuid& connID) {
    return RelayFrameHeader{currentVersion, RelayFrameType::control, connID, 0};
  }

  friend bool operator==(const RelayFrameHeader&, const RelayFrameHeader&) = default;
};

// A decoded frame whose payload still lies in the caller's buffer.
struct RelayFrameView {
  RelayFrameHeader header;
  support::ByteView payload;
};

// A decoded frame that owns a copy of its payload.
struct DecodedRelayFrame {
  RelayFrameHeader header;
  support::Bytes payload;
  friend bool operator==(const DecodedRelayFrame&, const DecodedRelayFrame&) = default;
};

namespace RelayFrame {

inline constexpr std::size_t headerSize = 22;

// Header then payload, in one allocation. Never fails and checks nothing: the
// version and type bytes are written as the header holds them.
support::Bytes encode(const RelayFrameHeader& header, support::ByteView payload);

// The same for a payload handed over (an rvalue `Bytes`): the frame is built
// in the payload's own buffer, which moves back by 22 bytes, so a payload
// with that much spare capacity (as `AgentModelLaneWire::seal` gives) costs
// no allocation. Lvalues and views take the copying form above.
support::Bytes encodeInPlace(const RelayFrameHeader& header, support::Bytes&& payload);
template <class Payload>
  requires std::same_as<Payload, support::Bytes>
support::Bytes encode(const RelayFrameHeader& header, Payload&& payload) {
  return encodeInPlace(header, std::move(payload));
}

// Writes the 22 header bytes into `out` (which must hold at least 22 bytes).
void encodeHeader(const RelayFrameHeader& header, std::uint8_t* out);

// Checks, in this order: fewer than 22 bytes is tooShort, a version byte other
// than 1 is unsupportedVersion, a type byte other than 1, 2 or 3 is
// invalidType. The view points into `frame`.
std::variant<RelayFrameView, RelayFrameError> decodeView(support::ByteView frame);

// The same, with the payload copied out.
std::variant<DecodedRelayFrame, RelayFrameError> decode(support::ByteView frame);

}  // namespace RelayFrame

struct SeqGapEventGap {
  // The missing numbers, both inclusive, counted up from `first` through
  // 4294967295 and 0 when `first` is above `last`.
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  friend bool operator==(const SeqGapEventGap&, const SeqGapEventGap&) = default;
};
struct SeqGapEventInOrder {
  friend bool operator==(const SeqGapEventInOrder&, const SeqGapEventInOrder&) = default;
};
struct SeqGapEventDuplicate {
  friend bool operator==(const SeqGapEventDuplicate&, const SeqGapEventDuplicate&) = default;
};
using SeqGapEvent = std::variant<SeqGapEventGap, SeqGapEventInOrder, SeqGapEventDuplicate>;

// Follows the sequence numbers of one connection's data frames. The first
// number is in order whatever it is. Numbers are counted modulo 2^32, so
// 0 follows 4294967295 and a long-lived connection keeps going after the
// wrap; "ahead" and "behind" are judged by the shorter way round (serial
// number arithmetic): a number 1 ahead of the last is in order, one 2 to
// 2^31 - 1 ahead reports the missing range (whose `first` is above its `last`
// when the range wraps), and the last itself, a number behind it or one
// exactly 2^31 away is a duplicate and changes nothing. A fresh sequence
// takes a new detector.
struct SeqGapDetector {
  std::optional<std::uint32_t> lastSeq;

  SeqGapEvent observe(std::uint32_t seq);

  friend bool operator==(const SeqGapDetector&, const SeqGapDetector&) = default;
};

}  // namespace varn::pairing
