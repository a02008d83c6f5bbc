#include "lzfse/fse.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <limits>

#include "lzfse/format.h"
#include "support/error.h"

namespace varn::lzfse::detail {
namespace {

using support::raise;

// k such that states <= f << k < 2 * states, for 1 <= f <= states.
int shiftFor(int f, int states) {
  return std::countl_zero(static_cast<std::uint32_t>(f)) - std::countl_zero(static_cast<std::uint32_t>(states));
}

void checkSum(std::span<const std::uint16_t> freq, int states) {
  long sum = 0;
  for (auto f : freq) sum += f;
  if (sum != states) raise(LzfseError::invalidTable, "frequencies do not sum to the state count");
}

// Calls `run(symbol, bits, delta, step, count)` for the states in order, in
// runs that read the same number of bits: a symbol's first j0 states read k
// bits, the others k - 1, and within a run each state's delta is `step` more
// than the one before. Runs instead of single states, since a branch on
// where a symbol's states switch was mispredicted for most symbols.
template <class Run>
void forEachRun(std::span<const std::uint16_t> freq, int states, Run&& run) {
  for (std::size_t symbol = 0; symbol < freq.size(); ++symbol) {
    const int f = freq[symbol];
    if (f == 0) continue;
    const int k = shiftFor(f, states);
    const int j0 = ((2 * states) >> k) - f;
    run(symbol, k, (f << k) - states, 1 << k, j0);
    if (k > 0) run(symbol, k - 1, 0, 1 << (k - 1), f - j0);
  }
}

}  // namespace

void buildLiteralDecoder(std::span<const std::uint16_t> freq, int states, std::span<LiteralDecoderEntry> table) {
  checkSum(freq, states);
  assert(table.size() >= static_cast<std::size_t>(states) + kDecoderTableSlack);
  LiteralDecoderEntry* next = table.data();
  // Four entries per step whatever the run's length, the extra ones written
  // over by the next run or into the table's slack: most runs are a few
  // states long, and a loop over them mispredicted its exit.
  forEachRun(freq, states, [&](std::size_t symbol, int bits, int delta, int step, int count) {
    LiteralDecoderEntry e{static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(symbol),
                          static_cast<std::int16_t>(delta), (std::uint32_t{1} << bits) - 1};
    for (int j = 0; j < count; j += kDecoderTableSlack + 1) {
      for (int i = 0; i <= kDecoderTableSlack; ++i, e.delta = static_cast<std::int16_t>(e.delta + step)) next[j + i] = e;
    }
    next += count;
  });
}

void buildValueDecoder(std::span<const std::uint16_t> freq, int states, std::span<const std::uint8_t> extraBits,
                       std::span<const std::int32_t> base, std::span<ValueDecoderEntry> table, int firstState) {
  checkSum(freq, states);
  assert(table.size() >= static_cast<std::size_t>(firstState + states));
  ValueDecoderEntry* next = table.data() + firstState;
  forEachRun(freq, states, [&](std::size_t symbol, int bits, int delta, int step, int count) {
    const int total = bits + extraBits[symbol];
    ValueDecoderEntry entry{.next = 0,
                            .totalBits = static_cast<std::uint8_t>(total),
                            .stateShift = static_cast<std::uint8_t>(64 - kValueEntryShift - bits),
                            .valueShift = static_cast<std::uint8_t>((64 - total) & 63),
                            .unused = 0,
                            .stateMask = static_cast<std::uint16_t>(((1u << bits) - 1) << kValueEntryShift),
                            .base = base[symbol],
                            .valueMask = (std::uint32_t{1} << extraBits[symbol]) - 1};
    for (int j = 0; j < count; ++j, delta += step) {
      entry.next = static_cast<std::int16_t>((firstState + delta) << kValueEntryShift);
      *next++ = entry;
    }
  });
}

void BackwardBitReader::throwExhausted() {
  raise(LzfseError::invalidBitstream, "entropy-coded stream ends before its symbols");
}

void BackwardBitReader::throwBadPadding() { raise(LzfseError::invalidBitstream, "nonzero padding bits"); }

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
