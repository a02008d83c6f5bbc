// libFuzzer target over the request server's decoders (peer-listener/fuzz/request_fuzz.h).

#include <cstddef>
#include <cstdint>

#include "peer-listener/fuzz/request_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::peer_listener::fuzzing::checkKivRequest(varn::support::ByteView(data, size));
  return 0;
}
