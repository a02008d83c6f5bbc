/*
 * Checks branch loading, creation conflicts, start refs and the renaming of a new worktree's
 * branch. The first tests script git's answers by command text, so a listing can be empty,
 * malformed or failed at will. The ConfirmTest fixture instead runs /usr/bin/git on a real
 * repository with a linked worktree, since a rename has to be seen in the repository itself.
 * Outcomes are mostly compared as text: an error's code, or "returned" when the task ended without
 * one.
 */
#include <gtest/gtest.h>

#include "git/git_branch_checks.h"
#include "git/tests/fake_git_executor.h"
#include "git/tests/git_test_support.h"
#include "support/error.h"

namespace varn::git {
namespace git_branch_checks_test {

using namespace testing;
namespace Query = GitBranchCatalogQuery;


// Builds one line of four tab-separated fields per ref, with the worktree and symref fields left
// empty: {"refs/heads/a"} gives "refs/heads/a\tc\t\t\n". No refs give an empty listing, which is
// still a successful answer.
std::string listingOf(const std::vector<std::string>& refs) {
  std::string listing;
  for (const std::string& ref : refs) listing += ref + "\tc\t\t\n";
  return listing;
}

TEST(GitBranchCatalogQuery, AcceptsDirectory) {
  // A directory must be absolute, free of NUL, CR and LF, and at most 4,096 characters with its
  // leading slash. The NUL case passes the length 6 because a plain literal would end at the NUL
  // and leave the acceptable "/w/a".
  const struct {
    std::string path;
    bool accepted;
  } cases[] = {
      {"/", true},
      {"/w/proj", true},
      {"relative/x", false},
      {"", false},
      {"/w/a\nb", false},
      {"/w/a\rb", false},
      {std::string("/w/a\0b", 6), false},
      {"/" + std::string(4095, 'a'), true},
      {"/" + std::string(4096, 'a'), false},
      // Characters, not bytes: 4,095 two-byte characters fit.
      {"/" + [] {
         std::string s;
         // Each pass adds one character of two bytes, so the path ends up with 4,096 characters
         // but 8,191 bytes.
         for (int i = 0; i < 4095; ++i) s += "\xC3\xA9";
         return s;
       }(),
       true},
  };
  // The message shows the size, as a path here can be thousands of characters long or hold a NUL.
  for (const auto& c : cases) EXPECT_EQ(Query::acceptsDirectory(c.path), c.accepted) << c.path.size();
}

TEST(GitBranchCatalogQuery, Load) {
  Runner runner;
  FakeGitExecutor executor;
  executor.on(kProbe, exited(0, "true\n/w\n"));
  // Four lines go in and two branches come out: the line with an empty ref and the one with
  // nothing after "refs/heads/" are dropped without failing the load.
  executor.on(kListing, exited(0, "refs/heads/main\tc\t/w\t\nrefs/remotes/origin/HEAD\tc\t\torigin/main\n"
                                  "\tc\t\t\nrefs/heads/\tc\t\t\n"));
  Query::Facts expected;
  expected.isWorkTree = true;
  expected.branches = {{"refs/heads/main", "main", false, true},
                       {"refs/remotes/origin/HEAD", "origin/HEAD", true, false}};
  // The default is the local branch, although the symref of origin/HEAD reads origin/main.
  expected.defaultBranchFullName = "refs/heads/main";
  EXPECT_EQ(runner.await(Query::load("/w", executor)), Query::Outcome{expected});

  // A probe that exits with 128 means "no work tree", which is a normal result with default facts.
  // The listing is left unscripted, so the fake would raise rpcFailure if it were asked for.
  FakeGitExecutor outside;
  outside.on(kProbe, exited(128));
  EXPECT_EQ(runner.await(Query::load("/w", outside)), Query::Outcome{Query::Facts{}});

  // After a good probe the listing has to succeed: a time-out keeps its own value, while a
  // non-zero exit becomes rpcFailure.
  FakeGitExecutor slow;
  slow.on(kProbe, exited(0, "true\n/w\n"));
  slow.on(kListing, GitTransportFailure::timeout);
  EXPECT_EQ(runner.await(Query::load("/w", slow)), Query::Outcome{Query::LoadFailure::timeout});
  FakeGitExecutor failing;
  failing.on(kProbe, exited(0, "true\n/w\n"));
  failing.on(kListing, exited(128));
  EXPECT_EQ(runner.await(Query::load("/w", failing)), Query::Outcome{Query::LoadFailure::rpcFailure});
}

TEST(GitCreationBranchCheck, ConflictsAndStartRefs) {
  Runner runner;
  // Folds the three possible endings into one string. Each call gets its own executor, which stays
  // alive until await has finished the task that uses it.
  const auto checkWith = [&](const std::vector<std::string>& refs, const std::string& branch) {
    FakeGitExecutor executor;
    executor.on(kListing, exited(0, listingOf(refs)));
    try {
      return runner.await(GitCreationBranchCheck::hasConflict("/w", branch, executor)) ? std::string("conflict")
                                                                                        : std::string("free");
    } catch (const support::Error& e) {
      return e.code();
    }
  };
  // Git keeps branch names like paths, so "topic" and "topic/x" exclude each other in both
  // directions. "topics" merely shares its first letters, and a remote branch of the same name
  // takes nothing. Invalid names are an error, not "free".
  const struct {
    std::vector<std::string> refs;
    std::string branch;
    std::string result;
  } cases[] = {
      {{"refs/heads/topic"}, "topic", "conflict"},
      {{"refs/heads/topic/x"}, "topic", "conflict"},
      {{"refs/heads/topic"}, "topic/x", "conflict"},
      {{"refs/heads/topics"}, "topic", "free"},
      {{"refs/heads/main", "refs/remotes/origin/topic"}, "topic", "free"},
      {{}, "topic", "rpcFailure"},  // a repository without branches gives no answer
      {{"refs/heads/main"}, "-x", "rpcFailure"},
      {{"refs/heads/main"}, "a..b", "rpcFailure"},
  };
  for (const auto& c : cases) EXPECT_EQ(checkWith(c.refs, c.branch), c.result) << c.branch;

  FakeGitExecutor broken;
  // Two fields instead of four: a malformed line fails both checks, since an answer from a partial
  // listing could miss the branch in question.
  broken.on(kListing, exited(0, "refs/heads/main\tc\n"));
  EXPECT_EQ(failureOf(runner, GitCreationBranchCheck::hasConflict("/w", "x", broken)), "rpcFailure");
  EXPECT_EQ(failureOf(runner, GitCreationBranchCheck::startRefExists("/w", "main", broken)), "rpcFailure");
  EXPECT_EQ(failureOf(runner, GitCreationBranchCheck::hasConflict("relative", "x", broken)), "rpcFailure");

  FakeGitExecutor listed;
  // "origin/dup" is the short name of a local branch and of a remote one, so it names neither; a
  // full name such as refs/heads/main is matched as it stands.
  listed.on(kListing, exited(0, listingOf({"refs/heads/main", "refs/heads/origin/dup", "refs/remotes/origin/dup",
                                           "refs/remotes/origin/main"})));
  const struct {
    std::string ref;
    bool exists;
  } refs[] = {{"main", true},
              {"origin/main", true},
              {"origin/dup", false},  // two branches carry it
              {"refs/heads/main", true},
              {"refs/heads/nope", false},
              {"nope", false}};
  for (const auto& c : refs) {
    EXPECT_EQ(runner.await(GitCreationBranchCheck::startRefExists("/w", c.ref, listed)), c.exists) << c.ref;
  }
  EXPECT_EQ(failureOf(runner, GitCreationBranchCheck::startRefExists("/w", "", listed)), "rpcFailure");
  // An empty listing is a plain "no" for a start ref, whereas the conflict check above treats it
  // as a failure.
  FakeGitExecutor empty;
  empty.on(kListing, exited(0, ""));
  EXPECT_FALSE(runner.await(GitCreationBranchCheck::startRefExists("/w", "main", empty)));
}

// Gives each test a fresh repository on main and a worktree on the branch calm-ocean below it.
// Tests call confirm() and then ask git which branch the worktree is on.
class ConfirmTest : public ::testing::Test {
 protected:
  ConfirmTest() : repo(dir / "repo"), executor("/usr/bin/git", {dir.path()}) {
    makeRepository(repo);
    git(repo, "worktree add -q -b calm-ocean .dev/worktree/calm-ocean HEAD");
    worktree = repo + "/.dev/worktree/calm-ocean";
  }
  std::string confirm(const std::string& directory, const std::string& main, const std::string& previous,
                      const std::string& wanted) {
    return failureOf(runner, GitCreatedWorktreeBranch::confirm(directory, main, previous, wanted, executor));
  }

  GitEnvironment environment;
  // Members are built in the order declared here, not that of the initializer list: dir has to
  // precede repo and executor, which both read its path.
  TempDir dir;
  Runner runner;
  std::string repo;
  std::string worktree;
  LocalGitExecutor executor;
};

TEST_F(ConfirmTest, RenamesTheWorktreesBranch) {
  EXPECT_EQ(confirm(worktree, repo, "calm-ocean", "feature/x"), "returned");
  EXPECT_EQ(gitOutput(worktree, "rev-parse --abbrev-ref HEAD"), "feature/x");
  // Already there: nothing to do, and no conflict check (which would find the
  // branch itself).
  EXPECT_EQ(confirm(worktree, repo, "calm-ocean", "feature/x"), "returned");
}

TEST_F(ConfirmTest, RefusalsLeaveTheRepositoryAlone) {
  git(repo, "branch taken");
  std::filesystem::create_directory_symlink(repo, dir / "repo-link");
  std::filesystem::create_directories(repo + "/sub");
  makeRepository(dir / "other");
  // Every row is meant to fail on one condition. "taken/x" needs a directory where the ref "taken"
  // already stands, and repo-link resolves to the directory it is compared with, so that row names
  // one folder twice.
  const struct {
    std::string name;
    std::string directory;
    std::string main;
    std::string previous;
    std::string wanted;
  } cases[] = {
      {"taken name", worktree, repo, "calm-ocean", "taken"},
      {"name taken as a directory", worktree, repo, "calm-ocean", "taken/x"},
      {"on another branch", worktree, repo, "other", "wanted"},
      {"same folder through a link", repo, dir / "repo-link", "main", "wanted"},
      {"not the root", repo + "/sub", repo, "main", "wanted"},
      {"another repository", worktree, dir / "other", "calm-ocean", "wanted"},
      {"invalid name", worktree, repo, "calm-ocean", "a..b"},
      {"relative directory", "repo", repo, "calm-ocean", "wanted"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(confirm(c.directory, c.main, c.previous, c.wanted), "rpcFailure") << c.name;
  }
  // The rows share one worktree, so a single check at the end shows that none of them renamed its
  // branch.
  EXPECT_EQ(gitOutput(worktree, "rev-parse --abbrev-ref HEAD"), "calm-ocean");
}

}  // namespace git_branch_checks_test
}  // namespace varn::git
