// libFuzzer target: see markdown/fuzz/markdown_fuzz.h.
#include <cstddef>
#include <cstdint>

#include "markdown/fuzz/markdown_fuzz.h"

// A broken property leaves here as an exception, which ends the fuzzing run as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::markdown::fuzzing::checkLongTables(varn::support::ByteView(data, size));
  return 0;
}
