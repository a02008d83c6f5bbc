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

bool escaped(std::string_view line, std::size_t at) {
  std::size_t backslashes = 0;
  while (at > backslashes && line[at - backslashes - 1] == '\\') ++backslashes;
  return backslashes % 2 == 1;
}

// For each "[" of the line, the "[" whose brackets enclose it (npos for
// none), and where each "[" closes (npos when it never does): one pass with
// a stack, escaped brackets ignored.
struct Brackets {
  std::vector<std::size_t> parent;
  std::vector<std::size_t> close;
};

Brackets bracketsOf(std::string_view line) {
  constexpr std::size_t none = std::string_view::npos;
  Brackets out{std::vector<std::size_t>(line.size(), none), std::vector<std::size_t>(line.size(), none)};
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((line[i] != '[' && line[i] != ']') || escaped(line, i)) continue;
    if (line[i] == '[') {
      out.parent[i] = open.empty() ? none : open.back();
      open.push_back(i);
    } else if (!open.empty()) {
      out.close[open.back()] = i;
      open.pop_back();
    }
  }
  return out;
}

// The image spanning [start, end) lies in the text of a link: an enclosing
// "[...]" right before "(" that is no image's.
bool insideLinkText(std::string_view line, const Brackets& brackets, std::size_t start, std::size_t end) {
  const std::size_t label = start + 1;  // the image's own "["
  for (std::size_t at = brackets.parent[label]; at != std::string_view::npos; at = brackets.parent[at]) {
    const std::size_t close = brackets.close[at];
    if (close == std::string_view::npos || close < end) continue;
    const bool image = at > 0 && line[at - 1] == '!';
    if (!image && close + 1 < line.size() && line[close + 1] == '(') return true;
  }
  return false;
}

// Each image becomes a link to its target, except in the text of a link,
// where a link cannot stand (cmark would show the outer brackets as they are
// written): there it becomes its alternative text, as the link shows it.
std::string imageDowngraded(std::string_view line) {
  if (line.find("![") == std::string_view::npos) return std::string(line);
  const std::vector<support::RegexMatch> matches = imagePattern().allMatches(line);
  if (matches.empty()) return std::string(line);
  const Brackets brackets = bracketsOf(line);
  std::string out;
  std::size_t copied = 0;
  for (const support::RegexMatch& match : matches) {
    const support::ByteRange whole = *match.range(0);
    out.append(line.substr(copied, whole.offset - copied));
    const std::string_view alternative = match.group(1).empty() ? std::string_view("image") : match.group(1);
    if (insideLinkText(line, brackets, whole.offset, whole.offset + whole.length)) {
      out.append(alternative);
    } else {
      out.append("[").append(alternative).append("](").append(match.group(2)).append(")");
    }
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
  return std::string(trimmedEnds(out));
}

std::string_view trimmedEnds(std::string_view text) {
  const std::string_view trimmed = support::trimWhitespaceAndNewlines(text);
  if (trimmed.empty()) return trimmed;
  // The first line keeps its indentation: four spaces make it code.
  const std::size_t first = static_cast<std::size_t>(trimmed.data() - text.data());
  const std::size_t lineStart = text.rfind('\n', first);
  const std::size_t start = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  return text.substr(start, first - start + trimmed.size());
}

}  // namespace varn::markdown::MarkdownSanitizer
