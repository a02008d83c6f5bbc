// The peer client: its checks, its dials and their reports, the connection it
// keeps, the shared endpoints, and the relay link as it dies and comes back.

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/udp.hpp>

#include "peer-transport/relay_trace.h"
#include "peer-transport/stream.h"
#include "peer-transport/tests/peer_fixture.h"

namespace varn::peer_transport {
namespace peer_client_test {

using namespace std::chrono_literals;
using support::Bytes;
using support::Task;
using testing::PeerFixture;

class PeerClientTest : public PeerFixture {
 protected:
  std::shared_ptr<PeerEndpoint> listener;
  std::vector<std::shared_ptr<Connection>> accepted;
  support::ScopedTask<void> accepting;

  // A bare endpoint that accepts connections and keeps them, to see how
  // clients close them.
  PeerAddress startListener() {
    EndpointOptions options;
    options.accept = true;
    listener = run(PeerEndpoint::bind(context(), Bytes(serverKey.bytes().begin(), serverKey.bytes().end()),
                                      relayUrl(relay->url()), PathMode::automatic, options));
    accepting = support::ScopedTask<void>(support::spawn(listener->executor(), [this]() -> Task<void> {
      for (;;) {
        auto connection = co_await listener->accept();
        if (!connection) co_return;
        accepted.push_back(connection);
      }
    }));
    PeerAddress address;
    address.endpointId = listener->id().text();
    address.relay = relay->url();
    address.direct = {PacketAddress::loopbackV4(listener->socketAddresses().at(0).port).text()};
    return address;
  }

  void TearDown() override {
    accepting = {};
    accepted.clear();
    if (listener) run(listener->close());
    PeerFixture::TearDown();
  }

  // One stream each way between the listener's side and the client's.
  void confirm(const std::shared_ptr<Connection>& server, const std::shared_ptr<PeerConnection>& client) {
    auto opened = testing::start(io, client->connection()->open());
    wait(opened);
    auto stream = *opened->value;
    Bytes hello = {1};
    run(stream->write(std::move(hello)));
    auto incoming = run(server->accept());
    ASSERT_TRUE(incoming);
    const ExactRead read = run(incoming->readExact(1));
    EXPECT_TRUE(read.complete);
  }

  DialResult dial(const std::shared_ptr<PeerClient>& client, std::uint64_t timeoutMs = 10'000) {
    return run(client->connect(timeoutMs, clock->monotonicNow()));
  }
};

TEST_F(PeerClientTest, ConstructionChecksTheAddressTheModeAndTheSecret) {
  const std::string id = serverKey.endpointId().text();
  const std::string url = relay->url();
  struct Case {
    const char* why;
    PeerAddress address;
    PathMode mode;
    std::size_t secretBytes = 32;
  };
  const Case refused[] = {
      {"an http relay", {id, "http://127.0.0.1:1/", {}}, PathMode::automatic},
      {"an unusable relay even when direct only", {id, "not a url", {"127.0.0.1:9"}}, PathMode::directOnly},
      {"an endpoint id of the wrong form", {id.substr(2), url, {}}, PathMode::automatic},
      {"a direct address without a port", {id, url, {"127.0.0.1"}}, PathMode::automatic},
      {"port 0", {id, url, {"127.0.0.1:0"}}, PathMode::directOnly},
      {"an unspecified address", {id, url, {"0.0.0.0:9"}}, PathMode::automatic},
      {"an unspecified IPv6 address", {id, url, {"[::]:9"}}, PathMode::automatic},
      {"a multicast address", {id, url, {"224.0.0.1:9"}}, PathMode::automatic},
      {"nothing to dial", {id, url, {}}, PathMode::directOnly},
      {"a short secret", {id, url, {}}, PathMode::automatic, 31},
      {"a long secret", {id, url, {}}, PathMode::automatic, 33},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(failure(PeerClient::make(pool, Bytes(c.secretBytes, 1), c.address, c.mode)),
              TransportError::Configuration)
        << c.why;
  }
  // Relay-only does not look at the direct addresses at all.
  auto client = run(PeerClient::make(pool, Bytes(32, 1), {id, url, {"garbage", "127.0.0.1:0"}}, PathMode::relayOnly));
  run(client->close());
}

TEST_F(PeerClientTest, ADialReportsHowItWentAndTheOpenConnectionIsReused) {
  auto server = startServer();
  auto client = makeClient(*server);
  const DialResult first = dial(client);
  ASSERT_TRUE(std::holds_alternative<DialConnected>(first.outcome));
  EXPECT_EQ(first.phase, DialPhase::quicHandshake);
  EXPECT_TRUE(first.quicStartMs);
  EXPECT_EQ(first.quicLostPackets, 0u);
  EXPECT_FALSE(first.relayOpenObservedMs || first.relayFirstSendObservedMs || first.relayRedialMs)
      << "a direct-only dial has no relay trace";
  EXPECT_GT(first.nativeCompletedAtUnixMs, 1'600'000'000'000u);

  const DialResult second = dial(client, 0);  // no time at all: the open connection needs none
  ASSERT_TRUE(std::holds_alternative<DialConnected>(second.outcome));
  EXPECT_EQ(second.phase, DialPhase::reusedConnection);
  EXPECT_FALSE(second.quicStartMs);
  EXPECT_FALSE(second.quicLostPackets);
  auto reused = std::get<DialConnected>(second.outcome).connection;
  EXPECT_EQ(reused->connection(), std::get<DialConnected>(first.outcome).connection->connection());

  // A retired connection is dialled anew, by a dial or by a request.
  reused->close();
  EXPECT_EQ(run(reused->waitClosed()), "localClose");
  const DialResult third = dial(client);
  EXPECT_EQ(third.phase, DialPhase::quicHandshake);
  std::get<DialConnected>(third.outcome).connection->close();
  const TransportReply reply = run(client->request(Bytes{1}, 10'000));
  EXPECT_EQ(reply.bytes, Bytes{1});
  EXPECT_EQ(reply.path, "udp");
  EXPECT_EQ(run(client->request(Bytes{2}, 10'000)).connectionMs, 0u) << "reused: no time obtaining it";
  EXPECT_EQ(client->relayReadiness(), "notSelected") << "a direct-only client has no relay";
}

TEST_F(PeerClientTest, ARelayDialNotesWhenRelayBytesWentOutAndCameBack) {
  auto server = startServer();
  ASSERT_FALSE(run(server->relayReady(10'000)).empty());
  auto client = makeClient(addressOf(*server), PathMode::relayOnly, clientKey);
  const DialResult result = dial(client);
  ASSERT_TRUE(std::holds_alternative<DialConnected>(result.outcome));
  EXPECT_TRUE(result.relayFirstSendObservedMs);
  EXPECT_TRUE(result.relayFirstReceiveObservedMs);
  EXPECT_LE(*result.relayFirstSendObservedMs, *result.relayFirstReceiveObservedMs);
  EXPECT_FALSE(result.relayRedialMs);
  EXPECT_GT(result.relayAtFinish.bytesSubmitted, result.relayAtStart.bytesSubmitted);
  EXPECT_GT(result.relayAtFinish.bytesReceived, result.relayAtStart.bytesReceived);
  EXPECT_EQ(client->relayReadiness(), "connected");
}

TEST_F(PeerClientTest, AClosedClientRefusesEverythingAndClosesItsConnection) {
  const PeerAddress address = startListener();
  auto client = makeClient(address, PathMode::directOnly, clientKey);
  auto connected = dial(client);
  ASSERT_TRUE(std::holds_alternative<DialConnected>(connected.outcome));
  ASSERT_TRUE(until([&] { return accepted.size() == 1; }));
  // Until the server has confirmed the handshake, QUIC carries an application
  // close as a bare transport error; a round trip confirms it.
  confirm(accepted[0], std::get<DialConnected>(connected.outcome).connection);
  auto waiting = testing::start(io, client->waitForRelayChange(client->endpoint()->relayObservation()));

  run(client->close());
  wait(waiting);
  EXPECT_EQ(waiting->value->state, "closed");
  ASSERT_TRUE(until([&] { return accepted[0]->closeInfo().has_value(); }));
  EXPECT_EQ(accepted[0]->closeInfo(), (CloseInfo{CloseCause::peerApplicationClose, 0, "peer client closed"}));
  EXPECT_EQ(client->relayReadiness(), "closed");
  EXPECT_EQ(failure(client->connect(10'000, clock->monotonicNow())), TransportError::Connection);
  EXPECT_EQ(failure(client->request(Bytes{1}, 10'000)), TransportError::Connection);
  EXPECT_EQ(run(client->waitForRelayChange(std::nullopt)).state, "closed");
  run(client->close());  // again: nothing more to do
  EXPECT_TRUE(client->endpoint()->isClosed()) << "its lease was the last";

  // A client let go without close() closes its connection all the same.
  auto dropped = makeClient(address, PathMode::directOnly, SecretKey::generate());
  auto droppedDial = dial(dropped);
  ASSERT_TRUE(until([&] { return accepted.size() == 2; }));
  confirm(accepted[1], std::get<DialConnected>(droppedDial.outcome).connection);
  droppedDial = {};
  clients.pop_back();
  dropped.reset();
  ASSERT_TRUE(until([&] { return accepted[1]->closeInfo().has_value(); }));
  EXPECT_EQ(accepted[1]->closeInfo()->reason, "peer client closed");
}

TEST_F(PeerClientTest, ARetiredConnectionTellsThePeerWhy) {
  const PeerAddress address = startListener();
  auto client = makeClient(address, PathMode::directOnly, clientKey);
  auto connected = dial(client);
  ASSERT_TRUE(std::holds_alternative<DialConnected>(connected.outcome));
  ASSERT_TRUE(until([&] { return accepted.size() == 1; }));
  auto connection = std::get<DialConnected>(connected.outcome).connection;
  confirm(accepted[0], connection);
  connection->close();
  ASSERT_TRUE(until([&] { return accepted[0]->closeInfo().has_value(); }));
  EXPECT_EQ(accepted[0]->closeInfo(), (CloseInfo{CloseCause::peerApplicationClose, 0, "peer connection retired"}));
}

TEST_F(PeerClientTest, StreamReadsHandOutWhatArrivedInOrderAndACancelledExactReadLeavesItsBytes) {
  const PeerAddress address = startListener();
  auto client = makeClient(address, PathMode::directOnly, clientKey);
  auto connected = dial(client);
  ASSERT_TRUE(std::holds_alternative<DialConnected>(connected.outcome));
  ASSERT_TRUE(until([&] { return accepted.size() == 1; }));
  auto connection = std::get<DialConnected>(connected.outcome).connection->connection();
  // No shifted or repeated piece of the pattern matches it.
  Bytes sent(200'000);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  const auto firstPart = static_cast<std::ptrdiff_t>(150'000);
  auto stream = run(connection->open());
  run(stream->write(Bytes(sent.begin(), sent.begin() + firstPart)));
  auto incoming = run(accepted[0]->accept());
  ASSERT_TRUE(incoming);
  Bytes received;
  auto append = [&received](const Bytes& bytes) { received.insert(received.end(), bytes.begin(), bytes.end()); };
  append(run(incoming->readExact(1)).bytes);
  // Once every byte sent is acknowledged, QUIC holds the rest of the first
  // part before the next reads ask for it.
  ASSERT_TRUE(until([&] { return connection->stats().bytesInFlight == 0; }));
  const StreamRead some = run(incoming->readSome(7));
  ASSERT_TRUE(std::holds_alternative<StreamData>(some));
  append(std::get<StreamData>(some).bytes);

  // An exact read of more than was sent takes in what is there, then waits
  // for QUIC; cancelled, it leaves every byte to the next read.
  boost::asio::cancellation_signal signal;
  bool ended = false;
  std::exception_ptr failed;
  boost::asio::co_spawn(io, incoming->readExact(sent.size()),
                        boost::asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr error, ExactRead) {
                          failed = error;
                          ended = true;
                        }));
  io.restart();
  io.poll();
  EXPECT_FALSE(ended);
  signal.emit(boost::asio::cancellation_type::terminal);
  ASSERT_TRUE(until([&] { return ended; }));
  EXPECT_TRUE(failed && support::isCancellation(failed));

  // The rest comes while QUIC still owes the cancelled read's request.
  run(stream->write(Bytes(sent.begin() + firstPart, sent.end())));
  stream->finish();
  const ExactRead rest = run(incoming->readExact(sent.size() - received.size()));
  EXPECT_TRUE(rest.complete);
  append(rest.bytes);
  EXPECT_TRUE(received == sent) << received.size() << " bytes read";
  EXPECT_TRUE(std::holds_alternative<StreamEnd>(run(incoming->readSome(1))));
}

TEST_F(PeerClientTest, ClientsOfOneKeyRelayAndModeShareOneEndpoint) {
  auto server = startServer();
  ASSERT_FALSE(run(server->relayReady(10'000)).empty());
  PeerAddress address = addressOf(*server);
  auto first = makeClient(address, PathMode::relayOnly, clientKey);
  const DialResult own = dial(first);
  EXPECT_TRUE(own.relayFirstSendObservedMs) << "alone on its endpoint, the dial traces the relay";
  // The same URL spelled otherwise names the same endpoint.
  address.relay = "HTTPS://" + relay->url().substr(8);
  auto second = makeClient(address, PathMode::relayOnly, clientKey);
  auto other = makeClient(address, PathMode::automatic, clientKey);
  EXPECT_EQ(first->endpoint(), second->endpoint());
  EXPECT_NE(first->endpoint(), other->endpoint());
  const DialResult shared = dial(second);
  ASSERT_TRUE(std::holds_alternative<DialConnected>(shared.outcome));
  EXPECT_FALSE(shared.relayOpenObservedMs || shared.relayFirstSendObservedMs || shared.relayFirstReceiveObservedMs)
      << "a shared endpoint's counters are not one dial's";
  EXPECT_FALSE(shared.relayAccessStages);

  auto endpoint = first->endpoint();
  run(first->close());
  EXPECT_FALSE(endpoint->isClosed());
  EXPECT_EQ(run(second->request(Bytes{3}, 10'000)).bytes, Bytes{3});
  EXPECT_EQ(second->relayReadiness(), "connected");
  EXPECT_EQ(first->relayReadiness(), "closed");
  run(second->close());
  EXPECT_TRUE(endpoint->isClosed());
  auto third = makeClient(address, PathMode::relayOnly, clientKey);
  EXPECT_NE(third->endpoint(), endpoint);
  EXPECT_EQ(run(third->request(Bytes{4}, 10'000)).bytes, Bytes{4});
}

TEST_F(PeerClientTest, ADialPastItsDeadlineSaysWhereItStood) {
  useManualClock();
  // A UDP socket that never answers.
  boost::asio::ip::udp::socket silent(io, boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  PeerAddress address{serverKey.endpointId().text(), relay->url(),
                      {PacketAddress::loopbackV4(silent.local_endpoint().port()).text()}};
  auto client = makeClient(address, PathMode::directOnly, clientKey);
  auto pending = testing::start(io, client->connect(2'000, clock->monotonicNow()));
  testing::advanceBy(io, *manual, 1'990ms);
  EXPECT_FALSE(pending->done);
  wait(pending);
  const DialResult& late = *pending->value;
  EXPECT_TRUE(std::holds_alternative<DialDeadlineExceeded>(late.outcome));
  EXPECT_EQ(late.phase, DialPhase::quicHandshake);
  EXPECT_EQ(late.nativeElapsedMs, 2'000u);
  EXPECT_FALSE(late.quicLostPackets);
  // With no time at all, a dial that would have to wait gives up at once.
  const DialResult none = dial(client, 0);
  EXPECT_TRUE(std::holds_alternative<DialDeadlineExceeded>(none.outcome));
  EXPECT_EQ(failure(client->request(Bytes{1}, 0)), TransportError::Deadline);
  // A close ends a dial that is waiting, at once.
  auto waiting = testing::start(io, client->connect(60'000, clock->monotonicNow()));
  testing::settle(io);
  auto closing = testing::start(io, client->close());
  wait(waiting);
  EXPECT_EQ(testing::failureOf(waiting), TransportError::Connection);
  wait(closing);
}

TEST_F(PeerClientTest, TheRelayLinkIsReportedAsItDiesAndComesBack) {
  useManualClock();
  auto server = startServer();
  ASSERT_FALSE(run(server->relayReady(10'000)).empty());
  auto client = makeClient(addressOf(*server), PathMode::relayOnly, clientKey);
  EXPECT_EQ(run(client->request(Bytes{1}, 10'000)).path, "relay");
  const RelayObservation up = run(client->waitForRelayChange(std::nullopt));
  EXPECT_EQ(up, (RelayObservation{"connected", std::nullopt, 1, 0, 0, std::nullopt}));
  auto changed = testing::start(io, client->waitForRelayChange(up));
  testing::settle(io);
  EXPECT_FALSE(changed->done) << "nothing changed yet";

  relay->server().stop();
  wait(changed);
  EXPECT_EQ(*changed->value, (RelayObservation{"connectionError", "relayTransportError", 1, 0, 1, std::nullopt}));
  // The first retry finds the relay still gone.
  const RelayObservation refused = run(client->waitForRelayChange(*changed->value));
  EXPECT_EQ(refused, (RelayObservation{"connectionError", "relayTcpRefused", 1, 1, 1, std::nullopt}));
  EXPECT_EQ(client->relayReadiness(), "connectionError");

  relay->server().start();
  ASSERT_TRUE(until([&] { return client->relayReadiness() == "connected"; }, 10s));
  EXPECT_EQ(client->endpoint()->relayObservation().openedConnections, 2u);
  // The QUIC connection lived on through the outage.
  EXPECT_EQ(run(client->request(Bytes{2}, 10'000)).bytes, Bytes{2});
  EXPECT_EQ(run(server->waitForRelayChange(std::nullopt)).state, "connected");
}

TEST_F(PeerClientTest, ARelayOnlyHandshakeThatHearsNothingIsRedialledOnce) {
  useManualClock();
  auto server = startServer();
  ASSERT_FALSE(run(server->relayReady(10'000)).empty());
  auto client = makeClient(addressOf(*server), PathMode::relayOnly, clientKey);
  ASSERT_TRUE(until([&] { return client->relayReadiness() == "connected"; }));
  relay::ServerFaults faults;
  faults.dropDatagrams = true;  // the relay link stays up, and nothing comes back
  relay->server().setFaults(faults);
  auto pending = testing::start(io, client->connect(3'600, clock->monotonicNow()));
  wait(pending, 10s);
  const DialResult& result = *pending->value;
  EXPECT_TRUE(std::holds_alternative<DialDeadlineExceeded>(result.outcome));
  ASSERT_TRUE(result.relayFirstSendObservedMs);
  EXPECT_FALSE(result.relayFirstReceiveObservedMs);
  ASSERT_TRUE(result.relayRedialMs);
  EXPECT_GE(*result.relayRedialMs, *result.relayFirstSendObservedMs + 1'500);
  EXPECT_LT(*result.relayRedialMs, *result.relayFirstSendObservedMs + 1'500 + 40);
  EXPECT_EQ(result.phase, DialPhase::quicHandshake);
}

TEST_F(PeerClientTest, TheAccessTraceMeasuresTheStagesOfARelayOnlyDial) {
  auto server = startServer();
  ASSERT_FALSE(run(server->relayReady(10'000)).empty());
  trace::setThreadListener(trace::accessListener(trace::processRing(true)));
  // The relay refuses the client's key at first, so its link opens on a later
  // attempt, inside the dial (the server's link stays up meanwhile).
  relay::ServerFaults refuse;
  refuse.deny = [key = clientKey.endpointId()](const EndpointId& id) {
    return id == key ? std::optional<std::string>("not yet") : std::nullopt;
  };
  relay->server().setFaults(refuse);
  auto client = makeClient(addressOf(*server), PathMode::relayOnly, clientKey);
  ASSERT_TRUE(until([&] { return client->endpoint()->relayCounters().failed == 1; }));
  relay->server().setFaults({});
  const DialResult result = dial(client);
  trace::setThreadListener(nullptr);
  ASSERT_TRUE(std::holds_alternative<DialConnected>(result.outcome));
  EXPECT_EQ(result.relayAtFinish.opened, result.relayAtStart.opened + 1);
  ASSERT_TRUE(result.relayAccessStages);
  const auto& stages = *result.relayAccessStages;
  EXPECT_LE(stages.dialStartMs + stages.beforeFirstTcpMs + stages.tcpConnectMs + stages.tlsMs + stages.upgradeMs +
                stages.relayAuthMs,
            result.nativeElapsedMs);
}

}  // namespace peer_client_test
}  // namespace varn::peer_transport
