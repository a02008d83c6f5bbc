#include "peer-transport/path_finder.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "peer-transport/deadline_queue.h"
#include "peer-transport/quic_endpoint.h"
#include "peer-transport/race.h"
#include "peer-transport/relay_path.h"
#include "peer-transport/relay_protocol.h"
#include "peer-transport/relay_status.h"

namespace varn::peer_transport {

using support::Task;
using namespace std::chrono_literals;

namespace {

// Discovery: the wait for one answer, the tries, and how long an answer holds.
constexpr auto kDiscoveryWait = 500ms;
constexpr int kDiscoveryTries = 3;
constexpr auto kDiscoveryLifetime = std::chrono::seconds(60);
// Probing: the rounds of probes to a candidate list, and how long a probe's
// answer is taken.
constexpr std::array<std::chrono::milliseconds, 3> kProbeRounds = {0ms, 250ms, 750ms};
constexpr auto kProbeLifetime = std::chrono::seconds(5);
constexpr std::size_t kMaxProbes = 256;
// A peer's call-me-maybe is answered with this side's candidates at most this
// often.
constexpr auto kAnswerInterval = std::chrono::seconds(1);
// The client: how long it waits for a probe's answer after its call, for a
// path to be proven, and between attempts; on a direct path, the probe of a
// silent peer and the silence that sends it back to the relay.
constexpr auto kPunchWindow = std::chrono::seconds(3);
constexpr auto kValidationLimit = std::chrono::seconds(10);
constexpr auto kUpgradeInterval = std::chrono::seconds(5);
constexpr auto kDirectKeepAlive = std::chrono::milliseconds(1'000);
constexpr auto kSilenceCheck = std::chrono::milliseconds(500);
constexpr auto kDirectSilence = std::chrono::seconds(3);
constexpr std::size_t kMaxChanges = 64;

// The addresses of the host's interfaces that are up, with `port`, in one
// family; link-local IPv6 addresses need a zone an address cannot carry.
std::vector<PacketAddress> interfaceAddresses(bool v6, std::uint16_t port) {
  std::vector<PacketAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0) continue;
    if (!v6 && entry->ifa_addr->sa_family == AF_INET) {
      std::array<std::uint8_t, 4> ip{};
      std::memcpy(ip.data(), &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, 4);
      out.push_back(PacketAddress::ipv4(ip, port));
    } else if (v6 && entry->ifa_addr->sa_family == AF_INET6) {
      const auto* in = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      if (IN6_IS_ADDR_LINKLOCAL(&in->sin6_addr)) continue;
      std::array<std::uint8_t, 16> ip{};
      std::memcpy(ip.data(), &in->sin6_addr, 16);
      out.push_back(PacketAddress::ipv6(ip, port));
    }
  }
  freeifaddrs(list);
  return out;
}

}  // namespace

PathFinder::PathFinder(QuicEndpoint& quic, std::shared_ptr<RelayPath> relay,
                       std::vector<std::shared_ptr<PacketPath>> udp, std::shared_ptr<support::Clock> clock,
                       NetReportSettings settings)
    : quic_(quic),
      relay_(std::move(relay)),
      udp_(std::move(udp)),
      clock_(std::move(clock)),
      deadlines_(quic.deadlines()),
      settings_(settings),
      self_(quic.id()) {}

PathFinder::~PathFinder() = default;

void PathFinder::start() {
  quic_.onSideDatagram([weak = weak_from_this()](PacketPath& path, const PacketAddress& from,
                                                  std::span<const std::uint8_t> datagram) {
    if (auto self = weak.lock()) self->received(path, from, datagram);
  });
  relay_->client()->onCandidates([weak = weak_from_this()](const EndpointId& source, std::vector<PacketAddress> list) {
    if (auto self = weak.lock()) self->candidatesArrived(source, std::move(list));
  });
}

void PathFinder::stop() {
  stopped_ = true;
  quic_.onSideDatagram({});
  relay_->client()->onCandidates({});
  keepers_.clear();
  probing_.clear();
  peers_.clear();
}

void PathFinder::keep(std::shared_ptr<Connection> connection) {
  if (stopped_ || !connection->remoteId()) return;
  const EndpointId peer = *connection->remoteId();
  auto& state = peers_[peer.bytes()];
  state.kept = true;
  state.connections.push_back(connection);
  const std::uint64_t id = connection->stableId();
  if (keepers_.contains(id)) return;
  record(id, PathInfo{}, connection->path());
  // The loop holds the finder until it ends; stop() ends every loop.
  keepers_.emplace(id, support::ScopedTask<void>(support::spawn(
                           connection->executor(), [self = shared_from_this(), connection, peer]() -> Task<void> {
                             auto loop = self->keepLoop(connection, peer);
                             co_await std::move(loop);
                           })));
}

void PathFinder::admit(std::shared_ptr<Connection> connection) {
  if (stopped_ || !connection->remoteId()) return;
  auto& state = peers_[connection->remoteId()->bytes()];
  std::erase_if(state.connections, [](const std::weak_ptr<Connection>& c) { return c.expired(); });
  state.connections.push_back(connection);
}

bool PathFinder::hasConnection(const EndpointId::Bytes& peer) {
  const auto found = peers_.find(peer);
  if (found == peers_.end()) return false;
  std::erase_if(found->second.connections, [](const std::weak_ptr<Connection>& weak) {
    const auto connection = weak.lock();
    return !connection || connection->closeInfo();
  });
  if (found->second.connections.empty()) {
    peers_.erase(found);
    return false;
  }
  return true;
}

std::shared_ptr<PacketPath> PathFinder::pathOf(const PacketPath* raw) const {
  for (const auto& path : udp_) {
    if (path.get() == raw) return path;
  }
  return nullptr;
}

std::vector<PacketAddress> PathFinder::candidates() const {
  std::vector<PacketAddress> out;
  auto add = [&](const PacketAddress& address) {
    if (out.size() < relay::kMaxCandidates && std::find(out.begin(), out.end(), address) == out.end()) {
      out.push_back(address);
    }
  };
  // What the relay sees first: the way in from outside.
  for (const auto& [path, address] : observed_) add(address);
  for (const auto& path : udp_) {
    const PacketAddress local = path->localAddress();
    for (const auto& address : interfaceAddresses(local.v6, local.port)) add(address);
  }
  return out;
}

void PathFinder::record(std::uint64_t connection, const PathInfo& from, const PathInfo& to) {
  if (changes_.size() >= kMaxChanges) changes_.pop_front();
  changes_.push_back(PathChange{connection, from, to, unixMilliseconds(*clock_)});
}

// --- side datagrams ---

void PathFinder::received(PacketPath& path, const PacketAddress& from, std::span<const std::uint8_t> datagram) {
  const auto message = disco::decode(datagram);
  if (!message) return;
  if (const auto* reply = std::get_if<disco::DiscoveryReply>(&*message)) {
    const auto pending = discoveries_.find(reply->transaction);
    if (pending == discoveries_.end() || pending->second != &path) return;
    discoveries_.erase(pending);
    observed_[&path] = reply->observed;
    (reply->observed.v6 ? report_.globalV6 : report_.globalV4) = reply->observed;
    changed_.notify();
  } else if (const auto* probe = std::get_if<disco::Probe>(&*message)) {
    // Answered to its source only, and only for a peer connected here.
    if (!hasConnection(probe->sender)) return;
    path.send(from, disco::encode(disco::ProbeAck{probe->transaction, from}));
  } else if (const auto* ack = std::get_if<disco::ProbeAck>(&*message)) {
    const auto pending = probes_.find(ack->transaction);
    if (pending == probes_.end() || pending->second.path != &path) return;
    const Probe sent = pending->second;
    probes_.erase(pending);
    const auto peer = peers_.find(sent.peer);
    if (peer == peers_.end() || !peer->second.kept || peer->second.found) return;
    if (auto shared = pathOf(sent.path)) {
      peer->second.found = std::pair{shared, sent.to};
      changed_.notify();
    }
  }
}

// --- call-me-maybe and probes ---

void PathFinder::candidatesArrived(const EndpointId& source, std::vector<PacketAddress> list) {
  if (stopped_ || !hasConnection(source.bytes())) return;  // nobody this side is connected with
  auto& state = peers_[source.bytes()];
  if (!state.kept) {
    // The dialled side's call: it learns this side's candidates in return,
    // with the address the relay sees, which is the way in through this
    // side's NAT.
    const support::Instant now = clock_->monotonicNow();
    if (now - state.lastAnswered >= kAnswerInterval || state.lastAnswered == support::Instant{}) {
      state.lastAnswered = now;
      std::erase_if(probing_, [](const support::ScopedTask<void>& task) { return task.isDone(); });
      probing_.emplace_back(support::spawn(deadlines_->executor(), [self = shared_from_this(), source]() -> Task<void> {
        auto discovering = self->discover();
        co_await std::move(discovering);
        if (!self->stopped_) self->relay_->client()->callMeMaybe(source, self->candidates());
      }));
    }
  }
  probe(source.bytes(), std::move(list));
}

void PathFinder::probe(const EndpointId::Bytes& peer, std::vector<PacketAddress> list) {
  if (list.size() > relay::kMaxCandidates) list.resize(relay::kMaxCandidates);
  std::erase_if(probing_, [](const support::ScopedTask<void>& task) { return task.isDone(); });
  auto round = [weak = weak_from_this(), peer, list](std::size_t index) -> Task<void> {
    auto self = weak.lock();
    if (!self) co_return;
    auto deadlines = self->deadlines_;
    self.reset();
    co_await deadlines->sleep(kProbeRounds[index]);
    self = weak.lock();
    if (!self || self->stopped_) co_return;
    const support::Instant now = self->clock_->monotonicNow();
    std::erase_if(self->probes_, [&](const auto& entry) { return now - entry.second.sent > kProbeLifetime; });
    for (const auto& candidate : list) {
      for (const auto& path : self->udp_) {
        if (path->localAddress().v6 != candidate.v6 || self->probes_.size() >= kMaxProbes) continue;
        const disco::Transaction transaction = disco::newTransaction();
        self->probes_[transaction] = Probe{peer, path.get(), candidate, now};
        path->send(candidate, disco::encode(disco::Probe{transaction, self->self_.bytes()}));
      }
    }
  };
  for (std::size_t index = 0; index < kProbeRounds.size(); ++index) {
    probing_.emplace_back(support::spawn(deadlines_->executor(), [round, index]() { return round(index); }));
  }
}

Task<void> PathFinder::discover() {
  const support::Instant now = clock_->monotonicNow();
  if (discoveredAt_ && now - *discoveredAt_ < kDiscoveryLifetime) co_return;
  const auto relayAddress = relay_->client()->relayAddress();
  if (!relayAddress) co_return;
  for (int attempt = 0; attempt < kDiscoveryTries; ++attempt) {
    bool asked = false;
    for (const auto& path : udp_) {
      if (path->localAddress().v6 != relayAddress->v6 || observed_.contains(path.get())) continue;
      const disco::Transaction transaction = disco::newTransaction();
      discoveries_[transaction] = path.get();
      path->send(*relayAddress, disco::encode(disco::DiscoveryRequest{transaction}));
      asked = true;
    }
    if (!asked) break;
    co_await deadlines_->sleep(kDiscoveryWait);
  }
  discoveries_.clear();
  discoveredAt_ = clock_->monotonicNow();
  if (settings_.httpsLatencyProbes) {
    auto probing = relay_->client()->probeLatency();
    report_.relayLatency = co_await std::move(probing);
  }
}

// --- the client's keeper ---

Task<void> PathFinder::keepLoop(std::shared_ptr<Connection> connection, EndpointId peer) {
  PathInfo last = connection->path();
  for (;;) {
    if (connection->closeInfo() || stopped_) break;
    const PathInfo now = connection->path();
    if (now != last) {
      record(connection->stableId(), last, now);
      last = now;
    }
    if (now.kind == PathKind::relay) {
      connection->quic().setKeepAlive(std::chrono::milliseconds(0));
      auto punching = punch(connection, peer);
      co_await std::move(punching);
      if (connection->path().kind == PathKind::relay) co_await deadlines_->sleep(kUpgradeInterval);
      continue;
    }
    connection->quic().setKeepAlive(kDirectKeepAlive);
    co_await deadlines_->sleep(kSilenceCheck);
    if (relay_ && clock_->monotonicNow() - connection->quic().lastReceived() > kDirectSilence) {
      auto falling = fallBack(connection, peer);
      co_await std::move(falling);
    }
  }
  keepers_.erase(connection->stableId());
}

Task<void> PathFinder::punch(std::shared_ptr<Connection> connection, EndpointId peer) {
  if (udp_.empty() || !relay_) co_return;
  auto discovering = discover();
  co_await std::move(discovering);
  auto& state = peers_[peer.bytes()];
  state.found.reset();
  if (!relay_->client()->callMeMaybe(peer, candidates())) co_return;  // no relay link now
  auto found = [this, key = peer.bytes()]() -> Task<void> {
    for (;;) {
      const std::uint64_t seen = changed_.version();
      const auto state = peers_.find(key);
      if (state == peers_.end() || state->second.found) co_return;
      co_await changed_.changed(seen);
    }
  };
  const bool answered = co_await withDeadline(*deadlines_, kPunchWindow, found);
  const auto peerState = peers_.find(peer.bytes());
  if (!answered || peerState == peers_.end() || !peerState->second.found) co_return;
  const auto [path, address] = *peerState->second.found;
  const std::uint64_t before = connection->pathEvents();
  if (!connection->quic().migrate(path, address)) co_return;
  co_await withDeadline(*deadlines_, kValidationLimit, connection->waitPathEvent(before));
}

Task<void> PathFinder::fallBack(std::shared_ptr<Connection> connection, EndpointId peer) {
  const std::uint64_t before = connection->pathEvents();
  if (!connection->quic().migrate(relay_, relay_->addressOf(peer))) co_return;
  co_await withDeadline(*deadlines_, kValidationLimit, connection->waitPathEvent(before));
}

}  // namespace varn::peer_transport
