#pragma once
// A fixture for tests of the peer server and client in one process: a relay
// on loopback, servers and clients on a test-thread io_context, handlers
// written as lambdas, and scripted peers built from the endpoint's own
// streams. Time is the system clock, or a manual clock moved in virtual time.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "peer-transport/client_endpoints.h"
#include "peer-transport/peer_client.h"
#include "peer-transport/peer_endpoint.h"
#include "peer-transport/peer_server.h"
#include "peer-transport/rpc.h"
#include "peer-transport/tests/peer_test_support.h"

namespace varn::peer_transport::testing {

using support::Bytes;
using support::Task;

struct TestRequestHandler : RequestHandler {
  std::function<Task<HandlerReply>(std::string, Bytes)> onHandle = [](std::string, Bytes request) -> Task<HandlerReply> {
    co_return HandlerReply{std::move(request), std::nullopt};
  };
  std::vector<std::string> peers;
  std::vector<ResponseWriteTiming> timings;

  Task<HandlerReply> handle(std::string peer, Bytes request) override {
    peers.push_back(peer);
    return onHandle(std::move(peer), std::move(request));
  }
  void responseWrite(const ResponseWriteTiming& timing) override { timings.push_back(timing); }
};

struct TestSubscriptionHandler : SubscriptionHandler {
  std::function<Task<void>(std::string, Bytes, std::shared_ptr<SubscriptionOutput>)> onSubscribe;
  Task<void> subscribe(std::string peer, Bytes request, std::shared_ptr<SubscriptionOutput> output) override {
    return onSubscribe(std::move(peer), std::move(request), std::move(output));
  }
};

struct TestDuplexHandler : DuplexHandler {
  std::function<Task<void>(std::string, Bytes, std::shared_ptr<PeerDuplex>)> onExchange;
  Task<void> exchange(std::string peer, Bytes request, std::shared_ptr<PeerDuplex> stream) override {
    return onExchange(std::move(peer), std::move(request), std::move(stream));
  }
};

// Sets `flag` when destroyed: a handler frame that was cancelled (or ended).
struct SetOnExit {
  std::shared_ptr<bool> flag;
  ~SetOnExit() { *flag = true; }
};

class PeerFixture : public ::testing::Test {
 protected:
  boost::asio::io_context io;
  TempDir dir;
  std::shared_ptr<support::Clock> clock = support::systemClock();
  std::shared_ptr<support::ManualClock> manual;  // set by useManualClock()
  std::unique_ptr<TestRelay> relay;
  std::shared_ptr<ClientEndpoints> pool;
  SecretKey serverKey = SecretKey::generate();
  SecretKey clientKey = SecretKey::generate();
  std::shared_ptr<TestRequestHandler> handler = std::make_shared<TestRequestHandler>();
  std::shared_ptr<TestSubscriptionHandler> subscriptions;
  std::shared_ptr<TestDuplexHandler> duplexes;
  std::vector<std::shared_ptr<PeerServer>> servers;
  std::vector<std::shared_ptr<PeerClient>> clients;

  void SetUp() override;
  void TearDown() override;

  // Switches to a manual clock (before anything is started).
  void useManualClock();
  EndpointContext context() { return {io.get_executor(), clock}; }
  std::string relayUrlText() { return relay->url(); }

  std::shared_ptr<PeerServer> startServer(std::optional<std::string> allowedPeer = std::nullopt,
                                          ServerLimits limits = {}, std::vector<std::string> arguments = {"kiv"});
  // Where a client reaches `server`: its id, the relay and 127.0.0.1 at its port.
  PeerAddress addressOf(const PeerServer& server);
  std::shared_ptr<PeerClient> makeClient(PeerAddress address, PathMode mode, const SecretKey& key);
  std::shared_ptr<PeerClient> makeClient(const PeerServer& server, PathMode mode = PathMode::directOnly) {
    return makeClient(addressOf(server), mode, clientKey);
  }
  std::shared_ptr<PeerConnection> connect(const std::shared_ptr<PeerClient>& client, std::uint64_t timeoutMs = 10'000);

  // Runs until the task is done; in virtual time with a manual clock.
  template <class T>
  RaceValue<T> run(Task<T> task) {
    auto outcome = start(io, std::move(task));
    wait(outcome);
    if (!outcome->done) throw std::runtime_error("the task did not finish in time");
    if (outcome->error) std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
  }
  template <support::TaskFactory F>
  auto run(F factory) {
    return run(support::detail::callFactory(std::move(factory)));
  }
  template <class T>
  std::optional<TransportError> failure(Task<T> task) {
    auto outcome = start(io, std::move(task));
    wait(outcome);
    return failureOf(outcome);
  }
  template <class T>
  void wait(const std::shared_ptr<Outcome<T>>& outcome, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    ASSERT_TRUE(until([&] { return outcome->done; }, limit));
  }
  // Runs the io_context (moving a manual clock a millisecond a step) until
  // `done` holds: for at most `limit` of virtual time on a manual clock; on
  // the real clock, for at least two minutes of wall time (a hang).
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
};

}  // namespace varn::peer_transport::testing
