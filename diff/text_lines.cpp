/*
 * Cuts diff texts into lines and decides whether a marker or prefix stands as whole characters.
 * The prefix and marker tests all end in isCharacterBoundary, which settles plain ASCII from two
 * bytes and otherwise passes a piece of the text to the grapheme splitter. For line ends, LfText
 * turns CR LF into LF before cutting, while the two cutters differ in whether a line feed after a
 * carriage return ends a line. The cut pieces are views, so the text they come from must stay
 * alive.
 */
#include "diff/text_lines.h"

#include <algorithm>

#include "support/text.h"

namespace varn::diff::lines {

namespace {

bool isAscii(unsigned char byte) { return byte < 0x80; }
bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Bytes of the UTF-8 sequence a lead byte opens (1 for anything else).
std::size_t sequenceLength(unsigned char lead) {
  // The ranges leave out bytes that cannot open a valid sequence, such as 0xC0, 0xC1 and 0xF5
  // upwards; they count as one byte.
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 1;
}

}  // namespace

bool isCharacterBoundary(std::string_view text, std::size_t pos) {
  // Both ends count as boundaries, and so does a position past the end. A marker that is the last
  // byte of a line therefore passes.
  if (pos == 0 || pos >= text.size()) return true;
  const auto before = static_cast<unsigned char>(text[pos - 1]);
  const auto at = static_cast<unsigned char>(text[pos]);
  if (isAscii(before) && isAscii(at)) return !(before == '\r' && at == '\n');
  std::size_t start = 0;
  std::size_t end = text.size();
  if (isAscii(before) || isAscii(at)) {
    // Only the rules between two adjacent scalars apply next to an ASCII
    // character (an ASCII character is neither pictographic nor a regional
    // indicator), so the scalar on each side is enough context.
    start = pos - 1;
    // A scalar has at most four bytes, so three steps back reach its lead byte. The limit also
    // bounds the work on malformed input.
    for (int back = 0; back < 3 && start > 0 && isContinuation(static_cast<unsigned char>(text[start])); ++back) --start;
    // The clamp covers a sequence cut off by the end of the text. For "+" and a two-byte accent,
    // pos is 1 and the window is bytes 0 to 3.
    end = std::min(text.size(), pos + sequenceLength(at));
  }
  const std::string_view window = text.substr(start, end - start);
  const std::vector<std::size_t> boundaries = support::graphemeBoundaries(window);
  // The boundaries are offsets within the window, hence pos - start; the binary search relies on
  // their ascending order.
  return std::binary_search(boundaries.begin(), boundaries.end(), pos - start);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix) && isCharacterBoundary(text, prefix.size());
}

bool isWholeCharacter(std::string_view text, std::size_t pos) {
  return isCharacterBoundary(text, pos) && isCharacterBoundary(text, pos + 1);
}

bool isGitFileHeader(std::string_view line) {
  return startsWith(line, "diff --git ") || startsWith(line, "index ") || startsWith(line, "--- ") ||
         startsWith(line, "+++ ");
}

std::string replaceCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.push_back('\n');
      // Skips the line feed just written. In "\r\r\n" the first return is copied and only the
      // second forms a pair, giving "\r\n".
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

LfText::LfText(std::string_view text) {
  if (text.find("\r\n") == std::string_view::npos) {
    view_ = text;
  } else {
    copy_ = replaceCrLf(text);
    // Set after copy_ is filled, because assigning to the string can move its buffer.
    view_ = copy_;
  }
}

std::vector<std::string_view> cutAtLineFeeds(std::string_view text) { return support::splitOn(text, '\n'); }

std::vector<std::string_view> cutAtLineFeedCharacters(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The search position is kept apart from the line's start, so a skipped CR LF stays inside its
  // line: "a\r\nb\nc" gives "a\r\nb" and "c".
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    from = end + 1;
    if (end > 0 && text[end - 1] == '\r') continue;  // CR LF is one character
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace varn::diff::lines
