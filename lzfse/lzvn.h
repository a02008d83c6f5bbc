#pragma once
// LZVN, the byte-oriented coding of "bvxn" blocks. Internal to the library.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lzfse/lzfse.h"

namespace varn::lzfse::detail {

// Where decoded bytes go: the whole stream's output so far lies at
// [begin, begin + position), and the current block may fill it up to `end`.
// Matches may reach back to `begin`, never before it.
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

// Copies a match of `length` bytes from `distance` bytes back; the ranges may
// overlap (a short distance repeats a pattern). The caller has checked both.
inline void copyMatch(std::uint8_t* dst, std::size_t distance, std::size_t length) {
  const std::uint8_t* src = dst - distance;
  if (distance >= length) {
    std::memcpy(dst, src, length);
  } else if (distance == 1) {
    std::memset(dst, *src, length);
  } else if (distance >= 8) {
    while (length >= 8) {
      std::memcpy(dst, src, 8);
      dst += 8;
      src += 8;
      length -= 8;
    }
    while (length-- > 0) *dst++ = *src++;
  } else {
    while (length-- > 0) *dst++ = *src++;
  }
}

}  // namespace varn::lzfse::detail
