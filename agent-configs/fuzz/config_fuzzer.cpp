// libFuzzer target: one configuration reader, or the catalog decoder, on
// arbitrary bytes, chosen when the target is built (VARN_FUZZ_READER names a
// `fuzz::Reader` case). A crash, an over-read (under AddressSanitizer) or a
// fault reported by the replay aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "agent-configs/fuzz/config_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varn::agent_configs::fuzz;
  const Outcome outcome = replay(Reader::VARN_FUZZ_READER, {reinterpret_cast<const char*>(data), size});
  if (!outcome.fault.empty()) {
    std::fprintf(stderr, "%s\n", outcome.fault.c_str());
    std::abort();
  }
  return 0;
}
