#pragma once
// Leg probes: proving that a relay leg carries traffic end to end.
//
// The side that opened a leg announces probe support in its role hello
// ("lp" = "1"); the relay answers {"lp":"1","type":"relay_ready"}; the opener
// then sends {"id":<32 hex>,"type":"leg_probe","v":1} with a fresh random id
// and expects {"id":<same>,"type":"leg_probe_ack","v":1} within the round
// time; after a confirmed round it waits an interval and probes again. Texts
// are compact JSON with sorted keys (net/WIRE.md).
//
// `LegProbeCodec` writes and classifies the texts. `LegProbeMachine` is the
// probe state machine as a plain value, with no I/O, clock or task of its
// own: its owner passes in the current instant and each text received, calls
// `tick` once `nextWake()` is past, and carries out each `LegProbeStep`:
//
//   LegProbeMachine machine(1, LegProbeMode::enabled, LegProbeTiming::production(), 3);
//   hello.merge(LegProbeCodec::roleFields(LegProbeMode::enabled));
//   send(hello); machine.helloStarted(now);
//   on text:  step = machine.inbound(LegProbeCodec::decode(text), now, 1);
//   on wake:  step = machine.tick(now, 1);
//   on sendProbe: id = LegProbeID::random(); machine.beginRound(id, now, 1); send(*LegProbeCodec::encodeProbe(id));
//   on failed(reason): stop probing, the leg failed; when the leg closes: machine.retire(1).
//
// Nothing here throws: failures are steps (`LegProbeStepFailed`, returned once
// when the machine enters `failed`), and foreign or malformed texts classify
// as `unrelated` or `invalid`, which the machine ignores. Operations carrying a
// generation other than the machine's are ignored, so late calls meant for an
// earlier machine do nothing.
//
// Thread-safety: values; an owner must not change one machine from two threads
// at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/bytes.h"
#include "support/clock.h"
#include "support/enum_names.h"

namespace varn::support {
class RandomSource;
}

namespace varn::net {

// The id of one probe: exactly 32 lower-case hexadecimal characters (16 bytes).
struct LegProbeID {
  std::string hex;

  // An id when `text` is exactly 32 characters of "0"-"9" and "a"-"f"; upper
  // case is refused.
  static std::optional<LegProbeID> fromHex(std::string_view text);
  // 16 uniformly random bytes from the system generator, or from `source`.
  static LegProbeID random();
  static LegProbeID random(support::RandomSource& source);

  friend bool operator==(const LegProbeID&, const LegProbeID&) = default;
};

// What one received text is, for the probe layer.
struct LegProbeTextProbe {
  LegProbeID id;
  friend bool operator==(const LegProbeTextProbe&, const LegProbeTextProbe&) = default;
};
struct LegProbeTextAck {
  LegProbeID id;
  friend bool operator==(const LegProbeTextAck&, const LegProbeTextAck&) = default;
};
struct LegProbeTextRelayReady {
  friend bool operator==(const LegProbeTextRelayReady&, const LegProbeTextRelayReady&) = default;
};
struct LegProbeTextOversized {
  friend bool operator==(const LegProbeTextOversized&, const LegProbeTextOversized&) = default;
};
struct LegProbeTextInvalid {
  friend bool operator==(const LegProbeTextInvalid&, const LegProbeTextInvalid&) = default;
};
struct LegProbeTextUnrelated {
  friend bool operator==(const LegProbeTextUnrelated&, const LegProbeTextUnrelated&) = default;
};
using LegProbeText = std::variant<LegProbeTextProbe, LegProbeTextAck, LegProbeTextRelayReady, LegProbeTextOversized,
                                  LegProbeTextInvalid, LegProbeTextUnrelated>;

// `legacy`: the far end does not speak probes and the machine stays idle.
VARN_ENUM(LegProbeMode, legacy, enabled)

// Why probing failed; the case names are the log codes.
VARN_ENUM(LegProbeFailure, roleHandshakeTimeout, unsupported, probeTimeout, oversized)

struct LegProbeCodec {
  // The longest probe-layer text, in bytes of UTF-8.
  static constexpr std::size_t maxTextBytes = 256;

  // The extra fields of the role hello: "lp" = "1" when enabled, none for
  // legacy. The hello's owner merges them in, overwriting keys of the same name.
  static std::map<std::string, std::string> roleFields(LegProbeMode mode);
  // The probe text of `id`; no value when it would exceed maxTextBytes (never
  // for a valid id).
  static std::optional<support::Bytes> encodeProbe(const LegProbeID& id);
  static support::Bytes encodeAck(const LegProbeID& id);
  static support::Bytes encodeRelayReady();
  // Classifies one received text message. Never fails.
  static LegProbeText decode(std::string_view text);
};

struct LegProbeTiming {
  support::Duration roleHandshake;  // longest wait for "relay_ready" after the hello
  support::Duration round;          // longest wait for the ack of one probe
  support::Duration interval;       // pause after a confirmed round

  // 10 s, 10 s and 15 s.
  static LegProbeTiming production();

  friend bool operator==(const LegProbeTiming&, const LegProbeTiming&) = default;
};

// The machine's state; instants are of the continuous clock.
struct LegProbePhaseAwaitingReady {
  support::Instant deadline;
  friend bool operator==(const LegProbePhaseAwaitingReady&, const LegProbePhaseAwaitingReady&) = default;
};
struct LegProbePhaseInFlight {
  LegProbeID id;
  support::Instant deadline;
  friend bool operator==(const LegProbePhaseInFlight&, const LegProbePhaseInFlight&) = default;
};
struct LegProbePhaseWaitingInterval {
  support::Instant until;
  friend bool operator==(const LegProbePhaseWaitingInterval&, const LegProbePhaseWaitingInterval&) = default;
};
struct LegProbePhaseFailed {
  LegProbeFailure failure;
  friend bool operator==(const LegProbePhaseFailed&, const LegProbePhaseFailed&) = default;
};
struct LegProbePhaseLegacy {
  friend bool operator==(const LegProbePhaseLegacy&, const LegProbePhaseLegacy&) = default;
};
struct LegProbePhaseArmed {
  friend bool operator==(const LegProbePhaseArmed&, const LegProbePhaseArmed&) = default;
};
struct LegProbePhaseDue {
  friend bool operator==(const LegProbePhaseDue&, const LegProbePhaseDue&) = default;
};
struct LegProbePhaseRetired {
  friend bool operator==(const LegProbePhaseRetired&, const LegProbePhaseRetired&) = default;
};
using LegProbePhase =
    std::variant<LegProbePhaseAwaitingReady, LegProbePhaseInFlight, LegProbePhaseWaitingInterval, LegProbePhaseFailed,
                 LegProbePhaseLegacy, LegProbePhaseArmed, LegProbePhaseDue, LegProbePhaseRetired>;

// What the owner must do after an operation.
struct LegProbeStepFailed {  // stop probing: the leg failed for this reason
  LegProbeFailure failure;
  friend bool operator==(const LegProbeStepFailed&, const LegProbeStepFailed&) = default;
};
struct LegProbeStepNone {
  friend bool operator==(const LegProbeStepNone&, const LegProbeStepNone&) = default;
};
struct LegProbeStepSendProbe {  // start a round now
  friend bool operator==(const LegProbeStepSendProbe&, const LegProbeStepSendProbe&) = default;
};
struct LegProbeStepConfirmed {  // an ack matched: the leg is proven
  friend bool operator==(const LegProbeStepConfirmed&, const LegProbeStepConfirmed&) = default;
};
using LegProbeStep = std::variant<LegProbeStepFailed, LegProbeStepNone, LegProbeStepSendProbe, LegProbeStepConfirmed>;

class LegProbeMachine {
 public:
  // `armed` when enabled, `legacy` otherwise; an ackMissLimit below 1 is 1.
  LegProbeMachine(std::uint64_t generation, LegProbeMode mode, LegProbeTiming timing, int ackMissLimit);

  // The hello went out: `armed` starts waiting for "relay_ready".
  LegProbeStep helloStarted(support::Instant now);
  // One received text, as `LegProbeCodec::decode` classified it.
  LegProbeStep inbound(const LegProbeText& text, support::Instant now, std::uint64_t generation);
  // Called when `nextWake()` has passed, or at once in `due`.
  LegProbeStep tick(support::Instant now, std::uint64_t generation);
  // Starts a round with `id` (answers sendProbe: send the probe text now).
  LegProbeStep beginRound(const LegProbeID& id, support::Instant now, std::uint64_t generation);
  // The relay refused the hello.
  LegProbeStep serverRefused(std::uint64_t generation);
  // The leg is gone.
  LegProbeStep retire(std::uint64_t generation);

  // The instant at which `tick` is due next; none in every phase without one.
  std::optional<support::Instant> nextWake() const;

  std::uint64_t generation() const { return generation_; }
  LegProbeMode mode() const { return mode_; }
  const LegProbeTiming& timing() const { return timing_; }
  const LegProbePhase& phase() const { return phase_; }

  friend bool operator==(const LegProbeMachine&, const LegProbeMachine&) = default;

 private:
  LegProbeStep fail(LegProbeFailure reason);
  LegProbeStep missAck();
  bool isFinalOrIdle() const;

  std::uint64_t generation_;
  LegProbeMode mode_;
  LegProbeTiming timing_;
  LegProbePhase phase_;
  int ackMissLimit_;
  int consecutiveAckMisses_ = 0;
};

}  // namespace varn::net

template <>
struct std::hash<varn::net::LegProbeID> {
  std::size_t operator()(const varn::net::LegProbeID& id) const noexcept {
    return std::hash<std::string>{}(id.hex);
  }
};
