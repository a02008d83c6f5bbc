// The command road: a sendMessage sealed by a device on the LAN hub, opened
// and admitted by the real ingress, scheduled, routed to the command handler,
// handed to the bridge tunnel and its conversation store, answered at once by
// the fake host, and the receipt delivered and sealed back to the device;
// beside a floor measured in the same run: what any command costs at least
// (one AES-256-GCM open, a JSON decode, a JSON encode and an AES-256-GCM seal
// of the same command bytes).
//   - per command, with 1 and 16 devices taking turns: best time and ratio;
//   - latency from send to opened receipt: p50 and p99 over the run.
// And the branch catalog road: a "gitBranchCatalogRequest" for an admitted
// repository of 10, 500 and 5,000 branches, from the sealed request to the
// opened reply, beside the two git commands it runs (probe and listing),
// spawned bare one after the other. Release build, December 2026: 1.2x at 10
// branches (3.1 ms against 2.5 ms), 1.36x at 500 (4.3 against 3.2), 1.2x at
// 5,000 (10.4 against 8.7).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/bench_ratio.h"
#include "bench/git_bench_support.h"
#include "connector/model/data_plane_codec.h"
#include "connector/requests/tests/request_road.h"
#include "connector/transport/session_crypto.h"
#include "support/json_codec.h"

namespace {

using namespace varn;
using namespace request_road;
using connector::SessionCrypto::open;
using connector::SessionCrypto::seal;

const support::Bytes kFloorKey(32, 9);

std::string commandText(std::uint64_t n) {
  const support::Bytes bytes = connector::DataPlaneCodec::encodeCommand(
      domain::SendMessageCommand{"a1", "please run the tests", {}, "m-" + std::to_string(n)},
      connector::Ecosystem::paseo);
  return std::string(bytes.begin(), bytes.end());
}

// What a command costs at least: open, decode, encode, seal.
auto commandFloor(const support::Bytes& sealed) {
  return bench::Floor{"openDecodeEncodeSeal", [&sealed] {
                        const support::Bytes plain = open(sealed, kFloorKey);
                        const support::Json json = support::parseJson(
                            std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
                        const std::string text = support::writeJson(json);
                        benchmark::DoNotOptimize(
                            seal(support::Bytes(text.begin(), text.end()), kFloorKey));
                      }};
}

struct CommandRoad {
  explicit CommandRoad(std::size_t devices) {
    road.start();
    road.attachPaseoHost();
    for (std::size_t i = 0; i < devices; ++i) {
      road.addDevice();
      seqs.push_back(0);
    }
  }
  // One command from the next device, until its receipt is opened.
  void command() {
    const std::size_t index = turn++ % seqs.size();
    Device& device = road.road.devices[index];
    const std::size_t before = device.inbox->size();
    road.sendSealed(device, commandText(next++), seqs[index]++);
    road.road.waitUntil([&] { return device.inbox->size() > before; });
  }
  RequestRoad road;
  std::vector<std::uint32_t> seqs;
  std::size_t turn = 0;
  std::uint64_t next = 0;
};

void BM_SendMessageRoad(benchmark::State& state) {
  CommandRoad road(static_cast<std::size_t>(state.range(0)));
  const std::string text = commandText(0);
  const support::Bytes sealed = seal(support::Bytes(text.begin(), text.end()), kFloorKey);
  bench::compareWithFloors(state, [&] { road.command(); }, commandFloor(sealed));
}
BENCHMARK(BM_SendMessageRoad)->Arg(1)->Arg(16)->ArgName("devices")->Iterations(20);

void BM_SendMessageLatency(benchmark::State& state) {
  CommandRoad road(static_cast<std::size_t>(state.range(0)));
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    road.command();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_SendMessageLatency)->Arg(1)->Arg(16)->ArgName("devices")->Iterations(2000);

struct BranchCatalogRoad {
  explicit BranchCatalogRoad(const std::string& repository) {
    road.start();
    device = &road.addDevice();
    const std::set<std::string> gate{repository};
    road.core().withState([&](connector::EngineBox& box) {
      connector::CreationRegistration& registration = box.creationRegistrations[connector::Ecosystem::paseo];
      registration.ready = true;
      registration.directoryGate = [gate] { return gate; };
    });
    request = R"({"v":1,"kind":"gitBranchCatalogRequest","eco":"paseo","operationID":"op-1","directory":)" +
              support::writeJson(support::Json(repository)) + "}";
  }
  // One request, until its reply is opened.
  void catalog() {
    const std::size_t before = device->inbox->size();
    road.sendSealed(*device, request, seq++);
    road.road.waitUntil([&] { return device->inbox->size() > before; });
  }
  RequestRoad road;
  Device* device = nullptr;
  std::string request;
  std::uint32_t seq = 0;
};

void BM_BranchCatalogRoad(benchmark::State& state) {
  const std::string& repository = bench_git::repositories().repository(static_cast<int>(state.range(0)), true);
  BranchCatalogRoad road(repository);
  bench::compareWithFloors(state, [&] { road.catalog(); }, bench::Floor{"bareGit", [&] {
                                                            benchmark::DoNotOptimize(
                                                                bench_git::bareGit(bench_git::kProbe, repository));
                                                            benchmark::DoNotOptimize(
                                                                bench_git::bareGit(bench_git::kListing, repository));
                                                          }});
}
BENCHMARK(BM_BranchCatalogRoad)->Arg(10)->Arg(500)->Arg(5000)->ArgName("branches")->Iterations(20);

}  // namespace
