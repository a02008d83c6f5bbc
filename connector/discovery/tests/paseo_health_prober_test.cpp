// The Paseo prober against a scripted WebSocket peer on loopback: a reply of
// any kind, a silent peer (the race's timer decides and the connection is
// closed), a refused upgrade, nothing listening; the cache on the manual
// clock; the late-reply check with a scripted transport.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <list>

#include "connector/discovery/paseo_health_prober.h"
#include "connector/discovery/tests/discovery_test_support.h"
#include "net/listener_ownership.h"
#include "net/url_transport_error.h"
#include "websocket-stream/websocket_stream.h"

namespace varn::connector {
namespace paseo_health_prober_test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using websocket_stream::ErrorCode;
using websocket_stream::WebSocketStream;
using namespace std::chrono_literals;
using testing::Harness;
using R = EcosystemProbeResult;

// One daemon connection at a time: accepts, upgrades (or refuses with 404),
// reads the hello, then answers it (text, binary, or not at all) and waits
// for the connection to end.
class ScriptedPaseoPeer {
 public:
  // `endlessRefusal` answers the upgrade with a refusal whose chunk line
  // runs on for 64 MiB; `stalledRefusal` starts that refusal and sends no
  // more.
  enum class Reply { text, binary, silent, refuseUpgrade, endlessRefusal, stalledRefusal };

  // Port 0 takes any free port, and the acceptor listens as soon as it is built, so `endpoint` can
  // be used at once. The coroutine holds `this`, so the peer must stay in place until `serve` has
  // ended.
  ScriptedPaseoPeer(asio::io_context& ioc, Reply reply, std::string answer = R"({"type":"welcome"})")
      : ioc_(ioc), acceptor_(ioc, {asio::ip::address_v4::loopback(), 0}), reply_(reply), answer_(std::move(answer)) {
    support::spawn(ioc.get_executor(), [this]() -> support::Task<void> {
      co_await serve();
      // Set once `serve` has returned and no longer touches the members; the destructor waits for
      // this.
      served_ = true;
    });
  }
  // Closing the acceptor ends a waiting accept, and closing the sockets ends a waiting read or
  // write. Both only take effect when their handlers run, so the destructor drives the loop itself
  // until `serve` is through. The deadline keeps a stuck coroutine from hanging the test run.
  ~ScriptedPaseoPeer() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    for (auto& stream : sockets_) stream->closeSocket();
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!served_ && std::chrono::steady_clock::now() < deadline) {
      // A loop that has run out of work stays stopped and would return at once without a restart.
      ioc_.restart();
      ioc_.run_one_for(20ms);
    }
  }

  std::string endpoint() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/ws"; }

  int connections = 0;
  std::vector<std::string> hellos;
  // Filled only once a whole upgrade request has been read, so an empty list means that the prober
  // sent none.
  std::vector<std::string> targets;
  int ended = 0;  // connections the prober closed or dropped
  // Stays empty when the connection was dropped without a close code.
  std::optional<std::uint16_t> lastCloseCode;

 private:
  support::Task<void> serve() {
    for (;;) {
      // The error comes back as a value instead of an exception, so closing the acceptor ends the
      // loop quietly.
      auto [acceptError, accepted] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (acceptError) co_return;
      ++connections;
      // The list keeps a share of each stream, so that the destructor can close one that a
      // conversation still waits on.
      auto stream = sockets_.emplace_back(std::make_shared<WebSocketStream>(std::move(accepted), nullptr));
      // The next connection is accepted only when this conversation is over.
      co_await converse(*stream);
      ++ended;
    }
  }

  // On the shared stream, which compiles Beast once for the tree.
  support::Task<void> converse(WebSocketStream& ws) {
    const websocket_stream::HttpRequest upgrade = co_await ws.readRequest(64 * 1024, 1024 * 1024);
    if (upgrade.error) co_return;
    targets.push_back(upgrade.target);
    if (reply_ == Reply::endlessRefusal || reply_ == Reply::stalledRefusal) {
      // The 1 opens a chunk and the semicolon an extension of its size line. As no line end
      // follows, whatever is sent next only makes that line longer.
      const std::string head = "HTTP/1.1 400 Bad Request\r\nTransfer-Encoding: chunked\r\n\r\n1;";
      ErrorCode error = co_await ws.writeRaw(support::asBytes(head));
      const std::string piece(64 * 1024, 'a');
      // At most 1024 pieces of 64 KiB, fewer if the prober hangs up and a write fails. For the
      // stalled refusal the condition is false from the start, and the head is all it sends.
      for (std::size_t sent = 0; !error && reply_ == Reply::endlessRefusal && sent < 64 * 1024 * 1024;
           sent += piece.size()) {
        error = co_await ws.writeRaw(support::asBytes(piece));
      }
      // Until the prober goes.
      const websocket_stream::HttpRequest more = co_await ws.readRequest(64 * 1024, 0);
      (void)more;
      co_return;
    }
    if (reply_ == Reply::refuseUpgrade) {
      const std::string no = "no";
      const websocket_stream::HeaderFields none;
      // The result is ignored, as the prober may hang up as soon as it has seen the refusal.
      const ErrorCode ignored = co_await ws.writeResponse(404, 11, none, support::asBytes(no), true);
      (void)ignored;
      co_return;
    }
    const websocket_stream::HeaderFields none;
    const ErrorCode acceptError = co_await ws.accept(none);
    if (acceptError) co_return;
    const ErrorCode helloError = co_await ws.read();
    if (helloError) co_return;
    // The prefix lets the tests check the kind of frame along with its text.
    hellos.push_back((ws.gotText() ? "text:" : "binary:") + support::toString(ws.message()));
    if (reply_ != Reply::silent) {
      // The flag chooses a text or a binary frame. A failed write needs no handling, because the
      // read loop below meets the same broken connection.
      const ErrorCode ignored = co_await ws.write(support::asBytes(answer_), reply_ == Reply::text);
      (void)ignored;
    }
    // Read until the prober closes the WebSocket or drops the connection.
    for (;;) {
      const ErrorCode error = co_await ws.read();
      if (error) {
        // A code of 0 is taken to mean that none was received, and it must not overwrite the empty
        // value.
        if (ws.closeCode() != 0) lastCloseCode = ws.closeCode();
        co_return;
      }
    }
  }

  // Only a reference: the loop must outlive the peer. In these tests it belongs to the fixture,
  // which outlives the locals of a test.
  asio::io_context& ioc_;
  tcp::acceptor acceptor_;
  Reply reply_;
  std::string answer_;
  std::list<std::shared_ptr<WebSocketStream>> sockets_;
  bool served_ = false;
};

struct PaseoProberTest : ::testing::Test {
  Harness harness;

  PaseoHealthProber prober(std::string endpoint, std::shared_ptr<const PaseoHandshakeTransport> transport = nullptr) {
    // The real transport on the manual clock: bytes cross real sockets, while the limit of 5 s
    // passes only when a test moves the time.
    if (!transport) transport = std::make_shared<URLSessionWebSocketTransport>(harness.clock);
    return PaseoHealthProber(std::move(endpoint), 5.0, std::move(transport), harness.clock);
  }
};

TEST_F(PaseoProberTest, AnyReplyIsAHealthyDaemon) {
  const std::string hello = std::string(PaseoHealthProber::helloFrame);
  // The comparison below uses the constant itself and would follow any edit of it. This fixed
  // length is what makes an accidental change show.
  EXPECT_EQ(hello.size(), 126u);
  for (const auto reply : {ScriptedPaseoPeer::Reply::text, ScriptedPaseoPeer::Reply::binary}) {
    for (const std::string answer : {R"({"type":"welcome"})", R"({"type":"error","message":"bad hello"})", "\xFF\xFE"}) {
      if (reply == ScriptedPaseoPeer::Reply::text && answer == "\xFF\xFE") continue;  // not a valid text frame
      // A new peer for each of the five remaining pairs, so the counts and lists start empty. The
      // new port also keeps an earlier healthy answer from standing in for this one.
      ScriptedPaseoPeer peer(harness.ioc, reply, answer);
      const auto endpoint = peer.endpoint();
      EXPECT_EQ(harness.await(prober(endpoint).probe()), R::installed("ws hello " + endpoint, true));
      EXPECT_EQ(peer.hellos, std::vector<std::string>{"text:" + hello});
      EXPECT_EQ(peer.targets, std::vector<std::string>{"/ws"});
      // The probe can have its result before the peer has read the close, so the close code is
      // looked at only once the conversation has ended.
      ASSERT_TRUE(harness.runUntil([&] { return peer.ended == 1; }));
      // 1000 is the normal closure: the prober says goodbye after the reply instead of dropping
      // the connection.
      EXPECT_EQ(peer.lastCloseCode, std::optional<std::uint16_t>(1000));
    }
  }
  // The transport itself answers the reply's text, a binary one as UTF-8.
  ScriptedPaseoPeer binary(harness.ioc, ScriptedPaseoPeer::Reply::binary, "ok\xFF");
  URLSessionWebSocketTransport transport(harness.clock);
  // 0xFF cannot occur in UTF-8, so it becomes the replacement character U+FFFD, whose three bytes
  // are EF BF BD. The two letters before it stay as they are.
  EXPECT_EQ(harness.await(transport.sendHello(*support::Url::parse(binary.endpoint()), "hi")), "ok\xEF\xBF\xBD");
}

TEST_F(PaseoProberTest, ASilentPeerTimesOutAndLosesItsConnection) {
  ScriptedPaseoPeer peer(harness.ioc, ScriptedPaseoPeer::Reply::silent);
  const auto endpoint = peer.endpoint();
  const auto p = prober(endpoint);
  auto handle = harness.start(p.probe());
  // The hello has to arrive before the clock moves, so that the time-out hits the wait for the
  // reply and not the connection or the upgrade.
  ASSERT_TRUE(harness.runUntil([&] { return peer.hellos.size() == 1; }));
  harness.poll();
  // One millisecond short of the limit the probe must still be waiting; the step below completes
  // the 5000 ms.
  harness.clock->advance(4999ms);
  harness.poll();
  EXPECT_FALSE(handle.isDone());
  harness.clock->advance(1ms);
  ASSERT_TRUE(harness.runUntil([&] { return handle.isDone(); }));
  EXPECT_EQ(harness.value(handle), R::undetermined("hello timeout " + endpoint));
  // The abandoned exchange was closed, not left to the peer.
  ASSERT_TRUE(harness.runUntil([&] { return peer.ended == 1; }));
  // No sleep is left behind on the clock once the race is over.
  EXPECT_EQ(harness.clock->pendingSleepers(), 0u);
}

TEST_F(PaseoProberTest, NothingListeningRefusedUpgradeAndBadEndpoints) {
  const std::string refused = "ws://127.0.0.1:" + std::to_string(testing::refusedPort()) + "/ws";
  // A refused connection means that no daemon runs, which is a definite answer. The refused
  // upgrade below shows that something listens, so it gives undetermined instead.
  EXPECT_EQ(harness.await(prober(refused).probe()), R::notInstalled());

  ScriptedPaseoPeer peer(harness.ioc, ScriptedPaseoPeer::Reply::refuseUpgrade);
  const auto endpoint = peer.endpoint();
  const R refusedUpgrade = harness.await(prober(endpoint).probe());
  ASSERT_NE(refusedUpgrade.ifUndetermined(), nullptr) << describe(refusedUpgrade);
  // Only the start is compared, because the rest is the transport's own wording of the error.
  EXPECT_TRUE(refusedUpgrade.ifUndetermined()->reason.starts_with("hello " + endpoint + ": ")) << describe(refusedUpgrade);

  // Text that is no URL is turned down with a reason of its own. The http address below does
  // parse, so it gets as far as the hello and fails there.
  EXPECT_EQ(harness.await(prober("not a url").probe()), R::undetermined("bad paseo endpoint not a url"));
  const R wrongScheme = harness.await(prober("http://127.0.0.1:1/ws").probe());
  ASSERT_NE(wrongScheme.ifUndetermined(), nullptr);
  EXPECT_TRUE(wrongScheme.ifUndetermined()->reason.starts_with("hello http://127.0.0.1:1/ws: "));
}

// An upgrade answer that never ends is cut off at the bound of a head, well
// before the race's five seconds (the clock does not move); one that stalls
// is ended by the race, and its connection closed.
TEST_F(PaseoProberTest, AnUpgradeAnswerWithoutEndIsCutOffOrRacedOut) {
  {
    ScriptedPaseoPeer peer(harness.ioc, ScriptedPaseoPeer::Reply::endlessRefusal);
    const auto endpoint = peer.endpoint();
    // The clock does not move during this wait, so the timer cannot be what ends the probe.
    EXPECT_EQ(harness.await(prober(endpoint).probe()),
              R::undetermined("hello " + endpoint + ": The server returned an invalid response (buffer overflow)."));
    // The peer sees the cut as a failed write or read, leaves its loop and counts the connection
    // as ended.
    ASSERT_TRUE(harness.runUntil([&] { return peer.ended == 1; }));
  }
  ScriptedPaseoPeer peer(harness.ioc, ScriptedPaseoPeer::Reply::stalledRefusal);
  const auto endpoint = peer.endpoint();
  const auto p = prober(endpoint);
  auto handle = harness.start(p.probe());
  // A recorded target shows that the upgrade request was read, so the prober is now waiting for
  // the answer that stalls.
  ASSERT_TRUE(harness.runUntil([&] { return peer.targets.size() == 1; }));
  harness.poll();
  EXPECT_FALSE(handle.isDone());
  harness.clock->advance(5s);
  ASSERT_TRUE(harness.runUntil([&] { return handle.isDone(); }));
  EXPECT_EQ(harness.value(handle), R::undetermined("hello timeout " + endpoint));
  ASSERT_TRUE(harness.runUntil([&] { return peer.ended == 1; }));
}

// The daemon's port held by another user's listener: not the daemon, and
// not sent a byte.
TEST_F(PaseoProberTest, AListenerOfAnotherUserIsNeitherTrustedNorRead) {
  struct Squatted final : net::ListenerOwnership {
    bool ownedByCurrentUser(const net::TcpSocketEndpoint&, const net::TcpSocketEndpoint&) const override {
      return false;
    }
  };
  ScriptedPaseoPeer peer(harness.ioc, ScriptedPaseoPeer::Reply::text);
  const auto endpoint = peer.endpoint();
  // Cuts the port out of the endpoint: 15 characters stand before it and 3 after, 18 in all. With
  // a port of five digits the endpoint has 23 characters and 5 are taken.
  const std::string port = endpoint.substr(std::string("ws://127.0.0.1:").size(), endpoint.size() - 18);
  const auto transport = std::make_shared<URLSessionWebSocketTransport>(harness.clock, std::make_shared<Squatted>());
  EXPECT_EQ(harness.await(prober(endpoint, transport).probe()),
            R::undetermined("hello " + endpoint + ": the listener on 127.0.0.1:" + port +
                            " does not belong to the current user"));
  // The peer did accept a connection, so the ownership check comes after connecting and before the
  // first byte. The empty lists below show that nothing was sent.
  ASSERT_TRUE(harness.runUntil([&] { return peer.ended == 1; }));
  EXPECT_TRUE(peer.targets.empty());
  EXPECT_TRUE(peer.hellos.empty());
}

// Answers after moving the wall clock, or fails, as told; counts calls.
class ScriptedTransport final : public PaseoHandshakeTransport {
 public:
  explicit ScriptedTransport(std::shared_ptr<support::ManualClock> clock) : clock_(std::move(clock)) {}

  // How far the clock's reading moves during a call; 0 stands for an immediate reply.
  double wallSeconds = 0;
  std::optional<net::URLTransportError> failure;
  mutable int calls = 0;

  support::Task<std::string> sendHello(support::Url, std::string) const override {
    // Counted before a failure is thrown, so failed attempts show in the count as well.
    ++calls;
    if (failure) throw *failure;
    // Moves the time the prober reads before and after the call, which is what its check for late
    // replies compares.
    clock_->setNow(clock_->now().addingSeconds(wallSeconds));
    co_return "{}";
  }

 private:
  std::shared_ptr<support::ManualClock> clock_;
};

TEST_F(PaseoProberTest, HealthyAnswersAreCachedForAMinute) {
  auto transport = std::make_shared<ScriptedTransport>(harness.clock);
  const auto p = prober(std::string(PaseoHealthProber::defaultEndpoint), transport);
  // The copy is made before the first probe and still answers from its result, so copies share one
  // cache.
  const auto copy = p;
  const R healthy = R::installed("ws hello ws://127.0.0.1:6767/ws", true);
  EXPECT_EQ(harness.await(p.probe()), healthy);
  harness.clock->advance(30s);
  EXPECT_EQ(harness.await(copy.probe()), healthy);
  // Thirty seconds later the stored answer serves the copy, and the transport has still been
  // called only once.
  EXPECT_EQ(transport->calls, 1);
  harness.clock->advance(30s);  // exactly 60 seconds old: not used
  EXPECT_EQ(harness.await(p.probe()), healthy);
  EXPECT_EQ(transport->calls, 2);
  // The answer stored at the second call is now 61 s old, so it cannot hide the failure set below.
  harness.clock->advance(61s);
  transport->failure = net::URLTransportError::url(net::URLTransportError::cannotConnectToHost, "refused");
  EXPECT_EQ(harness.await(p.probe()), R::notInstalled());
  EXPECT_EQ(harness.await(p.probe()), R::notInstalled());  // failures are not cached
  // Two calls for the healthy answers and two for the failures.
  EXPECT_EQ(transport->calls, 4);
  // A lost connection shows that something was there, so the result is undetermined. An unknown
  // host, like a refused connection, means not installed.
  transport->failure = net::URLTransportError::url(net::URLTransportError::networkConnectionLost, "lost");
  EXPECT_EQ(harness.await(p.probe()), R::undetermined("hello ws://127.0.0.1:6767/ws: lost"));
  transport->failure = net::URLTransportError::url(net::URLTransportError::cannotFindHost, "no host");
  EXPECT_EQ(harness.await(p.probe()), R::notInstalled());
}

TEST_F(PaseoProberTest, AReplyTheClockShowsLateIsUndetermined) {
  auto transport = std::make_shared<ScriptedTransport>(harness.clock);
  // 0.2 s over the limit of 5 s, although the transport itself reports no error.
  transport->wallSeconds = 5.2;
  const auto p = prober(std::string(PaseoHealthProber::defaultEndpoint), transport);
  EXPECT_EQ(harness.await(p.probe()), R::undetermined("late hello reply from ws://127.0.0.1:6767/ws"));
  // Exactly the limit is still in time. The installed result also shows that the late answer
  // before it was not kept.
  transport->wallSeconds = 5.0;
  EXPECT_EQ(harness.await(p.probe()), R::installed("ws hello ws://127.0.0.1:6767/ws", true));
  // Fixed values on purpose: the expected texts above spell out the same address, and the fixture
  // uses the same 5 s.
  EXPECT_EQ(PaseoDaemonContract::directEndpoint, "ws://127.0.0.1:6767/ws");
  EXPECT_EQ(PaseoDaemonContract::handshakeTimeout, 5.0);
  EXPECT_FALSE(PaseoDaemonContract::socketPath.has_value());
}

}  // namespace paseo_health_prober_test
}  // namespace varn::connector
