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
// a caller on the event loop does: a task started for each, as before, added
// a turn of the loop and an epoll_wait that were the harness's, not the
// transport's. With that and the timer descriptor registered once, the
// direct round trip went from a median of 3.1 UDP echoes (36.5 us, 7.1
// system calls) to 2.85 (33.5 us, 6.0), the relayed one from 17 to 16.8
// and the direct duplex from 0.21 to 0.22 of the crypto floor.
//
// December 2026, the direct duplex in five rounds alternating the binary
// before and after each step (x_crypto_floor, median [range], load 2 to 8):
// 0.336 [0.329-0.342] before all four, 0.396 [0.386-0.407] after (best
// rounds 495 -> 589 MB/s against a floor of about 1.5 GB/s; relayed 0.032
// [0.031-0.034] -> 0.043 [0.041-0.045]; the request round trips within their
// noise, 2.29 -> 2.15 UDP echoes directly, 25.3 -> 25.4 relayed). A round is
// bound by the processor, not by waiting on the one thread: its CPU time
// equals its wall time.
//   - A flush gave each QUIC write room only for what the path had been
//     proved to carry (1,200 bytes at first), so ngtcp2 never wrote a path
//     MTU probe and the dialling side's bulk stayed in 1,200-byte datagrams;
//     with room for 1,452 it moves in 1,444-byte ones (48 datagrams a frame,
//     both ways, from 58): 0.328 [0.319-0.333] -> 0.342 [0.338-0.352].
//   - Per datagram received: one clock reading, the converted path of the
//     last datagram kept, QUIC's next deadline asked once when a flush
//     follows, a word-wise hash of the connection id, the loss observer
//     reading an event's name in place: 0.344 [0.343-0.358] -> 0.347
//     [0.343-0.364], within the noise.
//   - Each send and next raced its step against a wait for the duplex's
//     closing and a deadline race (five tasks and two parallel groups a frame
//     on each side, 9 % of a round); one task under a guard that the closing,
//     the deadline and the caller's cancellation stop: 0.347 [0.345-0.357]
//     -> 0.368 [0.335-0.377].
//   - A datagram for the connection id routed last is routed without a hash
//     lookup: 0.369 [0.366-0.376] -> 0.383 [0.379-0.387].
// What is left, by perf: GnuTLS's AES-GCM about as long as the floor itself
// (22 % of the run against its 23 %), the kernel 16 % (two segmented sends,
// a receive and an acknowledgement a frame, and the loopback delivery),
// ngtcp2 16 %, of which the qlog the dialling side keeps for its loss count
// and STOP_SENDING notices is about 6 % (its reading here 1 %): without it a
// round reads 0.374 against 0.344, but this ngtcp2 reports both only there.
// Tried, not kept: a flush writing three datagrams past the send quantum so
// that a frame's tail leaves with it (0.345 against 0.357).
//
// Later in December 2026, on a machine where the direct duplex read 0.299
// of a floor of about 1.17 GB/s (best rounds near 350 MB/s), ten rounds
// alternating the binaries of the start and of each step, twice
// (x_crypto_floor, median [range], load below 1): 0.299 [0.293-0.306] and
// 0.299 [0.294-0.310] at the start, 0.306 [0.293-0.316] and 0.309
// [0.293-0.316] after both steps (best rounds 350 -> 358 and 361 MB/s; the
// floor unchanged). The transport's own code had been a tenth of a round,
// spread thin; the one larger share was the turns of the loop a frame takes
// (13, with 5.5 waits parked and woken a frame, both sides together).
//   - Per datagram: a flush's datagrams to the batch's destination join it
//     without their address being converted (fromSocketAddress 0.39 % of the
//     run -> 0.06 %, batchDatagram 0.16 -> 0.07 %), the path of a received
//     datagram and the connection id of the last routing compare word by
//     word instead of through memcmp, and the checks for streams to open and
//     STOP_SENDING notices to apply are inline (0.20 % -> nothing): 0.299
//     [0.293-0.306] -> 0.303 [0.298-0.310], and 0.299 [0.294-0.310] -> 0.304
//     [0.298-0.309].
//   - A stream read takes what QUIC already holds at once, where it asked
//     for it and waited a turn for the answer (a posted read handler, a wait
//     parked and a posted resumption). When the receiving side's reader asked,
//     QUIC held a frame's worth on average (65 KB, 1.25 reads a frame): 0.303
//     [0.298-0.310] -> 0.309 [0.293-0.316], and 0.304 [0.298-0.309] -> 0.306
//     [0.293-0.316].
// Five rounds of the others, start against both steps: relayed duplex 0.023
// [0.021-0.023] -> 0.023 [0.023-0.024]; request round trips 2.78 [2.69-2.91]
// -> 2.80 [2.74-2.87] UDP echoes directly (eight rounds) and 16.8 -> 16.4
// relayed; the QUIC bulk transfers 0.265 -> 0.265, 0.266 -> 0.270 and 0.396
// -> 0.395 (eight rounds) of their floor; the Kiv reply 1.14 -> 1.14 of one
// reply, image download and upload 5.73 -> 5.58 and 2.63 -> 2.64 of the
// transport's duplex: all within their noise.
// Tried, not kept: a wake-up's waiters kept in its state rather than in a
// map of their own, its version read without its lock (0.301 against 0.300);
// a write's waiter resumed on the turn that QUIC hands its end over rather
// than on the next (0.301 against 0.296).
// What is left, by perf: the floor's libcrypto 21 %, GnuTLS 18 %, ngtcp2 17 %,
// the kernel 16 %, libc 13 % (of it memmove 7 %: the benchmark's own copy of
// each frame it sends 2 to 3 %, ngtcp2 copying stream bytes into packets 2 %,
// the receiving side gathering a frame from QUIC's pieces 1.3 %, QUIC's
// bytes kept as they arrive 0.8 %), the binary's own code 11.5 %: Asio's
// coroutine and strand machinery about 3.5 %, the duplex's own steps (send,
// next, the read-ahead, the stream's reads, the guard, the hops and the
// wake-ups) about 3.5 %, the qlog reading about 1 %, the datagram paths the
// rest. The gathering copy stays while QUIC's pieces are cut before the
// reader knows where a frame starts: the bytes arrive a frame ahead of it.
//
// At the end of December 2026, ten rounds alternating the binaries of the
// start and of the step, twice (x_crypto_floor, median [range], load below
// 1): 0.305 [0.298-0.308] -> 0.309 [0.297-0.314] and 0.308 [0.301-0.312] ->
// 0.308 [0.302-0.313], within the noise (best rounds 355 -> 358 and 360 ->
// 361 MB/s, the floor unchanged at 1.17 GB/s). By callgrind over 64
// frames, the transport takes 1.02M instructions a frame besides the floor
// and the benchmark's copy of each frame: writing packets (ngtcp2 with their
// protection) 464k, reading them 412k, the binary's own code with Asio's
// about a tenth, its largest piece the qlog reading.
//   - The qlog's records are told apart inline in the loop over a write's
//     records, the two events read by a letter before their whole name is
//     compared, the search for other shapes out of line: 201 -> 170
//     instructions a record, 19.6k -> 16.7k a frame (97 records a frame, of
//     which 57 instructions each are the scan for the next separator);
//     allocations and locks unchanged. Five rounds of the others, start
//     against the step: relayed duplex 0.022 -> 0.022; request round trips
//     2.81 [2.76-2.82] -> 2.73 [2.68-2.80] UDP echoes directly and 17.2 ->
//     17.1 relayed; the QUIC bulk transfers 0.267 -> 0.264, 0.269 -> 0.268
//     and 0.395 -> 0.400 of their floor; the Kiv reply 1.33 -> 1.29 of one
//     reply, image download and upload 5.68 -> 5.57 and 2.67 -> 2.59 of the
//     transport's duplex: all within their noise.
// Tried, not kept: a next that finds the read-ahead between two reads takes
// a frame already whole in the stream itself, without a guard, a task or a
// wait (0.304 [0.297-0.312] -> 0.308 [0.294-0.316], no different from the
// step above): here the receiving side's reader is nearly always short of
// bytes, and a whole frame was there 9 times in about 5,500 frames, so the
// turns, waits and allocations stayed as they were; constant-size compares
// alone in the qlog reader, which GCC had already inlined (112 -> 110
// instructions a record).
// Left, a frame, by callgrind: about 19 turns of the loop and 6.7 waits
// resumed, a few hundred instructions each; 51 allocations of the
// transport's own (a wake-up's waiter 6.7, the guards 4, the received
// chunks 3, the pending writes 3) and 82 aligned ones of Asio's recycling
// allocator, whose two slots a purpose the nested coroutine frames, posted
// functions and cancellation slots overflow (a larger
// BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE would serve them, a define that
// every unit must share; not tried); two shared_ptr locks for each of the
// 49 datagrams received (the endpoint held by its path's receiver, the
// connection kept through its receive), four atomic operations a datagram;
// the gathering copy (1.3 % of the run); the qlog reading's scan for the
// next separator, 5.5k instructions.
//
// Closing December 2026, ten rounds alternating the binaries of the start
// and of the step, twice (x_crypto_floor, median [range], load below 2):
// 0.305 [0.297-0.320] -> 0.312 [0.297-0.320] and 0.303 [0.292-0.310] ->
// 0.311 [0.285-0.321] (best rounds 358 -> 364 and 354 -> 364 MB/s, the floor
// unchanged at 1.17 GB/s). By callgrind over the 64 frames of one round
// (the loop alone, the floor's round in it), 1.629M -> 1.607M instructions
// a frame; Asio's aligned blocks 70.8 -> 54.5 a frame in the loop (82 -> 65
// over the whole run), the other heap blocks 27.5 -> 25.6.
//   - A send and a next took about a dozen nested coroutine frames each,
//     more than Asio's two recycled blocks serve: send and next now hand
//     back the hop's task, whose body hands back the step's (two frames a
//     step fewer); the step marks its guard's end itself, not in a task
//     around it (one fewer); the guard holds its cancellation signal in
//     place (one heap block a step); a step takes a free lock without
//     awaiting lock() (one frame).
//   - A wake-up's wait is the parked operation itself, not a coroutine
//     around it (a frame a wait, 6.4 waits a frame), and a coroutine's
//     handler parks as it is rather than type-erased (6.7 aligned blocks a
//     frame and the erasure's indirect calls); changedQuietly's handlers
//     stay erased, in the same map, so that waiters of both kinds still
//     resume in the order they came.
// The first item alone, less the lock, ten rounds: 0.306 [0.296-0.314] -> 0.306
// [0.299-0.320] (82 -> 77 aligned blocks a frame over the whole run); both
// together as above. Five rounds of the others, start against both:
// relayed duplex 0.023 -> 0.023; request round trips 2.78 [2.72-2.88] ->
// 2.74 [2.67-2.79] UDP echoes directly and 16.7 -> 16.5 relayed; the QUIC
// bulk transfers 0.270 -> 0.266, 0.266 -> 0.266 and 0.391 -> 0.396 of their
// floor; the Kiv reply 1.11 [1.06-1.15] -> 1.16 [1.04-1.32] of one reply,
// image download and upload 5.70 [5.59-5.76] -> 5.98 [5.53-6.25] and 2.68
// -> 2.67 of the transport's duplex: all within their noise (three more
// rounds of the images: download 5.76 -> 5.58, 50.6 -> 54.1 MB/s, upload
// 3.31 -> 2.72, 92 -> 116 MB/s).
// Tried, not kept: the deadline timer's function holding the guard by
// address instead of by shared_ptr (two heap blocks a frame, 25.6 -> 23.6;
// 0.313 [0.298-0.317] against 0.312 [0.299-0.320]).
// Left, a frame in the loop, by callgrind: 54.5 aligned blocks of Asio's
// (the strand's invocations, the flushes posted and the completion
// handlers 12.7, posted functions 8.1, coroutine frames 27.8 (the duplex's
// steps, the hops, the spawned step, the stream's reads and writes),
// cancellation handlers 6: the guard's forwarding, the spawned step's slot,
// the wake-up waits' cancel); 25.6
// other heap blocks (the wake-up's map nodes 6.4, the pending writes 3, the
// received chunks 2.5, the guards 2, the deadline timer's function 2, the
// exact reads 2); the two shared_ptr locks a datagram received; the
// gathering copy.
// Tried, not kept (main 27489422, ten rounds alternated at load about 1,
// x_crypto_floor median [range]): three steps together, 0.313 [0.303-0.319]
// -> 0.313 [0.296-0.318], and the first two, 0.317 [0.306-0.334] -> 0.314
// [0.306-0.318], for 6.6 of the transport's heap blocks and 2 of Asio's
// aligned blocks a frame fewer and about 1.8k of its 1.6M instructions:
// a wake-up's waiters in a list whose nodes wait empty for the next waits (a
// notify splicing them out); a frame's length in one exact read of four
// bytes (one byte, to tell a clean end from a cut frame, and then three took
// two reads); a stream's write awaiting its pending write in its own frame
// rather than through a coroutine around it. The waiters in a small vector
// with room for two read 0.310 against 0.314: a notify moved each waiter
// with its executor.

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
  bindings::IrohServer::RequestFunction echo = [](std::string, Bytes request) -> Task<bindings::IrohServerReply> {
    co_return bindings::IrohServerReply{std::move(request), std::nullopt};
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
