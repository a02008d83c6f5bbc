#include "relay/fuzz/decoders.h"

#include <stdexcept>

#include "relay/relay_ciphers.h"
#include "relay/relay_host_directory.h"
#include "relay/relay_operation_wire.h"
#include "relay/relay_pairing_handshake.h"
#include "relay/relay_presence_frame.h"
#include "relay/relay_read_lane.h"
#include "relay/relay_snapshot_compression.h"
#include "relay/relay_terminal_replies.h"
#include "relay/relay_timeline_bootstrap_impl.h"
#include "relay/relay_timeline_frames.h"
#include "relay/relay_timeline_stream.h"
#include "relay/relay_transport_error.h"
#include "support/json_codec.h"

namespace varn::relay::fuzzing {

namespace {

using support::Bytes;
using support::ByteView;

// The input cut into parts by one-byte lengths (a part of 0 to 255 bytes
// each); the rest of the input when a length runs past it.
std::vector<ByteView> parts(ByteView data) {
  std::vector<ByteView> out;
  while (!data.empty()) {
    const std::size_t length = std::min<std::size_t>(data[0], data.size() - 1);
    out.push_back(data.subspan(1, length));
    data = data.subspan(1 + length);
  }
  return out;
}

void timelineFeed(ByteView data) {
  // Whole and a byte at a time: the same records, or the same failure.
  std::vector<TimelineEventRecord> whole;
  bool wholeFailed = false;
  try {
    TimelineEventFrame frame;
    whole = frame.append(data);
  } catch (const RelayError&) {
    wholeFailed = true;
  }
  std::vector<TimelineEventRecord> single;
  bool singleFailed = false;
  try {
    TimelineEventFrame frame;
    for (const std::uint8_t byte : data) {
      if (auto record = frame.append(byte)) single.push_back(std::move(*record));
    }
  } catch (const RelayError&) {
    singleFailed = true;
  }
  if (wholeFailed != singleFailed || (!wholeFailed && whole != single)) {
    throw std::logic_error("the event stream parses differently whole and byte by byte");
  }
  // Reassembly of what the records carry.
  RelayTimelineAssembler assembler;
  for (const auto& record : single) {
    try {
      assembler.append(record.bytes, record.sequence);
    } catch (const RelayError&) {
    }
  }
}

struct AnyPermissions {
  std::string agentID;
  support::Date at{};
  static auto jsonFields() {
    return support::FieldTable{support::field("agentID", &AnyPermissions::agentID), support::field("at", &AnyPermissions::at)};
  }
};

}  // namespace

void decode(ByteView input) {
  if (input.empty()) return;
  const std::uint8_t selector = input[0];
  const ByteView data = input.subspan(1);
  try {
    switch (selector % 12) {
      case 0: {
        const std::uint32_t first = data.empty() ? 0 : data[0] % 130;
        const std::uint32_t last = data.size() < 2 ? first : data[1] % 130;
        decodeOperationEvents(data.size() < 2 ? ByteView{} : data.subspan(2), first, last);
        break;
      }
      case 1:
        RelayOperationUpload::decode(data);
        break;
      case 2:
        timelineFeed(data);
        break;
      case 3: {
        PresenceFrame frame;
        for (const std::uint8_t byte : data) frame.append(byte);
        break;
      }
      case 4: {
        RelayTerminalReplyAssembler assembler;
        for (const ByteView part : parts(data)) assembler.append(part);
        break;
      }
      case 5: {
        const auto lane = allReadLanes[data.empty() ? 0 : data[0] % allReadLanes.size()];
        const ByteView body = data.empty() ? data : data.subspan(1);
        const Bytes decoded = RelaySnapshotCompression::decodeIfPresent(body, lane);
        if (decoded.size() > compressionLimit(lane) && decoded.size() != body.size()) {
          throw std::logic_error("a decompressed body past its lane's limit");
        }
        break;
      }
      case 6:
        RelayStreamChunk::decode(data);
        break;
      case 7:
        RelayHostDirectoryRequest::decodeIfPresent(data);
        break;
      case 8:
        RelayTimelinePermissionFrame<AnyPermissions>::decodeIfPresent(data);
        break;
      case 9:
        RelayPairingHandshake::ActivationEnvelope::parse(data);
        RelayPairingHandshake::publicKey(data);
        break;
      case 10:
        RelayTimelineStream::retainedIDs(support::toString(data));
        break;
      case 11: {
        // A sealed message opened under a fixed key: refused, never crashed.
        const RelayReadCipher cipher(Bytes(32, 7), "c", "d", "f", RelayReadLane::pairing);
        RelayPairingHandshake::open(data, cipher, support::Uuid{});
        break;
      }
    }
  } catch (const RelayError&) {
  } catch (const support::DecodeError&) {
  } catch (const support::Error& e) {
    if (!e.as<RelayStreamChunk::DecodeError>()) throw std::logic_error(std::string("unexpected error: ") + e.what());
  }
}

}  // namespace varn::relay::fuzzing
