#pragma once
// One QUIC connection between two authenticated endpoints.
//
// A connection is made by QuicEndpoint::connect (client side) or handed to the
// endpoint's incoming handler when a peer's first packet arrives (server
// side). It is established once the TLS handshake has completed: from then on
// `remoteId()` is the peer's endpoint id, proven by its key. Either side opens
// bidirectional streams; it ends exactly once, reported by onClosed with a
// CloseInfo that says why.
//
// Threading and lifetime: every member must be called on the endpoint's
// executor (QuicEndpoint::post), and every handler runs there, never inside
// the call that registered it. Handlers are dropped when the connection has
// ended, so a handler may hold the connection without keeping it forever.
// When the last handle goes (from any thread; streams hold one too), an open
// connection is closed with application code 0 and an empty reason.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "peer-transport/endpoint_id.h"
#include "peer-transport/packet_path.h"
#include "peer-transport/quic_error.h"
#include "support/clock.h"

namespace varn::peer_transport {

class QuicStream;
class ConnectionCore;
class DeadlineQueue;

// The path a connection currently uses.
struct PathInfo {
  PathKind kind = PathKind::udp;
  PacketAddress local;
  PacketAddress remote;
  friend bool operator==(const PathInfo&, const PathInfo&) = default;
};

// The end of a path validation: a path this side (the client) moved to, or
// one the peer moved to, proven or not.
struct PathEvent {
  PathInfo path;
  bool validated = false;
  friend bool operator==(const PathEvent&, const PathEvent&) = default;
};

struct ConnectionStats {
  std::uint64_t lostPackets = 0;  // packets QUIC's loss detection declared lost
  std::chrono::microseconds smoothedRtt{0};
  std::chrono::microseconds minRtt{0};
  std::chrono::microseconds latestRtt{0};
  std::uint64_t congestionWindow = 0;  // bytes
  std::uint64_t bytesInFlight = 0;
  std::uint64_t datagramsSent = 0;
  std::uint64_t datagramsReceived = 0;
  std::uint64_t bytesSent = 0;  // UDP payload bytes
  std::uint64_t bytesReceived = 0;
  friend bool operator==(const ConnectionStats&, const ConnectionStats&) = default;
};

using OpenResult = std::variant<std::shared_ptr<QuicStream>, QuicError>;

class QuicConnection {
 public:
  ~QuicConnection();
  QuicConnection(const QuicConnection&) = delete;
  QuicConnection& operator=(const QuicConnection&) = delete;

  // A number unique among the connections of one endpoint.
  std::uint64_t stableId() const;
  bool isClient() const;
  bool established() const;
  // The peer's endpoint id, once the handshake has authenticated it.
  std::optional<EndpointId> remoteId() const;
  // Why the connection ended; no value while it is open.
  std::optional<CloseInfo> closeInfo() const;
  // The path in use (the last one, once the connection has ended).
  PathInfo path() const;
  ConnectionStats stats() const;

  // Called once the handshake has completed (at once if it has).
  void onEstablished(std::function<void()> handler);
  // Called once when the connection ends (at once if it has).
  void onClosed(std::function<void(const CloseInfo&)> handler);
  // Called for each stream the peer opens, in order; streams that arrived
  // before a handler was set are handed to it when it is set.
  void onIncomingStream(std::function<void(std::shared_ptr<QuicStream>)> handler);

  // Opens a bidirectional stream as soon as the peer's stream limit allows
  // (possibly before the handshake completes; data then waits for the keys).
  // Fails with `connectionClosed` when the connection ends first.
  void openStream(std::function<void(OpenResult)> handler);
  // The same at once: a new stream, or null when one cannot be opened now
  // (the peer's limit, opens already waiting, or the connection ended).
  std::shared_ptr<QuicStream> openStreamNow();

  // The deadlines of the endpoint this connection belongs to.
  const std::shared_ptr<DeadlineQueue>& deadlines() const;

  // Moves this connection to `remote` over `path` (one of the endpoint's,
  // with another local address than the path in use) once QUIC has proven
  // the peer answers there; until then the path in use stays. Only a client
  // moves, only when established; false when QUIC refuses (no spare
  // connection id, another local address needed, not yet confirmed).
  bool migrate(const std::shared_ptr<PacketPath>& path, const PacketAddress& remote);
  // Called at the end of every path validation, on either side. Replaces an
  // earlier handler.
  void onPathEvent(std::function<void(const PathEvent&)> handler);
  // When a datagram of this connection last arrived.
  support::Instant lastReceived() const;
  // Probes the peer after this long without traffic (zero: never).
  void setKeepAlive(std::chrono::milliseconds interval);

  // Closes with an application error code and reason (cut to
  // kMaxCloseReasonBytes), which the peer sees as peerApplicationClose. Streams
  // fail with `connectionClosed`. No effect once the connection has ended.
  void close(std::uint64_t code, std::string_view reason);

 private:
  friend class ConnectionCore;
  friend class QuicStream;
  explicit QuicConnection(std::shared_ptr<ConnectionCore> core);

  std::shared_ptr<ConnectionCore> core_;
};

}  // namespace varn::peer_transport
