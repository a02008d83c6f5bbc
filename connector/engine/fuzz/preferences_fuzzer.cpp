// libFuzzer target: a preferences file's bytes as both stores read them. It
// must answer a (possibly empty) reading; a crash, an over-read (under
// AddressSanitizer) or an exception aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "connector/engine/bridging_preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)varn::connector::decodePreferences({reinterpret_cast<const char*>(data), size});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unexpected exception: %s\n", e.what());
    std::abort();
  }
  return 0;
}
