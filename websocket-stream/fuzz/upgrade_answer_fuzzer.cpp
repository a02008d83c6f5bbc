// libFuzzer target over a client's upgrade (websocket-stream/fuzz/upgrade_answer_fuzz.h).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "websocket-stream/fuzz/upgrade_answer_fuzz.h"

// Runs the property on one input. An exception is printed and turned into an abort, which
// libFuzzer records as a crash together with the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    varn::websocket_stream::fuzzing::checkUpgradeAnswer(varn::support::ByteView(data, size));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::abort();
  }
  return 0;
}
