#pragma once
// The machinery behind QuicEndpoint; inside the library (it includes Asio).
//
// The endpoint routes each datagram to its connection by the destination
// connection id, accepts new connections from Initial packets while an
// incoming handler is set, and owns its connections until they are torn down.
// Everything here lives on the endpoint's strand.

#include "peer-transport/connection_core.h"

namespace varn::peer_transport {

class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
 public:
  EndpointCore(const support::Executor& executor, EndpointConfig config);

  const Strand& strand() const { return strand_; }
  const EndpointConfig& config() const { return config_; }
  const std::shared_ptr<support::Clock>& clock() const { return config_.clock; }
  const TlsCredentials& credentials() const { return credentials_; }
  const std::array<std::uint8_t, 32>& resetSecret() const { return resetSecret_; }
  // The deadlines of the endpoint and its connections, behind one timer.
  const std::shared_ptr<DeadlineQueue>& deadlines() const { return deadlines_; }
  // Where a connection lays out the datagrams of one flush (the connections
  // flush one at a time, on the strand).
  std::uint8_t* sendBuffer() { return sendBuffer_.data(); }

  std::shared_ptr<PacketPath> bindUdp(const PacketAddress& local);
  void addPath(std::shared_ptr<PacketPath> path);
  void setIncomingHandler(std::function<void(std::shared_ptr<QuicConnection>)> handler);
  void setSideHandler(SideHandler handler) { side_ = std::move(handler); }
  std::shared_ptr<QuicConnection> connect(const EndpointId& peer, const std::shared_ptr<PacketPath>& path,
                                          const PacketAddress& remote);
  void close(std::uint64_t code, std::string_view reason);
  bool isClosed() const { return closed_; }
  std::size_t connectionCount() const { return connections_.size(); }

  // For connections.
  void registerConnectionId(const CidKey& key, const std::shared_ptr<ConnectionCore>& connection);
  void unregisterConnectionId(const CidKey& key);
  void forget(std::uint64_t stableId);

 private:
  void receive(PacketPath& path, const PacketAddress& from, std::span<const std::uint8_t> datagram);
  void accept(PacketPath& path, const PacketAddress& from, std::span<const std::uint8_t> datagram);

  Strand strand_;
  EndpointConfig config_;
  TlsCredentials credentials_;
  std::array<std::uint8_t, 32> resetSecret_{};
  std::shared_ptr<DeadlineQueue> deadlines_;
  std::vector<std::uint8_t> sendBuffer_ = std::vector<std::uint8_t>(kMaxDatagramsPerFlush * kMaxDatagramBytes);
  std::vector<std::shared_ptr<PacketPath>> paths_;
  std::unordered_map<CidKey, std::shared_ptr<ConnectionCore>, CidKeyHash> byConnectionId_;
  // The entry of the last datagram routed: a bulk transfer's datagrams come
  // one after another for one connection id.
  std::optional<CidKey> lastKey_;
  ConnectionCore* lastConnection_ = nullptr;
  std::map<std::uint64_t, std::shared_ptr<ConnectionCore>> connections_;
  std::function<void(std::shared_ptr<QuicConnection>)> incoming_;
  SideHandler side_;
  std::uint64_t nextStableId_ = 1;
  bool closed_ = false;
};

}  // namespace varn::peer_transport
