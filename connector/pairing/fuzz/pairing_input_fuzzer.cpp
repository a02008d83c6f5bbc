// libFuzzer target: see connector/pairing/fuzz/targets.h.

#include <cstddef>
#include <cstdint>

#include "connector/pairing/fuzz/targets.h"

// A broken property escapes as an exception, which libFuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::connector::fuzz::pairingInput({data, size});
  return 0;
}
