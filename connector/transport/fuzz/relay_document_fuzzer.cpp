// libFuzzer target: see connector/transport/fuzz/targets.h.

#include <cstddef>
#include <cstdint>

#include "connector/transport/fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::connector::fuzz::relayDocument({data, size});
  return 0;
}
