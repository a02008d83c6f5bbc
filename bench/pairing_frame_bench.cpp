// Relay frames per second: header encoding alone, sealing a payload for the
// agent-model lane and framing it (in two allocations, and in one with
// sealFrame), and decoding a frame and opening its payload, for 4 KiB and 256 KiB payloads. items_per_second is frames per
// second; bytes_per_second counts payload bytes.
//
//   bench_pairing_frame --benchmark_filter=Frame
#include <benchmark/benchmark.h>

#include <variant>

#include "crypto/random_bytes.h"
#include "pairing/agent_model_lane_wire.h"
#include "pairing/relay_frame.h"

namespace {

namespace pairing = varn::pairing;
namespace Lane = pairing::AgentModelLaneWire;
using varn::support::Bytes;

void sizes(benchmark::internal::Benchmark* b) { b->Arg(4 * 1024)->Arg(256 * 1024); }

void finish(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

pairing::RelayFrameHeader header(std::uint32_t seq) {
  return pairing::RelayFrameHeader{1, pairing::RelayFrameType::data, varn::support::Uuid::random(), seq};
}

Bytes laneKey() {
  return Lane::key(varn::crypto::randomBytes(32), varn::support::Uuid::random(), varn::support::Uuid::random());
}

void BM_FrameEncode(benchmark::State& state) {
  const Bytes payload = varn::crypto::randomBytes(static_cast<std::size_t>(state.range(0)));
  pairing::RelayFrameHeader h = header(0);
  for (auto _ : state) {
    ++h.seq;
    benchmark::DoNotOptimize(pairing::RelayFrame::encode(h, payload));
  }
  finish(state);
}

void BM_FrameSealAndEncode(benchmark::State& state) {
  const Bytes payload = varn::crypto::randomBytes(static_cast<std::size_t>(state.range(0)));
  const Bytes key = laneKey();
  pairing::RelayFrameHeader h = header(0);
  for (auto _ : state) {
    ++h.seq;
    const Bytes sealed = Lane::seal(payload, h, Lane::Direction::response, key);
    benchmark::DoNotOptimize(pairing::RelayFrame::encode(h, sealed));
  }
  finish(state);
}

// The same in one allocation: the frame is built around the sealed payload.
void BM_FrameSealFrame(benchmark::State& state) {
  const Bytes payload = varn::crypto::randomBytes(static_cast<std::size_t>(state.range(0)));
  const Bytes key = laneKey();
  pairing::RelayFrameHeader h = header(0);
  for (auto _ : state) {
    ++h.seq;
    benchmark::DoNotOptimize(Lane::sealFrame(payload, h, Lane::Direction::response, key));
  }
  finish(state);
}

void BM_FrameDecodeAndOpen(benchmark::State& state) {
  const Bytes payload = varn::crypto::randomBytes(static_cast<std::size_t>(state.range(0)));
  const Bytes key = laneKey();
  const pairing::RelayFrameHeader h = header(7);
  const Bytes frame = pairing::RelayFrame::encode(h, Lane::seal(payload, h, Lane::Direction::request, key));
  for (auto _ : state) {
    const auto decoded = pairing::RelayFrame::decodeView(frame);
    const auto& view = std::get<pairing::RelayFrameView>(decoded);
    benchmark::DoNotOptimize(Lane::open(view.payload, view.header, Lane::Direction::request, key));
  }
  finish(state);
}

BENCHMARK(BM_FrameEncode)->Apply(sizes);
BENCHMARK(BM_FrameSealAndEncode)->Apply(sizes);
BENCHMARK(BM_FrameSealFrame)->Apply(sizes);
BENCHMARK(BM_FrameDecodeAndOpen)->Apply(sizes);

}  // namespace
