#include "peer-transport/relay_path.h"

#include <sodium.h>

namespace varn::peer_transport {

namespace {
constexpr std::size_t kMaxRememberedPeers = 1024;
constexpr std::uint16_t kStandInPort = 1;
}  // namespace

std::shared_ptr<RelayPath> RelayPath::open(RelayClientConfig config) {
  std::shared_ptr<RelayPath> path(new RelayPath(config.secret.endpointId()));
  path->client_ = RelayClient::start(std::move(config),
                                     [weak = std::weak_ptr<RelayPath>(path)](const EndpointId& source,
                                                                             support::Bytes datagram) {
                                       if (auto self = weak.lock()) self->deliver(source, std::move(datagram));
                                     });
  return path;
}

PacketAddress RelayPath::standIn(const EndpointId& id) {
  std::array<std::uint8_t, 16> ip{};
  std::array<std::uint8_t, 15> digest{};
  // The 15 hashed bytes make the address the same for an id on every call, but they cannot be
  // turned back into the id, hence the map.
  crypto_generichash(digest.data(), digest.size(), id.bytes().data(), id.bytes().size(), nullptr, 0);
  ip[0] = 0xfd;  // a unique-local address: never routed, never a real peer's
  std::copy(digest.begin(), digest.end(), ip.begin() + 1);
  return PacketAddress::ipv6(ip, kStandInPort);
}

PacketAddress RelayPath::addressOf(const EndpointId& peer) {
  const PacketAddress address = standIn(peer);
  remember(address, peer);
  return address;
}

void RelayPath::remember(const PacketAddress& address, const EndpointId& id) {
  // A known address keeps its place in order_, so both containers hold the same keys once each,
  // and at 1024 entries the one added longest ago goes, even if it is still in use.
  if (peers_.contains(address.ip)) return;
  if (peers_.size() >= kMaxRememberedPeers) {
    peers_.erase(order_.front());
    order_.pop_front();
  }
  peers_.emplace(address.ip, id);
  order_.push_back(address.ip);
}

void RelayPath::send(const PacketAddress& to, std::span<const std::uint8_t> datagram) {
  if (closed_) return;
  const auto found = peers_.find(to.ip);
  if (found == peers_.end()) return;
  client_->send(found->second, support::Bytes(datagram.begin(), datagram.end()));
}

void RelayPath::deliver(const EndpointId& source, support::Bytes datagram) {
  if (closed_ || !receiver_) return;
  const PacketAddress from = standIn(source);
  remember(from, source);
  auto receiver = receiver_;  // the endpoint may close the path while it reads
  receiver(from, datagram);
}

}  // namespace varn::peer_transport
