// The WebSocket leg against a real WebSocket server on loopback, run on the
// same io_context as the leg; time for the leg's deadline comes from a manual
// clock.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "net/relay_net_connect_log.h"
#include "net/relay_net_connect_tracker.h"
#include "net/tests/net_test_support.h"
#include "net/url_session_tolm_net_leg.h"
#include "net/url_transport_error.h"
#include "net/websocket_connection.h"
#include "support/json_library.h"
#include "support/tests/task_outcome.h"
#include "websocket-stream/websocket_stream.h"

namespace varn::net {
namespace url_session_tolm_net_leg_test {

namespace asio = boost::asio;
using websocket_stream::WebSocketStream;
using asio::ip::tcp;
using namespace std::chrono_literals;
using support::Bytes;
using support::Json;
using support::Task;

const support::Uuid conn = *support::Uuid::parse("C0FFEE00-1234-4567-89AB-CDEF01234567");

struct Message {
  std::string data;
  bool text = false;
  friend bool operator==(const Message&, const Message&) = default;
};

// One relay connection: accepts, upgrades (unless told not to), reads the
// hello and then every message until the connection ends.
class TestRelay {
 public:
  enum class Mode { websocket, tcpOnly };

  TestRelay(asio::io_context& ioc, Mode mode)
      : ioc_(ioc), acceptor_(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    support::spawn(ioc.get_executor(), [this, mode]() -> Task<void> {
      try {
        co_await serve(mode);
      } catch (...) {
        // The relay ends however its serving ended; the tests read what it saw.
      }
      served_ = true;
    });
  }

  // Closes everything and waits for the serving task to end.
  ~TestRelay() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    if (ws_) ws_->closeSocket();
    if (held_) held_->close(ignored);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!served_ && std::chrono::steady_clock::now() < deadline) {
      ioc_.restart();
      ioc_.run_one_for(std::chrono::milliseconds(100));
    }
  }

  Task<void> serve(Mode mode) {
    {
      auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
      if (mode == Mode::tcpOnly) {
        held_.emplace(std::move(socket));
        co_return;
      }
      ws_.emplace(std::move(socket), nullptr);
      const websocket_stream::UpgradeRequest request = co_await ws_->readUpgradeRequest();
      if (!request.isUpgrade) co_return;
      const websocket_stream::HeaderFields none;
      auto accepting = ws_->accept(none);
      const auto acceptError = co_await std::move(accepting);
      if (acceptError) co_return;
      for (;;) {
        const auto ec = co_await ws_->read();
        if (ec) {
          closeCode = ws_->closeCode();
          ended = true;
          co_return;
        }
        received.push_back(Message{support::toString(ws_->message()), ws_->gotText()});
      }
    }
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  Task<void> send(std::string data, bool text) {
    const auto error = co_await ws_->write(support::asBytes(data), text);
    if (error) throw boost::system::system_error(error);
  }
  Task<void> close() {
    const auto error = co_await ws_->close(webSocketCloseNormal);
    if (error) throw boost::system::system_error(error);
  }

  std::vector<Message> received;
  bool ended = false;
  std::optional<std::uint16_t> closeCode;

 private:
  asio::io_context& ioc_;
  bool served_ = false;
  tcp::acceptor acceptor_;
  std::optional<WebSocketStream> ws_;
  std::optional<tcp::socket> held_;
};

struct WebSocketLegTest : ::testing::Test {
  testing::LogCapture capture;
  asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();

  // Runs the loop until `done` holds; real sockets need real (short) waits.
  template <class Predicate>
  void runUntil(Predicate done) {
    // Bounded by wall time so that a fault fails the test instead of hanging
    // it; only a hang reaches the bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      ioc.restart();
      ioc.run_one_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(done());
  }

  template <class T>
  T await(Task<T> task) {
    auto outcome = support::testing::spawnOutcome(ioc.get_executor(), std::move(task));
    runUntil([&] { return outcome->ended(); });
    return outcome->take();
  }

  std::shared_ptr<URLSessionTolmNetLeg> open(const std::string& endpoint) {
    return await(URLSessionTolmNetLeg::open(endpoint, clock));
  }

  // The error `open` throws.
  support::Error openFails(const std::string& endpoint) {
    try {
      open(endpoint);
    } catch (const support::Error& e) {
      return e;
    }
    ADD_FAILURE() << "opened " << endpoint;
    return support::Error(TolmNetError::legLost);
  }

  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& record : capture.records("relay.connect")) out.push_back(record["message"]);
    return out;
  }

  void TearDown() override {
    ioc.restart();
    ioc.poll();
  }
};

TEST_F(WebSocketLegTest, OpensWithTheHelloAndCarriesFramesBothWays) {
  TestRelay relay(ioc, TestRelay::Mode::websocket);
  const std::string base = "ws://127.0.0.1:" + std::to_string(relay.port());
  auto leg = open(base + "/v1/device/connector-7/ABCDEFGHIJKLMNOPQRST?token=t");
  runUntil([&] { return relay.received.size() == 1; });
  EXPECT_EQ(relay.received[0], (Message{R"({"connectorID":"connector-7","role":"device"})", true}));

  const TolmNetFrameHeader header{1, 1, conn, 42};
  await(leg->send(header, support::toBytes("to relay")));
  runUntil([&] { return relay.received.size() == 2; });
  EXPECT_EQ(relay.received[1], (Message{support::toString(TolmNetWire::encode(header, support::toBytes("to relay"))), false}));

  // Frames of every type come through; undecodable and text messages are dropped.
  await(relay.send(std::string(10, '\x01'), false));
  await(relay.send("hello", true));
  const TolmNetFrameHeader control{1, 2, conn, 0};
  await(relay.send(support::toString(TolmNetWire::encode(control, TolmNetControlPayload::ping())), false));
  auto event = await(leg->events().next());
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, TolmNetLegEvent(TolmNetLegEventFrame{control, TolmNetControlPayload::ping()}));

  const auto dropped = capture.records("relay.connect", "relay.connect.frameDropped");
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[0]["fields"], (Json{{"bytes", "10"}, {"reason", "undecodable"}}));
  EXPECT_EQ(dropped[1]["fields"], (Json{{"bytes", "5"}, {"reason", "text"}}));
  EXPECT_FALSE(dropped[0].contains("corr"));

  runUntil([&] { return !capture.records("relay.connect", "relay.connect.dnsResolved").empty(); });
  const auto upgrade = capture.records("relay.connect", "relay.connect.wsUpgrade");
  ASSERT_EQ(upgrade.size(), 1u);
  EXPECT_EQ(upgrade[0]["corr"], "ABCDEFGHIJKL");
  EXPECT_EQ(upgrade[0]["level"], "info");
  EXPECT_EQ(upgrade[0]["fields"], (Json{{"ok", "true"}}));
  const auto dns = capture.records("relay.connect", "relay.connect.dnsResolved");
  EXPECT_EQ(dns[0]["fields"], (Json{{"host", "127.0.0.1"}, {"ips", "127.0.0.1"}}));
  EXPECT_EQ(dns[0]["corr"], "ABCDEFGHIJKL");
  for (const auto& message : messages()) {
    EXPECT_NE(message, "relay.connect.tlsHandshake");  // not a TLS connection
    EXPECT_NE(message, "relay.connect.tcpConnected");
  }
}

TEST_F(WebSocketLegTest, ARelayCloseEndsTheStreamWithoutAClosedEvent) {
  TestRelay relay(ioc, TestRelay::Mode::websocket);
  auto leg = open("ws://127.0.0.1:" + std::to_string(relay.port()) + "/a/b/c");
  runUntil([&] { return relay.received.size() == 1; });
  support::spawn(ioc.get_executor(), [&]() -> Task<void> { co_await relay.close(); });
  const auto event = await(leg->events().next());
  EXPECT_FALSE(event);  // the end of the socket is the end of the stream
  const auto ended = capture.records("relay.connect", "relay.connect.receiveEnded");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["level"], "warning");
  EXPECT_EQ(ended[0]["fields"], (Json{{"err", "NSURLError -1005"}}));
  EXPECT_FALSE(ended[0].contains("corr"));
}

// A relay that sends bad frames without end must not flood the log: a few
// warnings per window, then one that counts what went unwarned.
TEST_F(WebSocketLegTest, DroppedFrameWarningsAreRateLimitedWithACountOfTheSuppressed) {
  TestRelay relay(ioc, TestRelay::Mode::websocket);
  auto leg = open("ws://127.0.0.1:" + std::to_string(relay.port()) + "/a/b/c");
  runUntil([&] { return relay.received.size() == 1; });
  const TolmNetFrameHeader control{1, 2, conn, 0};
  const std::string good = support::toString(TolmNetWire::encode(control, TolmNetControlPayload::ping()));
  for (int i = 0; i < 20; ++i) await(relay.send(std::string(3, '\x01'), false));
  await(relay.send(good, false));
  ASSERT_TRUE(await(leg->events().next()));  // every bad frame before it was read
  auto dropped = capture.records("relay.connect", "relay.connect.frameDropped");
  ASSERT_EQ(dropped.size(), static_cast<std::size_t>(URLSessionTolmNetLeg::maxDropWarnings));
  for (const auto& record : dropped) EXPECT_FALSE(record["fields"].contains("suppressed"));

  clock->advance(URLSessionTolmNetLeg::dropWarningWindow);
  await(relay.send("text", true));
  await(relay.send(good, false));
  ASSERT_TRUE(await(leg->events().next()));
  dropped = capture.records("relay.connect", "relay.connect.frameDropped");
  ASSERT_EQ(dropped.size(), static_cast<std::size_t>(URLSessionTolmNetLeg::maxDropWarnings) + 1);
  EXPECT_EQ(dropped.back()["fields"], (Json{{"bytes", "4"}, {"reason", "text"}, {"suppressed", "15"}}));
}

// Open and send fail with the one error type of the leg.
TEST_F(WebSocketLegTest, ASendOnALostLegFailsWithLegLost) {
  TestRelay relay(ioc, TestRelay::Mode::websocket);
  auto leg = open("ws://127.0.0.1:" + std::to_string(relay.port()) + "/a/b/c");
  runUntil([&] { return relay.received.size() == 1; });
  support::spawn(ioc.get_executor(), [&]() -> Task<void> { co_await relay.close(); });
  EXPECT_FALSE(await(leg->events().next()));
  try {
    await(leg->send(TolmNetFrameHeader{1, 1, conn, 1}, support::toBytes("x")));
    ADD_FAILURE() << "sent on a lost leg";
  } catch (const support::Error& e) {
    EXPECT_TRUE(e.is(TolmNetError::legLost));
    EXPECT_EQ(e.detail(), "NSURLError -1005");
  }
}

TEST_F(WebSocketLegTest, DroppingTheLegClosesItsWebSocket) {
  TestRelay relay(ioc, TestRelay::Mode::websocket);
  auto leg = open("ws://127.0.0.1:" + std::to_string(relay.port()) + "/a/b/c");
  runUntil([&] { return relay.received.size() == 1; });
  leg.reset();
  runUntil([&] { return relay.ended; });
  EXPECT_EQ(relay.closeCode, webSocketCloseGoingAway);
  EXPECT_TRUE(capture.records("relay.connect", "relay.connect.receiveEnded").empty());
}

TEST_F(WebSocketLegTest, EndpointsThatAreNoDeviceLegFailBeforeOpening) {
  struct Case {
    std::string endpoint;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"ws://127.0.0.1:9/only?token=secret", "ws://127.0.0.1:9/only"},
      {"ws://127.0.0.1:9/", "ws://127.0.0.1:9/"},
      {"ftp://127.0.0.1:9/a/b", "ftp://127.0.0.1:9/a/b"},
      {"ws://user:pw@127.0.0.1:9/x?k=v#frag", "ws://user@127.0.0.1:9/x"},  // a fragment may hold a secret too
  };
  for (const auto& c : cases) {
    const support::Error error = openFails(c.endpoint);
    EXPECT_TRUE(error.is(TolmNetError::badDeviceEndpoint)) << c.endpoint;
    EXPECT_EQ(error.detail(), c.detail);
  }
  EXPECT_TRUE(messages().empty());
}

// The deadline may pass at any stage of the open: before the lookup ends,
// between the lookup and the connect, or while the upgrade is awaited.
TEST_F(WebSocketLegTest, AnOpenPastItsDeadlineTimesOutAtAnyStage) {
  for (const int polls : {0, 1, 2, 3, 5, 8, 50}) {
    SCOPED_TRACE(polls);
    const auto before = capture.records("relay.connect", "relay.connect.error").size();
    TestRelay relay(ioc, TestRelay::Mode::tcpOnly);
    std::exception_ptr error;
    bool done = false;
    support::spawn(ioc.get_executor(), [&]() -> Task<void> {
      try {
        co_await URLSessionTolmNetLeg::open("ws://127.0.0.1:" + std::to_string(relay.port()) + "/a/b/c", clock);
      } catch (...) {
        error = std::current_exception();
      }
      done = true;
    });
    runUntil([&] { return clock->pendingSleepers() == 1; });
    for (int i = 0; i < polls; ++i) {
      ioc.restart();
      ioc.poll();
    }
    EXPECT_FALSE(done);
    clock->advance(URLSessionTolmNetLeg::requestTimeout);
    runUntil([&] { return done; });
    ASSERT_TRUE(error);
    try {
      std::rethrow_exception(error);
    } catch (const support::Error& e) {
      EXPECT_TRUE(e.is(TolmNetError::legLost));
    }
    const auto records = capture.records("relay.connect", "relay.connect.error");
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_EQ(records.back()["level"], "error");
    EXPECT_EQ(records.back()["corr"], "c");
    EXPECT_EQ(records.back()["fields"]["err"].get<std::string>().rfind("network: NSURLErrorDomain -1001: ", 0), 0u);
  }
}

TEST_F(WebSocketLegTest, ARefusedConnectionIsANetworkError) {
  std::uint16_t port = 0;
  {
    tcp::acceptor closed(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    port = closed.local_endpoint().port();
  }
  EXPECT_TRUE(openFails("ws://127.0.0.1:" + std::to_string(port) + "/a/b").is(TolmNetError::legLost));
  const auto records = capture.records("relay.connect", "relay.connect.error");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["fields"]["err"].get<std::string>().rfind("network: NSURLErrorDomain -1004: ", 0), 0u);
}

// --- TLS: a relay whose certificate nobody trusts ------------------------------------------

// A self-signed certificate for "localhost" and its key, in PEM.
std::pair<std::string, std::string> selfSignedCertificate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  X509_sign(certificate, key, EVP_sha256());
  auto pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
  };
  std::string certificatePem = pem([&](BIO* bio) { PEM_write_bio_X509(bio, certificate); });
  std::string keyPem = pem([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(certificate);
  EVP_PKEY_free(key);
  return {certificatePem, keyPem};
}

TEST_F(WebSocketLegTest, AnUntrustedCertificateFailsTheTlsHandshake) {
  const auto [certificatePem, keyPem] = selfSignedCertificate();
  asio::ssl::context serverContext(asio::ssl::context::tls_server);
  serverContext.use_certificate_chain(asio::buffer(certificatePem));
  serverContext.use_private_key(asio::buffer(keyPem), asio::ssl::context::pem);
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  support::spawn(ioc.get_executor(), [&]() -> Task<void> {
    tcp::socket accepted = co_await acceptor.async_accept(asio::use_awaitable);
    WebSocketStream stream(std::move(accepted), &serverContext);
    const auto ec = co_await stream.tlsHandshake(websocket_stream::TlsRole::server);
    (void)ec;
  });

  const std::string endpoint = "wss://localhost:" + std::to_string(acceptor.local_endpoint().port()) + "/a/b/c?k=v";
  EXPECT_TRUE(openFails(endpoint).is(TolmNetError::legLost));
  const auto tcp = capture.records("relay.connect", "relay.connect.tcpConnected");
  ASSERT_EQ(tcp.size(), 1u);
  EXPECT_EQ(tcp[0]["fields"]["url"], "wss://localhost:" + std::to_string(acceptor.local_endpoint().port()) + "/a/b/c");
  const auto tls = capture.records("relay.connect", "relay.connect.tlsHandshake");
  ASSERT_EQ(tls.size(), 1u);
  EXPECT_EQ(tls[0]["level"], "warning");
  EXPECT_EQ(tls[0]["fields"]["ok"], "false");
  EXPECT_EQ(tls[0]["fields"]["err"].get<std::string>().rfind("NSURLErrorDomain -1202: ", 0), 0u);
  EXPECT_TRUE(capture.records("relay.connect", "relay.connect.wsUpgrade").empty());
}

// --- The texts the records share -------------------------------------------------------------

TEST(RelayNetConnectLog, UrlTextsLeaveOutQueriesAndPasswords) {
  EXPECT_EQ(RelayNetConnectLog::hostPath("wss://relay.example:8443/v1/a/b?token=s#f"), "wss://relay.example:8443/v1/a/b");
  EXPECT_EQ(RelayNetConnectLog::hostPath("wss://u:secret@relay.example/a"), "wss://u@relay.example/a");
  EXPECT_EQ(RelayNetConnectLog::hostPath("not a url"), "");
  EXPECT_EQ(RelayNetConnectLog::redactedEndpoint("wss://relay.example/a?token=s#f"), "wss://relay.example/a");
  EXPECT_EQ(RelayNetConnectLog::redactedEndpoint("wss://relay.example/a#token=s"), "wss://relay.example/a");
  EXPECT_EQ(RelayNetConnectLog::redactedEndpoint("not a url?token=s"), "not a url");

  const support::Error bad(TolmNetError::badDeviceEndpoint, "wss://relay.example/a?b#c");
  EXPECT_EQ(RelayNetConnectLog::describe(bad), "badDeviceEndpoint(wss://relay.example/a)");
  EXPECT_EQ(RelayNetConnectLog::describe(support::Error(TolmNetError::legLost)), "legLost");
  EXPECT_EQ(RelayNetConnectLog::transportCode(support::Error(TolmNetError::legLost)), "legLost");
  EXPECT_EQ(RelayNetConnectLog::transportCode(URLTransportError::url(-1005, "lost")), "NSURLError -1005");
  EXPECT_EQ(RelayNetConnectLog::transportCode(std::runtime_error("x")), "std::runtime_error");
  EXPECT_TRUE(RelayNetConnectLog::isBenignClose(URLTransportError::url(-999, "cancelled")));
  EXPECT_FALSE(RelayNetConnectLog::isBenignClose(URLTransportError::url(-1005, "lost")));
}

// Only endpoints that are no URL reach the text fallback; it must not pass on
// a password, a user name or a fragment either.
TEST(RelayNetConnectLog, EndpointsThatAreNoUrlLoseUserInformationAndFragment) {
  struct Case {
    std::string endpoint;
    std::string redacted;
  };
  const std::vector<Case> cases = {
      {"wss://user:secret@relay example/a b?token=t#frag", "wss://relay example/a b"},
      {"ws://user:pw@host:9/x y#frag", "ws://host:9/x y"},
      {"wss://a@b:c@host/x y", "wss://host/x y"},
      {"not a url#secret", "not a url"},
      {"ws://host/p@th x", "ws://host/p@th x"},  // an "@" of the path is no user information
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RelayNetConnectLog::redactedEndpoint(c.endpoint), c.redacted) << c.endpoint;
    EXPECT_EQ(RelayNetConnectLog::describe(support::Error(TolmNetError::badDeviceEndpoint, c.endpoint)),
              "badDeviceEndpoint(" + c.redacted + ")")
        << c.endpoint;
  }
  // A detail that is a URL loses its password too.
  EXPECT_EQ(RelayNetConnectLog::describe(support::Error(TolmNetError::badDeviceEndpoint, "ws://u:pw@host/a?b#c")),
            "badDeviceEndpoint(ws://u@host/a)");
}

TEST(RelayNetConnectLog, FailuresAreClassifiedByStage) {
  using Stage = RelayNetConnectTracker::TransportStage;
  const std::vector<std::pair<long, Stage>> cases = {
      {-1009, Stage::network}, {-1006, Stage::network}, {-1005, Stage::network}, {-1004, Stage::network},
      {-1003, Stage::network}, {-1001, Stage::network}, {-999, Stage::cancelled},  {-1200, Stage::tls},
      {-1202, Stage::tls},     {-1206, Stage::tls},     {-1207, Stage::other},     {-1011, Stage::other}};
  for (const auto& [code, stage] : cases) {
    EXPECT_EQ(RelayNetConnectTracker::classify(URLTransportError::url(code, "x")), stage) << code;
  }
  EXPECT_EQ(RelayNetConnectTracker::classify(URLTransportError("OtherDomain", -1001, "x")), Stage::other);
}

TEST(RelayNetConnectLog, DnsRecordsListAtMostFourAddresses) {
  testing::LogCapture capture;
  RelayNetConnectLog::dnsResolved("relay.example", std::vector<std::string>{"1", "2", "3", "4", "5", "6"}, "k");
  RelayNetConnectLog::dnsResolved("nowhere.invalid", std::nullopt, std::nullopt);
  RelayNetConnectLog::dnsResolved("empty.example", std::vector<std::string>{}, std::nullopt);
  const auto records = capture.records("relay.connect", "relay.connect.dnsResolved");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["fields"], (Json{{"host", "relay.example"}, {"ips", "1,2,3,4"}}));
  EXPECT_EQ(records[1]["fields"], (Json{{"err", "resolve_failed"}, {"host", "nowhere.invalid"}}));
  EXPECT_EQ(records[2]["fields"]["err"], "resolve_failed");
}

TEST(RelayNetConnectTracker, CorrelationKeyIsTheLastPathComponentCut) {
  EXPECT_EQ(RelayNetConnectTracker("wss://r/a/b/c").corr(), "c");
  EXPECT_EQ(RelayNetConnectTracker("wss://r/a/b/ABCDEFGHIJKLMNOPQRST/").corr(), "ABCDEFGHIJKL");
  EXPECT_EQ(RelayNetConnectTracker("wss://r/").corr(), std::nullopt);
  EXPECT_TRUE(RelayNetConnectTracker("WSS://r/a").isTLS());
  EXPECT_FALSE(RelayNetConnectTracker("ws://r/a").isTLS());
}

}  // namespace url_session_tolm_net_leg_test
}  // namespace varn::net
