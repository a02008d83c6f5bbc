#pragma once
// A bound peer endpoint: one QUIC endpoint named by its secret key, with its
// paths as the path mode says.
//
//   mode        relay                  direct UDP                 QUIC transport
//   automatic   the one given relay    IPv4 and IPv6 sockets      defaults
//   relayOnly   the one given relay    none (no socket at all)    keep-alive 3 s, idle 10 s
//   directOnly  none                   IPv4 and IPv6 sockets      defaults
//
// Peers are reached at the addresses given (the relay and direct socket
// addresses). A dial starts one QUIC connection on every path it may use
// (through the relay, and to each direct address) and keeps the first whose
// handshake completes, closing the others. With both a relay and direct
// paths (automatic mode) the endpoint then finds direct paths through NATs
// for its connections and moves them between the relay and a direct path
// (path_finder.h).
//
// Threading: the endpoint lives on its own strand (`executor()`); members
// marked "any thread" are thread-safe, the rest run on that strand (a task on
// it, or code it calls).

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peer-transport/connection.h"
#include "peer-transport/path_finder.h"
#include "peer-transport/peer_types.h"
#include "peer-transport/relay_status.h"
#include "peer-transport/relay_url.h"
#include "peer-transport/wakeup.h"
#include "support/task.h"

namespace varn::support {
class Clock;
}

namespace varn::peer_transport {

class QuicEndpoint;
class RelayPath;

// What endpoints are made with: where their strands run and their clock.
struct EndpointContext {
  support::Executor executor;
  std::shared_ptr<support::Clock> clock;
};

struct EndpointOptions {
  // Accept incoming connections (a server's endpoint).
  bool accept = false;
  // Connections the QUIC endpoint carries at once, handshaking ones included.
  std::size_t maxConnections = 1024;
  // Streams a peer may keep open towards this endpoint on one connection.
  std::uint64_t maxIncomingStreams = 100;
  // The endpoint's report on its network (with a relay and direct paths).
  NetReportSettings netReport;
};

// Whom a dial reaches, and where.
struct Destination {
  EndpointId id;
  bool viaRelay = false;
  std::vector<PacketAddress> direct;
};

class PeerEndpoint;

// One dial: a QUIC connection on every usable path; the first handshake wins.
// Dropping it closes the attempts that did not win.
class Dial {
 public:
  ~Dial();
  Dial(const Dial&) = delete;
  Dial& operator=(const Dial&) = delete;

  // The first connection whose handshake completed; throws
  // support::Error(TransportError::Connection) once every attempt has failed.
  // Cancellation-safe: the attempts go on, and a later call picks them up.
  support::Task<std::shared_ptr<Connection>> handshake();
  // The connection whose handshake completed first, if one has.
  std::shared_ptr<Connection> established() const;

  struct State;

 private:
  friend class PeerEndpoint;
  explicit Dial(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class PeerEndpoint : public std::enable_shared_from_this<PeerEndpoint> {
 public:
  // Binds an endpoint (any thread; runs on the new endpoint's strand). Throws
  // support::Error(TransportError::Configuration) for a secret that is not 32
  // bytes, TransportError::Endpoint when a socket cannot be bound. `relay` is
  // used unless the mode is directOnly.
  static support::Task<std::shared_ptr<PeerEndpoint>> bind(EndpointContext context, support::Bytes secret,
                                                           std::optional<RelayUrl> relay, PathMode mode,
                                                           EndpointOptions options = {});
  ~PeerEndpoint();
  PeerEndpoint(const PeerEndpoint&) = delete;
  PeerEndpoint& operator=(const PeerEndpoint&) = delete;

  // Any thread.
  const EndpointId& id() const { return id_; }
  const support::Executor& executor() const { return executor_; }
  const std::shared_ptr<support::Clock>& clock() const { return clock_; }
  PathMode mode() const { return mode_; }
  bool isClosed() const { return closed_.isSet(); }
  RelayCounters relayCounters() const;
  std::vector<RelayLinkStatus> relayStatuses() const;
  // The observation now (state, failure, counters).
  RelayObservation relayObservation() const;
  // This endpoint's direct socket addresses, one per local interface address
  // and socket ("192.0.2.7:4433", "[2001:db8::7]:4433"); none in relayOnly.
  std::vector<std::string> directAddresses() const;
  // The local UDP socket addresses; none in relayOnly.
  std::vector<PacketAddress> socketAddresses() const;

  // Strand.
  QuicEndpoint& quic() { return *quic_; }
  // Starts a dial; throws support::Error(TransportError::Connection) when no
  // path can carry one (the endpoint is closed, or no path fits).
  std::unique_ptr<Dial> dial(const Destination& destination);
  // The next incoming connection (before its handshake); no value once closed.
  support::Task<std::shared_ptr<Connection>> accept();
  // Waits until the relay link is up.
  support::Task<void> waitOnline();
  // The observation as soon as it differs from `previous` (at once when there
  // is none, or when it differs already, or when the endpoint is closed).
  support::Task<RelayObservation> waitForRelayChange(std::optional<RelayObservation> previous);
  // Closes every connection (code 0), lets the relay carry the closes out,
  // closes the relay link and the sockets. Idempotent; waits for all that.
  support::Task<void> close();
  // Closes at once without waiting (a released endpoint). Any thread.
  void closeSoon();
  // Cuts the relay link as a failing network would (it reconnects); for tests.
  void dropRelayLink();

  // Strand. A connection this endpoint dialled: kept on the best path.
  void keep(const std::shared_ptr<Connection>& connection);
  // Strand. A connection the server admitted: its peer may ask for a direct
  // path.
  void admitted(const std::shared_ptr<Connection>& connection);
  // Strand. The endpoint's network report (empty without direct paths and a
  // relay), and the newest changes of path of its connections.
  NetReport netReport() const;
  std::vector<PathChange> pathChanges() const;

 private:
  PeerEndpoint(EndpointContext context, const SecretKey& secret, PathMode mode, EndpointOptions options);
  void setUp(const SecretKey& secret, const std::optional<RelayUrl>& relay);

  const EndpointId id_;
  const PathMode mode_;
  const EndpointOptions options_;
  std::shared_ptr<support::Clock> clock_;
  std::unique_ptr<QuicEndpoint> quic_;
  support::Executor executor_;
  std::shared_ptr<RelayPath> relay_;
  std::shared_ptr<PathFinder> pathFinder_;  // strand
  std::vector<std::shared_ptr<PacketPath>> udp_;  // strand
  std::vector<PacketAddress> socketAddresses_;    // fixed once bound
  Flag closed_;
  Flag closeDone_;
  bool closing_ = false;  // strand
  Wakeup incomingChanged_;
  std::deque<std::shared_ptr<Connection>> incoming_;  // strand
};

}  // namespace varn::peer_transport
