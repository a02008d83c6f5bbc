#pragma once
// Who listens on a local tool's port. A tool that serves on the loopback
// interface without authentication (the Paseo daemon's WebSocket, the
// opencode server's health route) would be trusted in whatever local process
// bound its port first. So a client asks, once connected and before it
// sends or reads a byte, whether the socket that accepted its connection
// belongs to the current user, and gives up on one that cannot be shown to:
// the Paseo bridge's link (`PaseoBridgeError::untrustedListener`) and every
// prober of a local port.
//
// Thread-safety: implementations answer from any thread.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace varn::net {

// One end of a TCP connection: an IPv4 address (4 bytes) or an IPv6 address
// (16 bytes), and a port.
struct TcpSocketEndpoint {
  std::array<std::uint8_t, 16> address{};
  bool isV6 = false;
  std::uint16_t port = 0;
  friend bool operator==(const TcpSocketEndpoint&, const TcpSocketEndpoint&) = default;
};

// One row of a kernel socket table: its two ends, its state (0x0A listens)
// and the owner's uid.
struct TcpTableEntry {
  TcpSocketEndpoint local;
  TcpSocketEndpoint remote;
  int state = 0;
  uid_t uid = 0;
  friend bool operator==(const TcpTableEntry&, const TcpTableEntry&) = default;
};

// An Asio TCP endpoint (or any with the same members) as a table end.
template <class Endpoint>
TcpSocketEndpoint tcpSocketEndpoint(const Endpoint& endpoint) {
  TcpSocketEndpoint out;
  out.port = endpoint.port();
  if (endpoint.address().is_v4()) {
    const auto bytes = endpoint.address().to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.address.begin());
  } else {
    out.isV6 = true;
    const auto bytes = endpoint.address().to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.address.begin());
  }
  return out;
}

class ListenerOwnership {
 public:
  virtual ~ListenerOwnership() = default;
  // Whether the listener's end (`listener`) of the connection from `local`
  // belongs to the current user.
  virtual bool ownedByCurrentUser(const TcpSocketEndpoint& local, const TcpSocketEndpoint& listener) const = 0;
};

// The kernel's answer for the one socket, asked through its socket
// diagnostics (netlink): the owner of the connection's accepted end, else of
// the socket listening on the listener's address and port, found by the
// kernel's own lookup of that address pair. Its cost does not grow with the
// sockets open on the machine: reading the whole tables beside tens of
// thousands of other connections took longer than a local probe may wait.
// Where the kernel gives no answer (no socket diagnostics, no such socket)
// the tables below decide.
class KernelListenerOwnership final : public ListenerOwnership {
 public:
  explicit KernelListenerOwnership(std::string tcpTable = "/proc/net/tcp", std::string tcp6Table = "/proc/net/tcp6",
                                   uid_t uid = geteuid());
  bool ownedByCurrentUser(const TcpSocketEndpoint& local, const TcpSocketEndpoint& listener) const override;

  // The owner's uid of the socket that takes `listener`'s end of a
  // connection from `local`, by the socket diagnostics alone; none when the
  // kernel finds no such socket or cannot be asked.
  static std::optional<uid_t> diagnosedOwner(const TcpSocketEndpoint& local, const TcpSocketEndpoint& listener);

 private:
  std::string tcpTable_;
  std::string tcp6Table_;
  uid_t uid_;
};

// The answer of the kernel's socket tables (/proc/net/tcp and tcp6): the
// owner of the connection's accepted end (local address the listener's,
// remote address ours), else of the socket listening on the listener's
// address and port. No entry found (a peer on another machine, a table that
// cannot be read) is no proof and answers false.
class ProcNetTcpListenerOwnership final : public ListenerOwnership {
 public:
  // The tables are read up to this many bytes each.
  static constexpr std::size_t kMaxTableBytes = 16 * 1024 * 1024;

  explicit ProcNetTcpListenerOwnership(std::string tcpTable = "/proc/net/tcp",
                                       std::string tcp6Table = "/proc/net/tcp6", uid_t uid = geteuid());
  bool ownedByCurrentUser(const TcpSocketEndpoint& local, const TcpSocketEndpoint& listener) const override;

  // The owner's uid by the rules above, from the tables' text; none without
  // a matching entry.
  static std::optional<uid_t> ownerOf(std::string_view tcpTable, std::string_view tcp6Table,
                                      const TcpSocketEndpoint& local, const TcpSocketEndpoint& listener);

  // The rows of one table's text after its header line, in order. A row is
  // read from its columns 2 to 4 and 8 (ends as "ADDRESS:PORT" in hex, the
  // state in hex, the uid in decimal); a row with fewer than 8 columns or
  // one of these unreadable is left out.
  static std::vector<TcpTableEntry> entries(std::string_view table);

 private:
  std::string tcpTable_;
  std::string tcp6Table_;
  uid_t uid_;
};

}  // namespace varn::net
