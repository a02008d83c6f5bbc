// The QML draws what the view models decided: no QML file compares a value it
// reads with the name of a state, a kind or an action (`kind === "folded"`,
// `"send" !== trailing`, `case "rename":`). The view model hands down the
// finished value instead (a bool, a number, a colour token the QML looks up).
// Not names: the empty text (`title !== ""`) and what `typeof` answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "ui/theme/tests/qml_sources.h"

namespace qml_state_strings_test {

namespace fs = std::filesystem;

struct Comparison {
  int line = 0;
  std::string operand;  // what is read, as written ("" for a case label)
  std::string text;     // the comparison, as written
};

// The comparisons of one file's text with a non-empty string literal.
std::vector<Comparison> comparisonsOf(const std::string& source) {
  // Strings masked, their quotes kept: a comparison written inside a string
  // is no comparison, and an offset in the mask is one in the source.
  const std::string mask = qml_sources::masked(source);
  static const std::string literal = R"(("x+"|'x+'))";
  static const std::string operand = R"(((typeof\s+)?[A-Za-z_$][\w$]*(\s*\.\s*[A-Za-z_$][\w$]*|\[[^\]\n]*\]|\([^()\n]*\))*))";
  static const std::string op = R"((===|!==|==|!=))";
  static const std::regex readFirst(operand + R"(\s*)" + op + R"(\s*)" + literal);
  static const std::regex literalFirst(literal + R"(\s*)" + op + R"(\s*)" + operand);
  static const std::regex caseLabel(R"(\bcase\s+)" + literal + R"(\s*:)");
  std::vector<Comparison> found;
  const auto lineAt = [&](std::ptrdiff_t at) {
    return static_cast<int>(std::count(source.begin(), source.begin() + at, '\n')) + 1;
  };
  // Line by line, and only the lines that hold a quote and an operator or a
  // case label: the patterns are slow over a whole file.
  std::vector<std::pair<std::size_t, std::string>> lines;
  for (std::size_t start = 0; start < mask.size();) {
    const std::size_t end = std::min(mask.find('\n', start), mask.size());
    const std::string line = mask.substr(start, end - start);
    const bool quoted = line.find_first_of("\"'") != std::string::npos;
    if (quoted && (line.find("==") != std::string::npos || line.find("!=") != std::string::npos ||
                   line.find("case") != std::string::npos)) {
      lines.emplace_back(start, line);
    }
    start = end + 1;
  }
  const auto collect = [&](const std::regex& pattern, int operandGroup, int typeofGroup) {
    for (const auto& [offset, line] : lines) {
      for (auto it = std::sregex_iterator(line.begin(), line.end(), pattern); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (typeofGroup > 0 && m[typeofGroup].matched) continue;
        const auto at = [&, offset = offset](int group) {
          return offset + static_cast<std::size_t>(m.position(group));
        };
        Comparison c;
        c.line = lineAt(static_cast<std::ptrdiff_t>(at(0)));
        if (operandGroup > 0) c.operand = source.substr(at(operandGroup), static_cast<std::size_t>(m.length(operandGroup)));
        c.text = source.substr(at(0), static_cast<std::size_t>(m.length(0)));
        found.push_back(std::move(c));
      }
    }
  };
  collect(readFirst, 1, 2);
  collect(literalFirst, 3, 4);
  collect(caseLabel, 0, 0);
  return found;
}

TEST(QmlStateStrings, FindsComparisonsWithNamesAndNothingElse) {
  struct Case {
    const char* what;
    const char* source;
    std::vector<std::string> operands;
  };
  const Case cases[] = {
      {"a model's state read, both ways round and loosely",
       "visible: root.model.state === \"idle\"\ncolor: 'send' !== root.trailing ? a : b\nx: kind == 'a' || kind != \"b\"\n",
       {"root.model.state", "kind", "kind", "root.trailing"}},
      {"a map entry, a call's result and an indexed read",
       "a: modelData[\"kind\"] === \"folded\"\nb: rules.kindOf(row) === \"note\"\nc: rows[i].kind !== \"divider\"\n",
       {"modelData[\"kind\"]", "rules.kindOf(row)", "rows[i].kind"}},
      {"a switch over names", "switch (action) {\ncase \"rename\": rename(); break\ncase 'archive': archive()\n}\n",
       {"", ""}},
      {"the empty text, typeof, numbers, booleans and enums",
       "a: title !== \"\"\nb: typeof f === \"function\"\nc: count === 0 && shown === true\nd: edge === Qt.TopEdge\n", {}},
      {"in a comment or inside a string",
       "// kind === \"folded\"\n/* state !== 'idle' */\ntext: \"a === 'b'\"\nlabel: 'x == \"y\"'\n", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> operands;
    for (const Comparison& found : comparisonsOf(c.source)) operands.push_back(found.operand);
    EXPECT_EQ(operands, c.operands) << c.what;
  }
}

// The comparisons still allowed: where each stands and what it reads, with
// how many there are. Each goes when its view reads a finished value.
struct Allowed {
  const char* file;
  const char* operand;
  int count;
};
// None is left.
const std::vector<Allowed> kAllowed = {};

TEST(QmlStateStrings, NoQmlFileComparesWhatItReadsWithAName) {
  const fs::path root = qml_sources::sourceRoot();
  ASSERT_FALSE(root.empty()) << "VARN_SOURCE_DIR is not set";
  std::map<std::pair<std::string, std::string>, int> allowed;
  for (const Allowed& a : kAllowed) allowed[{a.file, a.operand}] = a.count;
  std::map<std::pair<std::string, std::string>, int> seen;
  std::size_t files = 0;
  for (const fs::path& file : qml_sources::qmlFiles(root)) {
    ++files;
    const std::string name = fs::relative(file, root).generic_string();
    for (const Comparison& c : comparisonsOf(qml_sources::contentsOf(file))) {
      const auto key = std::make_pair(name, c.operand);
      if (allowed.contains(key)) {
        ++seen[key];
        continue;
      }
      ADD_FAILURE() << name << ":" << c.line << ": " << c.text
                    << ": compares a read value with a name; let the view model hand down the finished value";
    }
  }
  ASSERT_GT(files, 100u);
  // An allowed comparison that is gone, or that grew, is told too: the list
  // only shrinks.
  for (const auto& [key, count] : allowed) {
    EXPECT_EQ(seen[key], count) << key.first << ": " << key.second
                                << " is allowed this many times; mend the list of allowed comparisons";
  }
}

}  // namespace qml_state_strings_test
