// libFuzzer target: the decoder on arbitrary bytes. Every input must decode
// or be refused with an LZFSE code; a crash, an over-read (under
// AddressSanitizer) or any other exception is a fault.

#include <cstdint>
#include <cstdlib>

#include "lzfse/lzfse.h"
#include "support/error.h"

namespace {
constexpr std::size_t kOutputLimit = std::size_t{1} << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varn;
  try {
    const lzfse::Bytes output = lzfse::decompress({data, size}, kOutputLimit);
    if (output.size() > kOutputLimit) std::abort();
  } catch (const support::Error& e) {
    if (!e.as<lzfse::LzfseError>()) std::abort();
  }
  return 0;
}
