// libFuzzer target: see connector/keys/fuzz/targets.h.

#include <cstddef>
#include <cstdint>

#include "connector/keys/fuzz/targets.h"

// Hands the fuzzer's raw bytes to `storedItems`; an exception that leaves it ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::connector::fuzz::storedItems({data, size});
  return 0;
}
