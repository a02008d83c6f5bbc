#include "markdown/markdown_sanitizer.h"

#include <vector>

#include "support/regex.h"
#include "support/text.h"

namespace varn::markdown::MarkdownSanitizer {

namespace {

// The whole line is one opening or closing tag.
const support::Regex& shellPattern() {
  static const support::Regex pattern = *support::Regex::compile(R"(^</?[A-Za-z][A-Za-z0-9_-]*(\s[^<>]*)?>$)");
  return pattern;
}

// An inline image: alternative text (group 1) and target (group 2).
const support::Regex& imagePattern() {
  static const support::Regex pattern = *support::Regex::compile(R"(!\[([^\]]*)\]\(([^)\s]+)\))");
  return pattern;
}

bool opensOrClosesFence(std::string_view line) {
  const std::string_view trimmed = support::trimWhitespace(line);
  return trimmed.starts_with("```") || trimmed.starts_with("~~~");
}

// Cheap tests first: most lines are neither a tag nor hold an image. The
// pattern is searched, not matched whole, so that its "$" also accepts a tag
// before a final carriage return, as in texts with CRLF line ends.
bool isShellLine(std::string_view trimmed) {
  return trimmed.size() >= 3 && trimmed.front() == '<' && trimmed.find('>') != std::string_view::npos &&
         shellPattern().firstMatch(trimmed).has_value();
}

std::string imageDowngraded(std::string_view line) {
  if (line.find("![") == std::string_view::npos) return std::string(line);
  std::string out;
  std::size_t copied = 0;
  for (const support::RegexMatch& match : imagePattern().allMatches(line)) {
    const support::ByteRange whole = *match.range(0);
    out.append(line.substr(copied, whole.offset - copied));
    const std::string_view alternative = match.group(1);
    out.append("[");
    out.append(alternative.empty() ? std::string_view("image") : alternative);
    out.append("](");
    out.append(match.group(2));
    out.append(")");
    copied = whole.offset + whole.length;
  }
  out.append(line.substr(copied));
  return out;
}

}  // namespace

std::optional<std::string> sanitizeLine(std::string_view line, LineState& state) {
  if (opensOrClosesFence(line)) {
    state.fenced = !state.fenced;
    state.lastEmpty = false;
    return std::string(line);
  }
  if (state.fenced) return std::string(line);
  if (isShellLine(support::trimWhitespace(line))) return std::nullopt;  // the empty flag stays
  if (line.empty() && state.lastEmpty) return std::nullopt;
  state.lastEmpty = line.empty();
  return imageDowngraded(line);
}

std::string sanitize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  LineState state;
  for (const std::string_view line : support::splitOn(text, '\n')) {
    const auto kept = sanitizeLine(line, state);
    if (!kept) continue;
    if (!first) out.push_back('\n');
    out.append(*kept);
    first = false;
  }
  return std::string(support::trimWhitespaceAndNewlines(out));
}

}  // namespace varn::markdown::MarkdownSanitizer
