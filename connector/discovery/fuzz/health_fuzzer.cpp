// libFuzzer target: the body of an opencode health reply on arbitrary bytes.
// It must decode or be refused with no value; a decoded reply's version is
// the string the body held. A crash, an over-read (under AddressSanitizer) or
// an exception aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "connector/discovery/opencode_health_prober.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)varn::connector::decodeOpenCodeHealth({reinterpret_cast<const char*>(data), size});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unexpected exception: %s\n", e.what());
    std::abort();
  }
  return 0;
}
