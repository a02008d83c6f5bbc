// libFuzzer target: a Markdown document laid out with each theme.
#include <cstdint>

#include "ui/markdown_theme.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varn::ui;
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  (void)layoutMarkdown(document, tolmTheme());
  (void)layoutMarkdown(document, userBubbleTheme());
  return 0;
}
