#pragma once
// The values that cross the library's boundary with its host: the one error
// type, the path modes, and the records that requests, dials, subscriptions,
// handlers and relay observations report. Plain values; thread-safe to copy.
//
// Durations are whole milliseconds (truncated) in fields ending in Ms,
// microseconds in Us; UnixMs fields hold wall-clock Unix time in
// milliseconds.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/bytes.h"
#include "support/enum_names.h"

namespace varn::peer_transport {

// The failure of every operation of the library and of every host callback,
// thrown as support::Error(TransportError::...). The case names are the ones
// the host sees.
VARN_ENUM(TransportError,
          Configuration,  // an argument is unusable
          Endpoint,       // the runtime or the endpoint could not be started, or the task failed
          Connection,     // the connection, a stream, or a closed client or exchange
          Deadline,       // the operation's time limit ran out
          Remote,         // the remote side answered without data
          Response)       // something was larger than its limit or malformed

// The library's own description of each case (the host sees only the case).
std::string_view displayText(TransportError error);

// Which paths an endpoint uses: the relay and direct UDP, only the relay (no
// UDP socket at all), or only direct UDP (no relay).
VARN_ENUM(PathMode, automatic, relayOnly, directOnly)

// How far a dial got.
VARN_ENUM(DialPhase, waitingForSlot, preparingQuic, quicHandshake, reusedConnection)

// Whom a client dials.
struct PeerAddress {
  std::string endpointId;           // 64 lower-case hex digits
  std::string relay;                // https URL of the relay
  std::vector<std::string> direct;  // "192.0.2.1:443", "[2001:db8::1]:443"
  friend bool operator==(const PeerAddress&, const PeerAddress&) = default;
};

// The reply of one request.
struct TransportReply {
  support::Bytes bytes;  // at most kMaxReplyBytes
  std::string path;      // "relay", "udp" or "unknown" when the reply arrived
  std::uint64_t connectionMs = 0;
  std::uint64_t requestMs = 0;
  std::string firstPath;  // the path when the request started
  std::uint64_t completedAtUnixMs = 0;
  friend bool operator==(const TransportReply&, const TransportReply&) = default;
};

// An endpoint's relay counters since it was bound; they only grow.
struct RelayCounters {
  std::uint64_t opened = 0;          // relay connections established
  std::uint64_t failed = 0;          // attempts to connect to the relay that failed
  std::uint64_t closed = 0;          // relay connections that ended
  std::uint64_t bytesSubmitted = 0;  // bytes sent over the relay
  std::uint64_t bytesReceived = 0;   // data bytes received over the relay
  friend bool operator==(const RelayCounters&, const RelayCounters&) = default;
};

// How long each stage of opening one relay connection took.
struct RelayAccessStages {
  std::uint64_t dialStartMs = 0;
  std::uint64_t beforeFirstTcpMs = 0;
  std::uint64_t tcpConnectMs = 0;
  std::uint64_t tlsMs = 0;
  std::uint64_t upgradeMs = 0;
  std::uint64_t relayAuthMs = 0;
  friend bool operator==(const RelayAccessStages&, const RelayAccessStages&) = default;
};

// A snapshot of an endpoint's relay link. Equal when all six fields are.
struct RelayObservation {
  std::string state;
  std::optional<std::string> failureCode;
  std::uint64_t openedConnections = 0;
  std::uint64_t failedConnections = 0;
  std::uint64_t closedConnections = 0;
  std::optional<std::uint16_t> httpStatus;
  friend bool operator==(const RelayObservation&, const RelayObservation&) = default;
};

// The host's answer to one request.
struct HandlerReply {
  support::Bytes bytes;                  // sent only when at most kMaxReplyBytes
  std::optional<std::string> attemptId;  // when present, the write is reported
  // The host served the peer under its grant (a paired phone): the
  // connection keeps its slot beyond the share of those never granted.
  bool peerGranted = false;
  friend bool operator==(const HandlerReply&, const HandlerReply&) = default;
};

// How the write of one reported reply went.
struct ResponseWriteTiming {
  std::string attemptId;
  std::uint64_t startedAtUnixMs = 0;
  std::uint64_t elapsedMs = 0;
  std::string outcome;  // "submitted", "writeFailed" or "timedOut"
  std::uint64_t incomingAtUnixMs = 0;
  std::uint64_t handshakeAtUnixMs = 0;
  friend bool operator==(const ResponseWriteTiming&, const ResponseWriteTiming&) = default;
};

// One reply of a subscription.
struct SubscriptionFrame {
  support::Bytes bytes;  // at most kMaxReplyBytes
  std::uint64_t readWaitUs = 0;
  std::uint64_t completedAtUnixMs = 0;
  friend bool operator==(const SubscriptionFrame&, const SubscriptionFrame&) = default;
};

class PeerConnection;

// How a dial ended.
struct DialConnected {
  std::shared_ptr<PeerConnection> connection;  // never null
};
struct DialDeadlineExceeded {};
struct DialConnectionFailed {};
using DialOutcome = std::variant<DialConnected, DialDeadlineExceeded, DialConnectionFailed>;

// The outcome and the measurements of one dial.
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
  // The path the connection used when the dial ended ("relay", "udp"; empty
  // without a connection). Not part of the host's record.
  std::string path;
};

}  // namespace varn::peer_transport
