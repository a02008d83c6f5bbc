// The worktree catalog and the worktree creation support, over git run on a
// machine stand-in in temporary repositories (and a scripted machine where
// git cannot be made to answer so).

#include <gtest/gtest.h>

#include "bridges/happy/bridge/happy_worktree_catalog.h"
#include "bridges/happy/bridge/happy_worktree_creation_support.h"
#include "bridges/happy/bridge/machine_bash_executor.h"
#include "bridges/happy/bridge/tests/happy_bridge_test_support.h"
#include "git/tests/git_test_support.h"
#include "support/error.h"
#include "support/json_library.h"

namespace happy_worktree_test {

using namespace varn;
using namespace varn::happy;
namespace ht = varn::happy::testing;
namespace gt = varn::git::testing;

// Forty hex digits, the length of a full SHA-1 commit id. It appears just in scripted answers, so
// no repository has to hold it.
const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";

// Success is derived from the exit code, so in spite of the name ok(1) is the answer of a command
// that ran and failed. A transport failure has another shape, with an error and no exit code, and
// is written out by hand where needed.
std::string ok(int exitCode, std::string stdout = {}) {
  support::Json answer = {{"success", exitCode == 0}, {"exitCode", exitCode}, {"stdout", stdout}, {"stderr", ""}};
  return support::writeJson(answer);
}

std::string commandOf(const ht::MachineCall& call) {
  return support::parseJson(call.request).at("command").get<std::string>();
}

// Member order matters. Members are built from top to bottom, so machine exists when the executor
// takes its rpc, and dir exists when the constructor body creates the repository in it.
struct Repo {
  gt::GitEnvironment environment;
  gt::TempDir dir;
  gt::Runner runner;
  ht::GitMachine machine;
  std::shared_ptr<MachineBashExecutor> executor = std::make_shared<MachineBashExecutor>("m1", machine.rpc());
  Repo() { gt::makeRepository(dir.path()); }
};

TEST(HappyWorktreeCatalog, ReadsBranchesOnceForConcurrentAskersAndServesThemForTheTTL) {
  Repo repo;
  gt::git(repo.dir.path(), "branch feature");
  gt::git(repo.dir.path(), "worktree add -q " + repo.dir.path() + "/.dev/worktree/busy -b busy");
  // The catalog's clock reads this variable by reference, so assigning to it moves time without
  // waiting.
  double now = 100;
  auto catalog = HappyWorktreeCatalogSource::make(HappyWorktreeCatalogSource::kDefaultTTL,
                                                  [&] { return support::Date{now}; });
  std::optional<HappyWorktreeCatalogSource::Facts> first;
  std::optional<HappyWorktreeCatalogSource::Facts> second;
  auto a = support::spawn(repo.runner.ioc.get_executor(), [&]() -> support::Task<void> {
    std::string machine = "m1";
    std::string directory = repo.dir.path();
    first = co_await catalog->facts(std::move(machine), std::move(directory), repo.executor);
  });
  // The second asker is spawned before runUntil drives the first to its end, so the requests
  // overlap. Awaiting them one after the other would exercise the cache instead of the shared
  // read.
  auto b = support::spawn(repo.runner.ioc.get_executor(), [&]() -> support::Task<void> {
    std::string machine = "m1";
    std::string directory = repo.dir.path();
    second = co_await catalog->facts(std::move(machine), std::move(directory), repo.executor);
  });
  repo.runner.runUntil([&] { return a.isDone() && b.isDone(); });
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(repo.machine.calls->size(), 2u);  // one probe, one listing
  EXPECT_TRUE(first->isGit);
  bool sawBusy = false;
  for (const auto& option : first->options) {
    if (option.title == "busy") {
      sawBusy = true;
      // The branch is checked out in the linked worktree added above, so it is listed but
      // disabled. Its id is the full ref, while the title is the short name.
      EXPECT_EQ(option.disabledReason, "occupied");
      EXPECT_EQ(option.id, "refs/heads/busy");
    }
  }
  EXPECT_TRUE(sawBusy);

  // The facts were read at 100. At 129.9 they still come from the cache and the count stays 2; at
  // 130, exactly 30 later, the entry has expired and a new probe and listing make 4.
  now += 29.9;
  repo.runner.await(catalog->facts("m1", repo.dir.path(), repo.executor));
  EXPECT_EQ(repo.machine.calls->size(), 2u);
  now = 130;
  repo.runner.await(catalog->facts("m1", repo.dir.path(), repo.executor));
  EXPECT_EQ(repo.machine.calls->size(), 4u);

  gt::TempDir plain;
  const auto outside = repo.runner.await(catalog->facts("m1", plain.path(), repo.executor));
  EXPECT_FALSE(outside.isGit);
  EXPECT_TRUE(outside.options.empty());
  // Outside a repository the probe alone settles the answer and no listing follows, so the count
  // goes from 4 to 5.
  EXPECT_EQ(repo.machine.calls->size(), 5u);
}

TEST(HappyWorktreeCatalog, AFailedListingReachesEveryWaiterAndIsNotCachedAndTheCacheIsBounded) {
  gt::Runner runner;
  ht::ScriptedMachine machine;
  bool listingFails = true;
  machine.answer = [&](const ht::MachineCall& call) {
    const std::string command = commandOf(call);
    // The probe is recognised by its option and echoes the requested cwd as the top level, so
    // whatever directory is asked for looks like a repository root. Other commands are taken to be
    // the listing.
    if (command.find("--show-toplevel") != std::string::npos) {
      return ok(0, "true\n" + support::parseJson(call.request).at("cwd").get<std::string>() + "\n");
    }
    // A listing line holds the ref, the commit and two empty fields, separated by tabs. One line
    // gives the single option counted below.
    return listingFails ? ok(1) : ok(0, "refs/heads/main\t" + kCommit + "\t\t\n");
  };
  auto executor = std::make_shared<MachineBashExecutor>("m1", machine.rpc());
  // The clock stands still, so no entry expires by age and the size limit alone can explain an
  // eviction.
  auto catalog = HappyWorktreeCatalogSource::make(30, [] { return support::Date{0}; });
  std::vector<std::string> failures;
  std::vector<support::TaskHandle<void>> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.push_back(support::spawn(runner.ioc.get_executor(), [&]() -> support::Task<void> {
      try {
        std::string machine = "m1";
        std::string directory = "/r";
        co_await catalog->facts(std::move(machine), std::move(directory), executor);
      } catch (const support::Error& e) {
        failures.push_back(e.code());
      }
    }));
  }
  runner.runUntil([&] { return waiters[0].isDone() && waiters[1].isDone(); });
  EXPECT_EQ(failures, (std::vector<std::string>{"rpcFailure", "rpcFailure"}));
  // Two askers caused one probe and one listing, not four calls, and the one failure was raised in
  // both.
  EXPECT_EQ(machine.calls->size(), 2u);
  EXPECT_EQ(catalog->cachedEntries(), 0u);
  listingFails = false;
  EXPECT_EQ(runner.await(catalog->facts("m1", "/r", executor)).options.size(), 1u);
  // The failure left no entry, so asking again runs both commands once more: 2 becomes 4.
  EXPECT_EQ(machine.calls->size(), 4u);

  // With /r already cached from above, kMaxEntries + 11 distinct directories have been asked for
  // by the end, and the cache holds no more than kMaxEntries of them.
  for (std::size_t i = 0; i < HappyWorktreeCatalogSource::kMaxEntries + 10; ++i) {
    runner.await(catalog->facts("m1", "/r" + std::to_string(i), executor));
  }
  EXPECT_EQ(catalog->cachedEntries(), HappyWorktreeCatalogSource::kMaxEntries);
}

// The base is built first, so executor and dir are ready when support is made. The callbacks
// capture this and read active when called, so a test can flip the flag between calls, and the
// object must stay where it was built.
struct Creation : Repo {
  bool active = false;
  HappyWorktreeCreationSupport support{executor, [this](const std::string&) { return active; },
                                       [this] { return std::set<std::string>{dir.path()}; }};

  domain::ThreadSelection selection(domain::ThreadWorkMode mode, std::optional<std::string> baseRef,
                                    std::optional<std::string> name = std::nullopt) {
    domain::ThreadSelection s;
    s.mode = mode;
    s.baseRef = std::move(baseRef);
    s.newBranchName = std::move(name);
    return s;
  }
  // For selections expected to fail: it gives back the error code. Its counterpart target returns
  // the creation target for those expected to succeed.
  std::string prepare(domain::ThreadSelection s) {
    return gt::failureOf(runner, support.prepare("op-123456789012345", std::move(s), dir.path()));
  }
  HappyCreationTarget target(domain::ThreadSelection s) {
    return runner.await(support.prepare("op-1", std::move(s), dir.path()));
  }
};

TEST(HappyWorktreeCreationSupport, LocalModeSwitchesOnlyWhenItIsSafe) {
  Creation c;
  gt::git(c.dir.path(), "branch feature");
  EXPECT_EQ(c.target(c.selection(domain::ThreadWorkMode::local, std::nullopt)),
            HappyCreationTarget{happy_creation_target::LocalCurrent{c.dir.path()}});
  // Local mode without a base ref takes the directory as it is, so no command reaches the machine.
  EXPECT_TRUE(c.machine.calls->empty());
  EXPECT_EQ(c.target(c.selection(domain::ThreadWorkMode::local, "main")),
            HappyCreationTarget{happy_creation_target::LocalCurrent{c.dir.path()}});
  EXPECT_EQ(c.machine.calls->size(), 1u);  // the current branch only

  // A remote-tracking ref is refused by its form alone, which the unchanged call count confirms.
  EXPECT_EQ(c.prepare(c.selection(domain::ThreadWorkMode::local, "refs/remotes/origin/main")), "startRefInvalid");
  EXPECT_EQ(c.machine.calls->size(), 1u);

  // Both obstacles are present at once, a changed file and an active session. The changed file is
  // the one reported, so it takes precedence.
  gt::writeFile(c.dir / "README", "changed\n");
  c.active = true;
  EXPECT_EQ(c.prepare(c.selection(domain::ThreadWorkMode::local, "feature")), "branchSwitchBlockedDirty");
  gt::git(c.dir.path(), "checkout -q README");
  // Files below .dev do not count as changes, so with README restored the active session is the
  // obstacle that remains.
  gt::writeFile(c.dir / ".dev/notes", "untracked below .dev\n");
  EXPECT_EQ(c.prepare(c.selection(domain::ThreadWorkMode::local, "feature")), "branchSwitchBlockedActiveSessions");
  c.active = false;
  EXPECT_EQ(c.target(c.selection(domain::ThreadWorkMode::local, "feature")),
            HappyCreationTarget{happy_creation_target::LocalCurrent{c.dir.path()}});
  EXPECT_EQ(gt::gitOutput(c.dir.path(), "rev-parse --abbrev-ref HEAD"), "feature");
  // This name is well formed, so it passes the check that gives startRefInvalid and fails in the
  // switch itself.
  EXPECT_EQ(c.prepare(c.selection(domain::ThreadWorkMode::local, "missing")), "branchSetupFailed");

  gt::TempDir elsewhere;
  // The directory is not in the set returned by the callback in the fixture, so the selection is
  // refused.
  EXPECT_EQ(gt::failureOf(c.runner, c.support.prepare("op", c.selection(domain::ThreadWorkMode::local, "main"),
                                                       elsewhere.path())),
            "invalidSelection");
}

TEST(HappyWorktreeCreationSupport, WorktreeModeAddsAWorktreeOnAFreeBranch) {
  Creation c;
  gt::git(c.dir.path(), "branch feature");
  const HappyCreationTarget made = c.target(c.selection(domain::ThreadWorkMode::worktree, "main", "topic"));
  const auto* worktree = std::get_if<happy_creation_target::Worktree>(&made);
  ASSERT_NE(worktree, nullptr);
  // The directory is built from the repository path, .dev/worktree and the branch name. The start
  // commit is the resolved id of main, not the name that was passed in.
  EXPECT_EQ(worktree->directory, c.dir.path() + "/.dev/worktree/topic");
  EXPECT_EQ(worktree->newBranch, "topic");
  EXPECT_EQ(worktree->startCommit, gt::gitOutput(c.dir.path(), "rev-parse main"));
  EXPECT_TRUE(gt::exists(worktree->directory + "/README"));

  EXPECT_EQ(c.prepare(c.selection(domain::ThreadWorkMode::worktree, "main", "feature")), "branchNameConflict");
  // This ref is well formed but resolves to nothing. In worktree mode that gives startRefInvalid,
  // while in local mode a missing branch gives branchSetupFailed.
  EXPECT_EQ(c.prepare(c.selection(domain::ThreadWorkMode::worktree, "nope", "other")), "startRefInvalid");
  // No branch is called taken; there is just a directory in the way, so the conflict is about the
  // path and not the name.
  gt::writeFile(c.dir / ".dev/worktree/taken/file", "x");
  EXPECT_EQ(c.prepare(c.selection(domain::ThreadWorkMode::worktree, "main", "taken")), "worktreePathConflict");

  // A generated name works too.
  const HappyCreationTarget generated = c.target(c.selection(domain::ThreadWorkMode::worktree, "refs/heads/main"));
  // The base was given as a full ref this time, and it is accepted like the short main used above.
  ASSERT_NE(std::get_if<happy_creation_target::Worktree>(&generated), nullptr);
}

TEST(HappyWorktreeCreationSupport, RefsAndNamesThatAShellWouldReadAreRefusedBeforeAnyGitRuns) {
  Creation c;
  // If a shell ran one of the embedded touch commands, this file would appear.
  const std::string marker = c.dir / "owned";
  // The code depends on the mode: the same bad base gives startRefInvalid in local mode and
  // invalidSelection in worktree mode. The last two cases hold no shell syntax: one would climb
  // out of the worktree directory, the other has the double dot that git forbids in ref names.
  const std::vector<std::pair<domain::ThreadSelection, std::string>> cases = {
      {c.selection(domain::ThreadWorkMode::local, "main;touch " + marker), "startRefInvalid"},
      {c.selection(domain::ThreadWorkMode::local, "refs/heads/x;touch " + marker), "startRefInvalid"},
      {c.selection(domain::ThreadWorkMode::local, "$(touch " + marker + ")"), "startRefInvalid"},
      {c.selection(domain::ThreadWorkMode::worktree, "refs/heads/x;touch " + marker, "topic"), "invalidSelection"},
      {c.selection(domain::ThreadWorkMode::worktree, "main", "a`touch " + marker + "`"), "invalidSelection"},
      {c.selection(domain::ThreadWorkMode::worktree, "main", "../escape"), "invalidSelection"},
      {c.selection(domain::ThreadWorkMode::worktree, "refs/heads/main..x", "topic"), "invalidSelection"},
  };
  for (const auto& [selection, expected] : cases) EXPECT_EQ(c.prepare(selection), expected);
  // An empty call list shows that the strings were refused by their form before a command was
  // sent.
  EXPECT_TRUE(c.machine.calls->empty());
  EXPECT_FALSE(gt::exists(marker));
}

TEST(HappyWorktreeCreationSupport, GeneratedNamesRetryWithSuffixesAndTransportFailuresAreSetupFailures) {
  gt::Runner runner;
  ht::ScriptedMachine machine;
  bool timeout = false;
  machine.answer = [&](const ht::MachineCall& call) {
    if (timeout) return std::string(R"({"success":false,"error":"Command timed out"})");
    const std::string command = commandOf(call);
    // The suffix asks git to resolve the base to a commit, and that must succeed for the name
    // checks to be reached.
    if (command.find("^{commit}") != std::string::npos) return ok(0, kCommit + "\n");
    return ok(0);  // every branch exists
  };
  // No callback for active sessions is given; the worktree path taken here gets by without one.
  HappyWorktreeCreationSupport support(std::make_shared<MachineBashExecutor>("m1", machine.rpc()), nullptr,
                                       [] { return std::set<std::string>{"/repo"}; });
  domain::ThreadSelection selection;
  selection.mode = domain::ThreadWorkMode::worktree;
  selection.baseRef = "main";
  EXPECT_EQ(gt::failureOf(runner, support.prepare("op", selection, "/repo")), "branchNameConflict");
  std::vector<std::string> checks;
  for (const auto& call : *machine.calls) {
    const std::string command = commandOf(call);
    if (command.find("--verify -q refs/heads/") != std::string::npos) checks.push_back(command);
  }
  // The selection has no branch name, so one is generated: first bare, then with -2, -3 and -4.
  // Index 1 thus ends in -2 and index 3 in -4. Since each check finds the branch taken, the
  // attempts stop there with branchNameConflict.
  ASSERT_EQ(checks.size(), 4u);
  EXPECT_TRUE(checks[1].ends_with("-2"));
  EXPECT_TRUE(checks[3].ends_with("-4"));

  // From here the machine reports a timeout for whatever it is asked. The result is a setup
  // failure, so a lost command is not mistaken for a bad ref or a taken name.
  timeout = true;
  EXPECT_EQ(gt::failureOf(runner, support.prepare("op", selection, "/repo")), "branchSetupFailed");
}

}  // namespace happy_worktree_test
