// Requests between a peer server and its clients in one process: the paths,
// the size limits of replies, the handlers' failures and reports, admission
// and revocation, the server's limits and its time limits.

#include "peer-transport/tests/peer_fixture.h"

namespace varn::peer_transport {
namespace peer_request_test {

using namespace std::chrono_literals;
using support::Bytes;
using support::Task;
using testing::PeerFixture;
using testing::SetOnExit;

class PeerRequestTest : public PeerFixture {};

TEST_F(PeerRequestTest, RequestsReachTheServerDirectlyAndThroughTheRelay) {
  auto server = startServer();
  ASSERT_FALSE(run(server->relayReady(10'000)).empty());
  const struct {
    PathMode mode;
    const char* path;
  } cases[] = {{PathMode::directOnly, "udp"}, {PathMode::relayOnly, "relay"}};
  for (const auto& c : cases) {
    const SecretKey key = SecretKey::generate();
    auto client = makeClient(addressOf(*server), c.mode, key);
    const TransportReply reply = run(client->request(support::toBytes("ping"), 10'000));
    EXPECT_EQ(reply.bytes, support::toBytes("ping")) << c.path;
    EXPECT_EQ(reply.path, c.path);
    EXPECT_EQ(reply.firstPath, c.path);
    EXPECT_GT(reply.completedAtUnixMs, 1'600'000'000'000u);
    EXPECT_EQ(handler->peers.back(), key.endpointId().text()) << "the peer as the handshake proved it";
  }
  // Automatic mode races both paths and keeps whichever handshake is first.
  auto client = makeClient(addressOf(*server), PathMode::automatic, SecretKey::generate());
  const TransportReply reply = run(client->request(Bytes(1000, 1), 10'000));
  EXPECT_TRUE(reply.path == "udp" || reply.path == "relay") << reply.path;
  EXPECT_EQ(reply.bytes.size(), 1000u);
}

TEST_F(PeerRequestTest, RepliesUpToTheLimitArriveAndLargerOnesComeAsNoData) {
  handler->onHandle = [](std::string, Bytes request) -> Task<HandlerReply> {
    const auto size = static_cast<std::size_t>(std::stoul(support::toString(request)));
    co_return HandlerReply{Bytes(size, 0x5A), std::string("attempt")};
  };
  auto server = startServer();
  auto client = makeClient(*server);
  EXPECT_EQ(run(client->request(support::toBytes("2097152"), 20'000)).bytes.size(), kMaxReplyBytes);
  ASSERT_EQ(handler->timings.size(), 1u);
  EXPECT_EQ(failure(client->request(support::toBytes("2097153"), 20'000)), TransportError::Remote);
  // The server reports a write after QUIC took it; the client may have the
  // reply before that report is made.
  testing::settle(io);
  EXPECT_EQ(handler->timings.size(), 1u) << "no report for a reply that was not sent";
  const TransportReply empty = run(client->request(support::toBytes("0"), 20'000));
  EXPECT_TRUE(empty.bytes.empty());
  EXPECT_TRUE(until([&] { return handler->timings.size() == 2; }));
}

TEST_F(PeerRequestTest, AReportedReplyIsReportedOnceWithItsTimes) {
  handler->onHandle = [](std::string, Bytes request) -> Task<HandlerReply> {
    co_return HandlerReply{std::move(request), std::string("a-17")};
  };
  auto server = startServer();
  auto client = makeClient(*server);
  run(client->request(support::toBytes("x"), 10'000));
  ASSERT_TRUE(until([&] { return handler->timings.size() == 1; }));
  const ResponseWriteTiming& timing = handler->timings[0];
  EXPECT_EQ(timing.attemptId, "a-17");
  EXPECT_EQ(timing.outcome, "submitted");
  EXPECT_LE(timing.incomingAtUnixMs, timing.handshakeAtUnixMs);
  EXPECT_LE(timing.handshakeAtUnixMs, timing.startedAtUnixMs);
  // Without an attempt id nothing is reported.
  handler->onHandle = [](std::string, Bytes request) -> Task<HandlerReply> {
    co_return HandlerReply{std::move(request), std::nullopt};
  };
  run(client->request(support::toBytes("y"), 10'000));
  testing::settle(io);
  EXPECT_EQ(handler->timings.size(), 1u);
}

TEST_F(PeerRequestTest, HandlerFailuresReachTheClientAsNoDataOrABrokenStream) {
  auto server = startServer();
  auto client = makeClient(*server);
  handler->onHandle = [](std::string, Bytes) -> Task<HandlerReply> {
    support::raise(TransportError::Deadline);  // any case: the client sees no data
    co_return HandlerReply{};
  };
  EXPECT_EQ(failure(client->request(Bytes{1}, 10'000)), TransportError::Remote);
  handler->onHandle = [](std::string, Bytes) -> Task<HandlerReply> {
    throw std::runtime_error("not a transport error");  // a broken contract
    co_return HandlerReply{};
  };
  EXPECT_EQ(failure(client->request(Bytes{1}, 10'000)), TransportError::Connection);
  // The connection and the server go on.
  handler->onHandle = [](std::string, Bytes request) -> Task<HandlerReply> {
    co_return HandlerReply{std::move(request), std::nullopt};
  };
  EXPECT_EQ(run(client->request(Bytes{7}, 10'000)).bytes, Bytes{7});
  EXPECT_EQ(run(server->connectionCount()), 1u);
}

TEST_F(PeerRequestTest, OnlyTheAllowedPeerIsAdmitted) {
  const SecretKey allowed = SecretKey::generate();
  auto server = startServer(allowed.endpointId().text());
  auto stranger = makeClient(addressOf(*server), PathMode::directOnly, SecretKey::generate());
  auto refused = connect(stranger);
  EXPECT_EQ(run(refused->waitClosed()), "peerClose");
  EXPECT_EQ(refused->connection()->closeInfo(), (CloseInfo{CloseCause::peerApplicationClose, 1, "unauthorized peer"}));
  EXPECT_EQ(failure(stranger->request(Bytes{1}, 10'000)), TransportError::Connection);
  EXPECT_TRUE(handler->peers.empty());

  auto friendly = makeClient(addressOf(*server), PathMode::directOnly, allowed);
  EXPECT_EQ(run(friendly->request(Bytes{1}, 10'000)).bytes, Bytes{1});
  EXPECT_EQ(handler->peers, std::vector<std::string>{allowed.endpointId().text()});
}

TEST_F(PeerRequestTest, ARevokedPeerLosesItsConnectionsAndMayComeBack) {
  auto server = startServer();
  const SecretKey other = SecretKey::generate();
  auto revoked = makeClient(*server);
  auto kept = makeClient(addressOf(*server), PathMode::directOnly, other);
  auto connection = connect(revoked);
  auto keptConnection = connect(kept);
  ASSERT_TRUE(until([&] { return run(server->connectionCount()) == 2; }));

  EXPECT_EQ(failure(server->disconnectPeer("not an id")), TransportError::Configuration);
  run(server->disconnectPeer(SecretKey::generate().endpointId().text()));  // nobody: fine
  run(server->disconnectPeer(clientKey.endpointId().text()));
  EXPECT_EQ(run(connection->waitClosed()), "peerClose");
  EXPECT_EQ(connection->connection()->closeInfo()->reason, "pairing revoked");
  EXPECT_EQ(run(kept->request(Bytes{2}, 10'000)).bytes, Bytes{2});
  EXPECT_FALSE(keptConnection->connection()->closeInfo());
  // Revocation is not a ban: the next request dials again and is served.
  EXPECT_EQ(run(revoked->request(Bytes{3}, 10'000)).bytes, Bytes{3});
}

TEST_F(PeerRequestTest, ConnectionsArePerPeerAndInAllBounded) {
  ServerLimits limits;
  limits.maxConnectionsPerPeer = 2;
  limits.maxConnections = 3;
  auto server = startServer(std::nullopt, limits);
  // The same key dials three times (three clients): the oldest makes room.
  std::vector<std::shared_ptr<PeerConnection>> mine;
  for (int i = 0; i < 3; ++i) {
    auto client = makeClient(addressOf(*server), PathMode::directOnly, clientKey);
    mine.push_back(connect(client));
    ASSERT_TRUE(until([&] { return run(server->connectionCount()) == std::min<std::size_t>(i + 1, 2); }));
  }
  EXPECT_EQ(run(mine[0]->waitClosed()), "peerClose");
  EXPECT_EQ(mine[0]->connection()->closeInfo()->reason, "connection limit");
  EXPECT_FALSE(mine[2]->connection()->closeInfo());
  // One more peer fits, a second one no longer does.
  auto third = makeClient(addressOf(*server), PathMode::directOnly, SecretKey::generate());
  EXPECT_EQ(run(third->request(Bytes{1}, 10'000)).bytes, Bytes{1});
  auto fourth = makeClient(addressOf(*server), PathMode::directOnly, SecretKey::generate());
  auto refused = connect(fourth);
  EXPECT_EQ(run(refused->waitClosed()), "peerClose");
  EXPECT_EQ(refused->connection()->closeInfo()->reason, "connection limit");
}

// Peers that never paired used to fill every connection slot, and a paired
// phone found none. Connections no request of which the host granted have a
// share of their own now, the oldest of them making room for a newcomer.
TEST_F(PeerRequestTest, PeersNeverGrantedLeaveRoomForAPairedPhone) {
  const SecretKey phone = SecretKey::generate();
  handler->onHandle = [id = phone.endpointId().text()](std::string peer, Bytes request) -> Task<HandlerReply> {
    co_return HandlerReply{std::move(request), std::nullopt, peer == id};
  };
  auto server = startServer();
  const ServerLimits defaults;
  std::vector<std::shared_ptr<PeerConnection>> strangers;
  for (std::size_t i = 0; i < defaults.maxConnections; ++i) {
    strangers.push_back(connect(makeClient(addressOf(*server), PathMode::directOnly, SecretKey::generate())));
  }
  EXPECT_TRUE(until([&] { return run(server->connectionCount()) == defaults.maxUngrantedConnections; }));
  auto paired = makeClient(addressOf(*server), PathMode::directOnly, phone);
  EXPECT_EQ(run(paired->request(Bytes{1}, 10'000)).bytes, Bytes{1});
  // Granted, the phone's connection keeps its slot while strangers come.
  const auto kept = connect(paired);
  for (std::size_t i = 0; i < defaults.maxUngrantedConnections + 8; ++i) {
    strangers.push_back(connect(makeClient(addressOf(*server), PathMode::directOnly, SecretKey::generate())));
  }
  EXPECT_EQ(run(paired->request(Bytes{2}, 10'000)).bytes, Bytes{2});
  EXPECT_FALSE(kept->connection()->closeInfo());
  EXPECT_EQ(strangers.front()->connection()->closeInfo()->reason, "connection limit");
}

// A connection that gets no granted request within its time goes; a granted
// one stays.
TEST_F(PeerRequestTest, AConnectionNeverGrantedIsClosedAfterItsTime) {
  useManualClock();
  const SecretKey phone = SecretKey::generate();
  handler->onHandle = [id = phone.endpointId().text()](std::string peer, Bytes request) -> Task<HandlerReply> {
    co_return HandlerReply{std::move(request), std::nullopt, peer == id};
  };
  // Shorter than the connections' idle time, which the clock must not reach.
  ServerLimits limits;
  limits.ungrantedTime = 3s;
  auto server = startServer(std::nullopt, limits);
  auto stranger = makeClient(addressOf(*server), PathMode::directOnly, SecretKey::generate());
  const auto strangerConnection = connect(stranger);
  EXPECT_EQ(run(stranger->request(Bytes{1}, 10'000)).bytes, Bytes{1}) << "answered, not granted";
  auto paired = makeClient(addressOf(*server), PathMode::directOnly, phone);
  const auto pairedConnection = connect(paired);
  EXPECT_EQ(run(paired->request(Bytes{2}, 10'000)).bytes, Bytes{2});
  testing::advanceBy(io, *manual, 2'500ms, 100ms);
  EXPECT_FALSE(strangerConnection->connection()->closeInfo());
  testing::advanceBy(io, *manual, 1s, 100ms);
  EXPECT_EQ(run(strangerConnection->waitClosed()), "peerClose");
  EXPECT_EQ(strangerConnection->connection()->closeInfo()->reason, "connection limit");
  EXPECT_FALSE(pairedConnection->connection()->closeInfo());
  EXPECT_EQ(run(server->connectionCount()), 1u);
}

TEST_F(PeerRequestTest, RequestsBeyondTheBytesAwaitingDispatchAreDropped) {
  ServerLimits limits;
  limits.maxPendingRequestBytesPerConnection = 4'000;
  auto server = startServer(std::nullopt, limits);
  auto client = makeClient(*server);
  EXPECT_EQ(run(client->request(Bytes(3'000, 1), 10'000)).bytes.size(), 3'000u);
  EXPECT_EQ(failure(client->request(Bytes(5'000, 1), 10'000)), TransportError::Connection);
  EXPECT_EQ(run(client->request(Bytes(3'000, 1), 10'000)).bytes.size(), 3'000u);
}

TEST_F(PeerRequestTest, ARequestAnnouncingMoreThan16MiBIsRefusedAndTheConnectionGoesOn) {
  auto server = startServer();
  auto client = makeClient(*server);
  auto connection = connect(client)->connection();
  auto exchange = [&](std::uint64_t announced) -> Task<ReplyItem> {
    auto stream = co_await connection->open();
    Bytes frame;
    appendVarint(frame, announced);
    frame.push_back(0x00);  // the start of a Call
    co_await stream->write(std::move(frame));
    stream->finish();
    co_return co_await readReplyItem(*stream, false);
  };
  EXPECT_EQ(run(exchange(kMaxRequestFrameBytes + 1)).kind, ReplyItem::Kind::end);
  // A case index above 2: only that stream ends.
  const ReplyItem bad = run([&]() -> Task<ReplyItem> {
    auto stream = co_await connection->open();
    Bytes badCase = {0x02, 0x03, 0x00};
    co_await stream->write(std::move(badCase));
    stream->finish();
    co_return co_await readReplyItem(*stream, false);
  });
  EXPECT_EQ(bad.kind, ReplyItem::Kind::end);
  EXPECT_EQ(run(client->request(Bytes{9}, 10'000)).bytes, Bytes{9});
}

TEST_F(PeerRequestTest, ARequestOfExactly16MiBAsFramedIsRead) {
  // Moving 16 MiB takes seconds of CPU under the sanitizers; in virtual time
  // the server's 15 s for a request's arrival cannot run out on a busy machine.
  useManualClock();
  handler->onHandle = [](std::string, Bytes request) -> Task<HandlerReply> {
    co_return HandlerReply{support::toBytes(std::to_string(request.size())), std::nullopt};
  };
  auto server = startServer();
  auto client = makeClient(*server);
  // Case index (1 byte) and a 4-byte length leave this much for the request.
  const std::size_t largest = kMaxRequestFrameBytes - 1 - 4;
  ASSERT_EQ(frameWire(Request{Bytes(largest, 0)}).size(), 4 + kMaxRequestFrameBytes);
  EXPECT_EQ(support::toString(run(client->request(Bytes(largest, 1), 60'000)).bytes), std::to_string(largest));
  EXPECT_EQ(failure(client->request(Bytes(largest + 1, 1), 60'000)), TransportError::Connection);
}

TEST_F(PeerRequestTest, ADuplexRequestOverItsLimitIsClosedWithoutAHandlerCall) {
  duplexes = std::make_shared<testing::TestDuplexHandler>();
  auto calls = std::make_shared<int>(0);
  duplexes->onExchange = [calls](std::string, Bytes, std::shared_ptr<PeerDuplex>) -> Task<void> {
    ++*calls;
    co_return;
  };
  auto server = startServer();
  auto connection = connect(makeClient(*server))->connection();
  // The client refuses to send such a request; written by hand, the server
  // closes the duplex (its sending side reset, code 1).
  const StreamRead answer = run([&]() -> Task<StreamRead> {
    auto stream = co_await connection->open();
    Bytes frame = frameWire(DuplexRequest{Bytes(kMaxDuplexRequestBytes + 1, 1)});
    co_await stream->write(std::move(frame));
    co_return co_await stream->readSome(1);
  });
  ASSERT_TRUE(std::holds_alternative<StreamError>(answer));
  EXPECT_EQ(std::get<StreamError>(answer), (StreamError{StreamFailure::peerReset, kDuplexCloseCode}));
  EXPECT_EQ(*calls, 0);
  // One of exactly the limit reaches the handler.
  auto duplex = run(PeerConnection(connection, clock).duplex(Bytes(kMaxDuplexRequestBytes, 1), 10'000));
  ASSERT_TRUE(until([&] { return *calls == 1; }));
}

TEST_F(PeerRequestTest, AHandlerPastFifteenSecondsIsCancelledAndItsStreamGetsNoReply) {
  useManualClock();
  auto cancelled = std::make_shared<bool>(false);
  handler->onHandle = [this, cancelled](std::string, Bytes) -> Task<HandlerReply> {
    SetOnExit guard{cancelled};
    co_await clock->sleep(1h);
    co_return HandlerReply{};
  };
  auto server = startServer();
  auto client = makeClient(*server);
  auto pending = testing::start(io, client->request(Bytes{1}, 60'000));
  ASSERT_TRUE(until([&] { return !handler->peers.empty(); }));
  testing::advanceBy(io, *manual, 14'900ms, 100ms);
  EXPECT_FALSE(*cancelled);
  ASSERT_TRUE(until([&] { return *cancelled; }, 1s));
  wait(pending);
  EXPECT_EQ(testing::failureOf(pending), TransportError::Connection);
  EXPECT_TRUE(handler->timings.empty());
}

TEST_F(PeerRequestTest, AStreamWithoutARequestIsDroppedAfterFifteenSeconds) {
  useManualClock();
  auto server = startServer();
  auto client = makeClient(*server);
  auto connection = connect(client)->connection();
  auto silent = run(connection->open());
  run([&]() -> Task<void> {
    // The first byte of a length that never ends: the stream is open, and its
    // request never comes.
    Bytes opening = {0x80};
    co_await silent->write(std::move(opening));
  });
  auto ended = testing::start(io, silent->readSome(1));
  testing::advanceBy(io, *manual, 14'900ms, 100ms);
  EXPECT_FALSE(ended->done);
  wait(ended, 1s);
  ASSERT_TRUE(ended->done);
  EXPECT_TRUE(std::holds_alternative<StreamEnd>(*ended->value) || std::holds_alternative<StreamError>(*ended->value));
  // The connection goes on.
  EXPECT_EQ(run(PeerConnection(connection, clock).request(Bytes{5}, 10'000)).bytes, Bytes{5});
  EXPECT_FALSE(connection->quic().closeInfo());
}

TEST_F(PeerRequestTest, RelayReadyGivesTheDirectAddressesOrRunsOutOfTime) {
  auto server = startServer();
  const auto addresses = run(server->relayReady(10'000));
  const std::string loopback = addressOf(*server).direct.at(0);
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), loopback), addresses.end()) << loopback;
  // A relay-only server has none.
  serverKey = SecretKey::generate();
  auto relayOnly = startServer(std::nullopt, {}, {"kiv", std::string(kRelayOnlySwitch)});
  EXPECT_EQ(relayOnly->endpoint()->mode(), PathMode::relayOnly);
  EXPECT_TRUE(run(relayOnly->relayReady(10'000)).empty());
  // With the relay gone, nobody is online.
  relay->server().stop();
  serverKey = SecretKey::generate();
  auto offline = startServer();
  EXPECT_EQ(failure(offline->relayReady(0)), TransportError::Deadline);
}

TEST_F(PeerRequestTest, AClosedServerAcceptsNothingAndClosesAgainHarmlessly) {
  useManualClock();
  auto server = startServer();
  auto client = makeClient(*server);
  EXPECT_EQ(run(client->request(Bytes{1}, 10'000)).bytes, Bytes{1});
  run(server->close());
  run(server->close());
  EXPECT_EQ(run(server->waitForRelayChange(std::nullopt)).state, "closed");
  auto late = makeClient(addressOf(*server), PathMode::directOnly, SecretKey::generate());
  auto pending = testing::start(io, late->request(Bytes{1}, 2'000));
  testing::advanceBy(io, *manual, 1'990ms);
  EXPECT_FALSE(pending->done);
  wait(pending);
  EXPECT_EQ(testing::failureOf(pending), TransportError::Deadline);
}

}  // namespace peer_request_test
}  // namespace varn::peer_transport
