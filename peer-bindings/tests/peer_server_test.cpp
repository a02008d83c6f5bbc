// PeerServer through the real library: the allowed peer, revocation, the
// relay readiness and observations, write timings, handler failures, and a
// caller cancelled while its call runs.

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "peer-bindings/handler_registry.h"
#include "peer-bindings/tests/peer_fixture.h"
#include "support/task_handle.h"

namespace varn::peer_bindings {
namespace peer_server_test {

using namespace std::chrono_literals;
using testing::await;
using testing::awaitFailure;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class PeerServerTest : public testing::PeerFixture {};

// The server is told the id derived from one generated identity. The client holding that identity
// gets its echo, and a client made without it must fail to connect.
TEST_F(PeerServerTest, AnAllowedPeerKeepsEveryOtherEndpointOut) {
  const Bytes allowed = generateIdentity();
  startServer({.allowedPeer = endpointIdentity(allowed)});
  EXPECT_EQ(await(io, client(PathMode::directOnly, allowed)->request(Bytes{1}, 30'000)).bytes, Bytes{1});
  auto stranger = client(PathMode::directOnly);
  EXPECT_EQ(awaitFailure(io, stranger->request(Bytes{2}, 30'000)), TransportError::Connection);
  // The recorder's mutex is held while its list is read. A size of 1 accounts for the first
  // client's request alone, so the refusal came before the handler.
  std::lock_guard lock(requests->mutex);
  EXPECT_EQ(requests->peers.size(), 1u) << "no handler ran for the stranger";
}

TEST_F(PeerServerTest, DisconnectingAPeerClosesItsConnectionsButAdmitsItAgain) {
  startServer();
  const Bytes secret = generateIdentity();
  auto c = client(PathMode::directOnly, secret);
  auto connection = connect(c);
  await(io, connection->request(Bytes{1}, 30'000));  // admitted by now
  // Three ids, three outcomes: text that is no id is refused as Configuration, a well-formed id of
  // a peer that never connected completes without effect, and the last one closes the client's
  // connection.
  EXPECT_EQ(awaitFailure(io, server->disconnectPeer("not an id")), TransportError::Configuration);
  await(io, server->disconnectPeer(endpointIdentity(generateIdentity())));
  await(io, server->disconnectPeer(endpointIdentity(secret)));
  EXPECT_EQ(await(io, connection->waitClosed()), "peerClose");
  // The same client, with the same identity, gets through again, so a disconnect ends connections
  // and does not bar the peer.
  EXPECT_EQ(await(io, c->request(Bytes{3}, 30'000)).bytes, Bytes{3});
}

TEST_F(PeerServerTest, RelayObservationsComeAtOnceThenOnChangeAndClosedAtTheEnd) {
  startServer();
  // With no earlier observation to compare against, the current state comes back at once. Passing
  // `now` below instead asks for a state that differs from it.
  const RelayObservation now = await(io, server->waitForRelayChange(std::nullopt));
  EXPECT_EQ(now.state, "connected");
  EXPECT_FALSE(now.failureCode);
  EXPECT_FALSE(now.httpStatus);
  auto waiting = testing::start(io, server->waitForRelayChange(now));
  // The loop has to run for the full 200 ms here, as a wait that ended early would show only then.
  ASSERT_FALSE(testing::runUntil(
      io, [&] { return waiting->done; }, 200ms))
      << "nothing changed";
  await(io, server->close());
  ASSERT_TRUE(testing::runUntil(io, [&] { return waiting->done; }));
  EXPECT_EQ(waiting->value->state, "closed");
  // Closed is final: even when the caller already holds that observation the wait answers closed
  // again, where a repeated "connected" would keep it pending.
  EXPECT_EQ(await(io, server->waitForRelayChange(*waiting->value)).state, "closed");
  server.reset();
}

TEST_F(PeerServerTest, ReadinessWaitsForTheRelayAndTheConstructorChecksItsArguments) {
  // The count is taken first and compared at the end, so handlers registered by others in this
  // process do not disturb the check.
  const auto before = detail::registeredHandlers();
  // Construction does not need a reachable relay. The https address is accepted, and it takes
  // `relayReady(0)` to show, as a Deadline, that no relay is connected.
  auto offline =
      await(io, PeerServer::make(generateIdentity(), "https://127.0.0.1:9", std::nullopt, requests, nullptr, nullptr));
  EXPECT_EQ(awaitFailure(io, offline->relayReady(0)), TransportError::Deadline);
  await(io, offline->close());
  // Each entry is a factory, so its server is not made until the loop reaches it. Each spoils one
  // argument and keeps the others valid, which ties the Configuration error to that argument.
  const std::pair<const char*, std::function<Task<std::shared_ptr<PeerServer>>()>> cases[] = {
      {"an http relay",
       [&] {
         return PeerServer::make(generateIdentity(), "http://127.0.0.1:9", std::nullopt, requests, nullptr, nullptr);
       }},
      {"a 31-byte secret",
       [&] { return PeerServer::make(Bytes(31, 1), relay.url(), std::nullopt, requests, nullptr, nullptr); }},
      {"an allowed peer that is no id",
       [&] { return PeerServer::make(generateIdentity(), relay.url(), "nope", requests, nullptr, nullptr); }},
  };
  for (const auto& [name, make] : cases) EXPECT_EQ(awaitFailure(io, make()), TransportError::Configuration) << name;
  offline.reset();
  // The library gives back every handler it was handed, for servers that
  // failed to start as for one that closed.
  EXPECT_TRUE(testing::runUntil(io, [&] { return detail::registeredHandlers().requests == before.requests; }));
}

TEST_F(PeerServerTest, OnlyRepliesWithAnAttemptIdAreReportedWritten) {
  startServer();
  // The request's first byte chooses the outcome: 0 replies without an attempt id, 1 replies with
  // one, 3 raises. The byte is read before the request is moved into the reply.
  requests->onRequest = [](std::string, Bytes request) -> Task<HandlerReply> {
    std::optional<std::string> attempt;
    if (request.at(0) == 1) attempt = "ATTEMPT";
    if (request.at(0) == 3) support::raise(TransportError::Connection, "failing with another case");
    co_return HandlerReply{std::move(request), attempt};
  };
  auto c = client(PathMode::directOnly);
  await(io, c->request(Bytes{0}, 30'000));
  await(io, c->request(Bytes{1}, 30'000));
  // The handler raised Connection, yet the caller sees Remote: the handler's own error case does
  // not reach the client.
  EXPECT_EQ(awaitFailure(io, c->request(Bytes{3}, 30'000)), TransportError::Remote);
  // Three requests were made and one carried an attempt id, hence one timing. It is waited for
  // because the report may come after the client has its reply.
  ASSERT_TRUE(testing::runUntil(io, [&] { return requests->timingCount() == 1; }));
  std::lock_guard lock(requests->mutex);
  EXPECT_EQ(requests->timings[0].attemptId, "ATTEMPT");
  EXPECT_EQ(requests->timings[0].outcome, "submitted");
  EXPECT_LE(requests->timings[0].incomingAtUnixMs, requests->timings[0].handshakeAtUnixMs);
}

TEST_F(PeerServerTest, ACallerCancelledMidCallLetsTheCallComplete) {
  startServer();
  // The handler stored in the fixture keeps its own references to both flags, so they do not
  // depend on this function's locals. They are atomic because the handler may run on another
  // thread.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto reached = std::make_shared<std::atomic<bool>>(false);
  requests->onRequest = [release, reached](std::string, Bytes request) -> Task<HandlerReply> {
    *reached = true;
    // Waiting on a timer gives the executor back between looks at the flag; a blocking wait would
    // hold up whatever else runs there.
    boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
    while (!*release) {
      tick.expires_after(std::chrono::milliseconds(5));
      co_await tick.async_wait(boost::asio::use_awaitable);
    }
    co_return HandlerReply{std::move(request), std::nullopt};
  };
  auto c = client(PathMode::directOnly);
  support::TaskHandle<void> caller;
  auto outcome = testing::start(io, c->request(Bytes{7}, 30'000), &caller);
  // Cancelling before the handler is reached would test a call that had not arrived, so the cancel
  // waits for this flag.
  ASSERT_TRUE(testing::runUntil(io, [&] { return reached->load(); }));
  caller.cancel();
  ASSERT_FALSE(testing::runUntil(
      io, [&] { return outcome->done; }, 200ms))
      << "the call does not end with the caller";
  *release = true;
  ASSERT_TRUE(testing::runUntil(io, [&] { return outcome->done; }));
  // `release` is still true, so the handler skips its loop and answers the second request at once.
  EXPECT_EQ(await(io, c->request(Bytes{8}, 30'000)).bytes, Bytes{8}) << "the client goes on";
}

}  // namespace peer_server_test
}  // namespace varn::peer_bindings
