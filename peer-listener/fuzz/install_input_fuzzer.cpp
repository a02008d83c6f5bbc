// libFuzzer target over the listener identity's readers (peer-listener/fuzz/identity_fuzz.h).

#include <cstddef>
#include <cstdint>

#include "peer-listener/fuzz/identity_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::peer_listener::fuzzing::checkInstallInput(varn::support::ByteView(data, size));
  return 0;
}
