// The relay server against hostile and careless clients: upgrade requests
// with a body, more connections than it carries, clients that fall silent
// after they authenticated; and the relay program when accepts fail and when
// links are planted where it keeps its key.

#include "peer-transport/relay_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <fstream>
#include <functional>
#include <thread>

#include "peer-transport/disco.h"
#include "peer-transport/relay_protocol.h"
#include "peer-transport/tests/child_process.h"
#include "peer-transport/tests/peer_test_support.h"
#include "support/clock.h"
#include "websocket-stream/websocket_stream.h"

namespace varn::peer_transport {
namespace relay_server_test {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using support::Bytes;
using support::Task;

// A client that speaks the relay's transport by hand, one step at a time, on
// the test's io_context. It trusts any certificate.
class RawClient {
 public:
  explicit RawClient(asio::io_context& io) : io_(io), tls_(ssl::context::tls_client) {
    tls_.set_verify_mode(ssl::verify_none);
    ws_ = std::make_unique<websocket_stream::WebSocketStream>(tcp::socket(io_), &tls_);
  }

  // TCP from `source` (any loopback address) and TLS; false when the server
  // closed the connection instead.
  bool open(std::uint16_t port, const std::string& source = "127.0.0.1") {
    return testing::await(io_, [this, port, source]() -> Task<bool> {
      auto& socket = ws_->socket();
      socket.open(tcp::v4());
      socket.bind({asio::ip::make_address(source), 0});
      auto [connectError] = co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port},
                                                          asio::as_tuple(asio::use_awaitable));
      if (connectError) co_return false;
      const auto tlsError = co_await ws_->tlsHandshake(websocket_stream::TlsRole::client);
      co_return !tlsError;
    });
  }

  // Writes `request` as it stands and reads the status of the answer; 0 when
  // the connection ended without one.
  unsigned rawRequest(const std::string& request) {
    return testing::await(io_, [this, request]() -> Task<unsigned> {
      const auto writeError = co_await ws_->writeRaw(support::asBytes(request));
      if (writeError) co_return 0u;
      const websocket_stream::ResponseHead head = co_await ws_->readResponseHead();
      co_return head.status;
    });
  }

  // Writes `head`, then filler until a write fails (true) or `total` bytes
  // went out (false).
  bool flood(const std::string& head, std::size_t total) {
    return testing::await(io_, [this, head, total]() -> Task<bool> {
      auto error = co_await ws_->writeRaw(support::asBytes(head));
      const std::string piece(64 * 1024, 'a');
      for (std::size_t sent = 0; !error && sent < total; sent += piece.size()) {
        error = co_await ws_->writeRaw(support::asBytes(piece));
      }
      co_return static_cast<bool>(error);
    });
  }

  // The upgrade and the relay handshake with `key`; false when refused.
  bool authenticate(const SecretKey& key) {
    return testing::await(io_, [this, &key]() -> Task<bool> {
      auto upgrading =
          ws_->upgrade("127.0.0.1", "/relay", {{std::string(relay::kVersionHeader), std::string(relay::kVersion)}});
      const auto answer = co_await std::move(upgrading);
      if (answer.error) co_return false;
      const auto challenge = co_await next();
      const auto* hello = challenge ? std::get_if<relay::ServerChallenge>(&*challenge) : nullptr;
      if (hello == nullptr) co_return false;
      const relay::Message auth = relay::signChallenge(key, hello->challenge);
      co_await send(auth);
      const auto verdict = co_await next();
      co_return verdict && std::holds_alternative<relay::ServerAccept>(*verdict);
    });
  }

  Task<void> send(relay::Message message) {
    const Bytes bytes = relay::encode(message);
    co_await ws_->write(bytes, false);
  }

  // The next message; no value once the connection has ended.
  Task<std::optional<relay::Message>> next() {
    for (;;) {
      const auto error = co_await ws_->read();
      if (error) co_return std::nullopt;
      const auto decoded = relay::decode(ws_->message());
      if (const auto* message = std::get_if<relay::Message>(&decoded)) co_return *message;
    }
  }

  void close() { ws_->closeSocket(); }

 private:
  asio::io_context& io_;
  ssl::context tls_;
  std::unique_ptr<websocket_stream::WebSocketStream> ws_;
};

class RelayServerTest : public ::testing::Test {
 protected:
  asio::io_context io;
  testing::TempDir dir;
  std::shared_ptr<support::ManualClock> clock = testing::manualClock();

  std::unique_ptr<relay::RelayServer> startRelay(relay::ServerConfig config = {}) {
    config.tls = relay::makeSelfSignedIdentity({"127.0.0.1"});
    config.clock = clock;
    return std::make_unique<relay::RelayServer>(std::move(config));
  }

  void TearDown() override { testing::drain(io); }
};

TEST_F(RelayServerTest, RefusesAnUpgradeRequestThatCarriesABody) {
  auto server = startRelay();
  const std::string head =
      "GET /relay HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nVarn-Relay-Version: 1\r\n";
  struct Case {
    const char* why;
    std::string request;
    unsigned status;
  };
  const Case cases[] = {
      {"no body", head + "\r\n", 101},
      {"an empty body", head + "Content-Length: 0\r\n\r\n", 101},
      {"a body of five bytes", head + "Content-Length: 5\r\n\r\nhello", 400},
      {"a chunked body", head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400},
      {"a body announced far over any limit", head + "Content-Length: 1048576\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    RawClient client(io);
    ASSERT_TRUE(client.open(server->port())) << c.why;
    EXPECT_EQ(client.rawRequest(c.request), c.status) << c.why;
  }
}

// An upgrade request whose chunk-size line (an extension) or trailer never
// ends is closed once the head limit and the stream's pending allowance are
// full, within the handshake's time, instead of growing the relay's memory
// (an unauthenticated client took it past 500 MB in 3 s).
TEST_F(RelayServerTest, ClosesAnUpgradeWhoseChunkLineOrTrailerNeverEnds) {
  auto server = startRelay();
  const std::string head =
      "GET /relay HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nVarn-Relay-Version: 1\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  for (const std::string tail : {"1;", "0\r\nX-T: "}) {
    RawClient client(io);
    ASSERT_TRUE(client.open(server->port()));
    EXPECT_TRUE(client.flood(head + tail, 64 * 1024 * 1024)) << "the relay took 64 MiB after " << tail;
  }
}

TEST_F(RelayServerTest, CapsConnectionsInAllPerAddressAndInTheirHandshake) {
  relay::ServerConfig config;
  config.maxConnections = 4;
  config.maxConnectionsPerAddress = 2;
  config.maxHandshakes = 3;
  auto server = startRelay(config);
  std::vector<std::unique_ptr<RawClient>> open;
  // Each step opens one connection from an address and says whether the
  // server keeps it (TLS completes) or closes it at once.
  auto connect = [&](const std::string& from) {
    open.push_back(std::make_unique<RawClient>(io));
    return open.back()->open(server->port(), from);
  };
  EXPECT_TRUE(connect("127.0.0.1"));
  EXPECT_TRUE(connect("127.0.0.1"));
  EXPECT_FALSE(connect("127.0.0.1")) << "a third from one address";
  EXPECT_TRUE(connect("127.0.0.2"));
  // A fourth in its handshake takes the slot of the oldest, which is closed.
  EXPECT_TRUE(connect("127.0.0.3"));
  EXPECT_FALSE(open[0]->authenticate(SecretKey::generate())) << "the oldest in its handshake went";

  // One that authenticates leaves the handshakes: there is room for one more
  // (once the server has forgotten the closed one).
  ASSERT_TRUE(open[1]->authenticate(SecretKey::generate()));
  const auto forgotten = std::chrono::steady_clock::now() + 120s;
  bool admitted = false;
  while (!admitted && std::chrono::steady_clock::now() < forgotten) admitted = connect("127.0.0.4");
  EXPECT_TRUE(admitted);
  EXPECT_FALSE(connect("127.0.0.5")) << "a fifth in all";

  // One that goes makes room for its address again (once the server has
  // noticed).
  open[1]->close();
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  bool reopened = false;
  while (!reopened && std::chrono::steady_clock::now() < deadline) {
    open.push_back(std::make_unique<RawClient>(io));
    reopened = open.back()->open(server->port(), "127.0.0.1");
  }
  EXPECT_TRUE(reopened);
}

// TCP connections that never start TLS, from "127.0.0.<from>": connected
// from this thread (the relay accepts on its own) and watched for the relay's
// close.
struct BareConnections {
  std::vector<int> fds;
  ~BareConnections() {
    for (const int fd : fds) ::close(fd);
  }
  void open(std::uint16_t port, int from, int count) {
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      sockaddr_in source{};
      source.sin_family = AF_INET;
      source.sin_addr.s_addr = htonl(0x7f000000u | static_cast<std::uint32_t>(from));
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
      sockaddr_in relay{};
      relay.sin_family = AF_INET;
      relay.sin_port = htons(port);
      relay.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&relay), sizeof relay), 0);
      fds.push_back(fd);
    }
  }
  // How many the relay has closed (a read finds the end or a reset).
  std::size_t closedByRelay() const {
    std::size_t closed = 0;
    for (const int fd : fds) {
      char byte;
      const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ++closed;
    }
    return closed;
  }
};

// The lockout a probe showed: two addresses that keep bare connections open
// held every handshake slot (the per-address share was half the total), and
// no legitimate client got in. Each address now holds at most its share; when
// many addresses take every slot they may, a newcomer from an address with
// few takes one kept for it; and under that pressure a handshake has 3 s,
// not 10.
TEST_F(RelayServerTest, BareConnectionsFromFewOrManyAddressesLockNoClientOut) {
  auto server = startRelay();
  const relay::ServerConfig defaults;
  BareConnections few;
  few.open(server->port(), 2, static_cast<int>(defaults.maxConnectionsPerAddress));
  few.open(server->port(), 3, static_cast<int>(defaults.maxConnectionsPerAddress));
  const auto waitUntil = [](const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + 120s;
    while (!done() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    return done();
  };
  // All but each address's share are closed at once.
  EXPECT_TRUE(waitUntil([&] {
    return few.closedByRelay() == 2 * (defaults.maxConnectionsPerAddress - defaults.maxHandshakesPerAddress);
  }));
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 15; ++i) {
    clients.push_back(std::make_unique<RawClient>(io));
    ASSERT_TRUE(clients.back()->open(server->port())) << "client " << i;
    EXPECT_TRUE(clients.back()->authenticate(SecretKey::generate())) << "client " << i;
  }

  // Many addresses, each within its share, fill every slot.
  BareConnections many;
  const int addresses = static_cast<int>(defaults.maxHandshakes / defaults.maxHandshakesPerAddress);
  for (int a = 0; a < addresses; ++a) many.open(server->port(), 10 + a, static_cast<int>(defaults.maxHandshakesPerAddress));
  RawClient late(io);
  ASSERT_TRUE(late.open(server->port(), "127.0.0.200"));
  EXPECT_TRUE(late.authenticate(SecretKey::generate()));
  EXPECT_EQ(server->clientCount(), 16u);

  // Those accepted under pressure are closed after the shorter time.
  const std::size_t before = many.closedByRelay();
  EXPECT_LT(before, many.fds.size());
  clock->advance(defaults.pressuredHandshakeTimeout);
  EXPECT_TRUE(waitUntil([&] { return many.closedByRelay() > before; }));
}

// The lockout a probe showed with eight addresses: while bare connections
// filled every handshake slot, each newcomer took the slot of the oldest
// connection in its handshake, so a flood that went on pushed out every
// legitimate client before its TLS and relay handshake. The slots now go
// from the address holding the most, and a share of them is kept for
// addresses that hold few.
TEST_F(RelayServerTest, AFloodFromEightAddressesLeavesLegitimateClientsServed) {
  relay::ServerConfig config;
  config.maxHandshakes = 16;
  config.maxHandshakesPerAddress = 8;
  auto server = startRelay(config);
  BareConnections flood;
  for (int a = 0; a < 8; ++a) flood.open(server->port(), 10 + a, 2);
  int served = 0;
  for (int i = 0; i < 13; ++i) {
    RawClient client(io);
    ASSERT_TRUE(client.open(server->port(), "127.0.1." + std::to_string(i + 1))) << "client " << i;
    // The flood goes on: twice the slots again.
    for (int a = 0; a < 8; ++a) flood.open(server->port(), 10 + a, 4);
    // Once this one's TLS is done (or refused), the relay has taken every
    // connection before it.
    RawClient marker(io);
    (void)marker.open(server->port(), "127.0.2." + std::to_string(i + 1));
    marker.close();
    if (client.authenticate(SecretKey::generate())) ++served;
    client.close();
  }
  EXPECT_EQ(served, 13);
}

TEST_F(RelayServerTest, PingsAuthenticatedClientsAndClosesThoseThatFellSilent) {
  auto server = startRelay();
  struct Case {
    const char* why;
    bool talks;                  // the client pings back after each of the server's pings
    std::size_t pingsBeforeEnd;  // the server's pings it sees, 15 s apart
    bool closed;                 // whether the server has closed it after them
  };
  const Case cases[] = {
      {"silent for 45 s", false, 2, true},
      {"answering every ping", true, 6, false},
  };
  for (const auto& c : cases) {
    RawClient client(io);
    ASSERT_TRUE(client.open(server->port())) << c.why;
    ASSERT_TRUE(client.authenticate(SecretKey::generate())) << c.why;
    // Each step moves time to the next ping and waits for it (or the end),
    // so the server never lags behind the clock.
    std::size_t pings = 0;
    bool ended = false;
    for (std::size_t step = 0; step < c.pingsBeforeEnd + 1 && !ended; ++step) {
      clock->advance(15s);
      const auto message = testing::await(io, [&]() -> Task<std::optional<relay::Message>> {
        auto next = co_await client.next();
        while (next && !std::holds_alternative<relay::Ping>(*next)) next = co_await client.next();
        if (next && c.talks) {
          const relay::Message ping = relay::Ping{};
          co_await client.send(ping);
          auto pong = co_await client.next();
          while (pong && !std::holds_alternative<relay::Pong>(*pong)) pong = co_await client.next();
        }
        co_return next;
      });
      if (message) {
        ++pings;
      } else {
        ended = true;
      }
      if (pings == c.pingsBeforeEnd) break;
    }
    EXPECT_EQ(pings, c.pingsBeforeEnd) << c.why;
    if (c.closed) {
      clock->advance(15s);
      const auto after = testing::await(io, client.next());
      EXPECT_FALSE(after) << c.why << ": closed at 45 s of silence";
    }
    client.close();
  }
}

TEST_F(RelayServerTest, PassesCallMeMaybeBetweenAuthenticatedClientsAtABoundedRate) {
  auto server = startRelay();
  const SecretKey aliceKey = SecretKey::generate();
  const SecretKey bobKey = SecretKey::generate();
  RawClient alice(io);
  RawClient bob(io);
  ASSERT_TRUE(alice.open(server->port()) && alice.authenticate(aliceKey));
  ASSERT_TRUE(bob.open(server->port()) && bob.authenticate(bobKey));
  const std::vector<PacketAddress> candidates = {*PacketAddress::parse("198.51.100.2:4433")};

  // Everything a client sent is behind the pong to its ping.
  auto sync = [&](RawClient& client) {
    return testing::await(io, [&]() -> Task<std::vector<relay::Message>> {
      const relay::Message ping = relay::Ping{{1}};
      co_await client.send(ping);
      std::vector<relay::Message> before;
      for (auto next = co_await client.next(); next; next = co_await client.next()) {
        if (std::holds_alternative<relay::Pong>(*next)) co_return before;
        before.push_back(*next);
      }
      co_return before;
    });
  };
  auto call = [&](const EndpointId& to, std::size_t times) {
    testing::await(io, [&]() -> Task<void> {
      const relay::Message message = relay::CallMeMaybe{to.bytes(), candidates};
      for (std::size_t i = 0; i < times; ++i) co_await alice.send(message);
    });
    sync(alice);
  };

  call(bobKey.endpointId(), 12);
  call(SecretKey::generate().endpointId(), 1);  // nobody there: dropped
  auto received = sync(bob);
  ASSERT_EQ(received.size(), 8u) << "a burst of eight, the rest dropped";
  EXPECT_EQ(std::get<relay::PeerCandidates>(received[0]),
            (relay::PeerCandidates{aliceKey.endpointId().bytes(), candidates}));

  // The rate comes back with time.
  clock->advance(2500ms);
  call(bobKey.endpointId(), 3);
  EXPECT_EQ(sync(bob).size(), 2u);
}

TEST_F(RelayServerTest, AnswersAddressDiscoveryOnItsPortOverUdp) {
  auto server = startRelay();
  asio::ip::udp::socket socket(io, {asio::ip::make_address("127.0.0.1"), 0});
  const disco::Transaction transaction = disco::newTransaction();
  const Bytes request = disco::encode(disco::DiscoveryRequest{transaction});
  socket.send_to(asio::buffer(request), {asio::ip::make_address("127.0.0.1"), server->port()});
  const auto reply = testing::await(io, [&]() -> Task<std::optional<disco::Message>> {
    std::array<std::uint8_t, 512> buffer{};
    asio::ip::udp::endpoint from;
    const std::size_t n = co_await socket.async_receive_from(asio::buffer(buffer), from, asio::use_awaitable);
    co_return disco::decode(support::ByteView(buffer.data(), n));
  });
  const PacketAddress local = PacketAddress::loopbackV4(socket.local_endpoint().port());
  EXPECT_EQ(reply, disco::Message(disco::DiscoveryReply{transaction, local}));
}

// The relay program in a process of its own.
class RelayProgramTest : public ::testing::Test {
 protected:
  asio::io_context io;
  testing::TempDir dir;

  static std::uint16_t portOf(const std::string& url) {
    return static_cast<std::uint16_t>(std::stoul(url.substr(url.rfind(':') + 1)));
  }
};

// The listening socket of process `pid` on `port`, as a descriptor of this
// process (the same socket); -1 when there is none.
int listenerOf(pid_t pid, std::uint16_t port) {
  const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) return -1;
  int found = -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    const int theirs = std::stoi(entry.path().filename().string());
    const int fd = static_cast<int>(syscall(SYS_pidfd_getfd, process, theirs, 0));
    if (fd < 0) continue;
    int listening = 0;
    socklen_t length = sizeof listening;
    sockaddr_in address{};
    socklen_t addressLength = sizeof address;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) == 0 && ntohs(address.sin_port) == port) {
      found = fd;
      break;
    }
    close(fd);
  }
  close(process);
  return found;
}

TEST_F(RelayProgramTest, PausesInsteadOfSpinningWhenAcceptsFail) {
  testing::Child relay({VARN_PEER_RELAY_TOOL, "--identity", (dir.path() / "relay").string()});
  const std::uint16_t port = portOf(relay.readLine());
  // A listening socket shut down for reading stays readable and every accept
  // on it fails at once, as every accept does while descriptors run out.
  const int listener = listenerOf(relay.pid(), port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::shutdown(listener, SHUT_RD), 0);
  close(listener);
  std::this_thread::sleep_for(500ms);
  const auto before = relay.cpuTime();
  const auto wallBefore = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(2s);
  const auto used = relay.cpuTime() - before;
  const auto wall = std::chrono::steady_clock::now() - wallBefore;
  EXPECT_LT(used * 4, wall) << "the relay used " << used.count() << " ms of CPU time";
}

TEST_F(RelayProgramTest, KeepsItsKeyInAPrivateFileAndFollowsNoPlantedLink) {
  const auto folder = dir.path() / "a" / "relay";
  const auto victim = dir.path() / "victim";
  std::ofstream(victim) << "victim";
  std::filesystem::create_directories(folder);
  // Links where the key and its temporary file would be written.
  std::filesystem::create_symlink(victim, folder / "key.pem.part");
  std::filesystem::create_symlink(victim, folder / ".key.pem.part");
  {
    testing::Child relay({VARN_PEER_RELAY_TOOL, "--identity", folder.string()});
    EXPECT_NE(relay.readLine().find("https://"), std::string::npos);
  }
  std::ifstream victimFile(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victimFile), {}), "victim");
  struct stat key {};
  ASSERT_EQ(::lstat((folder / "key.pem").c_str(), &key), 0);
  EXPECT_TRUE(S_ISREG(key.st_mode));
  EXPECT_EQ(key.st_mode & 0777, 0600u);

  // A folder the program makes is private.
  const auto fresh = dir.path() / "b" / "relay";
  {
    testing::Child relay({VARN_PEER_RELAY_TOOL, "--identity", fresh.string()});
    relay.readLine();
  }
  struct stat folderInfo {};
  ASSERT_EQ(::stat(fresh.c_str(), &folderInfo), 0);
  EXPECT_EQ(folderInfo.st_mode & 0777, 0700u);

  // Temporaries a killed start left behind (each may hold a private key) are
  // swept at the next start; other files stay.
  const auto planted = std::vector<std::filesystem::path>{folder / ".key.pem.0123456789abcdef",
                                                         folder / ".certificate.pem.fedcba9876543210"};
  for (const auto& temporary : planted) std::ofstream(temporary) << "-----BEGIN PRIVATE KEY-----";
  std::filesystem::create_symlink(victim, folder / ".key.pem.00000000000000aa");
  std::ofstream(folder / ".key.pem.notatemporary") << "kept";
  {
    testing::Child relay({VARN_PEER_RELAY_TOOL, "--identity", folder.string()});
    relay.readLine();
  }
  for (const auto& temporary : planted) EXPECT_FALSE(std::filesystem::exists(temporary)) << temporary;
  EXPECT_FALSE(std::filesystem::is_symlink(folder / ".key.pem.00000000000000aa"));
  EXPECT_TRUE(std::filesystem::exists(victim));
  EXPECT_TRUE(std::filesystem::exists(folder / ".key.pem.notatemporary"));

  // A key that is a link is not read: the program refuses to start.
  const auto linked = dir.path() / "c";
  std::filesystem::create_directories(linked);
  std::filesystem::copy_file(folder / "certificate.pem", linked / "certificate.pem");
  std::filesystem::create_symlink(folder / "key.pem", linked / "key.pem");
  testing::Child refused({VARN_PEER_RELAY_TOOL, "--identity", linked.string()});
  EXPECT_THROW(refused.readLine(), std::runtime_error);
}

}  // namespace relay_server_test
}  // namespace varn::peer_transport
