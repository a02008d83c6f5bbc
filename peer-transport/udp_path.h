#pragma once
// The UDP socket as a packet path; inside the library (it includes Asio).
//
// Sends are non-blocking and drop a datagram the socket cannot take at once;
// QUIC's loss recovery resends. Received datagrams are handed to the receiver
// on the strand the path was opened with.

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <memory>
#include <vector>

#include "peer-transport/connection_core.h"

namespace varn::peer_transport {

class UdpPath final : public PacketPath, public std::enable_shared_from_this<UdpPath> {
 public:
  // Throws support::Error(QuicError::bindFailed).
  static std::shared_ptr<UdpPath> open(const Strand& strand, const PacketAddress& local);

  PathKind kind() const override { return PathKind::udp; }
  PacketAddress localAddress() const override { return local_; }
  void send(const PacketAddress& to, std::span<const std::uint8_t> datagram) override;
  void start(PacketReceiver receiver) override;
  void close() override;

 private:
  explicit UdpPath(const Strand& strand);
  void readNext();

  asio::ip::udp::socket socket_;
  PacketAddress local_;
  asio::ip::udp::endpoint from_;
  std::vector<std::uint8_t> buffer_;
  PacketReceiver receiver_;
  bool closed_ = false;
};

}  // namespace varn::peer_transport
