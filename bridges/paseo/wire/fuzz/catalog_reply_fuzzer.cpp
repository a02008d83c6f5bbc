// libFuzzer entry of the Paseo wire's catalog reply readers (fuzz/wire_decoders.h).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "bridges/paseo/wire/fuzz/wire_decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    varn::paseo::fuzzing::readCatalogReply(varn::support::ByteView(data, size));
  } catch (const std::exception&) {
    std::abort();  // a fault the reader let through
  }
  return 0;
}
