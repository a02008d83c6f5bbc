#include "bridges/happy/bridge/happy_thread_creation.h"
#include "support/json_library.h"

#include <gtest/gtest.h>

#include "bridges/happy/bridge/machine_bash_executor.h"
#include "bridges/happy/bridge/tests/happy_bridge_test_support.h"
#include "git/tests/git_test_support.h"
#include "support/error.h"

namespace happy_thread_creation_test {

using namespace varn;
using namespace varn::happy;
namespace ht = varn::happy::testing;
namespace gt = varn::git::testing;

struct Fixture {
  gt::Runner runner;
  ht::ScriptedMachine machine;
  std::vector<std::string> answers;
  std::size_t next = 0;
  bool withSupport = false;
  HappyThreadCreation creation{"host-1", machineRPC(),
                               [](const std::string& project) -> std::optional<std::string> {
                                 if (project == "p") return "/repo";
                                 return std::nullopt;
                               },
                               [this](const std::string&) -> std::shared_ptr<HappyWorktreeCreationSupport> {
                                 if (!withSupport) return nullptr;
                                 return std::make_shared<HappyWorktreeCreationSupport>(
                                     std::make_shared<MachineBashExecutor>("m1", machine.rpc()), nullptr,
                                     [] { return std::set<std::string>{"/repo"}; });
                               }};

  HappyMachineRPC machineRPC() {
    machine.answer = [this](const ht::MachineCall&) { return answers.at(std::min(next++, answers.size() - 1)); };
    return machine.rpc();
  }
  static domain::ThreadSelection selection(std::string provider = "claude") {
    domain::ThreadSelection s;
    s.machineID = "m1";
    s.projectID = "p";
    s.providerID = std::move(provider);
    s.modelID = "model-x";
    return s;
  }
  support::Json sent(std::size_t i) const { return support::parseJson(machine.calls->at(i).request); }
};

TEST(HappyThreadCreation, SpawnsOnTheMachineAndMapsItsAnswer) {
  Fixture f;
  f.answers = {R"({"type":"success","sessionId":"s-new"})"};
  const auto result = f.runner.await(f.creation.create("op-1", Fixture::selection()));
  const auto* created = std::get_if<domain::HostCreationCreated>(&result);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->key, (domain::ConversationKey{"host-1", "s-new"}));
  EXPECT_EQ(f.machine.calls->at(0).method, "spawn-happy-session");
  EXPECT_EQ(f.machine.calls->at(0).request,
            R"({"agent":"claude","approvedNewDirectoryCreation":false,"directory":"/repo","modelMode":"model-x","type":"spawn-in-directory"})");
  EXPECT_EQ(f.creation.provider("s-new"), "claude");
  EXPECT_EQ(f.runner.await(f.creation.creationStatus("op-1")).phase, domain::ThreadCreationStatus::Phase::unknown);

  struct Case {
    std::string answer;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {R"({"type":"requestToApproveDirectoryCreation"})", "failed:directory-approval-required"},
      {R"({"type":"error"})", "failed:spawn-failed"},
      {R"({"type":"pending"})", "pending"},
      {R"({"type":"success","sessionId":""})", "malformedResponse"},
      {R"({"type":"other"})", "malformedResponse"},
      {R"("success")", "malformedResponse"},
      {"{", "malformedResponse"},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      const auto mapped = HappyThreadCreation::mapSpawnResponse(support::asBytes(c.answer));
      if (const auto* failed = std::get_if<domain::HostCreationFailed>(&mapped)) got = "failed:" + failed->code;
      if (std::holds_alternative<domain::HostCreationPending>(mapped)) got = "pending";
    } catch (const support::Error& e) {
      got = e.code();
    }
    EXPECT_EQ(got, c.expect) << c.answer;
  }
}

TEST(HappyThreadCreation, RigSpawnsCarryTheOperationAndArePolledWithTheSameBytes) {
  Fixture f;
  f.answers = {R"({"type":"pending"})", R"({"type":"pending","clientRequestId":"op-r"})",
               R"({"type":"success","sessionId":"s-r"})"};
  const auto first = f.runner.await(f.creation.create("op-r", Fixture::selection("rig")));
  EXPECT_TRUE(std::holds_alternative<domain::HostCreationPending>(first));
  EXPECT_EQ(f.sent(0).at("clientRequestId").get<std::string>(), "op-r");
  EXPECT_EQ(f.runner.await(f.creation.creationStatus("op-r")).phase, domain::ThreadCreationStatus::Phase::accepted);
  const auto done = f.runner.await(f.creation.creationStatus("op-r"));
  EXPECT_EQ(done.phase, domain::ThreadCreationStatus::Phase::completed);
  EXPECT_EQ(done.key, (domain::ConversationKey{"host-1", "s-r"}));
  ASSERT_EQ(f.machine.calls->size(), 3u);
  EXPECT_EQ(f.machine.calls->at(1).request, f.machine.calls->at(0).request);
  EXPECT_EQ(f.machine.calls->at(2).request, f.machine.calls->at(0).request);
  EXPECT_EQ(f.creation.provider("s-r"), "rig");
  // Finished stays finished, even after a later pending answer.
  f.answers = {R"({"type":"pending"})"};
  f.next = 0;
  f.runner.await(f.creation.create("op-r", Fixture::selection("rig")));
  EXPECT_EQ(f.runner.await(f.creation.creationStatus("op-r")).phase, domain::ThreadCreationStatus::Phase::completed);

  f.answers = {R"({"type":"pending","clientRequestId":"someone-else"})"};
  f.next = 0;
  EXPECT_EQ(gt::failureOf(f.runner, f.creation.create("op-x", Fixture::selection("rig"))), "malformedResponse");
  f.answers = {R"({"type":"pending"})"};
  f.next = 0;
  f.runner.await(f.creation.create("op-y", Fixture::selection("Rig")));
  EXPECT_FALSE(f.sent(f.machine.calls->size() - 1).contains("clientRequestId"));
}

TEST(HappyThreadCreation, SelectionProblemsAndPreparationFailures) {
  Fixture f;
  f.answers = {R"({"type":"error"})"};
  auto noMachine = Fixture::selection();
  noMachine.machineID = "";
  auto noProject = Fixture::selection();
  noProject.projectID = "unknown";
  auto noModel = Fixture::selection();
  noModel.modelID.reset();
  for (const auto& selection : {noMachine, noProject, noModel}) {
    EXPECT_EQ(gt::failureOf(f.runner, f.creation.create("op", selection)), "invalidSelection");
  }
  auto worktree = Fixture::selection();
  worktree.mode = domain::ThreadWorkMode::worktree;
  worktree.baseRef = "main";
  EXPECT_EQ(gt::failureOf(f.runner, f.creation.create("op", worktree)), "unsupported");
  EXPECT_TRUE(f.machine.calls->empty());

  // With git support, a setup failure is a failed result and nothing is spawned.
  f.withSupport = true;
  auto local = Fixture::selection();
  local.baseRef = "refs/remotes/x";
  const auto failed = f.runner.await(f.creation.create("op", local));
  ASSERT_TRUE(std::holds_alternative<domain::HostCreationFailed>(failed));
  EXPECT_EQ(std::get<domain::HostCreationFailed>(failed).code, "startRefInvalid");
  EXPECT_TRUE(f.machine.calls->empty());

  EXPECT_TRUE(std::holds_alternative<domain::HostCreationUnknown>(f.runner.await(f.creation.lookup("op", "r"))));
  EXPECT_EQ(f.runner.await(f.creation.cancel("op", std::nullopt)), domain::HostCreationCancellationResult::unsupported);
  EXPECT_EQ(gt::failureOf(f.runner, f.creation.resumePartial("op", "r", local)), "unsupported");
  EXPECT_TRUE(HappyThreadCreation::supportsImages("claude"));
  EXPECT_FALSE(HappyThreadCreation::supportsImages(std::nullopt));
}

TEST(HappyThreadCreation, ProvidersAndSpawnRecordsAreBounded) {
  Fixture f;
  for (std::size_t i = 0; i < HappyThreadCreation::kMaxRecords + 5; ++i) {
    f.creation.seedProvider("s" + std::to_string(i), "claude");
  }
  EXPECT_EQ(f.creation.recordCount(), HappyThreadCreation::kMaxRecords);
  EXPECT_FALSE(f.creation.provider("s0").has_value());
  EXPECT_EQ(f.creation.provider("s" + std::to_string(HappyThreadCreation::kMaxRecords + 4)), "claude");
}

}  // namespace happy_thread_creation_test
