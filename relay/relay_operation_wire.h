#pragma once
// The byte formats of the operation channel (big-endian throughout).
//
// Event batch: 1 to 8 records in sequence order, each a 4-byte word (bit 31
// the terminal flag, bits 0 to 30 the ciphertext length L, 1 to 32,768)
// followed by the L ciphertext bytes. The batch carries neither a count nor
// sequence numbers: the publish path or the "X-Varn-Sequence" header gives
// the first one, later records count up by one. Sequences run 0 to 127; only
// the last record may be terminal.
//
// Upload manifest (36 bytes, sealed as a whole): the plaintext request's
// length (4 bytes, 1 to 33,554,432) and its SHA-256 (32 bytes). Part i of a
// request holds its bytes i * 262,144 up to the smaller of (i + 1) * 262,144
// and the length: 1 to 128 parts, every part but the last full.
//
// Pure functions and values; thread-safe.

#include <cstdint>
#include <vector>

#include "support/bytes.h"

namespace varn::relay {

inline constexpr std::size_t operationMaximumBatch = 8;
inline constexpr std::int64_t operationMaximumUploadBytes = 33'554'432;
inline constexpr std::uint32_t operationMaximumSequence = 127;
inline constexpr std::size_t operationMaximumCiphertextBytes = 32'768;
inline constexpr std::int64_t operationUploadPartBytes = 262'144;

struct RelayOperationEvent {
  std::uint32_t sequence = 0;
  bool terminal = false;
  support::Bytes ciphertext;  // sealed with the same sequence and terminal flag
  friend bool operator==(const RelayOperationEvent&, const RelayOperationEvent&) = default;
};

// `invalidConfiguration` unless: 1 to 8 events, consecutive sequences starting
// at most at 127 and ending at most at 127, ciphertexts of 1 to 32,768 bytes,
// a terminal flag on no event but the last.
support::Bytes encodeOperationEvents(const std::vector<RelayOperationEvent>& events);

// The records numbered `first` to `last`; `invalidResponse` unless first <=
// last <= 127, last - first <= 7, the data is at most 262,176 bytes and holds
// exactly those records (a terminal bit only on `last`, nothing after it).
std::vector<RelayOperationEvent> decodeOperationEvents(support::ByteView data, std::uint32_t first, std::uint32_t last);

struct RelayOperationUpload {
  static constexpr std::size_t encodedBytes = 36;

  std::int64_t byteCount = 0;
  support::Bytes digest;  // SHA-256 of the plaintext request

  // Describes a request; `invalidConfiguration` for 0 bytes or more than 32 MiB.
  static RelayOperationUpload describe(support::ByteView payload);
  // Reads an opened manifest; `invalidResponse` unless 36 bytes with a length
  // of 1 to 32 MiB.
  static RelayOperationUpload decode(support::ByteView encoded);

  support::Bytes encode() const;
  std::int64_t partCount() const;
  // Part `index` of `payload` (an index below the payload's part count).
  static support::ByteView part(std::int64_t index, support::ByteView payload);
  // True when `joined` has the described length and digest.
  bool matches(support::ByteView joined) const;

  friend bool operator==(const RelayOperationUpload&, const RelayOperationUpload&) = default;
};

}  // namespace varn::relay
