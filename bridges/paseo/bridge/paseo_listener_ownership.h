#pragma once
// Who listens on the daemon's port. The Paseo daemon's direct endpoint is a
// plain WebSocket on the loopback interface without authentication, so
// whichever local process binds the port first would be trusted as the
// daemon. Before the hello, the bridge asks whether the socket that accepted
// its connection belongs to the current user; a link that cannot be shown to
// is refused (`PaseoBridgeError::untrustedListener`).
//
// Thread-safety: implementations answer from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace varn::paseo {

// One end of a TCP connection: an IPv4 address (4 bytes) or an IPv6 address
// (16 bytes), and a port.
struct PaseoSocketEndpoint {
  std::array<std::uint8_t, 16> address{};
  bool isV6 = false;
  std::uint16_t port = 0;
  friend bool operator==(const PaseoSocketEndpoint&, const PaseoSocketEndpoint&) = default;
};

// One row of a kernel socket table: its two ends, its state (0x0A listens)
// and the owner's uid.
struct PaseoTcpTableEntry {
  PaseoSocketEndpoint local;
  PaseoSocketEndpoint remote;
  int state = 0;
  uid_t uid = 0;
  friend bool operator==(const PaseoTcpTableEntry&, const PaseoTcpTableEntry&) = default;
};

class PaseoListenerOwnership {
 public:
  virtual ~PaseoListenerOwnership() = default;
  // Whether the daemon end (`daemon`) of the connection from `local` belongs
  // to the current user.
  virtual bool ownedByCurrentUser(const PaseoSocketEndpoint& local, const PaseoSocketEndpoint& daemon) const = 0;
};

// The answer of the kernel's socket tables (/proc/net/tcp and tcp6): the
// owner of the connection's accepted end (local address the daemon's, remote
// address ours), else of the socket listening on the daemon's address and
// port. No entry found (a peer on another machine, a table that cannot be
// read) is no proof and answers false.
class ProcNetTcpListenerOwnership final : public PaseoListenerOwnership {
 public:
  // The tables are read up to this many bytes each.
  static constexpr std::size_t kMaxTableBytes = 16 * 1024 * 1024;

  explicit ProcNetTcpListenerOwnership(std::string tcpTable = "/proc/net/tcp",
                                       std::string tcp6Table = "/proc/net/tcp6", uid_t uid = geteuid());
  bool ownedByCurrentUser(const PaseoSocketEndpoint& local, const PaseoSocketEndpoint& daemon) const override;

  // The owner's uid by the rules above, from the tables' text; none without
  // a matching entry.
  static std::optional<uid_t> ownerOf(std::string_view tcpTable, std::string_view tcp6Table,
                                      const PaseoSocketEndpoint& local, const PaseoSocketEndpoint& daemon);

  // The rows of one table's text after its header line, in order. A row is
  // read from its columns 2 to 4 and 8 (ends as "ADDRESS:PORT" in hex, the
  // state in hex, the uid in decimal); a row with fewer than 8 columns or
  // one of these unreadable is left out.
  static std::vector<PaseoTcpTableEntry> entries(std::string_view table);

 private:
  std::string tcpTable_;
  std::string tcp6Table_;
  uid_t uid_;
};

}  // namespace varn::paseo
