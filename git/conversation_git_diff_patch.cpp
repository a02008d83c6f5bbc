/*
 * Writes an added file's patch in one pass over its text, with a hunk header whose line count
 * comes from the counting function here.
 */
#include "git/conversation_git_diff_patch.h"

#include <algorithm>

namespace varn::git::ConversationGitDiff {

std::int64_t addedLineCount(std::string_view text) {
  // Must come first, because back() on an empty view is undefined.
  if (text.empty()) return 0;
  const auto feeds = static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n'));
  // "a\nb" has one feed and an open last line, giving 2; "a\n" gives 1.
  return feeds + (text.back() == '\n' ? 0 : 1);
}

std::string addedFilePatch(std::string_view text, std::string_view path) {
  std::string patch;
  patch.reserve(text.size() + text.size() / 16 + 2 * path.size() + 96);
  patch.append("diff --git a/").append(path).append(" b/").append(path).append("\n");
  patch.append("new file mode 100644\n");
  if (text.empty()) return patch;
  patch.append("--- /dev/null\n+++ b/").append(path).append("\n");
  patch.append("@@ -0,0 +1,").append(std::to_string(addedLineCount(text))).append(" @@\n");
  patch += '+';
  for (std::size_t i = 0; i < text.size(); ++i) {
    patch += text[i];
    // A "+" opens every line, except after the final line feed.
    if (text[i] == '\n' && i + 1 < text.size()) patch += '+';
  }
  // The leading feed ends the unterminated last line, so the marker stands alone.
  if (text.back() != '\n') patch.append("\n\\ No newline at end of file\n");
  return patch;
}

}  // namespace varn::git::ConversationGitDiff
