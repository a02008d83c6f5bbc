// Canonical text equality: the ASCII and already-NFC fast paths against text
// that must be normalized.
#include <benchmark/benchmark.h>

#include <string>

#include "support/text.h"

namespace support_text_bench {

using namespace varn::support;

std::string repeated(std::string_view unit, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out.append(unit);
  return out;
}

void canonicalEqualsAscii(benchmark::State& state) {
  const std::string a = repeated("conversation-key/", static_cast<std::size_t>(state.range(0)));
  std::string b = a;
  b.back() = 'x';
  for (auto _ : state) benchmark::DoNotOptimize(canonicalEquals(a, b));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(canonicalEqualsAscii)->Arg(16)->Arg(256)->Arg(4096);

// Latin text below U+0300 is NFC by a byte scan alone.
void canonicalEqualsLatinNfc(benchmark::State& state) {
  const std::string a = repeated("caf\xC3\xA9 na\xC3\xAFve ", static_cast<std::size_t>(state.range(0)));
  std::string b = a;
  b.back() = 'x';
  for (auto _ : state) benchmark::DoNotOptimize(canonicalEquals(a, b));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(canonicalEqualsLatinNfc)->Arg(16)->Arg(256)->Arg(4096);

// Hangul is NFC too but needs ICU's check.
void canonicalEqualsHangulNfc(benchmark::State& state) {
  const std::string a = repeated("caf\xC3\xA9 \xEA\xB0\x80 ", static_cast<std::size_t>(state.range(0)));
  std::string b = a;
  b.back() = 'x';
  for (auto _ : state) benchmark::DoNotOptimize(canonicalEquals(a, b));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(canonicalEqualsHangulNfc)->Arg(16)->Arg(256)->Arg(4096);

void canonicalEqualsDecomposed(benchmark::State& state) {
  const std::string a = repeated("cafe\xCC\x81 ", static_cast<std::size_t>(state.range(0)));
  const std::string b = repeated("caf\xC3\xA9 ", static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(canonicalEquals(a, b));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(canonicalEqualsDecomposed)->Arg(16)->Arg(256)->Arg(4096);

void canonicalHashNfc(benchmark::State& state) {
  const std::string a = repeated("caf\xC3\xA9 \xEA\xB0\x80 ", static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(canonicalHash(a));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(canonicalHashNfc)->Arg(16)->Arg(256);

void graphemeCountEmoji(benchmark::State& state) {
  const std::string a = repeated("ab \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9 ", static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(graphemeCount(a));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(graphemeCountEmoji)->Arg(256);

}  // namespace support_text_bench
