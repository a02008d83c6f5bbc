// libFuzzer target over the transcript cursor parser (session/fuzz/session_fuzz.h).

#include <cstddef>
#include <cstdint>

#include "session/fuzz/session_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::session::fuzzing::checkCursor(varn::support::ByteView(data, size));
  return 0;
}
