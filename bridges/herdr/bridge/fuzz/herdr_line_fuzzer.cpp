// libFuzzer target over herdr's line reader, status events and pairing texts (fuzz/herdr_line_fuzz.h).

#include <cstddef>
#include <cstdint>

#include "bridges/herdr/bridge/fuzz/herdr_line_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::herdr::fuzzing::checkHerdrInput(varn::support::ByteView(data, size));
  return 0;
}
