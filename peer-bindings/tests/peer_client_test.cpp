// PeerClient and PeerConnection through the real library: identities, what
// the constructor refuses, requests and dials directly and through the relay,
// connection reuse and close reasons, the 2 MiB reply bound, and a client
// after close.

#include <gtest/gtest.h>

#include "peer-bindings/tests/peer_fixture.h"

namespace varn::peer_bindings {
namespace peer_client_test {

using namespace std::chrono_literals;
using testing::await;
using testing::awaitFailure;

class PeerClientTest : public testing::PeerFixture {};

TEST_F(PeerClientTest, IdentitiesAreLowerCaseHexOfTheSecretsPublicKey) {
  const Bytes secret = generateIdentity();
  ASSERT_EQ(secret.size(), 32u);
  EXPECT_NE(generateIdentity(), secret);
  const std::string id = endpointIdentity(secret);
  // The public key has 32 bytes and each is written as two hex digits, which makes 64 characters.
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(endpointIdentity(secret), id);
  // The sizes on either side of the only accepted one, 32.
  for (std::size_t size : {31u, 33u}) {
    try {
      endpointIdentity(Bytes(size, 1));
      ADD_FAILURE() << size;
    } catch (const support::Error& error) {
      EXPECT_EQ(error.as<TransportError>(), TransportError::Configuration) << size;
    }
  }
}

TEST_F(PeerClientTest, TheConstructorRefusesUnusableArgumentsWithConfiguration) {
  const std::string id = endpointIdentity(generateIdentity());
  const std::string relayUrl = relay.url();
  struct Case {
    const char* name;
    Bytes secret;
    PeerAddress address;
    PathMode mode;
  };
  // Each row has one thing wrong and is otherwise usable, so a refusal can be put down to the
  // named fault. No server is started: the refusal must come from make, before any dial.
  const Case cases[] = {
      {"an identity of the wrong form", generateIdentity(), {"xyz", relayUrl, {}}, PathMode::relayOnly},
      {"an http relay", generateIdentity(), {id, "http://127.0.0.1:1", {}}, PathMode::relayOnly},
      {"a direct port 0 (automatic)", generateIdentity(), {id, relayUrl, {"127.0.0.1:0"}}, PathMode::automatic},
      {"a direct port 0 (directOnly)", generateIdentity(), {id, relayUrl, {"127.0.0.1:0"}}, PathMode::directOnly},
      {"nothing to dial", generateIdentity(), {id, relayUrl, {}}, PathMode::directOnly},
      {"a 31-byte secret", Bytes(31, 1), {id, relayUrl, {}}, PathMode::relayOnly},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(awaitFailure(io, PeerClient::make(c.secret, c.address, c.mode)), TransportError::Configuration) << c.name;
  }
  // Under relayOnly the direct addresses are not looked at.
  auto client =
      await(io, PeerClient::make(generateIdentity(), PeerAddress{id, relayUrl, {"127.0.0.1:0"}}, PathMode::relayOnly));
  // Made without the fixture's helper and not added to clients, so TearDown would not close it.
  await(io, client->close());
}

TEST_F(PeerClientTest, RequestsTravelDirectlyAndThroughTheRelay) {
  startServer();
  for (const auto& [mode, path] : {std::pair{PathMode::directOnly, "udp"}, std::pair{PathMode::relayOnly, "relay"}}) {
    auto c = client(mode);
    const TransportReply reply = await(io, c->request(Bytes{1, 2, 3}, 30'000));
    EXPECT_EQ(reply.bytes, (Bytes{1, 2, 3})) << path;
    EXPECT_EQ(reply.path, path);
    // The first path equals the final one, so the request did not begin on one route and move to
    // the other.
    EXPECT_EQ(reply.firstPath, path);
    // The bound is a moment in 2020 in milliseconds. A time given in seconds would be about a
    // thousand times too small and fail here.
    EXPECT_GT(reply.completedAtUnixMs, 1'600'000'000'000u);
  }
}

TEST_F(PeerClientTest, TheHandlerSeesTheAuthenticatedIdentityOfTheClient) {
  startServer();
  const Bytes secret = generateIdentity();
  auto c = client(PathMode::directOnly, secret);
  await(io, c->request(Bytes{1}, 30'000));
  // The handler appends to peers under this mutex, so reading the list takes it too.
  std::lock_guard lock(requests->mutex);
  // The request carried only the byte 1, so the identity must come from the connection. The single
  // entry also shows that the handler ran once.
  EXPECT_EQ(requests->peers, std::vector<std::string>{endpointIdentity(secret)});
}

TEST_F(PeerClientTest, ADialIsReusedUntilItsConnectionCloses) {
  startServer();
  auto c = client(PathMode::directOnly);
  DialResult first = await(io, c->connect(30'000));
  ASSERT_TRUE(std::holds_alternative<DialConnected>(first.outcome));
  EXPECT_TRUE(first.quicStartMs.has_value());
  EXPECT_TRUE(first.quicLostPackets.has_value());
  const DialResult second = await(io, c->connect(30'000));
  ASSERT_TRUE(std::holds_alternative<DialConnected>(second.outcome));
  EXPECT_EQ(second.phase, DialPhase::reusedConnection);
  // A reused connection has no QUIC start of its own, so the field is absent instead of repeating
  // the first dial's value.
  EXPECT_FALSE(second.quicStartMs.has_value());

  // The second dial reused this connection, so closing it takes away the one the client would
  // otherwise use again.
  auto connection = std::get<DialConnected>(first.outcome).connection;
  const TransportReply onConnection = await(io, connection->request(Bytes{4}, 30'000));
  // The connection already stood, so the request spent no time on connecting.
  EXPECT_EQ(onConnection.connectionMs, 0u);
  connection->close();
  // Asked only after the close, and the reason is still delivered.
  EXPECT_EQ(await(io, connection->waitClosed()), "localClose");
  EXPECT_EQ(awaitFailure(io, connection->request(Bytes{5}, 30'000)), TransportError::Connection);
  EXPECT_EQ(await(io, c->request(Bytes{6}, 30'000)).bytes, Bytes{6}) << "the next request dials anew";
}

TEST_F(PeerClientTest, ADialThatRunsOutOfTimeIsAnOutcomeNotAFailure) {
  // Nobody answers at this address.
  auto c = await(io, PeerClient::make(generateIdentity(),
                                      PeerAddress{endpointIdentity(generateIdentity()), relay.url(), {"127.0.0.1:9"}},
                                      PathMode::directOnly));
  // Made without the helper because it needs its own address, so it is registered here for
  // TearDown to close.
  clients.push_back(c);
  // The 300 ms run out inside connect, which still returns a result with its evidence; only the
  // outcome tells that there is no connection.
  const DialResult late = await(io, c->connect(300));
  EXPECT_TRUE(std::holds_alternative<DialDeadlineExceeded>(late.outcome));
  EXPECT_FALSE(late.quicLostPackets.has_value());
}

TEST_F(PeerClientTest, RepliesUpTo2MiBArriveAndLongerOnesAreRemote) {
  startServer();
  // Takes effect although the server already runs, because the handler looks at onRequest on each
  // request.
  requests->onRequest = [](std::string, Bytes request) -> Task<HandlerReply> {
    // 2 MiB is 2 * 1024 * 1024 = 2,097,152 bytes. A request starting with 1 gets exactly that
    // many, any other gets one more.
    co_return HandlerReply{Bytes(request.at(0) == 1 ? 2'097'152 : 2'097'153, 7), std::nullopt};
  };
  auto c = client(PathMode::directOnly);
  EXPECT_EQ(await(io, c->request(Bytes{1}, 60'000)).bytes.size(), 2'097'152u);
  // One byte over the bound fails the whole request; no shortened reply is delivered.
  EXPECT_EQ(awaitFailure(io, c->request(Bytes{2}, 60'000)), TransportError::Remote);
}

TEST_F(PeerClientTest, AClosedClientRefusesAndReportsClosed) {
  startServer();
  auto c = client(PathMode::directOnly);
  // Gives the client a live connection, so the close has something to end.
  await(io, c->request(Bytes{1}, 30'000));
  EXPECT_EQ(c->relayReadiness(), "notSelected") << "a directOnly client has no relay";
  await(io, c->close());
  EXPECT_EQ(c->relayReadiness(), "closed");
  EXPECT_EQ(awaitFailure(io, c->request(Bytes{1}, 30'000)), TransportError::Connection);
  EXPECT_EQ(awaitFailure(io, c->connect(30'000)), TransportError::Connection);
  // With no state given to compare against, the wait returns "closed" at once instead of waiting
  // for a change that cannot come.
  EXPECT_EQ(await(io, c->waitForRelayChange(std::nullopt)).state, "closed");
  await(io, c->close());
}

}  // namespace peer_client_test
}  // namespace varn::peer_bindings
