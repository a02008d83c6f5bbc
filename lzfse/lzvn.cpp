#include "lzfse/lzvn.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "lzfse/format.h"
#include "lzfse/match_finder.h"
#include "support/error.h"

namespace varn::lzfse::detail {
namespace {

using support::raise;

// Instruction forms, by first byte (L: literal count, M: match length, D:
// distance; "previous" is the distance of the last match):
//   LLMMMDDD DDDDDDDD      small distance: L 0-3, M 3-10, D < 1536
//   LLMMM111 D16           large distance (16 bits little-endian)
//   LLMMM110               previous distance, L 1-3
//   101LLMMM MMDDDDDD...   medium distance: one 16-bit word holds 2 bits of M
//                          and 14 bits of D; M 3-34
//   1110LLLL / 11100000 L  literals only: 1-15, or 16-271 with a length byte
//   1111MMMM / 11110000 M  match only at the previous distance: 1-15 or 16-271
//   0x06                   end of stream, 8 bytes in all
//   0x0E, 0x16             no operation
// Everything else is undefined: the other LLMMM110 forms with L = 0,
// 0x70-0x7F and 0xD0-0xDF.
constexpr std::uint8_t kEndOfStream = 0x06;
constexpr std::size_t kEndOfStreamBytes = 8;
constexpr std::uint32_t kSmallDistanceLimit = 1536;
constexpr std::uint32_t kMediumDistanceLimit = 16384;
constexpr std::uint32_t kLargeDistanceLimit = 65536;
constexpr std::uint32_t kMediumMaxMatch = 34;
constexpr std::uint32_t kShortRun = 15;
constexpr std::uint32_t kLongRun = 271;

struct Reader {
  const std::uint8_t* p;
  const std::uint8_t* end;
  OutputWindow& out;

  void need(std::size_t n) const {
    if (static_cast<std::size_t>(end - p) < n) raise(LzfseError::truncated, "LZVN payload ends inside an instruction");
  }

  void literals(std::size_t count) {
    need(count);
    if (count > out.end - out.position) raise(LzfseError::sizeMismatch, "LZVN block produces more than it declares");
    if (count == 0) return;  // an empty block has no buffer to copy into
    // 16-byte chunks while the payload has the bytes to read past the run.
    if (static_cast<std::size_t>(end - p) >= count + 16) {
      wildCopy16(out.begin + out.position, p, count);
    } else {
      std::memcpy(out.begin + out.position, p, count);
    }
    p += count;
    out.position += count;
  }

  void match(std::size_t length, std::size_t distance) {
    if (distance == 0 || distance > out.position) raise(LzfseError::invalidMatch, "LZVN match before the output start");
    if (length > out.end - out.position) raise(LzfseError::sizeMismatch, "LZVN block produces more than it declares");
    copyMatch(out.begin + out.position, distance, length);
    out.position += length;
  }
};

}  // namespace

void decodeLzvn(ByteView payload, OutputWindow& out) {
  Reader in{payload.data(), payload.data() + payload.size(), out};
  std::size_t previous = 0;
  for (;;) {
    in.need(1);
    const std::uint8_t op = in.p[0];
    if (op >= 0xF0) {  // match at the previous distance
      std::size_t length = op & 0x0F;
      std::size_t bytes = 1;
      if (length == 0) {
        in.need(2);
        length = in.p[1] + 16u;
        bytes = 2;
      }
      in.p += bytes;
      in.match(length, previous);
    } else if (op >= 0xE0) {  // literals only
      std::size_t count = op & 0x0F;
      std::size_t bytes = 1;
      if (count == 0) {
        in.need(2);
        count = in.p[1] + 16u;
        bytes = 2;
      }
      in.p += bytes;
      in.literals(count);
    } else if (op >= 0xD0 || (op >= 0x70 && op < 0x80)) {
      raise(LzfseError::invalidOpcode, "undefined LZVN instruction");
    } else if (op >= 0xA0 && op < 0xC0) {  // medium distance
      in.need(3);
      const std::uint16_t word = load16(in.p + 1);
      const std::size_t literalCount = (op >> 3) & 3;
      const std::size_t length = (((op & 7u) << 2) | (word & 3u)) + 3;
      previous = word >> 2;
      in.p += 3;
      in.literals(literalCount);
      in.match(length, previous);
    } else {
      const std::size_t literalCount = op >> 6;
      const std::size_t length = ((op >> 3) & 7u) + 3;
      const unsigned form = op & 7u;
      if (form == 6) {
        if (literalCount == 0) {
          if (op == kEndOfStream) break;
          if (op == 0x0E || op == 0x16) {
            in.p += 1;
            continue;
          }
          raise(LzfseError::invalidOpcode, "undefined LZVN instruction");
        }
        in.p += 1;
      } else if (form == 7) {
        in.need(3);
        previous = load16(in.p + 1);
        in.p += 3;
      } else {
        in.need(2);
        previous = (std::size_t{form} << 8) | in.p[1];
        in.p += 2;
      }
      in.literals(literalCount);
      in.match(length, previous);
    }
  }
  in.need(kEndOfStreamBytes);
  if (static_cast<std::size_t>(in.end - in.p) != kEndOfStreamBytes) {
    raise(LzfseError::sizeMismatch, "LZVN payload continues after its end");
  }
  if (out.position != out.end) raise(LzfseError::sizeMismatch, "LZVN block produces fewer bytes than it declares");
}

namespace {

class LzvnWriter {
 public:
  explicit LzvnWriter(Bytes& out) : out_(out) {}

  void literals(const std::uint8_t* p, std::size_t count) {
    while (count > 0) {
      const std::size_t n = std::min<std::size_t>(count, kLongRun);
      if (n <= kShortRun) {
        out_.push_back(static_cast<std::uint8_t>(0xE0 | n));
      } else {
        out_.push_back(0xE0);
        out_.push_back(static_cast<std::uint8_t>(n - 16));
      }
      out_.insert(out_.end(), p, p + n);
      p += n;
      count -= n;
    }
  }

  // `count` (0-3) literals at `p`, then a match.
  void match(const std::uint8_t* p, std::size_t count, std::uint32_t length, std::uint32_t distance) {
    assert(count <= 3 && length >= 3 && distance > 0 && distance < kLargeDistanceLimit);
    // The longest match a one-byte form can carry next to `count` literals;
    // longer fields would collide with other instructions.
    constexpr std::array<std::uint32_t, 4> kShortFormMaxMatch = {10, 8, 6, 4};
    const std::uint32_t shortMax = kShortFormMaxMatch[count];
    const auto lead = static_cast<std::uint8_t>(count << 6);
    std::uint32_t first = 0;
    if (distance == previous_) {
      if (count == 0) {
        repeat(length);
        return;
      }
      first = std::min(length, shortMax);
      out_.push_back(static_cast<std::uint8_t>(lead | (first - 3) << 3 | 6));
    } else if (distance < kSmallDistanceLimit && length <= shortMax) {
      first = length;
      out_.push_back(static_cast<std::uint8_t>(lead | (first - 3) << 3 | distance >> 8));
      out_.push_back(static_cast<std::uint8_t>(distance));
    } else if (distance < kMediumDistanceLimit) {
      first = std::min(length, kMediumMaxMatch);
      out_.push_back(static_cast<std::uint8_t>(0xA0 | count << 3 | (first - 3) >> 2));
      const auto word = static_cast<std::uint16_t>(((first - 3) & 3) | distance << 2);
      out_.push_back(static_cast<std::uint8_t>(word));
      out_.push_back(static_cast<std::uint8_t>(word >> 8));
    } else {
      first = std::min(length, shortMax);
      out_.push_back(static_cast<std::uint8_t>(lead | (first - 3) << 3 | 7));
      out_.push_back(static_cast<std::uint8_t>(distance));
      out_.push_back(static_cast<std::uint8_t>(distance >> 8));
    }
    out_.insert(out_.end(), p, p + count);
    previous_ = distance;
    repeat(length - first);
  }

  void end() {
    out_.push_back(kEndOfStream);
    out_.insert(out_.end(), kEndOfStreamBytes - 1, 0);
  }

 private:
  // Continues the last match for `length` more bytes.
  void repeat(std::uint32_t length) {
    while (length > 0) {
      const std::uint32_t n = std::min(length, kLongRun);
      if (n <= kShortRun) {
        out_.push_back(static_cast<std::uint8_t>(0xF0 | n));
      } else {
        out_.push_back(0xF0);
        out_.push_back(static_cast<std::uint8_t>(n - 16));
      }
      length -= n;
    }
  }

  Bytes& out_;
  std::uint32_t previous_ = 0;
};

}  // namespace

void encodeLzvn(ByteView input, Bytes& out) {
  assert(input.size() <= kLzvnMaxInputBytes);
  const ParseOptions options{kLargeDistanceLimit - 1, 32, 128};
  LzvnWriter writer(out);
  const std::uint8_t* p = input.data();
  for (const Sequence& s : findSequences(input, options)) {
    if (s.matchLength == 0) {
      writer.literals(p, s.literalLength);
    } else if (s.literalLength <= 3) {
      writer.match(p, s.literalLength, s.matchLength, s.distance);
    } else {
      writer.literals(p, s.literalLength);
      writer.match(p + s.literalLength, 0, s.matchLength, s.distance);
    }
    p += s.literalLength + s.matchLength;
  }
  writer.end();
}

}  // namespace varn::lzfse::detail
