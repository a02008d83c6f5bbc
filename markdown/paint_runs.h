#pragma once
// The styled runs of one paragraph or heading of settled agent prose, read
// from the HTML cmark-gfm writes for that block, for the three things the
// prose must draw its own way: code spans that look like file paths (a dimmed
// directory and the file name), links to web pages (a marker where each
// begins, for the globe) and annotation references ("varn-annotation" links,
// their own colour and a separating space).
//
// The reader knows only the narrow HTML subset cmark-gfm emits for one block
// (p, h1 to h6, code, a, em, strong, del, br); anything else answers no value
// and the caller draws the block from cmark's own tree instead
// (markdown_blocks.h, the same runs without the painting). Nested elements
// are read recursively to at most `kMaxNesting` levels; deeper ones also
// answer no value, and the fallback does not recurse. Pure functions.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::markdown {

struct PaintRun {
  enum class Kind {
    body,           // plain text
    link,           // text inside an anchor
    codeWhole,      // a code span drawn whole
    codeDirectory,  // a path-like span up to and including its last "/"
    codeBasename,   // the file name after it
  };
  std::string text;  // entities decoded
  Kind kind = Kind::body;
  std::optional<std::string> url;  // the enclosing anchor's href, as written
  bool strong = false;
  bool emphasis = false;
  bool strike = false;
  bool beginsWebLink = false;  // the first run of an anchor to a web page
  friend bool operator==(const PaintRun&, const PaintRun&) = default;
};

namespace AgentClosedMarkdown {

// Elements nested deeper than this inside the block are not read.
inline constexpr std::size_t kMaxNesting = 32;

// The runs of one block's HTML; no value outside the subset (also for any
// "<pre", "<img" or "<!--": cmark's placeholder of omitted raw HTML).
std::optional<std::vector<PaintRun>> paintRuns(std::string_view html);

// The runs to paint, or no value when the block needs no hand painting (no
// "<code>" or "<a ", or no directory span, web link or annotation link).
std::optional<std::vector<PaintRun>> paintedRuns(std::string_view html);

// The href parses as an absolute URL with a host and the scheme http or
// https (any letter case).
bool isWebDestination(const std::optional<std::string>& url);
// The href parses as an absolute URL whose scheme is written exactly
// "varn-annotation".
bool isAnnotationLink(const std::optional<std::string>& url);
// The href parses as an absolute URL.
bool parsesAsURL(const std::optional<std::string>& url);

// An annotation reference right after these text ends gets one space before
// it: not after white space or an opening bracket ("(", "[", "{", U+FF08,
// U+3010, U+300C, U+300E), nor at the start.
bool needsSpaceBeforeAnnotation(std::string_view textSoFar);

struct PathSplit {
  std::string directory;  // ends with "/"
  std::string basename;
  friend bool operator==(const PathSplit&, const PathSplit&) = default;
};
// No value for text with white space or "://", without "/", or ending in "/".
std::optional<PathSplit> pathSplit(std::string_view text);

}  // namespace AgentClosedMarkdown

}  // namespace varn::markdown
