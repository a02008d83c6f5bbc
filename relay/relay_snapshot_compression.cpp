/*
 * Wraps a reply body in a compressed form on the way out and unwraps it on the way in, and splits
 * a stream frame into index and payload. Both directions take their size limit from the lane and
 * fall back to a plain copy of the input, so a caller handles compressed and plain bodies alike.
 * Lengths and indexes are read by bigEndianWord, which checks no bounds, so its callers test the
 * size first.
 */
#include "relay/relay_snapshot_compression.h"

#include <array>
#include <cstring>

#include "lzfse/lzfse.h"
#include "relay/relay_transport_error.h"

namespace varn::relay {

namespace {

constexpr std::array<std::uint8_t, 4> header = {'V', 'T', 'Z', 0x01};
constexpr std::size_t framingBytes = 8;

std::uint32_t bigEndianWord(support::ByteView data, std::size_t offset) {
  return static_cast<std::uint32_t>(data[offset]) << 24 | static_cast<std::uint32_t>(data[offset + 1]) << 16 |
         static_cast<std::uint32_t>(data[offset + 2]) << 8 | static_cast<std::uint32_t>(data[offset + 3]);
}

}  // namespace

support::Bytes RelaySnapshotCompression::encode(support::ByteView body, RelayReadLane lane) {
  const support::Bytes unchanged(body.begin(), body.end());
  // The lower bound also keeps the subtraction below from wrapping: 9 bytes leave room for 1.
  if (body.size() <= framingBytes || body.size() > compressionLimit(lane)) return unchanged;
  // Room for a stream of at most length - 8 bytes; only a shorter one helps.
  const std::size_t room = body.size() - framingBytes;
  std::optional<support::Bytes> stream = lzfse::compressWithin(body, room);
  // For 100 bytes room is 92: a 92-byte stream would gain nothing, one of 91 gives 99 in all.
  if (!stream || stream->size() >= room) return unchanged;
  support::Bytes out(header.begin(), header.end());
  const auto length = static_cast<std::uint32_t>(body.size());
  // Most significant byte first: 70,000 is written as 00 01 11 70.
  for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(length >> shift));
  out.insert(out.end(), stream->begin(), stream->end());
  return out;
}

support::Bytes RelaySnapshotCompression::decodeIfPresent(support::ByteView body, RelayReadLane lane) {
  if (body.size() < header.size() || std::memcmp(body.data(), header.data(), header.size()) != 0) {
    return support::Bytes(body.begin(), body.end());
  }
  if (body.size() <= framingBytes) raise(RelayTransportError::invalidResponse);
  const std::size_t length = bigEndianWord(body, 4);
  // Tested before decompressing, because the declared length sizes the output.
  if (length > compressionLimit(lane) || body.size() >= length) raise(RelayTransportError::invalidResponse);
  support::Bytes out;
  try {
    // One byte of room past the declared length tells a stream that expands
    // beyond it from one that matches it.
    out = lzfse::decompress(body.subspan(framingBytes), length + 1);
  } catch (const support::Error&) {
    raise(RelayTransportError::invalidResponse);
  }
  if (out.size() != length) raise(RelayTransportError::invalidResponse);
  return out;
}

RelayStreamChunk RelayStreamChunk::decode(support::ByteView frame) {
  if (frame.size() < headerBytes + 1) support::raise(DecodeError::missingPayload);
  if (frame.size() > maximumFrameBytes) support::raise(DecodeError::payloadTooLarge);
  return RelayStreamChunk{bigEndianWord(frame, 0), support::Bytes(frame.begin() + headerBytes, frame.end())};
}

}  // namespace varn::relay
