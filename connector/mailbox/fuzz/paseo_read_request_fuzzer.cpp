// libFuzzer target: see connector/mailbox/fuzz/targets.h.

#include <cstddef>
#include <cstdint>

#include "connector/mailbox/fuzz/targets.h"

// Hands the bytes to the property check unchanged; libFuzzer expects 0 for a normal input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::connector::fuzz::paseoReadRequest({data, size});
  return 0;
}
