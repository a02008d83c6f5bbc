// libFuzzer target: see peer-transport/fuzz/targets.h.

#include <cstddef>
#include <cstdint>

#include "peer-transport/fuzz/targets.h"

// Exceptions are not caught here, so a broken property ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::peer_transport::fuzz::streamItems({data, size});
  return 0;
}
