/*
 * Fills buffers with random bytes from the kernel or from a seed, and derives integers and doubles
 * from them. The number methods get their bytes through the virtual `fill`, so either source
 * drives the same arithmetic.
 */
#include "support/random.h"

#include <sys/random.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace varn::support {
namespace {

class KernelRandom final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      // getrandom may deliver fewer bytes than asked, so each pass requests only the remainder.
      const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Without a working kernel generator nothing secret can be made; this
        // is not a condition a caller can recover from.
        throw std::runtime_error("getrandom failed");
      }
      done += static_cast<std::size_t>(n);
    }
  }
};

}  // namespace

std::uint64_t RandomSource::nextU64() {
  std::uint8_t bytes[8];
  fill(bytes);
  std::uint64_t v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

std::uint64_t RandomSource::uniform(std::uint64_t bound) {
  // Rejection sampling keeps the result unbiased.
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  // With bound 10 the limit is UINT64_MAX - 5, a multiple of 10, and the six values from there up
  // are redrawn.
  for (;;) {
    const std::uint64_t v = nextU64();
    if (v < limit) return v % bound;
  }
}

// The top 53 bits fit a double exactly, so the largest result is 1 - 2^-53.
double RandomSource::unitDouble() { return static_cast<double>(nextU64() >> 11) * 0x1.0p-53; }

RandomSource& systemRandom() {
  static KernelRandom random;
  return random;
}

void SeededRandom::fill(std::span<std::uint8_t> out) {
  // Each started block of 8 bytes advances the state once, so two 4-byte fills differ from one
  // 8-byte fill.
  for (std::size_t i = 0; i < out.size(); i += 8) {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    const std::size_t n = std::min<std::size_t>(8, out.size() - i);
    std::memcpy(out.data() + i, &z, n);
  }
}

}  // namespace varn::support
