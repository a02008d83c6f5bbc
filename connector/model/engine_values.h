#pragma once
// What the connector engine reports about itself: its overall state, the
// events it publishes to the application, why a device session closed, its
// traffic counters, the resync signals telling that one device (or all of
// them) must get full state again, and the capability changes it logs.
//
// Plain values with equality, copied when published; none refers to engine
// internals. No event carries a secret: a device's credential is handed to the
// credential handler, never put into `authCredential`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "connector/model/ecosystem.h"
#include "pairing/relay_frame.h"
#include "support/enum_names.h"
#include "support/uuid.h"

namespace varn::connector {

// The engine's overall state, the first field of its state record.
//   idle              initial; the relay leg failed to connect; identity mismatch cleared
//   connected         the relay leg registered; a hello established a session
//   degraded          a session closed after a heartbeat timeout
//   identityMismatch  a hello came while the connector's own pairing key was
//                     lost although paired devices exist
VARN_ENUM(EngineState, idle, connected, degraded, identityMismatch)

// Clearing an identity mismatch returns to `idle` from `identityMismatch` and
// changes no other state.
constexpr EngineState clearingIdentityMismatch(EngineState state) {
  return state == EngineState::identityMismatch ? EngineState::idle : state;
}

namespace disconnect_reason {
// The heartbeat watchdog gave the session up after that many missed beats.
struct HeartbeatTimeout {
  std::int64_t missedBeats = 0;
  friend bool operator==(const HeartbeatTimeout&, const HeartbeatTimeout&) = default;
};
// The relay reported that the device end closed.
struct PeerClosed {
  friend bool operator==(const PeerClosed&, const PeerClosed&) = default;
};
}  // namespace disconnect_reason

using DisconnectReason = std::variant<disconnect_reason::HeartbeatTimeout, disconnect_reason::PeerClosed>;

// The state after a session closed: `degraded` after a heartbeat timeout; a
// peer close changes nothing.
constexpr EngineState stateAfterDisconnect(EngineState state, const DisconnectReason& reason) {
  return std::holds_alternative<disconnect_reason::HeartbeatTimeout>(reason) ? EngineState::degraded : state;
}

namespace engine_event {
// A hello established a device session and its acknowledgement was written.
struct SessionEstablished {
  support::Uuid connID;
  std::string deviceID;
  friend bool operator==(const SessionEstablished& a, const SessionEstablished& b);
};
// A device session was closed.
struct Disconnected {
  support::Uuid connID;
  DisconnectReason reason;
  friend bool operator==(const Disconnected& a, const Disconnected& b);
};
// A paired device was revoked.
struct DeviceRevoked {
  std::string deviceID;
  friend bool operator==(const DeviceRevoked& a, const DeviceRevoked& b);
};
// Provisioning of a known ecosystem started; `state` is always "running".
struct ProvisioningUpdated {
  std::string eco;  // the ecosystem's raw value
  std::string state;
  friend bool operator==(const ProvisioningUpdated& a, const ProvisioningUpdated& b);
};
// A device answered an authentication prompt.
struct AuthDecision {
  std::string requestID;
  std::string decision;
  support::Uuid connID;
  friend bool operator==(const AuthDecision& a, const AuthDecision& b);
};
// A device supplied a credential; the credential itself is not here.
struct AuthCredential {
  std::string requestID;
  support::Uuid connID;
  friend bool operator==(const AuthCredential& a, const AuthCredential& b);
};
// The host-setup service just became ready through a device's host-setup or
// home-watch read on the HTTPS relay.
struct CloudSetupAvailable {
  friend bool operator==(const CloudSetupAvailable&, const CloudSetupAvailable&) = default;
};
}  // namespace engine_event

using EngineEvent =
    std::variant<engine_event::SessionEstablished, engine_event::Disconnected, engine_event::DeviceRevoked,
                 engine_event::ProvisioningUpdated, engine_event::AuthDecision, engine_event::AuthCredential,
                 engine_event::CloudSetupAvailable>;

// Traffic counters; each grows by one per occurrence, under the engine lock.
struct ConnectorStats {
  std::int64_t seqGapsDetected = 0;       // data frames that skipped ahead (one per gap)
  std::int64_t resyncSignalsEmitted = 0;  // resync signals published
  std::int64_t revokedFrameDrops = 0;     // frames of revoked connections dropped
  std::int64_t unknownSessionDrops = 0;   // frames without a session dropped
  std::int64_t badFrames = 0;             // decrypt, decode, encode or seal failures
  std::int64_t framesDecrypted = 0;
  std::int64_t framesEncrypted = 0;
  std::int64_t commandsHandled = 0;  // device commands handed to a bridge
  friend bool operator==(const ConnectorStats& a, const ConnectorStats& b);
};

namespace resync_trigger {
// The inclusive range of sequence numbers that never arrived.
struct SeqGap {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  friend bool operator==(const SeqGap&, const SeqGap&) = default;
};
struct Periodic {
  friend bool operator==(const Periodic&, const Periodic&) = default;
};
struct ResyncRequest {
  friend bool operator==(const ResyncRequest&, const ResyncRequest&) = default;
};
}  // namespace resync_trigger

// A device session (or, periodically, every session) needs full state again.
struct ResyncSignal {
  using Trigger = std::variant<resync_trigger::SeqGap, resync_trigger::Periodic, resync_trigger::ResyncRequest>;

  std::optional<support::Uuid> connID;  // absent only for the periodic signal
  Trigger trigger;

  // A session's gap verdict as a signal.
  static ResyncSignal seqGap(const support::Uuid& connID, const pairing::SeqGapEventGap& gap);
  static ResyncSignal periodic();
  static ResyncSignal resyncRequest(const support::Uuid& connID);

  friend bool operator==(const ResyncSignal& a, const ResyncSignal& b);
};

// What the bridge tunnels write into their refresh log records:
// "seqGap(5..7)", "periodic", "resyncRequest".
std::string logName(const ResyncSignal::Trigger& trigger);

namespace discovery_log_entry {
// The debounced capability of an ecosystem changed.
struct CapsChanged {
  Ecosystem eco = Ecosystem::happy;
  bool from = false;
  bool to = false;
  friend bool operator==(const CapsChanged&, const CapsChanged&) = default;
};
// The health of an ecosystem changed.
struct HealthFlipped {
  Ecosystem eco = Ecosystem::happy;
  bool from = false;
  bool to = false;
  friend bool operator==(const HealthFlipped&, const HealthFlipped&) = default;
};
// A withdrawal is still inside the debounce window; the last value holds.
struct CapsWithdrawalHeld {
  Ecosystem eco = Ecosystem::happy;
  friend bool operator==(const CapsWithdrawalHeld&, const CapsWithdrawalHeld&) = default;
};
}  // namespace discovery_log_entry

// One capability refresh finding, written by the engine as one log record.
using DiscoveryLogEntry = std::variant<discovery_log_entry::CapsChanged, discovery_log_entry::HealthFlipped,
                                       discovery_log_entry::CapsWithdrawalHeld>;

}  // namespace varn::connector
