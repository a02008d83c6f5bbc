#include "markdown/user_text.h"

#include <initializer_list>

#include "markdown/cmark_tree.h"
#include "markdown/message_text.h"
#include "support/regex.h"
#include "support/utf8.h"

namespace varn::markdown::UserText {

namespace {

bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (std::string_view needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool isLineBreakAt(std::string_view text, std::size_t position, std::size_t* length) {
  const auto scalar = support::decodeUtf8Scalar(text, position);
  if (!scalar) return false;
  const char32_t c = scalar->scalar;
  if (!((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029)) return false;
  std::size_t n = scalar->length;
  if (c == 0x0D && position + 1 < text.size() && text[position + 1] == '\n') n = 2;
  if (length) *length = n;
  return true;
}

std::string displayText(std::string_view text) {
  bool hasBreak = false;
  for (std::size_t i = 0; i < text.size() && !hasBreak;) {
    std::size_t n = 1;
    if (isLineBreakAt(text, i, &n)) hasBreak = true;
    i += n;
  }
  if (!hasBreak || text.find(' ') == std::string_view::npos || containsAny(text, {"```", "~~~"})) {
    return std::string(text);
  }
  static const auto pattern = support::Regex::compile(R"((\R) {1,3}(?=\S))");
  return pattern->replaceAll(text, "$1");
}

std::vector<AgentClosedMarkdown::DetectedLink> links(std::string_view text) {
  return AgentClosedMarkdown::detectLinks(text);
}

std::optional<Markdown> markdown(std::string_view text) {
  std::unique_ptr<CmarkTree> parsed;
  return markdown(text, parsed);
}

std::optional<Markdown> markdown(std::string_view text, std::unique_ptr<CmarkTree>& parsed) {
  parsed.reset();
  static constexpr std::string_view kSignificant = "*_`~|#>+-[.<=";
  if (text.find_first_of(kSignificant) == std::string_view::npos) return std::nullopt;
  if (MessageText::maxParagraphLineSpan(text) > MessageText::kMaxRenderedParagraphLines) return std::nullopt;
  parsed = std::make_unique<CmarkTree>(text);
  const std::string html = parsed->html();
  const bool rich = containsAny(html, {"<strong>", "<em>", "<del>", "<code", "<table", "<blockquote", "<ul", "<ol",
                                       "<h1", "<h2", "<h3", "<h4", "<h5", "<h6", "<hr"});
  if (!rich) {
    // Only a link the user wrote as Markdown makes plain-looking text rich.
    const bool writtenLink = html.find("<a ") != std::string::npos && containsAny(text, {"](", "<http"});
    if (!writtenLink) return std::nullopt;
  }
  return Markdown{containsAny(html, {"<h1>", "<h2>", "<h3>", "<h4>", "<h5>", "<h6>", "<pre>", "<table>"})};
}

std::optional<std::string> preview(std::string_view text) {
  std::size_t breaks = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    if (isLineBreakAt(text, i, &n)) {
      if (++breaks == kPreviewLines) return std::string(text.substr(0, i));
    } else {
      const auto scalar = support::decodeUtf8Scalar(text, i);
      n = scalar ? scalar->length : 1;
    }
    i += n;
  }
  return std::nullopt;
}

}  // namespace varn::markdown::UserText
