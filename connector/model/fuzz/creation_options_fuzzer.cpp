// libFuzzer target: the creation-options request decoder on arbitrary bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "connector/model/fuzz/creation_options_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string fault = varn::connector::fuzz::replayCreationOptions({data, size});
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
