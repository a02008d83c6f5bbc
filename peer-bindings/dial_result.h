#pragma once
// What one `PeerClient::connect` dial gave: its ending (plus the new
// connection on success), the furthest phase reached, and the peer
// library's measurements along the way. A failed or late dial is an
// outcome here, never a thrown error.
//
// DialResult and DialOutcome hold a connection object and have no equality;
// the counters, stages and phases (peer-transport/peer_types.h) compare field
// by field. The connection of `DialConnected` owns its own reference:
// dropping the result without taking it releases it.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "peer-bindings/peer_connection.h"
#include "peer-transport/peer_types.h"
#include "support/bytes.h"

namespace varn::peer_bindings {

using peer_transport::DialPhase;
using peer_transport::RelayAccessStages;
using peer_transport::RelayCounters;

struct DialConnected {
  std::shared_ptr<PeerConnection> connection;  // never null
};
struct DialDeadlineExceeded {};
struct DialConnectionFailed {};
using DialOutcome = std::variant<DialConnected, DialDeadlineExceeded, DialConnectionFailed>;

struct DialResult {
  DialOutcome outcome;
  DialPhase phase = DialPhase::waitingForSlot;
  std::uint64_t runtimeQueueMs = 0;
  std::uint64_t nativeElapsedMs = 0;
  std::optional<std::uint64_t> quicStartMs;
  std::uint64_t nativeCompletedAtUnixMs = 0;
  RelayCounters relayAtStart;
  RelayCounters relayAtFinish;
  std::optional<std::uint64_t> relayOpenObservedMs;
  std::optional<std::uint64_t> relayFirstSendObservedMs;
  std::optional<std::uint64_t> relayFirstReceiveObservedMs;
  std::optional<std::uint64_t> relayRedialMs;
  std::optional<RelayAccessStages> relayAccessStages;
  std::optional<std::uint64_t> quicLostPackets;
};

// Reads a DialResult from the library's encoding (INTERFACE.md). The
// connection of a connected outcome is wrapped as soon as its handle is read,
// so a failure later in the value releases it.
DialResult readDialResult(support::ByteView value);

}  // namespace varn::peer_bindings
