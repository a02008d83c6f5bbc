/*
 * Encodes requests, reply items and duplex payloads into byte buffers, and reads varints and
 * requests back. The framing functions work out the length of what follows first, because it
 * stands in front, and then reserve once and write straight through. decodeWire takes the unframed
 * form of encodeWire; the outer length that frameWire adds has to be consumed before it, which a
 * VarintReader can do as bytes arrive.
 */
#include "peer-transport/wire.h"

namespace varn::peer_transport {

// Seven bits go out per byte, lowest first, with 0x80 marking that more follow: 300 becomes AC 02.
void appendVarint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

std::size_t varintLength(std::uint64_t value) {
  std::size_t length = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++length;
  }
  return length;
}

VarintReader::Status VarintReader::feed(std::uint8_t byte) {
  // Bounds length_ to 9 past this point, so the shift below is at most 63 and stays defined for 64
  // bits.
  if (length_ >= kMaxVarintBytes) return Status::malformed;
  const unsigned shift = static_cast<unsigned>(7 * length_);
  const std::uint64_t bits = byte & 0x7F;
  // The tenth byte may carry only the 64th bit.
  if (length_ == kMaxVarintBytes - 1 && bits > 1) return Status::malformed;
  value_ |= bits << shift;
  ++length_;
  if ((byte & 0x80) == 0) return Status::done;
  // A tenth byte that still has its continuation bit set is refused at once, without waiting for
  // an eleventh.
  return length_ == kMaxVarintBytes ? Status::malformed : Status::needMore;
}

std::optional<VarintAt> readVarint(ByteView bytes) {
  VarintReader reader;
  for (std::uint8_t byte : bytes) {
    switch (reader.feed(byte)) {
      case VarintReader::Status::done:
        return VarintAt{reader.value(), reader.length()};
      case VarintReader::Status::malformed:
        return std::nullopt;
      case VarintReader::Status::needMore:
        break;
    }
  }
  // Reached for empty input or when the last byte still announced another.
  return std::nullopt;
}

Bytes encodeWire(const Wire& wire) {
  const Bytes& payload = std::visit([](const auto& request) -> const Bytes& { return request.bytes; }, wire);
  Bytes out;
  out.reserve(1 + varintLength(payload.size()) + payload.size());
  // The variant's index is the number on the wire, so reordering the alternatives of Wire changes
  // the format.
  appendVarint(out, wire.index());
  appendVarint(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<Wire> decodeWire(ByteView encoding) {
  const auto index = readVarint(encoding);
  // With larger indexes refused here, the default case below stands for exactly 2.
  if (!index || index->value > 2) return std::nullopt;
  const ByteView rest = encoding.subspan(index->length);
  const auto length = readVarint(rest);
  if (!length) return std::nullopt;
  const ByteView body = rest.subspan(length->length);
  if (length->value != body.size()) return std::nullopt;  // cut short, or bytes left over
  Bytes bytes(body.begin(), body.end());
  switch (index->value) {
    case 0:
      return Request{std::move(bytes)};
    case 1:
      return SubscriptionRequest{std::move(bytes)};
    default:
      return DuplexRequest{std::move(bytes)};
  }
}

// The frame's length, then the encoding of encodeWire, written in place.
Bytes frameWire(const Wire& wire) {
  const Bytes& payload = std::visit([](const auto& request) -> const Bytes& { return request.bytes; }, wire);
  // For a 200-byte request this is 1 + 2 + 200 = 203, which itself takes a two-byte prefix.
  const std::uint64_t encodingLength = varintLength(wire.index()) + varintLength(payload.size()) + payload.size();
  Bytes out;
  out.reserve(varintLength(encodingLength) + encodingLength);
  appendVarint(out, encodingLength);
  appendVarint(out, wire.index());
  appendVarint(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes frameReplyItem(const std::optional<Bytes>& reply) {
  Bytes out;
  if (!reply) {
    // An item of one byte, the absent mark. A present but empty reply differs: it is 02 01 00.
    out = {0x01, 0x00};
    return out;
  }
  const std::uint64_t itemLength = 1 + varintLength(reply->size()) + reply->size();
  out.reserve(varintLength(itemLength) + itemLength);
  appendVarint(out, itemLength);
  out.push_back(0x01);
  appendVarint(out, reply->size());
  out.insert(out.end(), reply->begin(), reply->end());
  return out;
}

Bytes duplexHeader(std::size_t payloadBytes) {
  // Most significant byte first: 65,536 gives 00 01 00 00.
  const auto n = static_cast<std::uint32_t>(payloadBytes);
  return Bytes{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

Bytes frameDuplex(ByteView payload) {
  Bytes out = duplexHeader(payload.size());
  out.reserve(kDuplexHeaderBytes + payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::uint32_t duplexLength(const std::uint8_t (&header)[kDuplexHeaderBytes]) {
  // Widening before the shift keeps a high first byte out of the sign bit of int.
  return (static_cast<std::uint32_t>(header[0]) << 24) | (static_cast<std::uint32_t>(header[1]) << 16) |
         (static_cast<std::uint32_t>(header[2]) << 8) | static_cast<std::uint32_t>(header[3]);
}

}  // namespace varn::peer_transport
