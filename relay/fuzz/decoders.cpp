/*
 * Runs one decoder or property check per fuzz input. The first byte picks the case in decode() and
 * the remaining bytes are that case's data, from which some cases take further choices such as a
 * lane, a position or a flag. Several cases only exercise a decoder, while others compare two ways
 * of reading the same bytes or write a decoded value back and read it again. Expected refusals are
 * swallowed at the end of decode(), whereas a std::logic_error raised for a disagreement passes
 * through its handlers.
 */
#include "relay/fuzz/decoders.h"

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "relay/detail/relay_text.h"
#include "relay/relay_ciphers.h"
#include "relay/relay_host_directory.h"
#include "relay/relay_operation_wire.h"
#include "relay/relay_pairing_handshake.h"
#include "relay/relay_pairing_status.h"
#include "relay/relay_presence.h"
#include "relay/relay_presence_frame.h"
#include "relay/relay_read_lane.h"
#include "relay/relay_snapshot_compression.h"
#include "relay/relay_terminal_channel.h"
#include "relay/relay_terminal_replies.h"
#include "relay/relay_timeline_bootstrap_impl.h"
#include "relay/relay_timeline_frames.h"
#include "relay/relay_timeline_stream.h"
#include "relay/relay_transport_error.h"
#include "support/json_codec.h"
#include "support/tests/fuzz_property.h"

namespace varn::relay::fuzzing {

namespace {

using support::Bytes;
using support::ByteView;
using support::testing::require;

// The input cut into parts by one-byte lengths (a part of 0 to 255 bytes
// each); the rest of the input when a length runs past it.
std::vector<ByteView> parts(ByteView data) {
  std::vector<ByteView> out;
  while (!data.empty()) {
    // The length is capped at the bytes after it, so 05 41 42 gives one part of two bytes. The
    // length byte itself is consumed even when it is zero, which makes the loop end.
    const std::size_t length = std::min<std::size_t>(data[0], data.size() - 1);
    out.push_back(data.subspan(1, length));
    data = data.subspan(1 + length);
  }
  return out;
}

void timelineFeed(ByteView data) {
  // Whole and a byte at a time: the same records, or the same failure.
  std::vector<TimelineEventRecord> whole;
  // Kept apart from the records, since an empty list is also a valid result of a feed that
  // succeeded.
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
  // Records are compared only when both feeds succeeded: after a failure, single may still hold
  // those completed before the fault, while whole was never assigned.
  if (wholeFailed != singleFailed || (!wholeFailed && whole != single)) {
    throw std::logic_error("the event stream parses differently whole and byte by byte");
  }
  // Reassembly of what the records carry.
  RelayTimelineAssembler assembler;
  // One assembler takes the records in order, and each append has its own try, so a refused record
  // does not keep the later ones from being tried. Records gathered before a failed feed are used
  // too.
  for (const auto& record : single) {
    try {
      assembler.append(record.bytes, record.sequence);
    } catch (const RelayError&) {
    }
  }
}

// The payload type permissionFrame() puts into the frame template; its date is the field whose
// digits may change on the first rewrite.
struct AnyPermissions {
  std::string agentID;
  support::Date at{};
  static auto jsonFields() {
    return support::FieldTable{support::field("agentID", &AnyPermissions::agentID), support::field("at", &AnyPermissions::at)};
  }
};

// --- the Mac's terminal socket ---

// A notice as the relay writes it.
struct TerminalNoticeForm {
  std::string event;
  support::Uuid id;
  // Both this and the fingerprint stay empty in a close notice.
  std::optional<std::string> device;
  std::optional<std::string> fingerprint;
  static auto jsonFields() {
    return support::FieldTable{support::field("event", &TerminalNoticeForm::event),
                               support::field("id", &TerminalNoticeForm::id),
                               support::field("device", &TerminalNoticeForm::device),
                               support::field("fingerprint", &TerminalNoticeForm::fingerprint)};
  }
};

// The message the relay would send for an event.
Bytes terminalMessageOf(const RelayTerminalChannel::Event& event) {
  if (const auto* frame = std::get_if<RelayTerminalChannel::EventFrame>(&event)) {
    // The id in lower case is followed directly by the ciphertext, with no separator, so a reader
    // depends on the id's fixed length.
    Bytes message = support::toBytes(detail::lowerUuid(frame->id));
    message.insert(message.end(), frame->ciphertext.begin(), frame->ciphertext.end());
    return message;
  }
  if (const auto* open = std::get_if<RelayTerminalChannel::EventOpen>(&event)) {
    const TerminalNoticeForm notice{"open", open->id, open->device, open->fingerprint};
    return support::toBytes(support::encodeJsonText(notice));
  }
  // std::get throws if the event is neither of the kinds handled above nor a close.
  const auto& close = std::get<RelayTerminalChannel::EventClose>(event);
  return support::toBytes(support::encodeJsonText(TerminalNoticeForm{"close", close.id, {}, {}}));
}

// The first byte's low bit says whether the message is text.
void terminalMessage(ByteView data) {
  // Empty input counts as a binary message without bytes.
  const bool text = !data.empty() && (data[0] & 1) != 0;
  const ByteView message = data.empty() ? data : data.subspan(1);
  RelayTerminalChannel::Event event;
  try {
    event = RelayTerminalChannel::decodeKivMessage(message, text);
  } catch (const RelayError& e) {
    require(e.kind() == RelayTransportError::invalidResponse, "a terminal message refused with another relay error");
    return;
  } catch (const support::DecodeError&) {
    // Binary messages are not JSON, so a JSON failure is an accepted refusal for text alone.
    require(text, "a binary terminal message refused as JSON");
    return;
  }
  // Text must give a notice and binary a frame, so exactly one of the two conditions holds.
  require(text != std::holds_alternative<RelayTerminalChannel::EventFrame>(event),
          "a terminal message read as the other kind");
  if (!text) {
    // The route read in either case, the frame untouched.
    Bytes lowered(message.begin(), message.end());
    // terminalMessageOf() writes the id in lower case, so the input's route is lowered before the
    // comparison. The loop relies on the decoder having accepted only messages of at least
    // routeBytes bytes.
    for (std::size_t i = 0; i < RelayTerminalChannel::routeBytes; ++i) {
      if (lowered[i] >= 'A' && lowered[i] <= 'Z') lowered[i] = static_cast<std::uint8_t>(lowered[i] - 'A' + 'a');
    }
    require(terminalMessageOf(event) == lowered, "a routed frame does not re-encode to its message");
  }
  // Compared as events and not as text, because the same notice can be spelled with other spacing
  // or key order in JSON.
  require(RelayTerminalChannel::decodeKivMessage(terminalMessageOf(event), text) == event,
          "a terminal event does not survive its own message");
}

// --- the channel ciphers ---

// One cipher behind one shape: a message's place is a position and a flag
// (an ordinal and direction, a sequence and journal, ...), each pair its own
// authenticated data.
struct CipherCase {
  // Takes the plaintext, the position and the flag; open takes the same place with the sealed
  // bytes.
  std::function<Bytes(ByteView, std::uint64_t, bool)> seal;
  std::function<Bytes(ByteView, std::uint64_t, bool)> open;
  // False for the terminal cipher, whose seal must refuse an empty plaintext; cipherRoundTrip()
  // checks both the refusal and its error.
  bool sealsEmpty = true;
};

const support::Uuid& fixedUuid() {
  // Parsed once and the same on every run, so an input gives repeatable associated data. The
  // dereference needs the literal to stay a valid UUID.
  static const support::Uuid id = *support::Uuid::parse("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  return id;
}

support::Uuid uuidAt(std::uint64_t position) {
  support::Uuid id = fixedUuid();
  // The position replaces the last eight bytes, lowest byte first: 258 puts 02 in byte 8 and 01 in
  // byte 9. Different positions therefore give different ids.
  for (std::size_t i = 0; i < 8; ++i) id.bytes[8 + i] = static_cast<std::uint8_t>(position >> (8 * i));
  return id;
}

CipherCase cipherCase(std::uint8_t which) {
  const Bytes key(32, 0x5a);
  // Uses the low two bits, while cipherRoundTrip() takes the flag from the next one: 6 selects
  // case 2 with the flag set.
  switch (which % 4) {
    case 0: {
      // The returned functions capture the cipher by value, here and in the other cases, because
      // this local ends with the call.
      const RelayOperationCipher cipher(key, "connector", "device", "fingerprint", fixedUuid());
      // A part (index and count) or an event (sequence), both through the
      // purpose-taking open.
      return {[cipher](ByteView plaintext, std::uint64_t position, bool event) {
                // Positions come from one input byte, plus one at most, so narrowing to 32 bits
                // loses nothing.
                const auto sequence = static_cast<std::uint32_t>(position);
                return event ? cipher.sealEvent(plaintext, sequence, false)
                             : cipher.sealPart(plaintext, sequence, std::int64_t{sequence} + 1);
              },
              [cipher](ByteView sealed, std::uint64_t position, bool event) {
                const auto sequence = static_cast<std::uint32_t>(position);
                return event ? cipher.openEvent(sealed, sequence, false)
                             : cipher.openPart(sealed, sequence, std::int64_t{sequence} + 1);
              }};
    }
    case 1: {
      const RelayTerminalCipher cipher(key, "connector", "device", "fingerprint", fixedUuid());
      auto direction = [](bool response) {
        return response ? RelayTerminalCipher::Direction::response : RelayTerminalCipher::Direction::request;
      };
      return {[cipher, direction](ByteView plaintext, std::uint64_t ordinal, bool response) {
                return cipher.seal(plaintext, ordinal, direction(response));
              },
              [cipher, direction](ByteView sealed, std::uint64_t ordinal, bool response) {
                return cipher.open(sealed, ordinal, direction(response));
              },
              false};
    }
    case 2: {
      // The journal is fixed when this cipher is constructed, so the flag chooses between two
      // ciphers instead of being passed along.
      const RelayTimelineCipher timeline(key, "connector", "device", fixedUuid(), false);
      const RelayTimelineCipher home(key, "connector", "device", fixedUuid(), true);
      return {[timeline, home](ByteView plaintext, std::uint64_t sequence, bool homeJournal) {
                return (homeJournal ? home : timeline).seal(plaintext, sequence);
              },
              [timeline, home](ByteView sealed, std::uint64_t sequence, bool homeJournal) {
                return (homeJournal ? home : timeline).open(sealed, sequence);
              }};
    }
    default: {
      const RelayPayloadCipher cipher(key);
      auto direction = [](bool reply) {
        return reply ? RelayPayloadCipher::Direction::reply : RelayPayloadCipher::Direction::request;
      };
      return {[cipher, direction](ByteView plaintext, std::uint64_t operation, bool reply) {
                // This cipher is bound to an operation id, not a number, so the position is turned
                // into one.
                return cipher.seal(plaintext, uuidAt(operation), direction(reply));
              },
              [cipher, direction](ByteView sealed, std::uint64_t operation, bool reply) {
                return cipher.open(sealed, uuidAt(operation), direction(reply));
              }};
    }
  }
}

// The opened plaintext, or none when the cipher refused with its own error.
std::optional<Bytes> openedOrRefused(const CipherCase& cipher, ByteView sealed, std::uint64_t position, bool flag) {
  try {
    Bytes opened = cipher.open(sealed, position, flag);
    // Sealing adds a fixed number of bytes, so the plaintext's length follows from the sealed
    // length.
    require(opened.size() + sealOverheadBytes == sealed.size(), "an opened message of the wrong length");
    return opened;
  } catch (const RelayError& e) {
    // This is the one refusal accepted for any input, however short; it becomes an empty result.
    // The handler precedes the general one so that a relay error is judged by its kind.
    require(e.kind() == RelayTransportError::invalidCiphertext, "an open refused with another error");
  } catch (const support::Error&) {
    require(false, "an open failed with an error that is not the cipher's");
  }
  return std::nullopt;
}

// data: the cipher and flag, the position, then the bytes.
void cipherRoundTrip(ByteView data) {
  // Missing bytes read as zero: empty input still seals and opens an empty plaintext at position 0
  // with the first cipher.
  const std::uint8_t which = data.empty() ? 0 : data[0];
  const std::uint64_t position = data.size() < 2 ? 0 : data[1];
  const bool flag = (which & 4) != 0;
  const ByteView bytes = data.size() < 2 ? ByteView{} : data.subspan(2);
  const CipherCase cipher = cipherCase(which);

  // Arbitrary bytes: opened or refused; what opens is bound to its place.
  if (openedOrRefused(cipher, bytes, position, flag)) {
    // Position and flag are varied one at a time, so leaving either out of the authenticated data
    // would show.
    require(!openedOrRefused(cipher, bytes, position + 1, flag) && !openedOrRefused(cipher, bytes, position, !flag),
            "a message opened at two places");
  }

  // What the key seals opens back at its own place, and nowhere else.
  Bytes sealed;
  try {
    sealed = cipher.seal(bytes, position, flag);
  } catch (const RelayError& e) {
    // Passes only for an empty plaintext on a cipher marked as refusing it; a refusal of anything
    // else is a failure.
    require(!cipher.sealsEmpty && bytes.empty() && e.kind() == RelayTransportError::invalidResponse,
            "a seal refused a plaintext it takes");
    return;
  }
  // The converse of the handler above: a cipher marked as refusing empty plaintexts must not have
  // sealed one.
  require(cipher.sealsEmpty || !bytes.empty(), "a seal took an empty plaintext");
  require(sealed.size() == bytes.size() + sealOverheadBytes, "a sealed message of the wrong length");
  const auto opened = openedOrRefused(cipher, sealed, position, flag);
  require(opened && *opened == Bytes(bytes.begin(), bytes.end()), "a sealed message does not open to its plaintext");
  require(!openedOrRefused(cipher, sealed, position + 1, flag), "a sealed message opened at the next position");
  require(!openedOrRefused(cipher, sealed, position, !flag), "a sealed message opened under the other flag");
  Bytes changed = sealed;
  // Flips one bit at a place picked by the position. The modulo keeps it inside the message:
  // position 200 in 60 bytes changes byte 20.
  changed[position % changed.size()] ^= 0x01;
  require(!openedOrRefused(cipher, changed, position, flag), "a changed sealed message opened");
}

// --- presence reports ---

// A report as the relay writes it.
struct PresenceReportForm {
  std::string connector;
  // Three states in one field: true, false, and empty for a status that is unknown.
  std::optional<bool> online;
  static auto jsonFields() {
    return support::FieldTable{support::field("connector", &PresenceReportForm::connector),
                               support::field("online", &PresenceReportForm::online)};
  }
};

PresenceReportForm presenceFormOf(const std::string& connector, RelayHostStatus status) {
  // Unknown has to stay empty; written as false it would read back as a different status.
  if (status == RelayHostStatus::unknown) return {connector, std::nullopt};
  return {connector, status == RelayHostStatus::online};
}

std::optional<RelayPresence::Report> presenceEventOrRefused(std::string_view payload) {
  try {
    // Only a decode error counts as a refusal; other exceptions go on to the caller.
    return RelayPresence::decodeEvent(payload);
  } catch (const support::DecodeError&) {
    return std::nullopt;
  }
}

void presenceEvent(std::string_view payload) {
  const auto report = presenceEventOrRefused(payload);
  if (!report) return;
  // Reports are compared, not their text, since the incoming JSON may carry other spacing or key
  // order.
  const auto again = presenceEventOrRefused(support::encodeJsonText(presenceFormOf(report->connector, report->status)));
  require(again && again->connector == report->connector && again->status == report->status,
          "a presence event does not re-encode to itself");
}

void presenceSnapshot(std::string_view body) {
  // Empty means refused, which is distinct from an empty map for a snapshot that lists nothing.
  std::optional<std::map<std::string, RelayHostStatus>> statuses;
  try {
    statuses = RelayPresence::decodeSnapshot(body);
  } catch (const support::DecodeError&) {
  }
  // Whole, and element by element as events: the same statuses, or both refused.
  std::optional<std::map<std::string, RelayHostStatus>> elementwise;
  try {
    const support::Json json = support::parseJson(body);
    // JSON that is not an array leaves elementwise empty, so decodeSnapshot must have refused it
    // as well.
    if (json.is_array()) {
      elementwise.emplace();
      for (const auto& element : json) {
        // Each element is written out again and read as an event of its own. A connector listed
        // twice ends with its last status, and the snapshot decoder has to agree.
        const auto report = presenceEventOrRefused(support::writeJson(element));
        if (!report) {
          // One refused element refuses the snapshot; statuses gathered so far are dropped.
          elementwise.reset();
          break;
        }
        (*elementwise)[report->connector] = report->status;
      }
    }
  } catch (const support::DecodeError&) {
  }
  require(statuses == elementwise, "a snapshot reads differently whole and element by element");
  if (!statuses) return;
  std::vector<PresenceReportForm> forms;
  // The map has one entry per connector, so the rewritten snapshot is free of duplicates.
  for (const auto& [connector, status] : *statuses) forms.push_back(presenceFormOf(connector, status));
  require(RelayPresence::decodeSnapshot(support::encodeJsonText(forms)) == *statuses,
          "a snapshot does not re-encode to itself");
}

// data: 0 a snapshot body, 1 one event's payload, 2 an event stream.
void presenceReports(ByteView data) {
  const std::uint8_t kind = data.empty() ? 0 : data[0] % 3;
  const ByteView body = data.empty() ? data : data.subspan(1);
  if (kind == 0) return presenceSnapshot(support::toString(body));
  if (kind == 1) return presenceEvent(support::toString(body));
  // One frame takes the entire stream, because an event's bytes are spread over many append calls.
  PresenceFrame frame;
  for (const std::uint8_t byte : body) {
    std::optional<Bytes> payload;
    try {
      payload = frame.append(byte);
    } catch (const RelayError& e) {
      require(e.kind() == RelayTransportError::invalidResponse, "a presence stream refused with another error");
      return;
    }
    // Each completed payload gets the same round trip as a single event of kind 1.
    if (payload) presenceEvent(support::toString(*payload));
  }
}

// --- a pairing's gone notice ---

void pairingGone(ByteView data) {
  std::optional<RelayPairingStatus::State> state;
  try {
    state = RelayPairingStatus::goneState(support::toString(data));
  } catch (const std::exception&) {
    // Unreadable input has to give an empty state, so any standard exception here is a failure.
    require(false, "a gone notice's reading failed instead of answering none");
  }
  if (!state) return;
  require(*state != RelayPairingStatus::State::active, "a gone notice read as active");
  // The raw value goes into the JSON unescaped, which holds as long as the state names contain no
  // quotes or backslashes.
  const std::string again =
      R"({"error":"device_gone","reason":")" + std::string(support::rawValue(*state)) + R"("})";
  require(RelayPairingStatus::goneState(again) == state, "a gone notice does not re-encode to itself");
}

// A frame read from any bytes writes back, and what it writes reads back
// and writes the same (dates may lose digits on the first rewrite only).
void permissionFrame(ByteView data) {
  using Frame = RelayTimelinePermissionFrame<AnyPermissions>;
  const std::optional<Frame> frame = Frame::decodeIfPresent(data);
  // Bytes that are not such a frame leave nothing to check.
  if (!frame) return;
  Bytes once;
  try {
    once = frame->encode();
  } catch (const support::Error&) {
    require(false, "a frame that was read does not write back");
  }
  const std::optional<Frame> again = Frame::decodeIfPresent(once);
  require(again.has_value(), "a written frame does not read back");
  // The date is left out of this comparison because the first rewrite may shorten it; the byte
  // comparison below covers it.
  require(again->v == Frame::version && again->eco == frame->eco &&
              again->permissions.agentID == frame->permissions.agentID,
          "a written frame reads back as another");
  // The second writing must equal the first, so any loss of digits happens once and does not go
  // on.
  require(again->encode() == once, "a written frame does not settle after one rewrite");
}

}  // namespace

void decode(ByteView input) {
  // Without a first byte there is no selector.
  if (input.empty()) return;
  const std::uint8_t selector = input[0];
  const ByteView data = input.subspan(1);
  try {
    // Cases 0 to 15 cover every remainder, so each selector byte reaches one: 17 runs case 1.
    // Adding a case means changing the modulus, which also changes what existing inputs select.
    switch (selector % 16) {
      case 0: {
        const std::uint32_t first = data.empty() ? 0 : data[0] % 130;
        // With a single byte the range is one sequence long. With two, last can be smaller than
        // first, and the decoder is given that range as well.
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
        // The assembler keeps its state across the parts, and a refusal ends the loop through the
        // outer handlers.
        for (const ByteView part : parts(data)) assembler.append(part);
        break;
      }
      case 5: {
        // The modulo keeps the index within the table; empty data takes the first lane.
        const auto lane = allReadLanes[data.empty() ? 0 : data[0] % allReadLanes.size()];
        const ByteView body = data.empty() ? data : data.subspan(1);
        const Bytes decoded = RelaySnapshotCompression::decodeIfPresent(body, lane);
        // Only a result whose size differs from the input's is held to the limit, so a body that
        // comes back at its own size passes.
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
        permissionFrame(data);
        break;
      case 9:
        // Both parsers get the same bytes, but the second runs only when the first did not throw.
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
      case 12:
        terminalMessage(data);
        break;
      case 13:
        cipherRoundTrip(data);
        break;
      case 14:
        presenceReports(data);
        break;
      case 15:
        pairingGone(data);
        break;
    }
  } catch (const RelayError&) {
  } catch (const support::DecodeError&) {
  } catch (const support::Error& e) {
    // The stream chunk's own error is an expected refusal, recognised through as(). Any other
    // support error becomes a logic_error, which the handlers beside this one do not catch.
    if (!e.as<RelayStreamChunk::DecodeError>()) throw std::logic_error(std::string("unexpected error: ") + e.what());
  }
}

}  // namespace varn::relay::fuzzing
