// The peer JSON frame on JSON-like bodies of 1 KiB to 2 MiB: encoding and
// decoding, each beside the LZFSE work it rests on (compressWithin into n - 6
// bytes, decompress of the stream), measured in the same run. "ratio" is the
// frame's time over the codec's: the frame's own share (the header, the
// bounds, the copies) is what lies above 1.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "lzfse/lzfse.h"
#include "peer-protocol/json_frame.h"

namespace peer_protocol_bench {

using varn::support::Bytes;
namespace frame = varn::peer_protocol::IRPCJSONFrame;

Bytes jsonBody(std::size_t size) {
  Bytes body{'['};
  for (std::size_t i = 0; body.size() < size; ++i) {
    const std::string item = R"({"id":"agent-)" + std::to_string(i) + R"(","title":"thread )" +
                             std::to_string(i * 7919 % 1000) + R"(","status":"idle"},)";
    body.insert(body.end(), item.begin(), item.end());
  }
  body.resize(size);
  return body;
}

// Microseconds per call of `work`, over enough calls to be steady.
template <class F>
double microsecondsPerCall(F work) {
  constexpr int kCalls = 20;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) work();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kCalls;
}

void report(benchmark::State& state, std::size_t size, double floorUs, double totalUs) {
  const double perCallUs = totalUs / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["floor_us"] = floorUs;
  state.counters["ratio"] = perCallUs / floorUs;
}

void BM_JsonFrameEncode(benchmark::State& state) {
  const Bytes body = jsonBody(static_cast<std::size_t>(state.range(0)));
  const double floorUs = microsecondsPerCall(
      [&] { benchmark::DoNotOptimize(varn::lzfse::compressWithin(body, body.size() - (frame::headerBytes + 1))); });
  double totalUs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Bytes encoded = frame::encode(body);
    benchmark::DoNotOptimize(encoded.data());
    totalUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, body.size(), floorUs, totalUs);
}
BENCHMARK(BM_JsonFrameEncode)->RangeMultiplier(8)->Range(1 << 10, 2 << 20)->Unit(benchmark::kMicrosecond);

void BM_JsonFrameDecode(benchmark::State& state) {
  const Bytes body = jsonBody(static_cast<std::size_t>(state.range(0)));
  const Bytes encoded = frame::encode(body);
  const auto stream = varn::support::ByteView(encoded).subspan(frame::headerBytes);
  const double floorUs =
      microsecondsPerCall([&] { benchmark::DoNotOptimize(varn::lzfse::decompress(stream, body.size())); });
  double totalUs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Bytes decoded = frame::decode(encoded);
    benchmark::DoNotOptimize(decoded.data());
    totalUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, body.size(), floorUs, totalUs);
}
BENCHMARK(BM_JsonFrameDecode)->RangeMultiplier(8)->Range(1 << 10, 2 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace peer_protocol_bench
