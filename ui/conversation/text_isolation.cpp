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

// Follows which embeddings, overrides and isolates a text has open, one
// character at a time, as the bidirectional algorithm matches them.
class OpenControls {
 public:
  enum class Step { kept, dropped, lineBreak };

  // What `c` does to the open controls: a closing control that closes
  // nothing the text opened is dropped; a line break ends them all.
  Step take(char32_t c) {
    if (c >= 0x202A && c <= 0x202E && c != kPopDirectionalFormatting) {
      open_.push_back(kPopDirectionalFormatting);
    } else if (c >= 0x2066 && c <= 0x2068) {
      open_.push_back(kPopDirectionalIsolate);
    } else if (c == kPopDirectionalFormatting) {
      // Closes the embedding on top, if it is one; inside an isolate it
      // closes nothing.
      if (open_.empty() || open_.back() != kPopDirectionalFormatting) return Step::dropped;
      open_.pop_back();
    } else if (c == kPopDirectionalIsolate) {
      // Closes the innermost isolate the text opened and whatever it holds;
      // one the text never opened would close the isolate around it.
      const auto isolate = std::find(open_.rbegin(), open_.rend(), kPopDirectionalIsolate);
      if (isolate == open_.rend()) return Step::dropped;
      open_.erase(std::prev(isolate.base()), open_.end());
    } else if (isParagraphSeparator(c)) {
      return Step::lineBreak;
    }
    return Step::kept;
  }
  // Appends what closes every control still open, the innermost first.
  void closeAll(std::string& out) {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) support::appendUtf8(out, *it);
    open_.clear();
  }

 private:
  std::vector<char32_t> open_;  // what closes each control the text opened
};

}  // namespace

std::string TextIsolation::isolated(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 6);
  support::appendUtf8(out, kFirstStrongIsolate);
  OpenControls open;
  support::forEachScalar(text, [&](char32_t c, std::size_t at, std::size_t length) {
    const std::string_view bytes = text.substr(at, length);
    switch (open.take(c)) {
      case OpenControls::Step::dropped:
        return;
      case OpenControls::Step::lineBreak:
        // A line break ends every embedding and isolate, the outer one too:
        // the next line opens its own.
        open.closeAll(out);
        support::appendUtf8(out, kPopDirectionalIsolate);
        out += bytes;
        support::appendUtf8(out, kFirstStrongIsolate);
        return;
      case OpenControls::Step::kept:
        out += bytes;
        return;
    }
  });
  open.closeAll(out);
  support::appendUtf8(out, kPopDirectionalIsolate);
  return out;
}

std::string TextIsolation::closers(std::string_view text) {
  OpenControls open;
  support::forEachScalar(text, [&](char32_t c, std::size_t, std::size_t) {
    if (open.take(c) == OpenControls::Step::lineBreak) open = OpenControls{};
  });
  std::string out;
  open.closeAll(out);
  return out;
}

std::string TextIsolation::amidText(std::string_view text) {
  bool mayReorder = false;
  support::forEachScalar(text, [&](char32_t c, std::size_t, std::size_t) { mayReorder = mayReorder || c >= 0x0590; });
  return mayReorder ? isolated(text) : std::string(text);
}

}  // namespace varn::ui::conversation
