// libFuzzer target over the Happy bridge's translator input (bridge_fuzz.h).

#include <cstddef>
#include <cstdint>

#include "bridges/happy/bridge/fuzz/bridge_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::happy::fuzzing::checkTranslator(varn::support::ByteView(data, size));
  return 0;
}
