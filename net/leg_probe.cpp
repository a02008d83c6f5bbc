/*
 * Encodes and classifies the small JSON texts of the leg probe, and runs the state machine that
 * decides when a probe is due and when the leg counts as failed. A received text goes through
 * `decode` into one variant case, which `inbound` weighs against the current phase; `tick` does
 * the same for time alone. The phases run from armed through awaiting ready to due, in flight and
 * waiting, then back to due, with failed, legacy and retired as resting places. A send step from
 * `inbound` or `tick` leaves the machine in due until the owner calls `beginRound`.
 */
#include "net/leg_probe.h"
#include "support/json_library.h"

#include <array>
#include <set>

#include "support/random.h"

namespace varn::net {

namespace {

using nlohmann::json;

constexpr std::size_t probeIdBytes = 16;
constexpr std::string_view hexDigits = "0123456789abcdef";

support::Bytes dumpBytes(const json& object) {
  // nlohmann's object keeps its keys sorted; dump() is compact.
  try {
    // `dump` throws on a string that is not valid UTF-8; empty bytes come back instead, so the
    // encoders let no JSON exception out. A hex id is plain ASCII and cannot cause this.
    return support::toBytes(object.dump());
  } catch (const json::exception&) {
    return {};
  }
}

bool hasExactKeys(const json& object, std::initializer_list<std::string_view> keys) {
  // Equal size plus the presence of each listed key rules out extra keys, provided `keys` names no
  // key twice.
  if (object.size() != keys.size()) return false;
  for (const auto key : keys) {
    if (!object.contains(key)) return false;
  }
  return true;
}

bool containsQuotedWord(std::string_view text, std::string_view word) {
  // The quotes belong to the match: "leg_probe" is not found inside "leg_probe_ack", so `decode`
  // searches for both words.
  std::string quoted;
  quoted.reserve(word.size() + 2);
  quoted.append("\"").append(word).append("\"");
  return text.find(quoted) != std::string_view::npos;
}

// A JSON number (never a boolean) whose value is 1.
bool isNumberOne(const json& value) {
  // Unsigned is tested first because `is_number_integer` is also true for unsigned values. A
  // parsed 1 is unsigned; 1.0 is a float and passes too, while true and "1" do not.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() == 1;
  if (value.is_number_integer()) return value.get<std::int64_t>() == 1;
  if (value.is_number_float()) return value.get<double>() == 1.0;
  return false;
}

}  // namespace

// --- LegProbeID -------------------------------------------------------------------

std::optional<LegProbeID> LegProbeID::fromHex(std::string_view text) {
  if (text.size() != 2 * probeIdBytes) return std::nullopt;
  for (const char c : text) {
    // Lower case only gives each id a single spelling, which the plain string comparison of ids in
    // `inbound` relies on.
    if (hexDigits.find(c) == std::string_view::npos) return std::nullopt;
  }
  return LegProbeID{std::string(text)};
}

LegProbeID LegProbeID::random() { return random(support::systemRandom()); }

LegProbeID LegProbeID::random(support::RandomSource& source) {
  std::array<std::uint8_t, probeIdBytes> bytes{};
  source.fill(bytes);
  std::string hex;
  hex.reserve(2 * probeIdBytes);
  for (const std::uint8_t byte : bytes) {
    // High half first: byte 0xA7 becomes "a7", and 16 bytes give the 32 characters `fromHex` asks
    // for.
    hex.push_back(hexDigits[byte >> 4]);
    hex.push_back(hexDigits[byte & 0x0F]);
  }
  return LegProbeID{std::move(hex)};
}

// --- LegProbeCodec ------------------------------------------------------------------

std::map<std::string, std::string> LegProbeCodec::roleFields(LegProbeMode mode) {
  if (mode == LegProbeMode::enabled) return {{"lp", "1"}};
  return {};
}

std::optional<support::Bytes> LegProbeCodec::encodeProbe(const LegProbeID& id) {
  support::Bytes bytes = dumpBytes(json{{"id", id.hex}, {"type", "leg_probe"}, {"v", 1}});
  // With a 32-character id the text is 66 bytes. The check matters for an id whose public `hex`
  // was filled without `fromHex`.
  if (bytes.size() > maxTextBytes) return std::nullopt;
  return bytes;
}

support::Bytes LegProbeCodec::encodeAck(const LegProbeID& id) {
  return dumpBytes(json{{"id", id.hex}, {"type", "leg_probe_ack"}, {"v", 1}});
}

support::Bytes LegProbeCodec::encodeRelayReady() { return dumpBytes(json{{"lp", "1"}, {"type", "relay_ready"}}); }

LegProbeText LegProbeCodec::decode(std::string_view text) {
  // The length test precedes parsing, which bounds the parser's work: 256 bytes are still parsed,
  // 257 are only searched for the quoted words. The distinction matters, since `inbound` fails an
  // active machine on an oversized text but not on an unrelated one.
  if (text.size() > maxTextBytes) {
    // Too long to parse; a probe-layer word marks it as an attack on the layer.
    for (const auto word : {"leg_probe", "leg_probe_ack", "relay_ready"}) {
      if (containsQuotedWord(text, word)) return LegProbeTextOversized{};
    }
    return LegProbeTextUnrelated{};
  }
  // With exceptions off, malformed JSON yields a discarded value, which is not an object and so
  // ends as unrelated.
  const json object = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object() || object.empty()) return LegProbeTextUnrelated{};
  const auto type = object.find("type");
  // `get_ref` throws on a type mismatch, so the string test has to stay ahead of it here and for
  // "lp" and "id" below.
  if (type == object.end() || !type->is_string()) return LegProbeTextUnrelated{};
  const auto& typeText = type->get_ref<const std::string&>();

  if (typeText == "relay_ready") {
    // Once the type names a probe-layer text, a defect such as an extra key makes it invalid, no
    // longer unrelated.
    if (!hasExactKeys(object, {"lp", "type"})) return LegProbeTextInvalid{};
    const auto& lp = object.at("lp");
    if (!lp.is_string() || lp.get_ref<const std::string&>() != "1") return LegProbeTextInvalid{};
    return LegProbeTextRelayReady{};
  }
  if (typeText == "leg_probe" || typeText == "leg_probe_ack") {
    if (!hasExactKeys(object, {"id", "type", "v"})) return LegProbeTextInvalid{};
    if (!isNumberOne(object.at("v"))) return LegProbeTextInvalid{};
    const auto& idValue = object.at("id");
    if (!idValue.is_string()) return LegProbeTextInvalid{};
    auto id = LegProbeID::fromHex(idValue.get_ref<const std::string&>());
    if (!id) return LegProbeTextInvalid{};
    if (typeText == "leg_probe") return LegProbeTextProbe{std::move(*id)};
    return LegProbeTextAck{std::move(*id)};
  }
  return LegProbeTextUnrelated{};
}

// --- LegProbeTiming -----------------------------------------------------------------

LegProbeTiming LegProbeTiming::production() {
  using std::chrono::seconds;
  // The values are positional: handshake, round, interval. A round confirmed at 100 s makes the
  // next probe due at 115 s; if begun then, its ack must arrive before 125 s.
  return LegProbeTiming{seconds(10), seconds(10), seconds(15)};
}

// --- LegProbeMachine ----------------------------------------------------------------

LegProbeMachine::LegProbeMachine(std::uint64_t generation, LegProbeMode mode, LegProbeTiming timing, int ackMissLimit)
    : generation_(generation),
      mode_(mode),
      timing_(timing),
      phase_(mode == LegProbeMode::enabled ? LegProbePhase{LegProbePhaseArmed{}} : LegProbePhase{LegProbePhaseLegacy{}}),
      ackMissLimit_(ackMissLimit < 1 ? 1 : ackMissLimit) {}

bool LegProbeMachine::isFinalOrIdle() const {
  return std::holds_alternative<LegProbePhaseFailed>(phase_) || std::holds_alternative<LegProbePhaseLegacy>(phase_) ||
         std::holds_alternative<LegProbePhaseRetired>(phase_);
}

LegProbeStep LegProbeMachine::fail(LegProbeFailure reason) {
  // The first failure wins: a later one neither replaces the stored reason nor reports a second
  // failed step.
  if (isFinalOrIdle()) return LegProbeStepNone{};
  phase_ = LegProbePhaseFailed{reason};
  return LegProbeStepFailed{reason};
}

LegProbeStep LegProbeMachine::missAck() {
  ++consecutiveAckMisses_;
  // With a limit of 3, the first and second miss go back to due and ask for another probe, and the
  // third fails the leg. A matching ack in between resets the count.
  if (consecutiveAckMisses_ < ackMissLimit_) {
    phase_ = LegProbePhaseDue{};
    return LegProbeStepSendProbe{};
  }
  return fail(LegProbeFailure::probeTimeout);
}

LegProbeStep LegProbeMachine::helloStarted(support::Instant now) {
  // A repeated call finds the phase no longer armed, so it cannot push the handshake deadline out.
  if (std::holds_alternative<LegProbePhaseArmed>(phase_)) {
    phase_ = LegProbePhaseAwaitingReady{support::addSaturating(now, timing_.roleHandshake)};
  }
  return LegProbeStepNone{};
}

LegProbeStep LegProbeMachine::inbound(const LegProbeText& text, support::Instant now, std::uint64_t generation) {
  if (generation != generation_ || isFinalOrIdle()) return LegProbeStepNone{};
  // Tested before the phases, so an oversized text also fails a machine that is armed, due or
  // waiting.
  if (std::holds_alternative<LegProbeTextOversized>(text)) return fail(LegProbeFailure::oversized);

  if (const auto* awaiting = std::get_if<LegProbePhaseAwaitingReady>(&phase_)) {
    // Time is judged before content: with a deadline of 10 s, a "relay_ready" handled at exactly
    // 10 s is already too late.
    if (now >= awaiting->deadline) return fail(LegProbeFailure::roleHandshakeTimeout);
    if (std::holds_alternative<LegProbeTextRelayReady>(text)) {
      phase_ = LegProbePhaseDue{};
      return LegProbeStepSendProbe{};
    }
    return LegProbeStepNone{};
  }
  if (const auto* inFlight = std::get_if<LegProbePhaseInFlight>(&phase_)) {
    // Whatever the text is, its arrival at or past the deadline counts as a miss, even if it is
    // the matching ack.
    if (now >= inFlight->deadline) return missAck();
    const auto* ack = std::get_if<LegProbeTextAck>(&text);
    // An ack for an earlier, missed round carries another id and leaves the current round running.
    if (ack != nullptr && ack->id == inFlight->id) {
      phase_ = LegProbePhaseWaitingInterval{support::addSaturating(now, timing_.interval)};
      consecutiveAckMisses_ = 0;
      return LegProbeStepConfirmed{};
    }
    return LegProbeStepNone{};
  }
  return LegProbeStepNone{};  // waitingInterval, armed, due
}

LegProbeStep LegProbeMachine::tick(support::Instant now, std::uint64_t generation) {
  if (generation != generation_) return LegProbeStepNone{};
  if (const auto* awaiting = std::get_if<LegProbePhaseAwaitingReady>(&phase_)) {
    if (now >= awaiting->deadline) return fail(LegProbeFailure::roleHandshakeTimeout);
    return LegProbeStepNone{};
  }
  // Repeats on each tick until `beginRound` moves the phase on, so a send step that was not
  // carried out is offered again.
  if (std::holds_alternative<LegProbePhaseDue>(phase_)) return LegProbeStepSendProbe{};
  if (const auto* inFlight = std::get_if<LegProbePhaseInFlight>(&phase_)) {
    if (now >= inFlight->deadline) return missAck();
    return LegProbeStepNone{};
  }
  if (const auto* waiting = std::get_if<LegProbePhaseWaitingInterval>(&phase_)) {
    if (now >= waiting->until) {
      phase_ = LegProbePhaseDue{};
      return LegProbeStepSendProbe{};
    }
    return LegProbeStepNone{};
  }
  return LegProbeStepNone{};  // failed, legacy, armed, retired
}

LegProbeStep LegProbeMachine::beginRound(const LegProbeID& id, support::Instant now, std::uint64_t generation) {
  // A second call for the same round gets no step, so the owner should send only when the answer
  // is a send step.
  if (generation != generation_ || !std::holds_alternative<LegProbePhaseDue>(phase_)) return LegProbeStepNone{};
  phase_ = LegProbePhaseInFlight{id, support::addSaturating(now, timing_.round)};
  return LegProbeStepSendProbe{};
}

LegProbeStep LegProbeMachine::serverRefused(std::uint64_t generation) {
  // A refusal counts only while "relay_ready" is awaited; after that, the round deadlines decide.
  if (generation != generation_ || !std::holds_alternative<LegProbePhaseAwaitingReady>(phase_)) {
    return LegProbeStepNone{};
  }
  return fail(LegProbeFailure::unsupported);
}

LegProbeStep LegProbeMachine::retire(std::uint64_t generation) {
  // Replaces any phase, failed included, after which the other operations change nothing.
  if (generation == generation_) phase_ = LegProbePhaseRetired{};
  return LegProbeStepNone{};
}

std::optional<support::Instant> LegProbeMachine::nextWake() const {
  if (const auto* awaiting = std::get_if<LegProbePhaseAwaitingReady>(&phase_)) return awaiting->deadline;
  if (const auto* inFlight = std::get_if<LegProbePhaseInFlight>(&phase_)) return inFlight->deadline;
  if (const auto* waiting = std::get_if<LegProbePhaseWaitingInterval>(&phase_)) return waiting->until;
  // Due has no wake time: the step that led there already asked for the probe, so the owner must
  // act on it without waiting for a timer.
  return std::nullopt;
}

}  // namespace varn::net
