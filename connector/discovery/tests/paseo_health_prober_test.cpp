// The Paseo prober against a scripted WebSocket peer on loopback: a reply of
// any kind, a silent peer (the race's timer decides and the connection is
// closed), a refused upgrade, nothing listening; the cache on the manual
// clock; the late-reply check with a scripted transport.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <list>

#include "connector/discovery/paseo_health_prober.h"
#include "connector/discovery/tests/discovery_test_support.h"
#include "net/url_transport_error.h"

namespace varn::connector {
namespace paseo_health_prober_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using testing::Harness;
using R = EcosystemProbeResult;

// One daemon connection at a time: accepts, upgrades (or refuses with 404),
// reads the hello, then answers it (text, binary, or not at all) and waits
// for the connection to end.
class ScriptedPaseoPeer {
 public:
  enum class Reply { text, binary, silent, refuseUpgrade };

  ScriptedPaseoPeer(asio::io_context& ioc, Reply reply, std::string answer = R"({"type":"welcome"})")
      : ioc_(ioc), acceptor_(ioc, {asio::ip::address_v4::loopback(), 0}), reply_(reply), answer_(std::move(answer)) {
    support::spawn(ioc.get_executor(), [this]() -> support::Task<void> {
      co_await serve();
      served_ = true;
    });
  }
  ~ScriptedPaseoPeer() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    for (auto& socket : sockets_) socket.close(ignored);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!served_ && std::chrono::steady_clock::now() < deadline) {
      ioc_.restart();
      ioc_.run_one_for(20ms);
    }
  }

  std::string endpoint() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/ws"; }

  int connections = 0;
  std::vector<std::string> hellos;
  std::vector<std::string> targets;
  int ended = 0;  // connections the prober closed or dropped
  std::optional<std::uint16_t> lastCloseCode;

 private:
  support::Task<void> serve() {
    for (;;) {
      auto [acceptError, accepted] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (acceptError) co_return;
      ++connections;
      tcp::socket& socket = sockets_.emplace_back(std::move(accepted));
      co_await converse(socket);
      ++ended;
    }
  }

  support::Task<void> converse(tcp::socket& socket) {
    beast::flat_buffer buffer;
    http::request<http::string_body> upgrade;
    const auto [readError, read] = co_await http::async_read(socket, buffer, upgrade, asio::as_tuple(asio::use_awaitable));
    if (readError) co_return;
    targets.emplace_back(upgrade.target());
    if (reply_ == Reply::refuseUpgrade) {
      http::response<http::string_body> refusal{http::status::not_found, 11};
      refusal.body() = "no";
      refusal.prepare_payload();
      co_await http::async_write(socket, refusal, asio::as_tuple(asio::use_awaitable));
      co_return;
    }
    websocket::stream<tcp::socket&> ws(socket);
    const auto [acceptError] = co_await ws.async_accept(upgrade, asio::as_tuple(asio::use_awaitable));
    if (acceptError) co_return;
    beast::flat_buffer message;
    const auto [helloError, helloSize] = co_await ws.async_read(message, asio::as_tuple(asio::use_awaitable));
    if (helloError) co_return;
    hellos.push_back((ws.got_text() ? "text:" : "binary:") + beast::buffers_to_string(message.data()));
    if (reply_ != Reply::silent) {
      ws.text(reply_ == Reply::text);
      co_await ws.async_write(asio::buffer(answer_), asio::as_tuple(asio::use_awaitable));
    }
    // Read until the prober closes the WebSocket or drops the connection.
    for (;;) {
      beast::flat_buffer more;
      const auto [error, size] = co_await ws.async_read(more, asio::as_tuple(asio::use_awaitable));
      if (error) {
        if (error == websocket::error::closed) lastCloseCode = ws.reason().code;
        co_return;
      }
    }
  }

  asio::io_context& ioc_;
  tcp::acceptor acceptor_;
  Reply reply_;
  std::string answer_;
  std::list<tcp::socket> sockets_;
  bool served_ = false;
};

struct PaseoProberTest : ::testing::Test {
  Harness harness;

  PaseoHealthProber prober(std::string endpoint, std::shared_ptr<const PaseoHandshakeTransport> transport = nullptr) {
    if (!transport) transport = std::make_shared<URLSessionWebSocketTransport>(harness.clock);
    return PaseoHealthProber(std::move(endpoint), 5.0, std::move(transport), harness.clock);
  }
};

TEST_F(PaseoProberTest, AnyReplyIsAHealthyDaemon) {
  const std::string hello = std::string(PaseoHealthProber::helloFrame);
  EXPECT_EQ(hello.size(), 126u);
  for (const auto reply : {ScriptedPaseoPeer::Reply::text, ScriptedPaseoPeer::Reply::binary}) {
    for (const std::string answer : {R"({"type":"welcome"})", R"({"type":"error","message":"bad hello"})", "\xFF\xFE"}) {
      if (reply == ScriptedPaseoPeer::Reply::text && answer == "\xFF\xFE") continue;  // not a valid text frame
      ScriptedPaseoPeer peer(harness.ioc, reply, answer);
      const auto endpoint = peer.endpoint();
      EXPECT_EQ(harness.await(prober(endpoint).probe()), R::installed("ws hello " + endpoint, true));
      EXPECT_EQ(peer.hellos, std::vector<std::string>{"text:" + hello});
      EXPECT_EQ(peer.targets, std::vector<std::string>{"/ws"});
      ASSERT_TRUE(harness.runUntil([&] { return peer.ended == 1; }));
      EXPECT_EQ(peer.lastCloseCode, std::optional<std::uint16_t>(1000));
    }
  }
  // The transport itself answers the reply's text, a binary one as UTF-8.
  ScriptedPaseoPeer binary(harness.ioc, ScriptedPaseoPeer::Reply::binary, "ok\xFF");
  URLSessionWebSocketTransport transport(harness.clock);
  EXPECT_EQ(harness.await(transport.sendHello(*support::Url::parse(binary.endpoint()), "hi")), "ok\xEF\xBF\xBD");
}

TEST_F(PaseoProberTest, ASilentPeerTimesOutAndLosesItsConnection) {
  ScriptedPaseoPeer peer(harness.ioc, ScriptedPaseoPeer::Reply::silent);
  const auto endpoint = peer.endpoint();
  const auto p = prober(endpoint);
  auto handle = harness.start(p.probe());
  ASSERT_TRUE(harness.runUntil([&] { return peer.hellos.size() == 1; }));
  harness.poll();
  harness.clock->advance(4999ms);
  harness.poll();
  EXPECT_FALSE(handle.isDone());
  harness.clock->advance(1ms);
  ASSERT_TRUE(harness.runUntil([&] { return handle.isDone(); }));
  EXPECT_EQ(harness.value(handle), R::undetermined("hello timeout " + endpoint));
  // The abandoned exchange was closed, not left to the peer.
  ASSERT_TRUE(harness.runUntil([&] { return peer.ended == 1; }));
  EXPECT_EQ(harness.clock->pendingSleepers(), 0u);
}

TEST_F(PaseoProberTest, NothingListeningRefusedUpgradeAndBadEndpoints) {
  const std::string refused = "ws://127.0.0.1:" + std::to_string(testing::refusedPort()) + "/ws";
  EXPECT_EQ(harness.await(prober(refused).probe()), R::notInstalled());

  ScriptedPaseoPeer peer(harness.ioc, ScriptedPaseoPeer::Reply::refuseUpgrade);
  const auto endpoint = peer.endpoint();
  const R refusedUpgrade = harness.await(prober(endpoint).probe());
  ASSERT_NE(refusedUpgrade.ifUndetermined(), nullptr) << describe(refusedUpgrade);
  EXPECT_TRUE(refusedUpgrade.ifUndetermined()->reason.starts_with("hello " + endpoint + ": ")) << describe(refusedUpgrade);

  EXPECT_EQ(harness.await(prober("not a url").probe()), R::undetermined("bad paseo endpoint not a url"));
  const R wrongScheme = harness.await(prober("http://127.0.0.1:1/ws").probe());
  ASSERT_NE(wrongScheme.ifUndetermined(), nullptr);
  EXPECT_TRUE(wrongScheme.ifUndetermined()->reason.starts_with("hello http://127.0.0.1:1/ws: "));
}

// Answers after moving the wall clock, or fails, as told; counts calls.
class ScriptedTransport final : public PaseoHandshakeTransport {
 public:
  explicit ScriptedTransport(std::shared_ptr<support::ManualClock> clock) : clock_(std::move(clock)) {}

  double wallSeconds = 0;
  std::optional<net::URLTransportError> failure;
  mutable int calls = 0;

  support::Task<std::string> sendHello(support::Url, std::string) const override {
    ++calls;
    if (failure) throw *failure;
    clock_->setNow(clock_->now().addingSeconds(wallSeconds));
    co_return "{}";
  }

 private:
  std::shared_ptr<support::ManualClock> clock_;
};

TEST_F(PaseoProberTest, HealthyAnswersAreCachedForAMinute) {
  auto transport = std::make_shared<ScriptedTransport>(harness.clock);
  const auto p = prober(std::string(PaseoHealthProber::defaultEndpoint), transport);
  const auto copy = p;
  const R healthy = R::installed("ws hello ws://127.0.0.1:6767/ws", true);
  EXPECT_EQ(harness.await(p.probe()), healthy);
  harness.clock->advance(30s);
  EXPECT_EQ(harness.await(copy.probe()), healthy);
  EXPECT_EQ(transport->calls, 1);
  harness.clock->advance(30s);  // exactly 60 seconds old: not used
  EXPECT_EQ(harness.await(p.probe()), healthy);
  EXPECT_EQ(transport->calls, 2);
  harness.clock->advance(61s);
  transport->failure = net::URLTransportError::url(net::URLTransportError::cannotConnectToHost, "refused");
  EXPECT_EQ(harness.await(p.probe()), R::notInstalled());
  EXPECT_EQ(harness.await(p.probe()), R::notInstalled());  // failures are not cached
  EXPECT_EQ(transport->calls, 4);
  transport->failure = net::URLTransportError::url(net::URLTransportError::networkConnectionLost, "lost");
  EXPECT_EQ(harness.await(p.probe()), R::undetermined("hello ws://127.0.0.1:6767/ws: lost"));
  transport->failure = net::URLTransportError::url(net::URLTransportError::cannotFindHost, "no host");
  EXPECT_EQ(harness.await(p.probe()), R::notInstalled());
}

TEST_F(PaseoProberTest, AReplyTheClockShowsLateIsUndetermined) {
  auto transport = std::make_shared<ScriptedTransport>(harness.clock);
  transport->wallSeconds = 5.2;
  const auto p = prober(std::string(PaseoHealthProber::defaultEndpoint), transport);
  EXPECT_EQ(harness.await(p.probe()), R::undetermined("late hello reply from ws://127.0.0.1:6767/ws"));
  transport->wallSeconds = 5.0;
  EXPECT_EQ(harness.await(p.probe()), R::installed("ws hello ws://127.0.0.1:6767/ws", true));
  EXPECT_EQ(PaseoDaemonContract::directEndpoint, "ws://127.0.0.1:6767/ws");
  EXPECT_EQ(PaseoDaemonContract::handshakeTimeout, 5.0);
  EXPECT_FALSE(PaseoDaemonContract::socketPath.has_value());
}

}  // namespace paseo_health_prober_test
}  // namespace varn::connector
