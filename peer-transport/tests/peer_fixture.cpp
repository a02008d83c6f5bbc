/*
 * Runs a peer server, its clients and a relay on one io_context that the test thread itself
 * drives: an operation is started as a task, then until() runs the loop until the task reports
 * that it is done. Servers and clients made here are also kept in the fixture's lists, so TearDown
 * can close them while the loop still runs. The same code serves both kinds of time, chosen by
 * whether a manual clock is set.
 */
#include "peer-transport/tests/peer_fixture.h"

#include <algorithm>

namespace varn::peer_transport::testing {

void PeerFixture::SetUp() {
  relay = std::make_unique<TestRelay>(dir);
  pool = std::make_shared<ClientEndpoints>(context());
}

void PeerFixture::useManualClock() {
  manual = manualClock();
  // Assigned before the pool is rebuilt, because context() reads it; the pool from SetUp was given
  // the system clock.
  clock = manual;
  relay = std::make_unique<TestRelay>(dir, clock);
  pool = std::make_shared<ClientEndpoints>(context());
}

void PeerFixture::TearDown() {
  for (auto& client : clients) {
    auto outcome = start(io, client->close());
    until([&] { return outcome->done; }, std::chrono::seconds(10));
  }
  clients.clear();
  for (auto& server : servers) {
    auto outcome = start(io, server->close());
    until([&] { return outcome->done; }, std::chrono::seconds(10));
  }
  servers.clear();
  pool.reset();
  drain(io);
}

bool PeerFixture::until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // TearDown's 10 seconds, for example, become 120 here.
  if (!manual) return runUntil(io, done, std::max<std::chrono::milliseconds>(limit, std::chrono::minutes(2)));
  return advanceUntil(io, *manual, done, limit);
}

std::shared_ptr<PeerServer> PeerFixture::startServer(std::optional<std::string> allowedPeer, ServerLimits limits,
                                                     std::vector<std::string> arguments) {
  PeerServerArguments args;
  args.secret = Bytes(serverKey.bytes().begin(), serverKey.bytes().end());
  args.relay = relay->url();
  args.allowedPeer = std::move(allowedPeer);
  args.handler = handler;
  // Both pointers are read now, so a test must set them before it starts the server; null means no
  // such handler.
  args.subscriptions = subscriptions;
  args.duplexes = duplexes;
  auto server = run(PeerServer::start(context(), std::move(args), std::move(arguments), limits));
  servers.push_back(server);
  return server;
}

PeerAddress PeerFixture::addressOf(const PeerServer& server) {
  PeerAddress address;
  address.endpointId = server.endpoint()->id().text();
  address.relay = relay->url();
  for (const auto& socket : server.endpoint()->socketAddresses()) {
    if (!socket.v6) address.direct.push_back(PacketAddress::loopbackV4(socket.port).text());
  }
  return address;
}

std::shared_ptr<PeerClient> PeerFixture::makeClient(PeerAddress address, PathMode mode, const SecretKey& key) {
  auto client = run(PeerClient::make(pool, Bytes(key.bytes().begin(), key.bytes().end()), std::move(address), mode));
  clients.push_back(client);
  return client;
}

std::shared_ptr<PeerConnection> PeerFixture::connect(const std::shared_ptr<PeerClient>& client,
                                                     std::uint64_t timeoutMs) {
  DialResult result = run(client->connect(timeoutMs, clock->monotonicNow()));
  auto* connected = std::get_if<DialConnected>(&result.outcome);
  if (connected == nullptr) throw std::runtime_error("the dial did not connect");
  return connected->connection;
}

}  // namespace varn::peer_transport::testing
