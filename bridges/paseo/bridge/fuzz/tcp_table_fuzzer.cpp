// libFuzzer target over the kernel socket table reader (fuzz/tcp_table_fuzz.h)
// and the session reply readers a first byte chooses (fuzz/control_replies.h).

#include <cstddef>
#include <cstdint>

#include "bridges/paseo/bridge/fuzz/control_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::paseo::fuzzing::decodeBridgeInput(varn::support::ByteView(data, size));
  return 0;
}
