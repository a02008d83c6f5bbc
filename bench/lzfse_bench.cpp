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
//
// BM_MatchSearch/<class> times the encoder's match search (most of its time)
// against the hash-chain search it replaced, kept here for comparison only
// (32 candidates per position through chains, every position inserted):
//   x_chains          the search's time over the chain search's
//   sequences, chain_sequences   literal-run-and-match pairs each finds

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "bench/bench_ratio.h"
#include "lzfse/format.h"
#include "lzfse/lzfse.h"
#include "lzfse/match_finder.h"

namespace lzfse_bench {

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

// The former match search: hash chains over 4-byte hashes, up to 32
// candidates per position (a repeated distance preferred unless beaten by two
// bytes), one lazy step below 32 bytes, every position inserted.
class ChainSearch {
 public:
  explicit ChainSearch(varn::lzfse::ByteView data) : data_(data.data()), size_(data.size()) {
    bits_ = std::clamp(static_cast<int>(std::bit_width(std::max<std::size_t>(size_, 2) - 1)), 10, 16);
    head_.assign(std::size_t{1} << bits_, -1);
    chain_.assign(std::bit_ceil(std::max<std::size_t>(size_, 2)), -1);
  }

  std::vector<varn::lzfse::detail::Sequence> run() {
    std::vector<varn::lzfse::detail::Sequence> out;
    std::size_t start = 0, pos = 0;
    std::uint32_t last = 0;
    while (pos + 4 <= size_) {
      Match m = best(pos, last);
      insert(pos);
      if (m.length == 0) {
        pos += 1 + ((pos - start) >> 8);
        continue;
      }
      for (Match next; m.length < 32 && pos + 5 <= size_ && (next = best(pos + 1, last)).length > m.length;) {
        insert(++pos);
        m = next;
      }
      out.push_back({static_cast<std::uint32_t>(pos - start), m.length, m.distance});
      last = m.distance;
      for (std::size_t at = pos + 1; at < pos + m.length && at + 4 <= size_; ++at) insert(at);
      start = pos += m.length;
    }
    if (start < size_) out.push_back({static_cast<std::uint32_t>(size_ - start), 0, 0});
    return out;
  }

 private:
  struct Match {
    std::uint32_t length = 0;
    std::uint32_t distance = 0;
  };

  std::uint32_t word(std::size_t at) const {
    std::uint32_t v;
    std::memcpy(&v, data_ + at, 4);
    return v;
  }
  std::uint32_t hash(std::size_t at) const { return (word(at) * 2654435761u) >> (32 - bits_); }
  void insert(std::size_t at) {
    chain_[at & (chain_.size() - 1)] = head_[hash(at)];
    head_[hash(at)] = static_cast<std::int32_t>(at);
  }
  // Bytes in common at `a` and an earlier `b`, eight at a time.
  std::uint32_t agree(std::size_t a, std::size_t b) const {
    std::size_t n = 0;
    for (std::uint64_t x, y; a + n + 8 <= size_; n += 8) {
      std::memcpy(&x, data_ + a + n, 8);
      std::memcpy(&y, data_ + b + n, 8);
      if (x != y) return static_cast<std::uint32_t>(n + (std::countr_zero(x ^ y) >> 3));
    }
    while (a + n < size_ && data_[a + n] == data_[b + n]) ++n;
    return static_cast<std::uint32_t>(n);
  }
  Match best(std::size_t pos, std::uint32_t repeat) const {
    Match found;
    if (repeat != 0 && repeat <= pos && agree(pos, pos - repeat) >= 4) found = {agree(pos, pos - repeat), repeat};
    std::uint32_t toBeat = found.length == 0 ? 0 : found.length + 1;
    std::int32_t candidate = head_[hash(pos)];
    for (int depth = 32; candidate >= 0 && depth > 0 && pos + toBeat < size_; --depth) {
      const auto at = static_cast<std::size_t>(candidate);
      if (toBeat >= 3 ? word(at + toBeat - 3) == word(pos + toBeat - 3) : data_[at + toBeat] == data_[pos + toBeat]) {
        const std::uint32_t length = agree(pos, at);
        if (length > toBeat) {
          found = {length, static_cast<std::uint32_t>(pos - at)};
          if ((toBeat = length) >= 128) break;
        }
      }
      const std::int32_t next = chain_[at & (chain_.size() - 1)];
      if (next >= candidate) break;
      candidate = next;
    }
    if (found.length < 4 || (found.length == 4 && found.distance > 8192)) return {};
    return found;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  int bits_;
  std::vector<std::int32_t> head_;
  std::vector<std::int32_t> chain_;
};

void BM_MatchSearch(benchmark::State& state, const char* inputClass) {
  const Bytes in = input(inputClass);
  std::vector<varn::lzfse::detail::Sequence> found;
  std::vector<varn::lzfse::detail::Sequence> chained;
  varn::bench::compareWithFloors(
      state,
      [&] {
        found = varn::lzfse::detail::findSequences(in, {varn::lzfse::detail::kMaxDValue});
        benchmark::DoNotOptimize(found.data());
      },
      varn::bench::Floor{"chains", [&] {
                           chained = ChainSearch(in).run();
                           benchmark::DoNotOptimize(chained.data());
                         }});
  state.counters["sequences"] = static_cast<double>(found.size());
  state.counters["chain_sequences"] = static_cast<double>(chained.size());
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
VARN_LZFSE_CLASSES(BM_MatchSearch)

BENCHMARK_CAPTURE(BM_DecodeIndependent, transcript_json, "transcript-page.json");
BENCHMARK_CAPTURE(BM_DecodeIndependent, short_text, "short-text.txt");
BENCHMARK_CAPTURE(BM_DecodeIndependent, random, "random.bin");
BENCHMARK_CAPTURE(BM_DecodeIndependent, zeros, "zeros.bin");

}  // namespace lzfse_bench
