// Thread creation over the bridge and the scripted daemon: the creation's
// closures are the bridge's session requests; the daemon's creation updates
// reach the watchers of the operation.

#include <gtest/gtest.h>

#include "bridges/paseo/bridge/tests/bridge_test_support.h"
#include "bridges/paseo/sync/paseo_thread_creation.h"

namespace varn::paseo {
namespace paseo_bridge_creation_test {

using namespace bridge_test_support;
using Phase = domain::ThreadCreationStatus::Phase;

Json session(const std::string& type, Json payload) { return Json{{"type", type}, {"payload", std::move(payload)}}; }

Json creationRecord(std::int64_t revision, const std::string& phase, std::optional<std::string> agent = std::nullopt) {
  Json record{{"kind", "agent"}, {"idempotencyKey", "op1"}, {"revision", revision}, {"phase", phase}};
  if (agent) record["agentId"] = *agent;
  return record;
}

TEST(PaseoBridgeCreation, ACreationOverTheBridgeIsFollowedToItsEnd) {
  BridgeFixture f;
  f.daemon.setFeatures(Json{{"creationLifecycle", true}});
  f.daemon.respond("fetch_workspaces_request", [](const Json& request) -> std::vector<Json> {
    return {session("fetch_workspaces_response",
                    {{"requestId", request["requestId"]},
                     {"entries", Json::array({Json{{"projectId", "p1"}, {"projectRootPath", "/w/p"}, {"projectDisplayName", "P"}}})},
                     {"pageInfo", {{"hasMore", false}}}})};
  });
  f.daemon.respond("agent.create.request", [](const Json& request) -> std::vector<Json> {
    return {session("agent.create.response", {{"requestId", request["requestId"]}, {"creation", creationRecord(1, "accepted")}})};
  });
  f.connect();
  ASSERT_TRUE(f.bridge->creationLifecycle()->supported());
  PaseoThreadCreation creation(f.bridge->threadCreationConfiguration());

  EXPECT_EQ(f.run(creation.projectCatalog()).size(), 1u);
  domain::ThreadSelection chosen;
  chosen.projectID = "p1";
  chosen.providerID = "dodiv";
  chosen.modelID = "m1";
  const domain::HostCreationResult started = f.run(creation.create("op1", chosen));
  EXPECT_EQ(started, domain::HostCreationResult(domain::HostCreationPending{"op1"}));
  const Json sent = f.daemon.sessionRequests("agent.create.request").at(0);
  EXPECT_EQ(sent["idempotencyKey"], "op1");
  EXPECT_EQ(sent["config"]["cwd"], "/w/p");

  std::optional<support::AsyncStream<domain::ThreadCreationStatus>> watched = f.bridge->watchCreationProgress("op1");
  ASSERT_TRUE(watched.has_value());
  auto seen = std::make_shared<std::vector<domain::ThreadCreationStatus>>();
  auto watcher = f.start([stream = std::make_shared<support::AsyncStream<domain::ThreadCreationStatus>>(std::move(*watched)),
                          seen]() -> Task<void> {
    while (auto status = co_await stream->next()) seen->push_back(std::move(*status));
  });
  ASSERT_TRUE(f.runUntil([&] { return seen->size() == 1; }));
  // Updates of an equal or older revision change nothing.
  f.daemon.push(session("agent.create.update", creationRecord(2, "workspace_ready")));
  f.daemon.push(session("agent.create.update", creationRecord(2, "agent_ready")));
  f.daemon.push(session("agent.create.update", creationRecord(1, "accepted")));
  f.daemon.push(session("agent.create.update", creationRecord(3, "completed", "a9")));
  ASSERT_TRUE(f.runUntil([&] { return watcher.isDone(); }));
  std::vector<Phase> phases;
  for (const auto& status : *seen) phases.push_back(status.phase);
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::accepted, Phase::workspaceReady, Phase::completed}));
  EXPECT_EQ(seen->back().key, (domain::ConversationKey{"h1", "a9"}));
  EXPECT_EQ(f.bridge->creationLifecycle()->status("op1")->phase, Phase::completed);
}

TEST(PaseoBridgeCreation, WorkspaceFilesTravelOverTheBridge) {
  BridgeFixture f;
  f.daemon.respond("file_explorer_request", [](const Json& request) -> std::vector<Json> {
    return {session("file_explorer_response",
                    {{"requestId", request["requestId"]},
                     {"cwd", request["cwd"]},
                     {"path", request["path"]},
                     {"mode", request["mode"]},
                     {"error", nullptr},
                     {"directory", nullptr},
                     {"file",
                      {{"path", request["path"]}, {"size", 5}, {"kind", "text"}, {"encoding", "utf-8"}, {"content", "hello"}}}})};
  });
  f.connect();
  PaseoWorkspaceFiles files = f.bridge->workspaceFiles("/w/p");
  EXPECT_EQ(f.run(files.source("README")), PaseoWorkspaceFiles::Source(PaseoWorkspaceFiles::Text{"hello"}));
}

}  // namespace paseo_bridge_creation_test
}  // namespace varn::paseo
