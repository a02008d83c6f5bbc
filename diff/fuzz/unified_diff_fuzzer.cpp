// libFuzzer target: see diff/fuzz/diff_fuzz.h.
#include <cstddef>
#include <cstdint>

#include "diff/fuzz/diff_fuzz.h"

// A broken property leaves as an uncaught exception, which libFuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::diff::fuzzing::checkUnifiedDiff(varn::support::ByteView(data, size));
  return 0;
}
