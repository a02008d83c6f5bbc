/*
 * Creates threads against a scripted daemon and checks both the requests sent and the results made
 * from the replies. Responders answer by request type, run() gives the result of an operation,
 * failure() gives its exception or null, and sentOf() lists the requests of one type. Two
 * protocols are covered: the legacy one finds its agent again by a marker in the title, and the
 * lifecycle one, switched on with negotiate(true), uses the operation id as a key. Refused choices
 * come back as results, while invalid selections and unproven confirmations are thrown. The
 * worktree tests partly run against a real git repository.
 */
#include "bridges/paseo/sync/paseo_thread_creation.h"

#include <gtest/gtest.h>

#include "bridges/paseo/sync/tests/creation_test_support.h"
#include "git/tests/git_test_support.h"

namespace varn::paseo {
namespace paseo_thread_creation_test {

using namespace creation_test_support;
using domain::ThreadSelection;
using domain::ThreadWorkMode;
using Phase = domain::ThreadCreationStatus::Phase;

// The project can be given by its root path, as here, or by its catalog id, as in the tests that
// pass "p1". The mode is left at its default, and tests for worktrees set it themselves.
ThreadSelection selection(std::string project = "/work/p") {
  ThreadSelection out;
  out.projectID = std::move(project);
  out.providerID = "dodiv";
  out.modelID = "m1";
  return out;
}

// A daemon whose catalog holds /work/p (id p1) and that answers creations.
void catalogOf(CreationFixture& f, std::string root = "/work/p") {
  // The root is captured by value because the responder is called long after this function has
  // returned.
  f.respond("fetch_workspaces_request", [root](const Json& request) { return workspaces(request, {{"p1", root, "P"}}); });
  f.respond("get_providers_snapshot_request", readyProviders);
  // Model m1 is listed without thinking options. Tests that need some register a responder for the
  // same request again, which takes the place of this one.
  f.respond("list_provider_models_request", [](const Json& request) {
    return modelList(request, Json::array({Json{{"id", "m1"}}}));
  });
}

// The reply names the new agent but not its directory. For a local thread that is enough; a
// worktree creation cannot be proven with it.
void legacyCreates(CreationFixture& f, std::string agentID = "a9") {
  f.respond("create_agent_request", [agentID](const Json& request) {
    return echo(request, {{"status", "agent_created"}, {"agentId", agentID}});
  });
}

TEST(PaseoThreadCreation, ALegacyCreateCarriesTheMarkerAndIsFoundAgainByIt) {
  CreationFixture f;
  catalogOf(f);
  legacyCreates(f);
  // The project is chosen by id, and the request below must carry the root that the catalog holds
  // for it.
  ThreadSelection chosen = selection("p1");
  chosen.serviceTier = domain::SessionServiceTier::fast;
  chosen.thinkingOptionID = "high";
  // The option "high" must be listed for m1, or the creation would end with
  // thinking-option-unsupported before anything is sent.
  f.respond("list_provider_models_request", [](const Json& request) {
    return modelList(request, Json::array({Json{{"id", "m1"}, {"thinkingOptions", Json::array({Json{{"id", "high"}}})}}}));
  });
  // The fast tier is sent as the option "priority" of this feature, so the daemon has to offer
  // that option.
  f.respond("list_provider_features_request", [](const Json& request) {
    return echo(request, {{"error", nullptr},
                          {"features", Json::array({Json{{"id", "service_tier"},
                                                         {"type", "select"},
                                                         {"value", "default"},
                                                         {"options", Json::array({Json{{"id", "default"}}, Json{{"id", "priority"}}})}}})}});
  });
  const domain::HostCreationResult result = f.run(f.creation->create("op1", chosen));
  ASSERT_TRUE(std::holds_alternative<domain::HostCreationCreated>(result));
  EXPECT_EQ(std::get<domain::HostCreationCreated>(result).key, (domain::ConversationKey{"h1", "a9"}));

  const Json request = f.sentOf("create_agent_request").at(0);
  EXPECT_TRUE(request["requestId"].get<std::string>().starts_with("create-"));
  // The operation id goes into the title, since this protocol has no field for it. The lookup
  // further down depends on this exact text.
  EXPECT_EQ(request["config"]["title"], "varn-tolm-op:op1");
  EXPECT_EQ(request["config"]["cwd"], "/work/p");
  // Only the chosen tier is sent, in the words of the daemon: fast has become "priority".
  EXPECT_EQ(request["config"]["featureValues"], (Json{{"service_tier", "priority"}}));
  EXPECT_EQ(request["config"]["thinkingOptionId"], "high");
  EXPECT_FALSE(request.contains("worktree"));

  // The lookup finds the agent by its title and its directory.
  f.respond("fetch_agents_request", [](const Json& request) {
    // Agent a8 comes first and has the right title but another directory, so a search by title
    // alone would return the wrong agent.
    return echo(request, {{"entries", Json::array({Json{{"agent", {{"id", "a8"}, {"title", "varn-tolm-op:op1"}, {"cwd", "/elsewhere"}}}},
                                                   Json{{"agent", {{"id", "a9"}, {"title", "varn-tolm-op:op1"}, {"cwd", "/work/p"}}}}})}});
  });
  const domain::HostCreationResult found = f.run(f.creation->lookup("op1", std::string("r1")));
  ASSERT_TRUE(std::holds_alternative<domain::HostCreationCreated>(found));
  EXPECT_EQ(std::get<domain::HostCreationCreated>(found).key.agentID, "a9");
  const domain::ThreadCreationStatus status = f.run(f.creation->creationStatus("op1"));
  EXPECT_EQ(status.phase, Phase::completed);
  // Without an idempotency key a repeated start could create a second agent, so the status must
  // not promise otherwise.
  EXPECT_FALSE(status.supportsIdempotentStart);
  // Not found: unknown, with the caller's remote id.
  const domain::HostCreationResult missing = f.run(f.creation->lookup("op2", std::string("r2")));
  EXPECT_EQ(missing, domain::HostCreationResult(domain::HostCreationUnknown{"r2"}));
}

// A choice the daemon does not offer comes back as a failed result with a code. A selection that
// is wrong in itself is thrown as an error.
TEST(PaseoThreadCreation, ChecksThatFailReturnFailuresWithoutSending) {
  CreationFixture f;
  catalogOf(f);
  legacyCreates(f);
  f.respond("list_provider_modes_request", [](const Json& request) {
    return echo(request, {{"provider", "dodiv"}, {"modes", Json::array({Json{{"id", "default"}, {"label", "Default"}}})}});
  });
  ThreadSelection mode = selection();
  f.run(f.creation->projectCatalog());
  // The daemon lists "default" as its only mode.
  mode.approvalModeID = "yolo";
  EXPECT_EQ(f.run(f.creation->create("op1", mode)),
            domain::HostCreationResult(domain::HostCreationFailed{"approval-mode-unavailable", std::nullopt}));
  ThreadSelection thinking = selection();
  thinking.thinkingOptionID = "max";
  // With no answer to the model request, nothing is known about the options, which gives
  // "unavailable". Once the list can be read and m1 has no such option, the code is "unsupported".
  f.responders->erase("list_provider_models_request");
  EXPECT_EQ(f.run(f.creation->create("op1", thinking)),
            domain::HostCreationResult(domain::HostCreationFailed{"thinking-option-unavailable", std::nullopt}));
  f.respond("list_provider_models_request", [](const Json& request) {
    return modelList(request, Json::array({Json{{"id", "m1"}}}));
  });
  EXPECT_EQ(f.run(f.creation->create("op1", thinking)),
            domain::HostCreationResult(domain::HostCreationFailed{"thinking-option-unsupported", std::nullopt}));
  // The three refusals above came before the create request, so no agent can have been made.
  EXPECT_TRUE(f.sentOf("create_agent_request").empty());

  ThreadSelection empty = selection();
  // An empty option is not the same as no option: it is refused as invalid and not treated as
  // unset.
  empty.thinkingOptionID = "";
  EXPECT_TRUE(isError(f.failure(f.creation->create("op1", empty)), domain::ThreadCreationError::invalidSelection));
  ThreadSelection unknownProject = selection("/nowhere");
  EXPECT_TRUE(isError(f.failure(f.creation->create("op1", unknownProject)), domain::ThreadCreationError::invalidSelection));
  ThreadSelection noModel = selection();
  noModel.modelID.reset();
  EXPECT_TRUE(isError(f.failure(f.creation->create("op1", noModel)), domain::ThreadCreationError::invalidSelection));
}

TEST(PaseoThreadCreation, TheLifecycleProtocolUsesTheOperationAsIdempotencyKey) {
  CreationFixture f;
  catalogOf(f);
  // From here on create, status and lookup use the lifecycle requests and not the legacy ones.
  f.lifecycle->negotiate(true);
  f.respond("agent.create.request", [](const Json& request) {
    // The reply repeats the key of the request. The phase "accepted" has no agent yet, so the
    // result is pending under the operation id.
    return echo(request, {{"creation", {{"kind", "agent"}, {"idempotencyKey", request["idempotencyKey"]}, {"revision", 1}, {"phase", "accepted"}}}});
  });
  const domain::HostCreationResult result = f.run(f.creation->create("op1", selection()));
  EXPECT_EQ(result, domain::HostCreationResult(domain::HostCreationPending{"op1"}));
  const Json request = f.sentOf("agent.create.request").at(0);
  EXPECT_EQ(request["idempotencyKey"], "op1");
  EXPECT_EQ(request["subscribe"], true);
  // The key identifies the creation, so no marker is put into the title.
  EXPECT_FALSE(request["config"].contains("title"));
  // The reply to the create request has been recorded, so the status can be read without asking
  // the daemon again.
  EXPECT_EQ(f.lifecycle->status("op1")->phase, Phase::accepted);

  // The key may have at most 512 characters: 513 are refused and 512 pass in the next check.
  EXPECT_TRUE(isError(f.failure(f.creation->create(std::string(513, 'x'), selection())),
                      domain::ThreadCreationError::invalidSelection));
  EXPECT_FALSE(f.failure(f.creation->create(std::string(512, 'x'), selection())));

  // Status reads go to the daemon: no snapshot and nothing stored is notFound.
  f.respond("creation.subscribe.request", [](const Json& request) { return echo(request, {{"error", nullptr}, {"snapshot", nullptr}}); });
  const domain::ThreadCreationStatus unknown = f.run(f.creation->creationStatus("other"));
  EXPECT_EQ(unknown.phase, Phase::notFound);
  EXPECT_TRUE(unknown.supportsIdempotentStart);
  // Revision 5 is newer than the accepted revision 1 already recorded, and it names the agent.
  f.respond("creation.subscribe.request", [](const Json& request) {
    return echo(request, {{"snapshot", {{"kind", "agent"}, {"idempotencyKey", "op1"}, {"revision", 5}, {"phase", "completed"}, {"agentId", "a3"}}}});
  });
  const domain::HostCreationResult done = f.run(f.creation->lookup("op1", std::nullopt));
  // Phase "completed" together with an agent id is what makes the result a created one.
  EXPECT_EQ(done, domain::HostCreationResult(domain::HostCreationCreated{{"h1", "a3"}, std::nullopt, std::nullopt}));
  f.respond("creation.subscribe.request", [](const Json& request) { return echo(request, {{"error", {{"code", "x"}}}, {"snapshot", nullptr}}); });
  // An error in the reply is thrown even though op1 has a completed record by now; the stored
  // status does not cover it up.
  EXPECT_TRUE(isError(f.failure(f.creation->creationStatus("op1")), PaseoCreationError::malformedResponse));
}

TEST(PaseoThreadCreation, AWorktreeCreationIsCheckedAgainstTheRealRepository) {
  git::testing::GitEnvironment environment;
  git::testing::TempDir root;
  const std::string repo = root / "repo";
  git::testing::makeRepository(repo);
  // The branch topic exists before the creation, so that asking for it as a new branch must
  // conflict.
  git::testing::git(repo, "branch topic");
  // git's own deadlines run on the system clock.
  CreationFixture f([](PaseoThreadCreation::Configuration& c) {
    c.clock = nullptr;
    // This makes the checks ask the repository on disk, which is why the catalog below has the
    // real path as its root.
    PaseoThreadCreation::withLocalGit(c);
  });
  catalogOf(f, repo);
  legacyCreates(f);

  ThreadSelection worktree = selection(repo);
  worktree.mode = ThreadWorkMode::worktree;
  worktree.baseRef = "main";
  worktree.newBranchName = "topic";
  EXPECT_EQ(f.run(f.creation->create("op1", worktree)),
            domain::HostCreationResult(domain::HostCreationFailed{"branchNameConflict", std::nullopt}));
  worktree.newBranchName = "fresh";
  // The name "fresh" is free, so this time it is the base that stops the creation.
  worktree.baseRef = "no-such-base";
  EXPECT_EQ(f.run(f.creation->create("op1", worktree)),
            domain::HostCreationResult(domain::HostCreationFailed{"startRefInvalid", std::nullopt}));
  // Both refusals came from the local check, before the daemon was asked to create anything.
  EXPECT_TRUE(f.sentOf("create_agent_request").empty());

  // Without a branch name the default one, derived from the operation.
  worktree.newBranchName.reset();
  worktree.baseRef = "main";
  const domain::HostCreationResult created = f.run(f.creation->create("op1", worktree));
  ASSERT_TRUE(std::holds_alternative<domain::HostCreationCreated>(created));
  const Json request = f.sentOf("create_agent_request").at(0);
  const std::string branch = PaseoThreadCreation::defaultWorktreeBranch("op1");
  // Five characters for "varn-" and two hex digits for each of the 12 bytes: 5 + 24 = 29.
  EXPECT_EQ(branch.size(), 29u);
  EXPECT_TRUE(branch.starts_with("varn-"));
  // "varn-" and the first 12 bytes of SHA-256("op1") in lowercase hex.
  EXPECT_EQ(branch, "varn-7d3c6b8d51ac8ec79a2adbf9");
  EXPECT_EQ(request["worktree"], (Json{{"mode", "branch-off"}, {"newBranchName", branch}, {"base", "main"}}));
  // The reply did not prove the agent sits in its own worktree: still pending,
  // whatever the agent list holds.
  f.respond("fetch_agents_request", [](const Json& request) {
    return echo(request, {{"entries", Json::array({Json{{"id", "a9"}, {"title", "varn-tolm-op:op1"}}})}});
  });
  // Agent a9 has the right title, but that is not enough for a worktree. The result stays unknown
  // and carries the remote id "r" of the caller.
  EXPECT_EQ(f.run(f.creation->lookup("op1", std::string("r"))), domain::HostCreationResult(domain::HostCreationUnknown{"r"}));

  // A local creation ignores branch and base.
  ThreadSelection local = selection(repo);
  // With worktree mode, "topic" would conflict and "nope" would not resolve. Here neither is
  // looked at.
  local.newBranchName = "topic";
  local.baseRef = "nope";
  EXPECT_TRUE(std::holds_alternative<domain::HostCreationCreated>(f.run(f.creation->create("op2", local))));
  // Index 1 is the request of op2, as op1 sent the first one.
  EXPECT_FALSE(f.sentOf("create_agent_request").at(1).contains("worktree"));
}

TEST(PaseoThreadCreation, AnAcceptedLegacyWorktreeIsFoundInItsOwnDirectory) {
  CreationFixture f;
  catalogOf(f);
  // This reply holds the agent record. Its directory differs from the project root /work/p, which
  // shows that the agent sits in a tree of its own.
  f.respond("create_agent_request", [](const Json& request) {
    return echo(request, {{"status", "agent_created"}, {"agentId", "a9"}, {"agent", {{"id", "a9"}, {"cwd", "/work/wt/varn-x"}}}});
  });
  ThreadSelection worktree = selection();
  worktree.mode = ThreadWorkMode::worktree;
  worktree.baseRef = "main";
  f.run(f.creation->create("op1", worktree));
  f.respond("fetch_agents_request", [](const Json& request) {
    // Agent a7 has the same title and the same directory and comes first. Only the agent id from
    // the create reply tells the two apart.
    return echo(request, {{"entries", Json::array({Json{{"id", "a7"}, {"title", "varn-tolm-op:op1"}, {"cwd", "/work/wt/varn-x"}},
                                                   Json{{"id", "a9"}, {"title", "varn-tolm-op:op1"}, {"cwd", "/work/wt/varn-x"}}})}});
  });
  const domain::HostCreationResult found = f.run(f.creation->lookup("op1", std::nullopt));
  EXPECT_EQ(found, domain::HostCreationResult(domain::HostCreationCreated{{"h1", "a9"}, std::nullopt, std::nullopt}));
}

// Checks the mapping on its own, without sending: known failures become results, and replies that
// do not fit are thrown.
TEST(PaseoThreadCreation, LegacyRepliesMapStrictly) {
  CreationFixture f;
  // The code "unknown" says nothing, so the general "create-failed" takes its place. A specific
  // code such as "quota" is passed on.
  EXPECT_EQ(f.creation->mapCreateResponse(Json{{"requestId", "r"}, {"status", "agent_create_failed"}, {"errorCode", "unknown"}}, "r"),
            domain::HostCreationResult(domain::HostCreationFailed{"create-failed", std::nullopt}));
  EXPECT_EQ(f.creation->mapCreateResponse(Json{{"requestId", "r"}, {"status", "agent_create_failed"}, {"errorCode", "quota"}}, "r"),
            domain::HostCreationResult(domain::HostCreationFailed{"quota", std::nullopt}));
  // The reply belongs to another request, so it is refused although its content would be a
  // successful creation.
  EXPECT_THROW(f.creation->mapCreateResponse(Json{{"requestId", "other"}, {"status", "agent_created"}, {"agentId", "a"}}, "r"),
               support::Error);
  // A status that is not known is not read as success or as failure.
  EXPECT_THROW(f.creation->mapCreateResponse(Json{{"requestId", "r"}, {"status", "odd"}}, "r"), support::Error);
  // Completed but without an agent id: there is no conversation to point to, so the result is
  // unknown and not created.
  EXPECT_EQ(PaseoThreadCreation::creationResult({"op", 1, Phase::completed, std::nullopt, std::nullopt, true}),
            domain::HostCreationResult(domain::HostCreationUnknown{"op"}));
  EXPECT_EQ(PaseoThreadCreation::creationResult({"op", 1, Phase::failed, std::nullopt, std::nullopt, true}),
            domain::HostCreationResult(domain::HostCreationFailed{"create-failed", std::nullopt}));
}

TEST(PaseoThreadCreation, WithResolvedDefaultsTakesTheDefaultModel) {
  CreationFixture f;
  catalogOf(f);
  f.respond("list_provider_models_request", [](const Json& request) {
    // The default stands second, so taking the first model of the list would give m0 and fail the
    // check.
    return modelList(request, Json::array({Json{{"id", "m0"}}, Json{{"id", "m2"}, {"isDefault", true}}}));
  });
  ThreadSelection chosen = selection("p1");
  chosen.modelID.reset();
  EXPECT_EQ(f.run(f.creation->withResolvedDefaults(chosen)).modelID, "m2");
  // A selection that already has a model comes back without any request, which the unchanged count
  // shows.
  const std::size_t requests = f.sent->size();
  EXPECT_EQ(f.run(f.creation->withResolvedDefaults(selection())).modelID, "m1");
  EXPECT_EQ(f.sent->size(), requests);
}

TEST(PaseoThreadCreation, ConfirmationProvesTheRequestedSettings) {
  CreationFixture f;
  ThreadSelection onlyModel = selection();
  // A model alone needs no confirmation, and asking for one anyway is refused.
  EXPECT_FALSE(f.creation->requiresConfigurationConfirmation(onlyModel));
  EXPECT_TRUE(isError(f.failure(f.creation->confirmCreationConfiguration("op1", {"h1", "a9"}, onlyModel)),
                      domain::ThreadCreationError::unverifiedCapability));
  ThreadSelection mode = selection();
  mode.approvalModeID = "plan-safe";
  // The key names host h2 while the fixture's creations belong to h1, so the agent cannot be
  // confirmed here.
  EXPECT_TRUE(isError(f.failure(f.creation->confirmCreationConfiguration("op1", {"h2", "a9"}, mode)),
                      domain::ThreadCreationError::unverifiedCapability));
  // Both refusals happen before any request goes out.
  EXPECT_TRUE(f.sent->empty());

  // Legacy: the agent must carry the marker, then report the mode.
  f.respond("fetch_agents_request", [](const Json& request) {
    return echo(request, {{"entries", Json::array({Json{{"id", "a9"}, {"title", "varn-tolm-op:op1"}, {"cwd", "/work/p"}}})}});
  });
  std::string currentMode = "plan-safe";
  // The responder refers to currentMode itself, so setting the variable changes what the next read
  // of the agent reports.
  f.respond("fetch_agent_request", [&](const Json& request) {
    return echo(request, {{"error", nullptr}, {"agent", {{"id", "a9"}, {"currentModeId", currentMode}}}});
  });
  EXPECT_FALSE(f.failure(f.creation->confirmCreationConfiguration("op1", {"h1", "a9"}, mode)));
  currentMode = "default";
  EXPECT_TRUE(isError(f.failure(f.creation->confirmCreationConfiguration("op1", {"h1", "a9"}, mode)),
                      domain::ThreadCreationError::unverifiedCapability));
  // An agent without the marker is not this operation's.
  EXPECT_TRUE(isError(f.failure(f.creation->confirmCreationConfiguration("op2", {"h1", "a9"}, mode)),
                      PaseoCreationError::malformedResponse));
}

// The legacy creation op1 made agent a9; the agent reports `agent`.
void createdAgent(CreationFixture& f, std::shared_ptr<Json> agent) {
  f.respond("fetch_agents_request", [](const Json& request) {
    return echo(request, {{"entries", Json::array({Json{{"id", "a9"}, {"title", "varn-tolm-op:op1"}, {"cwd", "/work/p"}}})}});
  });
  // The shared record is read anew for each request, so a test can edit it between two
  // confirmations.
  f.respond("fetch_agent_request", [agent](const Json& request) { return echo(request, {{"error", nullptr}, {"agent", *agent}}); });
}

TEST(PaseoThreadCreation, ConfirmationReadsTheThinkingOptionAndTierBackFromTheAgent) {
  // This agent matches every selection that is expected to be proven below. The cases change one
  // thing at a time, either in the agent or in the selection.
  const Json reported{{"id", "a9"},
                      {"currentModeId", "plan-safe"},
                      {"runtimeInfo", {{"provider", "dodiv"}, {"model", "m1"}, {"thinkingOptionId", "hi"}}},
                      {"features", Json::array({Json{{"id", "service_tier"},
                                                     {"type", "select"},
                                                     {"value", "priority"},
                                                     {"options", Json::array({Json{{"id", "default"}}, Json{{"id", "priority"}}})}}})}};
  ThreadSelection thinking = selection();
  thinking.thinkingOptionID = "hi";
  ThreadSelection tier = selection();
  tier.serviceTier = domain::SessionServiceTier::fast;
  // One run of the confirmation: edit changes a copy of the reported agent, and proven says
  // whether the confirmation must succeed.
  struct Case {
    const char* name;
    ThreadSelection selection;
    std::function<void(Json&)> edit;
    bool proven;
  };
  // With no provider in the selection there is nothing to compare the agent's provider with, so
  // even a matching option is not proof.
  ThreadSelection noProvider = thinking;
  noProvider.providerID.reset();
  ThreadSelection standard = tier;
  // The agent shows "priority", which stands for fast, so the standard tier is not what it runs
  // with.
  standard.serviceTier = domain::SessionServiceTier::standard;
  const std::vector<Case> cases = {
      {"the thinking option shown", thinking, [](Json&) {}, true},
      {"another thinking option", thinking, [](Json& a) { a["runtimeInfo"]["thinkingOptionId"] = "lo"; }, false},
      {"another model", thinking, [](Json& a) { a["runtimeInfo"]["model"] = "m2"; }, false},
      {"another provider", thinking, [](Json& a) { a["runtimeInfo"]["provider"] = "other"; }, false},
      {"no runtime record", thinking, [](Json& a) { a.erase("runtimeInfo"); }, false},
      {"a selection without provider", noProvider, [](Json&) {}, false},
      {"the tier shown", tier, [](Json&) {}, true},
      {"another tier", standard, [](Json&) {}, false},
      {"the tier of another model", tier, [](Json& a) { a["runtimeInfo"]["model"] = "m2"; }, false},
  };
  for (const Case& c : cases) {
    // Each case gets its own fixture and its own copy of the agent, so no edit or earlier reply
    // carries over.
    CreationFixture f;
    auto agent = std::make_shared<Json>(reported);
    c.edit(*agent);
    createdAgent(f, agent);
    const std::exception_ptr failure = f.failure(f.creation->confirmCreationConfiguration("op1", {"h1", "a9"}, c.selection));
    if (c.proven) {
      EXPECT_FALSE(failure) << c.name;
    } else {
      EXPECT_TRUE(isError(failure, domain::ThreadCreationError::unverifiedCapability)) << c.name;
    }
  }

  // Mode and thinking option: two agent reads, the mode compared first.
  ThreadSelection both = thinking;
  both.approvalModeID = "plan-safe";
  CreationFixture f;
  auto agent = std::make_shared<Json>(reported);
  createdAgent(f, agent);
  EXPECT_FALSE(f.failure(f.creation->confirmCreationConfiguration("op1", {"h1", "a9"}, both)));
  // The mode and the thinking option are each read from the agent by a request of their own.
  EXPECT_EQ(f.sentOf("fetch_agent_request").size(), 2u);
  (*agent)["currentModeId"] = "default";
  EXPECT_TRUE(isError(f.failure(f.creation->confirmCreationConfiguration("op1", {"h1", "a9"}, both)),
                      domain::ThreadCreationError::unverifiedCapability));
  // The mode is already wrong, so the second read is skipped: two requests from before and one now
  // make three.
  EXPECT_EQ(f.sentOf("fetch_agent_request").size(), 3u);
}

TEST(PaseoThreadCreation, ConfirmationGivesTheWorktreeTheWantedBranchWithGit) {
  git::testing::GitEnvironment environment;
  git::testing::TempDir root;
  const std::string repo = root / "repo";
  git::testing::makeRepository(repo);
  const std::string tree = root / "tree";
  // The tree starts on a temporary branch, which the confirmation has to rename to the wanted one.
  git::testing::git(repo, "worktree add -q -b varn-tmp '" + tree + "'");
  // git's own deadlines run on the system clock.
  CreationFixture f([](PaseoThreadCreation::Configuration& c) {
    c.clock = nullptr;
    PaseoThreadCreation::withLocalGit(c);
  });
  catalogOf(f, repo);
  f.lifecycle->negotiate(true);
  // Puts a completed creation in place without running one, so the confirmation learns from it
  // that op1 made agent a9.
  f.lifecycle->record(Json{{"kind", "agent"}, {"idempotencyKey", "op1"}, {"revision", 3}, {"phase", "completed"}, {"agentId", "a9"}},
                      "op1", "h1");
  // The daemon has no snapshot to give, so the recorded status is what counts.
  f.respond("creation.subscribe.request", [](const Json& request) { return echo(request, {{"snapshot", nullptr}}); });
  f.respond("fetch_agents_request", [tree](const Json& request) {
    // The title carries no marker. Under the lifecycle protocol the agent is known by its id, and
    // only its directory is needed from here.
    return echo(request, {{"entries", Json::array({Json{{"id", "a9"}, {"title", "whatever"}, {"cwd", tree}}})}});
  });
  // The root ends in "/." and equals the directory only after both paths are normalised, so
  // comparing the raw text would fail.
  f.respond("checkout_status_request", [repo, tree](const Json& request) {
    return echo(request, {{"error", nullptr},
                          {"isGit", true},
                          {"isPaseoOwnedWorktree", true},
                          {"cwd", tree},
                          {"repoRoot", tree + "/."},
                          {"mainRepoRoot", repo},
                          {"currentBranch", "varn-tmp"}});
  });
  ThreadSelection worktree = selection(repo);
  worktree.mode = ThreadWorkMode::worktree;
  worktree.baseRef = "main";
  worktree.newBranchName = "feature/wanted";
  EXPECT_TRUE(f.creation->requiresConfigurationConfirmation(worktree));
  const std::exception_ptr failure = f.failure(f.creation->confirmCreationConfiguration("op1", {"h1", "a9"}, worktree));
  // The message of the exception is printed, since a failed git command could not be told from
  // another cause by a null check alone.
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }
  // Asks git in the tree itself, so the check does not rest on what the scripted daemon says.
  EXPECT_EQ(git::testing::gitOutput(tree, "rev-parse --abbrev-ref HEAD"), "feature/wanted");
  // The rename was done with local git, and the daemon was not asked to do it as well.
  EXPECT_TRUE(f.sentOf("checkout.rename_branch.request").empty());
}

TEST(PaseoThreadCreation, WithoutGitTheDaemonRenamesAndMustSaySo) {
  CreationFixture f;
  catalogOf(f);
  f.respond("fetch_agents_request", [](const Json& request) {
    return echo(request, {{"entries", Json::array({Json{{"id", "a9"}, {"title", "varn-tolm-op:op1"}, {"cwd", "/work/wt/a9"}}})}});
  });
  // The tree must belong to the daemon, be the agent's directory and come from the chosen project,
  // whose root is /work/p.
  f.respond("checkout_status_request", [](const Json& request) {
    return echo(request, {{"isGit", true},
                          {"isPaseoOwnedWorktree", true},
                          {"cwd", "/work/wt/a9"},
                          {"repoRoot", "/work/wt/a9"},
                          {"mainRepoRoot", "/work/p"},
                          {"currentBranch", "varn-tmp"}});
  });
  std::string renamedTo = "wanted";
  // The reply takes renamedTo by reference, so the test decides which branch the daemon claims to
  // be on after the rename.
  f.respond("checkout.rename_branch.request", [&](const Json& request) {
    return echo(request, {{"cwd", "/work/wt/a9"}, {"success", true}, {"currentBranch", renamedTo}});
  });
  ThreadSelection worktree = selection("p1");
  worktree.mode = ThreadWorkMode::worktree;
  worktree.baseRef = "main";
  worktree.newBranchName = "wanted";
  EXPECT_FALSE(f.failure(f.creation->confirmCreationConfiguration("op1", {"h1", "a9"}, worktree)));
  EXPECT_EQ(f.sentOf("checkout.rename_branch.request").at(0)["branch"], "wanted");
  // The daemon still reports success but names another branch. The success flag alone does not
  // prove that the wanted name was given.
  renamedTo = "other";
  EXPECT_TRUE(isError(f.failure(f.creation->confirmCreationConfiguration("op1", {"h1", "a9"}, worktree)),
                      domain::ThreadCreationError::unverifiedCapability));
}

TEST(PaseoThreadCreation, SessionModelChangesAndTheOtherFixedAnswers) {
  CreationFixture f;
  // Accepts m2 alone. The error is a number and not a text, and it is there in the accepted reply
  // too.
  f.respond("set_agent_model_request", [](const Json& request) {
    return echo(request, {{"accepted", request["modelId"] == "m2"}, {"error", 7}});
  });
  // The accepted flag decides: the change is confirmed although the reply has an error field.
  EXPECT_EQ(f.run(f.creation->setModel({"h1", "a1"}, "m2", "op")), domain::ModelChangeResult(domain::ModelChangeConfirmed{"m2"}));
  // The number 7 cannot serve as an error code, so the rejection gets the general one.
  EXPECT_EQ(f.run(f.creation->setModel({"h1", "a1"}, "m3", "op")),
            domain::ModelChangeResult(domain::ModelChangeRejected{"set-model-rejected"}));
  EXPECT_EQ(f.run(f.creation->lookupModelChange({"h1", "a1"}, "op")), domain::ModelChangeResult(domain::ModelChangeUnknown{}));
  EXPECT_FALSE(f.creation->confirmsViaTurnReport());
  EXPECT_EQ(PaseoThreadCreation::buildSetModelRequest("r", "a", std::nullopt)["modelId"], Json(nullptr));
  // Cancelling reports its lack of support as a result, while resuming a partial creation throws.
  EXPECT_EQ(f.run(f.creation->cancel("op", std::nullopt)), domain::HostCreationCancellationResult::unsupported);
  EXPECT_TRUE(isError(f.failure(f.creation->resumePartial("op", "res", selection())), domain::ThreadCreationError::unsupported));
}

TEST(PaseoThreadCreation, ConfirmationPathsAreNormalised) {
  // The "." is dropped and ".." takes back "b", which leaves "/a/c".
  const Json dotted("/a/./b/../c");
  EXPECT_EQ(PaseoThreadCreation::confirmationPath(&dotted), "/a/c");
  const Json relative("a/b");
  const Json number(3);
  // The length of 4 is given because the text holds a zero byte: built from the bare literal, the
  // string would end after "/a" and pass as a valid path.
  const Json nul(std::string("/a\0b", 4));
  EXPECT_EQ(PaseoThreadCreation::confirmationPath(&relative), std::nullopt);
  EXPECT_EQ(PaseoThreadCreation::confirmationPath(&number), std::nullopt);
  EXPECT_EQ(PaseoThreadCreation::confirmationPath(&nul), std::nullopt);
  // The path is passed by pointer, and null stands for a field that is not there.
  EXPECT_EQ(PaseoThreadCreation::confirmationPath(nullptr), std::nullopt);
}

}  // namespace paseo_thread_creation_test
}  // namespace varn::paseo
