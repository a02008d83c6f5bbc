// Lane hits at the engine-wide caps: a device sends a burst of reads on its
// primary lane leg (git facts reads, answered at once by a scripted read, and
// provider status reads through the real handler), each frame sealed under
// its lane key, admitted against the two project and two other reads that
// may be in flight, answered or refused busy, sealed and written back; beside
// a floor measured in the same run: one lane seal and one lane open of the
// same request bytes.
//   - per read, bursts of 8 (4 of each class): best time and ratio to the floor;
//   - reads/s, p99 of a burst from the first send to the last reply, and the
//     share of busy answers.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/bench_ratio.h"
#include "connector/lane/serving/tests/lane_device.h"
#include "pairing/agent_model_lane_wire.h"

namespace connector_lane_bench {

using namespace varn;
using namespace lane_device;
namespace LaneWire = pairing::AgentModelLaneWire;

constexpr int kBurst = 8;

std::string gitRead(std::uint64_t n) { return gitFactsRequest("g-" + std::to_string(n), 60000); }
std::string statusRead(std::uint64_t n) {
  return R"({"eco":"paseo","kind":"providerStatus","remainingMs":60000,"requestID":"s-)" + std::to_string(n) +
         R"(","v":1})";
}

support::Task<void> answerNotGit(GitFactsRead read) {
  support::Bytes bytes = bytesOf(R"({"eco":"paseo","facts":{"case":"notGit"},"kind":"gitFactsResponse","requestID":"g","v":2})");
  co_await read.agentModelReply(std::move(bytes), read.laneCutoff, std::nullopt);
}

struct LaneHits {
  LaneHits() : device(r.addLaneDevice()) {
    leg = r.serve();
    r.onGitFacts = answerNotGit;
  }
  // One burst: four reads of each class sent before the engine runs, then
  // every answer awaited. Answers the busy ones.
  int burst() {
    const std::size_t before = leg->sentCount();
    for (int i = 0; i < kBurst; ++i) {
      const std::string text = i % 2 ? statusRead(next) : gitRead(next);
      ++next;
      pairing::RelayFrameHeader header;
      header.connID = device.session.connID;
      header.seq = seq++;
      leg->deliver(RelayLegFrame{header, LaneWire::seal(bytesOf(text), header, LaneWire::Direction::request, key)});
    }
    r.road.waitUntil([&] { return leg->sentCount() >= before + kBurst; });
    int busy = 0;
    for (const RelayLegFrame& frame : leg->sentFrom(before)) {
      const std::string text = textOf(LaneWire::open(frame.payload, frame.header, LaneWire::Direction::response, key));
      if (text.find(R"("busy")") != std::string::npos) ++busy;
    }
    return busy;
  }

  LaneRoad r;
  Device& device;
  std::shared_ptr<ScriptedLeg> leg;
  support::Bytes key = r.laneKey(device);
  std::uint32_t seq = 1;
  std::uint64_t next = 0;
};

void BM_LaneHitsAtTheCaps(benchmark::State& state) {
  LaneHits hits;
  pairing::RelayFrameHeader header;
  header.connID = hits.device.session.connID;
  const support::Bytes request = bytesOf(gitRead(0));
  const support::Bytes key = hits.key;
  const double best = bench::compareWithFloors(
      state, [&] { hits.burst(); },
      bench::Floor{"sealOpen", [&] {
                     const support::Bytes sealed = LaneWire::seal(request, header, LaneWire::Direction::request, key);
                     benchmark::DoNotOptimize(LaneWire::open(sealed, header, LaneWire::Direction::request, key));
                   }});
  // The floor is one read's; a burst is eight.
  state.counters["read_ns"] = best * 1e9 / kBurst;
  if (state.counters.count("sealOpen_ns")) {
    state.counters["x_read_sealOpen"] = state.counters["read_ns"] / state.counters["sealOpen_ns"];
  }
}
BENCHMARK(BM_LaneHitsAtTheCaps)->Iterations(20);

void BM_LaneHitsThroughput(benchmark::State& state) {
  LaneHits hits;
  std::vector<double> micros;
  int busy = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    busy += hits.burst();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::sort(micros.begin(), micros.end());
  const double reads = static_cast<double>(micros.size()) * kBurst;
  state.counters["reads_per_s"] = reads / seconds;
  state.counters["burst_p50_us"] = micros[micros.size() / 2];
  state.counters["burst_p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.counters["busy_share"] = busy / reads;
}
BENCHMARK(BM_LaneHitsThroughput)->Iterations(1000);

}  // namespace connector_lane_bench
