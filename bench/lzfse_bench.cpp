// LZFSE codec: encode and decode throughput and the compression ratio on the
// codec's test sources. "ratio" is input bytes per stream byte.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "lzfse/lzfse.h"

namespace {

using varn::lzfse::Bytes;

Bytes load(const std::string& name) {
  std::ifstream in(std::string(VARN_LZFSE_DATA_DIR) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing test data " + name);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void setCounters(benchmark::State& state, std::size_t input, std::size_t stream) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input));
  state.counters["ratio"] = static_cast<double>(input) / static_cast<double>(stream);
  state.counters["stream_bytes"] = static_cast<double>(stream);
}

void BM_Encode(benchmark::State& state, const char* name) {
  const Bytes input = load(name);
  Bytes stream;
  for (auto _ : state) {
    stream = varn::lzfse::compress(input);
    benchmark::DoNotOptimize(stream.data());
  }
  setCounters(state, input.size(), stream.size());
}

void BM_Decode(benchmark::State& state, const char* name) {
  const Bytes input = load(name);
  const Bytes stream = varn::lzfse::compress(input);
  for (auto _ : state) {
    Bytes output = varn::lzfse::decompress(stream, input.size());
    benchmark::DoNotOptimize(output.data());
  }
  setCounters(state, input.size(), stream.size());
}

// The independent encoder's streams of the same sources, for comparison.
void BM_DecodeIndependent(benchmark::State& state, const char* name) {
  const Bytes input = load(name);
  const Bytes stream = load(std::string(name) + ".lzfse");
  for (auto _ : state) {
    Bytes output = varn::lzfse::decompress(stream, input.size());
    benchmark::DoNotOptimize(output.data());
  }
  setCounters(state, input.size(), stream.size());
}

#define VARN_LZFSE_BENCH(fn)                                   \
  BENCHMARK_CAPTURE(fn, transcript_json, "transcript-page.json"); \
  BENCHMARK_CAPTURE(fn, short_text, "short-text.txt");         \
  BENCHMARK_CAPTURE(fn, random, "random.bin");                 \
  BENCHMARK_CAPTURE(fn, zeros, "zeros.bin");

VARN_LZFSE_BENCH(BM_Encode)
VARN_LZFSE_BENCH(BM_Decode)
VARN_LZFSE_BENCH(BM_DecodeIndependent)

}  // namespace
