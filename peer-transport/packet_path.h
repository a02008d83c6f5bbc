#pragma once
// The ways QUIC datagrams leave and reach an endpoint.
//
// A `PacketPath` carries whole datagrams between this endpoint and remote
// addresses: the UDP socket (udp_path.h), or a relay that forwards datagrams to
// a peer named by its endpoint id. The endpoint does not care which: it sends
// each datagram on the path its connection uses and reads every path it was
// given. A path whose remote side is not an IP socket (a relay) gives each peer
// a stand-in address of its own choosing, so that QUIC can tell its paths apart.
//
// Threading: the endpoint calls `send` and `close` on its own executor; a path
// hands received datagrams to its receiver on that same executor (from another
// thread, through QuicEndpoint::post).

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/enum_names.h"

namespace varn::peer_transport {

// An IPv4 or IPv6 address with a port.
struct PacketAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> ip{};  // IPv4 uses the first 4 bytes, the rest stay 0
  std::uint16_t port = 0;

  static PacketAddress ipv4(std::array<std::uint8_t, 4> ip, std::uint16_t port);
  static PacketAddress ipv6(std::array<std::uint8_t, 16> ip, std::uint16_t port);
  static PacketAddress loopbackV4(std::uint16_t port = 0) { return ipv4({127, 0, 0, 1}, port); }

  // "192.0.2.1:443" or "[2001:db8::1]:443"; no value for anything else
  // (no names, no zone ids, a port from 0 to 65535).
  static std::optional<PacketAddress> parse(std::string_view text);
  // The form `parse` reads; IPv6 in its shortest standard form.
  std::string text() const;

  // Every datagram read and written compares one; word by word rather than
  // through a call to memcmp.
  friend bool operator==(const PacketAddress& a, const PacketAddress& b) {
    std::uint64_t x[2];
    std::uint64_t y[2];
    std::memcpy(x, a.ip.data(), sizeof x);
    std::memcpy(y, b.ip.data(), sizeof y);
    return a.v6 == b.v6 && a.port == b.port && ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
  }
};

// What a path is, as a connection reports it ("udp" for a direct IP path).
VARN_ENUM(PathKind, udp, relay)

using PacketReceiver = std::function<void(const PacketAddress& from, std::span<const std::uint8_t> datagram)>;

class PacketPath {
 public:
  virtual ~PacketPath() = default;

  virtual PathKind kind() const = 0;
  // This side's address on the path, as QUIC sees it.
  virtual PacketAddress localAddress() const = 0;
  // Hands one datagram to the path. Never blocks; a path that cannot take it
  // now drops it, and QUIC's loss recovery sends again.
  virtual void send(const PacketAddress& to, std::span<const std::uint8_t> datagram) = 0;
  // Hands over datagrams laid end to end, each `segment` bytes but the last
  // (which may be shorter), all to `to`. A path that can send them together
  // does; by default they go one by one.
  virtual void sendBatch(const PacketAddress& to, std::span<const std::uint8_t> datagrams, std::size_t segment) {
    for (std::size_t offset = 0; offset < datagrams.size(); offset += segment) {
      send(to, datagrams.subspan(offset, std::min(segment, datagrams.size() - offset)));
    }
  }
  // Starts delivering received datagrams to `receiver`, until close().
  virtual void start(PacketReceiver receiver) = 0;
  // Stops sending and receiving; idempotent.
  virtual void close() = 0;
};

}  // namespace varn::peer_transport
