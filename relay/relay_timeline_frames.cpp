/*
 * Turns event-stream bytes into sealed records, and opened fragments back into payloads.
 * `TimelineEventFrame` buffers bytes until a blank line ends a block, then parses it; once opened,
 * a record's bytes go to `RelayTimelineAssembler`, which joins fragments in sequence order. Both
 * keep unfinished input between calls, so input must arrive in order.
 */
#include "relay/relay_timeline_frames.h"

#include <algorithm>
#include <string_view>

#include "relay/detail/event_blocks.h"
#include "relay/detail/flagged_parts.h"
#include "relay/detail/relay_text.h"
#include "relay/relay_transport_error.h"
#include "support/base64.h"

namespace varn::relay {

// The helpers in `detail` work with their own constants; the build stops if those part from the
// public ones.
static_assert(RelayTimelineAssembler::chunkBytes == detail::flaggedChunkBytes &&
              RelayTimelineAssembler::maxChangeBytes == detail::flaggedMaxPayloadBytes);

std::vector<support::Bytes> RelayTimelineAssembler::fragments(support::ByteView payload) {
  return detail::splitFlagged(payload);
}

std::optional<support::Bytes> RelayTimelineAssembler::append(support::ByteView fragment, std::uint64_t sequence) {
  // At the top of the range `sequence_ + 1` would wrap to 0 and let a fragment numbered 0 pass.
  if (sequence_ == UINT64_MAX || sequence != sequence_ + 1) raise(RelayTransportError::invalidResponse);
  const bool final = detail::checkFlaggedPart(fragment, pending_.size());
  sequence_ = sequence;
  pending_.insert(pending_.end(), fragment.begin() + 1, fragment.end());
  if (!final) return std::nullopt;
  // Leaves `pending_` empty for the next payload, while `sequence_` runs on across payloads.
  return std::exchange(pending_, {});
}

namespace {

constexpr std::string_view resetBlock = "event: reset\n\n";
constexpr std::string_view idPrefix = "id: ";
constexpr std::string_view dataPrefix = "data: ";

}  // namespace

std::optional<TimelineEventRecord> TimelineEventFrame::append(std::uint8_t byte) {
  const std::optional<support::Bytes> block = detail::appendToBlock(buffer_, byte, maxBlockBytes);
  if (!block) return std::nullopt;
  return parseBlock(*block);
}

std::optional<TimelineEventRecord> TimelineEventFrame::parseBlock(const support::Bytes& block) {
  const std::string_view text(reinterpret_cast<const char*>(block.data()), block.size());
  if (text.front() == ':') return std::nullopt;
  if (text == resetBlock) raiseStatus(409);

  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Empty lines are passed over, so the blank line that ends the block is not counted: "id:
    // 7\ndata: AQI=\n\n" gives two lines, sequence 7 and the bytes 1 and 2.
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() != 2 || !lines[0].starts_with(idPrefix) || !lines[1].starts_with(dataPrefix)) {
    raise(RelayTransportError::invalidResponse);
  }
  // Invalid UTF-8 would fail both parses below: neither accepts a non-ASCII byte.
  const auto sequence = detail::parseUnsignedDecimal(lines[0].substr(idPrefix.size()));
  if (!sequence || *sequence == 0) raise(RelayTransportError::invalidResponse);
  auto bytes = support::base64Decode(lines[1].substr(dataPrefix.size()));
  if (!bytes || bytes->empty() || bytes->size() > maxRecordBytes) raise(RelayTransportError::invalidResponse);
  return TimelineEventRecord{*sequence, std::move(*bytes)};
}

// The same as one byte at a time, taken a line at a time.
std::vector<TimelineEventRecord> TimelineEventFrame::append(support::ByteView bytes) {
  std::vector<TimelineEventRecord> records;
  const std::uint8_t* next = bytes.data();
  const std::uint8_t* const end = bytes.data() + bytes.size();
  while (next != end) {
    const std::uint8_t* newline = std::find(next, end, static_cast<std::uint8_t>('\n'));
    const std::uint8_t* const stop = newline == end ? end : newline + 1;
    if (buffer_.size() + static_cast<std::size_t>(stop - next) > maxBlockBytes) {
      buffer_.clear();
      raise(RelayTransportError::invalidResponse);
    }
    buffer_.insert(buffer_.end(), next, stop);
    next = stop;
    // The first of the two line feeds may have come with an earlier call, so the test looks at the
    // buffer and not at `bytes`.
    if (newline == end || buffer_.size() < 2 || buffer_[buffer_.size() - 2] != '\n') continue;
    // Emptied before parsing, so a block that raises does not stay in the buffer.
    const support::Bytes block = std::exchange(buffer_, {});
    if (auto record = parseBlock(block)) records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace varn::relay
