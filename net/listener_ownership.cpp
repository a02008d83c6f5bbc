/*
 * Decides whether the socket at the far end of a local TCP connection belongs to a given uid.
 * `KernelListenerOwnership` asks the kernel over netlink for that one socket, and falls back to
 * `ProcNetTcpListenerOwnership`, which parses text tables, when it gets no answer. Both look at
 * the connection from the other side: the wanted socket has `listener` as its own end and `local`
 * as its peer. Failure travels as an empty optional and ends as false, so an unknown owner is not
 * taken for the user.
 */
#include "net/listener_ownership.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

namespace varn::net {

namespace {

// The table prints the state in hex; "0A" passes through `hexWord` before it is compared with
// this.
constexpr int kListenState = 0x0A;

// Eight digits fill 32 bits exactly, so the shifts lose nothing. "1A6F" gives 6767; empty text
// gives none instead of zero.
std::optional<std::uint32_t> hexWord(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<std::uint32_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

// A uid in decimal; none for other text or a value past uid_t (which must not
// wrap around onto another user's uid).
std::optional<uid_t> decimalUid(std::string_view text) {
  // Ten digits are what 4294967295, the largest 32-bit value, needs. The sum is kept in 64 bits so
  // that 4294967296 is seen as too large instead of becoming 0.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > std::numeric_limits<uid_t>::max()) return std::nullopt;
  return static_cast<uid_t>(value);
}

// "0100007F:1A6F": the kernel prints each 32-bit word of the address in the
// host's byte order, so copying the words back gives the address's bytes.
std::optional<TcpSocketEndpoint> endpoint(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view address = text.substr(0, colon);
  const auto port = hexWord(text.substr(colon + 1));
  // Eight hex digits mean IPv4 and 32 mean IPv6; the length alone picks the family.
  if (!port || *port > 0xFFFF || (address.size() != 8 && address.size() != 32)) return std::nullopt;
  TcpSocketEndpoint out;
  out.isV6 = address.size() == 32;
  out.port = static_cast<std::uint16_t>(*port);
  for (std::size_t word = 0; word < address.size() / 8; ++word) {
    const auto value = hexWord(address.substr(word * 8, 8));
    if (!value) return std::nullopt;
    // On a little-endian host "0100007F" becomes the value 0x0100007F, stored as bytes 7F 00 00
    // 01, which is 127.0.0.1. IPv6 repeats this for four words.
    std::memcpy(out.address.data() + word * 4, &*value, 4);
  }
  return out;
}

// Runs of blanks count as one separator, so column padding does not shift the indexes used in
// `entries`. The results are views into `line` and must not outlive its text.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
    if (pos > start) out.push_back(line.substr(start, pos - start));
  }
  return out;
}

bool isMappedV4(const TcpSocketEndpoint& endpoint) {
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return endpoint.isV6 && std::memcmp(endpoint.address.data(), kMapped, 12) == 0;
}

// The same address, an IPv4 address matching its IPv4-mapped IPv6 form.
bool sameAddress(const TcpSocketEndpoint& a, const TcpSocketEndpoint& b) {
  if (a.isV6 == b.isV6) return std::memcmp(a.address.data(), b.address.data(), a.isV6 ? 16 : 4) == 0;
  const TcpSocketEndpoint& v4 = a.isV6 ? b : a;
  const TcpSocketEndpoint& v6 = a.isV6 ? a : b;
  return isMappedV4(v6) && std::memcmp(v6.address.data() + 12, v4.address.data(), 4) == 0;
}

bool sameEndpoint(const TcpSocketEndpoint& a, const TcpSocketEndpoint& b) {
  return a.port == b.port && sameAddress(a, b);
}

bool isWildcard(const TcpSocketEndpoint& endpoint) {
  for (std::size_t i = 0; i < (endpoint.isV6 ? 16u : 4u); ++i) {
    if (endpoint.address[i] != 0) return false;
  }
  return true;
}

std::string readTable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An unreadable table counts as an empty one, so the other table can still give an answer.
  if (!in) return {};
  std::string text;
  char buffer[65536];
  // The cap is tested before each chunk, so the text can run past it by less than one buffer.
  while (in && text.size() < ProcNetTcpListenerOwnership::kMaxTableBytes) {
    in.read(buffer, sizeof buffer);
    // The last read usually comes up short and ends the loop; `gcount` still holds its bytes, so
    // they are appended before the stream is tested again.
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  return text;
}

// The IPv4 address of an IPv4 end or an IPv4-mapped IPv6 end.
TcpSocketEndpoint asV4(const TcpSocketEndpoint& endpoint) {
  // An IPv6 end must already be known to be mapped: its last four bytes are taken without a check.
  if (!endpoint.isV6) return endpoint;
  TcpSocketEndpoint out;
  out.port = endpoint.port;
  std::memcpy(out.address.data(), endpoint.address.data() + 12, 4);
  return out;
}

// Closes a descriptor when it goes.
struct Descriptor {
  int fd;
  ~Descriptor() {
    // A failed `socket` call leaves a negative fd, which is skipped. Do not copy a Descriptor, as
    // each copy would close the same fd.
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Looks up the exact connection and returns the uid the kernel reports for it. An empty result
// means that no answer was obtained, not that the owner is someone else; the caller then turns to
// the tables.
std::optional<uid_t> KernelListenerOwnership::diagnosedOwner(const TcpSocketEndpoint& local,
                                                             const TcpSocketEndpoint& listener) {
  // Both ends in one family: an IPv4 end beside an IPv4-mapped one is asked
  // as IPv4 (the kernel looks mapped pairs up as IPv4 itself).
  TcpSocketEndpoint ours = local;
  TcpSocketEndpoint theirs = listener;
  if (ours.isV6 != theirs.isV6) {
    if (!(ours.isV6 ? isMappedV4(ours) : isMappedV4(theirs))) return std::nullopt;
    ours = asV4(ours);
    theirs = asV4(theirs);
  }
  const Descriptor socket{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (socket.fd < 0) return std::nullopt;
  // The kernel answers at once; the bound only keeps a lost answer from
  // holding the caller.
  const timeval bound{1, 0};
  ::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);

  // Header and request go out as one contiguous message, and the braces zero the fields not set
  // below, the interface index among them.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;  // one socket, not a dump of the table
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = theirs.isV6 ? AF_INET6 : AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  // The socket looked for: its own end is the listener's address and port,
  // its peer ours.
  message.request.id.idiag_sport = htons(theirs.port);
  // Endpoints hold ports in host order while the request wants network order: 6767 goes out as
  // bytes 1A 6F. The addresses are already in network order and are copied as they are.
  message.request.id.idiag_dport = htons(ours.port);
  std::memcpy(message.request.id.idiag_src, theirs.address.data(), theirs.isV6 ? 16 : 4);
  std::memcpy(message.request.id.idiag_dst, ours.address.data(), ours.isV6 ? 16 : 4);
  // The cookie would name one particular socket instance; this value in both halves asks for a
  // match by addresses and ports alone.
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  // The port id stays zero, which addresses the kernel itself.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(socket.fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message)) {
    return std::nullopt;
  }
  // Aligned because message headers are read in place from this buffer.
  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    const ssize_t got = ::recv(socket.fd, buffer, sizeof buffer, 0);
    // Also reached when the one-second receive timeout expires.
    if (got <= 0) return std::nullopt;
    // Walked by hand rather than with NLMSG_OK/NLMSG_NEXT: the macros mix signed and unsigned lengths,
    // and an aligned step past the end must stop the walk, not wrap the count.
    const std::size_t received = static_cast<std::size_t>(got);
    for (std::size_t offset = 0; received - offset >= sizeof(nlmsghdr);) {
      const auto* header = reinterpret_cast<const nlmsghdr*>(buffer + offset);
      // A length that is too small or runs past the received bytes ends the walk of this datagram,
      // and the outer loop receives the next.
      if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > received - offset) break;
      // Moves on before the sequence test, since `continue` would otherwise revisit the same
      // message forever. With 90 bytes received and a 90-byte message, alignment gives 92; the
      // minimum keeps the offset at 90, so the remainder is 0 and does not wrap.
      offset += std::min<std::size_t>(NLMSG_ALIGN(header->nlmsg_len), received - offset);
      if (header->nlmsg_seq != message.header.nlmsg_seq) continue;
      // A lookup that finds no socket comes back as an error message, so this is an ordinary way
      // into the table fallback.
      if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_type == NLMSG_DONE) return std::nullopt;
      // The length must cover the whole answer structure before `idiag_uid` is read from it.
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return std::nullopt;
      }
      const auto* answer = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      return static_cast<uid_t>(answer->idiag_uid);
    }
  }
}

KernelListenerOwnership::KernelListenerOwnership(std::string tcpTable, std::string tcp6Table, uid_t uid)
    : tcpTable_(std::move(tcpTable)), tcp6Table_(std::move(tcp6Table)), uid_(uid) {}

bool KernelListenerOwnership::ownedByCurrentUser(const TcpSocketEndpoint& local,
                                                 const TcpSocketEndpoint& listener) const {
  // An answer from the kernel is final, even when it names another uid; the tables are read only
  // when there was none.
  if (const auto owner = diagnosedOwner(local, listener)) return *owner == uid_;
  return ProcNetTcpListenerOwnership(tcpTable_, tcp6Table_, uid_).ownedByCurrentUser(local, listener);
}

ProcNetTcpListenerOwnership::ProcNetTcpListenerOwnership(std::string tcpTable, std::string tcp6Table, uid_t uid)
    : tcpTable_(std::move(tcpTable)), tcp6Table_(std::move(tcp6Table)), uid_(uid) {}

std::vector<TcpTableEntry> ProcNetTcpListenerOwnership::entries(std::string_view table) {
  std::vector<TcpTableEntry> out;
  std::size_t start = 0;
  bool header = true;
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    if (end == std::string_view::npos) end = table.size();
    const std::string_view line = table.substr(start, end - start);
    start = end + 1;
    // The first line holds the column titles and is dropped without a look at its content.
    if (header) {
      header = false;
      continue;
    }
    const auto columns = fields(line);
    // Column 1 is the local end, 2 the remote end, 3 the state and 7 the uid. A line that is too
    // short or does not parse is skipped, and the rest still count.
    if (columns.size() < 8) continue;
    const auto local = endpoint(columns[1]);
    const auto remote = endpoint(columns[2]);
    const auto state = hexWord(columns[3]);
    if (!local || !remote || !state) continue;
    const auto uid = decimalUid(columns[7]);
    if (!uid) continue;
    out.push_back(TcpTableEntry{*local, *remote, static_cast<int>(*state), *uid});
  }
  return out;
}

std::optional<uid_t> ProcNetTcpListenerOwnership::ownerOf(std::string_view tcpTable, std::string_view tcp6Table,
                                                          const TcpSocketEndpoint& local,
                                                          const TcpSocketEndpoint& listener) {
  std::vector<TcpTableEntry> all = entries(tcpTable);
  // Both tables are searched together because an IPv4 client of an IPv6 socket appears in the IPv6
  // table under its mapped address.
  for (TcpTableEntry& entry : entries(tcp6Table)) all.push_back(entry);
  for (const TcpTableEntry& entry : all) {
    if (entry.state != kListenState && sameEndpoint(entry.local, listener) && sameEndpoint(entry.remote, local)) {
      return entry.uid;  // the connection's accepted end
    }
  }
  // Without a row for the connection, the listening sockets on that port decide, including those
  // bound to the wildcard address of either family.
  std::optional<uid_t> owner;
  for (const TcpTableEntry& entry : all) {
    if (entry.state != kListenState || entry.local.port != listener.port) continue;
    if (!sameAddress(entry.local, listener) && !isWildcard(entry.local)) continue;
    if (owner && *owner != entry.uid) return std::nullopt;  // two owners: no single answer
    owner = entry.uid;
  }
  return owner;
}

bool ProcNetTcpListenerOwnership::ownedByCurrentUser(const TcpSocketEndpoint& local,
                                                     const TcpSocketEndpoint& listener) const {
  // The tables are read afresh on each call, so the result reflects the sockets at that moment and
  // nothing is cached.
  const auto owner = ownerOf(readTable(tcpTable_), readTable(tcp6Table_), local, listener);
  return owner && *owner == uid_;
}

}  // namespace varn::net
