// libFuzzer target: see domain/fuzz/targets.h.

#include <cstddef>
#include <cstdint>

#include "domain/fuzz/targets.h"

// An exception leaving `inlineSkill` goes uncaught, which libFuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::domain::fuzz::inlineSkill({data, size});
  return 0;
}
