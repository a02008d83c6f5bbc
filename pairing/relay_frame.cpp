/*
 * Turns frame headers and payloads into the 22-byte big-endian layout and back, and judges the
 * order of sequence numbers. Both encoders leave room for the header and let encodeHeader fill it;
 * decode runs decodeView and then copies the payload out, so the frame checks live in one place.
 * The codec keeps no state, while SeqGapDetector::observe remembers the last number it accepted,
 * so its answer depends on the order of the calls.
 */
#include "pairing/relay_frame.h"

#include <algorithm>

namespace varn::pairing {

std::optional<RelayFrameType> relayFrameTypeFromRaw(std::uint8_t raw) {
  if (raw >= 1 && raw <= 3) return static_cast<RelayFrameType>(raw);
  return std::nullopt;
}

namespace RelayFrame {

void encodeHeader(const RelayFrameHeader& header, std::uint8_t* out) {
  out[0] = header.version;
  out[1] = static_cast<std::uint8_t>(header.type);
  std::copy(header.connID.bytes.begin(), header.connID.bytes.end(), out + 2);
  out[18] = static_cast<std::uint8_t>(header.seq >> 24);
  out[19] = static_cast<std::uint8_t>(header.seq >> 16);
  out[20] = static_cast<std::uint8_t>(header.seq >> 8);
  out[21] = static_cast<std::uint8_t>(header.seq);
}

support::Bytes encode(const RelayFrameHeader& header, support::ByteView payload) {
  support::Bytes frame(headerSize + payload.size());
  encodeHeader(header, frame.data());
  std::copy(payload.begin(), payload.end(), frame.begin() + headerSize);
  return frame;
}

support::Bytes encodeInPlace(const RelayFrameHeader& header, support::Bytes&& payload) {
  support::Bytes frame = std::move(payload);
  // Inserting at the front shifts the payload up by 22 bytes within its buffer; with less spare
  // capacity than that the vector reallocates, and the bytes come out the same.
  frame.insert(frame.begin(), headerSize, std::uint8_t{0});
  encodeHeader(header, frame.data());
  return frame;
}

std::variant<RelayFrameView, RelayFrameError> decodeView(support::ByteView frame) {
  // Has to come first: the reads below reach index 21.
  if (frame.size() < headerSize) return RelayFrameError::tooShort;
  if (frame[0] != RelayFrameHeader::currentVersion) return RelayFrameError::unsupportedVersion;
  const auto type = relayFrameTypeFromRaw(frame[1]);
  if (!type) return RelayFrameError::invalidType;
  RelayFrameHeader header;
  header.version = frame[0];
  header.type = *type;
  std::copy(frame.begin() + 2, frame.begin() + 18, header.connID.bytes.begin());
  header.seq = (std::uint32_t{frame[18]} << 24) | (std::uint32_t{frame[19]} << 16) | (std::uint32_t{frame[20]} << 8) |
               std::uint32_t{frame[21]};
  return RelayFrameView{header, frame.subspan(headerSize)};
}

std::variant<DecodedRelayFrame, RelayFrameError> decode(support::ByteView frame) {
  auto result = decodeView(frame);
  if (const auto* error = std::get_if<RelayFrameError>(&result)) return *error;
  const auto& view = std::get<RelayFrameView>(result);
  return DecodedRelayFrame{view.header, support::Bytes(view.payload.begin(), view.payload.end())};
}

}  // namespace RelayFrame

SeqGapEvent SeqGapDetector::observe(std::uint32_t seq) {
  if (!lastSeq) {
    lastSeq = seq;
    return SeqGapEventInOrder{};
  }
  const std::uint32_t last = *lastSeq;
  // Unsigned arithmetic wraps: `ahead` is how far `seq` lies past the last
  // number going up, modulo 2^32.
  const std::uint32_t ahead = seq - last;
  constexpr std::uint32_t kHalfWay = std::uint32_t{1} << 31;
  // With 10 as the last number, 8 gives 4294967294, past half way, so it is a duplicate and
  // lastSeq stays 10.
  if (ahead == 0 || ahead >= kHalfWay) return SeqGapEventDuplicate{};
  lastSeq = seq;
  if (ahead == 1) return SeqGapEventInOrder{};
  // After 4294967294, a 1 is 3 ahead and the gap runs from 4294967295 to 0.
  return SeqGapEventGap{last + 1, seq - 1};
}

}  // namespace varn::pairing
