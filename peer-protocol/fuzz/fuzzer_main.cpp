// libFuzzer target of one check of peer-protocol/fuzz/fuzz_checks.h, chosen
// when it is built (VARN_FUZZ_CHECK names the function): every input must be
// decoded into a value that keeps its rules or refused with the decoder's
// typed failure; anything else aborts.

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "peer-protocol/fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    varn::peer_protocol::fuzz::VARN_FUZZ_CHECK({data, size});
  } catch (const std::exception&) {
    std::abort();
  }
  return 0;
}
