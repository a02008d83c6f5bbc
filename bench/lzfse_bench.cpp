// LZFSE codec speed per input class, with floors measured in the same run.
//
// Classes: "json" (a transcript page), "log_lines" (our own JSONL log lines,
// made here from a fixed seed), "prose" (the English licence texts every
// Debian system carries), "binary" (the system zlib library), "random"
// (incompressible bytes) and "small_text" (one kilobyte, the LZVN path).
//
// BM_Encode/<class> and BM_Decode/<class> time the codec and, in alternating
// rounds (bench/bench_ratio.h), memcpy of the same bytes and zlib at level 1
// (deflate to compress, inflate to decompress) as same-machine yardsticks:
//   MB_per_s          input bytes per second through the codec
//   x_memcpy, x_zlib1 the codec's time over the floor's
//   stream_ratio      stream bytes / input bytes (zlib1_ratio: zlib's)
// BM_DecodeIndependent decodes streams another encoder made of the test
// sources.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "bench/bench_ratio.h"
#include "lzfse/lzfse.h"

namespace {

using varn::lzfse::Bytes;

constexpr std::size_t kClassBytes = 128 * 1024;

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing input " + path);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes testData(const std::string& name) { return readFile(std::string(VARN_LZFSE_DATA_DIR) + "/" + name); }

// JSON lines in the shape of our own log files: rising times, a few
// categories and messages, correlation keys, durations and fields.
Bytes logLines() {
  std::mt19937 random(20260910);
  const char* levels[] = {"debug", "info", "info", "info", "warning", "error"};
  const char* categories[] = {"host.connection", "bridge.paseo", "relay.net", "store.sync", "app.lifecycle"};
  const char* messages[] = {"connected",           "session refreshed",     "frame dropped: bad header",
                            "reconnect scheduled", "snapshot merged",       "persistence batch acknowledged",
                            "heartbeat missed",    "agent directory complete"};
  std::string out;
  long millis = 0;
  while (out.size() < kClassBytes) {
    millis += static_cast<long>(random() % 4000);
    char ts[40];
    std::snprintf(ts, sizeof ts, "2026-09-10T%02ld:%02ld:%02ld.%03ldZ", (5 + millis / 3'600'000) % 24,
                  millis / 60'000 % 60, millis / 1000 % 60, millis % 1000);
    out += R"({"ts":")" + std::string(ts) + R"(","level":")" + levels[random() % 6] + R"(","category":")" +
           categories[random() % 5] + R"(","message":")" + messages[random() % 8] + R"(","corr":"host-)" +
           std::to_string(random() % 12) + R"(","durationMs":)" + std::to_string(random() % 5000) +
           R"(,"fields":{"attempt":")" + std::to_string(random() % 9) + R"(","host":"studio-)" +
           std::to_string(random() % 4) + R"(.local","token":"<redacted>"}})" + "\n";
  }
  out.resize(kClassBytes);
  return Bytes(out.begin(), out.end());
}

Bytes prose() {
  Bytes out;
  for (const char* name : {"GPL-3", "Apache-2.0", "MPL-2.0", "GFDL-1.3", "Artistic", "CC0-1.0", "LGPL-2.1"}) {
    const Bytes text = readFile(std::string("/usr/share/common-licenses/") + name);
    out.insert(out.end(), text.begin(), text.end());
  }
  out.resize(std::min(out.size(), kClassBytes));
  return out;
}

Bytes binary() {
  Bytes out = readFile("/usr/lib/x86_64-linux-gnu/libz.so.1");
  out.resize(std::min(out.size(), kClassBytes));
  return out;
}

Bytes input(const std::string& inputClass) {
  if (inputClass == "json") return testData("transcript-page.json");
  if (inputClass == "log_lines") return logLines();
  if (inputClass == "prose") return prose();
  if (inputClass == "binary") return binary();
  if (inputClass == "random") return testData("random.bin");
  if (inputClass == "small_text") return testData("short-text.txt");
  throw std::runtime_error("no input class " + inputClass);
}

Bytes zlibCompress(const Bytes& in) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 1) != Z_OK) std::abort();
  out.resize(size);
  return out;
}

// memcpy of the input, between two page-aligned buffers: with the source and
// destination at unrelated page offsets, memcpy's string-move path ran ten
// times slower in some layouts and the floor moved with the heap.
class MemcpyFloor {
 public:
  explicit MemcpyFloor(const Bytes& input)
      : size_(input.size()), from_(allocate(size_)), to_(allocate(size_)) {
    std::memcpy(from_.get(), input.data(), size_);
  }
  void operator()() {
    std::memcpy(to_.get(), from_.get(), size_);
    benchmark::DoNotOptimize(to_.get());
  }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  static std::unique_ptr<std::uint8_t, Free> allocate(std::size_t size) {
    return std::unique_ptr<std::uint8_t, Free>(
        static_cast<std::uint8_t*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096)));
  }
  std::size_t size_;
  std::unique_ptr<std::uint8_t, Free> from_;
  std::unique_ptr<std::uint8_t, Free> to_;
};

void setSizes(benchmark::State& state, double seconds, std::size_t input, std::size_t stream, std::size_t zlib) {
  state.counters["MB_per_s"] = static_cast<double>(input) / seconds / 1e6;
  state.counters["stream_ratio"] = static_cast<double>(stream) / static_cast<double>(input);
  state.counters["zlib1_ratio"] = static_cast<double>(zlib) / static_cast<double>(input);
}

void BM_Encode(benchmark::State& state, const char* inputClass) {
  const Bytes in = input(inputClass);
  MemcpyFloor copy(in);
  Bytes zlibOut(compressBound(static_cast<uLong>(in.size())));
  Bytes stream;
  const double seconds = varn::bench::compareWithFloors(
      state,
      [&] {
        stream = varn::lzfse::compress(in);
        benchmark::DoNotOptimize(stream.data());
      },
      varn::bench::Floor{"memcpy", [&] { copy(); }},
      varn::bench::Floor{"zlib1", [&] {
                           uLongf size = static_cast<uLongf>(zlibOut.size());
                           compress2(zlibOut.data(), &size, in.data(), static_cast<uLong>(in.size()), 1);
                           benchmark::DoNotOptimize(zlibOut.data());
                         }});
  setSizes(state, seconds, in.size(), stream.size(), zlibCompress(in).size());
}

void BM_Decode(benchmark::State& state, const char* inputClass) {
  const Bytes in = input(inputClass);
  const Bytes stream = varn::lzfse::compress(in);
  const Bytes zlibStream = zlibCompress(in);
  MemcpyFloor copy(in);
  Bytes zlibOut(in.size());
  const double seconds = varn::bench::compareWithFloors(
      state,
      [&] {
        Bytes output = varn::lzfse::decompress(stream, in.size());
        benchmark::DoNotOptimize(output.data());
      },
      varn::bench::Floor{"memcpy", [&] { copy(); }},
      varn::bench::Floor{"zlib1", [&] {
                           uLongf size = static_cast<uLongf>(zlibOut.size());
                           uncompress(zlibOut.data(), &size, zlibStream.data(), static_cast<uLong>(zlibStream.size()));
                           benchmark::DoNotOptimize(zlibOut.data());
                         }});
  setSizes(state, seconds, in.size(), stream.size(), zlibStream.size());
}

// The independent encoder's streams of the test sources.
void BM_DecodeIndependent(benchmark::State& state, const char* name) {
  const Bytes in = testData(name);
  const Bytes stream = testData(std::string(name) + ".lzfse");
  for (auto _ : state) {
    Bytes output = varn::lzfse::decompress(stream, in.size());
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
  state.counters["stream_ratio"] = static_cast<double>(stream.size()) / static_cast<double>(in.size());
}

#define VARN_LZFSE_CLASSES(fn)                  \
  BENCHMARK_CAPTURE(fn, json, "json");          \
  BENCHMARK_CAPTURE(fn, log_lines, "log_lines"); \
  BENCHMARK_CAPTURE(fn, prose, "prose");        \
  BENCHMARK_CAPTURE(fn, binary, "binary");      \
  BENCHMARK_CAPTURE(fn, random, "random");      \
  BENCHMARK_CAPTURE(fn, small_text, "small_text");

VARN_LZFSE_CLASSES(BM_Encode)
VARN_LZFSE_CLASSES(BM_Decode)

BENCHMARK_CAPTURE(BM_DecodeIndependent, transcript_json, "transcript-page.json");
BENCHMARK_CAPTURE(BM_DecodeIndependent, short_text, "short-text.txt");
BENCHMARK_CAPTURE(BM_DecodeIndependent, random, "random.bin");
BENCHMARK_CAPTURE(BM_DecodeIndependent, zeros, "zeros.bin");

}  // namespace
