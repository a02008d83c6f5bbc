// libFuzzer target: see connector/lan/fuzz/targets.h.

#include <cstddef>
#include <cstdint>

#include "connector/lan/fuzz/targets.h"

// An exception from a broken property is not caught, so libFuzzer reports the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::connector::fuzz::devicePath({data, size});
  return 0;
}
