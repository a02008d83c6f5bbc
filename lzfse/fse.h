#pragma once
// Finite-state entropy coding as LZFSE uses it: normalized frequency tables,
// decoding and encoding tables, and the bit streams that are written forward
// and read backward. Internal to the library.
//
// A table of N states (a power of two) gives each symbol of frequency f a run
// of f consecutive states, in symbol order. Decoding in state S of symbol s
// (j = S - first state of s) reads k or k - 1 bits, where k is chosen so that
// N <= f << k < 2N, and moves to the state delta + bits. The encoder runs the
// same steps backward over the symbols in reverse order.

#include <endian.h>

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "lzfse/lzfse.h"

namespace varn::lzfse::detail {

struct LiteralDecoderEntry {
  std::uint8_t bits;
  std::uint8_t symbol;
  std::int16_t delta;
  std::uint32_t mask;  // of the low `bits` bits, so that a decode step does not build it
};

// States of the L, M and D tables are kept as byte offsets into their table
// (state * sizeof entry): the lookup then needs no scaling, one step less on
// the chain that leads from one triple's states to the next.
struct ValueDecoderEntry {
  std::int16_t next;       // offset of the state that the state bits are added to
  std::uint8_t totalBits;  // state bits + extra value bits, read in one go
  // The state bits times the entry size, from a window that has the
  // symbol's first bit at its top: (window >> stateShift) & stateMask.
  std::uint8_t stateShift;
  std::uint16_t stateMask;
  std::uint8_t valueBits;
  std::uint8_t unused;  // zero; no initializer, so that a table is not filled before it is built
  std::int32_t base;
  std::uint32_t valueMask;  // of the low valueBits bits
};
static_assert(sizeof(ValueDecoderEntry) == 16);
inline constexpr int kValueEntryShift = 4;  // log2 of the entry size

// Entries past the last state that the table builders may write: they write
// four entries per step, an empty run too.
inline constexpr int kDecoderTableSlack = 4;

// Builds the decoding table of `freq` over `states` states, into a table
// with kDecoderTableSlack entries after them. Throws `invalidTable` unless
// the frequencies sum to exactly `states`.
void buildLiteralDecoder(std::span<const std::uint16_t> freq, int states,
                         std::span<LiteralDecoderEntry> table);
// `firstState`: where the table starts in an array shared with others; its
// states, and the states its entries lead to, are numbered from there. The
// entries after its last state may be written over, up to kDecoderTableSlack
// past the array's: tables that share an array are built in order.
// `symbols`: each symbol's fields that do not depend on its states
// (valueSymbolEntries).
void buildValueDecoder(std::span<const std::uint16_t> freq, int states, std::span<const ValueDecoderEntry> symbols,
                       std::span<ValueDecoderEntry> table, int firstState = 0);

// The fields of a value table's entries that follow from their symbol alone:
// its extra bits (counted in `totalBits` too), base and value mask.
template <std::size_t N>
constexpr std::array<ValueDecoderEntry, N> valueSymbolEntries(const std::array<std::uint8_t, N>& extraBits,
                                                               const std::array<std::int32_t, N>& base) {
  std::array<ValueDecoderEntry, N> entries{};
  for (std::size_t s = 0; s < N; ++s) {
    entries[s] = {0, extraBits[s], 0, 0, extraBits[s], 0, base[s], (std::uint32_t{1} << extraBits[s]) - 1};
  }
  return entries;
}

// Reads a stream whose bits were pushed least significant first, from its end
// back to its start. `paddingBits` (-8..0) says how many bits of the last byte
// are unused; they must be zero. Reading past the start throws
// `invalidBitstream`; nothing is ever read outside `data`.
class BackwardBitReader {
 public:
  // Inline, like every member: a reader whose address reaches a function
  // compiled elsewhere could be changed by any byte the decoder stores, and
  // its fields would go back to memory around every copy.
  BackwardBitReader(std::span<const std::uint8_t> data, int paddingBits)
      : start_(data.data()), next_(data.data() + data.size()) {
    assert(paddingBits >= -8 && paddingBits <= 0);
    refill();
    const int unused = -paddingBits;
    if (unused > bits_) throwExhausted();
    if (pull(unused) != 0) throwBadPadding();
  }

  // Loads bytes until at least 56 bits are buffered or the start is reached.
  void refill() {
    const int bytes = (63 - bits_) >> 3;
    if (bytes == 0) return;
    if (next_ - start_ >= 8) {
      refillFast();
    } else {
      // Near the stream's start, byte by byte. Inline like the fast path:
      // an out-of-line call would let the reader's address escape, and every
      // byte the decoder stores would then force its fields back to memory.
      for (int n = bytes; n > 0 && next_ > start_; --n) {
        accum_ = (accum_ << 8) | *--next_;
        bits_ += 8;
      }
    }
  }

  // How many `refillFast` calls in a row stay inside the stream: each loads
  // the eight bytes before the cursor and moves it back by at most seven.
  std::size_t fastRefills() const {
    const auto ahead = static_cast<std::size_t>(next_ - start_);
    return ahead < 8 ? 0 : (ahead - 8) / 7 + 1;
  }
  // `refill` without its branches, when `fastRefills` allows it: afterwards
  // at least 56 bits are buffered.
  void refillFast() {
    const int bytes = (63 - bits_) >> 3;
    const std::uint64_t word = loadWord(next_ - 8);
    // Two shifts, so that no shift reaches 64 when no byte is needed.
    accum_ = (accum_ << (8 * bytes)) | ((word >> 1) >> (63 - 8 * bytes));
    next_ -= bytes;
    bits_ += 8 * bytes;
  }

  // The next `n` (<= 56, and no more than buffered) bits.
  std::uint64_t pull(int n) {
    if (n > bits_) throwExhausted();
    return pullBuffered(n);
  }
  // The same when the caller knows that `n` bits are buffered.
  std::uint64_t pullBuffered(int n) {
    bits_ -= n;
    return (accum_ >> bits_) & ((std::uint64_t{1} << n) - 1);
  }
  // The same with the mask of the low `n` bits at hand.
  std::uint64_t pullBuffered(int n, std::uint64_t mask) {
    bits_ -= n;
    return (accum_ >> bits_) & mask;
  }
  // How many bits are buffered.
  int buffered() const { return bits_; }
  // The buffered bits with the next one to read at the top (bit 63); at
  // least one bit must be buffered.
  std::uint64_t window() const { return accum_ << (64 - bits_); }

 private:
  static std::uint64_t loadWord(const std::uint8_t* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return le64toh(word);
  }
  [[noreturn]] static void throwExhausted();
  [[noreturn]] static void throwBadPadding();

  const std::uint8_t* start_;
  const std::uint8_t* next_;  // the bytes before it are not yet buffered
  std::uint64_t accum_ = 0;
  int bits_ = 0;
};

// `Buffered`: the caller has made sure that the symbol's bits are buffered
// (a refill leaves 56 bits unless the stream's start is near).
template <bool Buffered = false>
inline std::uint8_t decodeLiteral(std::uint32_t& state, const LiteralDecoderEntry* table,
                                  BackwardBitReader& in) {
  const LiteralDecoderEntry e = table[state];
  const auto bits = Buffered ? in.pullBuffered(e.bits, e.mask) : in.pull(e.bits);
  state = static_cast<std::uint32_t>(e.delta + static_cast<int>(bits));
  return e.symbol;
}

inline const ValueDecoderEntry& valueEntry(const ValueDecoderEntry* table, std::uint32_t state) {
  return *reinterpret_cast<const ValueDecoderEntry*>(reinterpret_cast<const char*>(table) + state);
}

// The state that follows `e` when the window's top bit is the field's first.
inline std::uint32_t nextState(const ValueDecoderEntry& e, std::uint64_t window) {
  return static_cast<std::uint32_t>(e.next + static_cast<int>((window >> e.stateShift) & e.stateMask));
}

// One value, its bits checked against the stream's start; `state` is a
// byte offset (see ValueDecoderEntry).
inline std::uint32_t decodeValue(std::uint32_t& state, const ValueDecoderEntry* table, BackwardBitReader& in) {
  const ValueDecoderEntry& e = valueEntry(table, state);
  const auto bits = static_cast<std::uint32_t>(in.pull(e.totalBits));
  state = static_cast<std::uint32_t>(e.next + static_cast<int>((bits >> e.valueBits) << kValueEntryShift));
  return static_cast<std::uint32_t>(e.base) + (bits & e.valueMask);
}

// Scales symbol counts to frequencies that sum to `states`, giving every
// symbol that occurs at least 1. With no counts at all, symbol 0 gets every
// state (a table that is never read still has to be well formed).
void normalizeCounts(std::span<const std::uint32_t> counts, int states, std::span<std::uint16_t> freq);

struct EncoderEntry {
  std::int32_t threshold;  // states at or above it write k bits, below it k - 1
  std::int32_t bits;       // k
  // The delta after k bits, then after k - 1: picked by index, since which
  // one applies is a coin toss to a branch predictor.
  std::array<std::int32_t, 2> delta;
};

void buildEncoder(std::span<const std::uint16_t> freq, int states, std::span<EncoderEntry> table);

// Appends bits least significant first; `finish` pads the last byte with zeros
// and gives the padding as a count from -7 to 0. The caller says how many
// bytes the bits take at most: the writer sizes `out` once and stores whole
// words into it, then trims it in `finish`.
class BitWriter {
 public:
  BitWriter(Bytes& out, std::size_t maxBytes) : out_(out), start_(out.size()) {
    out_.resize(start_ + maxBytes + sizeof(std::uint64_t));
    next_ = out_.data() + start_;
  }

  // Adds `n` bits; at most 56 between two flushes.
  void add(std::uint64_t value, int n) {
    accum_ |= value << bits_;
    bits_ += n;
  }
  // Writes out the whole bytes added, without a branch: stores eight bytes
  // and moves on by the whole ones among them.
  void flush() {
    const std::uint64_t word = htole64(accum_);
    std::memcpy(next_, &word, sizeof word);
    next_ += bits_ >> 3;
    accum_ >>= bits_ & ~7;
    bits_ &= 7;
  }

  int finish();

 private:
  Bytes& out_;
  std::size_t start_;
  std::uint8_t* next_;
  std::uint64_t accum_ = 0;
  int bits_ = 0;
};

// The bits that take a decoder from state `state` (of symbol `symbol`)
// onward, to be written as they are or below other bits of the same pull;
// moves `state` back to the one that decodes `symbol`.
struct StateBits {
  std::uint32_t value;
  int count;
};
inline StateBits encodeSymbol(std::int32_t& state, const EncoderEntry& e) {
  const int low = static_cast<int>(state < e.threshold);
  const int n = e.bits - low;
  const StateBits out{static_cast<std::uint32_t>(state) & ((1u << n) - 1), n};
  state = e.delta[static_cast<std::size_t>(low)] + (state >> n);
  return out;
}

}  // namespace varn::lzfse::detail
