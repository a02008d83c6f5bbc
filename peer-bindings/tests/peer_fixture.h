#pragma once
// A server of the bindings on the real library (with a relay in a process of
// its own) and clients dialling it: the handlers answer requests with their
// bytes, subscriptions with as many frames as the request's first byte says,
// and two-way streams by echoing every frame until the client finishes. Tests
// swap in their own behaviour.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peer-bindings/peer_client.h"
#include "peer-bindings/peer_server.h"
#include "peer-bindings/tests/binding_test_support.h"

namespace varn::peer_bindings::testing {

struct TestRequests final : RequestHandler {
  std::function<Task<HandlerReply>(std::string peer, Bytes request)> onRequest;
  std::mutex mutex;
  std::vector<ResponseWriteTiming> timings;  // guarded by mutex
  std::vector<std::string> peers;            // guarded by mutex

  Task<HandlerReply> handle(std::string authenticatedPeer, Bytes request) override;
  void responseWrite(const ResponseWriteTiming& timing) override;
  std::size_t timingCount();
};

inline constexpr std::uint8_t kSilentSubscription = 255;

struct TestSubscriptions final : SubscriptionHandler {
  // Frames 0, 1, ... request[0] - 1, each one byte; then a failure when
  // request[1] is 1. A first byte of kSilentSubscription sends nothing, ever.
  Task<void> subscribe(std::string authenticatedPeer, Bytes request,
                       std::shared_ptr<SubscriptionOutput> output) override;
};

struct TestDuplexes final : DuplexHandler {
  std::function<Task<void>(std::shared_ptr<PeerDuplex>)> onExchange;
  Task<void> exchange(std::string authenticatedPeer, Bytes request, std::shared_ptr<PeerDuplex> stream) override;
};

class PeerFixture : public ::testing::Test {
 protected:
  PeerFixture();
  void TearDown() override;

  struct ServerOptions {
    std::optional<std::string> allowedPeer = std::nullopt;
    bool subscriptions = true;
    bool duplexes = true;
  };
  void startServer(ServerOptions options);
  void startServer() { startServer(ServerOptions{}); }

  PeerAddress address() const { return PeerAddress{serverId, relay.url(), {direct}}; }
  std::shared_ptr<PeerClient> client(PathMode mode, Bytes secret = generateIdentity());
  std::shared_ptr<PeerConnection> connect(const std::shared_ptr<PeerClient>& c);

  boost::asio::io_context io;
  RelayProcess& relay;
  std::shared_ptr<TestRequests> requests = std::make_shared<TestRequests>();
  std::shared_ptr<TestSubscriptions> subscriptions = std::make_shared<TestSubscriptions>();
  std::shared_ptr<TestDuplexes> duplexes = std::make_shared<TestDuplexes>();
  Bytes serverSecret = generateIdentity();
  std::string serverId;
  std::shared_ptr<PeerServer> server;
  std::string direct;
  std::vector<std::shared_ptr<PeerClient>> clients;
};

}  // namespace varn::peer_bindings::testing
