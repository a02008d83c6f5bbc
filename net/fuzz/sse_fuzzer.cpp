// libFuzzer target over the event-stream parser (net/fuzz/sse_fuzz.h).

#include <cstddef>
#include <cstdint>

#include "net/fuzz/sse_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::net::fuzzing::checkSse(varn::support::ByteView(data, size));
  return 0;
}
