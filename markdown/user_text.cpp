#include "markdown/user_text.h"

#include <initializer_list>
#include <memory>
#include <string_view>

#include "markdown/cmark_tree.h"
#include "markdown/cmark_tree_impl.h"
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

// What a parsed text's HTML rendering would show, told from its nodes
// without rendering it (the rendering would cost more than the parse):
// its tags come from the nodes alone, since raw HTML renders as a
// placeholder comment and an image's text renders plain.
struct Shown {
  bool rich = false;   // emphasis, struck text, code, a list, quote, heading, rule or table
  bool link = false;   // a link outside an image
  bool block = false;  // a heading, code block or table
};

Shown shownBy(const CmarkTree& tree) {
  Shown shown;
  std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> walk(cmark_iter_new(tree.impl().document.get()),
                                                                &cmark_iter_free);
  const cmark_node* image = nullptr;  // the image being passed over
  for (cmark_event_type event; (event = cmark_iter_next(walk.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(walk.get());
    if (image) {
      if (node == image && event == CMARK_EVENT_EXIT) image = nullptr;
      continue;
    }
    if (event != CMARK_EVENT_ENTER) continue;
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_IMAGE:
        image = node;
        break;
      case CMARK_NODE_LINK:
        shown.link = true;
        break;
      case CMARK_NODE_EMPH:
      case CMARK_NODE_STRONG:
      case CMARK_NODE_CODE:
      case CMARK_NODE_BLOCK_QUOTE:
      case CMARK_NODE_LIST:
      case CMARK_NODE_THEMATIC_BREAK:
        shown.rich = true;
        break;
      case CMARK_NODE_HEADING:
      case CMARK_NODE_CODE_BLOCK:
        shown.rich = shown.block = true;
        break;
      default: {
        const std::string_view type = cmark_node_get_type_string(node);
        if (type == "strikethrough") shown.rich = true;
        if (type == "table") shown.rich = shown.block = true;
      }
    }
  }
  return shown;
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
  const Shown shown = shownBy(*parsed);
  if (!shown.rich) {
    // Only a link the user wrote as Markdown makes plain-looking text rich.
    const bool writtenLink = shown.link && containsAny(text, {"](", "<http"});
    if (!writtenLink) return std::nullopt;
  }
  return Markdown{shown.block};
}

std::optional<std::string> preview(std::string_view text) {
  std::size_t breaks = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Most of a text is ASCII other than line breaks: one byte, nothing to
    // decode.
    if (const auto byte = static_cast<unsigned char>(text[i]); byte < 0x80 && (byte < 0x0A || byte > 0x0D)) {
      ++i;
      continue;
    }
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
