// libFuzzer entry of the Paseo sync library's daemon reply readers: the creation
// lifecycle's record reader and the replies a first byte chooses (fuzz/daemon_replies.h).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "bridges/paseo/sync/fuzz/daemon_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    varn::paseo::fuzzing::decode(varn::support::ByteView(data, size));
  } catch (const std::exception&) {
    std::abort();  // a fault a reader let through, or a broken property
  }
  return 0;
}
