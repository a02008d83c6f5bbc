// libFuzzer target: the localisation catalogue's reader on arbitrary bytes.
#include <cstdint>

#include "ui/l10n.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)varn::ui::catalogueKeys({reinterpret_cast<const char*>(data), size});
  return 0;
}
