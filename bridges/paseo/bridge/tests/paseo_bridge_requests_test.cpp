#include <gtest/gtest.h>

#include "bridges/paseo/bridge/tests/bridge_test_support.h"
#include "bridges/paseo/wire/paseo_errors.h"

namespace varn::paseo {
namespace paseo_bridge_requests_test {

using namespace bridge_test_support;
using domain::ConnectionState;
namespace se = domain::sync_event;

Json workspacesRequest(const std::string& requestId) {
  return Json{{"type", "fetch_workspaces_request"}, {"requestId", requestId}};
}

Json workspacesReply(const Json& request, int marker = 0) {
  return Json{{"type", "fetch_workspaces_response"},
              {"payload", {{"requestId", request["requestId"]}, {"workspaces", Json::array()}, {"marker", marker}}}};
}

Json timelineReply(const Json& request, const std::string& epoch, std::vector<Json> entries) {
  return Json{{"type", "fetch_agent_timeline_response"},
              {"payload",
               {{"requestId", request["requestId"]},
                {"agentId", request["agentId"]},
                {"epoch", epoch},
                {"gap", false},
                {"staleCursor", false},
                {"reset", false},
                {"hasNewer", false},
                {"hasOlder", false},
                {"entries", std::move(entries)}}}};
}

TEST(PaseoBridgeRequests, BootstrapReadsTheAgentsAndTheirTails) {
  BridgeFixture f;
  f.daemon.setAgents({dm::agent("a1"), dm::agent("a2")});
  f.daemon.setTimeline("a1", "e1", {dm::textEntry(1, "user_message", "hello"), dm::textEntry(2, "assistant_message", "hi")});
  f.connect();
  const domain::TolmSnapshot snapshot = f.run(f.bridge->bootstrap());
  ASSERT_EQ(snapshot.agents.size(), 2u);
  EXPECT_EQ(snapshot.agents[0].id, "a1");
  ASSERT_EQ(snapshot.messages.size(), 2u);
  EXPECT_EQ(snapshot.messages[0].agentID, "a1");

  const std::vector<Json> lists = f.daemon.sessionRequests("fetch_agents_request");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0]["subscribe"]["subscriptionId"], lists[0]["requestId"]);
  const std::vector<Json> tails = f.daemon.sessionRequests("fetch_agent_timeline_request");
  ASSERT_EQ(tails.size(), 2u);
  EXPECT_EQ(tails[0]["direction"], "tail");
  EXPECT_EQ(tails[0]["limit"], 50);
}

TEST(PaseoBridgeRequests, AnAgentWhoseTailNeverComesCostsOneRequestTimeout) {
  BridgeFixture f;
  f.daemon.setAgents({dm::agent("a1"), dm::agent("a2")});
  f.daemon.respond("fetch_agent_timeline_request", [](const Json& request) -> std::vector<Json> {
    if (request["agentId"] == "a1") return {};  // hung
    return {timelineReply(request, "e2", {dm::textEntry(1, "user_message", "hello")})};
  });
  f.connect();
  auto bootstrap = f.start(f.bridge->bootstrap());
  ASSERT_TRUE(f.awaitRequests("fetch_agent_timeline_request", 1));
  f.clock->advance(PaseoBridge::nonCreateSessionTimeout - 1ms);
  f.pump();
  EXPECT_FALSE(bootstrap.isDone());
  f.clock->advance(1ms);
  ASSERT_TRUE(f.runUntil([&] { return bootstrap.isDone(); }));
  const domain::TolmSnapshot snapshot = support::testing::finishedValue(f.ioc, bootstrap);
  EXPECT_EQ(snapshot.agents.size(), 2u);
  ASSERT_EQ(snapshot.messages.size(), 1u);
  EXPECT_EQ(snapshot.messages[0].agentID, "a2");
}

TEST(PaseoBridgeRequests, ARawPayloadIsAnsweredByTheReplyWithItsRequestId) {
  BridgeFixture f;
  f.daemon.respond("fetch_workspaces_request", [](const Json& request) -> std::vector<Json> {
    return {workspacesReply(request)};
  });
  f.connect();
  const Json reply = f.run(f.bridge->sendSessionPayload(workspacesRequest("w1")));
  EXPECT_EQ(reply["requestId"], "w1");
  EXPECT_TRUE(reply["workspaces"].is_array());
}

TEST(PaseoBridgeRequests, ADuplicatedReplySettlesTheRequestOnce) {
  BridgeFixture f;
  f.daemon.respond("fetch_workspaces_request", [](const Json& request) -> std::vector<Json> {
    return {workspacesReply(request, 1), workspacesReply(request, 2)};
  });
  f.connect();
  EXPECT_EQ(f.run(f.bridge->sendSessionPayload(workspacesRequest("w1")))["marker"], 1);
  // The stray duplicate finds no waiter and is dropped; the next request gets its own reply.
  f.daemon.respond("fetch_workspaces_request", [](const Json& request) -> std::vector<Json> {
    return {workspacesReply(request, 3)};
  });
  EXPECT_EQ(f.run(f.bridge->sendSessionPayload(workspacesRequest("w2")))["marker"], 3);
}

TEST(PaseoBridgeRequests, AReplyAfterItsTimeoutIsIgnored) {
  BridgeFixture f;
  std::vector<Json> late;
  f.daemon.respond("fetch_workspaces_request", [&](const Json& request) -> std::vector<Json> {
    late.push_back(workspacesReply(request));
    return {};
  });
  f.connect();
  auto waiting = f.start(f.bridge->sendSessionPayload(workspacesRequest("w1")));
  ASSERT_TRUE(f.awaitRequests("fetch_workspaces_request", 1));
  f.clock->advance(PaseoBridge::nonCreateSessionTimeout);
  ASSERT_TRUE(f.runUntil([&] { return waiting.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(waiting), PaseoBridgeError::rpcFailure));

  f.daemon.push(late.at(0));
  f.daemon.respond("fetch_workspaces_request", [](const Json& request) -> std::vector<Json> {
    return {workspacesReply(request, 7)};
  });
  EXPECT_EQ(f.run(f.bridge->sendSessionPayload(workspacesRequest("w2")))["marker"], 7);
}

TEST(PaseoBridgeRequests, ASecondWaitForAnIdInFlightIsRefused) {
  BridgeFixture f;
  f.daemon.respond("fetch_workspaces_request", [](const Json&) -> std::vector<Json> { return {}; });
  f.connect();
  auto first = f.start(f.bridge->sendSessionPayload(workspacesRequest("w1")));
  f.pump();
  auto second = f.start(f.bridge->sendSessionPayload(workspacesRequest("w1")));
  ASSERT_TRUE(f.runUntil([&] { return second.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(second), PaseoBridgeError::unsupportedPayload));
  EXPECT_FALSE(first.isDone());
}

TEST(PaseoBridgeRequests, AtMostTwoHundredFiftySixRawPayloadsWait) {
  BridgeFixture f;
  f.daemon.respond("fetch_workspaces_request", [](const Json&) -> std::vector<Json> { return {}; });
  f.connect();
  std::vector<support::TaskHandle<Json>> waiting;
  for (std::size_t i = 0; i < PaseoBridge::kMaxPendingRequests; ++i) {
    waiting.push_back(f.start(f.bridge->sendSessionPayload(workspacesRequest("w" + std::to_string(i)))));
  }
  ASSERT_TRUE(f.awaitRequests("fetch_workspaces_request", PaseoBridge::kMaxPendingRequests));
  auto refused = f.start(f.bridge->sendSessionPayload(workspacesRequest("one-more")));
  ASSERT_TRUE(f.runUntil([&] { return refused.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(refused), PaseoBridgeError::unsupportedPayload));
  for (const auto& handle : waiting) EXPECT_FALSE(handle.isDone());

  f.clock->advance(PaseoBridge::nonCreateSessionTimeout);
  ASSERT_TRUE(f.runUntil([&] {
    return std::all_of(waiting.begin(), waiting.end(), [](const auto& handle) { return handle.isDone(); });
  }));
}

TEST(PaseoBridgeRequests, ACallerThatGivesUpEndsItsWaitAndFreesItsId) {
  BridgeFixture f;
  f.daemon.respond("fetch_workspaces_request", [](const Json&) -> std::vector<Json> { return {}; });
  f.connect();
  auto waiting = f.start(f.bridge->sendSessionPayload(workspacesRequest("w1")));
  ASSERT_TRUE(f.awaitRequests("fetch_workspaces_request", 1));
  waiting.cancel();
  ASSERT_TRUE(f.runUntil([&] { return waiting.isDone(); }));
  EXPECT_TRUE(support::testing::endedByCancellation(f.ioc, waiting));

  f.daemon.respond("fetch_workspaces_request", [](const Json& request) -> std::vector<Json> {
    return {workspacesReply(request, 5)};
  });
  EXPECT_EQ(f.run(f.bridge->sendSessionPayload(workspacesRequest("w1")))["marker"], 5);
}

TEST(PaseoBridgeRequests, ALostLinkFailsTheWaitingPayloads) {
  BridgeFixture f;
  f.daemon.respond("fetch_workspaces_request", [](const Json&) -> std::vector<Json> { return {}; });
  f.connect();
  auto waiting = f.start(f.bridge->sendSessionPayload(workspacesRequest("w1")));
  ASSERT_TRUE(f.awaitRequests("fetch_workspaces_request", 1));
  f.daemon.dropLinks();
  ASSERT_TRUE(f.runUntil([&] { return waiting.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(waiting), PaseoBridgeError::notConnected));
}

TEST(PaseoBridgeRequests, AnErrorReplyFailsItsRequest) {
  BridgeFixture f;
  f.daemon.respond("fetch_workspaces_request", [](const Json& request) -> std::vector<Json> {
    return {Json{{"type", "rpc_error"},
                 {"payload", {{"requestId", request["requestId"]}, {"message", "no such thing"}}}}};
  });
  f.connect();
  auto waiting = f.start(f.bridge->sendSessionPayload(workspacesRequest("w1")));
  ASSERT_TRUE(f.runUntil([&] { return waiting.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(waiting), PaseoBridgeError::rpcFailure));
}

TEST(PaseoBridgeRequests, FramesLostToAFullBufferAreAnsweredWithAResync) {
  BridgeFixture f;
  domain::SyncBudgetPolicy budget = domain::SyncBudgetPolicy::production;
  budget.maxBufferedFrames = 1;
  f.remake(budget);
  f.connect();
  Collected events = collect(f);
  for (std::int64_t seq = 1; seq <= 300; ++seq) {
    f.daemon.push(dm::assistantStream("a1", "e1", seq, "m" + std::to_string(seq), "text"));
  }
  ASSERT_TRUE(f.runUntil([&] { return f.bridge->droppedFrameCount() > 0 && events.count<se::ResyncRequired>() > 0; }));
}

}  // namespace paseo_bridge_requests_test
}  // namespace varn::paseo
