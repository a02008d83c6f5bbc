#include "lzfse/compressed_block.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "lzfse/fse.h"
#include "support/error.h"

namespace varn::lzfse::detail {
namespace {

using support::raise;

// Zero bits written before the first symbol of each stream, so that a decoder
// reading eight bytes at a time never needs a byte before the stream's start.
constexpr int kStreamLeadBits = 64;

using LiteralTable = std::array<LiteralDecoderEntry, kLiteralStates + kDecoderTableSlack>;

struct DecoderTables {
  LiteralTable literal;
  // L, M and D in one array, their states numbered on from one another, so
  // that one base serves all three lookups of a triple.
  std::array<ValueDecoderEntry, kLStates + kMStates + kDStates + kDecoderTableSlack> lmd;
};
constexpr auto kLSymbolEntries = valueSymbolEntries(kLExtraBits, kLBase);
constexpr auto kMSymbolEntries = valueSymbolEntries(kMExtraBits, kMBase);
constexpr auto kDSymbolEntries = valueSymbolEntries(kDExtraBits, kDBase);
constexpr std::uint32_t kMFirstState = kLStates;
constexpr std::uint32_t kDFirstState = kLStates + kMStates;

// A table that no symbol is decoded with still may not claim more states
// than there are.
void checkUnusedTable(std::span<const std::uint16_t> freq, int states) {
  long sum = 0;
  for (auto f : freq) sum += f;
  if (sum > states) raise(LzfseError::invalidTable, "frequencies exceed the state count");
}

// The symbol of each L and M value, looked up: the comparisons that find
// it were mispredicted for most triples.
template <std::size_t Symbols, std::uint32_t MaxValue>
constexpr std::array<std::uint8_t, MaxValue + 1> makeSymbolTable(const std::array<std::int32_t, Symbols>& base) {
  std::array<std::uint8_t, MaxValue + 1> table{};
  std::size_t symbol = 0;
  for (std::uint32_t v = 0; v <= MaxValue; ++v) {
    while (symbol + 1 < Symbols && static_cast<std::uint32_t>(base[symbol + 1]) <= v) ++symbol;
    table[v] = static_cast<std::uint8_t>(symbol);
  }
  return table;
}
constexpr auto kLSymbolOf = makeSymbolTable<kLSymbols, kMaxLValue>(kLBase);
constexpr auto kMSymbolOf = makeSymbolTable<kMSymbols, kMaxMValue>(kMBase);
static_assert(kLSymbolOf[15] == 15 && kLSymbolOf[16] == 16 && kLSymbolOf[59] == 18 && kLSymbolOf[60] == 19);
static_assert(kMSymbolOf[23] == 16 && kMSymbolOf[24] == 17 && kMSymbolOf[311] == 18 && kMSymbolOf[312] == 19);

// Group g of four D symbols starts at 4 * 2^g - 4 and gives each symbol 2^g
// values, so the group of v is the bit width of (v + 4) / 4, less one.
std::uint32_t dSymbol(std::uint32_t v) {
  const auto group = static_cast<std::uint32_t>(std::bit_width((v + 4) >> 2)) - 1;
  return 4 * group + ((v + 4 - (4u << group)) >> group);
}

// Literals: four interleaved states, decoded four at a time. A function of
// its own, so that the registers it needs and those of the L, M, D loop are
// allocated apart (together, the bit reader's fields went to the stack).
// (Compiled for BMI2 too, it was no faster, with either bit reader.)
// Aligned so that its group loop starts a 64-byte fetch block whatever
// code comes before it: where it fell moved binary decoding by 4 %.
[[gnu::noinline, gnu::aligned(64)]] void decodeLiterals(const CompressedHeader& h, ByteView payload,
                                                         const LiteralTable& literalTable, BlockScratch& scratch) {
  const std::size_t groups = (std::size_t{h.literalCount} + 3) / 4;
  // With room for the wide copies to read past the last literal.
  scratch.literals.resize(groups * 4 + kWideCopyOverrun);
  BackwardWindowReader in(payload.first(h.literalPayloadBytes), h.literalBits);
  const LiteralDecoderEntry* s0 = &literalTable[h.literalStates[0]];
  const LiteralDecoderEntry* s1 = &literalTable[h.literalStates[1]];
  const LiteralDecoderEntry* s2 = &literalTable[h.literalStates[2]];
  const LiteralDecoderEntry* s3 = &literalTable[h.literalStates[3]];
  std::uint8_t* lit = scratch.literals.data();
  std::size_t left = groups;
  // Four symbols take at most 40 bits, and far from the stream's start a
  // refill leaves 56: in runs of refills known to stay inside the stream, no
  // group tests for the start or for the bits buffered. Each state's bits
  // are read from the one window by their own shift, and the bit count
  // comes down once per group. The four go out in one store.
  for (std::size_t run; left > 0 && (run = std::min(left, in.fastRefills())) > 0;) {
    left -= run;
    do {
      in.refillFast();
      const std::uint64_t window = in.window();
      const LiteralDecoderEntry& e0 = *s0;
      const LiteralDecoderEntry& e1 = *s1;
      const LiteralDecoderEntry& e2 = *s2;
      const LiteralDecoderEntry& e3 = *s3;
      const unsigned before1 = e0.bits;
      const unsigned before2 = before1 + e1.bits;
      const unsigned before3 = before2 + e2.bits;
      s0 = nextState(e0, window);
      s1 = nextState(e1, window, before1);
      s2 = nextState(e2, window, before2);
      s3 = nextState(e3, window, before3);
      in.consume(before3 + e3.bits);
      const std::uint8_t four[4] = {e0.symbol, e1.symbol, e2.symbol, e3.symbol};
      std::memcpy(lit, four, sizeof four);
      lit += 4;
    } while (--run > 0);
  }
  for (; left > 0; --left, lit += 4) {
    in.refill();
    lit[0] = decodeLiteral(s0, in);
    lit[1] = decodeLiteral(s1, in);
    lit[2] = decodeLiteral(s2, in);
    lit[3] = decodeLiteral(s3, in);
  }
}

// The block: its tables, its literals, then the L, M, D triples, each copying
// its literals and then its match. The tables and cursors live in this frame:
// stores of bytes may alias anything, so fields behind a reference would be
// reloaded after every copy, and a table behind a pointer takes a register
// the loop needs. One instance per first-copy size, so that the choice costs
// no register or branch per triple. Inlined into one function per
// instruction set below.
template <std::size_t Head>
[[gnu::always_inline]] inline void decodeBlockBody(const CompressedHeader& h, ByteView payload, OutputWindow& out,
                                                   BlockScratch& scratch) {
  DecoderTables tables;
  if (h.literalCount > 0) {
    buildLiteralDecoder(h.literalFreq, kLiteralStates, tables.literal);
  } else {
    checkUnusedTable(h.literalFreq, kLiteralStates);
  }
  if (h.matchCount > 0) {
    buildValueDecoder(h.lFreq, kLStates, kLSymbolEntries, tables.lmd);
    buildValueDecoder(h.mFreq, kMStates, kMSymbolEntries, tables.lmd, kMFirstState);
    buildValueDecoder(h.dFreq, kDStates, kDSymbolEntries, tables.lmd, kDFirstState);
  } else {
    checkUnusedTable(h.lFreq, kLStates);
    checkUnusedTable(h.mFreq, kMStates);
    checkUnusedTable(h.dFreq, kDStates);
  }
  decodeLiterals(h, payload, tables.literal, scratch);

  BackwardWindowReader in(payload.subspan(h.literalPayloadBytes), h.lmdBits);
  const std::uint8_t* lit = scratch.literals.data();
  const ValueDecoderEntry* lState = &tables.lmd[h.lState];
  const ValueDecoderEntry* mState = &tables.lmd[h.mState + kMFirstState];
  const ValueDecoderEntry* dState = &tables.lmd[h.dState + kDFirstState];
  const std::uint8_t* const litEnd = lit + h.literalCount;
  std::uint8_t* const begin = out.begin;
  std::uint8_t* dst = begin + out.position;
  std::uint8_t* const end = begin + out.end;
  std::size_t distance = 0;
  // Inlined into both loops: as a call, the cursors it takes by reference
  // would live in memory, stored and reloaded around every triple.
  const auto step = [&](std::size_t literalLength, std::size_t matchLength,
                        std::size_t newDistance) __attribute__((always_inline)) {
    if (newDistance != 0) distance = newDistance;
    if (literalLength > static_cast<std::size_t>(litEnd - lit)) {
      raise(LzfseError::invalidMatch, "literal run past the block's literals");
    }
    if (literalLength + matchLength > static_cast<std::size_t>(end - dst)) {
      raise(LzfseError::sizeMismatch, "compressed block produces more than it declares");
    }
    wideCopy<16>(dst, lit, literalLength);
    lit += literalLength;
    dst += literalLength;
    if (matchLength > 0) {
      if (distance == 0 || distance > static_cast<std::size_t>(dst - begin)) {
        raise(LzfseError::invalidMatch, "match before the output start");
      }
      copyMatch<Head>(dst, distance, matchLength);
      dst += matchLength;
    }
  };
  std::uint32_t left = h.matchCount;
  // Far from the stream's start a refill always leaves the 54 bits a triple
  // takes at most. The triples are decoded in runs whose refills are known
  // to stay inside the stream, so that no triple tests for the start; near
  // it, every read is checked.
  for (std::size_t run; left > 0 && (run = std::min<std::size_t>(left, in.fastRefills())) > 0;) {
    left -= static_cast<std::uint32_t>(run);
    do {
      in.refillFast();
      // Each field is read from the one window by its own shift, lowered by
      // the bits of the fields before it: the states' bits are at hand as
      // soon as the entries are (the chain from one triple's states to the
      // next is what the loop waits on), and the bit count comes down once.
      // The states come before the values: computed after them, the loop
      // was 6 % slower.
      const std::uint64_t window = in.window();
      const ValueDecoderEntry& l = *lState;
      const ValueDecoderEntry& m = *mState;
      const ValueDecoderEntry& d = *dState;
      const unsigned lBits = l.totalBits;
      const unsigned lmBits = lBits + m.totalBits;
      lState = nextState(l, window);
      mState = nextState(m, window, lBits);
      dState = nextState(d, window, lmBits);
      in.consume(lmBits + d.totalBits);
      step(valueOf(l, window), valueOf(m, window, lBits), valueOf(d, window, lmBits));
    } while (--run > 0);
  }
  for (; left > 0; --left) {
    in.refill();
    const std::size_t literalLength = decodeValue(lState, in);
    const std::size_t matchLength = decodeValue(mState, in);
    step(literalLength, matchLength, decodeValue(dState, in));
  }
  out.position = static_cast<std::size_t>(dst - begin);
  if (dst != end) raise(LzfseError::sizeMismatch, "compressed block produces fewer bytes than it declares");
}

template <std::size_t Head>
[[gnu::noinline]] void decodeBlock(const CompressedHeader& h, ByteView payload, OutputWindow& out,
                                   BlockScratch& scratch) {
  decodeBlockBody<Head>(h, payload, out, scratch);
}

// With BMI2 a shift by a register may use any register and leaves the flags
// alone: the triple loop shifts by table fields a dozen times per triple,
// and without it they all queue for one register.
template <std::size_t Head>
[[gnu::noinline, gnu::target("bmi2")]] void decodeBlockBmi2(const CompressedHeader& h, ByteView payload,
                                                            OutputWindow& out, BlockScratch& scratch) {
  decodeBlockBody<Head>(h, payload, out, scratch);
}

}  // namespace

bool decoderIsaSupported(DecoderIsa isa) {
  switch (isa) {
    case DecoderIsa::baseline:
      return true;
    case DecoderIsa::bmi2:
      return __builtin_cpu_supports("bmi2") != 0;
  }
  return false;
}

void decodeCompressedBlock(const CompressedHeader& h, ByteView payload, OutputWindow& out, BlockScratch& scratch) {
  static const DecoderIsa best = decoderIsaSupported(DecoderIsa::bmi2) ? DecoderIsa::bmi2 : DecoderIsa::baseline;
  decodeCompressedBlock(h, payload, out, scratch, best);
}

void decodeCompressedBlock(const CompressedHeader& h, ByteView payload, OutputWindow& out, BlockScratch& scratch,
                           DecoderIsa isa) {
  assert(payload.size() == std::size_t{h.literalPayloadBytes} + h.lmdPayloadBytes);
  assert(decoderIsaSupported(isa));
  // Where most matches are longer than 32 bytes (log lines), their first 64
  // bytes are copied without a loop: the loop's exit would be mispredicted
  // for every other match. Shorter matches keep the 32-byte copy.
  const bool longMatches =
      std::uint64_t{h.rawBytes} - std::min(h.rawBytes, h.literalCount) > 32 * std::uint64_t{h.matchCount};
  const bool bmi2 = isa == DecoderIsa::bmi2;
  if (longMatches) {
    (bmi2 ? decodeBlockBmi2<64> : decodeBlock<64>)(h, payload, out, scratch);
  } else {
    (bmi2 ? decodeBlockBmi2<32> : decodeBlock<32>)(h, payload, out, scratch);
  }
}

EncodedBlock encodeCompressedBlock(std::uint32_t rawBytes, ByteView literals, std::span<const LmdEntry> entries) {
  assert(literals.size() <= kMaxLiteralsPerBlock && entries.size() <= kMaxMatchesPerBlock);
  EncodedBlock block;
  CompressedHeader& h = block.header;
  h.rawBytes = rawBytes;

  // Literals are decoded in fours; the padding repeats the last literal so
  // that it adds no symbol to the table.
  std::vector<std::uint8_t> lits(literals.begin(), literals.end());
  while (lits.size() % 4 != 0) lits.push_back(lits.back());
  h.literalCount = static_cast<std::uint32_t>(lits.size());
  h.matchCount = static_cast<std::uint32_t>(entries.size());

  std::array<std::uint32_t, kLiteralSymbols> literalCounts{};
  for (auto b : lits) ++literalCounts[b];
  std::array<std::uint32_t, kLSymbols> lCounts{};
  std::array<std::uint32_t, kMSymbols> mCounts{};
  std::array<std::uint32_t, kDSymbols> dCounts{};
  // Each entry's L, M and D symbols, found once for counting and writing.
  std::vector<std::array<std::uint8_t, 3>> symbols(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const LmdEntry& e = entries[i];
    assert(e.literalLength <= kMaxLValue && e.matchLength <= kMaxMValue && e.distance <= kMaxDValue);
    symbols[i] = {kLSymbolOf[e.literalLength], kMSymbolOf[e.matchLength],
                  static_cast<std::uint8_t>(dSymbol(e.distance))};
    ++lCounts[symbols[i][0]];
    ++mCounts[symbols[i][1]];
    ++dCounts[symbols[i][2]];
  }
  normalizeCounts(literalCounts, kLiteralStates, h.literalFreq);
  normalizeCounts(lCounts, kLStates, h.lFreq);
  normalizeCounts(mCounts, kMStates, h.mFreq);
  normalizeCounts(dCounts, kDStates, h.dFreq);

  std::array<EncoderEntry, kLiteralSymbols> literalEncoder;
  std::array<EncoderEntry, kLSymbols> lEncoder;
  std::array<EncoderEntry, kMSymbols> mEncoder;
  std::array<EncoderEntry, kDSymbols> dEncoder;
  buildEncoder(h.literalFreq, kLiteralStates, literalEncoder);
  buildEncoder(h.lFreq, kLStates, lEncoder);
  buildEncoder(h.mFreq, kMStates, mEncoder);
  buildEncoder(h.dFreq, kDStates, dEncoder);

  // The decoder reads both streams from their ends, so the symbols go in
  // last first, and each state's final value is the decoder's first.
  Bytes& payload = block.payload;
  // At most 10 bits a literal and 54 bits a triple, after the lead bits.
  payload.reserve(lits.size() * 10 / 8 + entries.size() * 54 / 8 + 2 * kStreamLeadBits / 8 + 16);
  {
    BitWriter bits(payload, (kStreamLeadBits + 10 * lits.size()) / 8 + 1);
    bits.add(0, kStreamLeadBits / 2);
    bits.flush();
    bits.add(0, kStreamLeadBits / 2);
    bits.flush();
    std::array<std::int32_t, 4> states{};
    // Four symbols of at most 10 bits per flush, the later ones first.
    for (std::size_t i = lits.size(); i > 0; i -= 4) {
      for (std::size_t k = 4; k > 0; --k) {
        const StateBits symbol = encodeSymbol(states[k - 1], literalEncoder[lits[i - 5 + k]]);
        bits.add(symbol.value, symbol.count);
      }
      bits.flush();
    }
    h.literalBits = bits.finish();
    for (std::size_t k = 0; k < 4; ++k) h.literalStates[k] = static_cast<std::uint16_t>(states[k]);
    h.literalPayloadBytes = static_cast<std::uint32_t>(payload.size());
  }
  {
    BitWriter bits(payload, (kStreamLeadBits + 54 * entries.size()) / 8 + 1);
    bits.add(0, kStreamLeadBits / 2);
    bits.flush();
    bits.add(0, kStreamLeadBits / 2);
    bits.flush();
    std::int32_t l = 0;
    std::int32_t m = 0;
    std::int32_t d = 0;
    // A value's extra bits and its state bits above them, in one write: the
    // decoder reads both in one pull.
    const auto write = [&bits](std::int32_t& state, const EncoderEntry& encoder, std::uint32_t extra, int extraBits) {
      const StateBits stateBits = encodeSymbol(state, encoder);
      bits.add(extra | stateBits.value << extraBits, extraBits + stateBits.count);
    };
    // A triple takes at most 54 bits: one flush each.
    for (std::size_t i = entries.size(); i-- > 0;) {
      const LmdEntry& e = entries[i];
      const auto [ls, ms, ds] = symbols[i];
      write(d, dEncoder[ds], e.distance - static_cast<std::uint32_t>(kDBase[ds]), kDExtraBits[ds]);
      write(m, mEncoder[ms], e.matchLength - static_cast<std::uint32_t>(kMBase[ms]), kMExtraBits[ms]);
      write(l, lEncoder[ls], e.literalLength - static_cast<std::uint32_t>(kLBase[ls]), kLExtraBits[ls]);
      bits.flush();
    }
    h.lmdBits = bits.finish();
    h.lState = static_cast<std::uint16_t>(l);
    h.mState = static_cast<std::uint16_t>(m);
    h.dState = static_cast<std::uint16_t>(d);
    h.lmdPayloadBytes = static_cast<std::uint32_t>(payload.size() - h.literalPayloadBytes);
  }
  return block;
}

void appendCompressedBlock(Bytes& out, std::uint32_t rawBytes, ByteView literals, std::span<const LmdEntry> entries) {
  const EncodedBlock block = encodeCompressedBlock(rawBytes, literals, entries);
  appendV2Header(out, block.header);
  out.insert(out.end(), block.payload.begin(), block.payload.end());
}

}  // namespace varn::lzfse::detail
