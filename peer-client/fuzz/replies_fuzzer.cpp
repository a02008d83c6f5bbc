// libFuzzer target: see peer-client/fuzz/targets.h.

#include <cstddef>
#include <cstdint>

#include "peer-client/fuzz/targets.h"

// The view borrows `data` for this call; an exception is left to escape to libFuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::peer_client::fuzz::replies({data, size});
  return 0;
}
