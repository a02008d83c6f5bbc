// libFuzzer target: see connector/peer/fuzz/targets.h.

#include <cstddef>
#include <cstdint>

#include "connector/peer/fuzz/targets.h"

// Returns 0 whatever the input; a broken property leaves `storedLineage` as an exception.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::connector::fuzz::storedLineage({data, size});
  return 0;
}
