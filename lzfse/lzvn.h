#pragma once
// LZVN, the byte-oriented coding of "bvxn" blocks. Internal to the library.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lzfse/lzfse.h"

namespace varn::lzfse::detail {

// Bytes past a window's end that copies may scribble on: the decoder keeps
// them allocated, so that literal runs and matches move in 16-byte chunks
// without a tail loop. Later blocks overwrite them.
inline constexpr std::size_t kOutputSlackBytes = 64;

// Where decoded bytes go: the whole stream's output so far lies at
// [begin, begin + position), and the current block may fill it up to `end`;
// the kOutputSlackBytes after `end` are writable scratch. Matches may reach
// back to `begin`, never before it.
struct OutputWindow {
  std::uint8_t* begin;
  std::size_t position;
  std::size_t end;
};

// Decodes one LZVN payload into `out`, which must come out exactly full at the
// payload's end-of-stream instruction, with the instruction's eight bytes
// ending the payload. Throws `LzfseError` codes on any other shape.
void decodeLzvn(ByteView payload, OutputWindow& out);

// Largest input `encodeLzvn` takes: every distance fits in 16 bits.
inline constexpr std::size_t kLzvnMaxInputBytes = 65535;

// Appends the LZVN payload of `input` (at most kLzvnMaxInputBytes), end-of-
// stream instruction included; its matches stay inside `input`.
void encodeLzvn(ByteView input, Bytes& out);

// Bytes that `wideCopy` may read and write past the end of a copy (all 64
// of its first chunks, at the most, when it copies nothing).
inline constexpr std::size_t kWideCopyOverrun = 64;
static_assert(kOutputSlackBytes >= kWideCopyOverrun);

// Copies `length` bytes from `src` to `dst` in 16-byte chunks: the first
// `Head` bytes (16, 32 or 64) without a loop, since a fixed copy costs no
// mispredicted branch, the rest in a loop. Literal runs are mostly short or
// empty and take 16: a longer fixed store only leaves more bytes for the
// next loads to wait on. Up to kWideCopyOverrun bytes past `length` are read
// and written, so both ranges need that much room. The chunks go in order,
// so `src` may lie 16 or more bytes before `dst` in the same buffer.
template <std::size_t Head = 32>
inline void wideCopy(std::uint8_t* dst, const std::uint8_t* src, std::size_t length) {
  static_assert(Head == 16 || Head == 32 || Head == 64);
  static_assert(Head <= kWideCopyOverrun);
#pragma GCC unroll 4
  for (std::size_t i = 0; i < Head; i += 16) std::memcpy(dst + i, src + i, 16);
  for (std::size_t i = Head; i < length; i += 16) std::memcpy(dst + i, src + i, 16);
}

// Copies a match of `length` bytes from `distance` bytes back; the ranges may
// overlap (a short distance repeats a pattern). The caller has checked both,
// and up to kOutputSlackBytes past the match are writable scratch. `Head` is
// the fixed first copy of a distant match: 64 where most matches are longer
// than 32 bytes (log lines), since the loop's exit is then mispredicted for
// every other match, 32 where most are shorter.
template <std::size_t Head = 32>
inline void copyMatch(std::uint8_t* dst, std::size_t distance, std::size_t length) {
  const std::uint8_t* src = dst - distance;
  if (distance >= 16) {
    wideCopy<Head>(dst, src, length);
  } else if (distance == 1) {
    std::memset(dst, *src, length);
  } else {
    // Repeat the pattern byte by byte until it spans 8 bytes or more, then
    // copy whole periods in 8-byte chunks, which no longer overlap.
    const std::size_t period = distance * ((8 + distance - 1) / distance);
    const std::size_t head = std::min(length, period);
    for (std::size_t i = 0; i < head; ++i) dst[i] = src[i];
    for (std::size_t i = head; i < length; i += 8) std::memcpy(dst + i, dst + i - period, 8);
  }
}

}  // namespace varn::lzfse::detail
