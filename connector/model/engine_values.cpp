/*
 * Supplies the out-of-line equality of the engine's value types, the factories that pair a resync
 * trigger with its connection, and the trigger's log text.
 */
#include "connector/model/engine_values.h"

namespace varn::connector {

namespace engine_event {

// Defaulted, so these compare member by member and a field added to the struct is compared too.
bool operator==(const SessionEstablished& a, const SessionEstablished& b) = default;
bool operator==(const Disconnected& a, const Disconnected& b) = default;
bool operator==(const DeviceRevoked& a, const DeviceRevoked& b) = default;
bool operator==(const ProvisioningUpdated& a, const ProvisioningUpdated& b) = default;
bool operator==(const AuthDecision& a, const AuthDecision& b) = default;
bool operator==(const AuthCredential& a, const AuthCredential& b) = default;

}  // namespace engine_event

bool operator==(const ConnectorStats& a, const ConnectorStats& b) = default;

ResyncSignal ResyncSignal::seqGap(const support::Uuid& connID, const pairing::SeqGapEventGap& gap) {
  // Both bounds are inclusive and copied unchanged: a gap of frame 5 alone is logged as
  // "seqGap(5..5)".
  return ResyncSignal{connID, resync_trigger::SeqGap{gap.first, gap.last}};
}

ResyncSignal ResyncSignal::periodic() { return ResyncSignal{std::nullopt, resync_trigger::Periodic{}}; }

ResyncSignal ResyncSignal::resyncRequest(const support::Uuid& connID) {
  return ResyncSignal{connID, resync_trigger::ResyncRequest{}};
}

bool operator==(const ResyncSignal& a, const ResyncSignal& b) = default;

std::string logName(const ResyncSignal::Trigger& trigger) {
  if (const auto* gap = std::get_if<resync_trigger::SeqGap>(&trigger)) {
    return "seqGap(" + std::to_string(gap->first) + ".." + std::to_string(gap->last) + ")";
  }
  if (std::holds_alternative<resync_trigger::Periodic>(trigger)) return "periodic";
  // Reached by elimination: a new Trigger alternative needs its own branch above, or it is logged
  // under this name.
  return "resyncRequest";
}

}  // namespace varn::connector
