#pragma once
// Direct paths through NATs for the connections of one peer endpoint, and
// the relay when a direct path goes silent; inside the library.
//
// A dial keeps whichever path answered first, usually the relay when the
// peer sits behind a NAT. The path finder then looks for a direct path and
// moves the connection there, without the caller noticing:
//
//   1. Address discovery: each UDP socket asks the relay's UDP port which
//      address it sees; with the interface addresses these are the
//      endpoint's candidates.
//   2. The client sends its candidates to the peer through the relay
//      ("call me maybe"); the peer, which must hold an authenticated
//      connection from the client, answers with its own.
//   3. Both probe the other's candidates from their UDP sockets, which opens
//      the way through both NATs; a probe is answered only to its source and
//      only for a peer with a connection here.
//   4. The first candidate whose probe is answered is where the client moves
//      the connection (QUIC proves the path before it is used).
//
// On a direct path the client probes the peer every second of silence; after
// three seconds with nothing heard it moves back to the relay, and keeps
// trying to find a direct path again every five seconds. Every change of path
// is recorded.
//
// Threading: on the endpoint's strand.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "peer-transport/connection.h"
#include "peer-transport/disco.h"
#include "peer-transport/endpoint_id.h"
#include "peer-transport/packet_path.h"
#include "support/clock.h"
#include "support/task_handle.h"

namespace varn::peer_transport {

class QuicEndpoint;
class RelayPath;
class DeadlineQueue;

// The settings of the endpoint's report on its network. There is no
// captive-portal check (binding turns it off).
struct NetReportSettings {
  // Measure the time an HTTPS request to the relay takes.
  bool httpsLatencyProbes = true;
};

// What the endpoint knows of its network.
struct NetReport {
  std::optional<PacketAddress> globalV4;  // the IPv4 address the relay sees
  std::optional<PacketAddress> globalV6;
  std::optional<support::Duration> relayLatency;  // of an HTTPS request to the relay
  friend bool operator==(const NetReport&, const NetReport&) = default;
};

// A connection that moved from one path to another.
struct PathChange {
  std::uint64_t connection = 0;  // the connection's stable id
  PathInfo from;
  PathInfo to;
  std::uint64_t atUnixMs = 0;
  friend bool operator==(const PathChange&, const PathChange&) = default;
};

class PathFinder : public std::enable_shared_from_this<PathFinder> {
 public:
  PathFinder(QuicEndpoint& quic, std::shared_ptr<RelayPath> relay, std::vector<std::shared_ptr<PacketPath>> udp,
             std::shared_ptr<support::Clock> clock, NetReportSettings settings);
  ~PathFinder();
  PathFinder(const PathFinder&) = delete;
  PathFinder& operator=(const PathFinder&) = delete;

  // Starts listening (side datagrams, the relay's candidates).
  void start();
  // Stops every task and forgets every connection.
  void stop();

  // A dialled connection: kept on the best path until it ends.
  void keep(std::shared_ptr<Connection> connection);
  // An admitted connection: its peer's call-me-maybes are answered.
  void admit(std::shared_ptr<Connection> connection);

  const NetReport& report() const { return report_; }
  // The newest changes of path, oldest first.
  std::vector<PathChange> changes() const { return {changes_.begin(), changes_.end()}; }
  // The candidates this endpoint would send now.
  std::vector<PacketAddress> candidates() const;

  struct Probe {
    EndpointId::Bytes peer{};
    PacketPath* path = nullptr;
    PacketAddress to;
    support::Instant sent;
  };
  struct Peer {
    std::vector<std::weak_ptr<Connection>> connections;
    bool kept = false;  // a connection this side dialled
    support::Instant lastAnswered;  // when this side last sent the peer its candidates
    // The first candidate that answered a probe, since the last reset.
    std::optional<std::pair<std::shared_ptr<PacketPath>, PacketAddress>> found;
  };

 private:
  void received(PacketPath& path, const PacketAddress& from, std::span<const std::uint8_t> datagram);
  void candidatesArrived(const EndpointId& source, std::vector<PacketAddress> candidates);
  void probe(const EndpointId::Bytes& peer, std::vector<PacketAddress> candidates);
  bool hasConnection(const EndpointId::Bytes& peer);
  void record(std::uint64_t connection, const PathInfo& from, const PathInfo& to);
  std::shared_ptr<PacketPath> pathOf(const PacketPath* raw) const;

  support::Task<void> discover();
  support::Task<void> keepLoop(std::shared_ptr<Connection> connection, EndpointId peer);
  support::Task<void> punch(std::shared_ptr<Connection> connection, EndpointId peer);
  support::Task<void> fallBack(std::shared_ptr<Connection> connection, EndpointId peer);

  QuicEndpoint& quic_;
  std::shared_ptr<RelayPath> relay_;
  std::vector<std::shared_ptr<PacketPath>> udp_;
  std::shared_ptr<support::Clock> clock_;
  std::shared_ptr<DeadlineQueue> deadlines_;
  const NetReportSettings settings_;
  EndpointId self_;

  NetReport report_;
  std::optional<support::Instant> discoveredAt_;
  std::map<const PacketPath*, PacketAddress> observed_;
  std::map<disco::Transaction, const PacketPath*> discoveries_;
  std::map<disco::Transaction, Probe> probes_;
  std::map<EndpointId::Bytes, Peer> peers_;
  Wakeup changed_;  // moved on by every answer that arrived
  std::deque<PathChange> changes_;
  std::map<std::uint64_t, support::ScopedTask<void>> keepers_;
  std::vector<support::ScopedTask<void>> probing_;
  bool stopped_ = false;
};

}  // namespace varn::peer_transport
