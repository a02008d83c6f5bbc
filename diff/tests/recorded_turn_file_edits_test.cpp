// Splitting a turn's whole patch: header paths as git writes them, the path
// check, all-or-nothing refusals; and summing recorded edits per file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/recorded_turn_file_edits.h"

namespace recorded_turn_file_edits_test {

using varn::diff::RecordedTurnFileEdit;
using varn::diff::RecordedTurnFileEdits;

// Unquoted text ends at the first tab, which cuts off a timestamp. In quoted text each octal
// escape is one byte, so \303\251 becomes C3 A9, and UTF-8 can be judged only on the decoded
// bytes. \401 would be 257, more than a byte holds. An empty string is a successful result,
// distinct from no value, which means the text was refused.
TEST(RecordedTurnFileEditsDecodedGitPath, DecodesWhatGitWrites) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", std::string()},
      {"b/src/main.c", std::string("b/src/main.c")},
      {"b/notes.txt\t2024-01-01 10:00:00", std::string("b/notes.txt")},
      {"\"b/caf\\303\\251.txt\"", std::string("b/caf\xC3\xA9.txt")},
      {"\"b/say \\\"hi\\\"\"", std::string("b/say \"hi\"")},
      {"\"b/back\\\\slash\"", std::string("b/back\\slash")},
      {"\"b/tab\\tname\"", std::nullopt},             // only \" \\ and octal escapes
      {"\"b/high\\401\"", std::nullopt},              // an octal escape's first digit is 0 to 3
      {"\"b/short\\30\"", std::nullopt},              // cut short
      {"\"b/end\\\"", std::nullopt},                  // a backslash before the closing quote
      {"\"b/open", std::nullopt},                     // no closing quote
      {"\"", std::nullopt},                           // one character
      {"\"b/bad\\377\"", std::nullopt},               // not UTF-8
      {"\"\"", std::string()},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(RecordedTurnFileEdits::decodedGitPath(text), expected) << text;
}

// The result comes without the "b/" that `decodedGitPath` leaves in place. An unquoted path may
// itself contain spaces, as in "a/my file b/my file", so cutting the line at its first or last
// space would give the wrong name.
TEST(RecordedTurnFileEditsBinaryPath, TakesTheNewPathOfTheDiffLine) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"diff --git a/img.png b/img.png", std::string("img.png")},
      {"diff --git a/my file b/my file", std::string("my file")},
      {"diff --git \"a/caf\\303\\251\" \"b/caf\\303\\251\"", std::string("caf\xC3\xA9")},
      {"diff --git \"a/x\" \"b/broken\\q\"", std::nullopt},  // the quoted form fails: no second try
      {"diff --git x y", std::nullopt},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(RecordedTurnFileEdits::binaryPath(line), expected) << line;
}

// The limit is 4096 bytes, inclusive. Components are checked whole: empty ones, "." and ".." are
// refused wherever they stand, which also rules out a leading, doubled or trailing slash. ".git"
// is matched without regard to case, yet ".gitignore" passes because it is a different component.
TEST(RecordedTurnFileEditsValidRelativePath, RefusesUnsafePaths) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"src/main.c", true},
      {"caf\xC3\xA9/\xE6\x97\xA5.txt", true},
      {"a b/c d", true},
      {"", false},
      {std::string(4096, 'a'), true},
      {std::string(4097, 'a'), false},
      {"../etc/passwd", false},
      {"a/../b", false},
      {"./a", false},
      {"/abs", false},
      {"a//b", false},
      {"a/", false},
      {".git/config", false},
      {"sub/.GIT/hooks", false},
      {".gitignore", true},
      {"tab\there", false},
      {"del\x7F", false},
      {"nul" + std::string(1, '\0'), false},
      // The file system cuts at the slash byte even when a combining mark
      // follows it, so this climbs out.
      {"../\xCC\x81", false},
  };
  // The NUL case appends its zero byte as a separate string, since a literal converted from a
  // character pointer would end at that byte and test plain "nul".
  for (const auto& [path, valid] : cases) EXPECT_EQ(RecordedTurnFileEdits::validRelativePath(path), valid) << path;
}

// One block with one addition and one deletion, ending in a line feed so that another block can be
// appended directly. Tests below also put it ahead of a bad block.
const char* const kModified =
    "diff --git a/a.txt b/a.txt\n"
    "index 1..2 100644\n"
    "--- a/a.txt\n"
    "+++ b/a.txt\n"
    "@@ -1,2 +1,2 @@\n"
    " one\n"
    "-two\n"
    "+TWO\n";

TEST(RecordedTurnFileEditsFinal, SplitsBlocksInPatchOrder) {
  // Four kinds of block, each naming its file differently: a "+++ " line, a "--- " line because
  // the new side is /dev/null, a "rename to" line, and the diff line itself for a binary file.
  const std::string patch = std::string(kModified) +
                            "diff --git a/gone.txt b/gone.txt\n"
                            "deleted file mode 100644\n"
                            "--- a/gone.txt\n"
                            "+++ /dev/null\n"
                            "@@ -1 +0,0 @@\n"
                            "-bye\n"
                            "diff --git a/old.txt b/new.txt\n"
                            "similarity index 100%\n"
                            "rename from old.txt\n"
                            "rename to new.txt\n"
                            "diff --git a/img.png b/img.png\n"
                            "Binary files a/img.png and b/img.png differ\n";
  const std::vector<RecordedTurnFileEdits> files = RecordedTurnFileEdits::final(patch);
  ASSERT_EQ(files.size(), 4u);
  // The line feed between two blocks separates them and belongs to neither patch, so the expected
  // text of the first block is one character shorter than the constant.
  EXPECT_EQ(files[0], (RecordedTurnFileEdits{"a.txt", {std::string(kModified).substr(0, std::string(kModified).size() - 1)}, 1, 1}));
  EXPECT_EQ(files[1].path, "gone.txt");
  EXPECT_EQ(files[1].deletions, 1);
  EXPECT_EQ(files[2].path, "new.txt");
  // A pure rename has no hunks, and the block is still reported, with zero counts.
  EXPECT_EQ(files[2].additions, 0);
  EXPECT_EQ(files[3].path, "img.png");
  // The last block keeps the text's final line feed.
  EXPECT_EQ(files[3].patches[0], "diff --git a/img.png b/img.png\nBinary files a/img.png and b/img.png differ\n");
  // CR LF splits the same.
  std::string crlf;
  // Each line feed becomes CR LF. The results must be equal including the stored patch text, so
  // the patches come out with plain line feeds whichever way the input was written.
  for (const char c : patch) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(RecordedTurnFileEdits::final(crlf), files);
}

TEST(RecordedTurnFileEditsFinal, TakesACopyTargetAndTheFirstHeaderOnly) {
  // A copy without changes has no "--- " or "+++ " lines, so "copy to" is what names the file.
  const auto copy = RecordedTurnFileEdits::final(
      "diff --git a/x b/y\nsimilarity index 100%\ncopy from x\ncopy to y\n");
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[0].path, "y");
  // The first "+++ " line decodes to nothing useful, so the "--- " line
  // names the file; a later "+++ " line is never read.
  const auto fallback = RecordedTurnFileEdits::final(
      "diff --git a/k b/k\n--- a/k\n+++ \"b/bad\\q\"\n+++ b/other\n@@ -1 +1 @@\n-a\n+b\n");
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].path, "k");
}

// One bad block voids the whole patch. The cases that put a valid block first show this: returning
// just the good part would give one file instead of none. In the hunk case the header promises two
// old lines and the body has one.
TEST(RecordedTurnFileEditsFinal, GivesNothingWhenAnyRuleBreaks) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"an empty first line", "\n" + std::string(kModified)},
      {"text ahead of the first block", "note\n" + std::string(kModified)},
      {"an unsafe path", std::string(kModified) + "diff --git a/../x b/../x\n--- a/../x\n+++ b/../x\n@@ -1 +1 @@\n-a\n+b\n"},
      {"the git directory", "diff --git a/.GIT/config b/.GIT/config\n--- a/.GIT/config\n+++ b/.GIT/config\n@@ -1 +1 @@\n-a\n+b\n"},
      {"a repeated path", std::string(kModified) + kModified},
      {"hunks that do not parse", "diff --git a/a b/a\n--- a/a\n+++ b/a\n@@ -1,2 +1 @@\n-a\n"},
      {"no usable path", "diff --git x y\nsome note\n"},
      {"a quoted tab", "diff --git \"a/t\\tx\" \"b/t\\tx\"\nnew file mode 100644\n--- /dev/null\n+++ \"b/t\\tx\"\n@@ -0,0 +1 @@\n+a\n"},
  };
  // The quoted tab is refused as well: its "+++ " path does not decode, and the "--- " side is
  // /dev/null, so it offers no name to fall back on.
  for (const auto& [name, patch] : cases) EXPECT_TRUE(RecordedTurnFileEdits::final(patch).empty()) << name;
}

// Unlike `final`, a patch that does not parse drops out alone and the other edits still count.
// "src/a.c" appears twice, so its patches are kept side by side in call order and its counts add
// up: 1 + 0 additions and 0 + 1 deletions. "README" stays second because it was seen second,
// although it sorts ahead by name.
TEST(RecordedTurnFileEditsSummarize, SumsPerPathInFirstSeenOrder) {
  const std::string one = "@@ -1 +1,2 @@\n a\n+b\n";
  const std::string two = "@@ -1,2 +1 @@\n a\n-b\n";
  const std::vector<RecordedTurnFileEdit> edits = {
      {"call-1", "src/a.c", one},
      {"call-2", "README", two},
      {"call-3", "src/a.c", two},
      {"call-4", "broken.c", "not a patch"},
  };
  EXPECT_EQ(RecordedTurnFileEdits::summarize(edits),
            (std::vector<RecordedTurnFileEdits>{{"src/a.c", {one, two}, 1, 1}, {"README", {two}, 0, 1}}));
  EXPECT_TRUE(RecordedTurnFileEdits::summarize({}).empty());
}

}  // namespace recorded_turn_file_edits_test
