/*
 * Carries IP addresses and ports between the library's own form and the socket structs, swapping
 * the port between host and network byte order while the address bytes are copied as they stand.
 */
#include "peer-transport/socket_address.h"

#include <netinet/in.h>

#include <cstring>

namespace varn::peer_transport {

SocketAddress toSocketAddress(const PacketAddress& address) {
  SocketAddress out;
  if (address.v6) {
    sockaddr_in6 in{};
    in.sin6_family = AF_INET6;
    in.sin6_port = htons(address.port);
    std::memcpy(&in.sin6_addr, address.ip.data(), 16);
    std::memcpy(&out.storage, &in, sizeof in);
    // The length is that of the family's own struct, not of the larger `storage`, and
    // fromSocketAddress() compares it with the same sizes.
    out.length = sizeof in;
  } else {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(address.port);
    std::memcpy(&in.sin_addr, address.ip.data(), 4);
    std::memcpy(&out.storage, &in, sizeof in);
    out.length = sizeof in;
  }
  return out;
}

std::optional<PacketAddress> fromSocketAddress(const sockaddr* address, socklen_t length) {
  if (address == nullptr) return std::nullopt;
  // The length is checked before the copy, so an address too short for its family gives no value
  // instead of a read past its end.
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 in;
    std::memcpy(&in, address, sizeof in);
    std::array<std::uint8_t, 16> ip{};
    std::memcpy(ip.data(), &in.sin6_addr, 16);
    return PacketAddress::ipv6(ip, ntohs(in.sin6_port));
  }
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in in;
    std::memcpy(&in, address, sizeof in);
    std::array<std::uint8_t, 4> ip{};
    std::memcpy(ip.data(), &in.sin_addr, 4);
    return PacketAddress::ipv4(ip, ntohs(in.sin_port));
  }
  return std::nullopt;
}

}  // namespace varn::peer_transport
