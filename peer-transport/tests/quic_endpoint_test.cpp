#include "peer-transport/quic_endpoint.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "peer-transport/quic_stream.h"
#include "peer-transport/tests/quic_test_support.h"
#include "support/clock.h"
#include "support/error.h"
#include "support/tests/expect_raises.h"

namespace varn::peer_transport {
namespace quic_endpoint_test {

using namespace std::chrono_literals;
using testing::bytesOf;
using testing::MemoryPath;
using testing::pattern;
using testing::readAll;
using testing::runFor;
using testing::runUntil;
using testing::writeAll;

constexpr std::uint64_t kBadCertificate = 0x100 + 42;  // CRYPTO_ERROR carrying the TLS alert
// QUIC's least datagram size, which every path carries and an accepting
// side keeps to, and the largest a dialling side writes.
constexpr std::size_t kLeastDatagramBytes = 1200;
constexpr std::size_t kLargestDatagramBytes = 1452;

TransportSettings counting(TransportSettings settings) {
  settings.countLosses = true;
  return settings;
}

class QuicEndpointTest : public ::testing::Test {
 protected:
  // Declared first, destroyed last: everything below posts into it.
  boost::asio::io_context io;
  SecretKey serverKey = SecretKey::generate();
  SecretKey clientKey = SecretKey::generate();
  // Both ends count losses and notice a peer's STOP_SENDING at once.
  TransportSettings serverTransport = counting(TransportSettings{});
  TransportSettings clientTransport = counting(TransportSettings{});
  std::function<bool(const EndpointId&)> admit;
  // Set by tests of timeouts, which move time by hand.
  std::shared_ptr<support::ManualClock> clock;

  std::unique_ptr<QuicEndpoint> server;
  std::unique_ptr<QuicEndpoint> client;
  std::shared_ptr<PacketPath> serverPath;
  std::shared_ptr<PacketPath> clientPath;
  std::vector<std::shared_ptr<QuicConnection>> accepted;
  std::shared_ptr<QuicConnection> clientConnection;

  void TearDown() override {
    accepted.clear();
    clientConnection.reset();
    client.reset();
    server.reset();
    testing::drain(io);
  }

  std::unique_ptr<QuicEndpoint> endpoint(const SecretKey& key, TransportSettings transport,
                                         std::function<bool(const EndpointId&)> admitPeer = {}) {
    EndpointConfig config{key};
    config.transport = transport;
    config.admitPeer = std::move(admitPeer);
    config.clock = clock;
    return std::make_unique<QuicEndpoint>(io, std::move(config));
  }

  // A server and a client endpoint, each on its own loopback UDP socket; the
  // server keeps every connection it accepts in `accepted`.
  void startUdp() {
    server = endpoint(serverKey, serverTransport, admit);
    client = endpoint(clientKey, clientTransport);
    serverPath = server->bindUdp(PacketAddress::loopbackV4());
    clientPath = client->bindUdp(PacketAddress::loopbackV4());
    server->onIncoming([this](std::shared_ptr<QuicConnection> connection) { accepted.push_back(connection); });
  }

  // The same over linked in-memory paths.
  std::pair<std::shared_ptr<MemoryPath>, std::shared_ptr<MemoryPath>> startMemory() {
    server = endpoint(serverKey, serverTransport, admit);
    client = endpoint(clientKey, clientTransport);
    auto serverSide = std::make_shared<MemoryPath>(*server, *PacketAddress::parse("[fd00::1]:1"));
    auto clientSide = std::make_shared<MemoryPath>(*client, *PacketAddress::parse("[fd00::2]:1"));
    MemoryPath::link(serverSide, clientSide);
    server->addPath(serverSide);
    client->addPath(clientSide);
    serverPath = serverSide;
    clientPath = clientSide;
    server->onIncoming([this](std::shared_ptr<QuicConnection> connection) { accepted.push_back(connection); });
    return {serverSide, clientSide};
  }

  std::shared_ptr<QuicConnection> dial(const EndpointId& peer) {
    return client->connect(peer, clientPath, serverPath->localAddress());
  }

  // Dials the server and waits until both ends are established.
  void connect() {
    clientConnection = dial(server->id());
    ASSERT_TRUE(runUntil(io, [&] {
      return clientConnection->established() && accepted.size() == 1 && accepted[0]->established();
    }));
  }

  // The same on the manual clock.
  void connectInVirtualTime() {
    clientConnection = dial(server->id());
    ASSERT_TRUE(testing::advanceUntil(io, *clock, [&] {
      return clientConnection->established() && accepted.size() == 1 && accepted[0]->established();
    }));
  }

  std::shared_ptr<QuicStream> open(const std::shared_ptr<QuicConnection>& connection) {
    std::shared_ptr<QuicStream> stream;
    connection->openStream([&](OpenResult result) {
      ASSERT_TRUE(std::holds_alternative<std::shared_ptr<QuicStream>>(result));
      stream = std::get<std::shared_ptr<QuicStream>>(result);
    });
    EXPECT_TRUE(runUntil(io, [&] { return stream != nullptr; }));
    return stream;
  }

  // Collects the streams the peer opens on `connection`.
  std::shared_ptr<std::vector<std::shared_ptr<QuicStream>>> collectStreams(
      const std::shared_ptr<QuicConnection>& connection) {
    auto streams = std::make_shared<std::vector<std::shared_ptr<QuicStream>>>();
    connection->onIncomingStream([streams](std::shared_ptr<QuicStream> stream) { streams->push_back(stream); });
    return streams;
  }
};

TEST_F(QuicEndpointTest, HandshakeAuthenticatesBothEndsByTheirKeys) {
  startUdp();
  bool clientSawEstablished = false;
  clientConnection = dial(server->id());
  clientConnection->onEstablished([&] { clientSawEstablished = true; });
  EXPECT_FALSE(clientConnection->established());
  EXPECT_FALSE(clientConnection->remoteId());
  // A request made before the handshake completes waits for its keys.
  std::shared_ptr<testing::Sent> early;
  clientConnection->openStream([&](OpenResult result) {
    early = writeAll(std::get<std::shared_ptr<QuicStream>>(result), bytesOf("early"), 64);
  });
  ASSERT_TRUE(runUntil(io, [&] { return clientSawEstablished && accepted.size() == 1 && accepted[0]->established(); }));

  EXPECT_TRUE(clientConnection->isClient());
  EXPECT_FALSE(accepted[0]->isClient());
  EXPECT_EQ(clientConnection->remoteId(), server->id());
  EXPECT_EQ(accepted[0]->remoteId(), client->id());  // learned from the handshake alone
  const PathInfo path = clientConnection->path();
  EXPECT_EQ(path.kind, PathKind::udp);
  EXPECT_EQ(path.local, clientPath->localAddress());
  EXPECT_EQ(path.remote, serverPath->localAddress());
  EXPECT_EQ(accepted[0]->path().remote, clientPath->localAddress());
  EXPECT_GT(clientConnection->stats().datagramsSent, 0u);
  EXPECT_GT(clientConnection->stats().smoothedRtt.count(), 0);
  EXPECT_EQ(clientConnection->stats().lostPackets, 0u);
  EXPECT_FALSE(clientConnection->closeInfo());
  EXPECT_NE(clientConnection->stableId(), 0u);

  auto incoming = collectStreams(accepted[0]);
  ASSERT_TRUE(runUntil(io, [&] { return incoming->size() == 1; }));
  auto received = readAll(incoming->at(0));
  ASSERT_TRUE(runUntil(io, [&] { return received->done(); }));
  EXPECT_EQ(received->text(), "early");
}

TEST_F(QuicEndpointTest, AStreamCarriesARequestAndAReplyEachEndingCleanly) {
  startUdp();
  connect();
  auto incoming = collectStreams(accepted[0]);
  auto stream = open(clientConnection);
  std::optional<std::optional<StreamError>> clientSendEnd;
  stream->onSendEnded([&](std::optional<StreamError> result) { clientSendEnd = result; });
  auto sent = writeAll(stream, bytesOf("ping over QUIC"), 4);
  auto reply = readAll(stream);

  ASSERT_TRUE(runUntil(io, [&] { return incoming->size() == 1; }));
  auto serverStream = incoming->at(0);
  EXPECT_EQ(serverStream->id(), stream->id());
  EXPECT_FALSE(serverStream->locallyInitiated());
  auto request = readAll(serverStream);
  ASSERT_TRUE(runUntil(io, [&] { return request->done(); }));
  EXPECT_TRUE(request->ended());
  EXPECT_EQ(request->text(), "ping over QUIC");

  std::optional<std::optional<StreamError>> serverSendEnd;
  serverStream->onSendEnded([&](std::optional<StreamError> result) { serverSendEnd = result; });
  writeAll(serverStream, bytesOf("pong"), 1024);
  ASSERT_TRUE(runUntil(io, [&] { return reply->done() && clientSendEnd && serverSendEnd; }));
  EXPECT_TRUE(reply->ended());
  EXPECT_EQ(reply->text(), "pong");
  EXPECT_EQ(sent->completed, 14u);
  EXPECT_EQ(*clientSendEnd, std::nullopt);  // finished and delivered
  EXPECT_EQ(*serverSendEnd, std::nullopt);

  // The sending side is over: more bytes are refused.
  std::optional<StreamError> late;
  stream->write(bytesOf("late"), [&](std::optional<StreamError> error) { late = error; });
  ASSERT_TRUE(runUntil(io, [&] { return late.has_value(); }));
  EXPECT_EQ(late->failure, StreamFailure::finished);
}

TEST_F(QuicEndpointTest, AFinishedSideEndsCleanlyOnceDeliveredWhileThePeerStillSends) {
  startUdp();
  connect();
  auto incoming = collectStreams(accepted[0]);
  auto stream = open(clientConnection);
  stream->write(bytesOf("open-ended request"));  // the client's side stays open
  ASSERT_TRUE(runUntil(io, [&] { return incoming->size() == 1; }));
  auto serverStream = incoming->at(0);
  std::optional<std::optional<StreamError>> serverSendEnd;
  serverStream->onSendEnded([&](std::optional<StreamError> result) { serverSendEnd = result; });
  writeAll(serverStream, bytesOf("whole reply"), 64);
  auto reply = readAll(stream);
  ASSERT_TRUE(runUntil(io, [&] { return reply->done() && serverSendEnd; }));
  EXPECT_EQ(reply->text(), "whole reply");
  EXPECT_EQ(*serverSendEnd, std::nullopt);

  // A stop that arrives after the delivery changes nothing for the server.
  stream->stopSending(5);
  auto more = readAll(serverStream);
  stream->write(bytesOf(" and more"));
  stream->finish();
  ASSERT_TRUE(runUntil(io, [&] { return more->done(); }));
  EXPECT_EQ(more->text(), "open-ended request and more");
  EXPECT_TRUE(more->ended());
}

TEST_F(QuicEndpointTest, MebibytesFlowBothWaysAtOnceIntact) {
  startUdp();
  connect();
  auto incoming = collectStreams(accepted[0]);
  auto stream = open(clientConnection);
  const auto upload = pattern(6 * 1024 * 1024, 1);
  const auto download = pattern(5 * 1024 * 1024 + 123, 2);
  auto sentUp = writeAll(stream, upload, 256 * 1024);
  auto receivedDown = readAll(stream);
  ASSERT_TRUE(runUntil(io, [&] { return incoming->size() == 1; }));
  auto receivedUp = readAll(incoming->at(0));
  auto sentDown = writeAll(incoming->at(0), download, 100 * 1000);

  // Eleven mebibytes through a sanitized build on a loaded machine: the bound
  // catches a hang, never a slow run.
  ASSERT_TRUE(runUntil(io, [&] { return receivedUp->done() && receivedDown->done(); }, std::chrono::minutes(4)));
  EXPECT_TRUE(receivedUp->ended());
  EXPECT_TRUE(receivedDown->ended());
  EXPECT_TRUE(receivedUp->bytes == upload);
  EXPECT_TRUE(receivedDown->bytes == download);
  EXPECT_EQ(sentUp->completed, upload.size());
  EXPECT_EQ(sentDown->completed, download.size());
}

TEST_F(QuicEndpointTest, AReaderThatStopsReadingStopsTheWriterAtTheStreamWindow) {
  serverTransport.streamWindow = 64 * 1024;
  startUdp();
  connect();
  auto incoming = collectStreams(accepted[0]);
  auto stream = open(clientConnection);
  const auto bytes = pattern(2 * 1024 * 1024);
  auto sent = writeAll(stream, bytes, 16 * 1024);

  // Nobody reads on the server: QUIC takes exactly the credit the server gave.
  ASSERT_TRUE(runUntil(io, [&] { return sent->completed == serverTransport.streamWindow; }));

  runFor(io, 200ms);
  EXPECT_EQ(sent->completed, serverTransport.streamWindow);
  EXPECT_FALSE(sent->error);

  // Reading gives the credit back and the rest follows.
  ASSERT_EQ(incoming->size(), 1u);
  auto received = readAll(incoming->at(0));
  ASSERT_TRUE(runUntil(io, [&] { return received->done(); }));
  EXPECT_TRUE(received->ended());
  EXPECT_TRUE(received->bytes == bytes);
}

TEST_F(QuicEndpointTest, ResetEndsTheSendingSideWithItsCode) {
  startUdp();
  connect();
  auto incoming = collectStreams(accepted[0]);
  auto stream = open(clientConnection);
  std::optional<std::optional<StreamError>> sendEnd;
  stream->onSendEnded([&](std::optional<StreamError> result) { sendEnd = result; });
  writeAll(stream, bytesOf("partial"), 64, /*finish=*/false);
  ASSERT_TRUE(runUntil(io, [&] { return incoming->size() == 1; }));
  auto received = readAll(incoming->at(0));
  ASSERT_TRUE(runUntil(io, [&] { return received->bytes.size() == 7; }));

  // A write that QUIC has not taken yet fails with the reset.
  std::optional<StreamError> pending;
  stream->write(pattern(8 * 1024 * 1024), [&](std::optional<StreamError> error) { pending = error; });
  stream->reset(7);
  ASSERT_TRUE(runUntil(io, [&] { return received->done() && pending && sendEnd; }));
  EXPECT_EQ(received->error(), (StreamError{StreamFailure::peerReset, 7}));
  EXPECT_EQ(pending, (StreamError{StreamFailure::locallyReset, 7}));
  EXPECT_EQ(*sendEnd, (StreamError{StreamFailure::locallyReset, 7}));

  // The connection goes on: another stream still works.
  auto next = open(clientConnection);
  writeAll(next, bytesOf("after"), 64);
  ASSERT_TRUE(runUntil(io, [&] { return incoming->size() == 2; }));
  auto after = readAll(incoming->at(1));
  ASSERT_TRUE(runUntil(io, [&] { return after->done(); }));
  EXPECT_EQ(after->text(), "after");
}

TEST_F(QuicEndpointTest, StopSendingReachesAWriterThatIsIdleAndOneThatIsBusy) {
  startUdp();
  connect();
  auto incoming = collectStreams(accepted[0]);
  // Stream 1 has sent its request and waits; stream 2 keeps writing.
  auto idle = open(clientConnection);
  auto busy = open(clientConnection);
  std::optional<std::optional<StreamError>> idleEnd;
  idle->onSendEnded([&](std::optional<StreamError> result) { idleEnd = result; });
  writeAll(idle, bytesOf("request"), 64, /*finish=*/false);
  auto busySent = writeAll(busy, pattern(32 * 1024 * 1024), 64 * 1024, /*finish=*/false);
  ASSERT_TRUE(runUntil(io, [&] { return incoming->size() == 2 && busySent->completed > 0; }));

  auto idleReader = readAll(idle);
  for (auto& stream : *incoming) stream->stopSending(stream->id() == idle->id() ? 9 : 10);
  ASSERT_TRUE(runUntil(io, [&] { return idleEnd && busySent->error; }));
  EXPECT_EQ(*idleEnd, (StreamError{StreamFailure::peerStopped, 9}));
  EXPECT_EQ(busySent->error, (StreamError{StreamFailure::peerStopped, 10}));
  EXPECT_LT(busySent->completed, 32u * 1024 * 1024);

  // Stopping one direction leaves the other open: the server still replies.
  auto serverSide = incoming->at(0)->id() == idle->id() ? incoming->at(0) : incoming->at(1);
  writeAll(serverSide, bytesOf("still here"), 64);
  ASSERT_TRUE(runUntil(io, [&] { return idleReader->done(); }));
  EXPECT_EQ(idleReader->text(), "still here");
  EXPECT_TRUE(idleReader->ended());

  // The stopping side's own reads fail with its stop.
  auto stoppedReader = readAll(serverSide);
  ASSERT_TRUE(runUntil(io, [&] { return stoppedReader->done(); }));
  EXPECT_EQ(stoppedReader->error(), (StreamError{StreamFailure::locallyStopped, 9}));
}

TEST_F(QuicEndpointTest, ApplicationCloseCodeAndReasonReachThePeer) {
  startUdp();
  connect();
  auto incoming = collectStreams(accepted[0]);
  auto stream = open(clientConnection);
  writeAll(stream, bytesOf("hello"), 64, /*finish=*/false);
  auto clientReads = readAll(stream);
  ASSERT_TRUE(runUntil(io, [&] { return incoming->size() == 1; }));
  std::optional<CloseInfo> seenByClient;
  clientConnection->onClosed([&](const CloseInfo& info) { seenByClient = info; });

  accepted[0]->close(1, "pairing revoked");
  ASSERT_TRUE(runUntil(io, [&] { return seenByClient && clientReads->done(); }));
  EXPECT_EQ(*seenByClient, (CloseInfo{CloseCause::peerApplicationClose, 1, "pairing revoked"}));
  EXPECT_EQ(clientConnection->closeInfo(), seenByClient);
  EXPECT_EQ(accepted[0]->closeInfo(), (CloseInfo{CloseCause::localClose, 1, "pairing revoked"}));
  EXPECT_EQ(clientReads->error(), (StreamError{StreamFailure::connectionClosed, 0}));

  // Both ends refuse new work and report the end to late listeners at once.
  std::optional<OpenResult> late;
  clientConnection->openStream([&](OpenResult result) { late = std::move(result); });
  std::optional<CloseInfo> lateClose;
  accepted[0]->onClosed([&](const CloseInfo& info) { lateClose = info; });
  ASSERT_TRUE(runUntil(io, [&] { return late && lateClose; }));
  EXPECT_EQ(std::get<QuicError>(*late), QuicError::connectionClosed);
  EXPECT_EQ(lateClose->cause, CloseCause::localClose);
  // Both ends let go of the connection after the closing period.
  ASSERT_TRUE(runUntil(io, [&] { return server->connectionCount() == 0 && client->connectionCount() == 0; }));
}

TEST_F(QuicEndpointTest, ACloseAsSoonAsTheHandshakeCompletesReachesTheClientWithItsReason) {
  server = endpoint(serverKey, serverTransport);
  client = endpoint(clientKey, clientTransport);
  serverPath = server->bindUdp(PacketAddress::loopbackV4());
  clientPath = client->bindUdp(PacketAddress::loopbackV4());
  // The server learns who the client is and turns it away at once.
  server->onIncoming([this](std::shared_ptr<QuicConnection> connection) {
    accepted.push_back(connection);
    connection->onEstablished([connection] { connection->close(1, "unauthorized peer"); });
  });
  clientConnection = dial(server->id());
  ASSERT_TRUE(runUntil(io, [&] { return clientConnection->closeInfo().has_value(); }));
  EXPECT_EQ(clientConnection->closeInfo(), (CloseInfo{CloseCause::peerApplicationClose, 1, "unauthorized peer"}));
}

TEST_F(QuicEndpointTest, AServerAdmitsOnlyTheKeysItsCheckAllows) {
  const SecretKey allowed = SecretKey::generate();
  admit = [&](const EndpointId& id) { return id == allowed.endpointId(); };
  startUdp();  // the client endpoint's key is not the allowed one
  clientConnection = dial(server->id());
  std::optional<CloseInfo> refused;
  clientConnection->onClosed([&](const CloseInfo& info) { refused = info; });
  ASSERT_TRUE(runUntil(io, [&] { return refused && accepted.size() == 1 && accepted[0]->closeInfo(); }));
  EXPECT_EQ(refused->cause, CloseCause::peerTransportClose);
  EXPECT_EQ(refused->code, kBadCertificate);
  EXPECT_EQ(accepted[0]->closeInfo(), (CloseInfo{CloseCause::peerRejected, kBadCertificate, ""}));
  EXPECT_FALSE(accepted[0]->established());
  EXPECT_FALSE(accepted[0]->remoteId());

  // The allowed key gets in over the same server.
  auto allowedClient = endpoint(allowed, clientTransport);
  auto path = allowedClient->bindUdp(PacketAddress::loopbackV4());
  auto connection = allowedClient->connect(server->id(), path, serverPath->localAddress());
  ASSERT_TRUE(runUntil(io, [&] { return accepted.size() == 2 && accepted[1]->established(); }));
  EXPECT_EQ(accepted[1]->remoteId(), allowed.endpointId());
  connection.reset();
  allowedClient.reset();
}

TEST_F(QuicEndpointTest, AClientRefusesAServerThatCannotProveTheDialledKey) {
  startUdp();
  clientConnection = dial(SecretKey::generate().endpointId());  // someone else's id at the server's address
  ASSERT_TRUE(runUntil(io, [&] { return clientConnection->closeInfo() && accepted.size() == 1 &&
                                        accepted[0]->closeInfo(); }));
  EXPECT_EQ(clientConnection->closeInfo(), (CloseInfo{CloseCause::peerRejected, kBadCertificate, ""}));
  EXPECT_FALSE(clientConnection->established());
  EXPECT_EQ(accepted[0]->closeInfo()->cause, CloseCause::peerTransportClose);
  EXPECT_EQ(accepted[0]->closeInfo()->code, kBadCertificate);
}

TEST_F(QuicEndpointTest, IdleConnectionsEndUnlessKeptAlive) {
  clock = testing::manualClock();
  serverTransport.idleTimeout = clientTransport.idleTimeout = 10s;
  startUdp();
  connectInVirtualTime();
  testing::advanceBy(io, *clock, 9900ms);
  EXPECT_FALSE(clientConnection->closeInfo());
  EXPECT_FALSE(accepted[0]->closeInfo());
  ASSERT_TRUE(testing::advanceUntil(io, *clock, [&] { return clientConnection->closeInfo() && accepted[0]->closeInfo(); },
                                    1s, 10ms));
  EXPECT_EQ(clientConnection->closeInfo()->cause, CloseCause::idleTimeout);
  EXPECT_EQ(accepted[0]->closeInfo()->cause, CloseCause::idleTimeout);
  EXPECT_TRUE(testing::advanceUntil(
      io, *clock, [&] { return client->connectionCount() == 0 && server->connectionCount() == 0; }, 5s, 10ms));

  // With keep-alive probes inside the timeout (the relay-only figures), a
  // minute of silence is not idleness.
  accepted.clear();
  clientTransport = counting(relayOnlyTransport());
  client = endpoint(clientKey, clientTransport);
  clientPath = client->bindUdp(PacketAddress::loopbackV4());
  connectInVirtualTime();
  testing::advanceBy(io, *clock, 60s, 50ms);
  EXPECT_FALSE(clientConnection->closeInfo());
  EXPECT_FALSE(accepted[0]->closeInfo());
}

TEST_F(QuicEndpointTest, AKeepAliveProbesAtItsIntervalAndOneSwitchedOffSendsNothing) {
  clock = testing::manualClock();
  startUdp();
  connectInVirtualTime();
  testing::advanceBy(io, *clock, 1s);  // the handshake's last acknowledgements
  clientConnection->setKeepAlive(1s);
  const std::uint64_t before = clientConnection->stats().datagramsSent;
  testing::advanceBy(io, *clock, 10s);
  const std::uint64_t probes = clientConnection->stats().datagramsSent - before;
  EXPECT_GE(probes, 5u) << "a probe about every second of silence";
  EXPECT_LE(probes, 20u);

  // Off, ten quiet seconds send nothing at all (no probe after every datagram).
  clientConnection->setKeepAlive(0ms);
  testing::advanceBy(io, *clock, 1s);
  const std::uint64_t off = clientConnection->stats().datagramsSent;
  testing::advanceBy(io, *clock, 10s);
  EXPECT_EQ(clientConnection->stats().datagramsSent, off);
  EXPECT_FALSE(clientConnection->closeInfo());
}

TEST_F(QuicEndpointTest, AHandshakeNobodyAnswersTimesOut) {
  clock = testing::manualClock();
  startUdp();
  server->close();  // its socket is gone: the client's packets go nowhere
  clientConnection = client->connect(server->id(), clientPath, serverPath->localAddress());
  testing::advanceBy(io, *clock, 14900ms, 100ms);
  EXPECT_FALSE(clientConnection->closeInfo());
  ASSERT_TRUE(testing::advanceUntil(io, *clock, [&] { return clientConnection->closeInfo().has_value(); }, 1s, 10ms));
  EXPECT_EQ(clientConnection->closeInfo()->cause, CloseCause::handshakeTimeout);
  EXPECT_FALSE(clientConnection->established());
}

TEST_F(QuicEndpointTest, LostDatagramsAreRecoveredAndCounted) {
  auto [serverSide, clientSide] = startMemory();
  connect();
  EXPECT_EQ(clientConnection->path().kind, PathKind::relay);
  EXPECT_EQ(clientConnection->path().remote, serverSide->localAddress());
  auto incoming = collectStreams(accepted[0]);
  // Every 17th datagram the client sends from now on is lost.
  clientSide->lose = [start = clientSide->sent](std::size_t index, std::span<const std::uint8_t>) {
    return index > start && index % 17 == 0;
  };
  auto stream = open(clientConnection);
  const auto bytes = pattern(1024 * 1024, 3);
  writeAll(stream, bytes, 64 * 1024);
  ASSERT_TRUE(runUntil(io, [&] { return incoming->size() == 1; }));
  auto received = readAll(incoming->at(0));
  ASSERT_TRUE(runUntil(io, [&] { return received->done(); }));
  EXPECT_TRUE(received->ended());
  EXPECT_TRUE(received->bytes == bytes);
  EXPECT_GT(clientSide->lost, 0u);
  EXPECT_GT(clientConnection->stats().lostPackets, 0u);
  EXPECT_LE(clientConnection->stats().lostPackets, clientSide->lost + 8);  // spurious losses stay few
}

// The dialling side probes the path for larger datagrams and then fills
// them; the accepting side stays at QUIC's least (see startServer).
TEST_F(QuicEndpointTest, TheDiallingSideMovesBulkInTheLargestDatagramsThePathCarries) {
  auto [serverSide, clientSide] = startMemory();
  // The paths outlive the test's body (their close packets leave later).
  struct Sizes {
    std::size_t clientLarge = 0;
    std::size_t clientLargest = 0;
    std::size_t serverLargest = 0;
  };
  auto sizes = std::make_shared<Sizes>();
  clientSide->lose = [sizes](std::size_t, std::span<const std::uint8_t> datagram) {
    sizes->clientLargest = std::max(sizes->clientLargest, datagram.size());
    if (datagram.size() > kLeastDatagramBytes) ++sizes->clientLarge;
    return false;
  };
  serverSide->lose = [sizes](std::size_t, std::span<const std::uint8_t> datagram) {
    sizes->serverLargest = std::max(sizes->serverLargest, datagram.size());
    return false;
  };
  connect();
  auto incoming = collectStreams(accepted[0]);
  auto stream = open(clientConnection);
  const auto bytes = pattern(512 * 1024, 4);
  writeAll(stream, bytes, 64 * 1024);
  ASSERT_TRUE(runUntil(io, [&] { return incoming->size() == 1; }));
  auto received = readAll(incoming->at(0));
  ASSERT_TRUE(runUntil(io, [&] { return received->done(); }));
  EXPECT_TRUE(received->bytes == bytes);
  EXPECT_LE(sizes->clientLargest, kLargestDatagramBytes);
  // Most of half a mebibyte rides in datagrams above the least size, not
  // just a probe or two.
  EXPECT_GT(sizes->clientLarge, bytes.size() / kLargestDatagramBytes / 2);
  EXPECT_LE(sizes->serverLargest, kLeastDatagramBytes);
}

TEST_F(QuicEndpointTest, GarbageDatagramsAreIgnored) {
  auto [serverSide, clientSide] = startMemory();
  connect();
  // A real datagram of the connection, kept to be replayed with a damaged body.
  auto real = std::make_shared<std::vector<std::uint8_t>>();
  clientSide->lose = [real](std::size_t, std::span<const std::uint8_t> datagram) {
    if (real->empty()) real->assign(datagram.begin(), datagram.end());
    return false;
  };
  auto incoming = collectStreams(accepted[0]);
  auto stream = open(clientConnection);
  stream->write(bytesOf("before"));
  ASSERT_TRUE(runUntil(io, [&] { return !real->empty() && incoming->size() == 1; }));
  auto damaged = *real;
  damaged.back() ^= 0x01;  // its authentication tag no longer matches

  const std::vector<std::vector<std::uint8_t>> garbage = {
      {},
      {0x00},
      {0xc0, 0x00, 0x00, 0x00, 0x01},          // a long header cut short
      std::vector<std::uint8_t>(1200, 0xc3),  // an "Initial" of nonsense
      std::vector<std::uint8_t>(40, 0x40),    // a short header for no connection
      pattern(1500, 9),
      damaged,
      *real,  // a replay
  };
  for (const auto& datagram : garbage) serverSide->inject(datagram);
  writeAll(stream, bytesOf(" and after"), 64);
  auto received = readAll(incoming->at(0));
  ASSERT_TRUE(runUntil(io, [&] { return received->done(); }));
  EXPECT_EQ(received->text(), "before and after");
  EXPECT_FALSE(accepted[0]->closeInfo());
  EXPECT_EQ(accepted.size(), 1u);
}

TEST_F(QuicEndpointTest, StreamsBeyondThePeersLimitWaitForEarlierOnesToClose) {
  serverTransport.maxIncomingStreams = 2;
  startUdp();
  connect();
  // The server echoes every stream and finishes it.
  std::vector<std::shared_ptr<QuicStream>> serverStreams;
  accepted[0]->onIncomingStream([&](std::shared_ptr<QuicStream> stream) {
    serverStreams.push_back(stream);
    stream->read(1024, [stream](StreamRead result) {
      if (auto* data = std::get_if<StreamData>(&result)) stream->write(data->bytes);
      stream->finish();
    });
  });
  constexpr int kStreams = 7;
  std::vector<std::shared_ptr<testing::Received>> replies;
  for (int i = 0; i < kStreams; ++i) {
    clientConnection->openStream([&, i](OpenResult result) {
      auto stream = std::get<std::shared_ptr<QuicStream>>(result);
      writeAll(stream, bytesOf("stream " + std::to_string(i)), 64);
      replies.push_back(readAll(stream));
    });
  }
  ASSERT_TRUE(runUntil(io, [&] {
    return replies.size() == kStreams &&
           std::all_of(replies.begin(), replies.end(), [](const auto& r) { return r->done(); });
  }));
  std::set<std::string> texts;
  for (const auto& reply : replies) {
    EXPECT_TRUE(reply->ended());
    texts.insert(reply->text());
  }
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(kStreams));
}

TEST_F(QuicEndpointTest, DroppingTheLastHandlesFinishesStreamsAndClosesTheConnection) {
  startUdp();
  connect();
  auto incoming = collectStreams(accepted[0]);
  {
    auto stream = open(clientConnection);
    stream->write(bytesOf("last words"));
  }  // the stream's last handle: its sending side is finished
  ASSERT_TRUE(runUntil(io, [&] { return incoming->size() == 1; }));
  auto received = readAll(incoming->at(0));
  ASSERT_TRUE(runUntil(io, [&] { return received->done(); }));
  EXPECT_TRUE(received->ended());
  EXPECT_EQ(received->text(), "last words");

  std::optional<CloseInfo> seen;
  accepted[0]->onClosed([&](const CloseInfo& info) { seen = info; });
  incoming->clear();
  clientConnection.reset();  // the connection's last handle
  ASSERT_TRUE(runUntil(io, [&] { return seen.has_value(); }));
  EXPECT_EQ(*seen, (CloseInfo{CloseCause::peerApplicationClose, 0, ""}));
}

TEST_F(QuicEndpointTest, ClosingTheEndpointClosesItsConnectionsAndRefusesMore) {
  startUdp();
  connect();
  std::optional<CloseInfo> seen;
  clientConnection->onClosed([&](const CloseInfo& info) { seen = info; });
  server->close(3, "shutting down");
  EXPECT_TRUE(server->isClosed());
  EXPECT_EQ(server->connectionCount(), 0u);
  EXPECT_EQ(accepted[0]->closeInfo(), (CloseInfo{CloseCause::localClose, 3, "shutting down"}));
  ASSERT_TRUE(runUntil(io, [&] { return seen.has_value(); }));
  EXPECT_EQ(*seen, (CloseInfo{CloseCause::peerApplicationClose, 3, "shutting down"}));

  ASSERT_RAISES(QuicError::endpointClosed, {
    server->connect(client->id(), serverPath, clientPath->localAddress());
  }) << "connect after close";
  server->close();  // again: nothing more happens
}

TEST_F(QuicEndpointTest, RefusesUnusableSettingsAndForeignPaths) {
  struct Case {
    const char* why;
    std::function<void(EndpointConfig&)> spoil;
  };
  const Case cases[] = {
      {"empty protocol id", [](EndpointConfig& c) { c.applicationProtocol.clear(); }},
      {"protocol id over 255 bytes", [](EndpointConfig& c) { c.applicationProtocol.assign(256, 'x'); }},
      {"no stream window", [](EndpointConfig& c) { c.transport.streamWindow = 0; }},
      {"window above its maximum", [](EndpointConfig& c) { c.transport.connectionWindow = c.transport.maxConnectionWindow + 1; }},
      {"no handshake time", [](EndpointConfig& c) { c.transport.handshakeTimeout = 0ms; }},
      {"no connections", [](EndpointConfig& c) { c.maxConnections = 0; }},
  };
  for (const auto& c : cases) {
    EndpointConfig config{serverKey};
    c.spoil(config);
    EXPECT_RAISES(QuicError::invalidConfiguration, QuicEndpoint endpoint(io, config)) << c.why;
  }

  startUdp();
  EXPECT_RAISES(QuicError::invalidConfiguration, {
    client->connect(server->id(), serverPath, serverPath->localAddress());
  }) << "a path of another endpoint";
  EXPECT_RAISES(QuicError::bindFailed, {
    auto taken = serverPath->localAddress();
    client->bindUdp(taken);
  }) << "a port in use";
}

// A client that a NAT moves to a new address and, while the server is still
// proving that address with full-size probes, back to the old one: the
// server goes back to the old path and the stream carries on. (ngtcp2 0.12
// aborts the process here when the server runs path MTU discovery then.)
TEST_F(QuicEndpointTest, AServerFollowsAClientBackToItsOldAddressWhileStillProvingTheNewOne) {
  const PacketAddress first = *PacketAddress::parse("192.0.2.10:4000");
  const PacketAddress second = *PacketAddress::parse("198.51.100.20:5000");
  auto [serverSide, clientSide] = startMemory();
  clientSide->seenAs = first;
  connect();
  auto streams = collectStreams(accepted[0]);
  auto stream = open(clientConnection);
  stream->write(bytesOf("before"));
  stream->flush();
  ASSERT_TRUE(runUntil(io, [&] { return streams->size() == 1; }));
  auto received = readAll((*streams)[0]);
  runFor(io, 200ms);  // the first path settles (its MTU found)

  std::vector<PathEvent> events;
  accepted[0]->onPathEvent([&](const PathEvent& event) { events.push_back(event); });
  // One small datagram from the new address: the server proves the address
  // with a challenge cut short by what it may send there unproven, then
  // again at full size; the full-size datagrams get lost.
  clientSide->seenAs = second;
  serverSide->lose = [](std::size_t, std::span<const std::uint8_t> datagram) { return datagram.size() >= 1200; };
  stream->write(bytesOf("moved"));
  stream->flush();
  ASSERT_TRUE(runUntil(io, [&] { return !events.empty(); }));
  EXPECT_TRUE(events[0].validated);
  EXPECT_EQ(accepted[0]->path().remote, second);

  // Back at the old address before the second proof is done.
  clientSide->seenAs = first;
  stream->write(bytesOf("back"));
  stream->finish();
  stream->flush();
  ASSERT_TRUE(runUntil(io, [&] { return received->done(); }));
  EXPECT_TRUE(received->ended());
  EXPECT_EQ(received->text(), "beforemovedback");
  EXPECT_EQ(accepted[0]->path().remote, first);
  EXPECT_FALSE(accepted[0]->closeInfo());
}

TEST(RelayOnlyTransport, KeepsAliveEveryThreeSecondsAndIdlesOutAfterTen) {
  const TransportSettings settings = relayOnlyTransport();
  EXPECT_EQ(settings.keepAlive, 3s);
  EXPECT_EQ(settings.idleTimeout, 10s);
}

}  // namespace quic_endpoint_test
}  // namespace varn::peer_transport
