#include <gtest/gtest.h>

#include "git/git_parsers.h"

namespace varn::git {
namespace git_parsers_test {

GitBranchInfo local(std::string name, bool occupied = false) {
  return {"refs/heads/" + name, name, false, "c1", occupied};
}

TEST(GitBranchCatalog, ParsesListing) {
  const std::string listing =
      "refs/heads/main\tc1\t/w/main\t\n"
      "\n"
      "refs/heads/topic\tc1\t\t\n"
      "refs/heads/broken\tc1\n"
      "refs/remotes/origin/HEAD\tc1\t\torigin/main\n"
      "refs/remotes/origin/main\tc1\t\t\n";
  const GitBranchCatalog catalog = GitBranchCatalog::parse(listing, 2, 500);
  ASSERT_EQ(catalog.branches.size(), 4u);
  EXPECT_EQ(catalog.branches[0], local("main", true));
  EXPECT_EQ(catalog.branches[1], local("topic"));
  EXPECT_EQ(catalog.branches[2], (GitBranchInfo{"refs/remotes/origin/HEAD", "origin/HEAD", true, "c1", false}));
  EXPECT_EQ(catalog.undecodableLineCount, 3);
  EXPECT_EQ(catalog.defaultBranchFullName, "refs/heads/main");
  EXPECT_FALSE(catalog.truncated);

  const std::vector<GitBranchRow> rows = catalog.rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (GitBranchRow{"refs/heads/main", "main", true, true}));
  EXPECT_EQ(rows[1], (GitBranchRow{"refs/heads/topic", "topic", false, false}));
  EXPECT_EQ(rows[3], (GitBranchRow{"refs/remotes/origin/main", "origin/main", false, false}));
}

TEST(GitBranchCatalog, LineLimitAndDefaults) {
  const std::string three = "refs/heads/a\tc\t\t\n\nrefs/heads/b\tc\t\t\nrefs/heads/c\tc\t\t\n";
  EXPECT_TRUE(GitBranchCatalog::parse(three, 0, 2).truncated);
  EXPECT_EQ(GitBranchCatalog::parse(three, 0, 2).branches.size(), 2u);
  EXPECT_FALSE(GitBranchCatalog::parse(three, 0, 3).truncated);
  EXPECT_EQ(GitBranchCatalog::parse(three, 0, 0).branches.size(), 0u);

  const GitBranchCatalog empty = GitBranchCatalog::parse("", 7, 500);
  EXPECT_EQ(empty, (GitBranchCatalog{{}, std::nullopt, false, 7}));

  const struct {
    std::string listing;
    std::optional<std::string> defaultBranch;
  } cases[] = {
      {"refs/remotes/origin/HEAD\tc\t\trefs/remotes/origin/dev\n", "refs/heads/dev"},
      {"refs/remotes/origin/HEAD\tc\t\n", std::nullopt},
      {"refs/remotes/origin/HEAD\tc\t\torigin/\n", std::nullopt},
      {"refs/remotes/origin/HEAD\tc\t\ta\nrefs/remotes/origin/HEAD\tc\t\tb\n", "refs/heads/b"},
      {"refs/remotes/origin/HEAD\tc\t\ta\nrefs/remotes/origin/HEAD\tc\t\t\n", "refs/heads/a"},
      {"refs/remotes/upstream/HEAD\tc\t\tupstream/main\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(GitBranchCatalog::parse(c.listing, 0, 10).defaultBranchFullName, c.defaultBranch);
}

TEST(GitDiffParsing, Numstat) {
  const auto stats = GitDiffParsing::parseNumstat(
      "3\t1\tsrc/a.c\n"
      "-\t-\timg.png\n"
      "3\t1\told.c => new.c\n"
      "3\t1\tsrc/{a => b}/c.c\n"
      "12\t0\ta\tb\n"
      "x\t1\tweird\n"
      "5\t2\n"
      "\n"
      "1\t2\tmy file.txt\n");
  ASSERT_EQ(stats.size(), 7u);
  EXPECT_EQ(stats[0], (GitDiffFileStat{"src/a.c", std::nullopt, 3, 1, false, true}));
  EXPECT_EQ(stats[1], (GitDiffFileStat{"img.png", std::nullopt, std::nullopt, std::nullopt, true, true}));
  EXPECT_EQ(stats[2], (GitDiffFileStat{"new.c", "old.c", 3, 1, false, true}));
  EXPECT_EQ(stats[3], (GitDiffFileStat{"src/{a => b}/c.c", std::nullopt, 3, 1, false, false}));
  EXPECT_EQ(stats[4].path, "a\tb");
  EXPECT_TRUE(stats[5].isBinary);
  EXPECT_EQ(stats[6], (GitDiffFileStat{"my file.txt", std::nullopt, 1, 2, false, false}));
}

TEST(GitDiffParsing, BoundedFileDiff) {
  const std::string text = "ab\ncd\n";  // 6 bytes, 3 pieces
  EXPECT_EQ(GitDiffParsing::parseDiffUnified(text, "p", 6, 3), (GitDiffFileContent{"p", text, false}));
  EXPECT_EQ(GitDiffParsing::parseDiffUnified(text, "p", 5, 3), (GitDiffFileContent{"p", "", true}));
  EXPECT_EQ(GitDiffParsing::parseDiffUnified(text, "p", 6, 2), (GitDiffFileContent{"p", "", true}));
  EXPECT_EQ(GitDiffParsing::parseDiffUnified("", "p", 0, 1), (GitDiffFileContent{"p", "", false}));
}

TEST(GitRepoFacts, ParsesProbe) {
  EXPECT_EQ(GitRepoFacts::parse("true\n/w/repo\n", 0), (GitRepoFacts{true, "/w/repo"}));
  EXPECT_EQ(GitRepoFacts::parse("true\n/w/repo\n", 128), GitRepoFacts{});
  EXPECT_EQ(GitRepoFacts::parse("true\n", 0), GitRepoFacts{});
  EXPECT_EQ(GitRepoFacts::parse("\nfalse\n\n  /w/r o  \n", 0), (GitRepoFacts{true, "/w/r o"}));
}

TEST(GitFailureClassifier, Messages) {
  namespace F = GitFailureClassifier;
  EXPECT_EQ(F::classifySwitch("fatal: 'x' is already used by worktree at '/w' ... would be overwritten"),
            GitSwitchFailure::occupiedByWorktree);
  EXPECT_EQ(F::classifySwitch("fatal: 'feat' is already checked out at '/w/.dev/worktree/feat'"),
            GitSwitchFailure::occupiedByWorktree);
  EXPECT_EQ(F::classifySwitch("error: Your LOCAL CHANGES to the following files"), GitSwitchFailure::dirtyConflict);
  EXPECT_EQ(F::classifySwitch("error: ... would be overwritten by checkout"), GitSwitchFailure::dirtyConflict);
  EXPECT_EQ(F::classifySwitch(""), GitSwitchFailure::other);
  EXPECT_EQ(F::classifyWorktreeAdd("fatal: '.dev/worktree/x' ALREADY EXISTS"), GitWorktreeAddFailure::pathConflict);
  EXPECT_EQ(F::classifyWorktreeAdd(""), GitWorktreeAddFailure::other);
}

}  // namespace git_parsers_test
}  // namespace varn::git
