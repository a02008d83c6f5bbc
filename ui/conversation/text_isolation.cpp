#include "ui/conversation/text_isolation.h"

#include <algorithm>
#include <vector>

#include "support/utf8.h"

namespace varn::ui::conversation {

namespace {

constexpr char32_t kFirstStrongIsolate = 0x2068;
constexpr char32_t kPopDirectionalIsolate = 0x2069;
constexpr char32_t kPopDirectionalFormatting = 0x202C;

bool isParagraphSeparator(char32_t c) {
  return c == u'\n' || c == u'\r' || c == 0x001C || c == 0x001D || c == 0x001E || c == 0x0085 || c == 0x2029;
}

}  // namespace

std::string TextIsolation::isolated(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 6);
  support::appendUtf8(out, kFirstStrongIsolate);
  // What closes each embedding, override and isolate the text opened.
  std::vector<char32_t> open;
  const auto closeAll = [&] {
    for (auto it = open.rbegin(); it != open.rend(); ++it) support::appendUtf8(out, *it);
    open.clear();
  };
  support::forEachScalar(text, [&](char32_t c, std::size_t at, std::size_t length) {
    const std::string_view bytes = text.substr(at, length);
    if (c >= 0x202A && c <= 0x202E && c != kPopDirectionalFormatting) {
      open.push_back(kPopDirectionalFormatting);
    } else if (c >= 0x2066 && c <= 0x2068) {
      open.push_back(kPopDirectionalIsolate);
    } else if (c == kPopDirectionalFormatting) {
      // Closes the embedding on top, if it is one; inside an isolate it
      // closes nothing.
      if (open.empty() || open.back() != kPopDirectionalFormatting) return;
      open.pop_back();
    } else if (c == kPopDirectionalIsolate) {
      // Closes the innermost isolate the text opened and whatever it holds;
      // one the text never opened would close the isolate around it.
      const auto isolate = std::find(open.rbegin(), open.rend(), kPopDirectionalIsolate);
      if (isolate == open.rend()) return;
      open.erase(std::prev(isolate.base()), open.end());
    } else if (isParagraphSeparator(c)) {
      // A line break ends every embedding and isolate, the outer one too:
      // the next line opens its own.
      closeAll();
      support::appendUtf8(out, kPopDirectionalIsolate);
      out += bytes;
      support::appendUtf8(out, kFirstStrongIsolate);
      return;
    }
    out += bytes;
  });
  closeAll();
  support::appendUtf8(out, kPopDirectionalIsolate);
  return out;
}

std::string TextIsolation::amidText(std::string_view text) {
  bool mayReorder = false;
  support::forEachScalar(text, [&](char32_t c, std::size_t, std::size_t) { mayReorder = mayReorder || c >= 0x0590; });
  return mayReorder ? isolated(text) : std::string(text);
}

}  // namespace varn::ui::conversation
