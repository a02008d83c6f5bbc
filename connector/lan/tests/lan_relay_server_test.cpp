// The LAN relay server on loopback with real WebSocket clients: device paths,
// token admission, displacement, stop and restart, and the limits of the
// upgrade (time, pending count, head size) and of messages.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <algorithm>
#include <filesystem>
#include <variant>
#include <vector>

#include "connector/lan/lan_relay_server.h"
#include "connector/transport/relay_registration.h"
#include "connector/transport/relay_signal.h"
#include "connector/transport/tests/transport_test_loop.h"
#include "support/error.h"
#include "websocket-stream/websocket_stream.h"

namespace varn::connector {
namespace lan_relay_server_test {

namespace asio = boost::asio;
using websocket_stream::WebSocketStream;
using tcp = asio::ip::tcp;
using testing::runUntil;

// A fixed seed of the 32 bytes Ed25519 takes, so keys and connector id are the same in each run.
const support::Bytes kSeed(32, 42);

// Each member is computed from the ones above it, so their order must stay: the key pair, then the
// JWK, then the connector id.
struct Keys {
  crypto::Ed25519KeyPair pair = crypto::ed25519KeypairFromSeed(kSeed);
  support::Bytes jwk = RelayRegistration::jwkJSON(kSeed, pair.publicKey);
  std::string connectorID = RelayRegistration::connectorID(jwk);

  // Expiry defaults to a time far ahead. The refusal test passes 1 to get a token that is
  // correctly signed but long expired.
  std::string token(const std::string& device, std::int64_t exp = 4000000000) const {
    return RelayRegistration::signDeviceToken(connectorID, device, jwk, exp);
  }
  // The device appears in the path and inside the signed token. The refusal test builds its paths
  // by hand to make the two disagree.
  std::string path(const std::string& device) const {
    return "/connect/device/" + connectorID + "/" + device + "?token=" + token(device);
  }
};

// One WebSocket client of the server. Its reading task shares the stream and
// writes into the client, so a client that goes first closes its socket and
// waits for the task to end.
struct Client {
  // Null until start() is called, which is how the destructor knows there is no task to wait for.
  asio::io_context* ioc = nullptr;
  std::shared_ptr<WebSocketStream> ws;
  // True once the upgrade was accepted; it stays true after the connection ends.
  bool open = false;
  // Set on each way out of the reading task: a refused upgrade, a read error or an exception. A
  // refused client therefore has ended set and open still false.
  bool ended = false;
  std::vector<support::Bytes> received;
  support::TaskHandle<void> task;

  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() {
    if (ioc == nullptr) return;
    if (ws) {
      boost::system::error_code ignored;
      ws->socket().close(ignored);
    }
    task.cancel();
    (void)runUntil(*ioc, [this] { return ended; });
  }

  // The target and host are copied into the task, since it runs after this call has returned.
  void start(asio::io_context& context, std::uint16_t port, std::string target,
             asio::ip::address host = asio::ip::address_v4::loopback()) {
    ioc = &context;
    task = support::spawn(context.get_executor(), [this, port, target, host]() -> support::Task<void> {
      try {
        const auto executor = co_await asio::this_coro::executor;
        const auto stream = std::make_shared<WebSocketStream>(executor, nullptr);
        ws = stream;
        const tcp::endpoint endpoint(host, port);
        co_await stream->socket().async_connect(endpoint, asio::use_awaitable);
        // Twice the server's 32 MiB, so the client's own limit does not cut off a message of the
        // size the server accepts.
        stream->setMessageLimit(64 * 1024 * 1024);
        const websocket_stream::HeaderFields none;
        auto upgrading = stream->upgrade("127.0.0.1", target, none);
        const websocket_stream::UpgradeResponse answer = co_await std::move(upgrading);
        if (!answer.error) {
          open = true;
          for (;;) {
            const websocket_stream::ErrorCode error = co_await stream->read();
            if (error) break;
            const support::ByteView message = stream->message();
            received.emplace_back(message.begin(), message.end());
          }
        }
      } catch (const std::exception&) {
        // Closed: the end it reads until.
      }
      ended = true;
    });
  }
  // Runs the loop until the write is over, whatever its result. The error is ignored because the
  // server may close the socket in the middle of an oversized message, and the test then looks at
  // the effects instead.
  void send(asio::io_context& ioc, support::Bytes message) {
    bool done = false;
    support::spawn(ioc.get_executor(), [stream = ws, &done, message]() -> support::Task<void> {
      const websocket_stream::ErrorCode ignored = co_await stream->write(message, false);
      (void)ignored;
      done = true;
    });
    ASSERT_TRUE(runUntil(ioc, [&] { return done; }));
  }
  void sendFrame(asio::io_context& ioc, const support::Uuid& connID, const std::string& payload) {
    pairing::RelayFrameHeader header;
    header.connID = connID;
    header.seq = 1;
    send(ioc, pairing::RelayFrame::encode(header, support::toBytes(payload)));
  }
};

// A raw TCP connection that writes bytes and waits for the server to close it.
struct RawConnection {
  tcp::socket socket;
  // Set after any exception in the task, so it also turns true when the test closes the socket
  // itself.
  bool closedByServer = false;
  explicit RawConnection(asio::io_context& ioc) : socket(ioc) {}
  void open(asio::io_context& ioc, std::uint16_t port, std::string bytes) {
    support::spawn(ioc.get_executor(), [this, port, bytes]() -> support::Task<void> {
      try {
        co_await socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), asio::use_awaitable);
        // With no bytes to write, the connection just stays silent and holds a place among the
        // pending upgrades.
        if (!bytes.empty()) co_await asio::async_write(socket, asio::buffer(bytes), asio::use_awaitable);
        char sink[4096];
        // What arrives is thrown away. The loop has no other exit than the exception that a closed
        // or reset connection raises.
        for (;;) co_await socket.async_read_some(asio::buffer(sink), asio::use_awaitable);
      } catch (const std::exception&) {
        // Closed by the server: what the test waits for.
      }
      closedByServer = true;
    });
  }
};

// A raw TCP connection that writes `head` and then filler until a write
// fails or `total` bytes went out: a client whose chunk line never ends.
struct FloodingConnection {
  tcp::socket socket;
  bool done = false;
  // Tells the two ways of finishing apart: true when the server stopped taking bytes, false when
  // the whole total went out.
  bool writeFailed = false;
  explicit FloodingConnection(asio::io_context& ioc) : socket(ioc) {}
  void open(asio::io_context& ioc, std::uint16_t port, std::string head, std::size_t total) {
    support::spawn(ioc.get_executor(), [this, port, head, total]() -> support::Task<void> {
      try {
        co_await socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), asio::use_awaitable);
        co_await asio::async_write(socket, asio::buffer(head), asio::use_awaitable);
        // Pieces of 64 KiB, so a total of 64 MiB takes 1024 writes unless one fails first.
        const std::string piece(64 * 1024, 'a');
        for (std::size_t sent = 0; sent < total; sent += piece.size()) {
          co_await asio::async_write(socket, asio::buffer(piece), asio::use_awaitable);
        }
      } catch (const std::exception&) {
        writeFailed = true;
      }
      done = true;
    });
  }
};

// The context is declared first and so destroyed last, after the hub, server and leg that run on
// it.
struct Fixture {
  asio::io_context ioc;
  Keys keys;
  std::shared_ptr<LanHub> hub = std::make_shared<LanHub>(ioc.get_executor());
  std::shared_ptr<LanRelayServer> server;
  std::shared_ptr<RelayLeg> leg;
  std::vector<RelayLegFrame> engineFrames;
  bool engineEnded = false;

  // Tests can pass tighter limits or a clock they move by hand; the defaults are the server's own
  // limits and the system clock.
  explicit Fixture(LanRelayServer::Limits limits = {}, std::shared_ptr<support::Clock> clock = support::systemClock()) {
    server = std::make_shared<LanRelayServer>(ioc.get_executor(), hub, DeviceTokenVerifier{keys.pair.publicKey},
                                              keys.connectorID, 0, std::move(clock), nullptr, limits);
  }
  ~Fixture() {
    bool stopped = false;
    // The server is stopped on the loop before the members go, since its tasks use them.
    support::spawn(ioc.get_executor(), [this, &stopped]() -> support::Task<void> {
      co_await server->stop();
      stopped = true;
    });
    runUntil(ioc, [&] { return stopped; });
    // A context that has run out of work returns from poll() at once until it is restarted. This
    // last poll runs the handlers that the stop left behind.
    ioc.restart();
    ioc.poll();
  }

  std::uint16_t start() {
    bool started = false;
    support::spawn(ioc.get_executor(), [this, &started]() -> support::Task<void> {
      co_await server->start();
      started = true;
    });
    EXPECT_TRUE(runUntil(ioc, [&] { return started; }));
    // Read after the start has finished, because the server reports no port before that.
    return *server->boundPort();
  }
  void openLeg() {
    leg = hub->makeEngineLeg();
    // The task keeps its own reference to the leg, so the stream it reads stays in place even if
    // the fixture's pointer changes.
    support::spawn(ioc.get_executor(), [this, leg = leg]() -> support::Task<void> {
      while (auto frame = co_await leg->frames().next()) engineFrames.push_back(std::move(*frame));
      engineEnded = true;
    });
  }
  bool until(const std::function<bool()>& done) { return runUntil(ioc, done); }
  // Opens a client for each target; true once the server closed them all.
  bool closesEvery(std::uint16_t port, const std::vector<std::string>& targets) {
    // Held by pointer because a client cannot be moved: its task writes into it.
    std::vector<std::unique_ptr<Client>> clients;
    for (const auto& target : targets) {
      clients.push_back(std::make_unique<Client>());
      clients.back()->start(ioc, port, target);
    }
    // A target that is admitted keeps its client open, so the wait runs out and the result is
    // false.
    return until([&] {
      return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->ended; });
    });
  }
};

TEST(LanRelayServerPath, DevicePathRules) {
  struct Case {
    const char* target;
    std::optional<std::string> device;
    std::optional<std::string> token;
  };
  // Empty segments inside the path are dropped, so "/connect//device/C/D/" still has its four. The
  // token is required and must not be empty, and of two tokens the first counts. Escapes are
  // decoded but a plain plus stays, so "a%2Bb+c" becomes "a+b+c". A fragment, or a broken escape
  // in any parameter, refuses the whole target.
  const Case cases[] = {
      {"/connect/device/C/D?token=T", "D", "T"},
      {"/connect//device/C/D/?token=T", "D", "T"},
      {"/connect/device/C/D/extra?token=T", std::nullopt, std::nullopt},
      {"//connect/device/C/D?token=T", std::nullopt, std::nullopt},  // an authority, not a segment
      {"/connect/device/C/D", std::nullopt, std::nullopt},
      {"/connect/device/C/D?token=", std::nullopt, std::nullopt},
      {"/connect/device/C/D?token", std::nullopt, std::nullopt},
      {"/connect/device/C/D?x=1&token=A&token=B", "D", "A"},
      {"/connect/device/C/D%20E?token=a%2Bb+c", "D E", "a+b+c"},
      {"/connect/devices/C/D?token=T", std::nullopt, std::nullopt},
      {"/connect/device/C?token=T", std::nullopt, std::nullopt},
      {"/connect/device/C/D?#x", std::nullopt, std::nullopt},  // Boost.URL 1.81's parameter iterator overran here
      {"/connect/device/C/D?token=T#x", std::nullopt, std::nullopt},
      {"/connect/device/C/D?x=%zz&token=T", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto path = LanRelayServer::parseDevicePath(c.target);
    EXPECT_EQ(path.has_value(), c.device.has_value()) << c.target;
    // A refused target has no parts to compare, and a mismatch was already reported by the line
    // above.
    if (!path || !c.device) continue;
    EXPECT_EQ(path->connectorID, "C") << c.target;
    EXPECT_EQ(path->deviceID, *c.device) << c.target;
    EXPECT_EQ(path->token, *c.token) << c.target;
  }
}

TEST(LanRelayServerPath, AdvertisementNamesTheConnector) {
  asio::io_context ioc;
  auto hub = std::make_shared<LanHub>(ioc.get_executor());
  const LanRelayServer shortID(ioc.get_executor(), hub, {}, "cdc-1", 0, nullptr);
  // The name ends in at most the first 8 characters of the connector id. "cdc-1" has 5 and stays
  // whole, while "cdc-0123456789abcdef" is cut to "cdc-0123". The TXT entry "cid" carries the full
  // id, so the cut loses nothing.
  EXPECT_EQ(shortID.advertisement(9).name, "Varn Tolm cdc-1");
  const LanRelayServer longID(ioc.get_executor(), hub, {}, "cdc-0123456789abcdef", 0, nullptr);
  const auto ad = longID.advertisement(4242);
  EXPECT_EQ(ad.name, "Varn Tolm cdc-0123");
  EXPECT_EQ(ad.type, "_varntolm._tcp");
  EXPECT_EQ(ad.port, 4242);
  EXPECT_EQ(ad.txt, (std::map<std::string, std::string>{{"v", "1"}, {"cid", "cdc-0123456789abcdef"}}));
}

TEST(LanRelayServer, StartsOnceReportsItsPortAndKeepsItAfterStop) {
  Fixture f;
  EXPECT_FALSE(f.server->boundPort());
  const auto port = f.start();
  EXPECT_GT(port, 0);
  bool refused = false;
  // A second start while the server runs must throw and leave the first one in place.
  support::spawn(f.ioc.get_executor(), [&]() -> support::Task<void> {
    try {
      co_await f.server->start();
    } catch (const support::Error& e) {
      refused = e.is(LanRelayServerError::alreadyStarted);
    }
  });
  EXPECT_TRUE(f.until([&] { return refused; }));
  bool stopped = false;
  support::spawn(f.ioc.get_executor(), [&]() -> support::Task<void> {
    co_await f.server->stop();
    stopped = true;
  });
  EXPECT_TRUE(f.until([&] { return stopped; }));
  // The port is still reported after the stop, although nothing listens on it any more.
  EXPECT_EQ(f.server->boundPort(), port);
}

TEST(LanRelayServer, AdmitsAValidDeviceAndCarriesFramesBothWays) {
  Fixture f;
  const auto port = f.start();
  f.openLeg();
  Client client;
  client.start(f.ioc, port, f.keys.path("phone"));
  // Waits for both ends, because the client may see its upgrade accepted at another moment than
  // the hub attaches the socket.
  ASSERT_TRUE(f.until([&] { return client.open && f.hub->attachedCount() == 1; }));
  const auto conn = support::Uuid::random();
  client.sendFrame(f.ioc, conn, "hello");
  ASSERT_TRUE(f.until([&] { return f.engineFrames.size() == 1; }));
  EXPECT_EQ(support::toString(f.engineFrames[0].payload), "hello");

  bool sent = false;
  pairing::RelayFrameHeader reply;
  // The reply finds its way by connection id alone: "hello" made the route to this client, and the
  // same id leads back along it.
  reply.connID = conn;
  support::spawn(f.ioc.get_executor(), [&]() -> support::Task<void> {
    co_await f.leg->send(reply, support::toBytes("reply"));
    sent = true;
  });
  ASSERT_TRUE(f.until([&] { return sent && client.received.size() == 1; }));
  const auto decoded = std::get<pairing::DecodedRelayFrame>(pairing::RelayFrame::decode(client.received[0]));
  EXPECT_EQ(support::toString(decoded.payload), "reply");
  // The upgrade gave its pending place back once the device was admitted.
  EXPECT_EQ(f.server->pendingHandshakes(), 0u);
}

// Records what the server advertises.
struct RecordingAdvertiser : LanServiceAdvertising {
  std::vector<LanServiceAdvertisement> published;
  void publish(const LanServiceAdvertisement& advertisement) override { published.push_back(advertisement); }
  void withdraw() override {}
};

// The service is advertised for both address families, so the server
// listens on both: a device that resolved the IPv6 address gets in too.
TEST(LanRelayServer, ListensOnBothFamiliesAsItAdvertises) {
  // Tries to bind the IPv6 loopback on a context of its own, so that a host without IPv6 skips the
  // test instead of failing it.
  asio::io_context probe;
  tcp::acceptor v6(probe);
  boost::system::error_code noV6;
  v6.open(tcp::v6(), noV6);
  if (!noV6) v6.bind(tcp::endpoint(asio::ip::address_v6::loopback(), 0), noV6);
  if (noV6) GTEST_SKIP() << "this host has no IPv6 loopback";
  Fixture f;
  auto advertiser = std::make_shared<RecordingAdvertiser>();
  // Replaces the fixture's server before either was started, because the fixture builds its own
  // without an advertiser. The hub and keys are shared, so the other helpers keep working.
  f.server = std::make_shared<LanRelayServer>(f.ioc.get_executor(), f.hub, DeviceTokenVerifier{f.keys.pair.publicKey},
                                              f.keys.connectorID, 0, support::systemClock(), advertiser);
  const auto port = f.start();
  ASSERT_EQ(advertiser->published.size(), 1u);
  EXPECT_FALSE(advertiser->published[0].ipv4Only);
  // The server attaches a device when it sends the upgrade's answer, before
  // the client has read it: each wait covers both ends.
  Client overV4, overV6;
  overV4.start(f.ioc, port, f.keys.path("phone"));
  // Also stops waiting when the client has ended, so a refusal after the attach shows up as a
  // failed check on open and not as a timeout.
  ASSERT_TRUE(f.until([&] { return f.hub->attachedCount() == 1 && (overV4.open || overV4.ended); }));
  // A different device name, since a second admission for "phone" would displace the first and the
  // count would not reach 2.
  overV6.start(f.ioc, port, f.keys.path("tablet"), asio::ip::address_v6::loopback());
  ASSERT_TRUE(f.until([&] { return f.hub->attachedCount() == 2 && (overV6.open || overV6.ended); }));
  EXPECT_TRUE(overV4.open);
  EXPECT_TRUE(overV6.open);
}

TEST(LanRelayServer, RefusedAdmissionsAreClosed) {
  Fixture f;
  const auto port = f.start();
  // Each target has one thing wrong: the connector in the path, the device the token was signed
  // for, the expiry, the token's form, and the shape of the path.
  const std::string other = "/connect/device/cdc-ffffffffffffffff/phone?token=" + f.keys.token("phone");
  const std::string wrongDevice = "/connect/device/" + f.keys.connectorID + "/phone?token=" + f.keys.token("tablet");
  const std::string expired = "/connect/device/" + f.keys.connectorID + "/phone?token=" + f.keys.token("phone", 1);
  const std::string garbage = "/connect/device/" + f.keys.connectorID + "/phone?token=abc.def";
  const std::string badPath = "/connect/phone?token=" + f.keys.token("phone");
  ASSERT_TRUE(f.closesEvery(port, {other, wrongDevice, expired, garbage, badPath}));
  // Clients also end when they are closed after admission, so this checks that none is left in the
  // hub.
  EXPECT_EQ(f.hub->attachedCount(), 0u);
}

// An upgrade whose target has four segments, an empty query and a fragment
// crashed the connector; now it is closed like any refused one and the
// server goes on admitting.
TEST(LanRelayServer, AnEmptyQueryWithAFragmentIsRefusedAndTheServerGoesOn) {
  Fixture f;
  const auto port = f.start();
  f.openLeg();
  // The third target has a valid connector, device and token, so the fragment alone is what
  // refuses it.
  ASSERT_TRUE(f.closesEvery(port, {"/connect/device/c/d?#x", "/connect/device/" + f.keys.connectorID + "/phone?#x",
                                   f.keys.path("phone") + "#x"}));
  EXPECT_EQ(f.hub->attachedCount(), 0u);
  // The same path without the fragment gets in, which shows both that the server still runs and
  // that the path itself was good.
  Client client;
  client.start(f.ioc, port, f.keys.path("phone"));
  ASSERT_TRUE(f.until([&] { return client.open && f.hub->attachedCount() == 1; }));
}

TEST(LanRelayServer, ASecondAdmissionForADeviceDisplacesTheFirst) {
  Fixture f;
  const auto port = f.start();
  f.openLeg();
  Client first;
  first.start(f.ioc, port, f.keys.path("phone"));
  ASSERT_TRUE(f.until([&] { return first.open && f.hub->attachedCount() == 1; }));
  const auto conn = support::Uuid::random();
  first.sendFrame(f.ioc, conn, "a");
  ASSERT_TRUE(f.until([&] { return f.engineFrames.size() == 1; }));

  Client second;
  second.start(f.ioc, port, f.keys.path("phone"));
  // Frame 1 was "a". Frame 2 is the notice that the first socket's connection is gone, so the
  // engine learns of the displacement even though the same device is back.
  ASSERT_TRUE(f.until([&] { return first.ended && second.open && f.engineFrames.size() == 2; }));
  EXPECT_EQ(f.engineFrames[1].header.type, pairing::RelayFrameType::control);
  EXPECT_EQ(RelaySignal::parsePeerClosed(f.engineFrames[1].payload), conn.text());
  // Waited for again, because the notice says nothing about whether the new socket is attached
  // yet.
  ASSERT_TRUE(f.until([&] { return f.hub->attachedCount() == 1; }));
  // The new socket uses a new connection id; the old one was reported closed.
  second.sendFrame(f.ioc, support::Uuid::random(), "b");
  ASSERT_TRUE(f.until([&] { return f.engineFrames.size() == 3; }));
}

TEST(LanRelayServer, StopClosesEveryDeviceAndTheLegAndARestartAdmitsNobody) {
  Fixture f;
  const auto port = f.start();
  f.openLeg();
  Client client;
  client.start(f.ioc, port, f.keys.path("phone"));
  ASSERT_TRUE(f.until([&] { return client.open && f.hub->attachedCount() == 1; }));
  bool stopped = false;
  support::spawn(f.ioc.get_executor(), [&]() -> support::Task<void> {
    co_await f.server->stop();
    stopped = true;
  });
  // Stopping reaches all three parties: the caller, the device's connection and the engine's
  // stream.
  ASSERT_TRUE(f.until([&] { return stopped && client.ended && f.engineEnded; }));

  // The start itself succeeds and gives a port, so the late client does connect. It is closed even
  // though its token is valid, and the hub's count stays at 0.
  const auto again = f.start();
  Client late;
  late.start(f.ioc, again, f.keys.path("phone"));
  ASSERT_TRUE(f.until([&] { return late.ended; }));
  EXPECT_EQ(f.hub->attachedCount(), 0u);
}

TEST(LanRelayServerLimits, SlowUpgradesOverlongHeadsAndOtherMethodsAreClosed) {
  // A time limit of 300 ms keeps the test short, and 32 pending places are far more than the three
  // connections need, so the cap plays no part.
  Fixture f(LanRelayServer::Limits{std::chrono::milliseconds(300), 32});
  const auto port = f.start();
  RawConnection idle(f.ioc), longHead(f.ioc), post(f.ioc);
  idle.open(f.ioc, port, "");
  // The head is 5 characters and then one more than the limit, with no line end, so it passes the
  // limit by 6 and is still unfinished.
  longHead.open(f.ioc, port, "GET /" + std::string(LanRelayServer::requestHeadLimit + 1, 'a'));
  // Complete and well formed except for the method, so the refusal does not come from a missing
  // header.
  post.open(f.ioc, port,
            "POST /connect/device/C/D?token=T HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  ASSERT_TRUE(f.until([&] { return idle.closedByServer && longHead.closedByServer && post.closedByServer; }));
  // The server lets go of its places a little after the clients see the close, so this is waited
  // for and not checked at once.
  ASSERT_TRUE(f.until([&] { return f.server->pendingHandshakes() == 0; }));
}

// An upgrade request whose chunk-size line (an extension) or trailer never
// ends is closed once the head limit and the stream's pending allowance are
// full, long before its time limit, instead of growing the connector's memory.
TEST(LanRelayServerLimits, AnUpgradeWhoseChunkLineOrTrailerNeverEndsIsClosed) {
  // Ten minutes, so a connection that closes during the test was not closed by the time limit.
  Fixture f(LanRelayServer::Limits{std::chrono::milliseconds(600'000), 32});
  const auto port = f.start();
  const std::string head =
      "GET /connect/device/C/D?token=T HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nTransfer-Encoding: chunked\r\n\r\n";
  FloodingConnection extension(f.ioc), trailer(f.ioc);
  // "1;" opens a chunk of one byte and starts an extension, so all the filler counts as part of
  // that one line.
  extension.open(f.ioc, port, head + "1;", 64 * 1024 * 1024);
  // "0" is the last chunk, after which trailer fields follow; the filler becomes the endless value
  // of the field X-T.
  trailer.open(f.ioc, port, head + "0\r\nX-T: ", 64 * 1024 * 1024);
  // Both connections finish either way, after a failed write or after the whole 64 MiB, so the
  // checks below decide which it was.
  ASSERT_TRUE(f.until([&] { return extension.done && trailer.done; }));
  EXPECT_TRUE(extension.writeFailed) << "the server took 64 MiB of one chunk line";
  EXPECT_TRUE(trailer.writeFailed) << "the server took 64 MiB of one trailer";
  ASSERT_TRUE(f.until([&] { return f.server->pendingHandshakes() == 0; }));
}

// This process's listening TCP socket on `port`; -1 when there is none.
int listeningSocket(std::uint16_t port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    int listening = 0;
    socklen_t length = sizeof listening;
    sockaddr_storage address{};
    socklen_t addressLength = sizeof address;
    // The call fails on descriptors that are not sockets, such as files or the directory being
    // read, and these are passed over along with sockets that do not listen.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening == 0) continue;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0) continue;
    // The port sits in a different structure for each address family and is in network byte order,
    // hence the ntohs below.
    const auto bound = address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port;
    if (ntohs(bound) == port) return fd;
  }
  return -1;
}

// Accepts that fail at once (as they do while descriptors run out) make the
// listener pause on the server's clock, doubling, instead of spinning (a
// probe saw 26,724 failed accepts in 2 s at 90 % of a core).
TEST(LanRelayServerLimits, FailingAcceptsPauseInsteadOfSpinning) {
  // Time on this clock moves only when the test advances it, so the length of each pause can be
  // checked to the millisecond.
  auto clock = std::make_shared<support::ManualClock>();
  Fixture f({}, clock);
  const auto port = f.start();
  // A listening socket shut down for reading stays readable and every accept
  // on it fails at once.
  const int listener = listeningSocket(port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::shutdown(listener, SHUT_RD), 0);
  // Runs the loop one handler at a time until the accept loop sleeps on the clock, and gives up
  // after 1000 rounds.
  for (int i = 0; i < 1000 && clock->pendingSleepers() == 0; ++i) {
    f.ioc.restart();
    f.ioc.run_one_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(clock->pendingSleepers(), 1u);
  // Each round checks one pause from both sides. For the first, 9 ms must leave the sleeper asleep
  // and 1 ms more must wake it; then 19 and 1, then 39 and 1. A pause that did not double would
  // wake too early in the next round.
  for (const int pause : {10, 20, 40}) {
    // While it pauses, nothing runs.
    f.ioc.restart();
    // Real time passes here while the manual clock stands still, so a loop that waits runs almost
    // no handlers in 100 ms and a spinning one runs far more than 10.
    EXPECT_LT(f.ioc.run_for(std::chrono::milliseconds(100)), 10u) << "the accept loop spins";
    clock->advance(std::chrono::milliseconds(pause - 1));
    f.ioc.restart();
    f.ioc.poll();
    EXPECT_EQ(clock->pendingSleepers(), 1u) << "woke before " << pause << " ms";
    clock->advance(std::chrono::milliseconds(1));
    f.ioc.restart();
    f.ioc.poll();
    ASSERT_TRUE(f.until([&] { return clock->pendingSleepers() == 1; }));  // one more failed accept, a longer pause
  }
}

TEST(LanRelayServerLimits, ConnectionsPastThePendingCapAreClosedAtOnce) {
  // Two places, and a minute before the time limit would free one of them.
  Fixture f(LanRelayServer::Limits{std::chrono::milliseconds(60'000), 2});
  const auto port = f.start();
  RawConnection a(f.ioc), b(f.ioc);
  a.open(f.ioc, port, "");
  b.open(f.ioc, port, "");
  // Both silent connections must hold their places before the third one comes, or it might take
  // one itself.
  ASSERT_TRUE(f.until([&] { return f.server->pendingHandshakes() == 2; }));
  RawConnection c(f.ioc);
  c.open(f.ioc, port, "");
  ASSERT_TRUE(f.until([&] { return c.closedByServer; }));
  // The newcomer is turned away; the connections already waiting are not pushed out to make room.
  EXPECT_FALSE(a.closedByServer);
  EXPECT_FALSE(b.closedByServer);
  boost::system::error_code ignored;
  // A client that leaves before finishing its upgrade gives its place back, so the count falls
  // from 2 to 1.
  a.socket.close(ignored);
  ASSERT_TRUE(f.until([&] { return f.server->pendingHandshakes() == 1; }));
}

TEST(LanRelayServerLimits, MessagesUpTo32MiBArriveAndLargerOnesCloseTheSocket) {
  Fixture f;
  const auto port = f.start();
  f.openLeg();
  Client client;
  client.start(f.ioc, port, f.keys.path("phone"));
  ASSERT_TRUE(f.until([&] { return client.open && f.hub->attachedCount() == 1; }));
  pairing::RelayFrameHeader header;
  header.connID = support::Uuid::random();
  // A frame adds 22 bytes to its payload, so this message is exactly at the limit: 33,554,410
  // bytes of payload make 33,554,432, which is 32 MiB.
  client.send(f.ioc, pairing::RelayFrame::encode(header, support::Bytes(LanRelayServer::maxMessageBytes - 22, 7)));
  ASSERT_TRUE(f.until([&] { return f.engineFrames.size() == 1; }));
  EXPECT_EQ(f.engineFrames[0].payload.size(), LanRelayServer::maxMessageBytes - 22);
  // One byte more of payload makes 33,554,433 bytes, one past the limit. The server fails the read
  // and closes the socket, which may also end this write early.
  client.send(f.ioc, pairing::RelayFrame::encode(header, support::Bytes(LanRelayServer::maxMessageBytes - 21, 7)));
  // The engine hears of the closed device after the device saw its close.
  ASSERT_TRUE(f.until([&] { return client.ended && f.hub->attachedCount() == 0 && f.engineFrames.size() >= 2; }));
  ASSERT_EQ(f.engineFrames.size(), 2u);  // the peer_closed notice, not the oversized frame
  EXPECT_EQ(f.engineFrames[1].header.type, pairing::RelayFrameType::control);
}

}  // namespace lan_relay_server_test
}  // namespace varn::connector
