/*
 * Pins how one line of code is cut into coloured tokens, and how a code block's title and lines
 * are derived from its language and text. The token cases compare a compact string written by a
 * helper, so one literal shows both the cuts and the colours. The block checks compare results
 * directly.
 */
#include "markdown/code_line_tokens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace code_line_tokens_test {

using namespace varn::markdown;
using Color = CodeToken::Color;

// Writes each token as a colour letter and its bracketed text, so "3" as a number reads n[3]. Any
// colour not tested for by name is written as c. Neighbouring tokens are not merged, which keeps
// n[1]n[4] distinct from n[14].
std::string shape(const std::vector<CodeToken>& tokens) {
  std::string out;
  for (const CodeToken& token : tokens) {
    const char* mark = token.color == Color::plain     ? "p"
                       : token.color == Color::keyword ? "k"
                       : token.color == Color::number  ? "n"
                       : token.color == Color::string  ? "s"
                                                       : "c";
    out += std::string(mark) + "[" + token.text + "]";
  }
  return out;
}

TEST(CodeLine, ColoursCommentsStringsKeywordsAndNumbers) {
  struct Case {
    std::optional<std::string> language;
    const char* line;
    const char* shape;
  };
  // When a comment is found, the text before it is a single plain token: "select 1 -- x" leaves
  // both the word and the 1 uncoloured.
  const Case cases[] = {
      {"swift", R"(let s = "a // b" // note)", R"(p[let s = "a // b" ]c[// note])"},
      {"python", "x = '#' # c", "p[x = ']c[#' # c]"},
      {"Swift", "let x // y", "k[let]p[ ]p[x]p[ // ]p[y]"},
      {"py", "if x # y", "k[if]p[ ]p[x]p[ # ]p[y]"},
      {std::nullopt, R"(return "s" 'c' nil)", R"(k[return]p[ ]s["s"]p[ ]s['c']p[ ]k[nil])"},
      {"js", R"(open "never closed)", R"(p[open]p[ ]p["]p[never]p[ ]p[closed])"},
      {"swift", "3.14", "n[3]p[.]n[1]n[4]"},
      {"rust", "return nil", "k[return]p[ ]k[nil]"},
      {"go", "utf8 if2 self_id Self", "p[utf]n[8]p[ ]k[if]n[2]p[ ]p[self_id]p[ ]p[Self]"},
      {"sql", "select 1 -- x", "p[select 1 ]c[-- x]"},
      {"c", R"(a "\" // b)", R"(p[a "\" ]c[// b])"},
      {std::nullopt, "", ""},
      {"swift", "\xD9\xA3 x", "n[\xD9\xA3]p[ ]p[x]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shape(CodeLine::tokenize(c.line, c.language)), c.shape) << c.line;
  }
}

TEST(CodeBlockText, TitlesLinesAndPlainRows) {
  struct Title {
    std::optional<std::string> language;
    const char* title;
  };
  // Known names match in any letter case; an unknown one, or one with a leading blank, comes back
  // as written.
  const Title titles[] = {
      {std::nullopt, "Code"}, {"Plain Text", "Plain text"}, {"TXT", "Plain text"}, {"plaintext", "Plain text"},
      {"ts", "TypeScript"},   {"C++", "C++"},               {" swift", " swift"},  {"Elixir", "Elixir"},
      {"CS", "C#"},           {"shell", "Shell"},
  };
  for (const Title& t : titles) EXPECT_EQ(CodeBlockText::languageTitle(t.language), t.title);
  EXPECT_TRUE(CodeBlockText::hasPlainRows("txt"));
  EXPECT_FALSE(CodeBlockText::hasPlainRows(std::nullopt));

  // With true, the final line break adds no empty line and carriage returns go; with false both
  // stay.
  EXPECT_EQ(CodeBlockText::lines("a\r\nb\r\n", true), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(CodeBlockText::lines("a\nb\n", false), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(CodeBlockText::lines("a\r\nb", false), (std::vector<std::string>{"a\r", "b"}));
  // Even empty text gives one empty line, never an empty list.
  EXPECT_EQ(CodeBlockText::lines("", false), std::vector<std::string>{""});
  EXPECT_EQ(CodeBlockText::lines("\n", true), std::vector<std::string>{""});
}

}  // namespace code_line_tokens_test
