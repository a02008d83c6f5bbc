// libFuzzer target: see ui/conversation/fuzz/shown_text_fuzz.h.
#include <cstddef>
#include <cstdint>

#include "ui/conversation/fuzz/shown_text_fuzz.h"

// A broken property leaves here as an exception, so 0 is returned only when no check failed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::ui::conversation::fuzzing::checkShownText(varn::support::ByteView(data, size));
  return 0;
}
