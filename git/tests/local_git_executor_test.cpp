/*
 * Exercises the executor that runs git as a child process, and the queries built on it. The first
 * tests put a shell script in git's place, so that exit codes, signals, floods of output and
 * delays can be dictated; the later ones run /usr/bin/git on repositories in a temporary
 * directory. An executor is built from a program and the directories it may work in. Its tasks are
 * driven to their end on the fixture's runner and yield either an outcome, with exit code and both
 * streams, or an error whose code is compared.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "git/git_queries.h"
#include "git/local_git_executor.h"
#include "git/tests/git_test_support.h"
#include "support/error.h"

namespace varn::git {
namespace local_git_executor_test {

using namespace testing;
using Clock = std::chrono::steady_clock;

// The base part is complete before a derived constructor runs, so the private home and the git
// identity are already set when RealGitTest makes its first commit.
class LocalGitExecutorTest : public ::testing::Test {
 protected:
  // The script has one fixed path, so a second call replaces the body that an earlier executor
  // would run. Finish with one executor before asking for the next.
  LocalGitExecutor scripted(const std::string& body) {
    return LocalGitExecutor(writeScript(dir / "fake-git", body), {dir.path()});
  }

  // A nonzero exit is an ordinary outcome here; a support::Error passes through to the caller. The
  // timeout is in seconds and may be a fraction.
  GitOutcome run(const LocalGitExecutor& executor, GitCommand command, const std::string& cwd,
                 double timeout = 10) {
    return runner.await(executor.run(std::move(command), cwd, timeout));
  }

  GitEnvironment environment;
  TempDir dir;
  Runner runner;
};

TEST(GitCommandArgv, SplitsAtSpaces) {
  // Runs of spaces separate once, and a leading word "git" is dropped. It must be the whole word:
  // "gitx" below stays.
  EXPECT_EQ(GitCommandArgv::split("git  rev-parse   --verify -q HEAD "),
            (std::vector<std::string>{"rev-parse", "--verify", "-q", "HEAD"}));
  EXPECT_EQ(GitCommandArgv::split("status --porcelain"), (std::vector<std::string>{"status", "--porcelain"}));
  EXPECT_EQ(GitCommandArgv::split("gitx a"), (std::vector<std::string>{"gitx", "a"}));
  EXPECT_TRUE(GitCommandArgv::split("   ").empty());
}

TEST_F(LocalGitExecutorTest, ArgumentsEnvironmentAndDescriptors) {
  // A descriptor of ours without close-on-exec, and variables of ours, must not
  // reach the child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  // Numbers 0 to 2 are the standard streams, which a child has anyway, so finding one of them open
  // would prove nothing.
  ASSERT_GE(leaked, 3);
  ::setenv("GIT_DIR", "/somewhere/else", 1);
  ::setenv("VARN_SECRET_TOKEN", "s3cret", 1);
  // The script reports what it was given: one line per argument, the sorted environment without
  // PWD (a shell may set that itself), the real working directory, and a line "leaked" if the
  // descriptor came through. `cat` returns at once only when standard input is at its end.
  const LocalGitExecutor executor = scripted(
      "for a in \"$@\"; do echo \"arg:$a\"; done\n"
      "/usr/bin/env -0 | tr '\\0' '\\n' | grep -v '^PWD=' | sort | sed 's/^/env:/'\n"
      "echo \"cwd:$(pwd -P)\"\n"
      "test -e /proc/self/fd/" +
      std::to_string(leaked) +
      " && echo leaked\n"
      "echo \"stdin:$(cat)\"\n"
      "echo complaint >&2\n"
      "exit 3");
  std::filesystem::create_directories(dir / "sub/deeper");
  const GitOutcome outcome =
      run(executor, GitCommand::diffNumstat(GitDiffRangeFactory::make(std::string(40, 'a'))), dir / "sub/deeper");
  ::close(leaked);
  // Exit code 3 and text on standard error do not make the run fail; both are handed back for the
  // caller to judge.
  EXPECT_EQ(outcome.exitCode, 3);
  EXPECT_EQ(outcome.stderr, "complaint\n");
  // The whole output is compared, so one more variable or a "leaked" line fails the test. HOME is
  // passed on from the test process, while GIT_DIR and the other variable set above are absent.
  EXPECT_EQ(outcome.stdout,
            "arg:-c\narg:core.fsmonitor=false\narg:-c\narg:core.hooksPath=/dev/null\n"
            "arg:diff\narg:--no-ext-diff\narg:--no-textconv\narg:--no-relative\narg:--numstat\narg:" +
                std::string(40, 'a') + "..HEAD\n" +
                "env:GIT_OPTIONAL_LOCKS=0\nenv:GIT_TERMINAL_PROMPT=0\nenv:HOME=" + environment.home() +
                "\nenv:LC_ALL=C\nenv:PATH=/usr/bin:/bin\n"
                "cwd:" + (dir / "sub/deeper") + "\nstdin:\n");
}

TEST_F(LocalGitExecutorTest, ExtraEntryPointsBuildTheirArguments) {
  const LocalGitExecutor executor = scripted("echo \"$*\"");
  const std::string hash(40, 'b');
  struct Case {
    support::Task<GitOutcome> task;
    std::string line;
  };
  // With a path, workingDiff asks for the full patch of that file, and "top,literal" makes git
  // read the path from the top of the working tree with no wildcards. Without a path it asks for
  // the numstat of everything. The "--" ends the options, so a branch name after it cannot be read
  // as one.
  Case cases[] = {
      {executor.workingDiff(hash, "src/a.c", dir.path()),
       "-c core.fsmonitor=false -c core.hooksPath=/dev/null diff --no-ext-diff --no-textconv --no-relative " + hash +
           " -- :(top,literal)src/a.c\n"},
      {executor.workingDiff(hash, std::nullopt, dir.path()),
       "-c core.fsmonitor=false -c core.hooksPath=/dev/null diff --no-ext-diff --no-textconv --no-relative --numstat " +
           hash + " --\n"},
      {executor.untrackedFiles(dir.path()),
       "-c core.fsmonitor=false -c core.hooksPath=/dev/null ls-files --others --exclude-standard -z\n"},
      {executor.commonDirectory(dir.path(), 5),
       "-c core.fsmonitor=false -c core.hooksPath=/dev/null rev-parse --git-common-dir\n"},
      {executor.renameBranchLiteral("old", "new/x", dir.path(), 5),
       "-c core.fsmonitor=false -c core.hooksPath=/dev/null branch -m -- old new/x\n"},
  };
  // Not const, because each task is moved out of its case into the runner.
  for (Case& c : cases) {
    EXPECT_EQ(runner.await(std::move(c.task)).stdout, c.line);
  }
  // Refusals start nothing.
  const std::string marker = dir / "started";
  // If this script ever ran it would leave a file behind, so the missing marker after all the
  // refusals shows that no child was started.
  const LocalGitExecutor marking = scripted("touch '" + marker + "'");
  // One digit short: 39 instead of 40. The next ones are a path that climbs out, a name that looks
  // like an option, a name with "..", and a ref with shell characters.
  EXPECT_EQ(failureOf(runner, marking.workingDiff(hash.substr(1), std::nullopt, dir.path())), "invalidName");
  EXPECT_EQ(failureOf(runner, marking.workingDiff(hash, "../x", dir.path())), "invalidName");
  EXPECT_EQ(failureOf(runner, marking.renameBranchLiteral("-x", "y", dir.path(), 5)), "invalidName");
  EXPECT_EQ(failureOf(runner, marking.renameBranchLiteral("x", "a..b", dir.path(), 5)), "invalidName");
  EXPECT_EQ(failureOf(runner, marking.run(GitCommand::resolveRef("refs/heads/$(x)"), dir.path(), 5)), "invalidName");
  EXPECT_FALSE(exists(marker));
}

TEST_F(LocalGitExecutorTest, GateRefusesDirectoriesOutsideTheAllowedOnes) {
  TempDir outside;
  const std::string marker = outside / "started";
  // The program itself lies outside the allowed directory and still runs further down: the gate
  // judges the working directory, not the place of the program.
  const std::string program = writeScript(outside / "fake-git", "touch '" + marker + "'");
  std::filesystem::create_directories(dir / "allowed/inner");
  std::filesystem::create_symlink(outside.path(), dir / "allowed/escape");
  const LocalGitExecutor executor(program, {dir / "allowed", dir / "missing"});
  // "escape" is a link that leads outside, and the paths with ".." end in the parent of the
  // allowed folder. "allowedx" merely begins with the same letters, so a plain prefix test would
  // let it pass. "missing" is on the list but does not exist.
  for (const std::string& cwd : {outside.path(), dir / "allowed/escape", dir / "allowed/escape/", dir / "allowed/../",
                                dir / "allowed/inner/../../", dir / "allowedx", std::string("relative"),
                                std::string(""), dir / "missing", dir / "allowed/nothing-here"}) {
    EXPECT_EQ(failureOf(runner, executor.run(GitCommand::probe(), cwd, 5)), "rpcFailure") << cwd;
  }
  EXPECT_FALSE(exists(marker));
  // Below an allowed directory, and an allowed one reached through a link.
  std::filesystem::create_symlink(dir / "allowed/inner", outside / "link-in");
  // "link-in" lies outside but resolves to allowed/inner, so it is the resolved place that counts.
  for (const std::string& cwd : {dir / "allowed", dir / "allowed/inner", outside / "link-in"}) {
    EXPECT_EQ(run(executor, GitCommand::probe(), cwd).exitCode, 0) << cwd;
  }
  EXPECT_TRUE(exists(marker));
  // Nothing allowed at all.
  const LocalGitExecutor none(program, {});
  // An empty list permits nothing; it does not lift the restriction.
  EXPECT_EQ(failureOf(runner, none.run(GitCommand::probe(), dir.path(), 5)), "rpcFailure");
}

// The children that outlive a run sleep for five minutes: a run that ended
// within one waited for none of them, however loaded the machine (alone a
// run takes a fraction of a second past its deadline and the second of
// grace). Deadlines that a case must not reach are far off for the same
// reason.
constexpr auto kLongSleep = "300";
// Must stay well below the 300 seconds of sleep, or a run that waited for a child would pass
// unnoticed, and below the runner's own limit of 120.
constexpr auto kNoChildWaitedFor = std::chrono::seconds(60);

TEST_F(LocalGitExecutorTest, FaultsOfTheChild) {
  const std::string sleep = std::string("sleep ") + kLongSleep;
  // `exec` puts the sleep in the shell's place, so signals reach it directly. Where a trap must
  // answer, the sleep runs in the background under `wait`, since a shell holds its trap back until
  // a foreground command ends. An ignored signal is inherited, so with `trap ''` the sleep ignores
  // SIGTERM as well.
  const struct {
    std::string name;
    std::string body;
    double timeout;
    std::string result;  // an error code, or "exit <n> <stdout bytes>"
  } cases[] = {
      {"missing program", "", 30, "rpcFailure"},
      {"killed by a signal", "kill -USR1 $$", 30, "rpcFailure"},
      {"killed before its deadline", "kill -KILL $$", 30, "rpcFailure"},
      {"sleeps past its deadline", "exec " + sleep, 0.2, "timeout"},
      {"deadline of zero", "exec " + sleep, 0, "timeout"},
      {"ignores SIGTERM, killed a second later", "trap '' TERM; " + sleep + "; exit 0", 0.2, "timeout"},
      {"exits normally after the deadline", "trap 'exit 4' TERM; " + sleep + " & wait", 0.2, "exit 4 0"},
      {"floods standard output", "exec yes", 30, "rpcFailure"},
      {"floods standard error", "exec yes >&2", 30, "rpcFailure"},
      {"prints invalid UTF-8", "printf 'a\\377b'; printf '\\377' >&2; exit 5", 30, "exit 5 0"},
      {"leaves a grandchild on the pipes", sleep + " & echo hi", 30, "exit 0 3"},
  };
  // Death by a signal that the deadline did not send is "rpcFailure", even SIGKILL. A child that
  // answers SIGTERM by exiting within the grace second keeps its own exit code: 4 and not
  // "timeout". Output that is not UTF-8 comes back empty with the exit code kept, hence "exit 5 0"
  // for three printed bytes. "hi" and its newline make the 3 in the last case, although the
  // sleeping grandchild still holds the pipe open.
  for (const auto& c : cases) {
    const LocalGitExecutor executor =
        c.name == "missing program" ? LocalGitExecutor(dir / "no-such-git", {dir.path()}) : scripted(c.body);
    const auto start = Clock::now();
    std::string result;
    try {
      const GitOutcome outcome = run(executor, GitCommand::probe(), dir.path(), c.timeout);
      result = "exit " + std::to_string(outcome.exitCode) + " " + std::to_string(outcome.stdout.size());
      // This also covers the invalid byte that the UTF-8 case writes to standard error.
      EXPECT_TRUE(outcome.stderr.empty()) << c.name;
    } catch (const support::Error& e) {
      result = e.code();
    }
    EXPECT_EQ(result, c.result) << c.name;
    // Nothing waits for the sleeping children.
    EXPECT_LT(Clock::now() - start, kNoChildWaitedFor) << c.name;
  }
}

TEST_F(LocalGitExecutorTest, FileDiffCapMeansTruncation) {
  // 200,001 bytes are read whole; one more stops git.
  const std::string hash(40, 'c');
  // Yields the query's answer to a patch of exactly that many bytes, all "x".
  const auto diffOf = [&](std::size_t bytes) {
    const LocalGitExecutor executor = scripted("head -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' x");
    return runner.await(GitQueries::diffFile(executor, dir.path(), hash, "a.c"));
  };
  // The largest size that comes back as text. At 200,001 the part already read is dropped: the
  // text is empty and the flag is set, and a patch of five million bytes looks the same to the
  // caller.
  EXPECT_EQ(diffOf(200000)->unifiedText.size(), 200000u);
  EXPECT_EQ(*diffOf(200001), (GitDiffFileContent{"a.c", "", true}));
  EXPECT_EQ(*diffOf(5000000), (GitDiffFileContent{"a.c", "", true}));
  // The numstat and untracked listings report their cap to the caller (a
  // summary too large to answer), other commands fail.
  const LocalGitExecutor flood = scripted("exec yes");
  // `yes` never stops by itself, so these runs end at the output cap. The same flood gives another
  // code for commonDirectory, which has no such answer for its caller.
  EXPECT_EQ(failureOf(runner, flood.workingDiff(hash, std::nullopt, dir.path())), "outputTooLarge");
  EXPECT_EQ(failureOf(runner, flood.run(GitCommand::diffNumstat(GitDiffRangeFactory::make(hash)), dir.path(), 5)),
            "outputTooLarge");
  EXPECT_EQ(failureOf(runner, flood.untrackedFiles(dir.path())), "outputTooLarge");
  EXPECT_EQ(failureOf(runner, flood.commonDirectory(dir.path(), 5)), "rpcFailure");
}

TEST_F(LocalGitExecutorTest, CancellationStopsTheChild) {
  const std::string pidFile = dir / "pid";
  // `exec` keeps the process id, so the number in the file is also that of the sleep.
  const LocalGitExecutor executor = scripted("echo $$ > '" + pidFile + "'; exec sleep 30");
  bool ended = false;
  bool cancelled = false;
  auto handle = support::spawn(runner.ioc.get_executor(), [&]() -> support::Task<void> {
    try {
      co_await executor.run(GitCommand::probe(), dir.path(), 60);
    } catch (const std::exception& e) {
      cancelled = support::isCancellation(e);
    }
    // Reached after a normal return and after an exception alike, so the wait below ends in both
    // cases, and `cancelled` tells them apart.
    ended = true;
  });
  // The shell creates the file before `echo` fills it, so existence is not enough: std::stoi
  // throws on empty text. Waiting also makes sure that the cancellation meets a running child.
  runner.runUntil([&] { return exists(pidFile) && !readFile(pidFile).empty(); });
  const pid_t pid = std::stoi(readFile(pidFile));
  handle.cancel();
  // The task writes to locals of this test by reference, so it has to end before they go away.
  runner.runUntil([&] { return ended; });
  EXPECT_TRUE(cancelled);
  // Reaped: the pid no longer names our child.
  EXPECT_NE(::kill(pid, 0), 0);
}

// --- with the real git ------------------------------------------------------------

class RealGitTest : public LocalGitExecutorTest {
 protected:
  // The whole temporary directory is allowed, so clones and worktrees made beside the repository
  // can be used with the same executor.
  RealGitTest() : repo(dir / "repo"), executor("/usr/bin/git", {dir.path()}) { makeRepository(repo); }
  std::string repo;
  LocalGitExecutor executor;
};

TEST_F(RealGitTest, QueriesOnARepository) {
  EXPECT_EQ(runner.await(GitQueries::repoFacts(executor, repo)), (GitRepoFacts{true, repo}));
  std::filesystem::create_directories(repo + "/src/deep");
  // Asked from a folder below, the answer still names the top of the working tree. Outside a
  // repository, next, it is the default value and not an error.
  EXPECT_EQ(runner.await(GitQueries::repoFacts(executor, repo + "/src/deep")), (GitRepoFacts{true, repo}));
  EXPECT_EQ(runner.await(GitQueries::repoFacts(executor, dir.path())), GitRepoFacts{});
  EXPECT_EQ(runner.await(GitQueries::currentBranch(executor, repo)), "main");
  EXPECT_TRUE(runner.await(GitQueries::headExists(executor, repo)));
  EXPECT_TRUE(runner.await(GitQueries::branchExists(executor, repo, "refs/heads/main")));
  EXPECT_FALSE(runner.await(GitQueries::branchExists(executor, repo, "refs/heads/other")));
  const std::string head = gitOutput(repo, "rev-parse HEAD");
  EXPECT_EQ(runner.await(GitQueries::resolveRef(executor, repo, "refs/heads/main")), head);
  EXPECT_EQ(runner.await(GitQueries::resolveRef(executor, repo, "refs/heads/nope")), std::nullopt);
  // A short name is refused, although git would resolve it; a full ref that does not exist, as
  // above, is a plain "nothing".
  EXPECT_EQ(failureOf(runner, GitQueries::resolveRef(executor, repo, "main")), "nonCanonicalRef");
  // A range smuggled in as a ref never reaches rev-parse.
  git(repo, "branch other");
  // Both ends exist, so git itself would accept the range; the refusal comes from the check of the
  // name.
  EXPECT_EQ(failureOf(runner, GitQueries::resolveRef(executor, repo, "refs/heads/main..refs/heads/other")),
            "invalidName");

  EXPECT_FALSE(runner.await(GitQueries::isDirtyIgnoringDevUntracked(executor, repo)));
  writeFile(repo + "/.dev/worktree/x/file", "x");
  writeFile(repo + "/.dev/notes", "x");
  // Untracked files below .dev at the top do not count as changes, so worktrees kept there leave
  // the repository clean.
  EXPECT_FALSE(runner.await(GitQueries::isDirtyIgnoringDevUntracked(executor, repo)));
  writeFile(repo + "/README", "changed\n");
  EXPECT_TRUE(runner.await(GitQueries::isDirtyIgnoringDevUntracked(executor, repo)));
  // README is restored first, so that the next answer rests on new.txt alone.
  git(repo, "checkout -q README");
  writeFile(repo + "/new.txt", "x");
  EXPECT_TRUE(runner.await(GitQueries::isDirtyIgnoringDevUntracked(executor, repo)));

  // A worktree whose path holds a newline and tabs adds no branch of its
  // choosing to the listing (its path was listed as a field).
  const std::string forged = dir / ("w\nrefs/heads/forged\t" + head + "\t\t");
  ASSERT_EQ(std::system(("git -C '" + repo + "' worktree add -q -b held '" + forged + "' HEAD >/dev/null 2>&1").c_str()), 0);
  const GitBranchCatalog catalog = runner.await(GitQueries::branchCatalog(executor, repo, 100));
  std::vector<std::pair<std::string, bool>> listed;
  for (const auto& branch : catalog.branches) listed.emplace_back(branch.fullName, branch.occupiedByWorktree);
  // "held" is checked out in the new worktree and "main" in the repository itself; "other" is
  // checked out nowhere.
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, bool>>{
                        {"refs/heads/held", true}, {"refs/heads/main", true}, {"refs/heads/other", false}}));
  // The pieces of the forged path do not turn up as broken lines either.
  EXPECT_EQ(catalog.undecodableLineCount, 0);

  // Detached HEAD.
  git(repo, "checkout -q --detach HEAD");
  EXPECT_EQ(runner.await(GitQueries::currentBranch(executor, repo)), std::nullopt);
}

// A line is two status characters, a space and the path, which git may put in quotes. It is
// ignorable when it is untracked and its path is .dev itself or below it at the top: ".devx"
// shares only the letters, "src/.dev" lies deeper, and " M" is a change to a tracked file.
TEST(GitQueriesRules, DevUntrackedLines) {
  const struct {
    std::string line;
    bool ignorable;
  } cases[] = {
      {"?? .dev/worktree/x/", true},   {"?? \".dev/a b\"", true}, {"?? .devx", false}, {" M .dev/x", false},
      {"?? src/.dev/x", false},        {"?? \"", false},           {"??.dev/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(GitQueries::isDevUntrackedIgnorable(c.line), c.ignorable) << c.line;
}

TEST_F(RealGitTest, UnbornBranchAndNoOrigin) {
  const std::string empty = dir / "empty";
  std::filesystem::create_directories(empty);
  git(empty, "init -q -b main");
  EXPECT_FALSE(runner.await(GitQueries::headExists(executor, empty)));
  EXPECT_EQ(runner.await(GitQueries::currentBranch(executor, empty)), std::nullopt);  // HEAD resolves to nothing
  EXPECT_EQ(runner.await(GitQueries::diffBase(executor, empty)), std::nullopt);
  // This asks about `repo`, which has a commit but no origin. The summary then has no base, while
  // conversationDiffBase falls back to HEAD below.
  EXPECT_EQ(runner.await(GitQueries::diffSummary(executor, repo)), std::nullopt);
  // Without a commit there is nothing to diff from, and that is an empty answer. A directory that
  // is no repository is an error instead, as the last check shows.
  EXPECT_EQ(runner.await(executor.conversationDiffBase(empty)), "");
  // A main working tree without origin/HEAD is diffed from HEAD.
  EXPECT_EQ(runner.await(executor.conversationDiffBase(repo)), gitOutput(repo, "rev-parse HEAD"));
  EXPECT_EQ(failureOf(runner, executor.conversationDiffBase(dir.path())), "rpcFailure");
}

TEST_F(RealGitTest, DiffsAgainstOriginOfALocalClone) {
  const std::string clone = dir / "clone";
  sh("git clone -q '" + repo + "' '" + clone + "'");
  // Taken before the local commits, so it is the commit that the clone's origin still points to.
  const std::string base = gitOutput(clone, "rev-parse HEAD");
  writeFile(clone + "/a.txt", "one\ntwo\nthree\n");
  writeFile(clone + "/b.txt", "x\n");
  // The length is given because the first byte is a NUL, which would end a C string; that byte
  // also makes git treat the file as binary.
  writeFile(clone + "/bin.dat", std::string("\0\1\2", 3));
  git(clone, "add a.txt b.txt bin.dat");
  git(clone, "commit -q -m more");
  // b.txt did not exist at the base, so over the whole range c.txt is simply new. README did exist
  // there, so README.md is reported as a rename.
  git(clone, "mv b.txt c.txt");
  git(clone, "mv README README.md");
  git(clone, "commit -q -m rename");

  EXPECT_EQ(runner.await(GitQueries::diffBase(executor, clone)), base);
  EXPECT_EQ(runner.await(executor.conversationDiffBase(clone)), base);
  const auto summary = runner.await(GitQueries::diffSummary(executor, clone));
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->baseRef, base);
  EXPECT_EQ(summary->rangeArgument, base + "..HEAD");
  std::map<std::string, GitDiffFileStat> byPath;
  for (const GitDiffFileStat& f : summary->files) byPath.emplace(f.path, f);
  // Checked before the lookups below, since operator[] on a map adds a missing entry.
  ASSERT_EQ(byPath.size(), 4u);
  EXPECT_EQ(byPath["a.txt"], (GitDiffFileStat{"a.txt", std::nullopt, 3, 0, false, true}));
  EXPECT_TRUE(byPath["bin.dat"].isBinary);
  EXPECT_EQ(byPath["c.txt"], (GitDiffFileStat{"c.txt", std::nullopt, 1, 0, false, true}));
  EXPECT_EQ(byPath["README.md"], (GitDiffFileStat{"README.md", "README", 0, 0, false, true}));
  // Three lines of a.txt and one of c.txt; the binary file and the pure rename add nothing.
  EXPECT_EQ(summary->totalAdditions, 4);

  const auto file = runner.await(GitQueries::diffFile(executor, clone, base, "a.txt"));
  ASSERT_TRUE(file.has_value());
  EXPECT_FALSE(file->truncated);
  EXPECT_NE(file->unifiedText.find("+two\n"), std::string::npos);
  // A branch name in place of a commit hash gives no content, although git would understand it.
  EXPECT_EQ(runner.await(GitQueries::diffFile(executor, clone, "main", "a.txt")), std::nullopt);

  // The working tree against the base, and the untracked listing.
  writeFile(clone + "/a.txt", "one\n");
  writeFile(clone + "/fresh.txt", "new\n");
  writeFile(clone + "/sub dir/x.txt", "new\n");
  const GitOutcome working = runner.await(executor.workingDiff(base, std::nullopt, clone + "/sub dir"));
  // The file now has one line and is absent at the base, so it counts 1 added, where the commits
  // alone gave 3. The path is written from the top although the command ran in "sub dir".
  EXPECT_NE(working.stdout.find("1\t0\ta.txt\n"), std::string::npos) << working.stdout;
  const GitOutcome untracked = runner.await(executor.untrackedFiles(clone));
  // Entries end in a NUL, so the length is explicit: 9 + 1 for the first and 13 + 1 for the second
  // make 24.
  EXPECT_EQ(untracked.stdout, std::string("fresh.txt\0sub dir/x.txt\0", 24));
  const GitOutcome common = runner.await(executor.commonDirectory(clone, 5));
  EXPECT_EQ(common.stdout, ".git\n");
}

TEST_F(RealGitTest, LinkedWorktreeDiffsFromWhereItBegan) {
  const std::string start = gitOutput(repo, "rev-parse HEAD");
  const std::string worktree = repo + "/.dev/worktree/calm-ocean";
  const GitOutcome added = runner.await(
      executor.run(GitCommand::worktreeAdd("calm-ocean", ".dev/worktree/calm-ocean", start), repo, 10));
  ASSERT_EQ(added.exitCode, 0) << added.stderr;
  writeFile(worktree + "/w.txt", "w\n");
  git(worktree, "add w.txt");
  git(worktree, "commit -q -m work");
  // The worktree's HEAD is one commit further by now; the base stays at the starting point, so
  // that the committed work shows in the diff.
  EXPECT_EQ(runner.await(executor.conversationDiffBase(worktree)), start);
  const GitOutcome again = runner.await(
      executor.run(GitCommand::worktreeAdd("calm-ocean", ".dev/worktree/calm-ocean", start), repo, 10));
  // The branch and its folder exist already, and git's refusal arrives as an exit code, not as an
  // exception.
  EXPECT_NE(again.exitCode, 0);
  // Switching to a branch that a worktree holds.
  const GitOutcome switched = runner.await(executor.run(GitCommand::switchBranch("refs/heads/calm-ocean"), repo, 10));
  // The reason is read from git's message, which the executor's LC_ALL=C keeps from being
  // translated.
  EXPECT_EQ(GitFailureClassifier::classifySwitch(switched.stderr), GitSwitchFailure::occupiedByWorktree);
  // Run inside the worktree, which stays on the branch under its new name; its folder is still
  // called calm-ocean.
  const GitOutcome renamed = runner.await(executor.renameBranchLiteral("calm-ocean", "feature/x", worktree, 5));
  EXPECT_EQ(renamed.exitCode, 0);
  EXPECT_EQ(runner.await(GitQueries::currentBranch(executor, worktree)), "feature/x");
}

TEST_F(RealGitTest, RepositoryProgramsNeverRun) {
  const std::string fsmonitorMarker = dir / "fsmonitor-ran";
  const std::string hookMarker = dir / "hook-ran";
  writeScript(dir / "fsmonitor.sh", "touch '" + fsmonitorMarker + "'");
  writeScript(repo + "/.git/hooks/post-checkout", "touch '" + hookMarker + "'");
  git(repo, "config core.fsmonitor '" + (dir / "fsmonitor.sh") + "'");
  git(repo, "branch other");
  // The repository really asks for them: plain git runs both.
  sh("cd '" + repo + "' && git status >/dev/null 2>&1 && git switch -q other && git switch -q main");
  ASSERT_TRUE(exists(fsmonitorMarker));
  ASSERT_TRUE(exists(hookMarker));
  // Both markers go away here, so that whatever appears afterwards was caused by the executor.
  std::filesystem::remove(fsmonitorMarker);
  std::filesystem::remove(hookMarker);

  // Both commands must also succeed: a status consults fsmonitor and a switch triggers the hook.
  // The executor's "-c" settings take precedence over the repository's own configuration.
  EXPECT_EQ(runner.await(executor.run(GitCommand::statusPorcelain(), repo, 10)).exitCode, 0);
  EXPECT_EQ(runner.await(executor.run(GitCommand::switchBranch("refs/heads/other"), repo, 10)).exitCode, 0);
  EXPECT_FALSE(exists(fsmonitorMarker));
  EXPECT_FALSE(exists(hookMarker));
}

TEST_F(RealGitTest, HeadThatIsAFifoIsStoppedAtTheDeadline) {
  const std::string head = repo + "/.git/HEAD";
  std::filesystem::remove(head);
  // Opening a FIFO for reading blocks until somebody opens it for writing, which nobody does here,
  // so git hangs as soon as it reads HEAD.
  ASSERT_EQ(::mkfifo(head.c_str(), 0600), 0);
  const auto start = Clock::now();
  EXPECT_EQ(failureOf(runner, executor.run(GitCommand::currentBranch(), repo, 0.3)), "timeout");
  // Stopped at its deadline, not left blocked on the FIFO (which never opens).
  EXPECT_LT(Clock::now() - start, kNoChildWaitedFor);
}

TEST_F(RealGitTest, ReadsLeaveTheIndexAlone) {
  // A tracked file whose content stays but whose times change is one that
  // plain git always refreshes in the index, and so rewrites it; a changed
  // README alone is rewritten only while its entry is racily clean, which
  // depends on whether the commit crossed a second.
  writeFile(repo + "/NOTES", "kept\n");
  git(repo, "add NOTES");
  git(repo, "commit -q -m notes");
  writeFile(repo + "/README", "changed\n");
  const auto before = std::filesystem::last_write_time(repo + "/.git/index");
  struct stat st;
  ::stat((repo + "/.git/index").c_str(), &st);
  // Git writes a new index beside the old one and renames it into place, so a rewrite shows as
  // another inode even where the times would agree.
  const auto inode = st.st_ino;
  // A stale index would be refreshed and rewritten by a plain "git status".
  sh("touch -d '2001-01-01' '" + repo + "/README' '" + repo + "/NOTES'");
  // The answer is still right without the refresh: README's content differs, while NOTES differs
  // only in its times.
  EXPECT_TRUE(runner.await(GitQueries::isDirtyIgnoringDevUntracked(executor, repo)));
  ::stat((repo + "/.git/index").c_str(), &st);
  EXPECT_EQ(st.st_ino, inode);
  EXPECT_EQ(std::filesystem::last_write_time(repo + "/.git/index"), before);
  // The check means something: plain git rewrites it.
  sh("cd '" + repo + "' && git status >/dev/null 2>&1");
  ::stat((repo + "/.git/index").c_str(), &st);
  EXPECT_NE(st.st_ino, inode);
}

}  // namespace local_git_executor_test
}  // namespace varn::git
