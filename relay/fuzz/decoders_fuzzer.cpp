// libFuzzer entry of the relay client's decoders (relay/fuzz/decoders.h).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "relay/fuzz/decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    varn::relay::fuzzing::decode(varn::support::ByteView(data, size));
  } catch (const std::exception&) {
    std::abort();  // a fault the decoder let through
  }
  return 0;
}
