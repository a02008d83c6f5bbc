#pragma once
// PacketAddress to and from the socket addresses that ngtcp2 and the kernel
// use; inside the library.

#include <sys/socket.h>

#include "peer-transport/packet_path.h"

namespace varn::peer_transport {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

SocketAddress toSocketAddress(const PacketAddress& address);
// No value for a family other than IPv4 and IPv6.
std::optional<PacketAddress> fromSocketAddress(const sockaddr* address, socklen_t length);

}  // namespace varn::peer_transport
