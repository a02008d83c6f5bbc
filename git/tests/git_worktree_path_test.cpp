/*
 * Checks the text rules for worktree paths, the decision on which directories a spawn may use,
 * generated names, patches for added files and the raw strings of watch events. Most cases compare
 * literal strings. The spawn check needs real folders and links because its answer depends on what
 * a path resolves to, and one patch test takes the real git as its reference. The tests share no
 * fixture: each builds what it needs.
 */
#include <gtest/gtest.h>

#include "git/conversation_git_diff_patch.h"
#include "git/git_worktree_path.h"
#include "git/host_git_watch_event.h"
#include "git/tests/git_test_support.h"
#include "support/random.h"
#include "support/text.h"

namespace varn::git {
namespace git_worktree_path_test {

using namespace testing;
namespace Paths = GitWorktreePath;

TEST(GitWorktreePath, TextRules) {
  EXPECT_EQ(Paths::worktreePath("/r", "feature/x"), "/r/.dev/worktree/feature/x");
  // The root is joined as it stands, so its trailing slash stays and doubles.
  EXPECT_EQ(Paths::worktreePath("/r/", "feature/x"), "/r//.dev/worktree/feature/x");
  // The split is at the last marker: the first one would give "/r" and "a/.dev/worktree/b".
  EXPECT_EQ(Paths::repoRoot("/r/.dev/worktree/a/.dev/worktree/b"), "/r/.dev/worktree/a");
  EXPECT_EQ(Paths::worktreeName("/r/.dev/worktree/a/.dev/worktree/b"), "b");
  // With its closing slash the marker is found and the name is empty; without it, two lines below,
  // there is no root at all.
  EXPECT_EQ(Paths::worktreeName("/r/.dev/worktree/"), "");
  EXPECT_EQ(Paths::worktreeName("/r/.dev/worktree/feature/x"), "feature/x");
  EXPECT_EQ(Paths::repoRoot("/r/.dev/worktree"), std::nullopt);
  EXPECT_TRUE(Paths::isWorktreePath("/r/.dev/worktree/x"));
  EXPECT_FALSE(Paths::isWorktreePath("/r/.dev/worktrees/x"));
}

TEST(GitWorktreePath, AuthorizedSpawnDirectories) {
  TempDir dir;
  const std::string root = dir / "r";
  std::filesystem::create_directories(root + "/.dev/worktree/x");
  std::filesystem::create_directories(dir / "etc");
  std::filesystem::create_directories(dir / "other/.dev/worktree/y");
  std::filesystem::create_directory_symlink(dir / "etc", root + "/.dev/worktree/escape");
  std::filesystem::create_directory_symlink(root, dir / "r-link");
  const std::set<std::string> verified{root};
  const struct {
    std::string directory;
    bool authorized;
  } cases[] = {
      {root + "/.dev/worktree/x", true},
      {root + "/.dev/worktree/x/", true},
      {root, false},
      {dir / "R/.dev/worktree/x", false},
      {root + "/.dev/worktree/../../etc", false},
      {root + "/.dev/worktree/./x", false},
      {root + "/.dev/worktree/escape", false},  // a link out of the worktree folder
      {root + "/.dev/worktree/missing", false},
      {dir / "other/.dev/worktree/y", false},
      {dir / "r-link/.dev/worktree/x", true},  // the same folder, reached through a link
      {".dev/worktree/x", false},
  };
  // "./x" names an existing folder and is still refused, so dot components are not simply resolved
  // away. Links are followed: "escape" ends in etc and fails, while "r-link" ends in the verified
  // root and passes. "other" has the right shape but its root is not in the set.
  for (const auto& c : cases) {
    EXPECT_EQ(Paths::isAuthorizedSpawnDirectory(c.directory, verified), c.authorized) << c.directory;
  }
  // The verified roots are resolved too: here the set holds the link and the directory is spelled
  // the real way.
  EXPECT_TRUE(Paths::isAuthorizedSpawnDirectory(root + "/.dev/worktree/x", {dir / "r-link"}));
  EXPECT_FALSE(Paths::isAuthorizedSpawnDirectory(root + "/.dev/worktree/x", {}));
}

TEST(GitNameGenerator, Names) {
  const auto& all = GitNameGenerator::allCombinations();
  ASSERT_EQ(all.size(), 100u);
  EXPECT_EQ(all.front(), "calm-ocean");
  EXPECT_EQ(all[1], "calm-meadow");
  EXPECT_EQ(all.back(), "slow-ember");

  support::SeededRandom random(7);
  std::set<std::string> upper;
  // Taken names are given in capitals, so the comparison must ignore case. With all 100 gone, the
  // first name gets a number, starting at 2.
  for (const std::string& name : all) upper.insert(support::toUppercase(name));
  EXPECT_EQ(GitNameGenerator::generate(upper, random), "calm-ocean-2");
  upper.insert("calm-ocean-2");
  EXPECT_EQ(GitNameGenerator::generate(upper, random), "calm-ocean-3");

  std::set<std::string> allButOne(all.begin(), all.end());
  allButOne.erase("warm-tide");
  // One free name is left, so a draw that returned a taken one would show up within these rounds.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(GitNameGenerator::generate(allButOne, random), "warm-tide");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) seen.insert(GitNameGenerator::generate({}));
  // An even draw of 200 from 100 names gives about 87 different ones, so 50 leaves a wide margin
  // for chance.
  EXPECT_GT(seen.size(), 50u);
  for (const std::string& name : seen) EXPECT_TRUE(std::find(all.begin(), all.end(), name) != all.end());
}

TEST(ConversationGitDiff, AddedFilePatches) {
  namespace Diff = ConversationGitDiff;
  // A final newline ends a line and does not begin another: "x\ny" and "x\ny\n" both count 2 and
  // differ in the closing marker. A carriage return stays part of its line.
  const struct {
    std::string text;
    std::int64_t lines;
    std::string body;  // what follows the two header lines
  } cases[] = {
      {"", 0, ""},
      {"x\ny", 2, "--- /dev/null\n+++ b/src/a.txt\n@@ -0,0 +1,2 @@\n+x\n+y\n\\ No newline at end of file\n"},
      {"x\ny\n", 2, "--- /dev/null\n+++ b/src/a.txt\n@@ -0,0 +1,2 @@\n+x\n+y\n"},
      {"\n", 1, "--- /dev/null\n+++ b/src/a.txt\n@@ -0,0 +1,1 @@\n+\n"},
      {"x\n\n", 2, "--- /dev/null\n+++ b/src/a.txt\n@@ -0,0 +1,2 @@\n+x\n+\n"},
      {"a\r\nb", 2, "--- /dev/null\n+++ b/src/a.txt\n@@ -0,0 +1,2 @@\n+a\r\n+b\n\\ No newline at end of file\n"},
      {"one", 1, "--- /dev/null\n+++ b/src/a.txt\n@@ -0,0 +1,1 @@\n+one\n\\ No newline at end of file\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Diff::addedLineCount(c.text), c.lines) << c.text;
    EXPECT_EQ(Diff::addedFilePatch(c.text, "src/a.txt"),
              "diff --git a/src/a.txt b/src/a.txt\nnew file mode 100644\n" + c.body)
        << c.text;
  }
}

TEST(ConversationGitDiff, PatchMatchesGit) {
  // git's own patch of a new file, once the index is told about it. (For a
  // single line git shortens the hunk head to "+1"; ours always writes the
  // count, which every reader of unified diffs takes alike.)
  GitEnvironment environment;
  TempDir dir;
  makeRepository(dir.path());
  for (const std::string& text : {std::string("x\ny"), std::string("x\ny\n"), std::string("\n\n"), std::string("a\n\nb\n")}) {
    writeFile(dir / "src/a.txt", text);
    // Intent to add: git diff passes over an untracked file, but shows this one as new.
    git(dir.path(), "add -N src/a.txt");
    const std::string gitPatch = shOutput("git -C '" + dir.path() + "' diff --no-color -- src/a.txt | grep -v '^index '");
    // The "index" line with its object ids was filtered out, and shOutput dropped the final
    // newline, which is put back here.
    EXPECT_EQ(ConversationGitDiff::addedFilePatch(text, "src/a.txt"), gitPatch + "\n");
    // Untracks the file again, so that the next text also starts as a new file.
    git(dir.path(), "rm -q --cached src/a.txt");
  }
}

TEST(HostGitWatchEvent, RawValues) {
  EXPECT_EQ(support::rawValue(HostGitWatchEvent::createFailed), "create-failed");
  EXPECT_EQ(support::rawValue(HostGitWatchEvent::pathsUnavailable), "paths-unavailable");
  EXPECT_EQ(support::enumFromRaw<HostGitWatchEvent>("start-failed"), HostGitWatchEvent::startFailed);
  EXPECT_EQ(support::enumFromRaw<HostGitWatchEvent>("reinstalled"), HostGitWatchEvent::reinstalled);
  // The raw value is the hyphenated text; the enumerator's own spelling is not accepted.
  EXPECT_EQ(support::enumFromRaw<HostGitWatchEvent>("startFailed"), std::nullopt);
  EXPECT_EQ(support::allCases<HostGitWatchEvent>().size(), 6u);
}

}  // namespace git_worktree_path_test
}  // namespace varn::git
