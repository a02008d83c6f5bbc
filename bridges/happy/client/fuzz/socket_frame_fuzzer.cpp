// libFuzzer target over the update socket frame codec (socket_frame_fuzz.h).

#include <cstddef>
#include <cstdint>

#include "bridges/happy/client/fuzz/socket_frame_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::happy::fuzzing::checkSocketFrame(varn::support::ByteView(data, size));
  return 0;
}
