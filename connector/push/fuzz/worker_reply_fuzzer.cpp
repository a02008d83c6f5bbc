// libFuzzer target: see connector/push/fuzz/targets.h.

#include <cstddef>
#include <cstdint>

#include "connector/push/fuzz/targets.h"

// Passes libFuzzer's bytes on uncopied; a broken property leaves as an exception, uncaught here.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::connector::fuzz::workerReply({data, size});
  return 0;
}
