// libFuzzer target: see connector/ingress/fuzz/targets.h.

#include <cstddef>
#include <cstdint>

#include "connector/ingress/fuzz/targets.h"

// Zero ends a normal run; a broken property leaves here as an exception.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::connector::fuzz::frameDocument({data, size});
  return 0;
}
