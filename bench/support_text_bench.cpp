// Canonical text equality: the ASCII and already-NFC fast paths against text
// that must be normalized; the look-alike letters of a command of mixed
// words against one of plain ones, at two sizes (linear: the same bytes a
// second at both).
#include <benchmark/benchmark.h>

#include <string>

#include "support/look_alike_letters.h"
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

// Every scalar of `text` asked, as a command's preview asks them.
std::size_t lookAlikesOf(const std::string& text) {
  LookAlikeLetters letters(text);
  std::size_t marked = 0;
  for (std::size_t at = 0; at < text.size(); ++at) marked += letters.marks(at) ? 1 : 0;
  return marked;
}

// Words that mix Latin and Cyrillic letters (the bits of a word's number
// pick each letter's script), numbered: no two alike.
std::string mixedWords(std::size_t bytes) {
  const char* latin[] = {"a", "c", "e", "o", "p", "x"};
  const char* cyrillic[] = {"\u0430", "\u0441", "\u0435", "\u043E", "\u0440", "\u0445"};
  std::string out;
  for (unsigned word = 1; out.size() < bytes; ++word) {
    for (unsigned letter = 0; letter < 6; ++letter) out += (word >> letter) & 1 ? cyrillic[letter] : latin[letter];
    out += std::to_string(word) + ((word & 7) == 0 ? "/" : " ");
  }
  return out;
}

void lookAlikeLettersMixed(benchmark::State& state) {
  const std::string text = mixedWords(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(lookAlikesOf(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(lookAlikeLettersMixed)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void lookAlikeLettersPlain(benchmark::State& state) {
  const std::string text = repeated("git commit -m done && rm -rf ./build/out ", static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(lookAlikesOf(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(lookAlikeLettersPlain)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace support_text_bench
