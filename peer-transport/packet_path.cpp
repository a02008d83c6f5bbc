/*
 * Builds packet addresses from raw bytes or "host:port" text and writes them back as text. Both
 * families share one byte array, and `v6` says whether all sixteen bytes or just the first four
 * count. Text for IPv6 carries brackets, which `parse` requires.
 */
#include "peer-transport/packet_path.h"

#include <arpa/inet.h>

#include <charconv>

namespace varn::peer_transport {

PacketAddress PacketAddress::ipv4(std::array<std::uint8_t, 4> ip, std::uint16_t port) {
  PacketAddress address;
  std::copy(ip.begin(), ip.end(), address.ip.begin());
  address.port = port;
  return address;
}

PacketAddress PacketAddress::ipv6(std::array<std::uint8_t, 16> ip, std::uint16_t port) {
  PacketAddress address;
  address.v6 = true;
  address.ip = ip;
  address.port = port;
  return address;
}

std::optional<PacketAddress> PacketAddress::parse(std::string_view text) {
  // The last colon splits off the port, so "[::1]:443" gives "[::1]" and "443".
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view portText = text.substr(colon + 1);
  unsigned port = 0;
  // Five digits at most keep the number far from overflow; 70000 still gets through to the range
  // check below.
  if (portText.empty() || portText.size() > 5) return std::nullopt;
  const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // Comparing `end` refuses trailing characters, as in "80x".
  if (ec != std::errc() || end != portText.data() + portText.size() || port > 65535) return std::nullopt;

  PacketAddress address;
  address.port = static_cast<std::uint16_t>(port);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    // Copied because inet_pton needs a terminated string, which a view does not promise.
    const std::string inner(host.substr(1, host.size() - 2));
    if (inet_pton(AF_INET6, inner.c_str(), address.ip.data()) != 1) return std::nullopt;
    address.v6 = true;
    return address;
  }
  const std::string plain(host);
  if (plain.find(':') != std::string::npos) return std::nullopt;  // IPv6 needs brackets
  if (inet_pton(AF_INET, plain.c_str(), address.ip.data()) != 1) return std::nullopt;
  return address;
}

std::string PacketAddress::text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, ip.data(), buffer, sizeof buffer);
  return v6 ? "[" + std::string(buffer) + "]:" + std::to_string(port) : std::string(buffer) + ":" + std::to_string(port);
}

}  // namespace varn::peer_transport
