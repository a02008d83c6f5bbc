#include "peer-transport/udp_path.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "support/error.h"

namespace varn::peer_transport {
namespace {

// Largest datagram read: the UDP maximum, so nothing is ever cut.
constexpr std::size_t kReceiveBufferBytes = 65536;
// Kernel buffers asked for; a bulk transfer outruns the defaults on loopback.
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;

asio::ip::udp::endpoint toEndpoint(const PacketAddress& address) {
  if (address.v6) return {asio::ip::address_v6(address.ip), address.port};
  return {asio::ip::address_v4({address.ip[0], address.ip[1], address.ip[2], address.ip[3]}), address.port};
}

PacketAddress fromEndpoint(const asio::ip::udp::endpoint& endpoint) {
  const auto address = endpoint.address();
  if (address.is_v6()) return PacketAddress::ipv6(address.to_v6().to_bytes(), endpoint.port());
  return PacketAddress::ipv4(address.to_v4().to_bytes(), endpoint.port());
}

}  // namespace

UdpPath::UdpPath(const Strand& strand) : socket_(strand), buffer_(kReceiveBufferBytes) {}

std::shared_ptr<UdpPath> UdpPath::open(const Strand& strand, const PacketAddress& local) {
  std::shared_ptr<UdpPath> path(new UdpPath(strand));
  boost::system::error_code ec;
  const auto endpoint = toEndpoint(local);
  path->socket_.open(endpoint.protocol(), ec);
  // An IPv6 socket carries IPv6 only; IPv4 has a socket of its own.
  if (!ec && local.v6) path->socket_.set_option(asio::ip::v6_only(true), ec);
  if (!ec) path->socket_.bind(endpoint, ec);
  if (!ec) path->socket_.non_blocking(true, ec);
  if (ec) support::raise(QuicError::bindFailed, local.text() + ": " + ec.message());
  // Never fragment: QUIC's path MTU probes must fail when they are too big,
  // not arrive in pieces.
  const int fd = path->socket_.native_handle();
  if (local.v6) {
    const int mode = IPV6_PMTUDISC_DO;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &mode, sizeof mode);
  } else {
    const int mode = IP_PMTUDISC_DO;
    ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof mode);
  }
  boost::system::error_code ignored;
  path->socket_.set_option(asio::socket_base::receive_buffer_size(kSocketBufferBytes), ignored);
  path->socket_.set_option(asio::socket_base::send_buffer_size(kSocketBufferBytes), ignored);
  path->local_ = fromEndpoint(path->socket_.local_endpoint(ec));
  if (ec) support::raise(QuicError::bindFailed, ec.message());
  return path;
}

void UdpPath::send(const PacketAddress& to, std::span<const std::uint8_t> datagram) {
  if (closed_) return;
  boost::system::error_code ignored;
  socket_.send_to(asio::buffer(datagram.data(), datagram.size()), toEndpoint(to), 0, ignored);
}

void UdpPath::start(PacketReceiver receiver) {
  receiver_ = std::move(receiver);
  readNext();
}

void UdpPath::readNext() {
  socket_.async_receive_from(asio::buffer(buffer_), from_,
                             [self = shared_from_this()](const boost::system::error_code& ec, std::size_t length) {
                               if (self->closed_ || ec == asio::error::operation_aborted) return;
                               if (!ec && length > 0 && self->receiver_) {
                                 self->receiver_(fromEndpoint(self->from_), std::span(self->buffer_.data(), length));
                               }
                               // Errors of one read (an ICMP report, a full
                               // queue) do not end the socket.
                               if (!self->closed_) self->readNext();
                             });
}

void UdpPath::close() {
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ignored;
  socket_.close(ignored);
}

}  // namespace varn::peer_transport
