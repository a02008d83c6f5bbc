// libFuzzer target: one data-plane decoder on arbitrary bytes, chosen when the
// target is built (VARN_FUZZ_DECODER names a `fuzz::Decoder` case). Each input
// must decode (and survive a round trip where the decoder has an encoder) or
// be refused with a codec error; a crash, an over-read (under
// AddressSanitizer) or any other exception is a fault.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "connector/model/fuzz/decoder_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varn::connector::fuzz;
  const Outcome outcome = replay(Decoder::VARN_FUZZ_DECODER, {data, size});
  if (!outcome.fault.empty()) {
    std::fprintf(stderr, "%s\n", outcome.fault.c_str());
    std::abort();
  }
  return 0;
}
