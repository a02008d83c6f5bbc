// libFuzzer target: see renderer/fuzz/system_error_fuzz.h.
#include <cstddef>
#include <cstdint>

#include "renderer/fuzz/system_error_fuzz.h"

// Checks one input; a broken property escapes as an exception, which libFuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::renderer::fuzzing::checkSystemError(varn::support::ByteView(data, size));
  return 0;
}
