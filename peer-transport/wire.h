#pragma once
// The peer protocol's messages: the `Wire` request that opens every stream,
// the reply items, and the framing of both (WIRE_FORMAT.md has the byte
// tables).
//
// Everything here is a codec without sockets: encoders append bytes, decoders
// take a complete buffer and answer with a value or no value for malformed
// input, and `VarintReader` is fed one byte at a time while a frame's length
// arrives. Stateless and thread-safe.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "support/bytes.h"

namespace varn::peer_transport {

using support::ByteView;
using support::Bytes;

// Size limits of the protocol.
inline constexpr std::size_t kMaxReplyBytes = 2'097'152;           // a reply or a subscription item
inline constexpr std::size_t kMaxDuplexRequestBytes = 4'096;       // the request of a duplex exchange
inline constexpr std::size_t kMaxDuplexPayloadBytes = 65'536;      // one duplex frame's payload
inline constexpr std::uint64_t kMaxRequestFrameBytes = 16'777'216;  // an incoming request as framed
inline constexpr std::size_t kMaxVarintBytes = 10;                 // an unsigned 64-bit LEB128 number
inline constexpr std::size_t kDuplexHeaderBytes = 4;

// The request kinds, in the order of their case index.
struct Request {
  Bytes bytes;
  friend bool operator==(const Request&, const Request&) = default;
};
struct SubscriptionRequest {
  Bytes bytes;
  friend bool operator==(const SubscriptionRequest&, const SubscriptionRequest&) = default;
};
struct DuplexRequest {
  Bytes bytes;
  friend bool operator==(const DuplexRequest&, const DuplexRequest&) = default;
};
using Wire = std::variant<Request, SubscriptionRequest, DuplexRequest>;

// --- varints (unsigned LEB128) ---

void appendVarint(Bytes& out, std::uint64_t value);
std::size_t varintLength(std::uint64_t value);

// Reads one varint a byte at a time.
class VarintReader {
 public:
  enum class Status { needMore, done, malformed };
  // Feeds the next byte; `malformed` for an eleventh byte or bits past 64.
  Status feed(std::uint8_t byte);
  std::uint64_t value() const { return value_; }
  std::size_t length() const { return length_; }

 private:
  std::uint64_t value_ = 0;
  std::size_t length_ = 0;
};

// Reads one varint at the front of `bytes`: the value and its length, or no
// value when it is cut short or malformed.
struct VarintAt {
  std::uint64_t value = 0;
  std::size_t length = 0;
};
std::optional<VarintAt> readVarint(ByteView bytes);

// --- the request ---

// The encoding of `wire` without its frame: case index, length, bytes.
Bytes encodeWire(const Wire& wire);
// The whole of `encoding` as one Wire; no value for a case index above 2, a
// length past the end, or bytes left over.
std::optional<Wire> decodeWire(ByteView encoding);
// The framed request as written on a stream: the encoding's length as a varint,
// then the encoding.
Bytes frameWire(const Wire& wire);

// --- reply items (`Call` and `Subscribe`) ---

// The framed item: frame length, then 00 (absent) or 01, length, bytes.
Bytes frameReplyItem(const std::optional<Bytes>& reply);

// --- duplex frames ---

// The 4-byte big-endian length and the payload (at most kMaxDuplexPayloadBytes).
Bytes frameDuplex(ByteView payload);
// The length alone, for a payload written after it without a copy.
Bytes duplexHeader(std::size_t payloadBytes);
std::uint32_t duplexLength(const std::uint8_t (&header)[kDuplexHeaderBytes]);

}  // namespace varn::peer_transport
