// The peer RPC client and server: one shared open for concurrent callers, a
// close that waits for an open and closes what it produced, callers that are
// cancelled or see a failed open, the readiness reports around a dial, the
// configuration form of the server, and the relay watches.

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "peer-bindings/irpc_client.h"
#include "peer-bindings/irpc_server.h"
#include "peer-bindings/one_shot.h"
#include "peer-bindings/tests/peer_fixture.h"

namespace varn::peer_bindings {
namespace irpc_test {

using namespace std::chrono_literals;
using testing::await;
using testing::awaitFailure;

// Sends the single byte 5 and returns the first byte of the frame that comes back, so a stream
// that echoes gives 5. A stream that ends without a frame gives -1, which no byte can equal.
Task<int> echoFive(std::shared_ptr<IrohDuplex> duplex) {
  Bytes one{5};
  co_await duplex->send(std::move(one), 30'000);
  std::optional<Bytes> back = co_await duplex->next(30'000);
  co_return back ? (*back)[0] : -1;
}

class IRPCTest : public testing::PeerFixture {
 protected:
  // Reads serverId and direct at the moment of the call, so the server must be started, or both
  // set by hand, before this runs. Without a secret the client gets a fresh identity on each call.
  IRPCConfiguration configuration(IrohPathMode mode, Bytes secret = generateIdentity()) {
    return IRPCConfiguration{std::move(secret), IrohDestination{serverId, relay.url(), {direct}}, mode};
  }

  // An opener that counts, can be held until released, and fails on request.
  struct Opener {
    int opens = 0;
    bool fail = false;
    // A null gate lets an open run straight through; a set one holds it until the test calls
    // succeed.
    std::shared_ptr<detail::OneShot<std::monostate>> gate;
    std::vector<std::shared_ptr<IrohClient>> opened;
  };
  std::shared_ptr<IRPCClient> rpcClient(IRPCConfiguration config, const std::shared_ptr<Opener>& opener) {
    auto client =
        std::make_shared<IRPCClient>(io.get_executor(), std::move(config),
                                     [opener](const IRPCConfiguration& c) -> Task<std::shared_ptr<IrohClient>> {
                                       // Counted before the gate, so a test that sees opens reach
                                       // 1 knows that the open has begun and is being held.
                                       ++opener->opens;
                                       if (opener->gate) {
                                         // The local copy keeps the gate alive across the wait,
                                         // even if the test resets opener->gate in the meantime.
                                         auto gate = opener->gate;
                                         co_await gate->wait();
                                       }
                                       // Read only after the gate, so the failure arrives when the
                                       // test releases the open, with callers already queued
                                       // behind it.
                                       if (opener->fail) support::raise(TransportError::Endpoint, "asked to fail");
                                       auto opened = co_await IrohClient::open(c.secret, c.peer, c.mode);
                                       // Kept so that a test can still ask the produced client for
                                       // its state after the IRPCClient has let go of it.
                                       opener->opened.push_back(opened);
                                       co_return opened;
                                     });
    rpcClients.push_back(client);
    return client;
  }

  void TearDown() override {
    // These clients close before the base teardown, which expects that no library call is still
    // running. Some tests have closed theirs already, so closing twice must work.
    for (auto& c : rpcClients) await(io, c->close());
    testing::PeerFixture::TearDown();
  }

  std::vector<std::shared_ptr<IRPCClient>> rpcClients;
};

TEST_F(IRPCTest, ConcurrentCallersShareOneOpenAndTheNextCallsReuseIt) {
  startServer();
  auto opener = std::make_shared<Opener>();
  auto client = rpcClient(configuration(IrohPathMode::directOnly), opener);
  // Both calls are started before either is finished, so they compete for a client that does not
  // exist yet.
  auto first = testing::start(io, client->call(Bytes{1}, 30'000));
  auto second = testing::start(io, client->call(Bytes{2}, 30'000));
  EXPECT_EQ(testing::finish(io, first).bytes, Bytes{1});
  EXPECT_EQ(testing::finish(io, second).bytes, Bytes{2});
  auto subscription = await(io, client->subscribe(Bytes{1}, 30'000));
  // The fixture's handler sends as many frames as the first request byte says, numbered from 0:
  // request {1} gives the one frame {0}.
  EXPECT_EQ(await(io, subscription->next()), Bytes{0});
  const std::function<Task<int>(std::shared_ptr<IrohDuplex>)> echo = &echoFive;
  EXPECT_EQ(await(io, client->withBidi(Bytes{}, 30'000, echo)), 5);
  // One open served four uses: two concurrent calls, the subscription and the two-way stream.
  EXPECT_EQ(opener->opens, 1);
}

TEST_F(IRPCTest, ACloseDuringTheOpenClosesWhatItProducedAndFailsItsWaiters) {
  startServer();
  auto opener = std::make_shared<Opener>();
  opener->gate = std::make_shared<detail::OneShot<std::monostate>>();
  auto client = rpcClient(configuration(IrohPathMode::directOnly), opener);
  auto waiting = testing::start(io, client->call(Bytes{1}, 30'000));
  // Waits until the opener is entered; otherwise the close could meet a client with nothing to
  // wait for.
  ASSERT_TRUE(testing::runUntil(io, [&] { return opener->opens == 1; }));
  auto closing = testing::start(io, client->close());
  ASSERT_FALSE(testing::runUntil(
      io, [&] { return closing->done; }, 100ms))
      << "the close waits for the open";
  opener->gate->succeed({});
  ASSERT_TRUE(testing::runUntil(io, [&] { return closing->done && waiting->done; }));
  // The waiting call ends as cancelled, not with a transport error, although the open itself
  // succeeded.
  EXPECT_TRUE(waiting->error && support::isCancellation(waiting->error));
  ASSERT_EQ(opener->opened.size(), 1u);
  // The open delivered its client only after the close was asked for. The state "closed" shows
  // that this late client was closed too and did not leak.
  EXPECT_EQ(opener->opened[0]->relayReadiness(), "closed");

  // Without a gate the next open completes unaided. The count then goes from 1 to 2, so a close
  // leaves the IRPCClient usable and only drops what it had opened.
  opener->gate.reset();
  EXPECT_EQ(await(io, client->call(Bytes{2}, 30'000)).bytes, Bytes{2}) << "a later call opens afresh";
  EXPECT_EQ(opener->opens, 2);
  await(io, client->close());
  // Closes once more with nothing open, which has to complete as well.
  await(io, client->close());
}

TEST_F(IRPCTest, ACallerCancelledDuringTheOpenFailsButTheOpenServesTheNextCall) {
  startServer();
  auto opener = std::make_shared<Opener>();
  opener->gate = std::make_shared<detail::OneShot<std::monostate>>();
  auto client = rpcClient(configuration(IrohPathMode::directOnly), opener);
  support::TaskHandle<void> caller;
  auto cancelled = testing::start(io, client->call(Bytes{1}, 30'000), &caller);
  ASSERT_TRUE(testing::runUntil(io, [&] { return opener->opens == 1; }));
  caller.cancel();
  // The cancellation does not cut the shared open short: after 100 ms the cancelled call is still
  // pending, and only the released gate lets it end.
  ASSERT_FALSE(testing::runUntil(
      io, [&] { return cancelled->done; }, 100ms))
      << "it waits for the open";
  opener->gate->succeed({});
  ASSERT_TRUE(testing::runUntil(io, [&] { return cancelled->done; }));
  EXPECT_TRUE(cancelled->error && support::isCancellation(cancelled->error));
  EXPECT_EQ(await(io, client->call(Bytes{2}, 30'000)).bytes, Bytes{2});
  // Still 1: the client opened on behalf of the cancelled caller was kept, and the second call
  // used it.
  EXPECT_EQ(opener->opens, 1);
}

TEST_F(IRPCTest, AFailedOpenFailsEveryWaiterAndTheNextCallOpensAgain) {
  startServer();
  auto opener = std::make_shared<Opener>();
  opener->gate = std::make_shared<detail::OneShot<std::monostate>>();
  opener->fail = true;
  auto client = rpcClient(configuration(IrohPathMode::directOnly), opener);
  auto first = testing::start(io, client->call(Bytes{1}, 30'000));
  auto second = testing::start(io, client->call(Bytes{2}, 30'000));
  ASSERT_TRUE(testing::runUntil(io, [&] { return opener->opens == 1; }));
  opener->gate->succeed({});
  ASSERT_TRUE(testing::runUntil(io, [&] { return first->done && second->done; }));
  EXPECT_EQ(testing::transportErrorOf(first->error), TransportError::Endpoint);
  EXPECT_EQ(testing::transportErrorOf(second->error), TransportError::Endpoint);
  std::vector<std::string> reports;
  // One callback stands for both the report before and the report after the dial, so either of
  // them would show up in the list.
  const IRPCClient::ReadinessReport note = [&](const std::string& r) { reports.push_back(r); };
  // The gate has already succeeded, so this open passes it at once and fails by itself, before any
  // dial.
  EXPECT_EQ(awaitFailure(io, client->connect(30'000, note, note, {})), TransportError::Endpoint);
  EXPECT_TRUE(reports.empty()) << "no report when the open fails";
  opener->fail = false;
  opener->gate.reset();
  EXPECT_EQ(await(io, client->call(Bytes{3}, 30'000)).bytes, Bytes{3});
  // Three opens: the failed one that two calls shared, the failed one of connect, and the one that
  // served the last call. A failed open is therefore not remembered.
  EXPECT_EQ(opener->opens, 3);
}

TEST_F(IRPCTest, ConnectReportsTheReadinessBeforeAndAfterTheDialAlsoWhenItFails) {
  // No server: the dial to nowhere runs out of time.
  serverId = endpointIdentity(generateIdentity());
  direct = "127.0.0.1:9";
  // The opener has no gate and does not fail, so the open succeeds and only the dial goes wrong.
  auto client = rpcClient(configuration(IrohPathMode::directOnly), std::make_shared<Opener>());
  std::vector<std::string> reports;
  int dials = 0;
  const IRPCClient::ReadinessReport before = [&](const std::string& r) { reports.push_back("before " + r); };
  const IRPCClient::ReadinessReport after = [&](const std::string& r) { reports.push_back("after " + r); };
  const DialReport dialled = [&](const IrohDialEvidence&) { ++dials; };
  EXPECT_EQ(awaitFailure(io, client->connect(300, before, after, dialled)), TransportError::Deadline);
  // Unlike after a failed open, both reports arrive. They say "notSelected" because a directOnly
  // client uses no relay.
  EXPECT_EQ(reports, (std::vector<std::string>{"before notSelected", "after notSelected"}));
  // The evidence of the dial is handed over once, even though the dial ran out of time.
  EXPECT_EQ(dials, 1);
}

TEST_F(IRPCTest, AServerFromAConfigurationServesOnlyItsPeerAndOnlyRequests) {
  // Fixed before the server starts, because the server's configuration names its peer by the
  // identity derived from this secret.
  const Bytes clientSecret = generateIdentity();
  serverId = endpointIdentity(serverSecret);
  IRPCConfiguration serving{serverSecret, IrohDestination{endpointIdentity(clientSecret), relay.url(), {}},
                            IrohPathMode::automatic};
  // Doubling the request tells this handler apart from the fixture's echo: {1, 2} comes back as
  // {1, 2, 1, 2}.
  IRPCServer::Receive doubled = [](Bytes request) -> Task<Bytes> {
    Bytes reply = request;
    reply.insert(reply.end(), request.begin(), request.end());
    co_return reply;
  };
  const IRPCServer rpc = await(io, IRPCServer::start(serving, doubled));
  // Must precede configuration(), which copies direct into the destination.
  direct = testing::loopbackOf(await(io, rpc.addresses()));
  auto client = rpcClient(configuration(IrohPathMode::directOnly, clientSecret), std::make_shared<Opener>());
  EXPECT_EQ(await(io, client->call(Bytes{1, 2}, 30'000)).bytes, (Bytes{1, 2, 1, 2}));
  auto subscription = await(io, client->subscribe(Bytes{}, 30'000));
  // The server takes requests only, yet subscribe itself succeeds; the refusal surfaces at the
  // first next().
  EXPECT_EQ(awaitFailure(io, subscription->next()), TransportError::Remote);
  // Gets a newly generated identity, which is not the one the server was configured for, so its
  // call fails at the connection.
  auto stranger = rpcClient(configuration(IrohPathMode::directOnly), std::make_shared<Opener>());
  EXPECT_EQ(awaitFailure(io, stranger->call(Bytes{1}, 30'000)), TransportError::Connection);
  // This server is not the fixture's server member, so TearDown would not close it, and its
  // handler would still be registered when the teardown counts them.
  await(io, rpc.close());
}

TEST_F(IRPCTest, RelayWatchesHandOverChangesAndEndAfterTheClosedObservation) {
  startServer();
  // Wraps the fixture's own server, so closing rpc closes that server.
  const IRPCServer rpc{std::make_shared<IrohServer>(server)};
  std::vector<std::string> states;
  const RelayObserver observe = [&](const IrohRelayObservation& o) { states.push_back(o.state); };

  auto early = testing::runCancelled(io, [&]() { return rpc.observeRelay(observe); });
  ASSERT_TRUE(testing::runUntil(io, [&] { return early.outcome->done; }));
  EXPECT_FALSE(early.outcome->error) << "it returns without an error";
  EXPECT_TRUE(states.empty()) << "a cancelled watch calls no observer";

  auto watch = testing::start(io, rpc.observeRelay(observe));
  ASSERT_TRUE(testing::runUntil(io, [&] { return !states.empty(); }));
  // startServer has already waited for the relay, so the first observation is the state at hand;
  // the watch does not need a change to report it.
  EXPECT_EQ(states.front(), "connected");
  await(io, rpc.close());
  ASSERT_TRUE(testing::runUntil(io, [&] { return watch->done; }));
  EXPECT_FALSE(watch->error);
  // The watch passes "closed" on to the observer first and then returns without an error.
  EXPECT_EQ(states.back(), "closed");
  server.reset();

  auto client = rpcClient(configuration(IrohPathMode::relayOnly), std::make_shared<Opener>());
  std::vector<std::string> clientStates;
  const RelayObserver clientObserver = [&](const IrohRelayObservation& o) { clientStates.push_back(o.state); };
  // No call or connect comes first, so the watch alone has to bring the client far enough to
  // report a state.
  auto clientWatch = testing::start(io, client->observeRelay(clientObserver));
  ASSERT_TRUE(testing::runUntil(io, [&] { return !clientStates.empty(); }));
  await(io, client->close());
  ASSERT_TRUE(testing::runUntil(io, [&] { return clientWatch->done; }));
  EXPECT_EQ(clientStates.back(), "closed");
}

}  // namespace irpc_test
}  // namespace varn::peer_bindings
