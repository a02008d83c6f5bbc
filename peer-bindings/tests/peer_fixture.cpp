/*
 * Answers the library's requests, subscriptions and two-way streams with simple predictable
 * behaviour and runs the server and clients that the tests dial with. A test calls startServer
 * first, because that fills in the identity and direct address from which address() builds each
 * client's target. The handlers are shared with the running server, so a test can swap in its own
 * behaviour or read what was recorded. Recorded peers and timings are reached under one mutex.
 * Teardown closes clients, then the server, then waits until no call and no registered handler
 * remains.
 */
#include "peer-bindings/tests/peer_fixture.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "peer-bindings/handler_registry.h"

namespace varn::peer_bindings::testing {

Task<HandlerReply> TestRequests::handle(std::string authenticatedPeer, Bytes request) {
  {
    // The inner scope releases the mutex before the co_await below; held across it, the lock would
    // block other requests and might be released on another thread.
    std::lock_guard lock(mutex);
    peers.push_back(authenticatedPeer);
  }
  if (onRequest) co_return co_await onRequest(std::move(authenticatedPeer), std::move(request));
  co_return HandlerReply{std::move(request), std::nullopt};
}

void TestRequests::responseWrite(const ResponseWriteTiming& timing) {
  std::lock_guard lock(mutex);
  timings.push_back(timing);
}

std::size_t TestRequests::timingCount() {
  std::lock_guard lock(mutex);
  return timings.size();
}

Task<void> TestSubscriptions::subscribe(std::string authenticatedPeer, Bytes request,
                                        std::shared_ptr<SubscriptionOutput> output) {
  (void)authenticatedPeer;
  // An empty request means zero frames, so the subscription ends at once without an error.
  const std::uint8_t frames = request.empty() ? 0 : request[0];
  if (frames == kSilentSubscription) {
    // Sends nothing until the library abandons the call.
    boost::asio::steady_timer never(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
    co_await never.async_wait(boost::asio::use_awaitable);
  }
  for (std::uint8_t i = 0; i < frames; ++i) {
    Bytes frame{i};
    co_await output->send(std::move(frame));
  }
  // Raised after the frames, so the client receives them first: request {2, 1} gives frames 0 and
  // 1 and then Remote.
  if (request.size() > 1 && request[1] == 1) support::raise(TransportError::Remote, "asked to fail");
}

Task<void> TestDuplexes::exchange(std::string authenticatedPeer, Bytes request, std::shared_ptr<PeerDuplex> stream) {
  (void)authenticatedPeer;
  (void)request;
  if (onExchange) {
    co_await onExchange(std::move(stream));
    co_return;
  }
  for (;;) {
    std::optional<Bytes> frame = co_await stream->next(30'000);
    // No frame means that the client has finished, and returning ends the exchange from this side.
    if (!frame) co_return;
    co_await stream->send(std::move(*frame), 30'000);
  }
}

PeerFixture::PeerFixture() : relay(sharedRelay()) {}

void PeerFixture::startServer(ServerOptions options) {
  serverId = endpointIdentity(serverSecret);
  // Stays null when the option is off, which gives a server that has no handler for subscriptions.
  std::shared_ptr<SubscriptionHandler> subscriptionHandler;
  if (options.subscriptions) subscriptionHandler = subscriptions;
  std::shared_ptr<DuplexHandler> duplexHandler;
  if (options.duplexes) duplexHandler = duplexes;
  server = await(io, PeerServer::make(serverSecret, relay.url(), options.allowedPeer, requests, subscriptionHandler,
                                      duplexHandler));
  // Waits up to a minute for the relay, so tests start with the server reachable both ways, and
  // takes the loopback address from the result.
  direct = loopbackOf(await(io, server->relayReady(60'000)));
}

std::shared_ptr<PeerClient> PeerFixture::client(PathMode mode, Bytes secret) {
  auto made = await(io, PeerClient::make(std::move(secret), address(), mode));
  clients.push_back(made);
  return made;
}

std::shared_ptr<PeerConnection> PeerFixture::connect(const std::shared_ptr<PeerClient>& c) {
  DialResult result = await(io, c->connect(30'000));
  // Throws because the fatal gtest assertions need a function returning void, and this one returns
  // the connection.
  if (!std::holds_alternative<DialConnected>(result.outcome)) throw std::runtime_error("the dial failed");
  return std::get<DialConnected>(result.outcome).connection;
}

void PeerFixture::TearDown() {
  // Clients go first, while their server still stands. A client that the test has closed is simply
  // closed again.
  for (auto& c : clients) await(io, c->close());
  clients.clear();
  if (server) await(io, server->close());
  server.reset();
  // Checked only after the closes, which are what ends calls still waiting in the library.
  EXPECT_TRUE(drain(io)) << "a library call outlived the test";
  // The library gives a closed server's handlers back on its own threads, a
  // moment after the close: every one is back before the next test counts.
  EXPECT_TRUE(runUntil(io, [] {
    const auto held = detail::registeredHandlers();
    return held.requests == 0 && held.subscriptions == 0 && held.duplexes == 0;
  })) << "a handler outlived the test";
}

}  // namespace varn::peer_bindings::testing
