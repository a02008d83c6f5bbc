/*
 * Checks properties of the channel's decoders and writers on arbitrary bytes. Each document check
 * views the input as text and sends it through one round trip, where a refusal by the decoder ends
 * the check quietly and a broken property throws. The request check goes on to the file name made
 * from the key, and the release check compares what the gate accepts with a separate parse.
 */
#include "observability/automation/fuzz/automation_fuzz.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "observability/automation/semantic_action.h"
#include "observability/automation/semantic_control_channel.h"
#include "observability/automation/semantic_state.h"
#include "observability/automation/ui_motion_trace.h"
#include "observability/automation/ui_observation.h"
#include "observability/automation/ui_startup_release_gate.h"
#include "observability/semantic_action_audit_line.h"
#include "support/json_codec.h"

namespace varn::observability::fuzzing {
namespace {

// The view shares the input's bytes, so it is valid only as long as they are; zero bytes are kept
// because the length is passed along.
std::string_view textOf(support::ByteView data) { return {reinterpret_cast<const char*>(data.data()), data.size()}; }

void require(bool condition, const char* what) {
  // A different type from the decoder's refusal, so a broken property is not mistaken for refused
  // input.
  if (!condition) throw std::logic_error(what);
}

// Decoded, written, read again and written again: the same value and text.
// Anything a decoder may refuse it refuses with its DecodeError; a document
// it read holds only what the writer can write.
template <class T, class Decode, class Encode>
std::optional<T> roundTrip(support::ByteView data, Decode decode, Encode encode) {
  std::optional<T> read;
  try {
    read = decode(textOf(data));
  } catch (const support::DecodeError&) {
    return std::nullopt;  // the decoder's own refusal
  }
  const std::string written = encode(*read);
  // Outside the try on purpose: if the decoder refuses text that the writer itself produced, the
  // exception must reach the caller as a failure.
  const T again = decode(written);
  require(again == *read, "a document reads back as another");
  require(encode(again) == written, "a document writes differently the second time");
  return read;
}

template <class T>
std::optional<T> roundTripDocument(support::ByteView data) {
  return roundTrip<T>(
      data, [](std::string_view text) { return T::fromWireJSON(text); }, [](const T& value) { return value.wireJSON(); });
}

}  // namespace

void checkRequest(support::ByteView data) {
  const auto request = roundTripDocument<SemanticActionRequest>(data);
  if (!request) return;
  const std::string name = SemanticControlChannel::artifactFileName("result", request->idempotencyKey, 1);
  require(name.starts_with("result-1-") && name.ends_with(".json"), "a file name lost its frame");
  // The length 3 is explicit because a view made from the literal alone would end before its zero
  // byte, leaving only the two slashes searched.
  require(name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos, "a file name leaves its folder");
  // The frame "result-1-.json" takes 14 bytes, so the whole name may have at most 14 plus
  // maxSafeKeyBytes.
  require(name.size() <= std::string_view("result-1-.json").size() + SemanticControlChannel::maxSafeKeyBytes,
          "a safe key grew past its bound");
}

void checkResult(support::ByteView data) { roundTripDocument<SemanticActionResult>(data); }
void checkState(support::ByteView data) { roundTripDocument<SemanticState>(data); }
void checkObservation(support::ByteView data) { roundTripDocument<UIObservationSnapshot>(data); }
void checkMotionTrace(support::ByteView data) { roundTripDocument<UIMotionTrace>(data); }

void checkAuditLine(support::ByteView data) {
  roundTrip<SemanticActionAuditLine>(
      data, [](std::string_view text) { return SemanticWireCoding::decodeAuditLine(text); },
      [](const SemanticActionAuditLine& line) { return SemanticWireCoding::encode(line); });
}

void checkRelease(support::ByteView data) {
  // A fixed run id lets a saved input name the run it is checked against, so replays give the same
  // outcome.
  const support::Uuid run = *support::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  const std::string_view text = textOf(data);
  for (const std::string_view role : {"single", "A", "B", ""}) {
    // Being refused is a valid outcome for a role; only accepted text has to meet the requirements
    // below.
    if (!UIStartupReleaseGate::isRelease(text, run, role)) continue;
    const support::Json parsed = support::parseJson(text);
    require(parsed.is_object() && parsed.size() == 4, "a release is an object of four members");
    require(parsed.at("role") == role && parsed.at("run_id") == run.text(), "a release of another run or role");
  }
}

}  // namespace varn::observability::fuzzing
