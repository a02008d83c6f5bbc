#pragma once
// Block layouts, limits and symbol tables of the LZFSE stream format, shared by
// the decoder and the encoder. Internal to the library (and its tests).

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lzfse/lzfse.h"

namespace varn::lzfse::detail {

// Block magics, read as little-endian 32-bit words.
inline constexpr std::uint32_t kEndOfStreamMagic = 0x24787662;  // "bvx$"
inline constexpr std::uint32_t kRawMagic = 0x2d787662;          // "bvx-"
inline constexpr std::uint32_t kCompressedV1Magic = 0x31787662;  // "bvx1"
inline constexpr std::uint32_t kCompressedV2Magic = 0x32787662;  // "bvx2"
inline constexpr std::uint32_t kLzvnMagic = 0x6e787662;          // "bvxn"

inline constexpr std::size_t kRawHeaderBytes = 8;
inline constexpr std::size_t kLzvnHeaderBytes = 12;
// The v1 header is a fixed record: 770 bytes of fields and 2 bytes of padding.
inline constexpr std::size_t kV1HeaderBytes = 772;
// The v2 header: magic, raw size and three packed 64-bit words, then the
// variable-length frequency tables.
inline constexpr std::size_t kV2FixedHeaderBytes = 32;

// Per-block limits of a compressed block; a decoder refuses larger counts.
inline constexpr std::uint32_t kMaxMatchesPerBlock = 10000;
inline constexpr std::uint32_t kMaxLiteralsPerBlock = 4 * kMaxMatchesPerBlock;

// Alphabet sizes and state counts of the four entropy-coded symbol kinds.
inline constexpr int kLSymbols = 20;
inline constexpr int kMSymbols = 20;
inline constexpr int kDSymbols = 64;
inline constexpr int kLiteralSymbols = 256;
inline constexpr int kLStates = 64;
inline constexpr int kMStates = 64;
inline constexpr int kDStates = 256;
inline constexpr int kLiteralStates = 1024;

inline constexpr std::uint32_t kMaxLValue = 315;
inline constexpr std::uint32_t kMaxMValue = 2359;
inline constexpr std::uint32_t kMaxDValue = 262139;

// Extra bits and base value of each L, M and D symbol: value = base + extra.
inline constexpr std::array<std::uint8_t, kLSymbols> kLExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
inline constexpr std::array<std::int32_t, kLSymbols> kLBase = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
inline constexpr std::array<std::uint8_t, kMSymbols> kMExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
inline constexpr std::array<std::int32_t, kMSymbols> kMBase = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 24, 56, 312};

// D symbols come in groups of four that share a number of extra bits:
// symbols 0-3 have none, then 1, 2, ... 15 bits per group.
constexpr std::array<std::uint8_t, kDSymbols> makeDExtraBits() {
  std::array<std::uint8_t, kDSymbols> bits{};
  for (int s = 0; s < kDSymbols; ++s) bits[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(s / 4);
  return bits;
}
inline constexpr std::array<std::uint8_t, kDSymbols> kDExtraBits = makeDExtraBits();
constexpr std::array<std::int32_t, kDSymbols> makeDBase() {
  std::array<std::int32_t, kDSymbols> base{};
  std::int32_t next = 0;
  for (std::size_t s = 0; s < base.size(); ++s) {
    base[s] = next;
    next += std::int32_t{1} << kDExtraBits[s];
  }
  return base;
}
inline constexpr std::array<std::int32_t, kDSymbols> kDBase = makeDBase();
static_assert(kDBase[63] + (1 << kDExtraBits[63]) - 1 == static_cast<std::int32_t>(kMaxDValue));
static_assert(kLBase[19] + (1 << kLExtraBits[19]) - 1 == static_cast<std::int32_t>(kMaxLValue));
static_assert(kMBase[19] + (1 << kMExtraBits[19]) - 1 == static_cast<std::int32_t>(kMaxMValue));

// The fields of a compressed block header, as both header versions carry them.
struct CompressedHeader {
  std::uint32_t rawBytes = 0;
  std::uint32_t literalCount = 0;  // decoded literals, a multiple of 4 in practice
  std::uint32_t matchCount = 0;    // L, M, D triples
  std::uint32_t literalPayloadBytes = 0;
  std::uint32_t lmdPayloadBytes = 0;
  std::int32_t literalBits = 0;  // padding of the literal stream's last byte, -8..0
  std::array<std::uint16_t, 4> literalStates{};
  std::int32_t lmdBits = 0;
  std::uint16_t lState = 0;
  std::uint16_t mState = 0;
  std::uint16_t dState = 0;
  std::array<std::uint16_t, kLSymbols> lFreq{};
  std::array<std::uint16_t, kMSymbols> mFreq{};
  std::array<std::uint16_t, kDSymbols> dFreq{};
  std::array<std::uint16_t, kLiteralSymbols> literalFreq{};

  bool operator==(const CompressedHeader&) const = default;
};

// Reads a v1 or v2 header at the start of `block` (which begins with the
// magic). Gives the header's size in bytes; throws `truncated`,
// `invalidHeader` or `invalidTable`. The counts and states are range-checked;
// the frequency sums are checked when the tables are built.
std::size_t readV1Header(ByteView block, CompressedHeader& header);
std::size_t readV2Header(ByteView block, CompressedHeader& header);

// Appends a header of the given version. The caller keeps every field in the
// range its version can hold (v2: counts of 20 bits, states of 10 bits).
void appendV1Header(Bytes& out, const CompressedHeader& header);
void appendV2Header(Bytes& out, const CompressedHeader& header);

inline std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
inline std::uint16_t load16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint64_t load64(const std::uint8_t* p) {
  return std::uint64_t{load32(p)} | std::uint64_t{load32(p + 4)} << 32;
}
inline void append32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void append16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void append64(Bytes& out, std::uint64_t v) {
  append32(out, static_cast<std::uint32_t>(v));
  append32(out, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace varn::lzfse::detail
