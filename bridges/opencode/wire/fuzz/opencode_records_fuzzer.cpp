// libFuzzer target over the opencode record readers (fuzz/opencode_wire_fuzz.h).

#include <cstddef>
#include <cstdint>

#include "bridges/opencode/wire/fuzz/opencode_wire_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::opencode::fuzzing::checkOpenCodeRecords(varn::support::ByteView(data, size));
  return 0;
}
