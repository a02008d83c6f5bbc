// libFuzzer target over the thread store's JSON column readers
// (session/fuzz/session_fuzz.h).

#include <cstddef>
#include <cstdint>

#include "session/fuzz/session_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::session::fuzzing::checkJsonColumn(varn::support::ByteView(data, size));
  return 0;
}
