// The connector engine's own share of two hot roads.
//
// Broadcast: one change of a bridge through its change stream and the
// engine's bridge loop to 1, 10 and 100 device sessions: encoded once into
// change envelopes, then each envelope sealed with every session's key and
// framed. The downlink (uplink, broadcastPlaintext) is a stand-in here that
// does exactly that work, in place of the connector transports. Floor: one
// `encodeBatches` of the same change plus that many seals and frame encodings
// of the same bytes, done directly (x_direct).
//
// State lock: the longest wait for the engine's state lock seen by a probe
// while 4 threads read sessions, capabilities and counters without pause,
// with 100 sessions. Floor: one session summary read alone (x_summaries): a
// ratio near 1 says no section is longer than that read. The probe's wait
// grows with the share of their loop the readers hold the lock, not only
// with the longest section, so a faster read can raise the ratio.
//
//   bench_connector --benchmark_filter=Engine

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "bench/bench_ratio.h"
#include "connector/engine/engine_queries.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/model/data_plane_changes.h"
#include "connector/transport/session_crypto.h"
#include "crypto/random_bytes.h"
#include "pairing/relay_frame.h"

namespace connector_engine_bench {

using namespace varn;
using namespace varn::connector;
using engine_fakes::Harness;

struct Sealer {
  support::Uuid connID;
  support::Bytes key;
  std::uint32_t seq = 0;
};

// Seals and frames one envelope for one session.
std::size_t sealFor(const support::Bytes& envelope, Sealer& session) {
  const pairing::RelayFrameHeader header{1, pairing::RelayFrameType::data, session.connID, ++session.seq};
  const support::Bytes sealed = SessionCrypto::seal(envelope, session.key);
  return pairing::RelayFrame::encode(header, sealed).size();
}

void BM_EngineBroadcast_Ratio(benchmark::State& state) {
  const auto sessions = static_cast<std::size_t>(state.range(0));
  auto bridge = std::make_shared<engine_fakes::FakeBridge>();
  Harness::Options options;
  options.bridges = {{Ecosystem::paseo, bridge}};
  Harness h(std::move(options));
  for (std::size_t i = 0; i < sessions; ++i) {
    engine_fakes::addSession(h.core(), [](Session& s) { s.key = SessionKey(crypto::randomBytes(32)); });
  }
  std::atomic<std::size_t> delivered{0};
  EngineCore& core = h.core();
  // The downlink's work for each change: encode once, seal per session.
  h.transports->onUplink = [&core, &delivered](const domain::TolmChange& change, Ecosystem eco) {
    const std::vector<support::Bytes> envelopes = DataPlaneCodec::encodeBatches(change, eco);
    std::size_t bytes = 0;
    for (const auto& envelope : envelopes) {
      std::vector<Sealer> targets;
      engine_fakes::EngineProbe(core).eachSession([&targets](const support::Uuid& conn, Session& session) {
        targets.push_back(Sealer{conn, support::Bytes(session.key.bytes().begin(), session.key.bytes().end()),
                                 ++session.outboundSeq});
      });
      for (auto& target : targets) bytes += sealFor(envelope, target);
    }
    benchmark::DoNotOptimize(bytes);
    delivered.fetch_add(1, std::memory_order_relaxed);
  };
  h.engine->start();
  h.poll();
  const domain::TolmChange change = engine_fakes::controlChange("agent-bench");

  std::vector<Sealer> direct;
  for (std::size_t i = 0; i < sessions; ++i) direct.push_back(Sealer{support::Uuid::random(), crypto::randomBytes(32)});
  bench::compareWithFloors(
      state,
      [&] {
        const std::size_t before = delivered.load(std::memory_order_relaxed);
        bridge->emit(change);
        while (delivered.load(std::memory_order_relaxed) == before) {
          h.ioc.restart();
          h.ioc.poll();
        }
      },
      bench::Floor{"direct", [&] {
                     std::size_t bytes = 0;
                     for (const auto& envelope : DataPlaneCodec::encodeBatches(change, Ecosystem::paseo)) {
                       for (auto& target : direct) bytes += sealFor(envelope, target);
                     }
                     benchmark::DoNotOptimize(bytes);
                   }});
  h.stop();
}
BENCHMARK(BM_EngineBroadcast_Ratio)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();

void BM_EngineStateLockLongestSection(benchmark::State& state) {
  Harness h;
  for (int i = 0; i < 100; ++i) engine_fakes::addSession(h.core());
  EngineCore& core = h.core();
  using Clock = std::chrono::steady_clock;
  // The floor: the longest reader's own section, alone (best of many).
  double summaries = 1e9;
  for (int i = 0; i < 2000; ++i) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(core.queries().sessionSummaries());
    summaries = std::min(summaries, std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::atomic<bool> running{true};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&core, &running, r] {
      while (running.load(std::memory_order_relaxed)) {
        switch (r % 3) {
          case 0: benchmark::DoNotOptimize(core.queries().sessionSummaries()); break;
          case 1: benchmark::DoNotOptimize(core.queries().currentCaps()); break;
          default: benchmark::DoNotOptimize(core.queries().stats()); break;
        }
      }
    });
  }
  double longest = 0;
  std::vector<double> waits;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(engine_fakes::EngineProbe(core).stats());
    const double wait = std::chrono::duration<double>(Clock::now() - start).count();
    longest = std::max(longest, wait);
    waits.push_back(wait);
  }
  running = false;
  for (auto& reader : readers) reader.join();
  std::sort(waits.begin(), waits.end());
  const double p99 = waits.empty() ? 0 : waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
  state.counters["longest_ns"] = longest * 1e9;
  state.counters["p99_ns"] = p99 * 1e9;
  state.counters["summaries_ns"] = summaries * 1e9;
  state.counters["x_summaries"] = summaries > 0 ? p99 / summaries : 0;
  state.counters["x_summaries_longest"] = summaries > 0 ? longest / summaries : 0;
}
BENCHMARK(BM_EngineStateLockLongestSection)->Iterations(200000)->UseRealTime();

}  // namespace connector_engine_bench
