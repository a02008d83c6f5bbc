/*
 * Feeds one raw input to the pairing decoders and checks what comes back. An accepted relay frame
 * must encode back to the same bytes, a refused one must give the error predicted from the input,
 * and the same bytes then drive the sequence gap detector. For wire messages a first byte chooses
 * the decoder: JSON records must survive a round trip, while the others are only run, to see that
 * nothing but a typed refusal comes out. No state is kept here between calls.
 */
#include "pairing/fuzz/targets.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <variant>

#include "domain/paseo_plan_exit.h"
#include "domain/paseo_plan_mode_wire.h"
#include "domain/paseo_service_tier_wire.h"
#include "domain/paseo_session_model_wire.h"
#include "pairing/agent_model_lane_wire.h"
#include "pairing/archive_read_wire.h"
#include "pairing/business_operation_wire.h"
#include "pairing/host_setup_wire.h"
#include "pairing/pairing_code.h"
#include "pairing/pairing_text.h"
#include "pairing/push_control_wire.h"
#include "pairing/read_budget_wire.h"
#include "pairing/relay_frame.h"
#include "pairing/workspace_files_wire.h"
#include "support/error.h"
#include "support/json_codec.h"
#include "support/tests/fuzz_property.h"

namespace varn::pairing::fuzz {
namespace {

using support::testing::require;

// The view borrows the bytes and must not outlive them. They are not checked to be valid UTF-8.
std::string_view textOf(support::ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Runs a decoder that may refuse with a typed failure.
void refusedOrDecoded(const std::function<void()>& decode) {
  try {
    // Only `support::Error` counts as a refusal; any other exception passes on to the caller.
    decode();
  } catch (const support::Error&) {
  }
}

// A JSON record: decoded or refused; what decodes encodes and reads back alike.
template <class Record>
void jsonRecord(support::ByteView body) {
  refusedOrDecoded([&] {
    const Record record = support::decodeJsonText<Record>(textOf(body));
    // Records are compared, not texts, because the input may differ from the encoder's output in
    // spacing, key order or unknown keys and still be the same record.
    require(support::decodeJsonText<Record>(support::encodeJsonText(record)) == record, "JSON record round trip");
  });
}

void seqGaps(support::ByteView input) {
  SeqGapDetector detector;
  // A tail of one to three bytes is ignored: 10 bytes give two numbers.
  for (std::size_t at = 0; at + 4 <= input.size(); at += 4) {
    // Big-endian, so 00 00 01 02 reads as 258. Each byte that is shifted is widened first to keep
    // the arithmetic unsigned.
    const std::uint32_t seq = std::uint32_t{input[at]} << 24 | std::uint32_t{input[at + 1]} << 16 |
                              std::uint32_t{input[at + 2]} << 8 | input[at + 3];
    // Copied before `observe`, which moves `lastSeq`; the checks below need both the old and the
    // new value.
    const std::optional<std::uint32_t> before = detector.lastSeq;
    const SeqGapEvent event = detector.observe(seq);
    if (std::holds_alternative<SeqGapEventDuplicate>(event)) {
      require(before.has_value() && detector.lastSeq == before, "a duplicate changes nothing");
      continue;
    }
    // Holds for a gap as well as for the next number in order, since duplicates have already left
    // the loop.
    require(detector.lastSeq == seq, "a number ahead becomes the last");
    if (const auto* gap = std::get_if<SeqGapEventGap>(&event)) {
      // With 5 as the last number, 9 must report 6 to 8. The unsigned sums wrap, so 0xFFFFFFFE
      // followed by 1 must report 0xFFFFFFFF to 0.
      require(before.has_value() && gap->first == *before + 1 && gap->last == seq - 1, "a gap names the numbers between");
      // The distance is taken modulo 2^32: from 0xFFFFFFFE to 1 is 3. A distance of 1 is no gap,
      // and one of 2^31 or more must not be reported as a gap.
      require(seq - *before >= 2 && seq - *before < (std::uint32_t{1} << 31), "a gap lies ahead by the shorter way");
    } else {
      // The first number has no predecessor, so whatever it is counts as in order.
      require(!before || seq - *before == 1, "in order is one ahead");
    }
  }
}

}  // namespace

void relayFrame(support::ByteView input) {
  const auto decoded = RelayFrame::decodeView(input);
  if (const auto* error = std::get_if<RelayFrameError>(&decoded)) {
    // Length comes first, so a short input with a wrong version must report `tooShort`. Past both
    // tests only the type is left to blame.
    const RelayFrameError expected = input.size() < RelayFrame::headerSize ? RelayFrameError::tooShort
                                     : input[0] != RelayFrameHeader::currentVersion
                                         ? RelayFrameError::unsupportedVersion
                                         : RelayFrameError::invalidType;
    require(*error == expected, "refusals in the documented order");
  } else {
    const RelayFrameView& view = std::get<RelayFrameView>(decoded);
    const support::Bytes again = RelayFrame::encode(view.header, view.payload);
    // Compares against the whole input, so a decoder that dropped trailing bytes or normalised a
    // header field would fail here.
    require(std::equal(again.begin(), again.end(), input.begin(), input.end()), "frame round trip");
    const auto copied = RelayFrame::decode(input);
    // `std::get` throws if `decode` refuses what `decodeView` accepted, so that disagreement shows
    // up too.
    require(std::get<DecodedRelayFrame>(copied).header == view.header, "decode and decodeView agree");
    // No key opens what it did not seal; the refusal is typed.
    const support::Bytes key(AgentModelLaneWire::keyBytes, 0x42);
    refusedOrDecoded([&] { AgentModelLaneWire::open(view.payload, view.header, AgentModelLaneWire::Direction::request, key); });
  }
  // Runs for refused frames as well, and over the whole input, header bytes included.
  seqGaps(input);
}

void wireMessage(support::ByteView input) {
  // There must be a byte to choose by, and `subspan(1)` needs at least one element.
  if (input.empty()) return;
  const support::ByteView body = input.subspan(1);
  const std::string_view text = textOf(body);
  // Remainders 0 to 25 have their own case and 26 takes the default. Changing the modulus sends
  // saved corpus inputs to other decoders: byte 30 picks case 3 now, but would pick case 2 with
  // 28.
  switch (input[0] % 27) {
    case 0: refusedOrDecoded([&] { BusinessOperationWire::decodeCommand(body); }); break;
    case 1: refusedOrDecoded([&] { BusinessOperationWire::decodeEvent(body); }); break;
    // Calls outside `refusedOrDecoded` must refuse through their return value; an exception from
    // them escapes as a fault.
    case 2: (void)ReadBudgetWire::decode(body); break;
    case 3: (void)ReadBudgetWire::productionStartup(body); break;
    case 4: (void)ReadBudgetWire::assembling(support::Bytes(body.begin(), body.end())); break;
    case 5: {
      // Parts separated by 0xFF bytes.
      std::vector<support::Bytes> parts(1);
      // There is always one part more than there are separators, and parts may be empty: 41 FF FF
      // 42 gives three, the middle one empty.
      for (const std::uint8_t byte : body) {
        if (byte == 0xFF) {
          parts.emplace_back();
        } else {
          parts.back().push_back(byte);
        }
      }
      refusedOrDecoded([&] { GitOperationResultWire::join(parts); });
      break;
    }
    case 6: (void)PairingScan::classify(text); break;
    case 7: (void)VarnPairingParser{}.parse(text); break;
    case 8: (void)PaseoPairingParser{}.parse(text); break;
    // A fixed current time makes an input give the same result whenever it is replayed.
    case 9: (void)PairingCode::parse(text, support::Date{800'000'000}); break;
    case 10: jsonRecord<ArchiveReadWire>(body); break;
    case 11: jsonRecord<PushControlWire::Request>(body); break;
    case 12: jsonRecord<PushControlWire::Reply>(body); break;
    case 13: jsonRecord<HostSetupWire::Watch>(body); break;
    case 14: jsonRecord<HostSetupWire::Mutation>(body); break;
    case 15: jsonRecord<HostSetupWire::Receipt>(body); break;
    case 16: jsonRecord<HostSetupWire::Invalidation>(body); break;
    case 17: jsonRecord<HostSetupWire::Snapshot>(body); break;
    case 18: jsonRecord<WorkspaceFilesWire::Request>(body); break;
    case 19: jsonRecord<WorkspaceFilesWire::Response>(body); break;
    case 20:
      // The composer's two plan payloads from the phone: a mode and an exit.
      jsonRecord<domain::PaseoPlanModeWire::Request>(body);
      jsonRecord<domain::PaseoPlanExit::Request>(body);
      break;
    case 21: jsonRecord<domain::PaseoPlanModeWire::Mode>(body); break;
    case 22: jsonRecord<domain::PaseoPlanModeWire::Response>(body); break;
    case 23: jsonRecord<domain::PaseoServiceTierWire::Request>(body); break;
    case 24: jsonRecord<domain::PaseoServiceTierWire::Response>(body); break;
    case 25: jsonRecord<domain::PaseoSessionModelWire::Request>(body); break;
    default: jsonRecord<domain::PaseoSessionModelWire::Response>(body); break;
  }
}

}  // namespace varn::pairing::fuzz
