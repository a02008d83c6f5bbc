#include "lzfse/fse.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include <emmintrin.h>

#include "lzfse/format.h"
#include "support/error.h"

namespace varn::lzfse::detail {
namespace {

using support::raise;

// k such that states <= f << k < 2 * states, for 1 <= f <= states. (Not
// std::countl_zero: without LZCNT it tests for zero first.)
int shiftFor(int f, int states) {
  assert(f > 0 && states > 0);
  return __builtin_clz(static_cast<unsigned>(f)) - __builtin_clz(static_cast<unsigned>(states));
}

// The fields of a literal entry that follow from the bits its state reads:
// `stateShift`, `stateMask` and `bits`.
constexpr std::array<std::uint64_t, 16> kLiteralBitsFields = [] {
  std::array<std::uint64_t, 16> fields{};
  for (std::uint64_t bits = 0; bits < fields.size(); ++bits) {
    fields[bits] = (64 - kLiteralEntryShift - bits) | ((std::uint64_t{1} << bits) - 1) << (32 + kLiteralEntryShift) |
                   bits << 48;
  }
  return fields;
}();

void checkSum(std::span<const std::uint16_t> freq, int states) {
  // 32 bits hold the sum of 65536 values, and add twice as many per vector
  // as 64.
  assert(freq.size() <= 65536);
  std::uint32_t sum = 0;
  for (auto f : freq) sum += f;
  if (sum != static_cast<std::uint32_t>(states)) {
    raise(LzfseError::invalidTable, "frequencies do not sum to the state count");
  }
}

// Calls `run(symbol, bits, delta, step, count)` for the states in order, in
// runs that read the same number of bits: a symbol's first j0 states read k
// bits, the others k - 1, and within a run each state's delta is `step` more
// than the one before. Runs instead of single states, since a branch on
// where a symbol's states switch was mispredicted for most symbols. Only the
// symbols in use are visited, found through a bit mask of the nonzero
// frequencies: a branch on each frequency was mispredicted wherever used and
// unused symbols alternate (most literal tables).
template <class Run>
void forEachRun(std::span<const std::uint16_t> freq, int states, Run&& run) {
  const auto visit = [&](std::size_t first, std::uint64_t used) __attribute__((always_inline)) {
    for (; used != 0; used &= used - 1) {
      const std::size_t symbol = first + static_cast<std::size_t>(std::countr_zero(used));
      const int f = freq[symbol];
      const int k = shiftFor(f, states);
      const int j0 = ((2 * states) >> k) - f;
      run(symbol, k, (f << k) - states, 1 << k, j0);
      // With k = 0 (one symbol has every state) the second run is empty.
      run(symbol, k - (k > 0), 0, (1 << k) >> 1, f - j0);
    }
  };
  const __m128i zero = _mm_setzero_si128();
  const std::uint16_t* const p = freq.data();
  std::size_t i = 0;
  // 64 symbols a word, 16 a compare.
  for (; i + 64 <= freq.size(); i += 64) {
    std::uint64_t unused = 0;
    for (std::size_t j = 0; j < 64; j += 16) {
      const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + j)), zero);
      const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + j + 8)), zero);
      unused |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)))} << j;
    }
    visit(i, ~unused);
  }
  std::uint64_t used = 0;
  for (std::size_t j = 0; i + j < freq.size(); ++j) used |= std::uint64_t{p[i + j] != 0} << j;
  visit(i, used);
}

}  // namespace

void buildLiteralDecoder(std::span<const std::uint16_t> freq, int states, std::span<LiteralDecoderEntry> table) {
  checkSum(freq, states);
  assert(table.size() >= static_cast<std::size_t>(states) + kDecoderTableSlack);
  LiteralDecoderEntry* next = table.data();
  // Four entries per step whatever the run's length, two per store, the
  // extra ones written over by the next run or into the table's slack: most
  // runs are a few states long, and a loop over them mispredicted its exit.
  // (Eight per step were slower: more stores for the many short runs.)
  forEachRun(freq, states, [&](std::size_t symbol, int bits, int delta, int step, int count) {
    // The entry put together in a register: stored field by field, the
    // stores were the limit.
    static_assert(offsetof(LiteralDecoderEntry, stateShift) == 0 && offsetof(LiteralDecoderEntry, symbol) == 1 &&
                  offsetof(LiteralDecoderEntry, next) == 2 && offsetof(LiteralDecoderEntry, stateMask) == 4 &&
                  offsetof(LiteralDecoderEntry, bits) == 6 && offsetof(LiteralDecoderEntry, unused) == 7);
    // `next` is counted from the entry that holds it, so along a run it
    // grows by step - 1 entries a state.
    const int at = static_cast<int>(next - table.data());
    const std::uint64_t word =
        kLiteralBitsFields[static_cast<std::size_t>(bits)] + (symbol << 8) +
        (std::uint64_t{static_cast<std::uint16_t>((delta - at) << kLiteralEntryShift)} << 16);
    // The `next` fields are 16-bit lanes 1 and 5; past a run's end they may
    // wrap.
    const auto s = static_cast<std::int16_t>((step - 1) << kLiteralEntryShift);
    __m128i pair =
        _mm_add_epi16(_mm_set1_epi64x(static_cast<std::int64_t>(word)), _mm_set_epi16(0, 0, s, 0, 0, 0, 0, 0));
    const __m128i twoSteps = _mm_set_epi16(0, 0, static_cast<std::int16_t>(2 * s), 0, 0, 0,
                                           static_cast<std::int16_t>(2 * s), 0);
    auto* out = reinterpret_cast<__m128i*>(next);
    next += count;
    static_assert(kDecoderTableSlack >= 4);  // an empty run still writes four
    do {
      for (int j = 0; j < 2; ++j, pair = _mm_add_epi16(pair, twoSteps)) _mm_storeu_si128(out++, pair);
    } while ((count -= 4) > 0);
  });
}

void buildValueDecoder(std::span<const std::uint16_t> freq, int states, std::span<const ValueDecoderEntry> symbols,
                       std::span<ValueDecoderEntry> table, int firstState) {
  checkSum(freq, states);
  assert(table.size() >= static_cast<std::size_t>(firstState + states) + kDecoderTableSlack);
  assert(symbols.size() == freq.size());
  ValueDecoderEntry* next = table.data() + firstState;
  // Four entries per step, one per store, from the symbol's entry plus the
  // fields of the run.
  forEachRun(freq, states, [&](std::size_t symbol, int bits, int delta, int step, int count) {
    static_assert(offsetof(ValueDecoderEntry, next) == 0 && offsetof(ValueDecoderEntry, totalBits) == 2 &&
                  offsetof(ValueDecoderEntry, stateShift) == 3 && offsetof(ValueDecoderEntry, valueShift) == 4 &&
                  offsetof(ValueDecoderEntry, unused) == 5 && offsetof(ValueDecoderEntry, stateMask) == 6 &&
                  offsetof(ValueDecoderEntry, base) == 8 && offsetof(ValueDecoderEntry, valueMask) == 12);
    const ValueDecoderEntry& symbolEntry = symbols[symbol];
    const unsigned total = symbolEntry.totalBits + static_cast<unsigned>(bits);
    // `next` is counted from the entry that holds it, so along a run it
    // grows by step - 1 entries a state.
    const int at = static_cast<int>(next - table.data());
    const std::uint64_t low = std::uint64_t{static_cast<std::uint16_t>((firstState + delta - at) << kValueEntryShift)} |
                              std::uint64_t{total} << 16 |
                              std::uint64_t{64u - kValueEntryShift - static_cast<unsigned>(bits)} << 24 |
                              std::uint64_t{(64u - total) & 63u} << 32 |
                              std::uint64_t{((1u << bits) - 1) << kValueEntryShift} << 48;
    std::uint64_t high;  // base and valueMask
    std::memcpy(&high, reinterpret_cast<const char*>(&symbolEntry) + offsetof(ValueDecoderEntry, base), sizeof high);
    __m128i entry = _mm_set_epi64x(static_cast<std::int64_t>(high), static_cast<std::int64_t>(low));
    // `next` is 16-bit lane 0; past a run's end it may wrap.
    const __m128i oneStep = _mm_cvtsi32_si128(static_cast<std::uint16_t>((step - 1) << kValueEntryShift));
    auto* out = reinterpret_cast<__m128i*>(next);
    next += count;
    static_assert(kDecoderTableSlack >= 4);
    do {
      for (int j = 0; j < 4; ++j, entry = _mm_add_epi16(entry, oneStep)) _mm_storeu_si128(out++, entry);
    } while ((count -= 4) > 0);
  });
}

void BackwardWindowReader::throwExhausted() {
  raise(LzfseError::invalidBitstream, "entropy-coded stream ends before its symbols");
}

void BackwardWindowReader::throwBadPadding() { raise(LzfseError::invalidBitstream, "nonzero padding bits"); }

void normalizeCounts(std::span<const std::uint32_t> counts, int states, std::span<std::uint16_t> freq) {
  std::uint64_t total = 0;
  for (auto c : counts) total += c;
  for (auto& f : freq) f = 0;
  if (total == 0) {
    freq[0] = static_cast<std::uint16_t>(states);
    return;
  }
  // Round to the nearest share, at least 1 for every symbol seen...
  long sum = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] == 0) continue;
    auto f = (std::uint64_t{counts[i]} * static_cast<std::uint64_t>(states) + total / 2) / total;
    if (f == 0) f = 1;
    freq[i] = static_cast<std::uint16_t>(f);
    sum += static_cast<long>(f);
  }
  // ...then move single states where they cost the fewest bits: each step
  // changes the coded size of symbol i by about counts[i] * log2(f / f').
  // Only the symbol that moved needs its score again.
  const bool grow = sum < states;
  const auto score = [&](std::size_t i) {
    if (counts[i] == 0 || (!grow && freq[i] <= 1)) return -std::numeric_limits<double>::infinity();
    const double f = freq[i];
    return grow ? counts[i] * std::log2((f + 1) / f) : -(counts[i] * std::log2(f / (f - 1)));
  };
  std::vector<double> scores(counts.size());
  if (sum != states) {
    for (std::size_t i = 0; i < counts.size(); ++i) scores[i] = score(i);
  }
  while (sum != states) {
    // The first of the best scores.
    const std::size_t best =
        static_cast<std::size_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
    assert(scores[best] > -std::numeric_limits<double>::infinity());
    freq[best] = static_cast<std::uint16_t>(freq[best] + (grow ? 1 : -1));
    sum += grow ? 1 : -1;
    scores[best] = score(best);
  }
}

void buildEncoder(std::span<const std::uint16_t> freq, int states, std::span<EncoderEntry> table) {
  int offset = 0;
  for (std::size_t symbol = 0; symbol < freq.size(); ++symbol) {
    const int f = freq[symbol];
    if (f == 0) {
      table[symbol] = {};
      continue;
    }
    const int k = shiftFor(f, states);
    table[symbol].threshold = (f << k) - states;
    table[symbol].bits = k;
    table[symbol].delta = {offset - f + (states >> k), k > 0 ? offset - f + (states >> (k - 1)) : 0};
    offset += f;
  }
}

int BitWriter::finish() {
  const int bytes = (bits_ + 7) / 8;
  for (int i = 0; i < bytes; ++i) *next_++ = static_cast<std::uint8_t>(accum_ >> (8 * i));
  out_.resize(static_cast<std::size_t>(next_ - out_.data()));
  const int padding = bits_ - 8 * bytes;
  accum_ = 0;
  bits_ = 0;
  return padding;
}

}  // namespace varn::lzfse::detail
