/*
 * Puts one QUIC endpoint on top of UDP sockets and a relay, and offers dialling, accepting and
 * closing over them. bind constructs the endpoint and then runs setUp on its strand, which opens
 * the paths and, when accepting, routes new connections into a queue that accept drains. dial
 * starts a connection per usable path, and a watcher task per connection records the outcome in a
 * state shared with Dial::handshake. Waiting code follows one pattern: look at the state, note a
 * Wakeup version, sleep until it changes, look again. Both ways of closing meet in closing_, so
 * the teardown runs once.
 */
#include "peer-transport/peer_endpoint.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sodium.h>

#include <cstring>

#include <boost/asio/post.hpp>

#include "peer-transport/quic_endpoint.h"
#include "peer-transport/race.h"
#include "peer-transport/relay_path.h"
#include "support/clock.h"
#include "support/error.h"
#include "support/task_handle.h"

namespace varn::peer_transport {

using support::Task;

// Shared by the Dial and a running handshake(), while the watchers hold it weakly. It owns the
// watchers, so a strong reference from them would form a cycle and keep the dial alive.
struct Dial::State {
  std::vector<std::shared_ptr<Connection>> attempts;
  std::vector<support::ScopedTask<void>> watchers;
  std::shared_ptr<Connection> winner;
  std::size_t failed = 0;
  Wakeup changed;
};

Dial::~Dial() {
  for (const auto& attempt : state_->attempts) {
    // An attempt with close info is already over, so only the live losers are closed. With no
    // winner yet, winner is null and every live attempt goes.
    if (attempt != state_->winner && !attempt->closeInfo()) attempt->close(0, {});
  }
}

std::shared_ptr<Connection> Dial::established() const { return state_->winner; }

Task<std::shared_ptr<Connection>> Dial::handshake() {
  // The coroutine's own reference keeps the state alive across its suspensions, even if the Dial
  // is dropped meanwhile.
  auto state = state_;
  for (;;) {
    // The winner is tested before the failure count, so failures of other attempts never hide a
    // success.
    if (state->winner) {
      for (const auto& attempt : state->attempts) {
        if (attempt != state->winner && !attempt->closeInfo()) attempt->close(0, {});
      }
      co_return state->winner;
    }
    // With three attempts and two failures, 2 >= 3 is false and the wait goes on; the third
    // failure raises the error.
    if (state->failed >= state->attempts.size()) support::raise(TransportError::Connection, "every handshake failed");
    const std::uint64_t seen = state->changed.version();
    co_await state->changed.changed(seen);
  }
}

PeerEndpoint::PeerEndpoint(EndpointContext context, const SecretKey& secret, PathMode mode, EndpointOptions options)
    : id_(secret.endpointId()),
      mode_(mode),
      options_(options),
      clock_(context.clock ? context.clock : support::systemClock()) {
  EndpointConfig config(secret);
  // This replaces the whole transport configuration, so the stream limit and loss setting must be
  // assigned after it or they would be lost.
  if (mode == PathMode::relayOnly) config.transport = relayOnlyTransport();
  config.transport.maxIncomingStreams = options.maxIncomingStreams;
  // A dial reports the packets its connection lost; a server reports none.
  config.transport.countLosses = !options.accept;
  config.maxConnections = options.maxConnections;
  config.clock = clock_;
  try {
    quic_ = std::make_unique<QuicEndpoint>(context.executor, std::move(config));
  } catch (const support::Error& error) {
    support::raise(TransportError::Endpoint, error.what());
  }
  // A separate copy of the executor lets the destructor post to the strand while it moves quic_
  // away.
  executor_ = quic_->executor();
}

Task<std::shared_ptr<PeerEndpoint>> PeerEndpoint::bind(EndpointContext context, support::Bytes secretBytes,
                                                       std::optional<RelayUrl> relay, PathMode mode,
                                                       EndpointOptions options) {
  const SecretKey secret = parseKey(secretBytes);
  // The key has been parsed by now, so this coroutine's raw bytes can be wiped; sodium_memzero is
  // not optimised away as a plain memset might be.
  sodium_memzero(secretBytes.data(), secretBytes.size());
  std::shared_ptr<PeerEndpoint> endpoint(new PeerEndpoint(std::move(context), secret, mode, options));
  // setUp is not part of the constructor because weak_from_this() works only once a shared_ptr
  // owns the object. The lambda may capture by reference since this frame waits for it.
  co_await onExecutor(endpoint->executor_, [&]() -> Task<void> {
    endpoint->setUp(secret, relay);
    co_return;
  });
  co_return endpoint;
}

void PeerEndpoint::setUp(const SecretKey& secret, const std::optional<RelayUrl>& relay) {
  try {
    if (mode_ != PathMode::relayOnly) {
      // Port 0 lets the system choose a port, so the real one is known only from localAddress()
      // after the bind.
      auto v4 = quic_->bindUdp(PacketAddress::ipv4({0, 0, 0, 0}, 0));
      socketAddresses_.push_back(v4->localAddress());
      udp_.push_back(std::move(v4));
      try {
        auto v6 = quic_->bindUdp(PacketAddress::ipv6({}, 0));
        // Reached only when the bind succeeded, so udp_ and socketAddresses_ keep matching
        // entries.
        socketAddresses_.push_back(v6->localAddress());
        udp_.push_back(std::move(v6));
      } catch (const support::Error&) {
        // No IPv6 on this host: IPv4 alone serves.
      }
    }
  } catch (const support::Error& error) {
    support::raise(TransportError::Endpoint, error.what());
  }
  if (mode_ != PathMode::directOnly && relay) {
    relay_ = RelayPath::open(RelayClientConfig{*relay, secret, clock_, executor_, quic_->deadlines()});
    quic_->addPath(relay_);
  }
  // The path finder needs both kinds of path; with just one there is nothing to move a connection
  // between.
  if (relay_ && !udp_.empty()) {
    pathFinder_ = std::make_shared<PathFinder>(*quic_, relay_, udp_, clock_, options_.netReport);
    pathFinder_->start();
  }
  if (options_.accept) {
    // The endpoint owns quic_, which gets this callback, so a weak reference avoids an ownership
    // cycle.
    quic_->onIncoming([weak = weak_from_this(), executor = executor_](std::shared_ptr<QuicConnection> connection) {
      auto self = weak.lock();
      if (!self) return;
      self->incoming_.push_back(Connection::make(std::move(connection), executor));
      self->incomingChanged_.notify();
    });
  }
}

PeerEndpoint::~PeerEndpoint() {
  // The QUIC endpoint and its paths are used on the strand only; they go there.
  boost::asio::post(executor_, [quic = std::move(quic_), relay = std::move(relay_), udp = std::move(udp_),
                                finder = std::move(pathFinder_)]() mutable {
    // The finder was built on a reference to the QUIC endpoint, so it is stopped and released
    // before quic is reset.
    if (finder) finder->stop();
    finder.reset();
    quic->close();
    if (relay) support::spawn(quic->executor(), [client = relay->client()]() -> Task<void> { co_await client->shutdown(); });
    quic.reset();
  });
}

RelayCounters PeerEndpoint::relayCounters() const { return relay_ ? relay_->client()->counters() : RelayCounters{}; }

std::vector<RelayLinkStatus> PeerEndpoint::relayStatuses() const {
  if (!relay_) return {};
  return {relay_->client()->status()};
}

RelayObservation PeerEndpoint::relayObservation() const {
  const RelayCounters counters = relayCounters();
  // The qualified name is needed: inside the class, the member of the same name hides the
  // namespace's function.
  return peer_transport::relayObservation(isClosed(), relayStatuses(), counters);
}

std::vector<PacketAddress> PeerEndpoint::socketAddresses() const { return socketAddresses_; }

// The sockets are bound to the wildcard address, so each interface's IP is combined with the port
// of the socket of its family. IPv4 results come first; a failed interface query gives an empty
// list.
std::vector<std::string> PeerEndpoint::directAddresses() const {
  std::vector<std::string> v4;
  std::vector<std::string> v6;
  std::optional<std::uint16_t> v4Port;
  std::optional<std::uint16_t> v6Port;
  // The conditional picks which optional to assign. A family without a socket stays empty and its
  // interface addresses are skipped below.
  for (const auto& address : socketAddresses_) (address.v6 ? v6Port : v4Port) = address.port;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs may list an interface without an address, so the null check must precede any read
    // of sa_family.
    if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0) continue;
    if (entry->ifa_addr->sa_family == AF_INET && v4Port) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      std::array<std::uint8_t, 4> ip{};
      std::memcpy(ip.data(), &in->sin_addr, 4);
      v4.push_back(PacketAddress::ipv4(ip, *v4Port).text());
    } else if (entry->ifa_addr->sa_family == AF_INET6 && v6Port) {
      const auto* in = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      if (IN6_IS_ADDR_LINKLOCAL(&in->sin6_addr)) continue;  // needs a zone, which an address text cannot carry
      std::array<std::uint8_t, 16> ip{};
      std::memcpy(ip.data(), &in->sin6_addr, 16);
      v6.push_back(PacketAddress::ipv6(ip, *v6Port).text());
    }
  }
  freeifaddrs(list);
  v4.insert(v4.end(), v6.begin(), v6.end());
  return v4;
}

std::unique_ptr<Dial> PeerEndpoint::dial(const Destination& destination) {
  if (closing_ || quic_->isClosed()) support::raise(TransportError::Connection, "the endpoint is closed");
  auto state = std::make_shared<Dial::State>();
  // A refused connect adds nothing to attempts, so the later failure count covers only connections
  // that really started.
  auto attempt = [&](const std::shared_ptr<PacketPath>& path, const PacketAddress& address) {
    try {
      state->attempts.push_back(Connection::make(quic_->connect(destination.id, path, address), executor_));
    } catch (const support::Error&) {
      // The stack refused this one (connection limit); the others may do.
    }
  };
  if (destination.viaRelay && relay_) attempt(relay_, relay_->addressOf(destination.id));
  for (const auto& address : destination.direct) {
    for (const auto& path : udp_) {
      // An address goes only through a socket of its own family. The relay, two IPv4 addresses and
      // one IPv6 address give four attempts with both sockets, three without the IPv6 one.
      if (path->localAddress().v6 == address.v6) attempt(path, address);
    }
  }
  if (state->attempts.empty()) support::raise(TransportError::Connection, "no path reaches the peer");
  // Watchers start only after attempts is complete. Otherwise an early failure could make failed
  // equal a partial count, and handshake() would give up too soon.
  for (const auto& connection : state->attempts) {
    state->watchers.emplace_back(support::spawn(
        executor_, [weak = std::weak_ptr<Dial::State>(state), connection]() -> Task<void> {
          const bool established = co_await connection->waitEstablished();
          // The state may have gone during the wait; then there is no dial left to report to.
          auto state = weak.lock();
          if (!state) co_return;
          if (established && !state->winner) {
            state->winner = connection;
          } else if (!established) {
            ++state->failed;
          } else {
            connection->close(0, {});  // a later winner than the first
          }
          state->changed.notify();
        }));
  }
  return std::unique_ptr<Dial>(new Dial(std::move(state)));
}

Task<std::shared_ptr<Connection>> PeerEndpoint::accept() {
  for (;;) {
    // Queued connections are handed out before the closed flag is looked at, so null comes only
    // once the queue is empty.
    if (!incoming_.empty()) {
      auto connection = std::move(incoming_.front());
      incoming_.pop_front();
      co_return connection;
    }
    if (closed_.isSet()) co_return nullptr;
    const std::uint64_t seen = incomingChanged_.version();
    co_await incomingChanged_.changed(seen);
  }
}

Task<void> PeerEndpoint::waitOnline() {
  for (;;) {
    std::uint64_t seen = 0;
    if (relay_) {
      // The version is taken before the status is read, so a link that comes up in between still
      // ends the wait.
      seen = relay_->client()->changes().version();
      if (!closed_.isSet() && relay_->client()->status().connected) co_return;
      co_await relay_->client()->changes().changed(seen);
    } else {
      co_await incomingChanged_.changed(incomingChanged_.version());  // never online: wait for the caller's limit
    }
  }
}

Task<RelayObservation> PeerEndpoint::waitForRelayChange(std::optional<RelayObservation> previous) {
  for (;;) {
    const std::uint64_t seen = relay_ ? relay_->client()->changes().version() : 0;
    RelayObservation current = relayObservation();
    if (!previous || current != *previous) co_return current;
    if (current.state == "closed") co_return current;
    if (relay_) {
      // Closing need not change the relay client's version, so the closed flag is raced against
      // it; index 1 means the flag won.
      auto winner = co_await race(relay_->client()->changes().changed(seen), closed_.waitSet());
      if (winner.index() == 1) co_return relayObservationSnapshot(relayCounters(), "closed", std::nullopt);
    } else {
      co_await closed_.waitSet();
      co_return relayObservationSnapshot(relayCounters(), "closed", std::nullopt);
    }
  }
}

Task<void> PeerEndpoint::close() {
  // The endpoint's state and its relay link are touched on its strand only,
  // whichever executor the caller is on.
  auto onStrand = onExecutor(executor_, [self = shared_from_this()]() -> Task<void> {
    // A second caller does not repeat the teardown but waits for the first, whichever of close()
    // and closeSoon() began it.
    if (self->closing_) {
      co_await self->closeDone_.waitSet();
      co_return;
    }
    self->closing_ = true;
    // The flag is set before the notify, so a woken accept() finds it and returns null instead of
    // sleeping again.
    self->closed_.set();
    self->incomingChanged_.notify();
    if (self->pathFinder_) self->pathFinder_->stop();
    self->quic_->close(0, {});
    if (self->relay_) co_await self->relay_->client()->shutdown();
    self->closeDone_.set();
  });
  co_await std::move(onStrand);
}

void PeerEndpoint::closeSoon() {
  // Set on the caller's thread, so isClosed() is true at once, before the posted teardown has run.
  closed_.set();
  boost::asio::post(executor_, [self = shared_from_this()] {
    if (self->closing_) return;
    self->closing_ = true;
    self->incomingChanged_.notify();
    if (self->pathFinder_) self->pathFinder_->stop();
    self->quic_->close(0, {});
    if (self->relay_) {
      // The posted function is no coroutine and cannot await the shutdown, so a task does; its
      // self reference keeps the endpoint alive until then.
      support::spawn(self->executor_, [self]() -> Task<void> {
        co_await self->relay_->client()->shutdown();
        self->closeDone_.set();
      });
    } else {
      // Without a relay nothing is left to wait for, and a later close() relies on this flag to
      // return.
      self->closeDone_.set();
    }
  });
}

void PeerEndpoint::dropRelayLink() {
  if (relay_) relay_->client()->dropLink();
}

void PeerEndpoint::keep(const std::shared_ptr<Connection>& connection) {
  // Once closing_ is set the finder has been stopped or is about to be, so it takes no more
  // connections.
  if (pathFinder_ && !closing_) pathFinder_->keep(connection);
}

void PeerEndpoint::admitted(const std::shared_ptr<Connection>& connection) {
  if (pathFinder_ && !closing_) pathFinder_->admit(connection);
}

NetReport PeerEndpoint::netReport() const { return pathFinder_ ? pathFinder_->report() : NetReport{}; }

std::vector<PathChange> PeerEndpoint::pathChanges() const {
  return pathFinder_ ? pathFinder_->changes() : std::vector<PathChange>{};
}

}  // namespace varn::peer_transport
