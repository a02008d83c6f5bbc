/*
 * Turns coroutine calls into blocking ones: run and runVoid spawn a task, pump the io_context
 * until its completion handler fires, then return or rethrow. PeerSetup uses them step by step:
 * the relay's URL feeds the server, the server's key and ports feed the address the client dials,
 * and the dial yields the connection. Requests are echoed, while duplex streams end in a sink that
 * tallies their bytes. Work on the io_context advances only while someone pumps it, so later calls
 * need these helpers or a loop of their own.
 */
#pragma once
// What the peer benchmarks share: a task run to its end on an io_context
// driven by hand, and a relay, a peer server and a client of one path mode,
// connected (everything but the relay server on the caller's thread).

#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "peer-transport/client_endpoints.h"
#include "peer-transport/peer_client.h"
#include "peer-transport/peer_server.h"
#include "peer-transport/relay_server.h"
#include "support/clock.h"
#include "support/task.h"

namespace peer_bench_setup {

namespace asio = boost::asio;
using namespace varn::peer_transport;
using varn::support::Bytes;
using varn::support::Task;

template <class T>
T run(asio::io_context& io, Task<T> task) {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  // The handler captures locals by reference, which holds because the loop below does not leave
  // this frame until done is set.
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) value = std::move(v);
    done = true;
  });
  while (!done) {
    // A context that ran out of work stays stopped and run_one would then return at once without
    // running anything, so it is restarted before each step.
    io.restart();
    io.run_one();
  }
  // This must precede the dereference: after a failure value is still empty.
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

// Separate from run because a Task<void> completes with the exception pointer alone and there is
// no value to keep.
inline void runVoid(asio::io_context& io, Task<void> task) {
  bool done = false;
  std::exception_ptr error;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    error = e;
    done = true;
  });
  while (!done) {
    io.restart();
    io.run_one();
  }
  if (error) std::rethrow_exception(error);
}

struct EchoHandler : RequestHandler {
  // Its clients stand for paired phones: every request is granted.
  Task<HandlerReply> handle(std::string, Bytes request) override { co_return HandlerReply{std::move(request), {}, true}; }
  void responseWrite(const ResponseWriteTiming&) override {}
};

// Reads every frame to the end and counts the bytes.
struct SinkHandler : DuplexHandler {
  // Adds up over all streams this handler serves and is not reset here: two streams of 1,000 bytes
  // leave 2,000.
  std::uint64_t received = 0;
  Task<void> exchange(std::string, Bytes, std::shared_ptr<PeerDuplex> stream) override {
    for (;;) {
      auto frame = co_await stream->next(60'000);
      if (!frame) co_return;
      received += frame->size();
    }
  }
};

// A relay, a server and a client of the given mode, connected.
struct PeerSetup {
  // Declared first so that it is destroyed last, after the members whose work runs on it.
  asio::io_context io;
  std::filesystem::path certificate;
  std::unique_ptr<relay::RelayServer> relay;
  std::shared_ptr<ClientEndpoints> pool;
  std::shared_ptr<PeerServer> server;
  std::shared_ptr<PeerClient> client;
  std::shared_ptr<PeerConnection> connection;
  std::shared_ptr<SinkHandler> sink = std::make_shared<SinkHandler>();

  explicit PeerSetup(PathMode mode) {
    relay::ServerConfig config;
    config.tls = relay::makeSelfSignedIdentity({"127.0.0.1"});
    certificate = std::filesystem::temp_directory_path() / "peer-rpc-bench-relay.pem";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // SSL_CERT_FILE points to it.
    std::ofstream(certificate) << config.tls.certificatePem;
    ::setenv("SSL_CERT_FILE", certificate.c_str(), 1);
    relay = std::make_unique<relay::RelayServer>(config);
    const EndpointContext context{io.get_executor(), nullptr};
    pool = std::make_shared<ClientEndpoints>(context);
    const SecretKey serverKey = SecretKey::generate();
    PeerServerArguments arguments;
    arguments.secret = Bytes(serverKey.bytes().begin(), serverKey.bytes().end());
    arguments.relay = relay->url();
    arguments.handler = std::make_shared<EchoHandler>();
    arguments.duplexes = sink;
    server = run(io, PeerServer::start(context, arguments, {"bench"}));
    run(io, server->relayReady(30'000));
    PeerAddress address{serverKey.endpointId().text(), relay->url(), {}};
    // The ports are known only once the server has started. Each IPv4 socket keeps its port but is
    // offered under the loopback address; IPv6 sockets are skipped.
    for (const auto& socket : server->endpoint()->socketAddresses()) {
      if (!socket.v6) address.direct.push_back(PacketAddress::loopbackV4(socket.port).text());
    }
    const SecretKey clientKey = SecretKey::generate();
    client = run(io, PeerClient::make(pool, Bytes(clientKey.bytes().begin(), clientKey.bytes().end()), address, mode));
    DialResult dialled = run(io, client->connect(30'000, varn::support::systemClock()->monotonicNow()));
    // std::get throws if the dial ended in another outcome, so a constructed PeerSetup has a
    // connection.
    connection = std::get<DialConnected>(dialled.outcome).connection;
  }

  // The connection is released before its two ends close, and both closes need io and the relay,
  // which outlive this body as members.
  ~PeerSetup() {
    connection.reset();
    runVoid(io, client->close());
    runVoid(io, server->close());
    client.reset();
    server.reset();
    pool.reset();
    // Runs handlers that are already due, including those they post in turn, until a poll finds
    // none; it does not wait for pending timers.
    io.restart();
    while (io.poll() > 0) io.restart();
    std::filesystem::remove(certificate);
  }
};

}  // namespace peer_bench_setup
