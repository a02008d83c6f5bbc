// libFuzzer target: see connector/scheduling/fuzz/targets.h.

#include <cstddef>
#include <cstdint>

#include "connector/scheduling/fuzz/targets.h"

// Catches nothing, so an exception that leaves `journalFiles` ends the run as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::connector::fuzz::journalFiles({data, size});
  return 0;
}
