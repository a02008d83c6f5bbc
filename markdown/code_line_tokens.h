#pragma once
// The light colouring of code blocks, one line at a time: comments from a
// fence language's line-comment marker, quoted strings, one keyword list for
// every language, and each numeric character. A string left open at a line's
// end does not continue; block comments are not recognised. Also the header
// title of a code block's language. Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::markdown {

struct CodeToken {
  enum class Color { plain, keyword, number, string, comment };
  std::string text;
  Color color = Color::plain;
  friend bool operator==(const CodeToken&, const CodeToken&) = default;
};

namespace CodeLine {

// The tokens of one line (without its line feed), in order, none empty.
std::vector<CodeToken> tokenize(std::string_view line, const std::optional<std::string>& language);

// The line-comment marker of a fence language, compared exactly as written:
// "//", "#", "--" or none.
std::optional<std::string_view> commentPrefix(const std::optional<std::string>& language);

// From the marker's first byte outside double quotes to the line's end.
std::optional<std::size_t> commentStart(std::string_view line, std::string_view prefix);

// A plain token cut into words (keywords coloured), single numeric
// characters and the text between; other tokens unchanged.
std::vector<CodeToken> splitKeywordsAndNumbers(const CodeToken& token);

// The tokens without the empty ones.
std::vector<CodeToken> merge(std::vector<CodeToken> tokens);

bool isKeyword(std::string_view word);

}  // namespace CodeLine

namespace CodeBlockText {

// The header title of a fence language: "Code" without one; a known alias
// (after full lower-casing, untrimmed) gives its title ("ts" gives
// "TypeScript"); any other language as received.
std::string languageTitle(const std::optional<std::string>& language);

// The rows of a code block: split at every line feed, empty lines kept. For
// preformatted plain text "\r\n" is read as "\n" first and a final line feed
// adds no row.
std::vector<std::string> lines(std::string_view code, bool plainText);

// The rows are drawn without colouring.
bool hasPlainRows(const std::optional<std::string>& language);

}  // namespace CodeBlockText

}  // namespace varn::markdown
