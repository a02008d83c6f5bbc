#pragma once
// Just enough TOML for the Dodiv configuration file: table headers and keys
// whose values are basic double-quoted strings.
//
// `MiniTOML(text)` reads every line it understands and skips every other
// line on its own, so one odd line never hides the lines around it:
//   - A line is cut at the first "#" outside double quotes (inside them a
//     backslash escapes the next character), then trimmed.
//   - "[a.b]" makes ["a", "b"] the table of the lines below it: the text up
//     to the first "]", split at every "." (quotes are not special), each part
//     trimmed of spaces and tabs; an empty part makes the header unreadable.
//     An unreadable header and an array-of-tables header ("[[x]]") leave the
//     table as it was.
//   - "key = value": the key is the trimmed text before the first "=", as
//     written (quotes and dots included); the value must be one double-quoted
//     string and nothing after it. A backslash keeps the character after it
//     and drops itself ("\n" reads as "n", "\\" as "\"): no escape is
//     translated. Single-quoted and triple-quoted strings, numbers, booleans,
//     dates, arrays and inline tables add nothing.
// Lines end at LF, VT, FF, CR, CR LF, NEL, LS and PS; empty lines are dropped.
// Duplicate keys are all kept, in line order.
//
// Pure and thread-safe; nothing in the text makes it fail.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::agent_configs {

struct MiniTOML {
  struct Assignment {
    std::vector<std::string> table;  // the header in force; empty above the first one
    std::string key;
    std::string value;
    friend bool operator==(const Assignment&, const Assignment&) = default;
  };

  std::vector<Assignment> assignments;  // in line order

  MiniTOML() = default;
  explicit MiniTOML(std::string_view text);

  friend bool operator==(const MiniTOML&, const MiniTOML&) = default;

 private:
  static std::string_view withoutComment(std::string_view line);
  static std::optional<std::vector<std::string>> tablePath(std::string_view line);
  static std::optional<std::string> quotedString(std::string_view value);
};

}  // namespace varn::agent_configs
