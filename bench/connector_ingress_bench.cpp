// The ingress road with real parts, beside a floor measured in the same run:
// one AES-256-GCM seal plus open of the same bytes.
//
//   road: a sealed request from one of 1, 16 or 256 devices over the LAN pair,
//   the frame pump, frame ingress (open, replay window, sequence check, charge),
//   the scheduler (ingress queue, business lane), routing (kind peek, decode),
//   a stand-in handler that replies through the response send, the send order,
//   the sealed leg write, the hub, back to the device. Counters: "ns" (mean
//   time of one request, send to reply received, on the wall clock),
//   "p50_ns", "p99_ns", "p999_ns" of the same, "sealOpen_ns" (the floor, best
//   of its rounds) and "x_sealOpen" (mean / floor).
//
// The engine's clock is the manual one of the test harness, so the latency is
// measured on the wall clock from the device's send to its reply, which covers
// write-returned minus enqueuedAt and the two socket hops around it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include "connector/ingress/tests/ingress_road.h"
#include "connector/transport/session_crypto.h"

namespace connector_ingress_bench {

using namespace varn;
using namespace ingress_road;
using connector::SessionCrypto::open;
using connector::SessionCrypto::seal;
using WallClock = std::chrono::steady_clock;

std::string messageOf(std::size_t bytes) {
  return R"({"command":{"case":"sendMessage","agentID":"a1","text":")" + std::string(bytes, 'x') +
         R"("},"eco":"happy","v":1})";
}

double sealOpenFloor(const support::Bytes& plaintext) {
  const support::Bytes key(32, 9);
  double best = std::numeric_limits<double>::infinity();
  for (int round = 0; round < 30; ++round) {
    const auto start = WallClock::now();
    benchmark::DoNotOptimize(open(seal(plaintext, key), key));
    best = std::min(best, std::chrono::duration<double>(WallClock::now() - start).count());
  }
  return best;
}

double percentile(std::vector<double> sorted, double p) {
  if (sorted.empty()) return 0;
  const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
  return sorted[at];
}

void BM_IngressRoad(benchmark::State& state) {
  const auto deviceCount = static_cast<std::size_t>(state.range(0));
  const std::string plaintext = messageOf(static_cast<std::size_t>(state.range(1)));
  IngressRoad road;
  road.start();
  std::vector<Device*> devices;
  for (std::size_t i = 0; i < deviceCount; ++i) devices.push_back(&road.addDevice());
  // Every request is a fresh box (a repeated one would be a replay); sealed
  // before the timing.
  struct Request {
    Device* device;
    support::Bytes frame;
    std::uint32_t seq;
  };
  std::vector<Request> pool;
  const auto requests = static_cast<std::size_t>(state.max_iterations);
  pool.reserve(requests);
  for (std::size_t i = 0; i < requests; ++i) {
    Device* device = devices[i % deviceCount];
    const support::Bytes bytes(plaintext.begin(), plaintext.end());
    pool.push_back(Request{device, seal(bytes, device->session.key.bytes()), static_cast<std::uint32_t>(i / deviceCount + 1)});
  }
  std::vector<double> latencies;
  latencies.reserve(requests);
  std::size_t next = 0;
  for (auto _ : state) {
    Request& request = pool[next++];
    const std::size_t before = request.device->inbox->size();
    const auto start = WallClock::now();
    road.road.sendData(*request.device, std::move(request.frame), request.seq);
    road.road.waitUntil([&] { return request.device->inbox->size() > before; });
    latencies.push_back(std::chrono::duration<double>(WallClock::now() - start).count());
  }
  std::sort(latencies.begin(), latencies.end());
  double mean = 0;
  for (double latency : latencies) mean += latency;
  mean /= static_cast<double>(std::max<std::size_t>(latencies.size(), 1));
  const double floor = sealOpenFloor(support::Bytes(plaintext.begin(), plaintext.end()));
  state.counters["ns"] = mean * 1e9;
  state.counters["p50_ns"] = percentile(latencies, 0.50) * 1e9;
  state.counters["p99_ns"] = percentile(latencies, 0.99) * 1e9;
  state.counters["p999_ns"] = percentile(latencies, 0.999) * 1e9;
  state.counters["sealOpen_ns"] = floor * 1e9;
  state.counters["x_sealOpen"] = mean / floor;
  state.SetBytesProcessed(state.iterations() * state.range(1));
}
// A thousand requests for the tail percentiles; the largest payloads fewer,
// as every request is sealed beforehand.
BENCHMARK(BM_IngressRoad)
    ->ArgsProduct({{1, 16, 256}, {100, 65536}})
    ->ArgNames({"devices", "bytes"})
    ->Iterations(1000)
    ->UseRealTime();
BENCHMARK(BM_IngressRoad)
    ->ArgsProduct({{1, 16}, {262144}})
    ->ArgNames({"devices", "bytes"})
    ->Iterations(200)
    ->UseRealTime();

}  // namespace connector_ingress_bench
