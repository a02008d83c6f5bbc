// The TOML reader line by line: what each kind of line adds, and that a line
// it cannot use never hides the lines around it.

#include <gtest/gtest.h>

#include "agent-configs/mini_toml.h"

namespace varn::agent_configs {
namespace mini_toml_test {

using Assignment = MiniTOML::Assignment;
using Table = std::vector<std::string>;

// The name is printed when a row fails, so it has to tell rows apart. The expected list is
// compared whole and in order: a stray extra assignment fails the row just as a missing one does.
struct Case {
  const char* name;
  std::string text;
  // Each assignment is written as table path, key, value. An empty path is the top level, and an
  // empty list means the text must add nothing.
  std::vector<Assignment> expected;
};

TEST(MiniTOML, ReadsEachKindOfLineAsWritten) {
  // The raw literals hand their backslashes to the parser, which drops one and keeps the character
  // after it: a\nb arrives as four characters and gives anb. A refused header leaves the table
  // before it in force, so k after the unclosed [y still belongs to x. With "a=b" as key, the
  // first equals sign splits inside the quotes; what follows does not start with a quote, so
  // nothing is added.
  const std::vector<Case> cases = {
      {"plain key", "model = \"m1\"", {{{}, "model", "m1"}}},
      {"no spaces", "model=\"m1\"", {{{}, "model", "m1"}}},
      {"tabs and spaces around", "\t model \t=\t \"m1\" \t", {{{}, "model", "m1"}}},
      {"header", "[model_providers.p1]\nbase_url = \"http://x\"", {{{"model_providers", "p1"}, "base_url", "http://x"}}},
      {"spaced header", "[ model_providers . p1 ]\nk = \"v\"", {{{"model_providers", "p1"}, "k", "v"}}},
      {"quoted header keeps quotes", "[model_providers.\"p1\"]\nk = \"v\"", {{{"model_providers", "\"p1\""}, "k", "v"}}},
      {"dot inside quotes still splits", "[a.\"b.c\"]\nk = \"v\"", {{{"a", "\"b", "c\""}, "k", "v"}}},
      {"empty segments dropped", "[a..b.]\nk = \"v\"", {{{"a", "b"}, "k", "v"}}},
      {"text after ] ignored", "[a] junk\nk = \"v\"", {{{"a"}, "k", "v"}}},
      {"blank segment refuses header", "[a]\n[a. .b]\nk = \"v\"", {{{"a"}, "k", "v"}}},
      {"empty header refused", "[x]\n[]\nk = \"v\"", {{{"x"}, "k", "v"}}},
      {"unclosed header refused", "[x]\n[y\nk = \"v\"", {{{"x"}, "k", "v"}}},
      {"array of tables keeps table", "[[mcp]]\nmodel = \"m\"", {{{}, "model", "m"}}},
      {"array of tables after header", "[a]\n[[mcp]]\nk = \"v\"", {{{"a"}, "k", "v"}}},
      {"comment after value", "model = \"m1\" # the fast one", {{{}, "model", "m1"}}},
      {"hash inside quotes kept", "model = \"m#1\" # c", {{{}, "model", "m#1"}}},
      {"escaped quote keeps string open", R"(model = "a\"#b")", {{{}, "model", "a\"#b"}}},
      {"comment line", "# model = \"x\"\nmodel = \"y\"", {{{}, "model", "y"}}},
      {"hash in single quotes is a comment", "model = 'a#b'", {}},
      {"single quotes", "model = 'm1'", {}},
      {"triple quotes", "model = \"\"\"m1\"\"\"", {}},
      {"multi-line triple quotes", "model = \"\"\"\nm1\n\"\"\"", {}},
      {"number", "n = 5", {}},
      {"boolean", "b = true", {}},
      {"array", "a = [\"x\"]", {}},
      {"inline table", "t = { x = \"y\" }", {}},
      {"backslash n is n", R"(model = "a\nb")", {{{}, "model", "anb"}}},
      {"two backslashes are one", R"(model = "a\\b")", {{{}, "model", "a\\b"}}},
      {"unicode escape gives its letters", R"(model = "\u0041")", {{{}, "model", "u0041"}}},
      {"backslash at the end", "model = \"a\\", {}},
      {"missing closing quote", "model = \"m1", {}},
      {"empty quotes", "model = \"\"", {{{}, "model", ""}}},
      {"text after closing quote", "model = \"a\" \"b\"", {}},
      {"no equals", "model \"m1\"", {}},
      {"empty key", " = \"m1\"", {}},
      {"dotted key as written", "model_providers.p1.base_url = \"u\"", {{{}, "model_providers.p1.base_url", "u"}}},
      {"quoted key as written", "\"model\" = \"m\"", {{{}, "\"model\"", "m"}}},
      {"first equals splits", "a = \"b=c\"", {{{}, "a", "b=c"}}},
      {"key with equals in quotes", "\"a=b\" = \"c\"", {}},
      {"duplicates kept in order", "k = \"1\"\nk = \"2\"", {{{}, "k", "1"}, {{}, "k", "2"}}},
      {"non-ASCII kept", "model = \"mod\xC3\xA8le\"", {{{}, "model", "mod\xC3\xA8le"}}},
      {"ideographic space trimmed", "\xE3\x80\x80model = \"m\"\xE3\x80\x80", {{{}, "model", "m"}}},
  };
  for (const auto& c : cases) {
    // A failed EXPECT does not end the loop, so one run reports each wrong row.
    EXPECT_EQ(MiniTOML(c.text).assignments, c.expected) << c.name;
  }
}

TEST(MiniTOML, EveryLineBreakEndsALineAndBadLinesSkipAlone) {
  for (const std::string separator : {"\n", "\r\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    // The unclosed quote would swallow [t] if a string could run past a separator. The doubled
    // separator adds an empty line, and b = 2 is skipped as a number, so a stays at the top level
    // and c lands in t.
    const std::string text = "a = \"1\"" + separator + "broken = \"x" + separator + separator + "[t]" + separator +
                             "b = 2" + separator + "c = \"3\"";
    const std::vector<Assignment> expected{{{}, "a", "1"}, {{"t"}, "c", "3"}};
    EXPECT_EQ(MiniTOML(text).assignments, expected) << testing::PrintToString(separator);
  }
  EXPECT_TRUE(MiniTOML("").assignments.empty());
  EXPECT_TRUE(MiniTOML("\n\n  \n# only a comment\n").assignments.empty());
}

TEST(MiniTOML, InvalidUtf8BytesPassThroughWithoutBreakingTheLine) {
  // The literal is split after \xFE because a hex escape takes in the hex digits that follow it,
  // and b is one. Neither FF nor FE can occur in UTF-8; the second line shows that the reader
  // still finds the break after them.
  const std::string text = "model = \"a\xFF\xFE" "b\"\nnext = \"n\"";
  const std::vector<Assignment> expected{{{}, "model", "a\xFF\xFE" "b"}, {{}, "next", "n"}};
  EXPECT_EQ(MiniTOML(text).assignments, expected);
}

}  // namespace mini_toml_test
}  // namespace varn::agent_configs
