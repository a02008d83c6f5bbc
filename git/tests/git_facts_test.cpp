/*
 * Tests the service that reports a directory's branches, over a scripted git and over real
 * repositories with thousands of refs. A service combines a directory provider with an executor,
 * and git is asked only about a directory that the provider lists for the requested ecosystem. An
 * unlisted directory and one without a repository come back as values, while a time-out or a
 * failed listing comes back as a thrown error. The real repositories check the limit of 500
 * branches on both sides.
 */
#include <gtest/gtest.h>

#include "git/git_facts.h"
#include "git/local_git_executor.h"
#include "git/tests/fake_git_executor.h"
#include "git/tests/git_test_support.h"
#include "support/error.h"

namespace varn::git {
namespace git_facts_test {

using namespace testing;
using Git = GitFactsCases::Git;

GitFactsService::DirectoryProvider catalog(std::string eco, std::set<std::string> directories) {
  // The provider owns both values, so it stays usable after this call returns; for any other
  // ecosystem it answers with an empty set.
  return [eco = std::move(eco), directories = std::move(directories)](std::string_view asked) {
    return asked == eco ? directories : std::set<std::string>{};
  };
}

// `count` branches besides main, written in one update-ref batch; packed when asked.
void addBranches(const std::string& repo, int count, bool packed) {
  std::string commands;
  const std::string head = gitOutput(repo, "rev-parse HEAD");
  // One "create <ref> <hash>" line per branch, all at HEAD's commit, lets a single git process
  // make thousands of them.
  for (int i = 0; i < count; ++i) commands += "create refs/heads/b" + std::to_string(i) + " " + head + "\n";
  // Inside .git the batch file does not show up as an untracked file of the work tree.
  writeFile(repo + "/.git/batch", commands);
  sh("git -C '" + repo + "' update-ref --stdin < '" + repo + "/.git/batch'");
  // Packing moves the loose refs into one file, so the listing is read from both kinds of storage.
  if (packed) git(repo, "pack-refs --all");
}

TEST(GitFactsService, RefusalsAndShapes) {
  Runner runner;
  auto executor = std::make_shared<FakeGitExecutor>();
  executor->on(kProbe, exited(0, "true\n/w/repo\n"));
  executor->on(kCurrentBranch, exited(0, "main\n"));
  // Three usable lines and one malformed one. The bad line does not fail the request; it matches
  // the 1 at the end of the expected value.
  executor->on(kListing,
               exited(0,
                      "refs/heads/main\tc\t/w/repo\t\n"
                      "refs/heads/topic\tc\t\t\n"
                      "refs/remotes/origin/HEAD\tc\t\torigin/main\n"
                      "broken\n"));
  const GitFactsService service(catalog("paseo", {"/w/repo"}), executor);

  // Another ecosystem's directory, and a directory spelled differently: no git.
  const GitFactsCases::Unavailable notListed{"directory-not-in-catalog"};
  EXPECT_EQ(runner.await(service.facts("happy", "m", "/w/repo")), GitFactsFacts{notListed});
  // Directories are compared as text, so a trailing slash is enough to miss the catalog.
  EXPECT_EQ(runner.await(service.facts("paseo", "m", "/w/repo/")), GitFactsFacts{notListed});
  EXPECT_TRUE(executor->calls().empty());

  const GitFactsFacts facts = runner.await(service.facts("paseo", "m1", "/w/repo"));
  // The machine name does not change the result.
  EXPECT_EQ(runner.await(service.facts("paseo", "another machine", "/w/repo")), facts);
  // A flag is either true or absent: topic carries nullopt, not false. main is the default because
  // origin/HEAD points to origin/main.
  const Git expected{"main",
                     {{"refs/heads/main", "main", true, true},
                      {"refs/heads/topic", "topic", std::nullopt, std::nullopt},
                      {"refs/remotes/origin/HEAD", "origin/HEAD", std::nullopt, std::nullopt}},
                     false,
                     1};
  EXPECT_EQ(facts, GitFactsFacts{expected});
  const auto calls = executor->calls();
  // Two requests of three commands each: the second asked git again. The size is asserted because
  // the next line indexes the vector.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0], "git " + kProbe + " @/w/repo /10");

  // Replaces the earlier answer in the executor that the service shares, so the same service now
  // meets a directory without a repository.
  executor->on(kProbe, exited(128));
  EXPECT_EQ(runner.await(service.facts("paseo", "m", "/w/repo")), GitFactsFacts{GitFactsCases::NotGit{}});
}

TEST(GitFactsService, FailuresPropagate) {
  Runner runner;
  const auto failureOf = [&](const std::shared_ptr<FakeGitExecutor>& executor) -> std::string {
    const GitFactsService service(catalog("herdr", {"/w"}), executor);
    try {
      runner.await(service.facts("herdr", "", "/w"));
    } catch (const support::Error& e) {
      return e.code();
    }
    return "returned";
  };
  // A repository whose commands all succeed, even with an empty listing. Each case below spoils
  // one answer, and the last one runs it unspoiled to show that the spoiled answer caused the
  // error.
  const auto repository = [] {
    auto executor = std::make_shared<FakeGitExecutor>();
    executor->on(kProbe, exited(0, "true\n/w\n"));
    executor->on(kCurrentBranch, exited(0, "main\n"));
    executor->on(kListing, exited(0, ""));
    return executor;
  };
  auto timedOutBranch = repository();
  timedOutBranch->on(kCurrentBranch, GitTransportFailure::timeout);
  EXPECT_EQ(failureOf(timedOutBranch), "timeout");  // even though the listing succeeded
  auto failedListing = repository();
  failedListing->on(kListing, exited(1));
  EXPECT_EQ(failureOf(failedListing), "rpcFailure");
  auto timedOutProbe = repository();
  timedOutProbe->on(kProbe, GitTransportFailure::timeout);
  EXPECT_EQ(failureOf(timedOutProbe), "timeout");
  EXPECT_EQ(failureOf(repository()), "returned");
}

TEST(GitFactsService, RealRepositoriesOfManyBranches) {
  GitEnvironment environment;
  TempDir dir;
  Runner runner;
  // main counts too: 499 extra branches make exactly 500 and fit, while 500 make 501 and are cut
  // to 500.
  const struct {
    int branches;
    bool packed;
    bool truncated;
  } cases[] = {{10, false, false}, {499, true, false}, {500, false, true}, {5000, true, true}};
  for (const auto& c : cases) {
    const std::string repo = dir / ("repo" + std::to_string(c.branches));
    makeRepository(repo);
    addBranches(repo, c.branches, c.packed);
    const GitFactsService service(catalog("opencode", {repo}),
                                  std::make_shared<LocalGitExecutor>("/usr/bin/git", std::vector{dir.path()}));
    const GitFactsFacts facts = runner.await(service.facts("opencode", "", repo));
    const Git* git = std::get_if<Git>(&facts);
    ASSERT_NE(git, nullptr);
    EXPECT_EQ(git->currentBranch, "main");
    EXPECT_EQ(git->truncated, c.truncated) << c.branches;
    EXPECT_EQ(git->branches.size(), c.truncated ? 500u : static_cast<std::size_t>(c.branches + 1));
    for (const GitFactsBranch& branch : git->branches) {
      // An absent flag differs from optional(false) and so passes; only an explicit false would
      // fail.
      EXPECT_NE(branch.occupied, std::optional<bool>(false));
      EXPECT_NE(branch.isDefault, std::optional<bool>(false));
    }
  }
  // The parent directory holds repositories but is not in one, and git searches upwards, not down.
  const GitFactsService outside(catalog("paseo", {dir.path()}),
                                std::make_shared<LocalGitExecutor>("/usr/bin/git", std::vector{dir.path()}));
  EXPECT_EQ(runner.await(outside.facts("paseo", "", dir.path())), GitFactsFacts{GitFactsCases::NotGit{}});
}

TEST(GitFactsValues, RawValues) {
  EXPECT_EQ(support::rawValue(GitFactsRead::force), "force");
  EXPECT_EQ(support::enumFromRaw<GitFactsRead>("cacheAllowed"), GitFactsRead::cacheAllowed);
  // Raw names are matched with their case, and an unknown one gives nullopt.
  EXPECT_EQ(support::enumFromRaw<GitFactsRead>("Force"), std::nullopt);
  EXPECT_EQ(support::rawValue(GitFactsAuthority::authoritative), "authoritative");
  EXPECT_EQ(support::enumFromRaw<GitFactsAuthority>("other"), std::nullopt);
}

}  // namespace git_facts_test
}  // namespace varn::git
