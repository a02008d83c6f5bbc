// libFuzzer target: the provider-status request and response readers on
// arbitrary bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "connector/model/fuzz/provider_status_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string fault = varn::connector::fuzz::replayProviderStatus({data, size});
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
