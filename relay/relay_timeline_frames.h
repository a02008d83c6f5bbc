#pragma once
// The two framing layers below a timeline stream.
//
// Fragments (`RelayTimelineAssembler`): a payload of 1 to 1,048,576 bytes is
// cut into fragments of one flag byte (1 on the last, 0 on every other) and
// up to 65,536 payload bytes; every fragment but the last carries exactly
// 65,536. Each fragment is one event of the stream, sealed under its own
// sequence number. The device side puts them back together in sequence
// order; all checks run before anything changes, so a failed `append`
// leaves the assembler untouched.
//
// Event-stream blocks (`TimelineEventFrame`), fed one byte at a time:
//
//   id: <sequence, decimal, not 0>\n
//   data: <sealed fragment, standard base64, 1 to 131,072 bytes decoded>\n
//   \n
//
// A block whose first byte is ":" is a comment and is skipped whole; the
// exact 14 bytes "event: reset\n\n" are the relay's reset (`responseStatus`
// 409); lines end with a single line feed (a carriage return is an ordinary
// byte); a block may hold at most 184,320 bytes. Anything else is
// `invalidResponse`.
//
// Values with state, one per watched stream; not shared between tasks.

#include <cstdint>
#include <optional>
#include <vector>

#include "support/bytes.h"

namespace varn::relay {

class RelayTimelineAssembler {
 public:
  static constexpr std::size_t chunkBytes = 65'536;
  static constexpr std::size_t maxChangeBytes = 1'048'576;

  // The fragments of `payload`; `invalidResponse` for an empty payload or
  // one over 1,048,576 bytes.
  static std::vector<support::Bytes> fragments(support::ByteView payload);

  // `sequence`: the last fragment accepted before (the watch's `after`).
  explicit RelayTimelineAssembler(std::uint64_t sequence = 0) : sequence_(sequence) {}

  // Accepts the fragment numbered `sequence` (which must be the next one);
  // the whole payload once its final fragment arrived.
  std::optional<support::Bytes> append(support::ByteView fragment, std::uint64_t sequence);

  std::uint64_t sequence() const { return sequence_; }
  std::size_t pendingBytes() const { return pending_.size(); }

 private:
  std::uint64_t sequence_;
  support::Bytes pending_;
};

struct TimelineEventRecord {
  std::uint64_t sequence = 0;
  support::Bytes bytes;  // the sealed fragment
  friend bool operator==(const TimelineEventRecord&, const TimelineEventRecord&) = default;
};

class TimelineEventFrame {
 public:
  static constexpr std::size_t maxBlockBytes = 184'320;
  static constexpr std::size_t maxRecordBytes = 131'072;

  // A record when `byte` completed a record block.
  std::optional<TimelineEventRecord> append(std::uint8_t byte);
  // The same for every byte of `bytes`, in order (a line at a time, with the
  // same outcome), collecting the records; stops at the first failure (the
  // records before it are lost with it).
  std::vector<TimelineEventRecord> append(support::ByteView bytes);

  std::size_t bufferedBytes() const { return buffer_.size(); }

 private:
  static std::optional<TimelineEventRecord> parseBlock(const support::Bytes& block);

  support::Bytes buffer_;
};

}  // namespace varn::relay
