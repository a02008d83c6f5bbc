#pragma once
// Cleans agent Markdown before it is rendered: drops lines that are one
// HTML-like tag and nothing else, collapses runs of empty lines, turns inline
// images into ordinary links (nothing is fetched for a reply), and trims the
// result: blank lines and white space at its ends go, but its first line
// keeps its indentation (indented code stays code). An image in a link's
// text becomes its alternative text there, since a link cannot hold a link.
// Fenced code is left as it is. A pure function.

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

// The trim of the joined lines: the blank lines before the first line that
// is not blank and all white space and line breaks after the last character
// that is not.
std::string_view trimmedEnds(std::string_view text);

}  // namespace MarkdownSanitizer

}  // namespace varn::markdown
