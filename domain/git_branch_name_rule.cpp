/*
 * Tests a branch name in one pass per kind of rule: its ends, its first byte, each later byte with
 * its left neighbour, and last its slash-separated components.
 */
#include "domain/git_branch_name_rule.h"

namespace varn::domain::GitBranchNameRule {
namespace {

// Takes an unsigned byte, since a signed char of 128 or above would be negative and count as a
// control byte.
bool isControlOrSpace(unsigned char byte) { return byte <= 32 || byte == 127; }

}  // namespace

bool isValidBranchName(std::string_view name) {
  if (name.empty() || name == "HEAD") return false;
  if (name.front() == '-' || name.back() == '/' || name.back() == '.') return false;

  const auto first = static_cast<unsigned char>(name.front());
  if (isControlOrSpace(first)) return false;
  // "." and "/" are refused outright only here; later their neighbour decides.
  for (char forbidden : std::string_view("~*./:?[\\^")) {
    if (name.front() == forbidden) return false;
  }
  for (std::size_t i = 1; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    const char c = name[i];
    const char before = name[i - 1];
    if (isControlOrSpace(byte)) return false;
    if (c == '*' || c == ':' || c == '?' || c == '[' || c == '\\' || c == '^' || c == '~') return false;
    if (c == '.' && (before == '/' || before == '.')) return false;
    if (c == '/' && before == '/') return false;
    if (c == '{' && before == '@') return false;
  }
  std::size_t start = 0;
  // For "a/b.lock" the components are "a" and "b.lock", and the second is refused.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start).ends_with(".lock")) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace varn::domain::GitBranchNameRule
