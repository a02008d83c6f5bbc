// Peers and relays in processes of their own: a relay run by varn-peer-relay
// and a server run through the exported C interface by
// peer_transport_test_peer, reached from this process directly and through
// the relay; the relay process killed and started again.

#include <gtest/gtest.h>

#include <sstream>

#include "peer-transport/client_endpoints.h"
#include "peer-transport/peer_client.h"
#include "peer-transport/wire.h"
#include "peer-transport/tests/child_process.h"
#include "peer-transport/tests/peer_test_support.h"

namespace varn::peer_transport {
namespace cross_process_test {

using namespace std::chrono_literals;
using support::Bytes;
using support::Task;

using testing::Child;

// Runs the relay and the peers as child processes and the clients on this process's io context.
// startRelay() must come first, because peers and clients are given relayUrl.
class CrossProcessTest : public ::testing::Test {
 protected:
  boost::asio::io_context io;
  testing::TempDir dir;
  std::unique_ptr<Child> relay;
  std::string relayUrl;
  std::shared_ptr<ClientEndpoints> pool = std::make_shared<ClientEndpoints>(EndpointContext{io.get_executor(), nullptr});
  std::vector<std::shared_ptr<PeerClient>> clients;

  // Port 0 lets the system pick a free port, and the relay's first output line gives the resulting
  // URL. SSL_CERT_FILE is set afterwards, so peers started later inherit it and this process uses
  // the same certificate.
  void startRelay(const std::string& listen = "127.0.0.1:0") {
    relay = std::make_unique<Child>(std::vector<std::string>{
        VARN_PEER_RELAY_TOOL, "--listen", listen, "--identity", (dir.path() / "relay").string()});
    relayUrl = relay->readLine();
    ::setenv("SSL_CERT_FILE", (dir.path() / "relay" / "certificate.pem").c_str(), 1);
  }

  struct Peer {
    std::unique_ptr<Child> process;
    std::string id;
    std::string direct;
  };
  // The peer prints one line with its ID and its direct address, or "-" if it has none. Reading
  // that line also waits until the peer is up.
  Peer startPeer(bool relayOnly = false) {
    std::vector<std::string> arguments = {VARN_TEST_PEER, relayUrl};
    if (relayOnly) arguments.push_back(std::string(kRelayOnlySwitch));
    Peer peer;
    peer.process = std::make_unique<Child>(arguments);
    std::istringstream line(peer.process->readLine());
    line >> peer.id >> peer.direct;
    return peer;
  }

  std::shared_ptr<PeerClient> client(const Peer& peer, PathMode mode) {
    PeerAddress address{peer.id, relayUrl, {}};
    if (peer.direct != "-") address.direct.push_back(peer.direct);
    // Clients of one test get different 32-byte values: the first has 1 in each byte, the second
    // 2, and so on.
    auto made = testing::await(io, PeerClient::make(pool, Bytes(32, static_cast<std::uint8_t>(clients.size() + 1)),
                                                    address, mode));
    clients.push_back(made);
    return made;
  }

  void TearDown() override {
    // The relay is still held by the fixture here, while a Peer local to the test body is already
    // gone. Clients close before the pool they share is released, and the last drain lets the
    // remaining work finish.
    for (auto& c : clients) testing::await(io, c->close());
    clients.clear();
    pool.reset();
    testing::drain(io);
  }
};

TEST_F(CrossProcessTest, APeerInAnotherProcessAnswersDirectlyAndThroughTheRelay) {
  startRelay();
  Peer peer = startPeer();
  ASSERT_NE(peer.direct, "-");
  // The same exchange runs over both paths, and reply.path shows which one was really used, so a
  // silent fallback would fail the test.
  for (const auto& [mode, path] : {std::pair{PathMode::directOnly, "udp"}, std::pair{PathMode::relayOnly, "relay"}}) {
    auto c = client(peer, mode);
    const TransportReply reply = testing::await(io, c->request(Bytes(100'000, 3), 20'000));
    EXPECT_EQ(reply.bytes, Bytes(100'000, 3)) << path;
    EXPECT_EQ(reply.path, path);
    const DialResult dialled = testing::await(io, c->connect(20'000, support::systemClock()->monotonicNow()));
    auto connection = std::get<DialConnected>(dialled.outcome).connection;
    auto subscription = testing::await(io, connection->subscribe(Bytes{}, 20'000));
    // The test peer sends three one-byte items, 0 to 2, and then ends the subscription, which
    // shows as an empty result.
    for (std::uint8_t i = 0; i < 3; ++i) EXPECT_EQ(testing::await(io, subscription->next())->bytes, Bytes{i});
    EXPECT_FALSE(testing::await(io, subscription->next()));
    auto duplex = testing::await(io, connection->duplex(Bytes{}, 20'000));
    // The largest allowed payload comes back whole in one message; after finishSending() the
    // peer's side ends too.
    testing::await(io, duplex->send(Bytes(kMaxDuplexPayloadBytes, 8), 20'000));
    EXPECT_EQ(testing::await(io, duplex->next(20'000))->size(), kMaxDuplexPayloadBytes);
    testing::await(io, duplex->finishSending());
    EXPECT_FALSE(testing::await(io, duplex->next(20'000)));
  }
  peer.process->closeInput();
}

// Checks the switch from both sides: the peer announces no direct address, yet it still answers
// through the relay.
TEST_F(CrossProcessTest, AProcessStartedWithTheSwitchServesThroughTheRelayOnly) {
  startRelay();
  Peer peer = startPeer(true);
  EXPECT_EQ(peer.direct, "-") << "no direct address at all";
  auto c = client(peer, PathMode::relayOnly);
  EXPECT_EQ(testing::await(io, c->request(Bytes{5}, 20'000)).path, "relay");
}

TEST_F(CrossProcessTest, AKilledRelayIsReportedAndServesAgainWhenRestarted) {
  startRelay();
  // Cuts the port out of a URL that ends in a slash. For one ending in ":4433/" the colon is six
  // characters from the end, so 6 - 2 = 4 characters are taken.
  const std::string port = relayUrl.substr(relayUrl.rfind(':') + 1, relayUrl.size() - relayUrl.rfind(':') - 2);
  Peer peer = startPeer();
  auto c = client(peer, PathMode::relayOnly);
  EXPECT_EQ(testing::await(io, c->request(Bytes{1}, 20'000)).path, "relay");
  const RelayObservation up = testing::await(io, c->waitForRelayChange(std::nullopt));
  EXPECT_EQ(up.state, "connected");

  relay->kill();
  // Passing the earlier observation back makes this wait for a change from it.
  const RelayObservation down = testing::await(io, c->waitForRelayChange(up));
  EXPECT_EQ(down.state, "connectionError");
  EXPECT_EQ(down.failureCode, std::optional<std::string>("relayTransportError"));
  EXPECT_EQ(down.closedConnections, up.closedConnections + 1);
  // A relay-only client has no other path, so the request runs into its own short deadline.
  EXPECT_EQ(testing::awaitFailure(io, c->request(Bytes{2}, 500)), TransportError::Deadline);

  // The old port is used again because the peer and the client still hold the first URL. The
  // identity directory is the same as well, so the certificate they trust stays valid.
  startRelay("127.0.0.1:" + port);
  ASSERT_TRUE(testing::runUntil(io, [&] { return c->relayReadiness() == "connected"; }));
  EXPECT_EQ(testing::await(io, c->request(Bytes{3}, 20'000)).bytes, Bytes{3});
}

}  // namespace cross_process_test
}  // namespace varn::peer_transport
