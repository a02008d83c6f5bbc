// libFuzzer target: see app/windows/fuzz/windows_fuzz.h.
#include <cstddef>
#include <cstdint>

#include "app/windows/fuzz/windows_fuzz.h"

// Passes the input on unchanged; returning 0 tells libFuzzer that the run counted as normal.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::app::fuzzing::checkPairPayload(varn::support::ByteView(data, size));
  return 0;
}
