#pragma once
// How the text a user wrote is prepared for their bubble: the indentation of
// its lines tidied, its links found, whether it is worth drawing as Markdown
// (and whether its blocks ask for the whole-bubble copy menu), and the
// 40-line cut of a long segment. Pure functions; any thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/prose_links.h"

namespace varn::markdown {
class CmarkTree;
}

namespace varn::markdown::UserText {

// Lines a long segment shows before its read-full button.
inline constexpr std::size_t kPreviewLines = 40;

// Whether the character at `position` ends a line (first scalar one of
// U+000A–U+000D, U+0085, U+2028, U+2029); `length` gets its bytes (a CR
// LF pair is one character and ends one line).
bool isLineBreakAt(std::string_view text, std::size_t position, std::size_t* length);

// The one to three spaces that open a line before a non-white character are
// dropped; four or more stay (they are code). A text without a line break or
// a space, or with a fence ("```", "~~~") anywhere, is returned unchanged.
std::string displayText(std::string_view text);

// The web and mail links found in plain text, with the positions they cover.
std::vector<AgentClosedMarkdown::DetectedLink> links(std::string_view text);

// The verdict that a text is drawn as Markdown.
struct Markdown {
  // The rendered text holds a heading, a code block or a table.
  bool usesMessageMenu = false;
  friend bool operator==(const Markdown&, const Markdown&) = default;
};

// None for text without any of "*_`~|#>+-[.<=", for a paragraph of more than
// 512 lines, and for text whose rendering is plain (a bare address the
// renderer links by itself stays plain; a link written as Markdown counts).
// Parses at most once.
std::optional<Markdown> markdown(std::string_view text);
// `markdown`, handing the parse it read to `parsed` (none when the text was
// not worth parsing): a caller that draws the text parses it once.
std::optional<Markdown> markdown(std::string_view text, std::unique_ptr<CmarkTree>& parsed);

// The first 40 lines of a text of more than 40 lines, without the line break
// after the 40th; none when the text is shown whole.
std::optional<std::string> preview(std::string_view text);

}  // namespace varn::markdown::UserText
