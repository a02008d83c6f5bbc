#pragma once
// How the diff rules cut texts into lines and test what a line starts with.
//
// A "character" is an extended grapheme cluster, as everywhere in the
// project, so a prefix or a one-character marker matches only when it ends on
// a character boundary: "+" followed by a combining accent is one character,
// not the marker "+" and a text. Every test here is about an ASCII character
// (a marker, a separator, a prefix's end), and whether such a character stands
// alone depends only on its neighbouring scalars, so no check reads more than
// two scalars around it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varn::diff::lines {

// True when a character boundary lies at `pos`. The byte before or the byte
// at `pos` must be ASCII (every caller asks about an ASCII character's edge);
// otherwise the answer is computed from the start of the text.
bool isCharacterBoundary(std::string_view text, std::size_t pos);

// True when `text` starts with `prefix` (ASCII) as whole characters.
bool startsWith(std::string_view text, std::string_view prefix);

// True when the ASCII byte at `pos` is a character of its own.
bool isWholeCharacter(std::string_view text, std::size_t pos);

// The first character of `line` is the ASCII byte `marker`.
inline bool firstCharacterIs(std::string_view line, char marker) {
  return !line.empty() && line[0] == marker && isWholeCharacter(line, 0);
}

// A line git writes ahead of a file's hunks: "diff --git ", "index ",
// "--- " or "+++ ".
bool isGitFileHeader(std::string_view line);

// `text` with every carriage return plus line feed, left to right over
// pairs that do not overlap, turned into one line feed.
std::string replaceCrLf(std::string_view text);

// A text with its CR LF turned into LF, copied only when it holds one. The
// view points into the original text or into the copy: keep the original
// alive, and do not copy or move this object while views into it are in use.
class LfText {
 public:
  explicit LfText(std::string_view text);
  LfText(const LfText&) = delete;
  LfText& operator=(const LfText&) = delete;
  std::string_view view() const { return view_; }

 private:
  std::string copy_;
  std::string_view view_;
};

// Cuts at every line feed, keeping empty pieces (k line feeds give k + 1
// pieces). The views point into `text`.
std::vector<std::string_view> cutAtLineFeeds(std::string_view text);

// Cuts at every line feed that is a character of its own, so that a line
// feed directly after a carriage return stays inside its line.
std::vector<std::string_view> cutAtLineFeedCharacters(std::string_view text);

}  // namespace varn::diff::lines
