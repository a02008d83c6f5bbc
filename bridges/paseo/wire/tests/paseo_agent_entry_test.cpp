/*
 * Feeds small JSON texts to the agent entry and permission request readers and checks the fields
 * that come out. Both helpers turn the text into an object first and hand it to a static read, so
 * a case needs to spell out just the members it is about. The agent half covers defaults,
 * idleness, the merge of composer settings, service tier, modes and project. The permission half
 * covers the detail text, actions and the rules under which a question list is accepted.
 */
#include "bridges/paseo/wire/paseo_agent_entry.h"
#include "support/json_library.h"

#include <gtest/gtest.h>

#include "bridges/paseo/wire/tests/wire_test_support.h"

namespace varn::paseo {
namespace paseo_agent_entry_test {

using domain::PermissionQuestionSkip;
using wire_testing::object;

PaseoAgentEntry agent(std::string_view text) { return PaseoAgentEntry::read(object(text)); }
PaseoPermissionRequest request(std::string_view text) { return PaseoPermissionRequest::read(object(text)); }

// Missing members do not make the read fail. The absent status becomes "unknown", which does not
// count as idle, so configuration is not offered as idle on the strength of missing data.
TEST(PaseoAgentEntry, EmptyObjectGivesDefaults) {
  const PaseoAgentEntry e = agent("{}");
  EXPECT_EQ(e.id, "");
  EXPECT_EQ(e.status, "unknown");
  EXPECT_EQ(e.composerConfiguration, PaseoComposerConfiguration{});
  EXPECT_FALSE(e.idleForConfiguration);
  EXPECT_FALSE(e.reportsNoActiveTurn);
  EXPECT_FALSE(e.serviceTier);
  EXPECT_TRUE(e.pendingPermissions.empty());
  EXPECT_TRUE(e.modes.empty());
}

TEST(PaseoAgentEntry, ActiveTurnAndIdleness) {
  // Null and missing differ here. An explicit null says that no turn runs, so both flags are set;
  // a missing activeTurn still lets an "idle" agent count as idle, but nothing was reported and
  // reportsNoActiveTurn stays false.
  EXPECT_TRUE(agent(R"({"status":"idle","activeTurn":null})").idleForConfiguration);
  EXPECT_TRUE(agent(R"({"status":"idle","activeTurn":null})").reportsNoActiveTurn);
  EXPECT_TRUE(agent(R"({"status":"idle"})").idleForConfiguration);
  EXPECT_FALSE(agent(R"({"status":"idle"})").reportsNoActiveTurn);
  // A turn object outweighs the status: the agent says "idle" yet is not idle for configuration.
  const auto running = agent(R"({"status":"idle","activeTurn":{"turnId":"t","startedAt":"2024-05-01T12:00:00.000Z"}})");
  EXPECT_FALSE(running.idleForConfiguration);
  EXPECT_EQ(running.activeTurnID, "t");
  EXPECT_TRUE(running.activeTurnStartedAt);
  // Fractional seconds are required: "12:00:00Z" gives no date, while ".000Z" and ".5" with an
  // offset of +05:30 both do.
  EXPECT_FALSE(agent(R"({"updatedAt":"2024-05-01T12:00:00Z"})").updatedAt);
  EXPECT_TRUE(agent(R"({"updatedAt":"2024-05-01T12:00:00.000Z"})").updatedAt);
  EXPECT_TRUE(agent(R"({"updatedAt":"2024-05-01T12:00:00.5+05:30"})").updatedAt);
}

TEST(PaseoAgentEntry, ComposerConfigurationMerge) {
  // The runtime provider wins. As it differs from the top-level one, the top-level model "m" is
  // dropped with it rather than paired with a provider it was not given for.
  const auto differ = agent(R"({"provider":"claude","model":"m","runtimeInfo":{"provider":"dodiv"}})");
  EXPECT_EQ(differ.composerConfiguration, (PaseoComposerConfiguration{"dodiv", std::nullopt, std::nullopt}));
  // With equal providers the top-level model and thinking option fill what runtimeInfo leaves out.
  const auto topLevel = agent(R"({"provider":"p","model":"m","effectiveThinkingOptionId":"hi","runtimeInfo":{"provider":"p"}})");
  EXPECT_EQ(topLevel.composerConfiguration, (PaseoComposerConfiguration{"p", "m", "hi"}));
  // The runtime model "m2" replaces "m1", and the thinking option "hi" goes too, since it was
  // stated beside the model that lost.
  const auto models = agent(R"({"provider":"p","model":"m1","effectiveThinkingOptionId":"hi","runtimeInfo":{"model":"m2"}})");
  EXPECT_EQ(models.composerConfiguration, (PaseoComposerConfiguration{"p", "m2", std::nullopt}));
  // The plain form agrees with the raw one.
  const support::Json plain = support::parseJson(R"({"provider":"p","model":"m","runtimeInfo":{"thinkingOptionId":"lo"}})");
  // Here the runtime part brings just the thinking option, so the provider and model come from the
  // top level and "lo" from runtimeInfo.
  EXPECT_EQ(PaseoComposerConfiguration::readPlain(plain), (PaseoComposerConfiguration{"p", "m", "lo"}));
}

TEST(PaseoAgentEntry, ServiceTierNeedsARuntimeModel) {
  const std::string features =
      R"("features":[{"id":"service_tier","type":"select","value":"priority","options":[{"id":"default"},{"id":"priority"}]}])";
  // The same feature list gives no tier by itself: a tier is bound to the model named in
  // runtimeInfo, and without one there is nothing to bind it to. With "m" present, the value
  // "priority" reads as the fast tier.
  EXPECT_FALSE(agent("{" + features + "}").serviceTier);
  const auto bound = agent(R"({"runtimeInfo":{"model":"m"},)" + features + "}");
  ASSERT_TRUE(bound.serviceTier);
  EXPECT_EQ(bound.serviceTier->modelID, "m");
  EXPECT_EQ(bound.serviceTier->current, domain::SessionServiceTier::fast);
}

TEST(PaseoAgentEntry, ModesAndProjects) {
  // Mode "a" is dropped for its empty label and the second for its numeric id. The rest keep their
  // order, so "b" lands at index 0 and "c" at index 1.
  const auto modes = agent(
      R"({"availableModes":[{"id":"a","label":""},{"id":1,"label":"x"},{"id":"b","label":"B","colorTier":"safe","isUnattended":true},{"id":"c","label":"C"}]})");
  ASSERT_EQ(modes.modes.size(), 2u);
  EXPECT_EQ(modes.modes[0], (PaseoModeDefinition{"b", "B", std::nullopt, "safe", true}));
  EXPECT_EQ(modes.modes[1].id, "c");
  // With no projectName given, workspaceName supplies the name. The checkout's cwd becomes the
  // root directory when isPaseoOwnedWorktree is false, as in the second case; for an owned
  // worktree the root stays empty although the cwd is still read.
  const auto workspace = agent(R"({"project":{"workspaceName":"W","checkout":{"cwd":"/w","isPaseoOwnedWorktree":true}}})");
  EXPECT_EQ(workspace.project->projectName, "W");
  EXPECT_EQ(workspace.project->checkoutCWD, "/w");
  EXPECT_FALSE(workspace.project->rootDirectory);
  const auto own = agent(R"({"project":{"checkout":{"cwd":"/w","isPaseoOwnedWorktree":false}}})");
  EXPECT_EQ(own.project->rootDirectory, "/w");
}

TEST(PaseoPermissionRequest, DetailAndCommandPreview) {
  EXPECT_EQ(request("{}").kind, "other");
  // A command of nothing but whitespace counts as no command. One with visible text is kept as it
  // was sent, so the trailing newline of "ls\n" survives in both the preview and the detail.
  const auto blank = request(R"({"kind":"tool","detail":{"type":"shell","command":" \n "}})");
  EXPECT_FALSE(blank.commandPreview);
  EXPECT_FALSE(blank.detail);
  const auto shell = request(R"({"kind":"tool","detail":{"type":"shell","command":"ls\n"}})");
  EXPECT_EQ(shell.commandPreview, "ls\n");
  EXPECT_EQ(shell.detail, "ls\n");
  // A description takes precedence over the shell command as detail, and it also fills in when a
  // plain_text detail carries no text.
  EXPECT_EQ(request(R"({"kind":"tool","description":"d","detail":{"type":"shell","command":"ls"}})").detail, "d");
  EXPECT_EQ(request(R"({"detail":{"type":"plain_text"},"description":"d"})").detail, "d");
  // The plan text in the input serves as detail when no detail object is given; a plain_text
  // detail with text comes before it.
  const std::string plan = R"("kind":"plan","name":"DodivPlanApproval","provider":"dodiv","input":{"plan":"the plan"})";
  EXPECT_EQ(request("{" + plan + "}").detail, "the plan");
  EXPECT_EQ(request("{" + plan + R"(,"detail":{"type":"plain_text","text":"t"}})").detail, "t");
}

TEST(PaseoPermissionRequest, ActionsAndDodivQuestions) {
  // The numeric id drops its action, but an empty label is accepted here, unlike in the agent's
  // modes. A missing behavior reads as "allow".
  const auto actions = request(R"({"actions":[{"id":"a","label":"A"},{"id":1,"label":"x"},{"id":"b","label":"","behavior":"deny"}]})");
  ASSERT_EQ(actions.actions.size(), 2u);
  EXPECT_EQ(actions.actions[0].behavior, "allow");
  EXPECT_EQ(actions.actions[1].behavior, "deny");

  // Wraps a question list in a full request. The list is pasted in as raw JSON, so it must be a
  // valid value by itself; name and provider are pasted between quotes and must need no escaping.
  const auto questions = [](std::string_view name, std::string_view list, std::string_view provider = "dodiv") {
    return request(std::string(R"({"kind":"question","name":")") + std::string(name) + R"(","provider":")" +
                   std::string(provider) + R"(","input":{"questions":)" + std::string(list) + "}}");
  };
  const std::string good = R"([{"id":"q1","header":"H","question":"Q?","options":[{"label":"A","description":"d"}]}])";
  // The request name decides what a skip covers: the plain name skips one question, the "_async"
  // name the whole request. Another name, or another provider with a known name, gives no
  // questions.
  const auto sync = questions("request_user_input", good);
  ASSERT_TRUE(sync.questions);
  EXPECT_EQ(sync.questionSkip, PermissionQuestionSkip::question);
  EXPECT_EQ(sync.questions->front().options.front().description, "d");
  EXPECT_EQ(questions("request_user_input_async", good).questionSkip, PermissionQuestionSkip::request);
  EXPECT_FALSE(questions("other", good).questions);
  EXPECT_FALSE(questions("request_user_input", good, "claude").questions);
  // The ids differ but the header "H" repeats, which refuses the list as a whole. The skip kind is
  // then absent as well, so the two fields stay in step.
  const std::string repeatedHeader =
      R"([{"id":"q1","header":"H","question":"Q?","options":[{"label":"A"}]},{"id":"q2","header":"H","question":"Q?","options":[{"label":"A"}]}])";
  EXPECT_FALSE(questions("request_user_input", repeatedHeader).questions);
  EXPECT_FALSE(questions("request_user_input", repeatedHeader).questionSkip);
  // isSecret may be present as the boolean false, but a string in its place refuses the question.
  EXPECT_TRUE(questions("request_user_input",
                        R"([{"id":"q","header":"H","question":"Q","options":[{"label":"A"}],"isSecret":false}])")
                  .questions);
  EXPECT_FALSE(questions("request_user_input",
                         R"([{"id":"q","header":"H","question":"Q","options":[{"label":"A"}],"isSecret":"no"}])")
                   .questions);
  // An empty option list leaves nothing to choose, so it is accepted just when isOther is true.
  EXPECT_FALSE(questions("request_user_input", R"([{"id":"q","header":"H","question":"Q","options":[]}])").questions);
  EXPECT_TRUE(
      questions("request_user_input", R"([{"id":"q","header":"H","question":"Q","options":[],"isOther":true}])").questions);
}

}  // namespace paseo_agent_entry_test
}  // namespace varn::paseo
