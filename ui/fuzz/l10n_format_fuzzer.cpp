// libFuzzer target: the checked formatter on an arbitrary text with arguments
// chosen by the input's first byte. It must never fail other than by refusing,
// and a filled text stays under its cap.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ui/l10n_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varn::ui;
  if (size == 0) return 0;
  std::vector<L10nArgument> arguments;
  for (int bit = 0; bit < 4; ++bit) {
    switch ((data[0] >> (2 * bit)) & 3) {
      case 0: arguments.emplace_back(std::int64_t{-7}); break;
      case 1: arguments.emplace_back(std::string("text")); break;
      case 2: arguments.emplace_back(1e300); break;
      default: break;
    }
  }
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto formatted = formatChecked(text, arguments);
  if (formatted && formatted->size() > kMaxFormattedBytes) std::abort();
  (void)hasConversions(text);
  return 0;
}
