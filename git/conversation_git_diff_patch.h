#pragma once
// The patch git would print for a newly added regular file, written from the
// file's text: how a conversation's diff shows files that git does not track
// yet. Pure functions; thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

namespace varn::git {

namespace ConversationGitDiff {

// Lines the patch adds: line feeds counted, plus one for an unterminated last
// line; 0 for an empty text. A carriage return is an ordinary byte.
std::int64_t addedLineCount(std::string_view text);

// "diff --git a/P b/P", "new file mode 100644", then (for a non-empty text)
// "--- /dev/null", "+++ b/P", "@@ -0,0 +1,N @@" and every line prefixed with
// "+", ending with "\ No newline at end of file" when the text has no final
// line feed. The path is inserted as given: callers pass viewable paths only.
std::string addedFilePatch(std::string_view text, std::string_view path);

}  // namespace ConversationGitDiff

}  // namespace varn::git
