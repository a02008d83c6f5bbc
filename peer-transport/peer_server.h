#pragma once
// The listening side of the peer transport.
//
// A `PeerServer` binds an endpoint with its secret key and relay (relay-only
// when the process was started with the relay-only switch, else automatic),
// accepts QUIC connections, admits only the allowed peer when one is named,
// and makes each stream an admitted peer opens into a single call of the
// host's handlers (a request answered once, a subscription streaming
// answers, a duplex exchange). It also says when the relay is usable and
// what the relay link does, drops the connections of a revoked peer, and
// closes down.
//
// Admission is bounded (ServerLimits): connections in all, connections per
// peer (a new one evicts the peer's oldest), streams open at once, and the
// bytes of requests read but not yet handed to a handler. A connection is
// admitted ungranted until a request on it is answered with `peerGranted`
// (the host served a paired phone): ungranted connections have a share of
// their own (a new one past it evicts the oldest of them) and each has a
// short time to be granted, so peers that never paired cannot hold the
// slots that paired phones need. A connection refused or evicted by a limit
// is closed with application code 1 and the reason "connection limit"; a
// stream beyond a limit is dropped unread.
//
// Threading: every member may be called from any thread; the server's work
// runs on its endpoint's strand. Releasing the last reference stops the
// server (its tasks are cancelled) and releases the endpoint without waiting;
// close() is the orderly way.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peer-transport/peer_endpoint.h"
#include "peer-transport/peer_handlers.h"
#include "peer-transport/peer_types.h"
#include "support/task.h"
#include "support/task_handle.h"

namespace varn::peer_transport {

inline constexpr std::string_view kUnauthorizedPeerReason = "unauthorized peer";
inline constexpr std::string_view kPairingRevokedReason = "pairing revoked";
inline constexpr std::string_view kConnectionLimitReason = "connection limit";
// The application error code of the server's closes.
inline constexpr std::uint64_t kServerCloseCode = 1;
// The handshake of an incoming connection, the arrival of a stream's request,
// and a request's handler with its reply write each have this long.
inline constexpr std::chrono::seconds kServerStepLimit{15};

struct ServerLimits {
  std::size_t maxConnections = 128;              // admitted connections at once
  std::size_t maxConnectionsPerPeer = 8;         // per peer; a new one evicts the oldest
  std::uint64_t maxStreamsPerConnection = 100;   // streams a peer keeps open on one connection
  std::size_t maxOpenStreams = 1024;             // streams served at once, all connections
  std::uint64_t maxPendingRequestBytes = 64ull << 20;               // requests read, not yet dispatched
  std::uint64_t maxPendingRequestBytesPerConnection = 32ull << 20;  // the same, per connection
  // Incoming connections still in their handshake, on top of the admitted ones.
  std::size_t maxHandshakes = 128;
  // Admitted connections on which no request was granted yet, and how long
  // each has for one.
  std::size_t maxUngrantedConnections = 32;
  std::chrono::milliseconds ungrantedTime{30'000};
};

struct PeerServerArguments {
  support::Bytes secret;
  std::string relay;
  std::optional<std::string> allowedPeer;
  std::shared_ptr<RequestHandler> handler;
  std::shared_ptr<SubscriptionHandler> subscriptions;
  std::shared_ptr<DuplexHandler> duplexes;
};

class PeerServer : public std::enable_shared_from_this<PeerServer> {
 public:
  // Checks the relay URL and the allowed peer (support::Error with
  // TransportError::Configuration), reads the path mode from `arguments` (the
  // process's, program path first), binds (Configuration for a bad secret,
  // Endpoint when binding fails) and starts accepting. Does not wait for the
  // relay.
  static support::Task<std::shared_ptr<PeerServer>> start(EndpointContext context, PeerServerArguments arguments,
                                                           std::vector<std::string> processArguments,
                                                           ServerLimits limits = {});
  ~PeerServer();
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;

  // Stops accepting and serving, closes the endpoint (waiting for it) and
  // forgets every connection. Repeatable.
  support::Task<void> close();
  // Closes every connection of `endpointId` (code 1, "pairing revoked").
  // Throws Configuration when it is not an endpoint id. The peer may connect
  // again.
  support::Task<void> disconnectPeer(std::string endpointId);
  // Waits until the relay link is up (Deadline after `timeoutMs`), then gives
  // the endpoint's direct addresses.
  support::Task<std::vector<std::string>> relayReady(std::uint64_t timeoutMs);
  support::Task<RelayObservation> waitForRelayChange(std::optional<RelayObservation> previous);

  const std::shared_ptr<PeerEndpoint>& endpoint() const { return endpoint_; }
  // Admitted connections now; for tests.
  support::Task<std::size_t> connectionCount();

  struct Shared;

 private:
  PeerServer() = default;

  std::shared_ptr<PeerEndpoint> endpoint_;
  std::shared_ptr<Shared> shared_;
  support::ScopedTask<void> acceptLoop_;
};

}  // namespace varn::peer_transport
