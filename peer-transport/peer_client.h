#pragma once
// The host's handle on one remote peer, reached in one path mode.
//
// A client keeps at most one QUIC connection to its peer and reuses it for
// every dial and request while it stays open. It binds no endpoint of its own
// but leases one from the shared client endpoints (client_endpoints.h).
//
// During the handshake of a dial that may go through the relay, the client
// reads the endpoint's relay counters every 20 ms and notes three moments:
// the relay link opening, its first data out, its first data in. In
// relay-only mode, once, it gives up a handshake whose data went out over a
// relay link that stayed up yet heard nothing for 1.5 s, and dials again.
//
// Threading: every member may be called from any thread, also concurrently;
// the work runs on the leased endpoint's strand. close() (or releasing the
// last reference) ends every waiting call at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "peer-transport/client_endpoints.h"
#include "peer-transport/peer_connection.h"
#include "peer-transport/peer_types.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::peer_transport {

inline constexpr std::string_view kClientClosedReason = "peer client closed";
// The period of the relay sampling during a handshake.
inline constexpr std::chrono::milliseconds kRelaySampleInterval{20};

class PeerClient {
 public:
  // Checks `peer` (the relay URL in every mode, the endpoint id, the direct
  // addresses unless relay-only) and leases an endpoint. Throws
  // support::Error(TransportError::Configuration) or Endpoint.
  static support::Task<std::shared_ptr<PeerClient>> make(std::shared_ptr<ClientEndpoints> endpoints,
                                                         support::Bytes secret, PeerAddress peer, PathMode mode);
  ~PeerClient();
  PeerClient(const PeerClient&) = delete;
  PeerClient& operator=(const PeerClient&) = delete;

  // Dials (or reuses the open connection). A failed or late dial is reported
  // in the outcome; throws Connection only when the client is or gets closed.
  // `calledAt` is when the host asked (for runtimeQueueMs).
  support::Task<DialResult> connect(std::uint64_t timeoutMs, support::Instant calledAt);
  // One request on the client's connection (dialled when needed). Throws
  // Connection (closed, dial failed, or as `call`), Deadline, Remote, Response.
  support::Task<TransportReply> request(support::Bytes request, std::uint64_t timeoutMs);
  // The relay state word now; "closed" after close(). Never waits.
  std::string relayReadiness() const;
  support::Task<RelayObservation> waitForRelayChange(std::optional<RelayObservation> previous);
  // Closes the connection ("peer client closed", code 0) and gives the lease
  // back; waits for that. Repeatable. Abandoning the wait does not stop it.
  support::Task<void> close();

  const std::shared_ptr<PeerEndpoint>& endpoint() const;
  const support::Clock& clock() const;

  struct State;

 private:
  explicit PeerClient(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace varn::peer_transport
