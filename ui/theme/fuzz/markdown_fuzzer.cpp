// libFuzzer target: see ui/theme/fuzz/ui_fuzz.h.
#include <cstddef>
#include <cstdint>

#include "ui/theme/fuzz/ui_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exception from the check leaves uncaught, which is how libFuzzer sees a failure.
  varn::ui::fuzzing::checkMarkdown(varn::support::ByteView(data, size));
  return 0;
}
