// libFuzzer target over the image probe (history-images/fuzz/archive_fuzz.h).

#include <cstddef>
#include <cstdint>

#include "history-images/fuzz/archive_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::history_images::fuzzing::checkImageProbe(varn::support::ByteView(data, size));
  return 0;
}
