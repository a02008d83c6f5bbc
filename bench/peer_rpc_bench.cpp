// The peer layer against plain sockets on loopback: the round trip of a small
// request, and the throughput of a duplex exchange, directly and through the
// relay, beside a UDP echo and a TCP echo (and a TCP stream). Everything but
// the relay server runs on one thread, except the requests through the
// bindings, which the library's runtime carries.
//
// Each peer benchmark measures its floor in the same run (peer_floors.h) and
// reports the ratio: x_udp_echo, the round trip in UDP echoes of the same
// size (the aim: at most 3), with the datagrams one request takes in both
// directions; x_crypto_floor, the duplex throughput as a part of what one
// thread seals and opens with AES-256-GCM in datagram-sized pieces (the aim:
// at least 0.3).
//
// Requests (and a duplex's frames) go out from one task that awaits each, as
// a caller on the event loop does, so the loop's turns measured are the
// transport's, not the harness's.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <limits>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "peer-bindings/irpc_client.h"
#include "peer-bindings/irpc_server.h"
#include "peer-transport/wire.h"
#include "peer_bench_setup.h"
#include "peer_floors.h"
#include "support/task_handle.h"

namespace peer_rpc_bench {

using namespace varn::peer_transport;
using peer_bench_setup::PeerSetup;
using peer_bench_setup::run;
using peer_bench_setup::runVoid;
using varn::support::Bytes;
using varn::support::Task;
namespace asio = boost::asio;

constexpr std::size_t kRequestBytes = 64;
constexpr std::size_t kFrameBytes = kMaxDuplexPayloadBytes;

void BM_PeerRequestRoundTrip(benchmark::State& state, PathMode mode) {
  PeerSetup setup(mode);
  const Bytes request(kRequestBytes, 0x42);
  const double floor = peer_floors::udpEchoMicroseconds(kRequestBytes);
  const ConnectionStats before = setup.connection->connection()->stats();
  const auto start = std::chrono::steady_clock::now();
  // One task sends the requests one after another and awaits each reply, as
  // a caller on the event loop does; a task started for each request would
  // add a turn of the loop and an epoll_wait that are the harness's, not the
  // transport's.
  runVoid(setup.io, [&]() -> Task<void> {
    for (auto _ : state) {
      auto reply = co_await setup.connection->request(request, 30'000);
      benchmark::DoNotOptimize(reply);
    }
  }());
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  const ConnectionStats after = setup.connection->connection()->stats();
  state.counters["datagrams"] =
      static_cast<double>(after.datagramsSent + after.datagramsReceived - before.datagramsSent - before.datagramsReceived) /
      static_cast<double>(state.iterations());
  state.counters["udp_echo_us"] = floor;
  state.counters["x_udp_echo"] = took.count() / static_cast<double>(state.iterations()) / floor;
}
BENCHMARK_CAPTURE(BM_PeerRequestRoundTrip, direct, PathMode::directOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PeerRequestRoundTrip, relay, PathMode::relayOnly)->Unit(benchmark::kMicrosecond);

// Rounds of 64 frames (4 MiB) alternate with rounds of the crypto floor over
// the same bytes, so that load on a shared machine slows both alike:
// x_crypto_floor is the best round's throughput over the floor's best round
// (bench/bench_ratio.h's reading), bytes_per_second the whole run's.
void BM_PeerDuplexThroughput(benchmark::State& state, PathMode mode) {
  PeerSetup setup(mode);
  auto duplex = run(setup.io, setup.connection->duplex({}, 30'000));
  const Bytes frame(kFrameBytes, 0x17);
  constexpr int kFramesPerIteration = 64;
  constexpr std::size_t kRoundBytes = kFramesPerIteration * kFrameBytes;
  peer_floors::AesGcmFloor floor(peer_floors::kDatagramBytes);
  const double floorRoundBytes =
      static_cast<double>(kRoundBytes / floor.pieceBytes() * floor.pieceBytes());
  double best = std::numeric_limits<double>::infinity();
  double floorBest = std::numeric_limits<double>::infinity();
  double sending = 0;
  const ConnectionStats before = setup.connection->connection()->stats();
  // One task sends every frame, as a writer on the event loop does.
  runVoid(setup.io, [&]() -> Task<void> {
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kFramesPerIteration; ++i) {
        Bytes bytes = frame;
        co_await duplex->send(std::move(bytes), 60'000);
      }
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      sending += took;
      best = std::min(best, took);
      floorBest = std::min(floorBest, floor.seconds(kRoundBytes));
    }
  }());
  const ConnectionStats after = setup.connection->connection()->stats();
  runVoid(setup.io, duplex->finishSending());
  const double bytes = static_cast<double>(state.iterations()) * kRoundBytes;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // Datagrams QUIC declared lost, per thousand sent: what the path dropped.
  state.counters["lost_permille"] = 1000.0 * static_cast<double>(after.lostPackets - before.lostPackets) /
                                    static_cast<double>(std::max<std::uint64_t>(1, after.datagramsSent - before.datagramsSent));
  // Datagrams the sending side sent and received per frame of 64 KiB.
  state.counters["datagrams"] =
      static_cast<double>(after.datagramsSent + after.datagramsReceived - before.datagramsSent - before.datagramsReceived) /
      (static_cast<double>(state.iterations()) * kFramesPerIteration);
  state.counters["MBps"] = static_cast<double>(kRoundBytes) / best / 1e6;
  state.counters["mean_MBps"] = bytes / sending / 1e6;
  state.counters["crypto_floor_MBps"] = floorRoundBytes / floorBest / 1e6;
  state.counters["x_crypto_floor"] = (static_cast<double>(kRoundBytes) / best) / (floorRoundBytes / floorBest);
}
BENCHMARK_CAPTURE(BM_PeerDuplexThroughput, direct, PathMode::directOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_PeerDuplexThroughput, relay, PathMode::relayOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// --- plain sockets on the same loopback ---

void BM_UdpEchoRoundTrip(benchmark::State& state) {
  asio::io_context io;
  asio::ip::udp::socket echo(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::udp::socket sender(io, {asio::ip::address_v4::loopback(), 0});
  std::array<std::uint8_t, 2048> buffer{};
  const Bytes request(kRequestBytes, 0x42);
  asio::ip::udp::endpoint from;
  for (auto _ : state) {
    sender.send_to(asio::buffer(request), echo.local_endpoint());
    const std::size_t n = echo.receive_from(asio::buffer(buffer), from);
    echo.send_to(asio::buffer(buffer.data(), n), from);
    benchmark::DoNotOptimize(sender.receive(asio::buffer(buffer)));
  }
}
BENCHMARK(BM_UdpEchoRoundTrip)->Unit(benchmark::kMicrosecond);

struct TcpPair {
  asio::io_context io;
  asio::ip::tcp::socket client{io};
  asio::ip::tcp::socket server{io};
  TcpPair() {
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
    client.set_option(asio::ip::tcp::no_delay(true));
    server.set_option(asio::ip::tcp::no_delay(true));
  }
};

void BM_TcpEchoRoundTrip(benchmark::State& state) {
  TcpPair pair;
  std::array<std::uint8_t, kRequestBytes> buffer{};
  const Bytes request(kRequestBytes, 0x42);
  for (auto _ : state) {
    asio::write(pair.client, asio::buffer(request));
    asio::read(pair.server, asio::buffer(buffer));
    asio::write(pair.server, asio::buffer(buffer));
    asio::read(pair.client, asio::buffer(buffer));
  }
}
BENCHMARK(BM_TcpEchoRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_TcpStreamThroughput(benchmark::State& state) {
  TcpPair pair;
  const Bytes frame(kFrameBytes, 0x17);
  Bytes sink(kFrameBytes);
  constexpr int kFramesPerIteration = 64;
  for (auto _ : state) {
    for (int i = 0; i < kFramesPerIteration; ++i) {
      asio::write(pair.client, asio::buffer(frame));
      asio::read(pair.server, asio::buffer(sink));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFramesPerIteration * kFrameBytes);
}
BENCHMARK(BM_TcpStreamThroughput)->Unit(benchmark::kMillisecond);

// --- through the bindings ---

// The same small request through the peer RPC client and server over the
// exported C interface (the library's runtime threads, handles, futures and
// callback tables): 10,000 requests a run. "per_request_us" is the time of
// one; "ratio" divides it by the transport's own round trip (the work of
// BM_PeerRequestRoundTrip), measured in the same run.
constexpr int kBindingRequests = 10'000;

double transportRoundTripUs(PathMode mode) {
  PeerSetup setup(mode);
  const Bytes request(kRequestBytes, 0x42);
  constexpr int kSamples = 500;
  const auto start = std::chrono::steady_clock::now();
  runVoid(setup.io, [&]() -> Task<void> {
    for (int i = 0; i < kSamples; ++i) {
      auto reply = co_await setup.connection->request(request, 30'000);
      benchmark::DoNotOptimize(reply);
    }
  }());
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kSamples;
}

void BM_IrpcRequestRoundTrip(benchmark::State& state, PathMode mode) {
  const double floorUs = transportRoundTripUs(mode);
  PeerSetup relayHost(PathMode::relayOnly);  // its relay (and trusted certificate) serves the bindings too
  namespace bindings = varn::peer_bindings;
  asio::io_context io;
  const Bytes serverSecret = bindings::generateIdentity();
  // A paired phone's requests: granted.
  bindings::IrohServer::RequestFunction echo = [](std::string, Bytes request) -> Task<bindings::IrohServerReply> {
    co_return bindings::IrohServerReply{std::move(request), std::nullopt, true};
  };
  const bindings::IRPCServer server = run(
      io, bindings::IRPCServer::start(serverSecret, relayHost.relay->url(), {}, {}, {}, std::move(echo)));
  const std::vector<std::string> addresses = run(io, server.addresses());
  std::string direct;
  for (const auto& address : addresses) {
    if (address.front() != '[') direct = "127.0.0.1:" + address.substr(address.rfind(':') + 1);
  }
  const bindings::IrohPathMode path =
      mode == PathMode::directOnly ? bindings::IrohPathMode::directOnly : bindings::IrohPathMode::relayOnly;
  bindings::IRPCClient client(
      io.get_executor(),
      {bindings::generateIdentity(), {bindings::endpointIdentity(serverSecret), relayHost.relay->url(), {direct}}, path});
  const Bytes request(kRequestBytes, 0x42);
  double totalUs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBindingRequests; ++i) benchmark::DoNotOptimize(run(io, client.call(request, 30'000)));
    totalUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  }
  const double perRequestUs = totalUs / (static_cast<double>(state.iterations()) * kBindingRequests);
  state.counters["per_request_us"] = perRequestUs;
  state.counters["floor_us"] = floorUs;
  state.counters["ratio"] = perRequestUs / floorUs;
  runVoid(io, client.close());
  runVoid(io, server.close());
}
BENCHMARK_CAPTURE(BM_IrpcRequestRoundTrip, direct, PathMode::directOnly)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_IrpcRequestRoundTrip, relay, PathMode::relayOnly)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace peer_rpc_bench
