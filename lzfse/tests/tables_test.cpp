// The decoding tables and the v2 header's frequency tables, against plain
// state-by-state and code-by-code readings of the same definitions.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "lzfse/format.h"
#include "lzfse/fse.h"
#include "lzfse/tests/test_util.h"
#include "support/tests/expect_raises.h"

namespace varn::lzfse {
namespace tables_test {

using namespace detail;
using namespace tests;

using Freq = std::vector<std::uint16_t>;

// State j of a symbol of frequency f reads the bits that bring x = f + j up
// into [states, 2 * states), and leads to (x << bits) - states plus them.
struct StateStep {
  int bits;
  int delta;
};
std::vector<std::pair<std::size_t, StateStep>> statesOf(const Freq& freq, int states) {
  std::vector<std::pair<std::size_t, StateStep>> out;
  for (std::size_t symbol = 0; symbol < freq.size(); ++symbol) {
    for (int x = freq[symbol]; x < 2 * freq[symbol]; ++x) {
      int bits = 0;
      while ((x << bits) < states) ++bits;
      out.push_back({symbol, {bits, (x << bits) - states}});
    }
  }
  return out;
}

struct Alphabet {
  const char* name;
  std::size_t symbols;
  int states;
  std::span<const std::uint8_t> extraBits;  // empty for literals
  std::span<const std::int32_t> base;
};
const Alphabet kAlphabets[] = {
    {"literal", kLiteralSymbols, kLiteralStates, {}, {}},
    {"L", kLSymbols, kLStates, kLExtraBits, kLBase},
    {"M", kMSymbols, kMStates, kMExtraBits, kMBase},
    {"D", kDSymbols, kDStates, kDExtraBits, kDBase},
};

// `states` spread over `used` distinct random symbols, each at least one.
Freq randomFreq(std::mt19937& random, std::size_t symbols, int states, std::size_t used) {
  std::vector<std::size_t> order(symbols);
  for (std::size_t i = 0; i < symbols; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  Freq freq(symbols, 0);
  for (std::size_t i = 0; i < used; ++i) freq[order[i]] = 1;
  for (int left = states - static_cast<int>(used); left > 0; --left) {
    // Skewed, as real counts are: low positions of `order` get most.
    const std::size_t i = std::min(random() % used, random() % used);
    ++freq[order[i]];
  }
  return freq;
}

// Random tables of every density, and the edge cases: one symbol with every
// state (first, inner, last), only powers of two, every symbol used, the
// last symbol used.
std::vector<Freq> freqCases(const Alphabet& a) {
  std::mt19937 random(static_cast<std::uint32_t>(a.symbols * 31 + static_cast<std::size_t>(a.states)));
  std::vector<Freq> cases;
  for (std::size_t s : {std::size_t{0}, a.symbols / 2, a.symbols - 1}) {
    Freq one(a.symbols, 0);
    one[s] = static_cast<std::uint16_t>(a.states);
    cases.push_back(one);
  }
  Freq powers(a.symbols, 0);
  for (int left = a.states, s = 0; left > 0; ++s) {
    const int f = static_cast<int>(std::bit_floor(static_cast<unsigned>(std::max(1, left / 2))));
    auto& v = powers[static_cast<std::size_t>(s) % a.symbols];
    v = static_cast<std::uint16_t>(v + f);
    left -= f;
  }
  cases.push_back(powers);
  if (a.symbols <= static_cast<std::size_t>(a.states)) {
    cases.push_back(randomFreq(random, a.symbols, a.states, a.symbols));
  }
  Freq last = randomFreq(random, a.symbols, a.states, std::min<std::size_t>(a.symbols, 5));
  std::swap(last.back(), *std::max_element(last.begin(), last.end()));
  cases.push_back(last);
  for (int round = 0; round < 300; ++round) {
    const std::size_t used = 1 + random() % std::min<std::size_t>(a.symbols, static_cast<std::size_t>(a.states));
    cases.push_back(randomFreq(random, a.symbols, a.states, used));
  }
  return cases;
}

TEST(LzfseTables, BuildersGiveTheStateByStateTables) {
  for (const Alphabet& a : kAlphabets) {
    for (const Freq& freq : freqCases(a)) {
      const auto expected = statesOf(freq, a.states);
      ASSERT_EQ(expected.size(), static_cast<std::size_t>(a.states)) << a.name;
      if (a.extraBits.empty()) {
        // Filled beforehand, so that an entry the builder leaves shows.
        std::vector<LiteralDecoderEntry> table(static_cast<std::size_t>(a.states) + kDecoderTableSlack,
                                               LiteralDecoderEntry{.stateShift = 0xEE,
                                                                   .symbol = 0xEE,
                                                                   .next = 0x5EE,
                                                                   .stateMask = 0xEEEE,
                                                                   .bits = 0xEE,
                                                                   .unused = 0xEE});
        buildLiteralDecoder(freq, a.states, table);
        for (std::size_t state = 0; state < expected.size(); ++state) {
          const auto& [symbol, step] = expected[state];
          const LiteralDecoderEntry& e = table[state];
          // `next` counts from the entry itself.
          ASSERT_EQ(std::tuple(e.stateShift, e.symbol, e.next, e.stateMask, e.bits, e.unused),
                    std::tuple(61 - step.bits, static_cast<int>(symbol), (step.delta - static_cast<int>(state)) * 8,
                               ((1 << step.bits) - 1) * 8, step.bits, 0))
              << a.name << " state " << state;
        }
        continue;
      }
      // The table placed after another in a shared array, as the decoder
      // keeps L, M and D, with the table before it built first.
      const int first = 64;
      Freq before(a.symbols, 0);
      before[0] = first;
      const ValueDecoderEntry garbage{.next = 0x5EE,
                                      .totalBits = 0xEE,
                                      .stateShift = 0xEE,
                                      .valueShift = 0xEE,
                                      .unused = 0xEE,
                                      .stateMask = 0xEEEE,
                                      .base = 0x5EEEEEE,
                                      .valueMask = 0xEEEE};
      std::vector<ValueDecoderEntry> table(static_cast<std::size_t>(first + a.states) + kDecoderTableSlack, garbage);
      std::vector<ValueDecoderEntry> symbols(a.symbols);
      for (std::size_t s = 0; s < a.symbols; ++s) {
        symbols[s] = {.next = 0,
                      .totalBits = a.extraBits[s],
                      .stateShift = 0,
                      .valueShift = 0,
                      .unused = 0,
                      .stateMask = 0,
                      .base = a.base[s],
                      .valueMask = (1u << a.extraBits[s]) - 1};
      }
      buildValueDecoder(before, first, symbols, table);
      buildValueDecoder(freq, a.states, symbols, table, first);
      for (std::size_t state = 0; state < expected.size(); ++state) {
        const auto& [symbol, step] = expected[state];
        const ValueDecoderEntry& e = table[static_cast<std::size_t>(first) + state];
        const int extra = a.extraBits[symbol];
        const int total = step.bits + extra;
        // `next` counts from the entry itself.
        ASSERT_EQ(std::tuple(e.next, e.totalBits, e.stateShift, e.valueShift, e.unused, e.stateMask, e.base,
                             e.valueMask),
                  std::tuple((step.delta - static_cast<int>(state)) * 16, total, 60 - step.bits, (64 - total) & 63, 0,
                             ((1 << step.bits) - 1) * 16, a.base[symbol], (1u << extra) - 1))
            << a.name << " state " << state;
      }
    }
  }
}

TEST(LzfseTables, TablesThatDoNotSumToTheStateCountAreRefused) {
  for (const Alphabet& a : kAlphabets) {
    const Freq good = freqCases(a).back();
    Freq less = good;
    --*std::max_element(less.begin(), less.end());
    Freq more = good;
    ++more.back();
    // A v1 header carries any 16-bit value: a sum of 16 bits would wrap.
    Freq wraps(a.symbols, 0);
    wraps[0] = static_cast<std::uint16_t>(a.states);
    wraps[1] = 0xFFFF;
    wraps[2] = 1;
    for (const Freq& freq : {less, more, wraps}) {
      EXPECT_RAISES(LzfseError::invalidTable, {
        if (a.extraBits.empty()) {
          std::vector<LiteralDecoderEntry> table(static_cast<std::size_t>(a.states) + kDecoderTableSlack);
          buildLiteralDecoder(freq, a.states, table);
        } else {
          std::vector<ValueDecoderEntry> table(static_cast<std::size_t>(a.states) + kDecoderTableSlack);
          std::vector<ValueDecoderEntry> symbols(a.symbols);
          buildValueDecoder(freq, a.states, symbols, table);
        }
      }) << a.name << " table accepted";
    }
  }
}

// The frequency tables of a v2 header read code by code from their bits,
// least significant first; past the header's end the bits read as zeros.
// Gives the header's frequencies, or the refusal's text.
std::string readCodeByCode(ByteView header) {
  const std::size_t totalBits = 8 * (header.size() - kV2FixedHeaderBytes);
  const auto bit = [&](std::size_t at) {
    return at < totalBits ? (header[kV2FixedHeaderBytes + at / 8] >> (at % 8)) & 1 : 0;
  };
  const auto bitsAt = [&](std::size_t at, int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<unsigned>(bit(at + static_cast<std::size_t>(i))) << i;
    return v;
  };
  std::string out;
  std::size_t at = 0;
  for (int i = 0; i < 360; ++i) {
    unsigned value = 0;
    int length = 0;
    if (bit(at) == 0) {
      length = 2, value = bit(at + 1);
    } else if (bit(at + 1) == 0) {
      length = 3, value = 2 + bit(at + 2);
    } else if (bit(at + 2) == 0) {
      length = 5, value = 4 + bitsAt(at + 3, 2);
    } else if (bit(at + 3) == 0) {
      length = 8, value = 8 + bitsAt(at + 4, 4);
    } else {
      length = 14, value = 24 + bitsAt(at + 4, 10);
    }
    at += static_cast<std::size_t>(length);
    if (at > totalBits) return "invalidTable: frequency tables run past the header";
    out += std::to_string(value) + " ";
  }
  if (totalBits - at >= 8) return "invalidTable: frequency tables do not fill the header";
  return out;
}

std::string readWithDecoder(ByteView header) {
  CompressedHeader h;
  try {
    readV2Header(header, h);
  } catch (const support::Error& e) {
    return e.what();
  }
  std::string out;
  for (auto table : {std::span<const std::uint16_t>(h.lFreq), std::span<const std::uint16_t>(h.mFreq),
                     std::span<const std::uint16_t>(h.dFreq), std::span<const std::uint16_t>(h.literalFreq)}) {
    for (auto v : table) out += std::to_string(v) + " ";
  }
  return out;
}

TEST(LzfseTables, HeaderFrequenciesReadAsCodeByCode) {
  std::mt19937 random(5);
  CompressedHeader h;
  h.rawBytes = 100;
  h.literalCount = 4;
  h.matchCount = 1;
  int refused = 0;
  for (int round = 0; round < 2000; ++round) {
    // Values of every code length, zeros most often as in real tables.
    const auto value = [&]() -> std::uint16_t {
      switch (random() % 8) {
        case 0: return static_cast<std::uint16_t>(random() % 1048);
        case 1: return static_cast<std::uint16_t>(8 + random() % 16);
        case 2: return static_cast<std::uint16_t>(random() % 8);
        default: return static_cast<std::uint16_t>(random() % 4 == 0 ? random() % 4 : 0);
      }
    };
    using Table = std::span<std::uint16_t>;
    for (Table table : {Table(h.lFreq), Table(h.mFreq), Table(h.dFreq), Table(h.literalFreq)}) {
      for (auto& v : table) v = value();
    }
    Bytes header;
    appendV2Header(header, h);
    // Intact, then cut, lengthened or with bits flipped near the end and
    // anywhere, the size field kept at the header's length.
    switch (round % 5) {
      case 1: header.resize(header.size() - 1 - random() % 3); break;
      case 2: header.push_back(static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : random())); break;
      case 3: header[header.size() - 1 - random() % 4] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
      case 4: {
        const std::size_t at = kV2FixedHeaderBytes + random() % (header.size() - kV2FixedHeaderBytes);
        header[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        break;
      }
      default: break;
    }
    const Bytes size = word32(static_cast<std::uint32_t>(header.size()));
    std::copy(size.begin(), size.end(), header.begin() + 24);
    const std::string expected = readCodeByCode(header);
    if (round % 5 == 0) {
      EXPECT_EQ(expected.find("invalid"), std::string::npos);
    }
    refused += expected.starts_with("invalidTable");
    ASSERT_EQ(readWithDecoder(header), expected) << "round " << round;
  }
  EXPECT_GT(refused, 400);  // both refusals are reached, not only clean reads
}

}  // namespace tables_test
}  // namespace varn::lzfse
