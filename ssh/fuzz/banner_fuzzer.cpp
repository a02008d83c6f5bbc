// libFuzzer target: see ssh/fuzz/targets.h.

#include <cstddef>
#include <cstdint>

#include "ssh/fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::ssh::fuzz::banner({data, size});
  return 0;
}
