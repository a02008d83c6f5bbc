// Which directories hold a project's git metadata and which changed paths
// concern it, over real repositories and hand-written ".git" files.

#include "connector/git_watch/host_git_watch_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "connector/git_watch/fuzz/gitdir_line_replay.h"
#include "git/tests/git_test_support.h"

namespace host_git_watch_paths_test {

using namespace varn::connector;
namespace gt = varn::git::testing;

TEST(HostGitWatchPaths, GitdirLinesOverTheTable) {
  struct Case {
    std::string text;
    std::optional<std::string> named;
  };
  const std::vector<Case> cases = {
      {"gitdir: /a/b\n", "/a/b"},
      {"\n\r\n\x0B\x0Cgitdir:\t /a/b  \nother", "/a/b"},  // empty lines first; blanks trimmed
      {"GitDir: ../x", "../x"},                          // any letter case
      {"GITDIR:/a b", "/a b"},
      {"gitdir: /a\xE2\x80\xA8rest", "/a"},  // a Unicode line separator ends the line
      {"gitdir: /a\xC2\x85rest", "/a"},
      {"gitdir: /a\rrest", "/a"},
      {"foo\ngitdir: /a", std::nullopt},  // only the first non-empty line counts
      {" gitdir: /a", std::nullopt},      // a blank before the prefix
      {"gitdir:   \n/a", std::nullopt},   // names nothing
      {"gitdi", std::nullopt},
      {"", std::nullopt},
      {"\n\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HostGitWatchPaths::gitdirLine(c.text), c.named);
  }
}

TEST(HostGitWatchPaths, TheFuzzCorpusReplaysCleanly) {
  const char* source = std::getenv("VARN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const auto dir = std::filesystem::path(source) / "connector/git_watch/tests/corpus/gitdir_line";
  int files = 0;
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    EXPECT_EQ(fuzz::replayGitdirLine(gt::readFile(file.path().string())), "") << file.path();
    ++files;
  }
  EXPECT_GE(files, 8);
}

struct Repositories {
  Repositories() {
    gt::makeRepository(repo);
    gt::git(repo, "worktree add -q ../wt -b feature");
    std::filesystem::create_directories(plain);
  }
  gt::GitEnvironment environment;
  gt::TempDir root;
  const std::string repo = root / "repo";
  const std::string wt = root / "wt";
  const std::string plain = root / "plain";
};

TEST(HostGitWatchPaths, GitDirectoriesOfRepositoriesWorktreesAndPointerFiles) {
  Repositories r;
  EXPECT_EQ(HostGitWatchPaths::gitDirectory(r.repo), r.repo + "/.git");
  EXPECT_EQ(HostGitWatchPaths::gitCommonDirectory(r.repo + "/.git"), std::nullopt);
  // git writes the worktree's pointer absolute; its commondir is relative.
  EXPECT_EQ(HostGitWatchPaths::gitDirectory(r.wt), r.repo + "/.git/worktrees/wt");
  EXPECT_EQ(HostGitWatchPaths::gitCommonDirectory(r.repo + "/.git/worktrees/wt"), r.repo + "/.git");
  // A relative pointer with the prefix in capitals, through a linked path.
  gt::writeFile(r.wt + "/.git", "GITDIR: ../repo/.git/worktrees/wt\n");
  std::filesystem::create_directory_symlink(r.wt, r.root / "link");
  EXPECT_EQ(HostGitWatchPaths::gitDirectory(r.root / "link"), r.repo + "/.git/worktrees/wt");
  EXPECT_EQ(HostGitWatchPaths::gitDirectory(r.root / "link/"), r.repo + "/.git/worktrees/wt");

  struct Case {
    const char* name;
    std::string gitFile;  // written as plain/.git
    std::optional<std::string> gitdir;
  };
  const std::vector<Case> cases = {
      {"absolute pointer", "gitdir: " + r.repo + "/.git\n", r.repo + "/.git"},
      {"no gitdir line", "[core]\n", std::nullopt},
      {"empty file", "", std::nullopt},
      {"not UTF-8", "gitdir: /a\xFF\n", std::nullopt},
      {"too large", "gitdir: /a\n" + std::string(maxPointerFileBytes, '\n'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gt::writeFile(r.plain + "/.git", c.gitFile);
    EXPECT_EQ(HostGitWatchPaths::gitDirectory(r.plain), c.gitdir);
  }
  // A FIFO is never opened for a blocking read.
  std::filesystem::remove(r.plain + "/.git");
  ASSERT_EQ(::mkfifo((r.plain + "/.git").c_str(), 0600), 0);
  EXPECT_EQ(HostGitWatchPaths::gitDirectory(r.plain), std::nullopt);
  std::filesystem::remove(r.plain + "/.git");
  EXPECT_EQ(HostGitWatchPaths::gitDirectory(r.plain), std::nullopt);
  EXPECT_EQ(HostGitWatchPaths::gitDirectory("relative/dir"), std::nullopt);

  // commondir: absolute, relative with blanks and newlines, empty.
  const std::string gitdir = r.repo + "/.git/worktrees/wt";
  gt::writeFile(gitdir + "/commondir", " " + r.repo + "/.git\n\n");
  EXPECT_EQ(HostGitWatchPaths::gitCommonDirectory(gitdir), r.repo + "/.git");
  gt::writeFile(gitdir + "/commondir", "\t../..\r\n");
  EXPECT_EQ(HostGitWatchPaths::gitCommonDirectory(gitdir), r.repo + "/.git");
  gt::writeFile(gitdir + "/commondir", " \n");
  EXPECT_EQ(HostGitWatchPaths::gitCommonDirectory(gitdir), std::nullopt);
}

TEST(HostGitWatchPaths, StreamPathsCoverProjectsTheirGitAndCommonDirectories) {
  Repositories r;
  const std::vector<std::string> expected = {r.plain, r.repo, r.repo + "/.git", r.repo + "/.git/worktrees/wt", r.wt};
  EXPECT_EQ(HostGitWatchPaths::streamPaths({r.wt, r.repo, r.plain, r.root / "missing", "relative", r.wt + "/"}),
            expected);
  const std::vector<MetadataWatchRoot> roots = HostGitWatchPaths::watchRoots({r.wt, r.repo});
  const std::vector<MetadataWatchRoot> expectedRoots = {
      {r.repo, false}, {r.repo + "/.git", true}, {r.repo + "/.git/worktrees/wt", true}, {r.wt, false}};
  EXPECT_EQ(roots, expectedRoots);
  // A pointer to a git directory that does not exist adds only the project.
  gt::writeFile(r.plain + "/.git", "gitdir: ../nowhere\n");
  EXPECT_EQ(HostGitWatchPaths::streamPaths({r.plain}), std::vector<std::string>{r.plain});
  EXPECT_TRUE(HostGitWatchPaths::streamPaths({}).empty());
}

TEST(HostGitWatchPaths, ChangedPathsMatchOnlyTheirProjectsGitMetadata) {
  Repositories r;
  struct Case {
    std::string event;
    std::string project;
    bool matches;
  };
  const std::string git = r.repo + "/.git";
  const std::vector<Case> cases = {
      // The main repository: its own metadata, not its sources or objects.
      {git + "/HEAD", r.repo, true},
      {git + "/index", r.repo, true},
      {git + "/packed-refs", r.repo, true},
      {git + "/refs/heads/main", r.repo, true},
      {git + "/refs", r.repo, true},
      {git + "/worktrees/wt/HEAD", r.repo, true},
      {r.repo + "/.git", r.repo, true},
      {git + "/HEAD.lock", r.repo, false},
      {git + "/refsx", r.repo, false},
      {git + "/objects/ab/cdef", r.repo, false},
      {git + "/logs/HEAD", r.repo, false},
      {r.repo + "/README", r.repo, false},
      // The worktree: its git directory, and the common refs, but not the
      // main repository's HEAD or index.
      {git + "/worktrees/wt/HEAD", r.wt, true},
      {git + "/worktrees/wt/index", r.wt, true},
      {git + "/refs/heads/other", r.wt, true},
      {git + "/packed-refs", r.wt, true},
      {r.wt + "/.git", r.wt, true},
      {git + "/HEAD", r.wt, false},
      {git + "/index", r.wt, false},
      {git + "/refs.lock", r.wt, false},
      {r.wt + "/README", r.wt, false},
      // A directory that is no repository yet: its ".git" appearing, and
      // what would be below it.
      {r.plain + "/.git", r.plain, true},
      {r.plain + "/.git/HEAD", r.plain, true},
      {r.plain + "/src", r.plain, false},
      // Paths that are not absolute never match.
      {"repo/.git/HEAD", r.repo, false},
      {git + "/HEAD", "repo", false},
      // Through a link to the project.
      {r.root / "link/.git/HEAD", r.repo, true},
      {git + "/HEAD", r.root / "link", true},
  };
  std::filesystem::create_directory_symlink(r.repo, r.root / "link");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event + " for " + c.project);
    EXPECT_EQ(HostGitWatchPaths::matches(c.event, c.project), c.matches);
  }
}

}  // namespace host_git_watch_paths_test
