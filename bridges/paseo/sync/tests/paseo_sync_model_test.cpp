/*
 * Turns sync events into short names for the tests of this directory, and checks how the sync
 * model treats agent lists, agent statuses, waiting requests, epochs and creation notices.
 * Requests are registered with a waiter first; a reply with the same request id then goes to that
 * waiter, and the events for the rest of the program come back from send(). State is kept per
 * agent, so a test can change one agent and look at another. The last test fixes the text form of
 * the ids, which must not change.
 */
#include <gtest/gtest.h>

#include "bridges/paseo/sync/tests/sync_test_support.h"
#include "bridges/paseo/wire/paseo_errors.h"

namespace varn::paseo {

// Gives one name per event in the order of the events, so that a comparison checks number, kind
// and order at once.
std::vector<std::string> sync_testing::kinds(const Events& events) {
  std::vector<std::string> out;
  for (const domain::SyncEvent& event : events) {
    out.push_back(std::visit(
        [](const auto& c) -> std::string {
          using C = std::decay_t<decltype(c)>;
          // The chain has no else: a matching branch returns before the rest is reached, and a
          // type that is not listed ends up as "other" and shows as a mismatch in a test.
          if constexpr (std::is_same_v<C, se::SnapshotReplaced>) return "snapshot";
          if constexpr (std::is_same_v<C, se::AgentChanged>) return "agent";
          if constexpr (std::is_same_v<C, se::MessageAppended>) return "appended";
          if constexpr (std::is_same_v<C, se::MessageDelta>) return "delta";
          if constexpr (std::is_same_v<C, se::MessageStateChanged>) return "state";
          if constexpr (std::is_same_v<C, se::TurnChanged>) return "turn";
          if constexpr (std::is_same_v<C, se::AttentionFacts>) return "facts";
          if constexpr (std::is_same_v<C, se::AttentionIssues>) return "issues";
          if constexpr (std::is_same_v<C, se::PermissionAdded>) return "permissionAdded";
          if constexpr (std::is_same_v<C, se::PermissionResolved>) return "permissionResolved";
          if constexpr (std::is_same_v<C, se::ControlObserved>) return "control";
          if constexpr (std::is_same_v<C, se::SequenceAdvanced>) return "seq";
          if constexpr (std::is_same_v<C, se::Record>) return "record";
          if constexpr (std::is_same_v<C, se::SynchronizationFailed>) return "failed";
          if constexpr (std::is_same_v<C, se::SubagentRefChanged>) return "subagent";
          return "other";
        },
        event.value));
  }
  return out;
}

namespace paseo_sync_model_test {

using namespace sync_testing;

// Collects the replies of all its waiters in one list, in the order in which they arrive.
struct Parked {
  std::vector<PaseoSessionReply> replies;
  PaseoSessionWaiter waiter() {
    // The waiter holds a pointer to this object, so a Parked must outlive its waiters and must not
    // be moved once one is handed out.
    return [this](PaseoSessionReply reply) { replies.push_back(std::move(reply)); };
  }
};

inbound::FetchAgentsResponse agents(std::string requestId, std::vector<PaseoAgentEntry> entries) {
  return inbound::FetchAgentsResponse{std::move(requestId), std::move(entries)};
}

TEST(PaseoSyncModel, AgentListsReplaceTheSnapshotUnlessRequestedPrivately) {
  SyncFixture f;
  const std::string pending = R"("pendingPermissions":[{"id":"p1","kind":"tool"}])";
  // The same agent stands in the list twice. The later entry wins, which the title "new" shows
  // below.
  Events events = f.send(agents("r0", {agentEntry(R"({"id":"a","title":"old"})"),
                                        agentEntry(R"({"id":"a","title":"new",)" + pending + "}")}));
  EXPECT_EQ(kinds(events), (std::vector<std::string>{"snapshot", "facts"}));
  EXPECT_EQ(f.model.latestAgent("a")->title, "new");

  Parked parked;
  // The false marks the request as a private one: its list yields no snapshot, but the attention
  // facts of its agents are still reported.
  f.model.registerRequest("r1", parked.waiter(), false);
  events = f.send(agents("r1", {agentEntry(R"({"id":"a",)" + pending + "}")}));
  EXPECT_EQ(kinds(events), std::vector<std::string>{"facts"});
  ASSERT_EQ(parked.replies.size(), 1u);
  // The waiter gets the agent list itself, although the snapshot was not replaced.
  EXPECT_TRUE(parked.replies.front().session->as<inbound::FetchAgentsResponse>());

  // Nobody registered r2, so the list replaces the snapshot like r0 did. It has no pending
  // permission and therefore gives no facts.
  events = f.send(agents("r2", {agentEntry(R"({"id":"a"})")}));
  EXPECT_EQ(kinds(events), std::vector<std::string>{"snapshot"});
}

TEST(PaseoSyncModel, StaleAgentStatusIsIgnored) {
  SyncFixture f;
  // The extra text is put into the JSON object as it is, so it has to begin with a comma.
  const auto status = [](std::string updated, std::string extra = "") {
    return inbound::AgentStatus{"a", agentEntry(R"({"id":"a","updatedAt":")" + updated + R"(")" + extra + "}")};
  };
  EXPECT_FALSE(f.send(status("2024-05-01T12:00:01.000Z")).empty());
  EXPECT_TRUE(f.send(status("2024-05-01T12:00:00.000Z")).empty());
  // A status as old as the newest one is still taken; only an older one is dropped.
  EXPECT_FALSE(f.send(status("2024-05-01T12:00:01.000Z")).empty());
  EXPECT_EQ(kinds(f.send(status("2024-05-01T12:00:02.000Z", R"(,"status":"closed","activeTurn":null)"))),
            (std::vector<std::string>{"agent", "control"}));
  // The error status also has no active turn, but unlike the closed one it yields no control
  // event.
  EXPECT_EQ(kinds(f.send(status("2024-05-01T12:00:03.000Z", R"(,"status":"error","activeTurn":null)"))),
            std::vector<std::string>{"agent"});
}

TEST(PaseoSyncModel, RequestsAreResumedOnceAndFailedTogether) {
  SyncFixture f;
  Parked parked;
  f.model.registerRequest("r1", parked.waiter(), true);
  f.model.registerRequest("r2", parked.waiter(), true);
  f.model.registerRequest("r3", parked.waiter(), false);
  // A response to a request that nobody registered gives no events and reaches no waiter.
  EXPECT_TRUE(f.send(inbound::SendMessageResponse{"unknown", true, std::nullopt}).empty());
  f.send(inbound::RpcError{"r1", "nope"});
  f.send(inbound::RpcError{"r1", "again"});  // late: nobody waits
  ASSERT_EQ(parked.replies.size(), 1u);
  try {
    std::rethrow_exception(parked.replies.front().error);
  } catch (const support::Error& error) {
    EXPECT_TRUE(isPaseoError(error, PaseoBridgeError::rpcFailure, "nope"));
  }
  // Request r1 has been answered, so the error goes to r2 and r3: one reply before and two now
  // make three. The flag given at registration plays no part here.
  f.model.failAllPending(std::make_exception_ptr(support::Error(PaseoBridgeError::notConnected)));
  EXPECT_EQ(parked.replies.size(), 3u);
  EXPECT_EQ(f.model.pendingCount(), 0u);
}

TEST(PaseoSyncModel, EpochsResetStreamStateAndTurnsOnlyOnChange) {
  SyncFixture f;
  f.send(Stream("a", "turn_started", 1).epoch("e1").turn("t1"));
  f.send(Stream("a", "timeline", 2).epoch("e1").turn("t1").item("assistant_message", "x", "m1"));
  // The same epoch again keeps the open stream: the next chunk is a delta.
  EXPECT_EQ(kinds(f.send(Stream("a", "timeline", 3).epoch("e1").turn("t1").item("assistant_message", "y", "m1"))),
            (std::vector<std::string>{"seq", "delta"}));
  f.model.setEpoch("b", "e1");  // a first epoch keeps the turn
  f.send(Stream("b", "turn_started", 1).turn("t9"));
  f.model.setEpoch("b", "e1");
  EXPECT_EQ(f.model.currentTurn("b"), "t9");
  // A change from one epoch to another drops the current turn, while the repeated e1 above did
  // not.
  f.model.setEpoch("b", "e2");
  EXPECT_FALSE(f.model.currentTurn("b"));

  // Open tools of agent "ab" survive an epoch change of agent "a".
  f.model.setEpoch("ab", "e1");
  // The id "ab" begins with "a", so clearing tools by a bare prefix of the agent id would hit the
  // wrong agent.
  const std::string tool = R"({"type":"tool_call","name":"shell","callId":"c","status":"running"})";
  f.send(Stream("ab", "timeline", 1).turn("t").item("tool_call").tool(tool));
  f.model.setEpoch("a", "e5");
  // The repeated report changes nothing in a tool that is still known. Had the tool been
  // forgotten, an append would follow the seq event.
  EXPECT_TRUE(f.send(Stream("ab", "timeline", 2).turn("t").item("tool_call").tool(tool)).size() == 1);  // seq only
}

TEST(PaseoSyncModel, AgentCreationNoticesAndEmptyEpochs) {
  SyncFixture f;
  const Events created =
      f.send(inbound::RequestPayload{"r", object(R"({"status":"agent_created","agentId":"a1"})")});
  ASSERT_EQ(kinds(created), (std::vector<std::string>{"agent", "control"}));
  const auto agent = only<se::AgentChanged>(created).front().agent;
  // The notice holds no title, so the agent id is used in its place.
  EXPECT_EQ(agent.title, "a1");
  EXPECT_EQ(agent.status, domain::AgentStatus::idle);
  const auto control = only<se::ControlObserved>(created).front().state;
  EXPECT_EQ(control.activeTurnIDs, domain::TextSet{});
  EXPECT_EQ(control.pendingPermissionIDs, domain::TextSet{});
  EXPECT_TRUE(f.send(inbound::RequestPayload{"r", object(R"({"status":"other","agentId":"a1"})")}).empty());
  // An empty epoch is refused before the sequence number is taken, so there is no seq event.
  EXPECT_EQ(kinds(f.send(Stream("a", "timeline", 1).epoch(""))), std::vector<std::string>{"failed"});
}

// The lengths keep the parts apart even if they contain colons: agent "a:b" with epoch "c" gives
// "3:a:b:1:c", and "a" with "b:c" gives "1:a:3:b:c".
TEST(PaseoIdentity, ScopesAndIds) {
  EXPECT_EQ(PaseoIdentity::messageScope("a1", "e7"), "2:a1:2:e7");
  EXPECT_EQ(PaseoIdentity::messageIdentity("a1", "e7", "m9"), "p:2:a1:2:e7:id:m9");
  EXPECT_EQ(PaseoIdentity::seqIdentityPrefix("a1", "e7") + "12", "p:2:a1:2:e7:seq:12");
  EXPECT_EQ(PaseoIdentity::liveRecordID("a1", "e7", 42), "p-live:2:a1:2:e7:42");
  // The length counts bytes, not characters: é takes two bytes in UTF-8. An empty epoch gives "0:"
  // with nothing after it.
  EXPECT_EQ(PaseoIdentity::messageScope("é", ""), "2:é:0:");
}

}  // namespace paseo_sync_model_test
}  // namespace varn::paseo
