/*
 * Compares, converts and classifies the shared Happy records. A decoded trace with a wire
 * reference becomes a replay envelope, and a replay envelope becomes the envelope the translator
 * reads, with time going from a date to whole milliseconds and back. Both directions keep the
 * message id, sequence number and payload unchanged.
 */
#include "bridges/happy/types/happy_types.h"

#include <cmath>

#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "support/json_hooks_impl.h"

namespace varn::happy {

bool operator==(const HappyWireReference& a, const HappyWireReference& b) {
  return a.seq == b.seq && a.sha256 == b.sha256;
}
VARN_DEFINE_FIELDS_JSON(HappyWireReference)

bool HappyTransportFrame::isCredentialSocketApplicationFrame(std::string_view text) {
  if (!text.starts_with("42")) return false;
  // The digits after "42" are skipped whatever their number: `4217["authenticate",{}]` leaves
  // `["authenticate",{}]` to compare.
  std::size_t at = 2;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  const std::string_view rest = text.substr(at);
  for (const std::string_view name : {"auth", "authenticate", "authorization"}) {
    // The 3 extra characters are `["` and the closing quote, so the size test keeps the index
    // below in range. That quote makes the match exact: `["authx"` has an x where "auth" needs the
    // quote.
    if (rest.size() >= name.size() + 3 && rest.substr(0, 2) == "[\"" && rest.substr(2, name.size()) == name &&
        rest[2 + name.size()] == '"') {
      return true;
    }
  }
  return false;
}

bool operator==(const HappyTransportFrame& a, const HappyTransportFrame& b) {
  return a.direction == b.direction && a.transport == b.transport && a.epoch == b.epoch && a.bytes == b.bytes &&
         a.capturedMonoNs == b.capturedMonoNs && a.kind == b.kind && a.correlationIDs == b.correlationIDs &&
         a.isCredential == b.isCredential && a.route == b.route;
}

HappyEnvelope HappyEnvelope::make(std::string messageID, std::int64_t seq, std::optional<support::Date> createdAt,
                                  support::Bytes payload, support::Date now) {
  HappyEnvelope envelope;
  envelope.messageID = std::move(messageID);
  envelope.seq = seq;
  envelope.createdAt = createdAt.value_or(now);
  // A time that fell back to `now` does not become an event time, and neither does zero or a
  // negative time since 1970.
  if (createdAt && std::isfinite(createdAt->secondsSince2001) && createdAt->unixSeconds() > 0) {
    envelope.eventAt = createdAt;
  }
  envelope.payload = std::move(payload);
  return envelope;
}

bool operator==(const HappyEnvelope& a, const HappyEnvelope& b) {
  return a.messageID == b.messageID && a.seq == b.seq && a.createdAt == b.createdAt && a.eventAt == b.eventAt &&
         a.payload == b.payload;
}

HappyEnvelope HappyReplayEnvelope::makeEnvelope() const {
  const support::Date created = support::Date::fromUnixSeconds(static_cast<double>(createdAtMilliseconds) / 1000.0);
  // `created` is passed as `now` only to fill the parameter; a creation time is given, so the
  // fallback is not used.
  return HappyEnvelope::make(messageID, messageSeq, created, payload, created);
}

bool operator==(const HappyReplayEnvelope& a, const HappyReplayEnvelope& b) {
  return a.agentID == b.agentID && a.source == b.source && a.messageID == b.messageID &&
         a.messageSeq == b.messageSeq && a.createdAtMilliseconds == b.createdAtMilliseconds &&
         a.payload == b.payload && a.wire == b.wire;
}
VARN_DEFINE_FIELDS_JSON(HappyReplayEnvelope)

HappyDecodedTrace::HappyDecodedTrace() = default;
// The special members are defaulted here because the header only forward-declares ChatMessage and
// ChatTurn, and copying or destroying vectors of them needs the complete types included above.
HappyDecodedTrace::HappyDecodedTrace(const HappyDecodedTrace&) = default;
HappyDecodedTrace::HappyDecodedTrace(HappyDecodedTrace&&) noexcept = default;
HappyDecodedTrace& HappyDecodedTrace::operator=(const HappyDecodedTrace&) = default;
HappyDecodedTrace& HappyDecodedTrace::operator=(HappyDecodedTrace&&) noexcept = default;
HappyDecodedTrace::~HappyDecodedTrace() = default;

std::optional<HappyReplayEnvelope> HappyDecodedTrace::replayEnvelope() const {
  if (!wire) return std::nullopt;
  HappyReplayEnvelope replay;
  replay.agentID = agentID;
  replay.source = source;
  replay.messageID = envelope.messageID;
  replay.messageSeq = envelope.seq;
  // Rounding undoes `makeEnvelope`, which divides by 1000: the double product can land just below
  // the whole millisecond, and truncating would then lose one. 12.0006 seconds gives 12000.6 and
  // so 12001.
  replay.createdAtMilliseconds = static_cast<std::int64_t>(std::llround(envelope.createdAt.unixSeconds() * 1000.0));
  replay.payload = envelope.payload;
  replay.wire = *wire;
  return replay;
}

bool operator==(const HappyDecodedTrace& a, const HappyDecodedTrace& b) {
  return a.agentID == b.agentID && a.source == b.source && a.envelope == b.envelope &&
         a.logicalRefs == b.logicalRefs && a.messages == b.messages && a.turns == b.turns && a.wire == b.wire;
}

}  // namespace varn::happy
