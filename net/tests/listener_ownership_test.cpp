#include "net/listener_ownership.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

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

// Real loopback connections of every family pairing, asked of the kernel
// before and after the listener accepts; the tables it would fall back to
// are missing, so only the kernel's own answer can take the user's listener.
TEST(KernelListenerOwnership, TheKernelNamesTheOwnerOfALoopbackConnection) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  struct Case {
    const char* listenOn;
    const char* connectTo;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"::", "127.0.0.1"},            // a dual-stack listener, an IPv4 client
      {"::", "::ffff:127.0.0.1"},     // ... and a client of the mapped form
      {"127.0.0.1", "::ffff:127.0.0.1"},  // a mapped client of an IPv4 listener
  };
  const uid_t me = ::geteuid();
  const KernelListenerOwnership mine("/nonexistent/tcp", "/nonexistent/tcp6", me);
  const KernelListenerOwnership someoneElse("/nonexistent/tcp", "/nonexistent/tcp6", me + 1);
  asio::io_context ioc;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.connectTo) + " to " + c.listenOn);
    const auto listenAddress = asio::ip::make_address(c.listenOn);
    tcp::acceptor acceptor(ioc, listenAddress.is_v6() ? tcp::v6() : tcp::v4());
    if (listenAddress.is_v6()) acceptor.set_option(asio::ip::v6_only(false));
    acceptor.bind({listenAddress, 0});
    acceptor.listen();
    tcp::socket client(ioc);
    client.connect({asio::ip::make_address(c.connectTo), acceptor.local_endpoint().port()});
    const TcpSocketEndpoint local = tcpSocketEndpoint(client.local_endpoint());
    const TcpSocketEndpoint listener = tcpSocketEndpoint(client.remote_endpoint());
    EXPECT_EQ(KernelListenerOwnership::diagnosedOwner(local, listener), me);  // not accepted yet
    EXPECT_TRUE(mine.ownedByCurrentUser(local, listener));
    EXPECT_FALSE(someoneElse.ownedByCurrentUser(local, listener));
    tcp::socket accepted = acceptor.accept();
    EXPECT_EQ(KernelListenerOwnership::diagnosedOwner(local, listener), me);
    EXPECT_TRUE(mine.ownedByCurrentUser(local, listener));
    EXPECT_FALSE(someoneElse.ownedByCurrentUser(local, listener));
  }
}

// Where the kernel has no socket for the pair, the tables decide.
TEST(KernelListenerOwnership, WithoutTheKernelsAnswerTheTablesDecide) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  asio::io_context ioc;
  // A port that nothing listens on any more.
  tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  const std::uint16_t port = acceptor.local_endpoint().port();
  acceptor.close();
  const TcpSocketEndpoint gone = v4(127, 0, 0, 1, port);
  EXPECT_EQ(KernelListenerOwnership::diagnosedOwner(clientEnd, gone), std::nullopt);
  // An IPv4 end beside an IPv6 one that maps no IPv4 address pairs nothing.
  TcpSocketEndpoint v6;
  v6.isV6 = true;
  v6.address[15] = 1;
  v6.port = port;
  EXPECT_EQ(KernelListenerOwnership::diagnosedOwner(clientEnd, v6), std::nullopt);

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kernel-tcp-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  char hexPort[5];
  std::snprintf(hexPort, sizeof hexPort, "%04X", port);
  std::ofstream(dir / "tcp") << kHeader + line("0100007F:" + std::string(hexPort), "00000000:0000", "0A", 1000);
  std::ofstream(dir / "tcp6") << kHeader;
  EXPECT_TRUE(KernelListenerOwnership((dir / "tcp").string(), (dir / "tcp6").string(), 1000)
                  .ownedByCurrentUser(clientEnd, gone));
  EXPECT_FALSE(KernelListenerOwnership((dir / "tcp").string(), (dir / "tcp6").string(), 1001)
                   .ownedByCurrentUser(clientEnd, gone));
  std::filesystem::remove_all(dir);
}

}  // namespace listener_ownership_test
}  // namespace varn::net
