#include "bridges/happy/bridge/machine_bash_executor.h"
#include "support/json_library.h"

#include <gtest/gtest.h>

#include "bridges/happy/bridge/tests/happy_bridge_test_support.h"
#include "git/tests/git_test_support.h"
#include "support/error.h"

namespace machine_bash_executor_test {

using namespace varn;
using namespace varn::happy;
using git::GitCommand;
using git::testing::Runner;
namespace ht = varn::happy::testing;

// Parses the request's bytes again, so the checks look members up by name whatever order they were
// written in.
support::Json requestOf(const GitCommand& command, const std::string& cwd, double timeout) {
  return support::parseJson(support::toString(MachineBashExecutor::request(command, cwd, timeout)));
}

TEST(MachineBashExecutor, TheRequestCarriesTheQuotedCommandTheTimeoutAndTheDirectory) {
  const auto plain = requestOf(GitCommand::probe(), "", 10);
  // An empty directory leaves the member out instead of sending an empty string.
  EXPECT_FALSE(plain.contains("cwd"));
  // The timeout is given in seconds and sent in whole milliseconds: 10 becomes 10000.
  EXPECT_EQ(plain.at("timeout").get<std::int64_t>(), 10000);
  EXPECT_EQ(requestOf(GitCommand::probe(), "/r", 2.5).at("timeout").get<std::int64_t>(), 2500);
  // 0.0025 s is 2.5 ms and must be sent as 3; cutting the fraction off would give 2.
  EXPECT_EQ(requestOf(GitCommand::probe(), "/r", 0.0025).at("timeout").get<std::int64_t>(), 3);
  EXPECT_EQ(requestOf(GitCommand::probe(), "/r", 1).at("cwd").get<std::string>(), "/r");
  // Words the shell would read are quoted; the words split back unchanged.
  const std::string resolve =
      requestOf(GitCommand::resolveRef("refs/heads/main"), "/r", 1).at("command").get<std::string>();
  // Only the word with characters special to a shell is quoted; `git` and `rev-parse` stay bare.
  EXPECT_EQ(resolve, "git rev-parse 'refs/heads/main^{commit}'");
  const std::string listing = requestOf(GitCommand::listBranches(500), "/r", 1).at("command").get<std::string>();
  const std::vector<std::string> words = ht::shellWords(listing);
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.front(), "git");
  EXPECT_EQ(support::writeJson(requestOf(GitCommand::probe(), "/r", 1)),
            R"({"command":"git rev-parse --is-inside-work-tree --show-toplevel","cwd":"/r","timeout":1000})");
}

TEST(MachineBashExecutor, AShellInjectionInARefIsRefusedBeforeAnythingIsSent) {
  Runner runner;
  ht::ScriptedMachine machine;
  // Every call would be answered with success, so a refusal seen below cannot have come from the
  // machine.
  machine.answer = [](const ht::MachineCall&) { return std::string(R"({"success":true,"exitCode":0})"); };
  const MachineBashExecutor executor("m1", machine.rpc());
  for (const std::string ref : {"refs/heads/x;touch /tmp/owned", "refs/heads/$(id)", "refs/heads/a b", "refs/heads/`x`"}) {
    const std::string failure = git::testing::failureOf(runner, executor.run(GitCommand::resolveRef(ref), "/r", 10));
    EXPECT_TRUE(failure == "invalidName" || failure == "nonCanonicalRef") << ref << ": " << failure;
  }
  // The four refs share one machine, so an empty record covers them all.
  EXPECT_TRUE(machine.calls->empty());
}

TEST(MachineBashExecutor, AnswersBecomeOutcomesOrTransportFailures) {
  struct Case {
    std::string answer;
    std::string expect;  // "exit:<code>:<stderr>" or a failure code
  };
  // A missing or fractional exit code reads as -1, and 5000000000 is clamped to the 32-bit limit.
  // 1e10 is clamped too, but 1e300 counts as no code. When `success` is false, no code or -1 means
  // the call itself failed, while 1 with stderr is an ordinary outcome; the timeout text wins over
  // the code beside it.
  const std::vector<Case> cases = {
      {R"({"success":true})", "exit:-1:"},
      {R"({"success":true,"exitCode":0,"stdout":"x","stderr":"w"})", "exit:0:w"},
      {R"({"success":false,"exitCode":1,"stderr":"fatal"})", "exit:1:fatal"},
      {R"({"success":false,"exitCode":1,"error":"before Command timed out after"})", "timeout"},
      {R"({"success":false,"error":"boom"})", "rpcFailure"},
      {R"({"success":false,"exitCode":-1})", "rpcFailure"},
      {R"({"success":true,"exitCode":5000000000})", "exit:2147483647:"},
      {R"({"success":true,"exitCode":-5000000000})", "exit:-2147483648:"},
      {R"({"success":false,"exitCode":5000000000})", "exit:2147483647:"},
      // An integral floating-point number is that integer; a fraction is none.
      {R"({"success":false,"exitCode":5.0,"stderr":"e"})", "exit:5:e"},
      {R"({"success":true,"exitCode":-2.0})", "exit:-2:"},
      {R"({"success":true,"exitCode":1e10})", "exit:2147483647:"},
      {R"({"success":true,"exitCode":1.5})", "exit:-1:"},
      {R"({"success":true,"exitCode":1e300})", "exit:-1:"},
      {R"({"exitCode":0})", "rpcFailure"},
      {R"([true])", "rpcFailure"},
      {R"(not json)", "rpcFailure"},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      const git::GitOutcome outcome = MachineBashExecutor::outcome(support::asBytes(c.answer));
      // Outcome and error fold into one string, so a row that ends in the wrong way shows up as a
      // plain mismatch.
      got = "exit:" + std::to_string(outcome.exitCode) + ":" + outcome.stderr;
    } catch (const support::Error& e) {
      got = e.code();
    }
    EXPECT_EQ(got, c.expect) << c.answer;
  }

  Runner runner;
  ht::ScriptedMachine failing;
  // The thrown error is a plain `std::runtime_error` without a code; the executor has to turn it
  // into `rpcFailure`.
  failing.answer = [](const ht::MachineCall&) -> std::string { throw std::runtime_error("socket gone"); };
  const MachineBashExecutor executor("m1", failing.rpc());
  EXPECT_EQ(git::testing::failureOf(runner, executor.run(GitCommand::probe(), "/r", 10)), "rpcFailure");
  // An ASSERT, because the next lines index the first call.
  ASSERT_EQ(failing.calls->size(), 1u);
  EXPECT_EQ((*failing.calls)[0].machineID, "m1");
  EXPECT_EQ((*failing.calls)[0].method, "bash");
}

TEST(MachineBashExecutor, RunsGitOnTheMachineStandIn) {
  git::testing::GitEnvironment environment;
  git::testing::TempDir dir;
  git::testing::makeRepository(dir.path());
  Runner runner;
  ht::GitMachine machine;
  const MachineBashExecutor executor("m1", machine.rpc());
  const git::GitOutcome probe = runner.await(executor.run(GitCommand::probe(), dir.path(), 10));
  EXPECT_EQ(probe.exitCode, 0);
  // The probe asks for `--show-toplevel`, so its output names the repository's directory.
  EXPECT_NE(probe.stdout.find(dir.path()), std::string::npos);
  const git::GitOutcome missing =
      runner.await(executor.run(GitCommand::branchExists("refs/heads/nope"), dir.path(), 10));
  // A missing branch comes back as an outcome with a nonzero code, not as a thrown error.
  EXPECT_NE(missing.exitCode, 0);
}

}  // namespace machine_bash_executor_test
