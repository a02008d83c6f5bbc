// The engine's transports component over the LAN road (a real engine, the LAN
// hub, devices on in-memory socket pairs), each beside a floor measured in the
// same run: one AES-256-GCM seal plus open of the same bytes, what every frame
// costs the engine anyway.
//   - pump: a frame from one of 1, 16 or 256 devices through the hub and the
//     frame pump (charged, dispatched, released) to frame ingress;
//   - downlink: one sealed write to a device (job, sequence number, seal,
//     ordered leg write, hub, device);
//   - broadcast: one payload to 1, 10 or 100 sessions; the counters are per
//     session.

#include <benchmark/benchmark.h>

#include "bench/bench_ratio.h"
#include "connector/engine/tests/transport_road.h"
#include "connector/transport/session_crypto.h"

namespace connector_transports_bench {

using namespace varn;
using namespace transport_road;
using connector::SessionCrypto::open;
using connector::SessionCrypto::seal;

const support::Bytes kFloorKey(32, 9);

auto sealOpenFloor(const support::Bytes& plaintext) {
  return bench::Floor{"sealOpen", [&plaintext] { benchmark::DoNotOptimize(open(seal(plaintext, kFloorKey), kFloorKey)); }};
}

std::unique_ptr<Road> startedRoad(std::size_t devices) {
  auto road = std::make_unique<Road>();
  road->start();
  road->ingress->keepPayloads = false;
  road->ingress->takeOver = true;
  for (std::size_t i = 0; i < devices; ++i) road->addDevice();
  return road;
}

void BM_PumpOverLanPair(benchmark::State& state) {
  const auto sessions = static_cast<std::size_t>(state.range(0));
  const support::Bytes plaintext(static_cast<std::size_t>(state.range(1)), 1);
  auto road = startedRoad(sessions);
  std::size_t turn = 0;
  const support::Bytes sealed = seal(plaintext, kFloorKey);
  bench::compareWithFloors(
      state,
      [&] {
        Device& device = road->devices[turn++ % sessions];
        const std::size_t before = road->ingress->count();
        road->sendData(device, sealed);
        road->waitUntil([&] { return road->ingress->count() > before; });
      },
      sealOpenFloor(plaintext));
  state.SetBytesProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_PumpOverLanPair)
    ->ArgsProduct({{1, 16, 256}, {100, 4096, 262144}})
    ->ArgNames({"sessions", "bytes"})
    ->Iterations(20);

void BM_SealedDownlinkWrite(benchmark::State& state) {
  const support::Bytes plaintext(static_cast<std::size_t>(state.range(0)), 1);
  auto road = startedRoad(1);
  Device& device = road->devices.front();
  bench::compareWithFloors(
      state,
      [&] {
        road->run(road->transports().sendSealedToSession(device.session.connID, {plaintext}));
        road->waitUntil([&] { return !device.inbox->empty(); });
        device.inbox->clear();
      },
      sealOpenFloor(plaintext));
}
BENCHMARK(BM_SealedDownlinkWrite)->Arg(100)->Arg(4096)->Arg(262144)->ArgName("bytes")->Iterations(20);

void BM_BroadcastPerSession(benchmark::State& state) {
  const auto sessions = static_cast<std::size_t>(state.range(0));
  const support::Bytes plaintext(4096, 1);
  auto road = startedRoad(sessions);
  const double best = bench::compareWithFloors(
      state,
      [&] {
        road->run(road->transports().broadcastPlaintext(plaintext));
        road->waitUntil([&] {
          for (const Device& device : road->devices) {
            if (device.inbox->empty()) return false;
          }
          return true;
        });
        for (Device& device : road->devices) device.inbox->clear();
      },
      sealOpenFloor(plaintext));
  // Per session: the broadcast's time divided among its sessions.
  state.counters["ns_per_session"] = best * 1e9 / static_cast<double>(sessions);
  state.counters["x_sealOpen_per_session"] =
      state.counters["x_sealOpen"] / static_cast<double>(sessions);
}
BENCHMARK(BM_BroadcastPerSession)->Arg(1)->Arg(10)->Arg(100)->ArgName("sessions")->Iterations(20);

}  // namespace connector_transports_bench
