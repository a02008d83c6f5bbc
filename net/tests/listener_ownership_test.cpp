#include "net/listener_ownership.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace varn::net {
namespace listener_ownership_test {

TcpSocketEndpoint v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
  TcpSocketEndpoint out;
  out.address = {a, b, c, d};
  out.port = port;
  return out;
}

const std::string kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One table line: addresses in the kernel's form, state and uid (as text).
std::string line(const std::string& local, const std::string& remote, const std::string& state, const std::string& uid) {
  return "   0: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000  " + uid +
         "        0 12345 1 0000000000000000 100 0 0 10 0\n";
}
std::string line(const std::string& local, const std::string& remote, const std::string& state, int uid) {
  return line(local, remote, state, std::to_string(uid));
}

// 127.0.0.1:6767 and the client end 127.0.0.1:40000 (0x9C40).
const std::string kDaemon = "0100007F:1A6F";
const std::string kClient = "0100007F:9C40";
const TcpSocketEndpoint daemonEnd = v4(127, 0, 0, 1, 6767);
const TcpSocketEndpoint clientEnd = v4(127, 0, 0, 1, 40000);

TEST(ProcNetTcpListenerOwnership, TheAcceptedEndOfTheConnectionNamesTheOwner) {
  const std::string table = kHeader + line("00000000:1A6F", "00000000:0000", "0A", 2000) +  // someone else's wildcard listener
                            line(kDaemon, kClient, "01", 1000) +                           // the accepted end
                            line(kClient, kDaemon, "01", 1000);                            // our own end
  EXPECT_EQ(ProcNetTcpListenerOwnership::ownerOf(table, kHeader, clientEnd, daemonEnd), 1000u);
}

TEST(ProcNetTcpListenerOwnership, WithoutTheConnectionTheListenerDecides) {
  const std::string mine = kHeader + line(kDaemon, "00000000:0000", "0A", 1000);
  EXPECT_EQ(ProcNetTcpListenerOwnership::ownerOf(mine, kHeader, clientEnd, daemonEnd), 1000u);
  const std::string wildcard = kHeader + line("00000000:1A6F", "00000000:0000", "0A", 1000);
  EXPECT_EQ(ProcNetTcpListenerOwnership::ownerOf(wildcard, kHeader, clientEnd, daemonEnd), 1000u);
  // Two listeners of different users on the port give no single answer.
  const std::string two = kHeader + line(kDaemon, "00000000:0000", "0A", 1000) +
                          line("00000000:1A6F", "00000000:0000", "0A", 2000);
  EXPECT_EQ(ProcNetTcpListenerOwnership::ownerOf(two, kHeader, clientEnd, daemonEnd), std::nullopt);
  // Another port, or nothing readable, is no proof.
  const std::string other = kHeader + line("0100007F:1A70", "00000000:0000", "0A", 1000);
  EXPECT_EQ(ProcNetTcpListenerOwnership::ownerOf(other, kHeader, clientEnd, daemonEnd), std::nullopt);
  EXPECT_EQ(ProcNetTcpListenerOwnership::ownerOf("", "", clientEnd, daemonEnd), std::nullopt);
  EXPECT_EQ(ProcNetTcpListenerOwnership::ownerOf(kHeader + "garbage line\n", kHeader, clientEnd, daemonEnd), std::nullopt);
  // A uid past uid_t's range (2^32 + 1000) is no uid, and never user 1000.
  for (const char* uid : {"4294968296", "99999999999999999999", "-1", "10x0"}) {
    const std::string wide = kHeader + line(kDaemon, "00000000:0000", "0A", uid);
    EXPECT_EQ(ProcNetTcpListenerOwnership::ownerOf(wide, kHeader, clientEnd, daemonEnd), std::nullopt) << uid;
  }
}

TEST(ProcNetTcpListenerOwnership, AnIpv6ListenerServesMappedIpv4Connections) {
  // ::ffff:127.0.0.1 listening, as a dual-stack socket shows in tcp6.
  const std::string tcp6 = kHeader + line("0000000000000000FFFF00000100007F:1A6F", "00000000000000000000000000000000:0000",
                                          "0A", 1000);
  EXPECT_EQ(ProcNetTcpListenerOwnership::ownerOf(kHeader, tcp6, clientEnd, daemonEnd), 1000u);
}

TEST(ProcNetTcpListenerOwnership, TheCheckComparesWithTheGivenUser) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("paseo-tcp-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "tcp") << kHeader + line(kDaemon, kClient, "01", 1000);
  std::ofstream(dir / "tcp6") << kHeader;
  EXPECT_TRUE(ProcNetTcpListenerOwnership((dir / "tcp").string(), (dir / "tcp6").string(), 1000)
                  .ownedByCurrentUser(clientEnd, daemonEnd));
  EXPECT_FALSE(ProcNetTcpListenerOwnership((dir / "tcp").string(), (dir / "tcp6").string(), 1001)
                   .ownedByCurrentUser(clientEnd, daemonEnd));
  EXPECT_FALSE(ProcNetTcpListenerOwnership((dir / "missing").string(), (dir / "missing6").string(), 1000)
                   .ownedByCurrentUser(clientEnd, daemonEnd));
  std::filesystem::remove_all(dir);
}

}  // namespace listener_ownership_test
}  // namespace varn::net
