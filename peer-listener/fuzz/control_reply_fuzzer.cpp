// libFuzzer target over the pairing control client's reply decoders (peer-listener/fuzz/request_fuzz.h).

#include <cstddef>
#include <cstdint>

#include "peer-listener/fuzz/request_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::peer_listener::fuzzing::checkControlReply(varn::support::ByteView(data, size));
  return 0;
}
