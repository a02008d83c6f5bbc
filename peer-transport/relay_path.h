#pragma once
// The relay as a packet path of a QUIC endpoint.
//
// QUIC addresses datagrams to socket addresses; a relay addresses them to
// endpoint ids. The path gives every peer a stand-in address of its own
// (an IPv6 unique-local address derived from the id, port 1), remembers which
// id each stand-in stands for, and hands datagrams between the endpoint and
// its RelayClient. It remembers the stand-ins of the newest 1,024 peers; a
// datagram for a forgotten one is dropped until that peer is heard again.
//
// Threading: as every PacketPath, on the endpoint's executor.

#include <deque>
#include <map>
#include <memory>

#include "peer-transport/packet_path.h"
#include "peer-transport/relay_client.h"

namespace varn::peer_transport {

class RelayPath final : public PacketPath, public std::enable_shared_from_this<RelayPath> {
 public:
  // Starts the relay client for `self` with `config`.
  static std::shared_ptr<RelayPath> open(RelayClientConfig config);

  static PacketAddress standIn(const EndpointId& id);

  PathKind kind() const override { return PathKind::relay; }
  PacketAddress localAddress() const override { return local_; }
  void send(const PacketAddress& to, std::span<const std::uint8_t> datagram) override;
  void start(PacketReceiver receiver) override { receiver_ = std::move(receiver); }
  void close() override { closed_ = true; }

  // The address to dial `peer` at through the relay (and remembers it).
  PacketAddress addressOf(const EndpointId& peer);
  const std::shared_ptr<RelayClient>& client() const { return client_; }

 private:
  explicit RelayPath(const EndpointId& self) : local_(standIn(self)) {}
  void remember(const PacketAddress& address, const EndpointId& id);
  void deliver(const EndpointId& source, support::Bytes datagram);

  PacketAddress local_;
  std::shared_ptr<RelayClient> client_;
  PacketReceiver receiver_;
  bool closed_ = false;
  std::map<std::array<std::uint8_t, 16>, EndpointId> peers_;
  std::deque<std::array<std::uint8_t, 16>> order_;  // oldest first
};

}  // namespace varn::peer_transport
