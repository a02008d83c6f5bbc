/*
 * Checks the git diff replies end to end: real git runs on temporary repositories, and the joined
 * answer is compared with one built by the codec or spelled out. The fixture supplies what a reply
 * needs: a scripted agent list, a counter behind the still-wanted question, and a git program that
 * a test can swap for a shell script. `ask` goes through `askWith` to `Diff::reply`, and
 * `documentOf` flattens the result to one string. The call counters run on from one request to the
 * next, so a test that relies on them resets them in between.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>

#include "connector/git_diff/conversation_git_diff.h"
#include "connector/model/data_plane_replies.h"
#include "domain/agent_summary.h"
#include "store/tolm_store.h"
#include "git/conversation_git_diff_patch.h"
#include "git/tests/git_test_support.h"
#include "support/json_codec.h"

namespace varn::connector {
namespace conversation_git_diff_test {

using namespace git::testing;
namespace Diff = ConversationGitDiff;
namespace Codec = DataPlaneCodec;
using Failure = pairing::BusinessOperationWire::Failure;
using Code = Codec::GitDiffFailureCode;
using Query = Codec::GitDiffQuery;
using WallClock = std::chrono::steady_clock;

// BlocksAndOperationText spells out the same text, so the two must change together.
const support::Uuid kOperation = *support::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const Query kSummary = Codec::git_diff_query::Summary{};
Query fileQuery(std::string path) { return Codec::git_diff_query::File{std::move(path)}; }

// `git -C dir <arguments>` for a test's setup.
void setupGit(const std::string& dir, const std::string& arguments) { git::testing::git(dir, arguments); }

domain::AgentSummary agent(std::string id, std::optional<std::string> directory) {
  domain::AgentSummary summary;
  summary.id = std::move(id);
  summary.projectDirectory = std::move(directory);
  return summary;
}

// The document of a reply: its blocks joined, each but the last exactly one
// block long.
std::string documentOf(const Diff::Reply& reply) {
  // A failure carries no document. The "failure " prefix keeps it apart from a one-block failure
  // code: "failure unavailable" and `codeDocument(Code::unavailable)` are different answers, and
  // the tests rely on the difference.
  const auto* blocks = std::get_if<GitReplyBlocks::Blocks>(&reply);
  if (blocks == nullptr) return "failure " + std::string(support::rawValue(std::get<Failure>(reply)));
  std::string document;
  for (std::size_t i = 0; i < blocks->size(); ++i) {
    // EXPECT rather than ASSERT, which returns void and would not compile in a function that
    // returns a string.
    if (i + 1 < blocks->size()) {
      EXPECT_EQ((*blocks)[i].size(), GitReplyBlocks::blockBytes);
    }
    document.append((*blocks)[i].begin(), (*blocks)[i].end());
  }
  return document;
}

// Uses the codec that the answers are compared against, so a change of the wire format passes
// unnoticed here; the literal in BlocksAndOperationText pins the bytes.
std::string codeDocument(Code code) {
  const support::Bytes bytes = Codec::encodeGitDiffFailure(code, kOperation.text(), Ecosystem::paseo);
  return std::string(bytes.begin(), bytes.end());
}

std::string fileDocument(std::string path, std::string text, bool truncated) {
  const support::Bytes bytes = Codec::encodeGitDiffFile({std::move(path), std::move(text), truncated},
                                                        kOperation.text(), Ecosystem::paseo);
  return std::string(bytes.begin(), bytes.end());
}

class ConversationGitDiffTest : public ::testing::Test {
 protected:
  ConversationGitDiffTest() {
    makeRepository(repo);
    // The id under test is listed twice and after another one: an answer about `repo` shows that
    // the id is matched and that its first entry wins over the later directory.
    agents = {agent("other", dir.path()), agent("a1", repo), agent("a1", dir / "elsewhere")};
  }

  // The agent list as the store would give it; each call may see a new list.
  Diff::AgentSummaries agentList() {
    return [this]() -> support::Task<std::vector<domain::AgentSummary>> {
      // The first read gives `agents`, later ones `agentsLater` when it is set. This lets a test
      // move the conversation between the lookup at the start of a reply and the check before its
      // end.
      ++agentReads;
      if (agentReads > 1 && agentsLater) co_return *agentsLater;
      co_return agents;
    };
  }

  // Answers true for its first `currentCalls` calls, then false.
  Diff::StillWanted stillWanted() {
    // With `currentCalls` 2 the calls numbered 1 and 2 answer true and the third false; with 0 the
    // very first answers false.
    return [this]() { return ++isCurrentCalls <= currentCalls; };
  }

  Diff::GitProgram program(std::string executable = "/usr/bin/git") {
    return {std::move(executable), support::systemClock()};
  }

  Diff::Reply ask(Query query, std::string agentID = "a1") {
    return askWith(std::move(query), std::move(agentID), program());
  }
  Diff::Reply askWith(Query query, std::string agentID, Diff::GitProgram git) {
    return runner.await(Diff::reply(std::move(query), std::move(agentID), kOperation, agentList(), stillWanted(),
                                    std::move(git)));
  }
  std::string document(Query query, std::string agentID = "a1") { return documentOf(ask(std::move(query), agentID)); }

  // A stand-in for git that runs the real one unless its arguments match
  // `pattern` (a shell `case` pattern), where it runs `action`.
  std::string gitExcept(const std::string& pattern, const std::string& action) {
    // The blanks around `$*` let a pattern such as `*" ls-files "*` match a whole argument, even
    // the first or last. The action has to end the script itself (exit, exec or kill), or the real
    // git runs after it. `exec` keeps the process id and passes on git's own exit status.
    return writeScript(dir / "scripted-git",
                       "case \" $* \" in\n  " + pattern + ") " + action + " ;;\nesac\nexec /usr/bin/git \"$@\"");
  }

  std::string head() { return gitOutput(repo, "rev-parse HEAD"); }

  GitEnvironment environment;
  TempDir dir;
  // Initialized from `dir`, so it has to stay declared after it.
  std::string repo = dir / "repo";
  Runner runner;
  std::vector<domain::AgentSummary> agents;
  std::optional<std::vector<domain::AgentSummary>> agentsLater;
  int agentReads = 0;
  std::atomic<int> isCurrentCalls{0};
  // High enough that a test which does not set it never runs out.
  int currentCalls = 1000000;
};

TEST_F(ConversationGitDiffTest, SummaryListsTrackedAndUntrackedFilesByPath) {
  writeFile(repo + "/old.txt", "one\ntwo\nthree\n");
  writeFile(repo + "/f.txt", "f\n");
  // The explicit length keeps the bytes after the NUL; without it the string would end at once and
  // the file would be empty, hence not binary.
  writeFile(repo + "/bin.dat", std::string("\0\1\2", 3));
  writeFile(repo + "/zz.txt", "z\n");
  setupGit(repo, "add .");
  setupGit(repo, "commit -q -m more");
  setupGit(repo, "mv old.txt new.txt");
  writeFile(repo + "/README", "changed\nlines\n");
  writeFile(repo + "/bin.dat", std::string("\0\3", 2));
  setupGit(repo, "rm -q --cached f.txt");  // listed by numstat as deleted, and untracked
  // No newline at the end: the unfinished last line counts too, so two lines are expected.
  writeFile(repo + "/b.txt", "x\ny");
  writeFile(repo + "/empty.txt", "");
  writeFile(repo + "/a b.txt", "spaced\n");
  writeFile(repo + "/nul.txt", std::string("a\0b", 3));
  // One byte past `patchByteLimit`, so the line count stays unknown while the file is still
  // listed.
  writeFile(repo + "/big.txt", std::string(200001, 'b'));
  writeFile(repo + "/sub/deep.txt", "1\n2\n3\n");
  ASSERT_EQ(::symlink("/etc/passwd", (repo + "/link.txt").c_str()), 0);
  writeFile(repo + "/.gitignore", "ignored.txt\n");
  writeFile(repo + "/ignored.txt", "never listed\n");

  using Stat = Codec::GitDiffFileStatWire;
  // Sorted by byte value, which puts "README" before "a b.txt". The last two flags are binary and
  // viewable: an untracked file with a NUL is not marked binary as the tracked "bin.dat" is, but
  // it is not viewable either.
  const std::vector<Stat> files = {
      {".gitignore", std::nullopt, 1, 0, false, true},
      {"README", std::nullopt, 2, 1, false, true},
      {"a b.txt", std::nullopt, 1, 0, false, false},   // text, but no viewable path
      {"b.txt", std::nullopt, 2, 0, false, true},
      {"big.txt", std::nullopt, std::nullopt, 0, false, true},  // too large to read
      {"bin.dat", std::nullopt, std::nullopt, std::nullopt, true, true},
      {"empty.txt", std::nullopt, 0, 0, false, true},
      {"f.txt", std::nullopt, 0, 1, false, true},  // once, with numstat's counts
      {"link.txt", std::nullopt, std::nullopt, 0, false, false},  // a link is never followed
      {"new.txt", "old.txt", 0, 0, false, true},
      {"nul.txt", std::nullopt, std::nullopt, 0, false, false},
      {"sub/deep.txt", std::nullopt, 3, 0, false, true},
  };
  // The totals leave unknown counts out: 1 + 2 + 1 + 2 + 3 = 9 lines added, and 1 + 1 = 2 deleted
  // (README and f.txt).
  const Codec::GitDiffSummaryWire expected{head(), head(), files, 9, 2};
  const support::Bytes golden = Codec::encodeGitDiffSummary(expected, kOperation.text(), Ecosystem::paseo);
  EXPECT_EQ(document(kSummary), std::string(golden.begin(), golden.end()));
  // The same from a directory below the root: paths stay relative to the root.
  agents = {agent("a1", repo + "/sub")};
  EXPECT_EQ(document(kSummary), std::string(golden.begin(), golden.end()));
}

TEST_F(ConversationGitDiffTest, FileQueries) {
  writeFile(repo + "/README", "changed\n");
  writeFile(repo + "/b.txt", "x\ny");
  writeFile(repo + "/empty.txt", "");
  writeFile(repo + "/big.txt", std::string(200001, 'b'));
  writeFile(repo + "/nul.txt", std::string("a\0b", 3));
  std::string manyLines;
  for (int i = 0; i < 5000; ++i) manyLines += "l\n";
  // About 10,000 bytes of text, far below the byte limit, so the line limit alone decides.
  writeFile(repo + "/lines.txt", manyLines);            // its patch has 5,006 lines
  // The text by itself is 100 bytes below the limit; the headers and markers the patch puts around
  // it take it over. "big.txt" is already too large as a file.
  writeFile(repo + "/long.txt", std::string(199900, 'a'));  // its patch passes 200,000 bytes
  writeFile(repo + "/a b.txt", "spaced\n");
  // The target is a changed file that is served under its own name, so a refusal can only come
  // from the link.
  ASSERT_EQ(::symlink("README", (repo + "/link.txt").c_str()), 0);
  writeFile(repo + "/same.txt", "unchanged\n");
  // Tracked names that a bare ":/" pathspec took for magic.
  std::filesystem::create_directories(repo + "/@scope");
  for (const char* name : {"_config.yml", "@scope/pkg.json", "-dash.txt"}) writeFile(repo + "/" + name, "one\n");
  // The "./" keeps git from reading "-dash.txt" as an option.
  setupGit(repo, "add same.txt _config.yml @scope/pkg.json ./-dash.txt");
  setupGit(repo, "commit -q -m same");
  for (const char* name : {"_config.yml", "@scope/pkg.json", "-dash.txt"}) writeFile(repo + "/" + name, "two\n");

  // `gitOutput` gives the text without its final newline, which the served patch keeps.
  const std::string readmePatch = gitOutput(repo, "diff HEAD -- README") + "\n";
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"README", fileDocument("README", readmePatch, false)},
      {"b.txt", fileDocument("b.txt", git::ConversationGitDiff::addedFilePatch("x\ny", "b.txt"), false)},
      {"empty.txt", fileDocument("empty.txt", "diff --git a/empty.txt b/empty.txt\nnew file mode 100644\n", false)},
      {"big.txt", fileDocument("big.txt", "", true)},
      {"lines.txt", fileDocument("lines.txt", "", true)},
      {"long.txt", fileDocument("long.txt", "", true)},
      {"nul.txt", codeDocument(Code::unsupportedPath)},
      {"link.txt", codeDocument(Code::unsupportedPath)},
      {"same.txt", codeDocument(Code::unsupportedPath)},
      {"missing.txt", codeDocument(Code::unsupportedPath)},
      {"a b.txt", codeDocument(Code::unsupportedPath)},
      {"../repo/README", codeDocument(Code::unsupportedPath)},
      {"-x", codeDocument(Code::unsupportedPath)},
      {"/etc/passwd", codeDocument(Code::unsupportedPath)},
  };
  // "same.txt" and "missing.txt" have a fine path but no change to show, and get the same code as
  // a path that is refused. "../repo/README" would lead to a changed file and is still refused for
  // its form.
  for (const auto& c : cases) EXPECT_EQ(document(fileQuery(c.path)), c.expected) << c.path;
  for (const std::string name : {"_config.yml", "@scope/pkg.json", "-dash.txt"}) {
    const std::string patch = gitOutput(repo, "diff HEAD -- ':(literal)" + name + "'") + "\n";
    // An empty patch would become a lone newline here; this makes sure the comparison below is
    // against a real change.
    EXPECT_NE(patch, "\n") << name;
    EXPECT_EQ(document(fileQuery(name)), fileDocument(name, patch, false)) << name;
  }
  // A path that is not viewable, for a conversation the store does not list.
  EXPECT_EQ(document(fileQuery("a b.txt"), "nobody"), codeDocument(Code::unavailable));
}

TEST_F(ConversationGitDiffTest, TrackedPatchesPastTheirCapsAreTruncated) {
  std::string lines;
  for (int i = 0; i < 4000; ++i) lines += "line\n";
  writeFile(repo + "/lines.txt", lines);
  writeFile(repo + "/wide.txt", "w\n");
  setupGit(repo, "add .");
  setupGit(repo, "commit -q -m base");
  std::string more;
  // The 5,000 added lines reach the line limit exactly, and the headers and context take the patch
  // past it. At 5 bytes a line it stays near 25,000 bytes, so the byte limit plays no part.
  for (int i = 0; i < 5000; ++i) more += "new\n";
  writeFile(repo + "/lines.txt", lines + more);              // over 5,000 lines of patch
  writeFile(repo + "/wide.txt", std::string(300000, 'w'));  // over git's cap for one file
  EXPECT_EQ(document(fileQuery("lines.txt")), fileDocument("lines.txt", "", true));
  EXPECT_EQ(document(fileQuery("wide.txt")), fileDocument("wide.txt", "", true));
}

TEST_F(ConversationGitDiffTest, WhatAnswersUnavailable) {
  writeFile(repo + "/README", "changed\n");
  const std::string notRepo = dir / "plain";
  std::filesystem::create_directories(notRepo);
  // In the second case the first "a1" has no directory and the next one has: the first match
  // decides, with no falling back to a later entry.
  const struct {
    std::string name;
    std::vector<domain::AgentSummary> agents;
  } cases[] = {
      {"no such conversation", {agent("x", repo)}},
      {"no project directory", {agent("a1", std::nullopt), agent("a1", repo)}},
      {"a relative directory", {agent("a1", "repo")}},
      {"a directory with a newline", {agent("a1", repo + "\n")}},
      {"a directory outside any repository", {agent("a1", notRepo)}},
  };
  for (const auto& c : cases) {
    agents = c.agents;
    EXPECT_EQ(document(kSummary), codeDocument(Code::unavailable)) << c.name;
    EXPECT_EQ(document(fileQuery("README")), codeDocument(Code::unavailable)) << c.name;
  }
  // A directory git cannot start in is a failed run.
  agents = {agent("a1", dir / "missing")};
  // Unlike the cases above, this path is well formed, so git is tried and the failed start is
  // reported as such.
  EXPECT_EQ(document(kSummary), codeDocument(Code::rpcFailure));
  // A repository without any commit has no base.
  const std::string unborn = dir / "unborn";
  std::filesystem::create_directories(unborn);
  setupGit(unborn, "init -q");
  agents = {agent("a1", unborn)};
  EXPECT_EQ(document(kSummary), codeDocument(Code::unavailable));
}

TEST_F(ConversationGitDiffTest, StopsAsSoonAsTheRequestIsNoLongerWanted) {
  writeFile(repo + "/README", "changed\n");
  writeFile(repo + "/u1.txt", "1\n");
  writeFile(repo + "/u2.txt", "2\n");
  // A summary asks at the start, after the agent list, after the listings,
  // before each of the two untracked reads, after encoding and at the end.
  constexpr int summaryAsks = 7;
  // Refuses one question later on each round. With `answered` 2 the start and the agent list pass
  // and the question after the listings is refused; with 6 only the last one is.
  for (int answered = 0; answered < summaryAsks; ++answered) {
    isCurrentCalls = 0;
    currentCalls = answered;
    EXPECT_EQ(document(kSummary), codeDocument(Code::unavailable)) << answered;
  }
  isCurrentCalls = 0;
  currentCalls = summaryAsks;
  EXPECT_EQ(document(kSummary).find(R"("ok":true)") != std::string::npos, true);
  // 1 + 1 + 1 + 2 + 1 + 1 = 7: an exact count, so a question added to or dropped from the reply
  // shows up here. Another untracked file in the setup would raise it by one.
  EXPECT_EQ(isCurrentCalls.load(), summaryAsks);
}

TEST_F(ConversationGitDiffTest, AConversationThatMovedMeanwhileIsUnavailable) {
  writeFile(repo + "/README", "changed\n");
  const std::string other = dir / "other";
  makeRepository(other);
  agentsLater = {agent("a1", other)};
  EXPECT_EQ(document(kSummary), codeDocument(Code::unavailable));
  // One read to find the directory and one to confirm it before answering.
  EXPECT_EQ(agentReads, 2);
  // Without the reset the next request would see `agentsLater` from its first read, and would be
  // unavailable because the id is missing from the start, not because it vanished.
  agentReads = 0;
  agentsLater = {agent("b", repo)};
  EXPECT_EQ(document(fileQuery("README")), codeDocument(Code::unavailable));
  // Still there: served.
  agentReads = 0;
  agentsLater = {agent("a1", repo)};
  EXPECT_NE(document(fileQuery("README")).find(R"("ok":true)"), std::string::npos);
}

TEST_F(ConversationGitDiffTest, SummaryEntryCap) {
  // 999 untracked files and the changed README make exactly 1,000 entries.
  for (int i = 0; i < 999; ++i) writeFile(repo + "/many/f" + std::to_string(i) + ".txt", "x\n");
  writeFile(repo + "/README", "changed\n");
  // 1,000 entries are served, in blocks.
  const std::string served = document(kSummary);
  EXPECT_NE(served.find(R"("ok":true)"), std::string::npos);
  EXPECT_GT(served.size(), GitReplyBlocks::blockBytes);
  EXPECT_EQ(support::parseJson(served)["summary"]["files"].size(), 1000u);
  // 1,001, counting an untracked path that numstat also lists twice.
  writeFile(repo + "/f.txt", "f\n");
  // Only f.txt is committed, so the 999 others stay untracked. Once it leaves the index it is both
  // deleted and untracked, and with README back to its committed text the count is 999 + 2 =
  // 1,001, although only 1,000 different paths are involved.
  setupGit(repo, "add f.txt");
  setupGit(repo, "commit -q -m f");
  setupGit(repo, "rm -q --cached f.txt");
  writeFile(repo + "/README", "hello\n");
  EXPECT_EQ(document(kSummary), "failure resultTooLarge");
}

TEST_F(ConversationGitDiffTest, ReplyByteCap) {
  // Control characters are written as "\u0001": a patch within its caps can
  // still make a reply past 1,048,576 bytes.
  writeFile(repo + "/control.txt", std::string(190000, '\x01'));
  // Six bytes for each of 190,000 characters are 1,140,000 bytes, while the patch itself stays
  // below 200,000.
  EXPECT_EQ(document(fileQuery("control.txt")), "failure resultTooLarge");
  // A summary of long paths.
  const std::string deep = "d/" + std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c') +
                           "/" + std::string(200, 'd') + "/" + std::string(200, 'e') + "/";
  // Each path is a little over 1,000 bytes, built from names of 200 because file systems commonly
  // stop at 255 per name. With control.txt that makes 991 entries, below the entry cap, so the
  // byte cap is what refuses the summary.
  for (int i = 0; i < 990; ++i) writeFile(repo + "/" + deep + std::to_string(i), "");
  EXPECT_EQ(document(kSummary), "failure resultTooLarge");
}

TEST_F(ConversationGitDiffTest, FailuresOfGit) {
  writeFile(repo + "/README", "changed\n");
  writeFile(repo + "/u.txt", "u\n");
  // The patterns follow the arguments git is really given, such as the pathspec
  // `:(top,literal)README`. If those are spelled differently one day, the pattern no longer
  // matches, the real git runs and the case fails. `yes` prints without end, so those two cases
  // also need the run to be stopped at its output cap.
  const struct {
    std::string name;
    std::string pattern;
    std::string action;
    Query query;
    std::string expected;
  } cases[] = {
      {"numstat exits non-zero", "*\" --numstat \"*", "exit 3", kSummary, codeDocument(Code::rpcFailure)},
      {"untracked listing exits non-zero", "*\" ls-files \"*", "exit 1", kSummary, codeDocument(Code::rpcFailure)},
      {"file diff exits non-zero", "*\" :(top,literal)README \"*", "exit 2", fileQuery("README"), codeDocument(Code::rpcFailure)},
      {"numstat floods", "*\" --numstat \"*", "exec yes", kSummary, "failure resultTooLarge"},
      {"untracked listing floods", "*\" ls-files \"*", "exec yes", kSummary, "failure resultTooLarge"},
      {"untracked listing killed", "*\" ls-files \"*", "kill -KILL $$", kSummary, codeDocument(Code::rpcFailure)},
      {"probe killed", "*\" rev-parse \"*", "kill -KILL $$", kSummary, codeDocument(Code::rpcFailure)},
  };
  for (const auto& c : cases) {
    // Each round overwrites the same script, which works because the previous request has finished
    // by then.
    EXPECT_EQ(documentOf(askWith(c.query, "a1", program(gitExcept(c.pattern, c.action)))), c.expected) << c.name;
  }
  EXPECT_EQ(documentOf(askWith(kSummary, "a1", program(dir / "no-such-git"))), codeDocument(Code::rpcFailure));
}

TEST_F(ConversationGitDiffTest, AGitRunPastItsDeadlineIsATimeout) {
  // git blocks reading a HEAD that is a FIFO; the deadline stops it.
  const std::string headFile = repo + "/.git/HEAD";
  std::filesystem::remove(headFile);
  ASSERT_EQ(::mkfifo(headFile.c_str(), 0600), 0);
  // The deadline passes when the test moves this clock, so nobody waits ten real seconds.
  const auto clock = std::make_shared<support::ManualClock>();
  const auto start = WallClock::now();
  auto handle = support::spawn(runner.ioc.get_executor(), Diff::reply(kSummary, "a1", kOperation, agentList(),
                                                                      stillWanted(), {"/usr/bin/git", clock}));
  // The deadline has to be pending before the clock moves; time advanced earlier would not count
  // towards it and git would stay blocked.
  runner.runUntil([&] { return clock->pendingSleepers() > 0; });
  ASSERT_GT(clock->pendingSleepers(), 0u);
  // Equal to `probeTimeoutSeconds`; a longer limit there needs a longer step here.
  clock->advance(std::chrono::seconds(10));
  runner.runUntil([&] { return handle.isDone(); });
  ASSERT_TRUE(handle.isDone());
  EXPECT_EQ(documentOf(support::testing::finishedValue(runner.ioc, handle)), codeDocument(Code::timeout));
  EXPECT_LT(WallClock::now() - start, std::chrono::seconds(120));
}

TEST_F(ConversationGitDiffTest, CancellationStopsGitAndAnswersUnavailable) {
  const std::string pidFile = dir / "pid";
  // The shell writes its own process id and `exec` hands that id to `sleep`, so the file names the
  // very process that has to be stopped.
  const std::string slowGit = gitExcept("*\" ls-files \"*", "echo $$ > '" + pidFile + "'; exec sleep 60");
  writeFile(repo + "/README", "changed\n");
  auto handle = support::spawn(runner.ioc.get_executor(), Diff::reply(kSummary, "a1", kOperation, agentList(),
                                                                      stillWanted(), program(slowGit)));
  // The shell creates the file before it writes to it, so existence alone could still mean an
  // empty text and a failing `stoi`.
  runner.runUntil([&] { return exists(pidFile) && !readFile(pidFile).empty(); });
  ASSERT_TRUE(exists(pidFile));
  const pid_t pid = std::stoi(readFile(pidFile));
  handle.cancel();
  runner.runUntil([&] { return handle.isDone(); });
  ASSERT_TRUE(handle.isDone());
  EXPECT_EQ(documentOf(support::testing::finishedValue(runner.ioc, handle)), "failure unavailable");
  // Signal 0 only asks whether the process exists. One that was killed but not yet waited for
  // still exists, so a non-zero result needs both steps.
  EXPECT_NE(::kill(pid, 0), 0);  // stopped and reaped
}

TEST_F(ConversationGitDiffTest, GitRunsOnlyInTheProjectAndItsRepositoryRoot) {
  // Every run of git is logged with its working directory.
  const std::string log = dir / "runs";
  const std::string loggingGit =
      writeScript(dir / "logging-git", "pwd >> '" + log + "'\nexec /usr/bin/git \"$@\"");
  writeFile(repo + "/README", "changed\n");
  writeFile(repo + "/sub/u.txt", "u\n");
  agents = {agent("a1", repo + "/sub")};
  EXPECT_NE(documentOf(askWith(kSummary, "a1", program(loggingGit))).find(R"("ok":true)"), std::string::npos);
  std::istringstream runs(readFile(log));
  std::set<std::string> directories;
  for (std::string line; std::getline(runs, line);) directories.insert(line);
  // An exact match: a run in some other directory fails it, and so does a project or root in which
  // git never ran. Repeated runs fold into one entry.
  EXPECT_EQ(directories, (std::set<std::string>{repo, repo + "/sub"}));
}

TEST_F(ConversationGitDiffTest, BlocksAndOperationText) {
  writeFile(repo + "/README", "changed\n");
  const Diff::Reply reply = ask(fileQuery("README"));
  ASSERT_TRUE(std::holds_alternative<GitReplyBlocks::Blocks>(reply));
  EXPECT_EQ(std::get<GitReplyBlocks::Blocks>(reply).size(), 1u);
  const support::Json answer = support::parseJson(documentOf(reply));
  EXPECT_EQ(answer["operationID"], "6F9619FF-8B86-D011-B42D-00C04FC964FF");
  EXPECT_EQ(answer["eco"], "paseo");
  EXPECT_EQ(answer["kind"], "gitDiffResponse");
  // A failure code is one block, byte for byte.
  EXPECT_EQ(document(kSummary, "nobody"),
            R"({"code":"unavailable","eco":"paseo","kind":"gitDiffResponse","ok":false,)"
            R"("operationID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","v":2})");
  // 45,000 bytes of patch text come in three blocks.
  writeFile(repo + "/u.txt", std::string(44000, 'u'));
  // Two blocks hold 40,960 bytes and three hold 61,440; the 44,000 characters with their headers
  // and JSON fall in between.
  const Diff::Reply large = ask(fileQuery("u.txt"));
  const auto& blocks = std::get<GitReplyBlocks::Blocks>(large);
  ASSERT_EQ(blocks.size(), 3u);
  // The last block is cut to what remains, not padded.
  EXPECT_EQ(blocks[2].size(), documentOf(large).size() - 2 * GitReplyBlocks::blockBytes);
}

TEST_F(ConversationGitDiffTest, TheStoreListsTheConversations) {
  const auto clock = std::make_shared<support::ManualClock>();
  // Here the agent list comes from a store through the five-argument overload, instead of the
  // fixture's function.
  const auto store = store::TolmStore::make(runner.ioc.get_executor(), clock, std::chrono::seconds(600));
  // A store without the conversation, and no store at all.
  EXPECT_EQ(documentOf(runner.await(Diff::reply(kSummary, "a1", kOperation, store, stillWanted()))),
            codeDocument(Code::unavailable));
  EXPECT_EQ(documentOf(runner.await(Diff::reply(kSummary, "a1", kOperation, nullptr, stillWanted()))),
            codeDocument(Code::unavailable));
}

}  // namespace conversation_git_diff_test
}  // namespace varn::connector
