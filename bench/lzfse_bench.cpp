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
//
// Before and after the match table, the decoder's branch-free refills and
// fixed-size first copies (release build, medians of three runs alternating
// with the former build on a loaded 8-core machine; MB/s moves with the load,
// x_zlib1 much less):
//                 encode MB/s    x_zlib1      decode MB/s    x_zlib1      stream_ratio
//   json           68.5 -> 184   3.36 -> 1.28  1681 -> 1875  0.387 -> 0.348  0.1131 -> 0.1222
//   log_lines     128.6 -> 241   2.49 -> 1.27  2625 -> 2796  0.336 -> 0.318  0.0818 -> 0.0895
//   prose          29.9 -> 75.8  3.06 -> 1.18   781 -> 999   0.398 -> 0.311  0.2960 -> 0.3053
//   binary         31.8 -> 81.2  1.90 -> 0.78   644 -> 743   0.364 -> 0.315  0.5087 -> 0.5242
//   random          225 -> 285   0.24 -> 0.19  stored raw: unchanged          1.0002
//   small_text      171 -> 224   1.50 -> 1.18  4877 -> 4656  0.317 -> 0.334  0.0822
// On the same streams the decoder alone gained 1.09 to 1.26 times; the new
// streams hold more, shorter matches (log lines: 3327 against 2872), which
// costs the decoder part of that. BM_MatchSearch: x_chains 0.36 (json), 0.48
// (log_lines), 0.34 (prose), 0.43 (binary). The transcript page's stream is
// 0.946 of the independent encoder's (14889 against 15732 bytes).
//
// A match's first 64 bytes copied without a loop in blocks whose matches
// average more than 32 bytes (release build, three runs alternating with the
// former build; ns of one decode, x_zlib1):
//   log_lines   44.1k -> 41.1k ns   0.313 -> 0.303   (most matches 17-128 bytes)
//   json        61.2k -> 64.0k ns   0.337 -> 0.352   (the 32-byte path, slower by
//   prose      117.2k -> 121.3k ns  0.292 -> 0.302    the added test and layout)
//   binary, random, small_text unchanged within 1 %.
//
// The L, M, D step inlined into its loops (as a call, its cursors lived in
// memory), literals decoded in a function of their own (sharing one, the bit
// reader's fields went to the stack), the 64-byte first copy unrolled
// (release build, two runs alternating with the former build; ns, x_zlib1):
//   json        74.0k -> 64.7k ns   0.406 -> 0.355
//   log_lines   48.1k -> 41.8k ns   0.354 -> 0.307
//   prose      140.5k -> 124.9k ns  0.349 -> 0.310
//   binary     172.5k -> 157.3k ns  0.342 -> 0.312
//
// The encoder at -O2 (same runs, ns of one encode, x_zlib1): a bucket's
// four-slot shift in place had compiled into two memmove calls per
// remembered position; now it goes through registers, the search is inlined
// at its two call sites and literal runs are copied in 16-byte chunks into a
// buffer sized once per segment. Streams byte for byte the same.
//   json       1040k -> 630k ns     2.09 -> 1.27
//   log_lines   919k -> 492k ns     2.30 -> 1.25
//   prose      2093k -> 1530k ns    1.60 -> 1.17
//   binary     1890k -> 1405k ns    1.02 -> 0.76
//   random, small_text              0.18 -> 0.17, 1.96 -> 1.75
// A cheaper search (every fourth position inside a match remembered instead
// of every second) was 10 % faster on json but its stream 2.5 % larger:
// not taken.
//
// Third pass, streams byte for byte the same (release build, medians of
// three runs alternating with the former build on a machine loaded to about
// 9 of 8 cores; x_zlib1 holds still where ns does not). Decoder: the L, M, D
// triples and the literals decoded in runs of refills known to stay inside
// the stream (no test for the stream's start per triple), one triple loop
// per first-copy size with the block's tables in its own frame, full-width
// states, the bit reader wholly inline (its out-of-line constructor let its
// address escape, so its fields went to memory around every copy), four
// literals stored at once with their masks in the table, the decoding
// tables built in runs and the header's frequencies read through a table.
// Encoder: the FSE state delta picked by index instead of a mispredicted
// branch, the bits flushed once per triple or four literals without a
// branch, L and M symbols looked up, the sequences reserved once.
//                 decode ns        x_zlib1          encode ns        x_zlib1
//   json          66.2k -> 63.6k   0.356 -> 0.327   656k -> 586k     1.263 -> 1.150
//   log_lines     44.1k -> 40.0k   0.306 -> 0.278   514k -> 481k     1.278 -> 1.182
//   prose          132k -> 120k    0.310 -> 0.284   1798k -> 1564k   1.267 -> 1.123
//   binary         164k -> 150k    0.310 -> 0.284   1481k -> 1211k   0.748 -> 0.604
// Tried and dropped: a bit reader that reloads eight bytes at its cursor
// (fewer instructions, but the load sits on the chain from one state to the
// next: json decode 7 % slower); buckets without their four bytes (half the
// table, but every candidate then loads its data: encode 30 % slower);
// positions inside a match stored without reading their bucket (5 % faster,
// streams 1-2 % larger); prefetching those buckets ahead; four interleaved
// symbol counts; a smaller table.
//
// Fourth pass, streams byte for byte the same (release build, medians of
// three runs alternating with the former build, pinned to one core, load
// about 2). Decoder: each L, M and D state read from the top of the window,
// shifted past the fields before it, so that its bits are at hand as soon as
// the table entries are (before, the bit count came down field by field
// first); states kept as byte offsets into one table for L, M and D (one
// base register, no scaling); the block decoder also compiled for BMI2 and
// chosen at run time (shifts by any register: the loop shifts by table
// fields a dozen times per triple). Encoder: a bucket's four slots compared
// and shifted with SSE2 (a bit mask of the slots holding the four bytes).
//                 decode ns        x_zlib1          encode ns        x_zlib1
//   json          60.3k -> 56.5k   0.331 -> 0.311   561k -> 545k     1.152 -> 1.120
//   log_lines     37.8k -> 36.5k   0.278 -> 0.267   435k -> 394k     1.136 -> 1.035
//   prose          111k -> 106k    0.277 -> 0.264   1296k -> 1197k   1.003 -> 0.919
//   binary         135k -> 132k    0.269 -> 0.263   1128k -> 943k    0.610 -> 0.499
// Where log-line decoding stands: without its copies and bound checks the
// triple loop takes about 4.5 ns a triple, the chain from one triple's states
// to the next; with them about 8, and removing the match copies alone gains
// nothing (the literal copies 6 %, the checks 4 %). Tried and dropped: the
// triples decoded a batch ahead of their copies (5-8 % slower: the chain no
// longer overlaps the copies); 32-, 48- or 128-byte first match copies (a
// loop that decodes one stream over and over learns the 32-byte copy's
// branches and runs 6 % faster, but between other work, as here, the 64-byte
// copy is 10 % faster than 32 and 2 % faster than 128); an 8-byte first
// literal copy; one branch for both bounds (20 % slower: worse register use);
// literals read from the window (slower: more shifts than it saves); the
// literal decoder for BMI2; a reload at the cursor instead of a refill.
// Eight slots a bucket (SSE2) found fewer, longer matches (log lines 3,327 ->
// 3,075 triples, stream 3.5 % smaller, decode 4.5 % faster, json decode 12 %
// faster) but the json encode 21 % slower, with AVX2 too: not taken.
//
// Fifth pass, first part: the decoder's fixed costs per block (release build, medians of
// four runs alternating with the former build, pinned to one core, load
// about 3; streams and encoder unchanged). The literal and L, M, D tables
// visit only the symbols in use (a bit mask of the nonzero frequencies made
// with SSE2 compares) and write their runs four entries per step, each entry
// put together in a register and stored whole (field by field, the stores
// were the limit); value entries start from a per-symbol entry. The v2
// header reads up to four frequency codes per lookup (by the low eight
// bits), the bit count in the entry's low byte so that the shift takes it
// straight from the load. The literal scratch grows without a zero fill and
// the tables are not filled before they are built. In a loop over the four
// classes' first blocks: header 900 -> 400-530 ns, literal table 860 -> 310
// ns (log lines; binary, every symbol used, 1440 -> 1170), L, M, D tables
// 620 -> 350 ns.
//                 decode ns        x_zlib1
//   json          36.9k -> 35.8k   0.380 -> 0.367
//   log_lines     24.6k -> 22.8k   0.272 -> 0.250
//   prose         79.6k -> 75.3k   0.204 -> 0.195
//   binary         100k -> 95.3k   0.211 -> 0.203
//   random, small_text unchanged within noise (no compressed block).
// Tried and dropped: eight literal entries per step (the table 6 % slower,
// sixteen 20 %: more stores for the many short runs); two value entries per
// step (faster on binary, slower on json and log lines); a header table of
// ten bits (the header 8 % faster alone, the block 1-3 % slower: 8 KiB of
// table); four code runs per refill without checks in the header (3 % of
// the header, about 15 ns); SIMD compares for the 20-symbol tables' mask (no
// change). The output's zero fill (about 4 % of a log-lines decode) comes
// with the returned byte vector and stays.
// Fifth pass, second part: the decoder's L, M, D loop (release build, medians of five
// runs alternating with the former build, pinned to one core, load about
// 2.5). The values read from a reader that keeps the next bits at the top of
// its window: every field by its own shift from the one window (lowered by
// the bits before it), the bit count down once per triple, a refill of six
// instructions instead of about fifteen (the word ORed in below the buffered
// bits, the count then bits | 56); states held as entry addresses (each
// entry's next state made relative to it: no table base), the entry's
// address and offset summed before the state bits arrive. The three states
// now stay in registers (the window goes to the stack instead): 87
// instructions a triple before the match copy instead of 95, 7 of them
// stack accesses instead of 9. Encoder unchanged.
//                 decode ns        x_zlib1
//   json          38.7k -> 34.0k   0.381 -> 0.331
//   log_lines     25.8k -> 23.2k   0.271 -> 0.243
//   prose         82.7k -> 72.3k   0.206 -> 0.177
//   binary         106k -> 100k    0.211 -> 0.202
//   random, small_text unchanged within 1 %.
// Tried and dropped (x_zlib1 on log lines against the kept loop unless
// said): the values computed before the states (6 % slower, json 8 %);
// windows shifted past the fields before them, as before (7 %); the bits
// taken off before the states (2 %); D's state from a window shifted past L
// (2 %); the value shifts derived from the bit counts instead of a field
// (2 %, prose 6 %); one test for a zero or too distant distance (1 %);
// remaining counts for the literal and output bounds (5 %); the next refill
// before the copies (neutral, json and prose 2-4 % slower); bytes 64-127 of
// every match copied, into a sink when it is shorter (18 %); the second 64
// bytes of a long match copied without a loop (7 %, against an earlier
// step of this pass). Empty literal runs not
// copied: log lines 5 % and json 6 % faster, but prose 38 % and binary 7 %
// slower (the branch is mispredicted where the runs do not repeat): not
// taken.
//
// Fifth pass, third part: the parse (release build, medians of three runs alternating
// with the former build, pinned to one core; ns of one run, x_zlib1). Data
// whose first 8 KiB of matches average over 30 bytes (log lines) goes on with
// hash chains as well: a lookup whose best is 16 to 63 bytes and whose bucket
// is full of its four bytes follows up to 8 older positions; lazy evaluation
// runs below 64 bytes and every sixth position inside a match is remembered
// (the chains find the older ones). Other classes take the former parse
// (streams byte for byte the same; the chained parse is out of line, as
// inlined beside it it made binary encoding 6-10 % slower).
//                 encode ns        x_zlib1          decode ns        x_zlib1          stream_ratio
//   log_lines      294k -> 405k    1.003 -> 1.292   25.7k -> 22.6k   0.268 -> 0.237   0.0895 -> 0.0838
//   json           425k -> 423k    1.030 -> 1.017   38.9k -> 39.1k   0.381 -> 0.383   0.1222 (same)
//   prose         1052k -> 1049k   0.870 -> 0.859   82.8k -> 82.6k   0.205 -> 0.204   0.3053 (same)
//   binary         772k -> 755k    0.443 -> 0.434    105k -> 105k    0.210 -> 0.211   0.5242 (same)
//   random, small_text: encode x_zlib1 0.145 -> 0.143, 1.372 -> 1.357; same streams
// BM_MatchSearch sequences on log lines 3,327 -> 2,832 (the hash chains
// of the first encoder: 2,872); json, prose, binary the same. Tried and dropped (encode
// x_zlib1 against the former build, same runs or like ones): chains for every
// class, 8 deep from the oldest slot (json 5,579 sequences, stream 4.5 %
// smaller, but json encode 17 % slower: the chain store on every insert alone
// costs 5 %); chains of lookup positions only (as slow: finding the first
// unseen one walks the chain); a second table of match starts keyed on eight
// bytes (json stream 5.8 % smaller, 15 % fewer sequences, log lines 4.6 %
// fewer, but json encode 10-15 % slower, prose 11 %, binary stream larger);
// its code alone in the inlined lookup made json 3-6 % slower; a match taking
// over the whole match before it when its source repeats that too (json
// stream 3.7 % smaller, json encode 3.2 % slower, prose 6.7 %; on log lines
// with chains 1 % fewer sequences for 3 % more time); every fourth position
// inside long matches without chains (prose and binary streams grow); lazy
// evaluation only below 16 bytes (json 3 % faster, log lines 3,585
// sequences). On log lines, chained: 16 deep at match starts only (3,075
// sequences, encode +31-38 %), 12 deep with every eighth position (2,772,
// decode x_zlib1 0.236, encode +33-40 %), 16 deep (2,719, +50 %), a
// prefetch of the chain's first link (slower).
//
// Fifth pass, fourth part: the literals, on top of the first two (release build, medians of four
// runs alternating with the former build, pinned to one core, load about
// 2). Read through the same window reader as the values: each of the four
// states' bits by its own shift from the one window, the shift straight
// from the entry's field (lowered by the bits of the states before it), the
// bit count down once per group; literal states held as entry addresses
// (each entry's next state made relative to it); the literal decoder
// aligned to 64 bytes (where its group loop fell moved binary by 4 % from
// build to build). The literal decoder's samples on log lines fell by a
// quarter (2.30 -> 1.75 % of a run whose block loop takes 11.4 %). The
// stream decoder drops the output's scratch bytes by `erase`: with
// `resize`, which the compiler stopped inlining once the library grew,
// small_text was 8 % slower (146 -> 158 ns). Encoder unchanged.
//                 decode ns        x_zlib1
//   json          30.5k -> 30.5k   0.322 -> 0.322
//   log_lines     20.0k -> 19.4k   0.228 -> 0.221
//   prose         64.6k -> 63.0k   0.179 -> 0.174
//   binary        89.5k -> 83.6k   0.200 -> 0.189
//   random, small_text unchanged within 1 %.
// Tried and dropped (x_zlib1 against the kept decoder, three runs): the
// literal decoder for BMI2 again (binary the same, log lines and prose 2 %
// slower); the group loop ended by the literal cursor instead of a count
// (binary 8 % slower); the four literals stored one by one (prose 4 %
// faster, binary 8 % slower); the entry's address and offset summed on the
// chain (binary 10 % slower); the group's bit count summed in pairs (binary
// 2 % slower). What is left on log lines (perf, cpu-clock): the L, M, D loop
// 77 % of a decode, the literals 12 %, the output's zero fill 5 %, the
// tables 4 %, the header 2 %; within the loop the first 64-byte match copy
// takes about 28 % of the samples, most on the store after the first load
// (the source's address comes from the distance just decoded).
//
// The four parts together (release build, pinned to one core, medians of
// three runs alternating with the build before them: decode and encode in
// two such runs; ns of one call, x_zlib1):
//                 decode ns        x_zlib1          encode ns        x_zlib1
//   json          39.4k -> 33.0k   0.362 -> 0.297   575k -> 527k     1.105 -> 1.085
//   log_lines     25.6k -> 19.2k   0.270 -> 0.203   364k -> 441k     1.004 -> 1.302
//   prose         95.8k -> 69.6k   0.215 -> 0.175   1377k -> 1248k   0.932 -> 0.880
//   binary         113k -> 93.3k   0.212 -> 0.191   1057k -> 936k    0.500 -> 0.473
//   random         1.2k -> 1.3k    0.058 -> 0.059   176k -> 167k     0.131 -> 0.141
//   small_text      160 -> 159     0.246 -> 0.249   5.6k -> 4.2k     1.469 -> 1.381
// Streams: log lines 6.3 % smaller (stream_ratio 0.0895 -> 0.0838), the
// other classes byte for byte the same.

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
