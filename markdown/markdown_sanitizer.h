#pragma once
// Cleans agent Markdown before it is rendered: drops lines that are one
// HTML-like tag and nothing else, collapses runs of empty lines, turns inline
// images into ordinary links (nothing is fetched for a reply), and trims the
// result. Fenced code is left as it is. A pure function.

#include <optional>
#include <string>
#include <string_view>

namespace varn::markdown {

namespace MarkdownSanitizer {

std::string sanitize(std::string_view text);

// The sanitizer line by line: what it keeps of each line, given what came
// before. `sanitize` joins the kept lines with "\n" and trims the result.
struct LineState {
  bool fenced = false;     // inside fenced code
  bool lastEmpty = false;  // the last kept line was empty
};
std::optional<std::string> sanitizeLine(std::string_view line, LineState& state);

}  // namespace MarkdownSanitizer

}  // namespace varn::markdown
