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

// A literal state is held the same way, as the address of its entry, and
// its bits are read from a window like the values' (see ValueDecoderEntry).
struct LiteralDecoderEntry {
  // The state bits times the entry size, from a window that has the
  // symbol's first bit `before` bits below its top:
  // (window >> (stateShift - before)) & stateMask.
  std::uint8_t stateShift;
  std::uint8_t symbol;
  // From this entry to the entry that the state bits (times the entry size)
  // are added to.
  std::int16_t next;
  std::uint16_t stateMask;
  std::uint8_t bits;  // the state bits' count
  std::uint8_t unused;
};
static_assert(sizeof(LiteralDecoderEntry) == 8);
inline constexpr int kLiteralEntryShift = 3;  // log2 of the entry size

// The decoder holds an L, M or D state as the address of its entry, and an
// entry leads to the next state by a byte offset from itself: the lookup
// then needs neither scaling nor a table base, steps less on the chain that
// leads from one triple's states to the next.
struct ValueDecoderEntry {
  // From this entry to the entry that the state bits (times the entry size)
  // are added to.
  std::int16_t next;
  std::uint8_t totalBits;  // state bits + extra value bits, read in one go
  // The state bits times the entry size, from a window that has the
  // symbol's first bit `before` bits below its top:
  // (window >> (stateShift - before)) & stateMask.
  std::uint8_t stateShift;
  // The extra value bits from the same window: (window >> (valueShift -
  // before)) & valueMask. The shift is 64 - totalBits, taken modulo 64: with
  // no bits at all the mask is 0 and the shift only has to stay below 64.
  std::uint8_t valueShift;
  std::uint8_t unused;
  std::uint16_t stateMask;
  std::int32_t base;
  std::uint32_t valueMask;  // of the low extra-bit count bits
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
// states, and the states its entries lead to, are numbered from there, and
// each entry's `next` counts from the entry itself, within the array. The
// entries after its last state may be written over, up to kDecoderTableSlack
// past the array's: tables that share an array are built in order.
// `symbols`: each symbol's fields that do not depend on its states
// (valueSymbolEntries).
void buildValueDecoder(std::span<const std::uint16_t> freq, int states, std::span<const ValueDecoderEntry> symbols,
                       std::span<ValueDecoderEntry> table, int firstState = 0);

// The fields of a value table's entries that follow from their symbol alone:
// its extra bits (counted in `totalBits`), base and value mask.
template <std::size_t N>
constexpr std::array<ValueDecoderEntry, N> valueSymbolEntries(const std::array<std::uint8_t, N>& extraBits,
                                                               const std::array<std::int32_t, N>& base) {
  std::array<ValueDecoderEntry, N> entries{};
  for (std::size_t s = 0; s < N; ++s) {
    entries[s] = {.next = 0,
                  .totalBits = extraBits[s],
                  .stateShift = 0,
                  .valueShift = 0,
                  .unused = 0,
                  .stateMask = 0,
                  .base = base[s],
                  .valueMask = (std::uint32_t{1} << extraBits[s]) - 1};
  }
  return entries;
}

// Reads a stream whose bits were pushed least significant first, from its end
// back to its start. `paddingBits` (-8..0) says how many bits of the last byte
// are unused; they must be zero. Reading past the start throws
// `invalidBitstream`; nothing is ever read outside `data`.
//
// The next bits are kept at the top of a 64-bit window: every field of a
// step (an L, M, D triple, four literals) is then read from the window by its
// own shift, independently of the others, and the bit count comes down once
// per step. Below the buffered bits the window holds zeros or the stream's
// own next bits, never other ones: a refill ORs those same bits in. Every
// member is inline: a reader whose address reaches a function compiled
// elsewhere could be changed by any byte the decoder stores, and its fields
// would go back to memory around every copy.
class BackwardWindowReader {
 public:
  BackwardWindowReader(std::span<const std::uint8_t> data, int paddingBits)
      : start_(data.data()), next_(data.data() + data.size()) {
    assert(paddingBits >= -8 && paddingBits <= 0);
    refill();
    const int unused = -paddingBits;
    require(unused);
    if (unused > 0 && window_ >> (64 - unused) != 0) throwBadPadding();
    consume(static_cast<std::size_t>(unused));
  }

  // Loads bytes until at least 56 bits are buffered or the start is reached.
  void refill() {
    if (next_ - start_ >= 8) {
      refillFast();
    } else {
      for (; bits_ < 56 && next_ > start_; bits_ += 8) window_ |= std::uint64_t{*--next_} << (56 - bits_);
    }
  }
  // How many `refillFast` calls in a row stay inside the stream: each loads
  // the eight bytes before the cursor and moves it back by at most seven.
  std::size_t fastRefills() const {
    const auto ahead = static_cast<std::size_t>(next_ - start_);
    return ahead < 8 ? 0 : (ahead - 8) / 7 + 1;
  }
  // `refill` without its branches, when `fastRefills` allows it: the eight
  // bytes before the cursor (little-endian, so the byte next in the stream
  // is the word's top) go right below the buffered bits, and the whole bytes
  // among them that fit count as buffered: (63 - bits) / 8 of them, which
  // brings the count to 56 + bits % 8, that is bits | 56. The cursor moves
  // back by 7 - bits / 8 (bits is below 64), written as a subtraction: adding
  // the unsigned difference the other way round wraps, which is undefined
  // for a pointer.
  void refillFast() {
    std::uint64_t word;
    std::memcpy(&word, next_ - 8, sizeof word);
    window_ |= le64toh(word) >> bits_;
    next_ -= 7 - (bits_ >> 3);
    bits_ |= 56;
  }

  // The buffered bits with the next one to read at the top (bit 63).
  std::uint64_t window() const { return window_; }
  // Throws `invalidBitstream` unless `n` bits are buffered.
  void require(int n) const {
    if (static_cast<std::size_t>(n) > bits_) throwExhausted();
  }
  // Drops the next `n` (no more than buffered) bits.
  void consume(std::size_t n) {
    window_ <<= n;
    bits_ -= n;
  }

 private:
  [[noreturn]] static void throwExhausted();
  [[noreturn]] static void throwBadPadding();

  const std::uint8_t* start_;
  const std::uint8_t* next_;  // the bytes before it are not yet buffered
  std::uint64_t window_ = 0;
  std::size_t bits_ = 0;  // full width: it moves the cursor
};

// The state that follows `e`, a literal or value entry (see their `next`),
// when its field's first bit lies `before` bits below the window's top. Each
// field read from the one window by its own shift, none waits for the fields
// before it to be taken off.
template <class Entry>
inline const Entry* nextState(const Entry& e, std::uint64_t window, unsigned before = 0) {
  const std::uint64_t stateMask = e.stateMask;
  const char* target = reinterpret_cast<const char*>(&e) + e.next;
  // Summed while the state bits are still on their way: the compiler would
  // otherwise add the offset to them and the entry's address after, two
  // adds on the chain instead of one.
  asm("" : "+r"(target));
  return reinterpret_cast<const Entry*>(target + ((window >> (e.stateShift - before)) & stateMask));
}

// One literal, its bits checked against the stream's start; `state` is the
// address of its entry.
inline std::uint8_t decodeLiteral(const LiteralDecoderEntry*& state, BackwardWindowReader& in) {
  const LiteralDecoderEntry& e = *state;
  in.require(e.bits);
  state = nextState(e, in.window());
  in.consume(e.bits);
  return e.symbol;
}

// The value of the symbol of `e` when its field's first bit lies `before`
// bits below the window's top (see nextState).
inline std::uint32_t valueOf(const ValueDecoderEntry& e, std::uint64_t window, unsigned before = 0) {
  return static_cast<std::uint32_t>(e.base) +
         (static_cast<std::uint32_t>(window >> ((e.valueShift - before) & 63)) & e.valueMask);
}

// One value, its bits checked against the stream's start; `state` is the
// address of its entry.
inline std::uint32_t decodeValue(const ValueDecoderEntry*& state, BackwardWindowReader& in) {
  const ValueDecoderEntry& e = *state;
  in.require(e.totalBits);
  const std::uint64_t window = in.window();
  state = nextState(e, window);
  in.consume(e.totalBits);
  return valueOf(e, window);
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
