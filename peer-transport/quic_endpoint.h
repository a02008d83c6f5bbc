#pragma once
// A QUIC endpoint named by its Ed25519 key.
//
// The endpoint owns its connections and reads every packet path it was given
// (a UDP socket from bindUdp(), or another PacketPath such as a relay link
// added with addPath()). It finds a packet's connection by the destination
// connection id, so any number of connections share one path. It accepts
// incoming connections while an incoming handler is set, and dials out with
// connect().
//
// Every connection is TLS 1.3 with raw Ed25519 public keys in both directions
// and exactly one application protocol id: a client checks that the server
// proves the key it dialled, and a server learns the client's endpoint id from
// the handshake and may refuse it there (`admitPeer`).
//
// Threading: the endpoint is an actor on a strand of the executor it was made
// with. Every member except post(), executor() and id() must be called on that
// strand (from one of the endpoint's handlers, from a task given to post(), or
// from a coroutine running on executor()), and every handler of the endpoint,
// its connections and streams runs there. The executor's execution context
// must outlive the endpoint and all its handles. Destroy the endpoint on its
// strand or while the context is not running; destroying it closes it.
//
// Time: QUIC's timestamps, loss and idle timers, keep-alive and handshake
// timeout all run on the endpoint's `Clock` (support/clock.h), so a test on a
// ManualClock moves them without waiting.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "peer-transport/endpoint_id.h"
#include "peer-transport/packet_path.h"
#include "peer-transport/quic_connection.h"
#include "support/task.h"

namespace boost::asio {
class io_context;
}

namespace varn::support {
class Clock;
}

namespace varn::peer_transport {

class EndpointCore;
class DeadlineQueue;

// The application protocol id both ends offer and require.
inline constexpr std::string_view kApplicationProtocol = "varn-tolm/prpc/1";

struct TransportSettings {
  // A connection that hears nothing for this long ends with idleTimeout
  // (QUIC uses the smaller of both ends' values; zero disables it).
  std::chrono::milliseconds idleTimeout{30'000};
  // When set, a connection idle this long sends a probe so that neither the
  // idle timeout nor a middlebox drops it. Zero: none.
  std::chrono::milliseconds keepAlive{0};
  // A handshake not complete after this long ends with handshakeTimeout.
  std::chrono::milliseconds handshakeTimeout{15'000};
  // Receive credit given at the start: per stream, and for the connection.
  // QUIC widens both as the application reads quickly, up to the maxima.
  std::uint64_t streamWindow = 256 * 1024;
  std::uint64_t connectionWindow = 1024 * 1024;
  std::uint64_t maxStreamWindow = 6 * 1024 * 1024;
  std::uint64_t maxConnectionWindow = 16 * 1024 * 1024;
  // Streams the peer may have open towards this side at once.
  std::uint64_t maxIncomingStreams = 100;
  // Counts the packets QUIC declares lost (ConnectionStats::lostPackets) and
  // ends a sending side the moment the peer's STOP_SENDING arrives. ngtcp2
  // tells both only in its qlog, which it then writes for every packet, at a
  // cost on each. Off: no losses are counted, and a stopped sending side ends
  // when QUIC closes the stream or it is next written (with code 0).
  bool countLosses = false;

  friend bool operator==(const TransportSettings&, const TransportSettings&) = default;
};

// The settings of an endpoint that reaches peers only through a relay: a
// keep-alive every 3 s and an idle timeout of 10 s, so a dead relay leg is
// noticed quickly and a live one is never dropped for silence.
TransportSettings relayOnlyTransport();

struct EndpointConfig {
  explicit EndpointConfig(SecretKey key) : secret(std::move(key)) {}

  SecretKey secret;
  std::string applicationProtocol = std::string(kApplicationProtocol);
  TransportSettings transport;
  // Decides in the handshake whether a client that proved this key may
  // connect; refused clients see a TLS failure (peerTransportClose with code
  // 0x12a). Empty: every authenticated client is admitted. Runs on the
  // endpoint's strand inside the handshake: it must be quick and must not call
  // the endpoint; one that throws refuses.
  std::function<bool(const EndpointId&)> admitPeer;
  // Connections (handshaking ones included) the endpoint carries at once;
  // further incoming ones are dropped and connect() fails.
  std::size_t maxConnections = 1024;
  // The clock of every timer and timestamp; none: the system clock.
  std::shared_ptr<support::Clock> clock;
};

// A datagram that arrived on one of the endpoint's paths and is not for QUIC:
// it begins with the bytes 00 56 52 4E ("\0VRN"). A QUIC packet may begin
// with a zero byte (its peer may clear the fixed bit, ngtcp2's always may),
// but one that goes on with those three bytes of its connection id is a
// chance of one in thousands of millions.
using SideHandler =
    std::function<void(PacketPath& path, const PacketAddress& from, std::span<const std::uint8_t> datagram)>;
bool isSideDatagram(std::span<const std::uint8_t> datagram);

class QuicEndpoint {
 public:
  // Throws support::Error(QuicError::invalidConfiguration) for unusable
  // settings, QuicError::tlsFailure when the key cannot be loaded.
  QuicEndpoint(boost::asio::io_context& io, EndpointConfig config);
  QuicEndpoint(const support::Executor& executor, EndpointConfig config);
  ~QuicEndpoint();
  QuicEndpoint(const QuicEndpoint&) = delete;
  QuicEndpoint& operator=(const QuicEndpoint&) = delete;

  // Fixed at construction; may be read from any thread.
  const EndpointId& id() const;

  // Runs `task` on the endpoint's strand. Thread-safe.
  void post(std::function<void()> task);
  // The endpoint's strand, for coroutines that use the endpoint. Thread-safe.
  support::Executor executor() const;
  // The deadlines of the endpoint and its connections behind one timer, for
  // others that run on the strand. Thread-safe.
  std::shared_ptr<DeadlineQueue> deadlines() const;

  // Opens a UDP socket at `local` (port 0 picks a free port), reads it, and
  // returns it as a path for connect(). Throws QuicError::bindFailed, or
  // endpointClosed.
  std::shared_ptr<PacketPath> bindUdp(const PacketAddress& local);
  // Starts reading another packet path. Throws QuicError::endpointClosed.
  void addPath(std::shared_ptr<PacketPath> path);

  // Receives the datagrams beside QUIC (see SideHandler), inside the path's
  // read: it must be quick and must not call the endpoint back.
  void onSideDatagram(SideHandler handler);

  // Accepts incoming connections while set: each is handed over on its first
  // packet, before its handshake; keep the handle, or it is closed. Unset
  // (the default), incoming connections are dropped.
  void onIncoming(std::function<void(std::shared_ptr<QuicConnection>)> handler);

  // Starts a connection to `peer` at `remote` over `path` (one of this
  // endpoint's). The handshake runs in the background; the connection is
  // established only if the server proves `peer`'s key. Throws
  // QuicError::endpointClosed, connectionLimit, invalidConfiguration (a path
  // that is not this endpoint's) or connectFailed.
  std::shared_ptr<QuicConnection> connect(const EndpointId& peer, const std::shared_ptr<PacketPath>& path,
                                          const PacketAddress& remote);

  // Closes every connection with `code` and `reason`, stops every path and
  // refuses further work. Idempotent.
  void close(std::uint64_t code = 0, std::string_view reason = {});
  bool isClosed() const;
  // Connections the endpoint still carries, closing ones included.
  std::size_t connectionCount() const;

 private:
  std::shared_ptr<EndpointCore> core_;
};

}  // namespace varn::peer_transport
