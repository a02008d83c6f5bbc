#pragma once
// Inline Markdown alone: emphasis, strong emphasis, strikethrough, code
// spans, links, autolinks, images (their text), backslash escapes and
// entities. Block syntax is never read: "- x", "1. x" and "# x" stay as they
// are written, and white space and line breaks are kept. For text that is
// styled while it streams and for short titles, where a block parser would
// turn a line into a list or a heading.
//
// The parser follows CommonMark's delimiter rules without recursion; its work
// grows at most with the square of the text's length, so callers bound the
// text (the streaming styling reads at most 4,096 bytes). Pure; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::markdown {

struct InlineRun {
  std::string text;
  bool strong = false;
  bool emphasis = false;
  bool strikethrough = false;
  bool code = false;
  std::optional<std::string> link;  // the destination of the enclosing link
  friend bool operator==(const InlineRun&, const InlineRun&) = default;
};

namespace InlineMarkdown {

// The runs of `text` in order; neighbouring runs differ in style. Invalid
// UTF-8 is read as U+FFFD.
std::vector<InlineRun> parse(std::string_view text);

// The characters the reader sees: the runs' texts joined.
std::string plainText(const std::vector<InlineRun>& runs);

}  // namespace InlineMarkdown

}  // namespace varn::markdown
