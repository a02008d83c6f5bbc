// libFuzzer target over a draft's stored target hosts (surfaces/fuzz/surfaces_fuzz.h).

#include <cstddef>
#include <cstdint>

#include "surfaces/fuzz/surfaces_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::surfaces::fuzzing::checkDraftHostList(varn::support::ByteView(data, size));
  return 0;
}
