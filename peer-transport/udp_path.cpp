#include "peer-transport/udp_path.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <unistd.h>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include <cstring>

#include "peer-transport/read_watch.h"
#include "peer-transport/socket_address.h"
#include "support/error.h"

namespace varn::peer_transport {
namespace {

// Datagrams one receive call may take, each in a buffer that holds the
// largest coalesced run the kernel hands over.
constexpr std::size_t kReceiveBatch = 8;
constexpr std::size_t kReceiveBufferBytes = 65536;
// Receive calls one turn may make before it lets other work run.
constexpr int kReceiveBudget = 8;
// Kernel buffers asked for; a bulk transfer outruns the defaults on loopback.
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;
// The most datagrams the kernel segments from one send, and their total.
constexpr std::size_t kMaxSegments = 64;
constexpr std::size_t kMaxSegmentedBytes = 65000;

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

UdpPath::UdpPath(const Strand& strand) : strand_(strand) {}

UdpPath::~UdpPath() { close(); }

std::shared_ptr<UdpPath> UdpPath::open(const Strand& strand, const PacketAddress& local) {
  std::shared_ptr<UdpPath> path(new UdpPath(strand));
  asio::ip::udp::socket socket(strand);
  boost::system::error_code ec;
  const auto endpoint = toEndpoint(local);
  socket.open(endpoint.protocol(), ec);
  // An IPv6 socket carries IPv6 only; IPv4 has a socket of its own.
  if (!ec && local.v6) socket.set_option(asio::ip::v6_only(true), ec);
  if (!ec) socket.bind(endpoint, ec);
  if (!ec) socket.non_blocking(true, ec);
  if (ec) support::raise(QuicError::bindFailed, local.text() + ": " + ec.message());
  // Never fragment: QUIC's path MTU probes must fail when they are too big,
  // not arrive in pieces.
  const int fd = socket.native_handle();
  if (local.v6) {
    const int mode = IPV6_PMTUDISC_DO;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &mode, sizeof mode);
  } else {
    const int mode = IP_PMTUDISC_DO;
    ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof mode);
  }
  const int on = 1;
  path->coalescing_ = ::setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
  boost::system::error_code ignored;
  socket.set_option(asio::socket_base::receive_buffer_size(kSocketBufferBytes), ignored);
  socket.set_option(asio::socket_base::send_buffer_size(kSocketBufferBytes), ignored);
  path->local_ = fromEndpoint(socket.local_endpoint(ec));
  if (ec) support::raise(QuicError::bindFailed, ec.message());
  path->buffer_.resize(kReceiveBatch * (path->coalescing_ ? kReceiveBufferBytes : kReceiveBufferBytes / 16));
  // The descriptor leaves Asio's socket for a registration of our own.
  const int released = socket.release(ec);
  if (ec) support::raise(QuicError::bindFailed, ec.message());
  int error = 0;
  path->watch_ = ReadWatch<Strand>::open(
      strand, released,
      [weak = std::weak_ptr<UdpPath>(path)] {
        if (auto self = weak.lock()) self->readable();
      },
      error);
  if (!path->watch_) support::raise(QuicError::bindFailed, std::strerror(error));
  path->fd_ = released;
  return path;
}

void UdpPath::send(const PacketAddress& to, std::span<const std::uint8_t> datagram) {
  if (closed_) return;
  SocketAddress address = toSocketAddress(to);
  ++systemCalls_;
  ::sendto(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT, address.get(), address.length);
}

void UdpPath::sendBatch(const PacketAddress& to, std::span<const std::uint8_t> datagrams, std::size_t segment) {
  if (closed_ || datagrams.empty()) return;
  if (datagrams.size() <= segment) return send(to, datagrams);
  if (!segmenting_ || segment == 0) return sendEach(to, datagrams, segment);
  SocketAddress address = toSocketAddress(to);
  for (std::size_t offset = 0; offset < datagrams.size();) {
    const std::size_t count = std::min(kMaxSegments, kMaxSegmentedBytes / segment);
    const auto run = datagrams.subspan(offset, std::min(datagrams.size() - offset, count * segment));
    offset += run.size();
    iovec piece{const_cast<std::uint8_t*>(run.data()), run.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
    msghdr message{};
    message.msg_name = address.get();
    message.msg_namelen = address.length;
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    if (run.size() > segment) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_UDP;
      header->cmsg_type = UDP_SEGMENT;
      header->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
      const auto size = static_cast<std::uint16_t>(segment);
      std::memcpy(CMSG_DATA(header), &size, sizeof size);
    }
    ++systemCalls_;
    if (::sendmsg(fd_, &message, MSG_DONTWAIT) < 0 && (errno == EIO || errno == EINVAL)) {
      // No segmentation on this route or device: one datagram at a time
      // from here on.
      segmenting_ = false;
      sendEach(to, run, segment);
    }
  }
}

void UdpPath::sendEach(const PacketAddress& to, std::span<const std::uint8_t> datagrams, std::size_t segment) {
  SocketAddress address = toSocketAddress(to);
  std::array<mmsghdr, kMaxSegments> messages{};
  std::array<iovec, kMaxSegments> pieces{};
  std::size_t offset = 0;
  while (offset < datagrams.size()) {
    std::size_t count = 0;
    for (; count < kMaxSegments && offset < datagrams.size(); ++count) {
      const std::size_t size = std::min(segment, datagrams.size() - offset);
      pieces[count] = {const_cast<std::uint8_t*>(datagrams.data() + offset), size};
      messages[count] = {};
      messages[count].msg_hdr.msg_name = address.get();
      messages[count].msg_hdr.msg_namelen = address.length;
      messages[count].msg_hdr.msg_iov = &pieces[count];
      messages[count].msg_hdr.msg_iovlen = 1;
      offset += size;
    }
    ++systemCalls_;
    ::sendmmsg(fd_, messages.data(), static_cast<unsigned>(count), MSG_DONTWAIT);
  }
}

void UdpPath::start(PacketReceiver receiver) {
  receiver_ = std::move(receiver);
  if (!closed_) watch_->wait();
}

void UdpPath::readable() {
  if (closed_) return;
  // The next wait is set before reading, so a datagram that arrives after
  // the last read wakes it (at worst for nothing).
  watch_->wait();
  if (!drain()) drainLater();
}

void UdpPath::drainLater() {
  if (draining_) return;
  draining_ = true;
  asio::post(strand_, [self = shared_from_this()] {
    self->draining_ = false;
    if (!self->closed_ && !self->drain()) self->drainLater();
  });
}

bool UdpPath::drain() {
  const std::size_t bufferBytes = buffer_.size() / kReceiveBatch;
  std::array<mmsghdr, kReceiveBatch> messages{};
  std::array<iovec, kReceiveBatch> pieces{};
  std::array<sockaddr_storage, kReceiveBatch> senders{};
  alignas(cmsghdr) std::array<std::array<char, CMSG_SPACE(sizeof(int))>, kReceiveBatch> controls{};
  for (int round = 0; round < kReceiveBudget; ++round) {
    // A receiver may have closed the path (and the descriptor's number may
    // belong to another file by now).
    if (closed_) return true;
    for (std::size_t i = 0; i < kReceiveBatch; ++i) {
      pieces[i] = {buffer_.data() + i * bufferBytes, bufferBytes};
      messages[i] = {};
      messages[i].msg_hdr.msg_name = &senders[i];
      messages[i].msg_hdr.msg_namelen = sizeof senders[i];
      messages[i].msg_hdr.msg_iov = &pieces[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_control = controls[i].data();
      messages[i].msg_hdr.msg_controllen = controls[i].size();
    }
    ++systemCalls_;
    const int received = ::recvmmsg(fd_, messages.data(), kReceiveBatch, MSG_DONTWAIT, nullptr);
    if (received <= 0) return true;  // empty (or an error of one read, which does not end the socket)
    for (int i = 0; i < received && !closed_; ++i) {
      const auto& header = messages[static_cast<std::size_t>(i)].msg_hdr;
      const auto from = fromSocketAddress(static_cast<const sockaddr*>(header.msg_name), header.msg_namelen);
      const std::size_t length = messages[static_cast<std::size_t>(i)].msg_len;
      if (!from || length == 0 || !receiver_) continue;
      std::size_t segment = length;
      for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(const_cast<msghdr*>(&header), c)) {
        if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
          int size = 0;
          std::memcpy(&size, CMSG_DATA(c), sizeof size);
          if (size > 0) segment = static_cast<std::size_t>(size);
        }
      }
      const std::uint8_t* data = buffer_.data() + static_cast<std::size_t>(i) * bufferBytes;
      for (std::size_t offset = 0; offset < length && !closed_; offset += segment) {
        receiver_(*from, std::span(data + offset, std::min(segment, length - offset)));
      }
    }
    if (static_cast<std::size_t>(received) < kReceiveBatch) return true;
  }
  return false;
}

void UdpPath::close() {
  if (closed_ || fd_ < 0) return;
  closed_ = true;
  // The queued wait ends without a call.
  watch_->close();
  fd_ = -1;
}

}  // namespace varn::peer_transport
