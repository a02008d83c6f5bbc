// libFuzzer target: see pairing/fuzz/targets.h.

#include <cstddef>
#include <cstdint>

#include "pairing/fuzz/targets.h"

// The whole input goes in unchanged; returning 0 tells libFuzzer the run ended normally.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::pairing::fuzz::relayFrame({data, size});
  return 0;
}
