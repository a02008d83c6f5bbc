// libFuzzer target: valid streams damaged in a few places. Random bytes
// rarely get past a compressed block's tables; streams of the codec's own
// encoder with some bytes changed reach the entropy decoders and the match
// copies with bad values. Input: a count n, n (offset, xor) pairs of 5 bytes,
// then the data to compress.

#include <cstdint>
#include <cstdlib>

#include "lzfse/lzfse.h"
#include "support/error.h"

namespace {
constexpr std::size_t kOutputLimit = std::size_t{1} << 20;
constexpr std::size_t kMaxDamage = 4;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varn;
  if (size < 1) return 0;
  const std::size_t damages = data[0] % (kMaxDamage + 1);
  if (size < 1 + 5 * damages) return 0;
  const std::uint8_t* input = data + 1 + 5 * damages;
  const std::size_t inputSize = size - 1 - 5 * damages;
  lzfse::Bytes stream = lzfse::compress({input, inputSize});
  for (std::size_t i = 0; i < damages; ++i) {
    const std::uint8_t* d = data + 1 + 5 * i;
    const std::uint32_t offset = d[0] | d[1] << 8 | d[2] << 16 | static_cast<std::uint32_t>(d[3]) << 24;
    stream[offset % stream.size()] ^= d[4];
  }
  try {
    const lzfse::Bytes output = lzfse::decompress(stream, kOutputLimit);
    if (output.size() > kOutputLimit) std::abort();
  } catch (const support::Error& e) {
    if (!e.as<lzfse::LzfseError>()) std::abort();
  }
  return 0;
}
