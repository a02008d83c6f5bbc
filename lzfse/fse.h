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
};

struct ValueDecoderEntry {
  std::uint8_t totalBits;  // state bits + extra value bits, read in one go
  std::uint8_t valueBits;
  std::int16_t delta;
  std::int32_t base;
};

// Builds the decoding table of `freq` over `states` states. Throws
// `invalidTable` unless the frequencies sum to exactly `states`.
void buildLiteralDecoder(std::span<const std::uint16_t> freq, int states,
                         std::span<LiteralDecoderEntry> table);
void buildValueDecoder(std::span<const std::uint16_t> freq, int states,
                       std::span<const std::uint8_t> extraBits, std::span<const std::int32_t> base,
                       std::span<ValueDecoderEntry> table);

// Reads a stream whose bits were pushed least significant first, from its end
// back to its start. `paddingBits` (-8..0) says how many bits of the last byte
// are unused; they must be zero. Reading past the start throws
// `invalidBitstream`; nothing is ever read outside `data`.
class BackwardBitReader {
 public:
  BackwardBitReader(std::span<const std::uint8_t> data, int paddingBits);

  // Loads bytes until at least 56 bits are buffered or the start is reached.
  void refill() {
    const int bytes = (63 - bits_) >> 3;
    if (bytes == 0) return;
    if (position_ >= 8) {
      const std::uint64_t word = loadWord(position_ - 8);
      accum_ = (accum_ << (8 * bytes)) | (word >> (64 - 8 * bytes));
      position_ -= static_cast<std::size_t>(bytes);
      bits_ += 8 * bytes;
    } else {
      refillSlow(bytes);
    }
  }

  // The next `n` (<= 56, and no more than buffered) bits.
  std::uint64_t pull(int n) {
    if (n > bits_) throwExhausted();
    return pullBuffered(n);
  }
  // The same when the caller knows that `n` bits are buffered.
  std::uint64_t pullBuffered(int n) {
    bits_ -= n;
    const std::uint64_t value = accum_ >> bits_;
    accum_ &= (std::uint64_t{1} << bits_) - 1;
    return value;
  }
  // How many bits are buffered.
  int buffered() const { return bits_; }

 private:
  std::uint64_t loadWord(std::size_t at) const {
    std::uint64_t word;
    std::memcpy(&word, data_ + at, sizeof word);
    return le64toh(word);
  }
  void refillSlow(int bytes);
  [[noreturn]] static void throwExhausted();

  const std::uint8_t* data_;
  std::size_t position_;  // bytes before this index are not yet buffered
  std::uint64_t accum_ = 0;
  int bits_ = 0;
};

// `Buffered`: the caller has made sure that the symbol's bits are buffered
// (a refill leaves 56 bits unless the stream's start is near).
template <bool Buffered = false>
inline std::uint8_t decodeLiteral(std::uint16_t& state, const LiteralDecoderEntry* table,
                                  BackwardBitReader& in) {
  const LiteralDecoderEntry e = table[state];
  const auto bits = Buffered ? in.pullBuffered(e.bits) : in.pull(e.bits);
  state = static_cast<std::uint16_t>(e.delta + static_cast<int>(bits));
  return e.symbol;
}

template <bool Buffered = false>
inline std::uint32_t decodeValue(std::uint16_t& state, const ValueDecoderEntry* table,
                                 BackwardBitReader& in) {
  const ValueDecoderEntry e = table[state];
  const auto bits = static_cast<std::uint32_t>(Buffered ? in.pullBuffered(e.totalBits) : in.pull(e.totalBits));
  state = static_cast<std::uint16_t>(e.delta + static_cast<int>(bits >> e.valueBits));
  return static_cast<std::uint32_t>(e.base) + (bits & ((1u << e.valueBits) - 1));
}

// Scales symbol counts to frequencies that sum to `states`, giving every
// symbol that occurs at least 1. With no counts at all, symbol 0 gets every
// state (a table that is never read still has to be well formed).
void normalizeCounts(std::span<const std::uint32_t> counts, int states, std::span<std::uint16_t> freq);

struct EncoderEntry {
  std::int32_t threshold;  // states at or above it write k bits, below it k - 1
  std::int32_t bits;       // k
  std::int32_t deltaHigh;
  std::int32_t deltaLow;
};

void buildEncoder(std::span<const std::uint16_t> freq, int states, std::span<EncoderEntry> table);

// Appends bits least significant first; `finish` pads the last byte with zeros
// and gives the padding as a count from -7 to 0.
class BitWriter {
 public:
  explicit BitWriter(Bytes& out) : out_(out) {}

  void push(std::uint32_t value, int n) {
    accum_ |= std::uint64_t{value} << bits_;
    bits_ += n;
    if (bits_ >= 32) {
      const std::uint8_t word[4] = {static_cast<std::uint8_t>(accum_), static_cast<std::uint8_t>(accum_ >> 8),
                                    static_cast<std::uint8_t>(accum_ >> 16), static_cast<std::uint8_t>(accum_ >> 24)};
      out_.insert(out_.end(), word, word + 4);
      accum_ >>= 32;
      bits_ -= 32;
    }
  }

  int finish();

 private:
  Bytes& out_;
  std::uint64_t accum_ = 0;
  int bits_ = 0;
};

// Writes the bits that take a decoder from state `state` (of symbol `symbol`)
// onward, and moves `state` back to the one that decodes `symbol`.
inline void encodeSymbol(std::int32_t& state, const EncoderEntry& e, BitWriter& out) {
  const bool high = state >= e.threshold;
  const int n = high ? e.bits : e.bits - 1;
  out.push(static_cast<std::uint32_t>(state) & ((1u << n) - 1), n);
  state = (high ? e.deltaHigh : e.deltaLow) + (state >> n);
}

}  // namespace varn::lzfse::detail
