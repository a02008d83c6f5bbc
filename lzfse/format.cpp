#include "lzfse/format.h"

#include <array>
#include <cassert>
#include <cstring>
#include <span>

#include "support/error.h"

namespace varn::lzfse::detail {
namespace {

using support::raise;

constexpr std::size_t kFrequencyCount = kLSymbols + kMSymbols + kDSymbols + kLiteralSymbols;

// The four tables of a header in their stream order.
template <class Header, class F>
void forEachTable(Header& h, F&& f) {
  f(std::span(h.lFreq));
  f(std::span(h.mFreq));
  f(std::span(h.dFreq));
  f(std::span(h.literalFreq));
}

// Their values in stream order.
template <class Header, class F>
void forEachFrequency(Header& h, F&& f) {
  forEachTable(h, [&](auto table) {
    for (auto& v : table) f(v);
  });
}

std::uint64_t field(std::uint64_t word, int offset, int width) {
  return (word >> offset) & ((std::uint64_t{1} << width) - 1);
}

// Range checks shared by both header versions. The frequency tables are
// checked for their sums when the decoding tables are built.
void checkFields(const CompressedHeader& h) {
  if (h.literalCount > kMaxLiteralsPerBlock) raise(LzfseError::invalidHeader, "too many literals");
  if (h.matchCount > kMaxMatchesPerBlock) raise(LzfseError::invalidHeader, "too many matches");
  // Every triple produces at least one byte and every literal but the padding
  // to a multiple of four is copied out, so a block's work stays in
  // proportion to its output.
  if (h.matchCount > h.rawBytes) raise(LzfseError::invalidHeader, "more matches than bytes");
  if (h.literalCount > std::uint64_t{h.rawBytes} + 3) raise(LzfseError::invalidHeader, "more literals than bytes");
  if (h.literalBits < -8 || h.literalBits > 0 || h.lmdBits < -8 || h.lmdBits > 0) {
    raise(LzfseError::invalidHeader, "stream padding out of range");
  }
  for (auto s : h.literalStates) {
    if (s >= kLiteralStates) raise(LzfseError::invalidHeader, "literal state out of range");
  }
  if (h.lState >= kLStates || h.mState >= kMStates || h.dState >= kDStates) {
    raise(LzfseError::invalidHeader, "match state out of range");
  }
}

// The frequency code of v2 headers, read least significant bit first: the low
// bits select the code's length and, for short codes, its value.
//   value 0: 2 bits ..00       value 1: 2 bits ..10
//   value 2: 3 bits .001       value 3: 3 bits .101
//   values 4-7: 5 bits, xx011 with xx = value - 4
//   values 8-23: 8 bits, low nibble 0111, then 4 bits of value - 8
//   values 24-1047: 14 bits, low nibble 1111, then 10 bits of value - 24
// One entry per value of the low five bits: the code's length, and its value
// as `base` plus the bits above the low four under `mask`.
struct FrequencyCode {
  std::uint8_t bits;
  std::uint8_t base;
  std::uint16_t mask;
};

constexpr std::array<FrequencyCode, 32> makeFrequencyCodes() {
  std::array<FrequencyCode, 32> codes{};
  for (std::uint32_t low5 = 0; low5 < 32; ++low5) {
    FrequencyCode& code = codes[low5];
    if ((low5 & 1) == 0) {
      code = {2, static_cast<std::uint8_t>((low5 & 2) ? 1 : 0), 0};
    } else if ((low5 & 3) == 1) {
      code = {3, static_cast<std::uint8_t>((low5 & 4) ? 3 : 2), 0};
    } else if ((low5 & 7) == 3) {
      code = {5, static_cast<std::uint8_t>(4 + (low5 >> 3)), 0};
    } else if ((low5 & 15) == 7) {
      code = {8, 8, 0xF};
    } else {
      code = {14, 24, 0x3FF};
    }
  }
  return codes;
}
constexpr std::array<FrequencyCode, 32> kFrequencyCodes = makeFrequencyCodes();

// Several codes per lookup, by the low eight bits: most values are short
// codes (the unused symbols' zeros take two bits each), and one lookup per
// value made the header a chain of lookups, each waiting for the one before.
// An entry holds the codes that lie wholly in the eight bits, at most four,
// or the one 14-bit code that starts there: the values (a 14-bit code's as
// its base, plus the bits above the low four under `mask`), their bits and
// their count.
struct FrequencyCodeRun {
  std::uint8_t values[4];
  std::uint16_t mask;
  std::uint8_t bits;
  std::uint8_t count;
};
constexpr int kFrequencyRunMax = 4;
// Eight bits: with more, the larger table (8 KiB for ten) cost the block
// decoder more than the fewer lookups gained.
constexpr int kFrequencyRunBits = 8;
constexpr std::uint32_t kFrequencyRunTable = 1u << kFrequencyRunBits;

constexpr FrequencyCodeRun frequencyCodeRun(std::uint32_t low) {
  FrequencyCodeRun run{};
  const FrequencyCode first = kFrequencyCodes[low & 31];
  if (first.bits > kFrequencyRunBits) return {{first.base, 0, 0, 0}, first.mask, first.bits, 1};
  while (run.count < kFrequencyRunMax) {
    const std::uint32_t rest = low >> run.bits;
    const FrequencyCode code = kFrequencyCodes[rest & 31];
    // Only codes whose bits all lie in the index.
    if (run.bits + code.bits > kFrequencyRunBits) break;
    run.values[run.count++] = static_cast<std::uint8_t>(code.base + ((rest >> 4) & code.mask));
    run.bits = static_cast<std::uint8_t>(run.bits + code.bits);
  }
  return run;
}

// Packed in one word with the bit count in its low byte, so that the shift
// that consumes the bits takes its count straight from the loaded word (a
// step less on the chain from one lookup to the next): bits, count, mask,
// then the four values from bit 32.
constexpr std::array<std::uint64_t, kFrequencyRunTable> kFrequencyCodeRuns = [] {
  std::array<std::uint64_t, kFrequencyRunTable> runs{};
  for (std::uint32_t low = 0; low < kFrequencyRunTable; ++low) {
    const FrequencyCodeRun run = frequencyCodeRun(low);
    runs[low] = std::uint64_t{run.bits} | std::uint64_t{run.count} << 8 | std::uint64_t{run.mask} << 16;
    for (int v = 0; v < kFrequencyRunMax; ++v) runs[low] |= std::uint64_t{run.values[v]} << (32 + 8 * v);
  }
  return runs;
}();

void appendFrequency(std::uint64_t& accum, int& bits, Bytes& out, std::uint16_t value) {
  std::uint32_t code = 0;
  int width = 0;
  if (value < 2) {
    code = value == 0 ? 0 : 2;
    width = 2;
  } else if (value < 4) {
    code = value == 2 ? 1 : 5;
    width = 3;
  } else if (value < 8) {
    code = 3u | (static_cast<std::uint32_t>(value - 4) << 3);
    width = 5;
  } else if (value < 24) {
    code = 7u | (static_cast<std::uint32_t>(value - 8) << 4);
    width = 8;
  } else {
    assert(value <= 1047);
    code = 15u | (static_cast<std::uint32_t>(value - 24) << 4);
    width = 14;
  }
  accum |= std::uint64_t{code} << bits;
  bits += width;
  while (bits >= 8) {
    out.push_back(static_cast<std::uint8_t>(accum));
    accum >>= 8;
    bits -= 8;
  }
}

}  // namespace

std::size_t readV2Header(ByteView block, CompressedHeader& h) {
  if (block.size() < kV2FixedHeaderBytes) raise(LzfseError::truncated, "compressed block header");
  const std::uint8_t* p = block.data();
  h = CompressedHeader{};
  h.rawBytes = load32(p + 4);
  const std::uint64_t w0 = load64(p + 8);
  const std::uint64_t w1 = load64(p + 16);
  const std::uint64_t w2 = load64(p + 24);
  h.literalCount = static_cast<std::uint32_t>(field(w0, 0, 20));
  h.literalPayloadBytes = static_cast<std::uint32_t>(field(w0, 20, 20));
  h.matchCount = static_cast<std::uint32_t>(field(w0, 40, 20));
  h.literalBits = static_cast<std::int32_t>(field(w0, 60, 3)) - 7;
  for (int i = 0; i < 4; ++i) {
    h.literalStates[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(field(w1, 10 * i, 10));
  }
  h.lmdPayloadBytes = static_cast<std::uint32_t>(field(w1, 40, 20));
  h.lmdBits = static_cast<std::int32_t>(field(w1, 60, 3)) - 7;
  const std::uint64_t headerBytes = field(w2, 0, 32);
  h.lState = static_cast<std::uint16_t>(field(w2, 32, 10));
  h.mState = static_cast<std::uint16_t>(field(w2, 42, 10));
  h.dState = static_cast<std::uint16_t>(field(w2, 52, 10));
  if (headerBytes < kV2FixedHeaderBytes) raise(LzfseError::invalidHeader, "header size too small");
  if (headerBytes > block.size()) raise(LzfseError::truncated, "compressed block header");
  checkFields(h);

  // The tables fill the rest of the header exactly, with fewer than 8 bits
  // left over in the last byte.
  const std::uint8_t* in = p + kV2FixedHeaderBytes;
  const std::uint8_t* end = p + headerBytes;
  std::uint64_t accum = 0;
  int bits = 0;
  // Codes take at most 14 bits.
  const auto refill = [&]() __attribute__((always_inline)) {
    if (bits < 14) {
      if (end - in >= 8) {
        // The bytes past those counted in `bits` land on bits of the same
        // bytes already there.
        accum |= load64(in) << bits;
        in += (63 - bits) >> 3;
        bits |= 56;
      } else {
        for (; in < end && bits <= 56; bits += 8) accum |= std::uint64_t{*in++} << bits;
      }
    }
  };
  // Read into one array with room for a whole run of codes past any value,
  // then copied to the four tables.
  std::array<std::uint16_t, kFrequencyCount + kFrequencyRunMax - 1> values;
  std::size_t i = 0;
  // Runs of codes while a whole run still belongs to the tables. Past the
  // header's end `accum` holds zeros, so a run that needs more bits than are
  // left fails exactly where reading code by code would.
  while (i + kFrequencyRunMax <= kFrequencyCount) {
    refill();
    const std::uint64_t run = kFrequencyCodeRuns[accum & (kFrequencyRunTable - 1)];
    const int taken = static_cast<int>(run & 0xFF);
    if (taken > bits) raise(LzfseError::invalidTable, "frequency tables run past the header");
    // The four value bytes spread to four 16-bit values.
    std::uint64_t four = run >> 32;
    four = (four | four << 16) & 0x0000FFFF0000FFFF;
    four = (four | four << 8) & 0x00FF00FF00FF00FF;
    four += (accum >> 4) & ((run >> 16) & 0xFFFF);
    std::memcpy(values.data() + i, &four, sizeof four);
    i += (run >> 8) & 0xFF;
    accum >>= run & 63;  // the same as `taken`, but a shift by it needs no masking
    bits -= taken;
  }
  // The last few one code at a time.
  for (; i < kFrequencyCount; ++i) {
    refill();
    const FrequencyCode code = kFrequencyCodes[accum & 31];
    if (code.bits > bits) raise(LzfseError::invalidTable, "frequency tables run past the header");
    values[i] = static_cast<std::uint16_t>(code.base + ((accum >> 4) & code.mask));
    accum >>= code.bits;
    bits -= code.bits;
  }
  std::size_t at = 0;
  forEachTable(h, [&](std::span<std::uint16_t> table) {
    std::memcpy(table.data(), values.data() + at, table.size_bytes());
    at += table.size();
  });
  if (in != end || bits >= 8) raise(LzfseError::invalidTable, "frequency tables do not fill the header");
  return static_cast<std::size_t>(headerBytes);
}

std::size_t readV1Header(ByteView block, CompressedHeader& h) {
  if (block.size() < kV1HeaderBytes) raise(LzfseError::truncated, "compressed block header");
  const std::uint8_t* p = block.data();
  h = CompressedHeader{};
  h.rawBytes = load32(p + 4);
  const std::uint32_t payloadBytes = load32(p + 8);
  h.literalCount = load32(p + 12);
  h.matchCount = load32(p + 16);
  h.literalPayloadBytes = load32(p + 20);
  h.lmdPayloadBytes = load32(p + 24);
  h.literalBits = static_cast<std::int32_t>(load32(p + 28));
  for (std::size_t i = 0; i < 4; ++i) h.literalStates[i] = load16(p + 32 + 2 * i);
  h.lmdBits = static_cast<std::int32_t>(load32(p + 40));
  h.lState = load16(p + 44);
  h.mState = load16(p + 46);
  h.dState = load16(p + 48);
  std::size_t offset = 50;
  forEachFrequency(h, [&](std::uint16_t& value) {
    value = load16(p + offset);
    offset += 2;
  });
  if (std::uint64_t{payloadBytes} != std::uint64_t{h.literalPayloadBytes} + h.lmdPayloadBytes) {
    raise(LzfseError::invalidHeader, "payload size disagrees with its parts");
  }
  checkFields(h);
  return kV1HeaderBytes;
}

void appendV2Header(Bytes& out, const CompressedHeader& h) {
  assert(h.literalBits >= -7 && h.lmdBits >= -7);
  const std::size_t start = out.size();
  append32(out, kCompressedV2Magic);
  append32(out, h.rawBytes);
  out.resize(out.size() + 24);  // the packed words, once the header size is known
  std::uint64_t accum = 0;
  int bits = 0;
  forEachFrequency(h, [&](const std::uint16_t& value) { appendFrequency(accum, bits, out, value); });
  if (bits > 0) out.push_back(static_cast<std::uint8_t>(accum));
  const std::uint64_t headerBytes = out.size() - start;

  const std::uint64_t w0 = std::uint64_t{h.literalCount} | std::uint64_t{h.literalPayloadBytes} << 20 |
                           std::uint64_t{h.matchCount} << 40 |
                           static_cast<std::uint64_t>(h.literalBits + 7) << 60;
  std::uint64_t w1 = std::uint64_t{h.lmdPayloadBytes} << 40 | static_cast<std::uint64_t>(h.lmdBits + 7) << 60;
  for (std::size_t i = 0; i < 4; ++i) w1 |= std::uint64_t{h.literalStates[i]} << (10 * i);
  const std::uint64_t w2 = headerBytes | std::uint64_t{h.lState} << 32 | std::uint64_t{h.mState} << 42 |
                           std::uint64_t{h.dState} << 52;
  Bytes words;
  append64(words, w0);
  append64(words, w1);
  append64(words, w2);
  std::memcpy(out.data() + start + 8, words.data(), words.size());
}

void appendV1Header(Bytes& out, const CompressedHeader& h) {
  const std::size_t start = out.size();
  append32(out, kCompressedV1Magic);
  append32(out, h.rawBytes);
  append32(out, h.literalPayloadBytes + h.lmdPayloadBytes);
  append32(out, h.literalCount);
  append32(out, h.matchCount);
  append32(out, h.literalPayloadBytes);
  append32(out, h.lmdPayloadBytes);
  append32(out, static_cast<std::uint32_t>(h.literalBits));
  for (auto s : h.literalStates) append16(out, s);
  append32(out, static_cast<std::uint32_t>(h.lmdBits));
  append16(out, h.lState);
  append16(out, h.mState);
  append16(out, h.dState);
  forEachFrequency(h, [&](const std::uint16_t& value) { append16(out, value); });
  out.resize(start + kV1HeaderBytes);  // trailing padding
}

static_assert(kFrequencyCount == 360);

}  // namespace varn::lzfse::detail
