/*
 * Tests what a thread creation reads from the daemon, and the few writes whose result it reads
 * back: catalogs, providers, modes, session models, service tiers, workspace files and project
 * directories. A test scripts the daemon's replies by request type, runs one operation to its end
 * and checks the outcome, often together with the number of requests sent. That count shows that a
 * refusal came before any further request. Model and tier tests share a small mutable agent whose
 * state the write requests change, so a later read shows whether a write took effect.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "bridges/paseo/sync/paseo_thread_creation.h"
#include "bridges/paseo/sync/paseo_workspace_files.h"
#include "bridges/paseo/sync/tests/creation_test_support.h"
#include "domain/project_creation.h"
#include "git/tests/git_test_support.h"

namespace varn::paseo {
namespace paseo_creation_reads_test {

using namespace creation_test_support;
namespace SessionModelWire = domain::PaseoSessionModelWire;
namespace ServiceTierWire = domain::PaseoServiceTierWire;
using domain::SessionServiceTier;

// The daemon gives "b" before "a" over two pages, and the result has to be ordered across both.
TEST(PaseoCreationReads, TheProjectCatalogPagesSortsAndRemembersDirectories) {
  CreationFixture f;
  f.respond("fetch_workspaces_request", [](const Json& request) {
    // The first request has no "page"; the one after it must carry the cursor "c1" that this reply
    // hands out.
    if (!request.contains("page")) return workspaces(request, {{"2", "/w/b", "b"}, {"3", "/w/a3", "a"}}, "c1");
    EXPECT_EQ(request["page"], (Json{{"cursor", "c1"}, {"limit", 200}}));
    Json page = workspaces(request, {{"1", "/w/a1", "a"}});
    // A project without workspaces arrives in a list of its own and has no display name, so its
    // title comes from the last part of its path.
    page["emptyProjects"] = Json::array({Json{{"projectId", "4"}, {"projectRootPath", "/w/nameless"}}});
    return page;
  });
  const std::vector<domain::ThreadOption> options = f.run(f.creation->projectCatalog());
  ASSERT_EQ(options.size(), 4u);
  // Titles decide first and ids break the tie: "1" and "3" are both named "a", then "2" is "b".
  EXPECT_EQ(options[0].id, "1");
  EXPECT_EQ(options[1].id, "3");
  EXPECT_EQ(options[2].id, "2");
  EXPECT_EQ(options[3].title, "nameless");
  // A directory can be found by project id or by its own path, but only after the catalog has been
  // read; the unknown "9" gives nothing.
  EXPECT_EQ(f.creation->resolvedCwd("3"), "/w/a3");
  EXPECT_EQ(f.creation->resolvedCwd("/w/b"), "/w/b");
  EXPECT_EQ(f.creation->resolvedCwd("9"), std::nullopt);
  EXPECT_EQ(f.creation->cachedCatalogDirectories().size(), 4u);
}

TEST(PaseoCreationReads, AMalformedCatalogPageFailsTheWholeRead) {
  // Each entry breaks one rule of a page, among them a relative root, an id used twice, a blank
  // cursor and a hasMore that is a number instead of a boolean.
  const std::vector<std::function<Json(const Json&)>> broken = {
      [](const Json& r) { return workspaces(r, {{"", "/w/a", "a"}}); },
      [](const Json& r) { return workspaces(r, {{"1", "relative", "a"}}); },
      [](const Json& r) { return workspaces(r, {{"1", "/w/a", "a"}, {"1", "/w/b", "b"}}); },
      [](const Json& r) { return workspaces(r, {{"1", "/w/a", "a"}}, "   "); },
      [](const Json& r) { return workspaces(r, {{"1", "/w/a", "a"}}, "same"); },  // the cursor repeats
      [](const Json& r) { return echo(r, {{"entries", Json::array()}, {"pageInfo", {{"hasMore", 1}}}}); },
  };
  for (const auto& page : broken) {
    CreationFixture f;
    f.respond("fetch_workspaces_request", page);
    EXPECT_TRUE(isError(f.failure(f.creation->projectCatalog()), PaseoCreationError::malformedResponse));
    // A failed read leaves no directories behind, so a project of a half-read catalog cannot be
    // resolved later.
    EXPECT_TRUE(f.creation->cachedCatalogDirectories().empty());
  }
  // 101 pages with distinct cursors succeed; a 102nd is never asked for.
  CreationFixture f;
  int pages = 0;
  f.respond("fetch_workspaces_request", [&](const Json& r) {
    ++pages;
    // The page number serves as id, path and cursor, so nothing repeats. Page 101 carries no
    // cursor, which ends the reading.
    return workspaces(r, {{std::to_string(pages), "/w/" + std::to_string(pages), "p"}},
                      pages < 101 ? std::optional("c" + std::to_string(pages)) : std::nullopt);
  });
  EXPECT_EQ(f.run(f.creation->projectCatalog()).size(), 101u);
}

TEST(PaseoCreationReads, TheCatalogOfASelectionNamesAProjectByItsPath) {
  CreationFixture f;
  f.respond("fetch_workspaces_request", [](const Json& r) { return workspaces(r, {{"p1", "/w/p", "P"}}); });
  f.respond("get_providers_snapshot_request", readyProviders);
  f.respond("list_provider_models_request", [](const Json& r) {
    // The selection gives the project as a path, and models are asked for in that very directory.
    EXPECT_EQ(r["cwd"], "/w/p");
    return modelList(r, Json::array({Json{{"id", "m1"}, {"label", "Model"}, {"thinkingOptions", Json::array({Json{{"id", "lo"}, {"isDefault", true}}})}}}));
  });
  domain::ThreadSelection chosen;
  chosen.projectID = "/w/p";
  chosen.providerID = "dodiv";
  const auto catalog = f.run(f.creation->catalog(chosen));
  // The option keeps the path as its id, matching the selection, although the daemon knows the
  // project as "p1".
  EXPECT_EQ(catalog.at(domain::ThreadField::project).at(0).id, "/w/p");
  EXPECT_EQ(catalog.at(domain::ThreadField::provider).at(0).title, "Dodiv");
  ASSERT_EQ(catalog.at(domain::ThreadField::model).size(), 1u);
  EXPECT_TRUE(catalog.at(domain::ThreadField::model)[0].thinkingOptions.at(0).isDefault);
  chosen.providerID = "other";
  EXPECT_TRUE(f.run(f.creation->catalog(chosen)).at(domain::ThreadField::model).empty());
  // Still one request after two catalogs: for a provider that is not in the snapshot, the models
  // are empty without asking the daemon.
  EXPECT_EQ(f.sentOf("list_provider_models_request").size(), 1u);
}

TEST(PaseoCreationReads, ProvidersStillLoadingAreAskedOnceMoreAfterASecond) {
  CreationFixture f;
  int reads = 0;
  f.respond("get_providers_snapshot_request", [&](const Json& r) {
    ++reads;
    // An empty directory is left out of the request instead of being sent as an empty "cwd".
    EXPECT_FALSE(r.contains("cwd"));
    // Only the first answer says "loading". The wait before the second read runs on the manual
    // clock, which the fixture moves, so the test does not spend a real second.
    return echo(r, {{"entries", Json::array({Json{{"provider", "dodiv"}, {"status", reads == 1 ? "loading" : "ready"}}})}});
  });
  const std::vector<PaseoProviderOption> providers = f.run(f.creation->providers(std::string()));
  ASSERT_EQ(providers.size(), 1u);
  EXPECT_EQ(reads, 2);
  f.respond("get_providers_snapshot_request", [](const Json& r) {
    return echo(r, {{"entries", Json::array({Json{{"provider", "dodiv"}, {"status", "loading"}}})}});
  });
  // When the second answer is still loading, the read gives up with its own error, which a caller
  // can tell from a malformed reply.
  EXPECT_TRUE(isError(f.failure(f.creation->providers(std::string("/w"))), PaseoCreationError::providerCatalogLoading));
  EXPECT_EQ(f.sentOf("get_providers_snapshot_request").back()["cwd"], "/w");
}

TEST(PaseoCreationReads, ProviderSnapshotsKeepTheirBudget) {
  CreationFixture f;
  f.respond("get_providers_snapshot_request", readyProviders);
  // The deadline equals the present time, so the budget is already used up. The next one has ten
  // seconds left but reports itself cancelled, and that must surface as a cancellation and not as
  // a failed call.
  const PaseoRPCBudget expired{f.clock->monotonicNow(), [] { return false; }};
  EXPECT_TRUE(isError(f.failure(f.creation->providerSnapshot(PaseoProviderReadIntent::observe, expired)),
                      PaseoBridgeError::rpcFailure));
  const PaseoRPCBudget cancelled{f.clock->monotonicNow() + 10s, [] { return true; }};
  const std::exception_ptr gone = f.failure(f.creation->providerSnapshot(PaseoProviderReadIntent::observe, cancelled));
  EXPECT_TRUE(gone && support::isCancellation(gone));
  // Both budgets were refused before anything reached the daemon.
  EXPECT_TRUE(f.sent->empty());

  const PaseoRPCBudget budget{f.clock->monotonicNow() + 10s, [] { return false; }};
  const PaseoProviderSnapshot observed = f.run(f.creation->providerSnapshot(PaseoProviderReadIntent::observe, budget));
  EXPECT_FALSE(observed.refreshAcknowledged);
  ASSERT_EQ(observed.entries.size(), 1u);

  // Captured by reference, so the same responder first denies and later confirms the refresh.
  bool acknowledge = false;
  f.respond("refresh_providers_snapshot_request", [&](const Json& r) { return echo(r, {{"acknowledged", acknowledge}}); });
  EXPECT_TRUE(isError(f.failure(f.creation->providerSnapshot(PaseoProviderReadIntent::refresh, budget)),
                      PaseoCreationError::malformedResponse));
  acknowledge = true;
  // A refresh sends its own request and then needs the snapshot; the responder for the latter is
  // still the one set at the top.
  const PaseoProviderSnapshot refreshed = f.run(f.creation->providerSnapshot(PaseoProviderReadIntent::refresh, budget));
  EXPECT_TRUE(refreshed.refreshAcknowledged);
  EXPECT_TRUE(refreshed.refreshReadStartedAt.has_value());

  // Here only the budgeted channel is missing. Falling back to the plain one would end in
  // rpcFailure, as this fixture has no responders, so the expected code shows that it is not used.
  CreationFixture unbudgeted([](PaseoThreadCreation::Configuration& c) { c.budgetedDaemonRPC = nullptr; });
  EXPECT_TRUE(isError(unbudgeted.failure(unbudgeted.creation->providerSnapshot(PaseoProviderReadIntent::observe, budget)),
                      PaseoCreationError::malformedResponse));
}

TEST(PaseoCreationReads, DraftApprovalModesLeaveOutPlanning) {
  CreationFixture f;
  // Planning is recognised in two ways: "plan" by its id and "think" by its colour tier. Only
  // "auto" is left.
  f.respond("list_provider_modes_request", [](const Json& r) {
    return echo(r, {{"provider", "dodiv"},
                    {"modes", Json::array({Json{{"id", "plan"}, {"label", "Plan"}},
                                           Json{{"id", "think"}, {"label", "Think"}, {"colorTier", "planning"}},
                                           Json{{"id", "auto"}, {"label", "Auto"}, {"description", "go"}}})}});
  });
  const std::vector<domain::ThreadOption> modes = f.run(f.creation->draftApprovalModes("dodiv", "/w"));
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].title, "Auto");
  EXPECT_EQ(modes[0].detail, "go");
  // Two modes with the same id make the list ambiguous, so it is refused as a whole even though
  // the labels differ.
  f.respond("list_provider_modes_request", [](const Json& r) {
    return echo(r, {{"provider", "dodiv"}, {"modes", Json::array({Json{{"id", "a"}, {"label", "A"}}, Json{{"id", "a"}, {"label", "B"}}})}});
  });
  EXPECT_TRUE(isError(f.failure(f.creation->draftApprovalModes("dodiv", "/w")), PaseoCreationError::malformedResponse));
  // The reply echoes the request id but speaks of another provider, and that is enough to refuse
  // it.
  f.respond("list_provider_modes_request", [](const Json& r) { return echo(r, {{"provider", "other"}, {"modes", Json::array()}}); });
  EXPECT_TRUE(isError(f.failure(f.creation->draftApprovalModes("dodiv", "/w")), PaseoCreationError::malformedResponse));
}

// An agent record with a provider, model, thinking level and tiers.
Json agentRecord(const std::string& model, const std::string& tier = "default", std::string status = "idle") {
  return Json{{"id", "a1"},
              {"cwd", "/w/p"},
              {"status", status},
              {"runtimeInfo", {{"provider", "dodiv"}, {"model", model}, {"thinkingOptionId", "lo"}}},
              {"features", Json::array({Json{{"id", "service_tier"},
                                             {"type", "select"},
                                             {"value", tier},
                                             {"options", Json::array({Json{{"id", "default"}}, Json{{"id", "priority"}}})}}})}};
}

// The daemon's side of one agent. Accepting and applying are separate switches, so a test can have
// a write that is accepted but never shows.
struct AgentDaemon {
  std::string model = "m1";
  std::string tier = "default";
  std::string status = "idle";
  bool acceptWrites = true;
  bool applyWrites = true;
};

// The responders share the daemon state, so a test can change it between requests and the next
// fetch shows the change.
void serveAgent(CreationFixture& f, std::shared_ptr<AgentDaemon> daemon) {
  f.respond("fetch_agent_request", [daemon](const Json& r) {
    return echo(r, {{"error", nullptr}, {"agent", agentRecord(daemon->model, daemon->tier, daemon->status)}});
  });
  f.respond("list_provider_models_request", [](const Json& r) {
    return modelList(r, Json::array({Json{{"id", "m1"}, {"thinkingOptions", Json::array({Json{{"id", "lo"}}})}},
                                     Json{{"id", "m2"}, {"thinkingOptions", Json::array({Json{{"id", "lo"}}})}}}));
  });
  f.respond("set_agent_model_request", [daemon](const Json& r) {
    // Applied before the reply is built, so a read that follows the write already sees the new
    // model.
    if (daemon->applyWrites) daemon->model = r["modelId"];
    return echo(r, {{"agentId", r["agentId"]}, {"accepted", daemon->acceptWrites}});
  });
  f.respond("set_agent_feature_request", [daemon](const Json& r) {
    if (daemon->applyWrites) daemon->tier = r["value"];
    return echo(r, {{"agentId", r["agentId"]}, {"accepted", daemon->acceptWrites}});
  });
}

TEST(PaseoCreationReads, ASessionModelChangeCountsOnlyWhenTheAgentShowsIt) {
  CreationFixture f;
  auto daemon = std::make_shared<AgentDaemon>();
  serveAgent(f, daemon);
  const auto allowed = [] { return true; };
  using Outcome = SessionModelWire::Outcome;
  const auto ask = [&](SessionModelWire::Intent intent, std::optional<std::string> model) {
    // Each call makes a new random id, so no question here repeats an earlier one.
    return f.run(f.creation->sessionModelResponse(SessionModelWire::Request(support::Uuid::random(), "a1", intent, model), allowed));
  };

  const SessionModelWire::Response catalog = ask(SessionModelWire::Intent::catalog, std::nullopt);
  EXPECT_EQ(catalog.outcome, Outcome::snapshot);
  EXPECT_EQ(catalog.currentModelID, "m1");
  EXPECT_EQ(catalog.models->size(), 2u);
  EXPECT_EQ(ask(SessionModelWire::Intent::receipt, std::nullopt).outcome, Outcome::unavailable);
  // "m9" is not among the two models the daemon offers, so it is rejected.
  EXPECT_EQ(ask(SessionModelWire::Intent::apply, std::string("m9")).outcome, Outcome::rejected);

  // The agent already runs "m1", so the wish is confirmed without a write; the unchanged count
  // shows it.
  const std::size_t before = f.sentOf("set_agent_model_request").size();
  EXPECT_EQ(ask(SessionModelWire::Intent::apply, std::string("m1")).outcome, Outcome::confirmed);
  EXPECT_EQ(f.sentOf("set_agent_model_request").size(), before);

  EXPECT_EQ(ask(SessionModelWire::Intent::apply, std::string("m2")).outcome, Outcome::confirmed);
  EXPECT_EQ(daemon->model, "m2");
  // The write is accepted, but the agent still shows "m2" when read back, so success cannot be
  // claimed and the outcome is unknown.
  daemon->applyWrites = false;
  EXPECT_EQ(ask(SessionModelWire::Intent::apply, std::string("m1")).outcome, Outcome::unknown);
  // A refusal by the daemon is a definite answer, hence rejected and not unknown.
  daemon->acceptWrites = false;
  EXPECT_EQ(ask(SessionModelWire::Intent::apply, std::string("m1")).outcome, Outcome::rejected);
  daemon->status = "running";
  EXPECT_EQ(ask(SessionModelWire::Intent::apply, std::string("m1")).outcome, Outcome::rejected);
  // A device that is no longer allowed gets nothing.
  const SessionModelWire::Response refused = f.run(f.creation->sessionModelResponse(
      SessionModelWire::Request(support::Uuid::random(), "a1", SessionModelWire::Intent::catalog, std::nullopt), [] { return false; }));
  EXPECT_EQ(refused.outcome, Outcome::unavailable);
}

TEST(PaseoCreationReads, AServiceTierChangeNeedsTheExpectedTierAndAReadBack) {
  CreationFixture f;
  auto daemon = std::make_shared<AgentDaemon>();
  serveAgent(f, daemon);
  const auto allowed = [] { return true; };
  using Outcome = ServiceTierWire::Outcome;
  const auto ask = [&](std::optional<SessionServiceTier> tier, std::optional<SessionServiceTier> expected) {
    return f.run(f.creation->serviceTierResponse(ServiceTierWire::Request::forThread("a1", std::nullopt, tier, expected), allowed));
  };
  const ServiceTierWire::Response read = ask(std::nullopt, std::nullopt);
  EXPECT_EQ(read.outcome, Outcome::snapshot);
  EXPECT_EQ(read.current, SessionServiceTier::standard);
  // The caller believes the tier is fast while the agent shows standard, so the change rests on an
  // outdated view and is rejected without a write.
  EXPECT_EQ(ask(SessionServiceTier::fast, SessionServiceTier::fast).outcome, Outcome::rejected);
  EXPECT_TRUE(f.sentOf("set_agent_feature_request").empty());
  // The wanted tier is already set, which counts as applied without asking the daemon to write.
  EXPECT_EQ(ask(SessionServiceTier::standard, SessionServiceTier::standard).outcome, Outcome::applied);
  EXPECT_TRUE(f.sentOf("set_agent_feature_request").empty());
  const ServiceTierWire::Response applied = ask(SessionServiceTier::fast, SessionServiceTier::standard);
  EXPECT_EQ(applied.outcome, Outcome::applied);
  EXPECT_EQ(f.sentOf("set_agent_feature_request").at(0)["value"], "priority");
  daemon->applyWrites = false;
  // The agent is on "priority" after the change above, so the expectation holds and the write is
  // sent. The read-back still shows fast, which leaves the outcome unknown.
  EXPECT_EQ(ask(SessionServiceTier::standard, SessionServiceTier::fast).outcome, Outcome::unknown);
  // A new thread's tiers are read for a directory of the catalog only.
  f.respond("fetch_workspaces_request", [](const Json& r) { return workspaces(r, {{"p1", "/w/p", "P"}}); });
  f.respond("list_provider_features_request", [](const Json& r) {
    EXPECT_EQ(r["draftConfig"]["provider"], "dodiv");
    return echo(r, {{"error", nullptr}, {"features", agentRecord("m1")["features"]}});
  });
  EXPECT_EQ(f.run(f.creation->serviceTierResponse(ServiceTierWire::Request::forNewThread("/w/p", "", "m1"), allowed)).outcome,
            Outcome::unavailable);  // an empty provider is no valid request
  ServiceTierWire::Request draft = ServiceTierWire::Request::forNewThread("/w/p", "dodiv", "m1");
  // Taken away after construction, so the request names only a directory and a model. The features
  // request must still carry "dodiv", as its responder checks.
  draft.provider.reset();
  EXPECT_EQ(f.run(f.creation->serviceTierResponse(draft, allowed)).outcome, Outcome::snapshot);
  // The model and provider are the same as before; only the directory is not in the catalog.
  ServiceTierWire::Request elsewhere = ServiceTierWire::Request::forNewThread("/w/other", "dodiv", "m1");
  EXPECT_EQ(f.run(f.creation->serviceTierResponse(elsewhere, allowed)).outcome, Outcome::unavailable);
}

// Withdraws the right to answer (sets `entitled` false) once the daemon has
// answered the `nth` request of `type`.
void withdrawAfter(CreationFixture& f, const std::string& type, int nth, std::shared_ptr<bool> entitled) {
  const CreationFixture::Responder inner = f.responders->at(type);
  // Held by pointer because the lambda's captures are const when it is called, so a plain int
  // could not be counted up.
  auto seen = std::make_shared<int>(0);
  f.respond(type, [inner, seen, nth, entitled](const Json& r) {
    Json out = inner(r);
    // The right goes while the reply is being made, so the code under test finds it gone when it
    // resumes with that reply.
    if (++*seen == nth) *entitled = false;
    return out;
  });
}

// Once the right goes, no further request is sent and the answer is the one
// for that point: nothing was changed before the write, nothing is proven after it.
TEST(PaseoCreationReads, ARightWithdrawnAfterADaemonReplyEndsTheAnswer) {
  struct Case {
    std::string type;
    int nth;
    std::string expected;  // the outcome's name
    std::size_t sent;      // requests sent in all
  };
  // A full model change sends five requests: agent, models, agent again, write, read-back. Losing
  // the right at the second agent read stops it after three with "unavailable"; from the write
  // onwards the answer is "unknown".
  const std::vector<Case> model = {{"fetch_agent_request", 1, "unavailable", 1},
                                   {"list_provider_models_request", 1, "unavailable", 2},
                                   {"fetch_agent_request", 2, "unavailable", 3},
                                   {"set_agent_model_request", 1, "unknown", 4},
                                   {"fetch_agent_request", 3, "unknown", 5}};
  for (const Case& c : model) {
    CreationFixture f;
    auto daemon = std::make_shared<AgentDaemon>();
    serveAgent(f, daemon);
    auto entitled = std::make_shared<bool>(true);
    // Must follow serveAgent, whose responder it wraps.
    withdrawAfter(f, c.type, c.nth, entitled);
    const SessionModelWire::Response response = f.run(f.creation->sessionModelResponse(
        SessionModelWire::Request(support::Uuid::random(), "a1", SessionModelWire::Intent::apply, std::string("m2")),
        [entitled] { return *entitled; }));
    EXPECT_EQ(support::rawValue(response.outcome), c.expected) << c.type << " " << c.nth;
    EXPECT_EQ(f.sent->size(), c.sent) << c.type << " " << c.nth;
  }

  // A tier change is shorter: agent, write, read-back. Losing the right after the first read gives
  // "rejected" after one request, since no write was sent.
  const std::vector<Case> tier = {{"fetch_agent_request", 1, "rejected", 1},
                                  {"set_agent_feature_request", 1, "unknown", 2},
                                  {"fetch_agent_request", 2, "unknown", 3}};
  for (const Case& c : tier) {
    CreationFixture f;
    auto daemon = std::make_shared<AgentDaemon>();
    serveAgent(f, daemon);
    auto entitled = std::make_shared<bool>(true);
    withdrawAfter(f, c.type, c.nth, entitled);
    const ServiceTierWire::Response response = f.run(f.creation->serviceTierResponse(
        ServiceTierWire::Request::forThread("a1", std::nullopt, SessionServiceTier::fast, SessionServiceTier::standard),
        [entitled] { return *entitled; }));
    EXPECT_EQ(support::rawValue(response.outcome), c.expected) << c.type << " " << c.nth;
    // The tier already read is withheld too, so no agent state reaches a caller who has lost the
    // right.
    EXPECT_FALSE(response.current.has_value()) << c.type << " " << c.nth;
    EXPECT_EQ(f.sent->size(), c.sent) << c.type << " " << c.nth;
  }
  // A tier read whose right goes with its reply is unavailable.
  CreationFixture f;
  serveAgent(f, std::make_shared<AgentDaemon>());
  auto entitled = std::make_shared<bool>(true);
  withdrawAfter(f, "fetch_agent_request", 1, entitled);
  EXPECT_EQ(f.run(f.creation->serviceTierResponse(ServiceTierWire::Request::forThread("a1", std::nullopt, std::nullopt, std::nullopt),
                                                  [entitled] { return *entitled; }))
                .outcome,
            ServiceTierWire::Outcome::unavailable);
}

TEST(PaseoCreationReads, WorkspaceFilesRefuseEscapingPaths) {
  // One path for each rule: an absolute one, parent and current directory, doubled and trailing
  // slashes, a backslash, a colon, and ".git" in another case below the top.
  for (const std::string bad : {"/etc", "a/../b", "./a", "a//b", "a/", "a\\b", "a:b", "x/.GIT/y", ""}) {
    EXPECT_FALSE(PaseoWorkspaceFiles::isRelativePath(bad)) << bad;
  }
  EXPECT_TRUE(PaseoWorkspaceFiles::isRelativePath("src/main.cpp"));

  CreationFixture f;
  // The reader gets a channel of its own here, so its requests are recorded in this vector and not
  // in the fixture's; the fixture only runs the tasks.
  auto sent = std::make_shared<std::vector<Json>>();
  std::function<Json(const Json&)> answer;
  // Refers to the answer variable itself, so each assignment below changes how the next request is
  // answered.
  PaseoWorkspaceFiles files("/w/p", [sent, &answer](Json request) -> Task<Json> {
    sent->push_back(request);
    co_return answer(request);
  });
  const auto listing = [](const Json& r, Json entries) {
    return echo(r, {{"cwd", r["cwd"]}, {"path", r["path"]}, {"mode", r["mode"]}, {"error", nullptr}, {"file", nullptr},
                    {"directory", {{"path", r["path"]}, {"entries", std::move(entries)}}}});
  };
  answer = [&](const Json& r) {
    return listing(r, Json::array({Json{{"path", "src"}, {"name", "src"}, {"kind", "directory"}},
                                   Json{{"path", ".Git"}, {"name", ".Git"}, {"kind", "directory"}},
                                   Json{{"path", "README"}, {"name", "README"}, {"kind", "file"}}}));
  };
  const std::vector<PaseoWorkspaceFiles::Entry> top = f.run(files.directory("."));
  ASSERT_EQ(top.size(), 2u);
  EXPECT_TRUE(top[0].isDirectory);
  EXPECT_EQ(top[1].path, "README");
  // The daemon names "other/x" in a listing of "src", where "x" would have to be "src/x", so the
  // listing is refused.
  answer = [&](const Json& r) { return listing(r, Json::array({Json{{"path", "other/x"}, {"name", "x"}, {"kind", "file"}}})); };
  EXPECT_TRUE(isError(f.failure(files.directory("src")), PaseoWorkspaceFilesFailure::invalidResponse));
  EXPECT_TRUE(isError(f.failure(files.directory("../x")), PaseoWorkspaceFilesFailure::invalidPath));
  // "." may be listed but is not a file to read.
  EXPECT_TRUE(isError(f.failure(files.source(".")), PaseoWorkspaceFilesFailure::invalidPath));
  EXPECT_TRUE(isError(f.failure(files.source("~/x")), PaseoWorkspaceFilesFailure::invalidPath));
  EXPECT_TRUE(isError(f.failure(files.source(" README")), PaseoWorkspaceFilesFailure::invalidPath));
  // The paths refused above were not sent, but the listings were, so the count marks where the
  // next request will be found.
  const std::size_t requests = sent->size();

  const auto file = [](const Json& r, std::int64_t size, std::string kind, std::string content) {
    return echo(r, {{"cwd", r["cwd"]}, {"path", r["path"]}, {"mode", r["mode"]}, {"error", nullptr}, {"directory", nullptr},
                    {"file", {{"path", r["path"]}, {"size", size}, {"kind", kind}, {"encoding", "utf-8"}, {"content", content}}}});
  };
  // Exactly the limit is still accepted, and one byte more, further down, is not. The short
  // content shows that the declared size alone decides that case.
  answer = [&](const Json& r) { return file(r, 200000, "text", "hello"); };
  EXPECT_EQ(f.run(files.source("README")), PaseoWorkspaceFiles::Source(PaseoWorkspaceFiles::Text{"hello"}));
  EXPECT_EQ(sent->at(requests)["maxBytes"], 200000);
  EXPECT_EQ(sent->at(requests)["acceptBinary"], false);
  answer = [&](const Json& r) { return file(r, 200001, "text", "hello"); };
  EXPECT_EQ(f.run(files.source("README")), PaseoWorkspaceFiles::Source(PaseoWorkspaceFiles::TooLarge{}));
  answer = [&](const Json& r) { return file(r, 10, "image", ""); };
  EXPECT_EQ(f.run(files.source("README")), PaseoWorkspaceFiles::Source(PaseoWorkspaceFiles::Unsupported{}));
  answer = [&](const Json& r) {
    Json reply = file(r, 10, "text", "x");
    // All else matches the question, so the foreign id alone must cause the refusal.
    reply["requestId"] = "another";
    return reply;
  };
  EXPECT_TRUE(isError(f.failure(files.source("README")), PaseoWorkspaceFilesFailure::invalidResponse));
  // The channel's own error does not come through; the caller sees unavailable whatever went wrong
  // below.
  answer = [](const Json&) -> Json { support::raise(PaseoBridgeError::notConnected); };
  EXPECT_TRUE(isError(f.failure(files.source("README")), PaseoWorkspaceFilesFailure::unavailable));
  // The root is no working directory, so the call fails on its path before this channel is used.
  PaseoWorkspaceFiles rooted("/", [](Json request) -> Task<Json> { co_return request; });
  EXPECT_TRUE(isError(f.failure(rooted.directory(".")), PaseoWorkspaceFilesFailure::invalidPath));
}

TEST(PaseoCreationReads, ProjectDirectoriesArePreparedHereAndMadeByTheDaemon) {
  git::testing::TempDir home;
  // The project root is derived from the configured home, so the test works inside a temporary
  // directory.
  CreationFixture f([&](PaseoThreadCreation::Configuration& c) { c.homeDirectory = home.path(); });
  using domain::ProjectCreation::Failure;
  const std::string expected = home.path() + "/Projects/demo";
  EXPECT_EQ(f.run(f.creation->validateProject("demo")), expected);
  // Validation only works out the path and does not create the parent directory.
  EXPECT_FALSE(git::testing::exists(home / "Projects"));
  EXPECT_TRUE(isError(f.failure(f.creation->validateProject("../x")), Failure::invalidName));
  EXPECT_TRUE(isError(f.failure(f.creation->validateProject(std::string(1100, 'x'))), Failure::invalidName));

  const auto allowed = [] { return true; };
  // The caller passes the path it was shown; when the name now leads elsewhere, creation stops
  // instead of using a place nobody confirmed.
  EXPECT_TRUE(isError(f.failure(f.creation->createProject("demo", std::string("/elsewhere"), allowed)), Failure::locationUnavailable));
  EXPECT_TRUE(isError(f.failure(f.creation->createProject("demo", expected, [] { return false; })), Failure::unavailable));
  // Parent and name are sent separately. The responder creates nothing on disk, so "demo" stays
  // free for the calls that follow.
  f.respond("project.create_directory.request", [&](const Json& r) {
    EXPECT_EQ(r["parentPath"], home.path() + "/Projects");
    EXPECT_EQ(r["name"], "demo");
    return echo(r, {{"error", nullptr}, {"errorCode", nullptr}, {"directoryPath", expected},
                    {"project", {{"projectId", "p9"}, {"projectRootPath", expected}}}});
  });
  EXPECT_EQ(f.run(f.creation->createProject("demo", expected, allowed)), expected);
  // The scripted daemon did not make this directory, so the bridge itself prepared it before
  // asking.
  EXPECT_TRUE(git::testing::exists(home / "Projects"));

  f.respond("project.create_directory.request", [](const Json& r) { return echo(r, {{"errorCode", "filesystem_error"}}); });
  EXPECT_TRUE(isError(f.failure(f.creation->createProject("demo", expected, allowed)), Failure::locationUnavailable));
  // The reply names neither an error nor a directory, so the project may or may not exist, and the
  // outcome is unknown instead of a plain failure.
  f.respond("project.create_directory.request", [](const Json& r) { return echo(r, Json::object()); });
  EXPECT_TRUE(isError(f.failure(f.creation->createProject("demo", expected, allowed)), Failure::outcomeUnknown));

  // Made by hand, since the scripted daemon left nothing there; validation must now find the name
  // taken.
  std::filesystem::create_directory(expected);
  EXPECT_TRUE(isError(f.failure(f.creation->validateProject("demo")), Failure::directoryExists));

  git::testing::TempDir linked;
  std::filesystem::create_directory(linked / "target");
  // "Projects" is a link to a real directory, and validation still refuses it, so new projects do
  // not end up wherever such a link points.
  std::filesystem::create_directory_symlink(linked / "target", linked / "Projects");
  CreationFixture g([&](PaseoThreadCreation::Configuration& c) { c.homeDirectory = linked.path(); });
  EXPECT_TRUE(isError(g.failure(g.creation->validateProject("demo")), Failure::locationUnavailable));
}

}  // namespace paseo_creation_reads_test
}  // namespace varn::paseo
