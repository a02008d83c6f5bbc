/*
 * Turns operation events and upload descriptions into big-endian bytes and back. Both directions
 * of the event batch apply the same bounds, but the sequence numbers stay outside the bytes, so
 * the decoder must be told the range. Bad input to `encodeOperationEvents` or `describe` raises
 * `invalidConfiguration`, bad received bytes raise `invalidResponse`. For an upload, `describe`
 * fixes length and digest, `part` cuts the payload and `matches` checks the joined result.
 */
#include "relay/relay_operation_wire.h"

#include "crypto/key_agreement.h"
#include "relay/relay_transport_error.h"

namespace varn::relay {

namespace {

// Shares the word with the length: lengths end at 32,768, far below bit 31, so the two cannot
// collide.
constexpr std::uint32_t terminalBit = 0x8000'0000u;
constexpr std::size_t maximumBatchBytes = operationMaximumBatch * (4 + operationMaximumCiphertextBytes);

void putWord(support::Bytes& out, std::uint32_t word) {
  out.push_back(static_cast<std::uint8_t>(word >> 24));
  out.push_back(static_cast<std::uint8_t>(word >> 16));
  out.push_back(static_cast<std::uint8_t>(word >> 8));
  out.push_back(static_cast<std::uint8_t>(word));
}

// Does no bounds check; callers first make sure that four bytes remain at `offset`.
std::uint32_t wordAt(support::ByteView data, std::size_t offset) {
  return static_cast<std::uint32_t>(data[offset]) << 24 | static_cast<std::uint32_t>(data[offset + 1]) << 16 |
         static_cast<std::uint32_t>(data[offset + 2]) << 8 | static_cast<std::uint32_t>(data[offset + 3]);
}

}  // namespace

support::Bytes encodeOperationEvents(const std::vector<RelayOperationEvent>& events) {
  const auto invalid = [] { raise(RelayTransportError::invalidConfiguration); };
  if (events.empty() || events.size() > operationMaximumBatch) invalid();
  const std::uint32_t first = events.front().sequence;
  if (first > operationMaximumSequence) invalid();
  support::Bytes body;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& event = events[i];
    // A batch starting at 126 can hold two events at most: a third would need 128.
    if (event.sequence != first + i || event.sequence > operationMaximumSequence) invalid();
    if (event.ciphertext.empty() || event.ciphertext.size() > operationMaximumCiphertextBytes) invalid();
    if (event.terminal && i + 1 != events.size()) invalid();
    // A terminal event of 5 bytes gets the word 0x80000005, a non-terminal one 0x00000005.
    putWord(body, static_cast<std::uint32_t>(event.ciphertext.size()) | (event.terminal ? terminalBit : 0));
    body.insert(body.end(), event.ciphertext.begin(), event.ciphertext.end());
  }
  return body;
}

std::vector<RelayOperationEvent> decodeOperationEvents(support::ByteView data, std::uint32_t first,
                                                       std::uint32_t last) {
  const auto invalid = [] { raise(RelayTransportError::invalidResponse); };
  // Testing the order first keeps the unsigned `last - first` from wrapping. Records 3 to 10
  // differ by 7 and pass, 3 to 11 differ by 8 and fail.
  if (first > last || last > operationMaximumSequence || last - first >= operationMaximumBatch) invalid();
  if (data.size() > maximumBatchBytes) invalid();
  std::vector<RelayOperationEvent> events;
  std::size_t offset = 0;
  for (std::uint32_t sequence = first; sequence <= last; ++sequence) {
    if (data.size() - offset < 4) invalid();
    const std::uint32_t word = wordAt(data, offset);
    offset += 4;
    const std::size_t length = word & ~terminalBit;
    const bool terminal = (word & terminalBit) != 0;
    // The length is compared with the bytes left, before anything is copied. `offset` stays at or
    // below the data size, so the subtraction cannot wrap.
    if (length == 0 || length > operationMaximumCiphertextBytes || length > data.size() - offset) invalid();
    if (terminal && sequence != last) invalid();
    events.push_back(RelayOperationEvent{sequence, terminal,
                                         support::Bytes(data.begin() + static_cast<std::ptrdiff_t>(offset),
                                                        data.begin() + static_cast<std::ptrdiff_t>(offset + length))});
    offset += length;
  }
  if (offset != data.size()) invalid();
  return events;
}

RelayOperationUpload RelayOperationUpload::describe(support::ByteView payload) {
  if (payload.empty() || static_cast<std::int64_t>(payload.size()) > operationMaximumUploadBytes) {
    raise(RelayTransportError::invalidConfiguration);
  }
  return RelayOperationUpload{static_cast<std::int64_t>(payload.size()), crypto::sha256(payload)};
}

RelayOperationUpload RelayOperationUpload::decode(support::ByteView encoded) {
  if (encoded.size() != encodedBytes) raise(RelayTransportError::invalidResponse);
  const std::int64_t length = wordAt(encoded, 0);
  if (length < 1 || length > operationMaximumUploadBytes) raise(RelayTransportError::invalidResponse);
  return RelayOperationUpload{length, support::Bytes(encoded.begin() + 4, encoded.end())};
}

support::Bytes RelayOperationUpload::encode() const {
  support::Bytes out;
  out.reserve(encodedBytes);
  // The cast loses nothing for values made by `describe` or `decode`, which cap the length at 32
  // MiB.
  putWord(out, static_cast<std::uint32_t>(byteCount));
  out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

std::int64_t RelayOperationUpload::partCount() const {
  // Rounds up: 262,144 bytes give 1 part, 262,145 give 2.
  return (byteCount + operationUploadPartBytes - 1) / operationUploadPartBytes;
}

support::ByteView RelayOperationUpload::part(std::int64_t index, support::ByteView payload) {
  // Part 1 of 300,000 bytes runs from 262,144 to 300,000, so it has 37,856 bytes. A start past the
  // payload's end would make `end - start` wrap, hence the limit on the index.
  const auto start = static_cast<std::size_t>(index * operationUploadPartBytes);
  const auto end = std::min(payload.size(), start + static_cast<std::size_t>(operationUploadPartBytes));
  return payload.subspan(start, end - start);
}

bool RelayOperationUpload::matches(support::ByteView joined) const {
  // Comparing sizes first spares hashing data of the wrong length.
  return static_cast<std::int64_t>(joined.size()) == byteCount && crypto::sha256(joined) == digest;
}

}  // namespace varn::relay
