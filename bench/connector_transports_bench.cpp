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
//
// December 2026, release, three rounds alternated with the build of 881d8cc:
// the pump of 100 bytes 4.0 -> 2.5 us at 1 device (2.5 and 2.8 us at 16 and
// 256), of 4 KiB 4.4 -> 2.9 us; its floor fell more at 100 bytes (1.66 ->
// 0.76 us: the seal draws no nonce with a system call and keeps its key
// schedule), so x_sealOpen there reads 2.4 -> 3.3 while the pump is faster.
// At 256 KiB the pump and the floor read one of two values by the phase of
// glibc's heap (whether the large buffers come from memory kept or faulted in
// again after a trim), in either binary: 0.25 or 1.57 for 881d8cc, 0.20 or
// 0.75 for the newer build; with the trim and mmap thresholds held high
// (GLIBC_TUNABLES), 0.26 and 0.24 against 0.21 at 16 and 256 devices (the
// pump 58 and 52 -> 30 us, the floor 218 -> 142 us).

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
