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

// Messages pushed by the daemon and scripted answers share this shape, so one helper serves both.
// The request id, where there is one, sits inside the payload.
Json session(const std::string& type, Json payload) { return Json{{"type", type}, {"payload", std::move(payload)}}; }

// The key is fixed to op1, so these records all belong to one operation and differ by revision and
// phase. Without an agent the agentId field is absent rather than null.
Json creationRecord(std::int64_t revision, const std::string& phase, std::optional<std::string> agent = std::nullopt) {
  Json record{{"kind", "agent"}, {"idempotencyKey", "op1"}, {"revision", revision}, {"phase", phase}};
  if (agent) record["agentId"] = *agent;
  return record;
}

TEST(PaseoBridgeCreation, ACreationOverTheBridgeIsFollowedToItsEnd) {
  BridgeFixture f;
  // Features are set before connect(), because supported() is asserted right after it.
  f.daemon.setFeatures(Json{{"creationLifecycle", true}});
  // The catalog's single entry ties p1 to the directory /w/p. The selection below names just the
  // project id, so the cwd of the creation request has to come from this answer.
  f.daemon.respond("fetch_workspaces_request", [](const Json& request) -> std::vector<Json> {
    return {session("fetch_workspaces_response",
                    {{"requestId", request["requestId"]},
                     {"entries", Json::array({Json{{"projectId", "p1"}, {"projectRootPath", "/w/p"}, {"projectDisplayName", "P"}}})},
                     {"pageInfo", {{"hasMore", false}}}})};
  });
  // The daemon accepts at revision 1 and leaves the operation unfinished. The revisions pushed
  // later are measured against this one.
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
  // An accepted creation is not a finished one, so create() returns a pending result that carries
  // the operation key instead of a conversation.
  const domain::HostCreationResult started = f.run(creation.create("op1", chosen));
  EXPECT_EQ(started, domain::HostCreationResult(domain::HostCreationPending{"op1"}));
  const Json sent = f.daemon.sessionRequests("agent.create.request").at(0);
  EXPECT_EQ(sent["idempotencyKey"], "op1");
  EXPECT_EQ(sent["config"]["cwd"], "/w/p");

  // The watch begins after the daemon accepted the creation, so it has to deliver the state
  // already recorded and not just later changes.
  std::optional<support::AsyncStream<domain::ThreadCreationStatus>> watched = f.bridge->watchCreationProgress("op1");
  ASSERT_TRUE(watched.has_value());
  auto seen = std::make_shared<std::vector<domain::ThreadCreationStatus>>();
  // Captures of a coroutine lambda live in the lambda object, not in the coroutine frame. The
  // stream and the result vector are therefore held through shared pointers that the closure owns.
  // The loop ends when next() yields nothing.
  auto watcher = f.start([stream = std::make_shared<support::AsyncStream<domain::ThreadCreationStatus>>(std::move(*watched)),
                          seen]() -> Task<void> {
    while (auto status = co_await stream->next()) seen->push_back(std::move(*status));
  });
  // No update has been pushed yet, so this first status is the recorded "accepted". Waiting for it
  // here keeps it from being overtaken by revision 2.
  ASSERT_TRUE(f.runUntil([&] { return seen->size() == 1; }));
  // Updates of an equal or older revision change nothing.
  f.daemon.push(session("agent.create.update", creationRecord(2, "workspace_ready")));
  // Traced from revision 1: workspace_ready at 2 is taken, agent_ready at 2 is dropped although
  // its phase differs, accepted at 1 is dropped as older, and completed at 3 is taken. That leaves
  // three phases, with agentReady not among them.
  f.daemon.push(session("agent.create.update", creationRecord(2, "agent_ready")));
  f.daemon.push(session("agent.create.update", creationRecord(1, "accepted")));
  f.daemon.push(session("agent.create.update", creationRecord(3, "completed", "a9")));
  // The watcher finishes because its stream ends, so this also shows that a completed phase closes
  // the stream without a cancel.
  ASSERT_TRUE(f.runUntil([&] { return watcher.isDone(); }));
  std::vector<Phase> phases;
  for (const auto& status : *seen) phases.push_back(status.phase);
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::accepted, Phase::workspaceReady, Phase::completed}));
  // The a9 half of the key is the agentId of the completing record. Earlier records carried no
  // agent, so the key can be checked on the last status alone.
  EXPECT_EQ(seen->back().key, (domain::ConversationKey{"h1", "a9"}));
  // The recorded status outlives the stream: it can still be asked for after the watchers have
  // been let go.
  EXPECT_EQ(f.bridge->creationLifecycle()->status("op1")->phase, Phase::completed);
}

// A creation's confirmation reads the daemon's agents a page at a time: a
// page names some of the agents, not the directory. What it names is merged
// in; the agents it leaves out, and their pending permissions, stay.
TEST(PaseoBridgeCreation, AnAgentPageIsMergedIntoTheDirectory) {
  BridgeFixture f;
  // The pending permission belongs to a1, the agent that the later page leaves out. If the page
  // were taken for the whole directory, both a1 and perm-1 would vanish.
  Json waiting = dm::agent("a1");
  waiting["pendingPermissions"] = Json::array({Json{{"id", "perm-1"},
                                                    {"name", "DodivBash"},
                                                    {"kind", "tool"},
                                                    {"provider", "dodiv"},
                                                    {"actions", Json::array({Json{{"id", "allow"},
                                                                                  {"label", "Allow"},
                                                                                  {"behavior", "allow"}}})}}});
  Json created = dm::agent("a2");
  f.daemon.setAgents({waiting, created});
  f.connect();
  EXPECT_EQ(f.run(f.bridge->bootstrap()).agents.size(), 2u);
  const std::shared_ptr<PaseoSyncState> state = f.bridge->syncState();
  ASSERT_TRUE(f.run(state->permission("perm-1")).has_value());
  // Collecting starts after the bootstrap, so the event counts below describe the page read and
  // not the first load of the directory.
  const Collected seen = collect(f);

  created["title"] = "Renamed";
  created["updatedAt"] = "2024-05-01T12:00:01.000Z";
  // The request carries a page limit and the answer says that more follows; the whole read further
  // down has neither. The lambda copies the agent, so it does not depend on the local variable
  // afterwards.
  f.daemon.respond("fetch_agents_request", [created](const Json& request) -> std::vector<Json> {
    return {session("fetch_agents_response", {{"requestId", request["requestId"]},
                                              {"entries", Json::array({Json{{"agent", created}}})},
                                              {"pageInfo", {{"hasMore", true}, {"nextCursor", "c2"}}}})};
  });
  const Json page = f.run(f.bridge->sendSessionPayload(
      Json{{"type", "fetch_agents_request"}, {"requestId", "page-1"}, {"page", {{"limit", 200}}}}));
  EXPECT_EQ(page["entries"].size(), 1u);
  // The caller's answer and the change to the sync state are separate effects, so having the page
  // in hand does not show that the merge is done. The new title is the sign that it is.
  ASSERT_TRUE(f.runUntil([&] {
    const std::optional<PaseoAgentEntry> a2 = f.run(state->latestAgent("a2"));
    return a2 && a2->title == "Renamed";
  }));
  EXPECT_TRUE(f.run(state->latestAgent("a1")).has_value());
  EXPECT_TRUE(f.run(state->permission("perm-1")).has_value());
  // One page with one changed agent gives exactly one AgentChanged and no replacement. A
  // replacement would make watchers rebuild the directory from a partial list.
  EXPECT_EQ(seen.count<domain::sync_event::SnapshotReplaced>(), 0u);
  EXPECT_EQ(seen.count<domain::sync_event::AgentChanged>(), 1u);

  // A read of the whole directory still replaces it.
  const std::size_t replaced = seen.count<domain::sync_event::SnapshotReplaced>();
  // The entries are the same as in the page, a2 alone, but there is no paging on either side. The
  // absence of a1 now means that it is gone.
  f.daemon.respond("fetch_agents_request", [created](const Json& request) -> std::vector<Json> {
    return {session("fetch_agents_response",
                    {{"requestId", request["requestId"]}, {"entries", Json::array({Json{{"agent", created}}})}})};
  });
  (void)f.run(f.bridge->sendSessionPayload(Json{{"type", "fetch_agents_request"}, {"requestId", "lookup-1"}}));
  ASSERT_TRUE(f.runUntil([&] { return seen.count<domain::sync_event::SnapshotReplaced>() == replaced + 1; }));
  EXPECT_FALSE(f.run(state->latestAgent("a1")).has_value());
}

// Unlike creationRecord, the key is free here, so a test can answer a request with the record of
// another operation.
Json recordOf(const std::string& key, std::int64_t revision, const std::string& phase) {
  return Json{{"kind", "agent"}, {"idempotencyKey", key}, {"revision", revision}, {"phase", phase}};
}

// The daemon answers creation requests with whatever `reply` makes of them;
// a workspace read answered after a reply shows that the reply was handled.
struct CreationReplies {
  // The fixture is borrowed, so it must be declared before this object and outlive it.
  BridgeFixture& f;
  // Assign this before the first request of the three scripted types: calling an empty
  // std::function throws. It is looked up at each request, so a test can swap it between two
  // requests.
  std::function<std::vector<Json>(const Json&)> reply;

  // The handlers capture this, so the object must stay at its address while the daemon may still
  // answer; do not copy or move it. The workspace read has its own fixed answer, which keeps
  // settle() independent of the current reply.
  explicit CreationReplies(BridgeFixture& fixture) : f(fixture) {
    for (const char* type : {"agent.create.request", "creation.subscribe.request", "refresh_providers_snapshot_request"}) {
      f.daemon.respond(type, [this](const Json& request) { return reply(request); });
    }
    f.daemon.respond("fetch_workspaces_request", [](const Json& request) -> std::vector<Json> {
      return {session("fetch_workspaces_response", {{"requestId", request["requestId"]}})};
    });
  }
  // Sends a request and waits until the daemon has answered it.
  support::TaskHandle<Json> ask(const std::string& type, const std::string& id, const std::string& key) {
    // The count is taken before sending, so a repeated type waits for its own request. With two
    // subscriptions already sent, the third waits for a count of 3. The returned handle may still
    // be unfinished, which is what the tests of swallowed answers look at.
    const std::size_t before = f.daemon.sessionRequests(type).size();
    auto handle = f.start(f.bridge->sendSessionPayload(Json{{"type", type}, {"requestId", id}, {"idempotencyKey", key}}));
    f.awaitRequests(type, before + 1);
    return handle;
  }
  void settle() {
    // The counter is static, so it runs on across tests in one process and each read gets a new
    // id, such as settle-1 and then settle-2.
    static int reads = 0;
    f.run(f.bridge->sendSessionPayload(
        Json{{"type", "fetch_workspaces_request"}, {"requestId", "settle-" + std::to_string(++reads)}}));
  }
};

TEST(PaseoBridgeCreation, CreationRepliesAnswerOnlyTheRequestsTheyBelongTo) {
  BridgeFixture f;
  f.daemon.setFeatures(Json{{"creationLifecycle", true}});
  CreationReplies d(f);
  f.connect();
  const auto reply = [](const std::string& type, Json payload) {
    // The returned handler outlives this call, so it copies the type and the payload. It echoes
    // the request's id, which leaves the type or the record as the sole mismatch in the cases
    // below.
    return [type, payload](const Json& request) -> std::vector<Json> {
      Json out = payload;
      out["requestId"] = request["requestId"];
      return {session(type, out)};
    };
  };

  // A subscription is answered with its snapshot, which is recorded.
  d.reply = reply("creation.subscribe.response", {{"snapshot", recordOf("op1", 4, "agent_ready")}});
  EXPECT_EQ(f.run(f.bridge->sendSessionPayload(
                      Json{{"type", "creation.subscribe.request"}, {"requestId", "s1"}, {"idempotencyKey", "op1"}}))["snapshot"]["revision"],
            4);
  // Nothing but the subscription's answer has mentioned op1 so far, so this status proves that the
  // snapshot was recorded as well as returned.
  EXPECT_EQ(f.bridge->creationLifecycle()->status("op1")->phase, Phase::agentReady);
  // Without a snapshot: the whole payload.
  d.reply = reply("creation.subscribe.response", {{"snapshot", nullptr}, {"error", nullptr}});
  const Json bare = f.run(f.bridge->sendSessionPayload(
      Json{{"type", "creation.subscribe.request"}, {"requestId", "s2"}, {"idempotencyKey", "op1"}}));
  EXPECT_EQ(bare["requestId"], "s2");
  EXPECT_TRUE(bare["snapshot"].is_null());
  // A snapshot of another operation fails the request.
  d.reply = reply("creation.subscribe.response", {{"snapshot", recordOf("op2", 1, "accepted")}});
  // The type and id match, but the request asks about op1 and the snapshot is about op2. It is
  // started rather than run because a failure is expected.
  auto other = d.ask("creation.subscribe.request", "s3", "op1");
  ASSERT_TRUE(f.runUntil([&] { return other.isDone(); }));
  EXPECT_EQ(detailOf(f.failure(other)), "invalid creation response");

  // The answer of the other kind is swallowed: the request still waits.
  d.reply = reply("creation.subscribe.response", {{"snapshot", recordOf("op3", 1, "accepted")}});
  // The id and key are right and just the response type is wrong. The next request crosses them
  // the other way round, so neither kind can stand in for the other.
  auto start = d.ask("agent.create.request", "c1", "op3");
  d.reply = reply("agent.create.response", {{"creation", recordOf("op1", 5, "accepted")}});
  auto subscription = d.ask("creation.subscribe.request", "s4", "op1");
  // Without this wait the two checks below would also pass if the answers had simply not arrived
  // yet.
  d.settle();
  EXPECT_FALSE(start.isDone());
  EXPECT_FALSE(subscription.isDone());
  // The start's own answer still reaches it.
  f.daemon.push(session("agent.create.response", {{"requestId", "c1"}, {"creation", recordOf("op3", 1, "accepted")}}));
  ASSERT_TRUE(f.runUntil([&] { return start.isDone(); }));
  EXPECT_EQ(support::testing::finishedValue(f.ioc, start)["creation"]["idempotencyKey"], "op3");

  // A provider refresh is answered by its own reply; one without id resolves nothing.
  d.reply = [](const Json&) -> std::vector<Json> {
    return {session("refresh_providers_snapshot_response", {{"entries", Json::array()}})};
  };
  auto unanswered = d.ask("refresh_providers_snapshot_request", "rf1", "");
  // The reply without an id is handled by now, so rf1 is still open because nothing matched it and
  // not because of timing.
  d.settle();
  EXPECT_FALSE(unanswered.isDone());
  d.reply = reply("refresh_providers_snapshot_response", {{"entries", Json::array()}});
  EXPECT_EQ(f.run(f.bridge->sendSessionPayload(Json{{"type", "refresh_providers_snapshot_request"}, {"requestId", "rf2"}}))["requestId"],
            "rf2");
}

TEST(PaseoBridgeCreation, WithoutTheLifecycleCreationMessagesAreDropped) {
  BridgeFixture f;  // the daemon announces no creation lifecycle
  CreationReplies d(f);
  // The update carries the request's id, so it could be mistaken for an answer as well as for a
  // change. Neither reading may take effect: the request stays open and no status is recorded.
  d.reply = [](const Json& request) -> std::vector<Json> {
    Json update = recordOf("op1", 1, "accepted");
    update["requestId"] = request["requestId"];
    return {session("agent.create.update", update)};
  };
  f.connect();
  EXPECT_FALSE(f.bridge->creationLifecycle()->supported());
  auto start = d.ask("agent.create.request", "c1", "op1");
  d.settle();
  EXPECT_FALSE(start.isDone());
  EXPECT_FALSE(f.bridge->creationLifecycle()->status("op1").has_value());
}

TEST(PaseoBridgeCreation, WorkspaceFilesTravelOverTheBridge) {
  BridgeFixture f;
  // The answer echoes cwd, path and mode from the request, so it fits whatever the bridge asked
  // for. Its size of 5 agrees with the five characters of the content.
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
  // The file access is bound to one directory, so source() takes a path alone. An answer of kind
  // text comes back as the Text alternative.
  PaseoWorkspaceFiles files = f.bridge->workspaceFiles("/w/p");
  EXPECT_EQ(f.run(files.source("README")), PaseoWorkspaceFiles::Source(PaseoWorkspaceFiles::Text{"hello"}));
}

}  // namespace paseo_bridge_creation_test
}  // namespace varn::paseo
