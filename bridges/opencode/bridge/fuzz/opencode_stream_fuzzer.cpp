// libFuzzer target over the opencode event stream and its reducer
// (fuzz/opencode_stream_fuzz.h).

#include <cstddef>
#include <cstdint>

#include "bridges/opencode/bridge/fuzz/opencode_stream_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::opencode::fuzzing::checkOpenCodeStream(varn::support::ByteView(data, size));
  return 0;
}
