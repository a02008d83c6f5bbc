/*
 * Turns raw fuzzer bytes into calls of the formatter, the catalogue reader and the Markdown
 * layout. Only the formatter's result is checked; the others are run for their exceptions and
 * crashes.
 */
#include "ui/theme/fuzz/ui_fuzz.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/tests/fuzz_property.h"
#include "ui/theme/l10n.h"
#include "ui/theme/l10n_format.h"
#include "ui/theme/markdown_theme.h"

namespace varn::ui::fuzzing {

namespace {

std::string_view textOf(support::ByteView data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

}  // namespace

void checkL10nFormat(support::ByteView data) {
  // Without a first byte there is no choice of arguments, and substr(1) would throw.
  if (data.empty()) return;
  std::vector<L10nArgument> arguments;
  for (int bit = 0; bit < 4; ++bit) {
    // Two bits per argument, lowest first, and 3 adds none: 0x24 gives integer, string, double,
    // integer, while 0xFF gives no arguments.
    switch ((data[0] >> (2 * bit)) & 3) {
      case 0: arguments.emplace_back(std::int64_t{-7}); break;
      case 1: arguments.emplace_back(std::string("text")); break;
      case 2: arguments.emplace_back(1e300); break;
      default: break;
    }
  }
  const std::string_view text = textOf(data).substr(1);
  const auto formatted = formatChecked(text, arguments);
  support::testing::require(!formatted || formatted->size() <= kMaxFormattedBytes, "a filled text exceeds its cap");
  (void)hasConversions(text);
}

void checkCatalogue(support::ByteView data) { (void)catalogueKeys(textOf(data)); }

void checkMarkdown(support::ByteView data) {
  const std::string_view document = textOf(data);
  (void)layoutMarkdown(document, tolmTheme());
  (void)layoutMarkdown(document, userBubbleTheme());
}

}  // namespace varn::ui::fuzzing
