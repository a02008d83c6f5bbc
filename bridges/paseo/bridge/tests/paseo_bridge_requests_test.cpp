/*
 * Exercises how the bridge sends requests to the daemon and settles them: the bootstrap, raw
 * session payloads and typed timeline reads. Replies are matched to waiting callers by request id.
 * The scripted handlers answer, answer twice or return an empty list, which leaves the request
 * waiting. The tests then advance the manual clock, cancel the caller, drop the link or release
 * the bridge, and look at how each wait ends and whether its place is free again. Two tests turn
 * to lost frames and events, which lead to a request to resync.
 */
#include <gtest/gtest.h>

#include "bridges/paseo/bridge/tests/bridge_test_support.h"
#include "bridges/paseo/wire/paseo_errors.h"

namespace varn::paseo {
namespace paseo_bridge_requests_test {

using namespace bridge_test_support;
using domain::ConnectionState;
namespace se = domain::sync_event;

// The test picks the request id, so it can reuse one on purpose or tell several waiting requests
// apart.
Json workspacesRequest(const std::string& requestId) {
  return Json{{"type", "fetch_workspaces_request"}, {"requestId", requestId}};
}

// The marker travels back to the caller inside the payload and shows which of several replies
// settled the request.
Json workspacesReply(const Json& request, int marker = 0) {
  return Json{{"type", "fetch_workspaces_response"},
              {"payload", {{"requestId", request["requestId"]}, {"workspaces", Json::array()}, {"marker", marker}}}};
}

// The ids are copied from the request so that the page fits it, and the flags describe a plain
// page with nothing before or after it.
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
  // Both messages come from a1. No timeline was set for a2, yet its tail is asked for as well,
  // which makes the two requests counted below.
  ASSERT_EQ(snapshot.messages.size(), 2u);
  EXPECT_EQ(snapshot.messages[0].agentID, "a1");

  const std::vector<Json> lists = f.daemon.sessionRequests("fetch_agents_request");
  ASSERT_EQ(lists.size(), 1u);
  // The request for the list also opens a subscription, under the same id as the request itself.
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
    // Only the tail of a1 hangs; a2 is answered, so its message has to survive the failure of the
    // other.
    if (request["agentId"] == "a1") return {};  // hung
    return {timelineReply(request, "e2", {dm::textEntry(1, "user_message", "hello")})};
  });
  f.connect();
  auto bootstrap = f.start(f.bridge->bootstrap());
  ASSERT_TRUE(f.awaitRequests("fetch_agent_timeline_request", 1));
  // One millisecond short of the timeout the bootstrap must still be waiting; the last millisecond
  // ends it. One timeout is enough, however the tails are fetched.
  f.clock->advance(PaseoBridge::nonCreateSessionTimeout - 1ms);
  f.pump();
  EXPECT_FALSE(bootstrap.isDone());
  f.clock->advance(1ms);
  ASSERT_TRUE(f.runUntil([&] { return bootstrap.isDone(); }));
  const domain::TolmSnapshot snapshot = support::testing::finishedValue(f.ioc, bootstrap);
  // The agent without a tail stays in the snapshot. The timeout costs it its messages and nothing
  // else.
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
  // The caller gets the payload and not the envelope around it, so requestId is found at the top
  // level.
  const Json reply = f.run(f.bridge->sendSessionPayload(workspacesRequest("w1")));
  EXPECT_EQ(reply["requestId"], "w1");
  EXPECT_TRUE(reply["workspaces"].is_array());
}

TEST(PaseoBridgeRequests, ADuplicatedReplySettlesTheRequestOnce) {
  BridgeFixture f;
  f.daemon.respond("fetch_workspaces_request", [](const Json& request) -> std::vector<Json> {
    // Both replies carry the same id and leave together. The first, with marker 1, settles the
    // request.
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
    // The reply is built from the real request and put aside, so that it can arrive with the right
    // id after the wait has ended.
    late.push_back(workspacesReply(request));
    return {};
  });
  f.connect();
  auto waiting = f.start(f.bridge->sendSessionPayload(workspacesRequest("w1")));
  ASSERT_TRUE(f.awaitRequests("fetch_workspaces_request", 1));
  f.clock->advance(PaseoBridge::nonCreateSessionTimeout);
  ASSERT_TRUE(f.runUntil([&] { return waiting.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(waiting), PaseoBridgeError::rpcFailure));

  // Pushed ahead of the next request, so it reaches the bridge first. The marker of 7 shows that
  // w2 was settled by its own reply and not by this one, whose marker is 0.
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
  // Lets the first request take the id w1 before the second asks for it.
  f.pump();
  auto second = f.start(f.bridge->sendSessionPayload(workspacesRequest("w1")));
  ASSERT_TRUE(f.runUntil([&] { return second.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(second), PaseoBridgeError::unsupportedPayload));
  // The refusal falls on the newcomer; the request already waiting under the id is left alone.
  EXPECT_FALSE(first.isDone());
}

TEST(PaseoBridgeRequests, AtMostTwoHundredFiftySixRawPayloadsWait) {
  BridgeFixture f;
  f.daemon.respond("fetch_workspaces_request", [](const Json&) -> std::vector<Json> { return {}; });
  f.connect();
  std::vector<support::TaskHandle<Json>> waiting;
  for (std::size_t i = 0; i < PaseoBridge::kMaxPendingRequests; ++i) {
    // Each payload has its own id, so the refusal below can come only from the number waiting and
    // not from an id already in use.
    waiting.push_back(f.start(f.bridge->sendSessionPayload(workspacesRequest("w" + std::to_string(i)))));
  }
  ASSERT_TRUE(f.awaitRequests("fetch_workspaces_request", PaseoBridge::kMaxPendingRequests));
  auto refused = f.start(f.bridge->sendSessionPayload(workspacesRequest("one-more")));
  ASSERT_TRUE(f.runUntil([&] { return refused.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(refused), PaseoBridgeError::unsupportedPayload));
  for (const auto& handle : waiting) EXPECT_FALSE(handle.isDone());

  // Lets all the waits run out together, which also shows that each of them ends at its timeout.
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

  // The same id is used again below. A second wait for an id in flight is refused, so a reply here
  // proves that the cancelled wait is gone.
  f.daemon.respond("fetch_workspaces_request", [](const Json& request) -> std::vector<Json> {
    return {workspacesReply(request, 5)};
  });
  EXPECT_EQ(f.run(f.bridge->sendSessionPayload(workspacesRequest("w1")))["marker"], 5);
}

TEST(PaseoBridgeRequests, ACallerAlreadyCancelledSendsNothing) {
  BridgeFixture f;
  f.connect();
  // A task that swallows its cancellation and goes on. It therefore calls the bridge when it is
  // already cancelled, a state that cancelling from outside during the call would not produce.
  auto late = f.start([bridge = f.bridge, clock = f.clock]() -> Task<Json> {
    try {
      co_await clock->sleep(std::chrono::hours(1));
    } catch (const std::exception&) {
      // cancelled: it goes on to ask the daemon all the same
    }
    co_return co_await bridge->sendSessionPayload(workspacesRequest("w1"));
  });
  // The task has to be asleep before it is cancelled. The clock is not advanced, so the hour
  // cannot end by itself.
  f.pump();
  late.cancel();
  ASSERT_TRUE(f.runUntil([&] { return late.isDone(); }));
  EXPECT_TRUE(support::testing::endedByCancellation(f.ioc, late));
  // A request sent after it arrives after anything it sent.
  f.daemon.respond("fetch_workspaces_request", [](const Json& request) -> std::vector<Json> {
    return {workspacesReply(request)};
  });
  f.run(f.bridge->sendSessionPayload(workspacesRequest("w2")));
  const std::vector<Json> sent = f.daemon.sessionRequests("fetch_workspaces_request");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["requestId"], "w2");
}

TEST(PaseoBridgeRequests, ALostLinkFailsTheWaitingPayloads) {
  BridgeFixture f;
  f.daemon.respond("fetch_workspaces_request", [](const Json&) -> std::vector<Json> { return {}; });
  f.connect();
  auto waiting = f.start(f.bridge->sendSessionPayload(workspacesRequest("w1")));
  ASSERT_TRUE(f.awaitRequests("fetch_workspaces_request", 1));
  // The clock stands still, so the wait ends because of the link and not its timeout; the error
  // differs as well, since a timeout gives rpcFailure.
  f.daemon.dropLinks();
  ASSERT_TRUE(f.runUntil([&] { return waiting.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(waiting), PaseoBridgeError::notConnected));
}

TEST(PaseoBridgeRequests, AnErrorReplyFailsItsRequest) {
  BridgeFixture f;
  f.daemon.respond("fetch_workspaces_request", [](const Json& request) -> std::vector<Json> {
    // The error carries the id of the request, which is how it finds its waiter. The caller sees
    // the same kind of failure as after a timeout.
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
  // The budget belongs to the bridge, so a new one is made with it before connecting.
  f.remake(budget);
  f.connect();
  Collected events = collect(f);
  // 300 frames against room for one: pushed without a pause, they overrun the buffer.
  for (std::int64_t seq = 1; seq <= 300; ++seq) {
    f.daemon.push(dm::assistantStream("a1", "e1", seq, "m" + std::to_string(seq), "text"));
  }
  // The loss has to show twice, in the bridge's own count and as an event that tells subscribers
  // to resync.
  ASSERT_TRUE(f.runUntil([&] { return f.bridge->droppedFrameCount() > 0 && events.count<se::ResyncRequired>() > 0; }));
}

TEST(PaseoBridgeRequests, AtMostTwoHundredFiftySixTypedRequestsWaitAndOneGivenUpFreesItsPlace) {
  BridgeFixture f;
  f.daemon.respond("fetch_agent_timeline_request", [](const Json&) -> std::vector<Json> { return {}; });
  // The bootstrap further down starts with this request, and leaving it unanswered keeps the
  // bootstrap waiting until it is cancelled.
  f.daemon.respond("fetch_agents_request", [](const Json&) -> std::vector<Json> { return {}; });
  f.connect();
  const std::shared_ptr<PaseoSyncState> state = f.bridge->syncState();
  const auto read = [&](const std::string& agent) {
    return f.start(f.bridge->fetchTimeline(agent, std::nullopt, 10, std::nullopt));
  };
  std::vector<support::TaskHandle<PaseoTimelinePage>> waiting;
  for (std::size_t i = 0; i < PaseoBridge::kMaxPendingRequests; ++i) waiting.push_back(read("a" + std::to_string(i)));
  ASSERT_TRUE(f.awaitRequests("fetch_agent_timeline_request", PaseoBridge::kMaxPendingRequests));
  EXPECT_EQ(f.run(state->pendingRequestCount()), PaseoBridge::kMaxPendingRequests);
  auto refused = read("one-more");
  ASSERT_TRUE(f.runUntil([&] { return refused.isDone(); }));
  const std::exception_ptr failure = f.failure(refused);
  EXPECT_TRUE(failedWith(failure, PaseoBridgeError::unsupportedPayload));
  // The same error code also stands for a duplicate id, so the detail is what names the full
  // table.
  EXPECT_EQ(detailOf(failure), "request capacity");

  // A caller that gives up ends its wait at once; its waiter goes, and so
  // does its place.
  waiting[0].cancel();
  ASSERT_TRUE(f.runUntil([&] { return waiting[0].isDone(); }));
  EXPECT_TRUE(support::testing::endedByCancellation(f.ioc, waiting[0]));
  // From 256 the count falls to 255. The bootstrap is then started and given up, which must bring
  // it back to 255, and that leaves room for one more read.
  ASSERT_TRUE(f.runUntil([&] { return f.run(state->pendingRequestCount()) == PaseoBridge::kMaxPendingRequests - 1; }));
  auto boot = f.start(f.bridge->bootstrap());
  ASSERT_TRUE(f.awaitRequests("fetch_agents_request", 1));
  boot.cancel();
  ASSERT_TRUE(f.runUntil([&] { return boot.isDone(); }));
  EXPECT_TRUE(support::testing::endedByCancellation(f.ioc, boot));
  ASSERT_TRUE(f.runUntil([&] { return f.run(state->pendingRequestCount()) == PaseoBridge::kMaxPendingRequests - 1; }));
  auto admitted = read("again");
  // The first 256 reads and this one make 257 requests. The refused read is not among them, so it
  // was turned away before anything was sent.
  ASSERT_TRUE(f.awaitRequests("fetch_agent_timeline_request", PaseoBridge::kMaxPendingRequests + 1));
  EXPECT_FALSE(admitted.isDone());
  // Starts at 1 because the first read was cancelled above. The others must not be disturbed by
  // all the coming and going.
  for (std::size_t i = 1; i < waiting.size(); ++i) EXPECT_FALSE(waiting[i].isDone());
}

// The bridge's owner lets it go while requests of both kinds wait (their
// callers hold no reference to it): each fails at once with notConnected.
TEST(PaseoBridgeRequests, ReleasingTheBridgeFailsEveryRequestStillWaiting) {
  BridgeFixture f;
  f.daemon.respond("fetch_agent_timeline_request", [](const Json&) -> std::vector<Json> { return {}; });
  f.daemon.respond("fetch_workspaces_request", [](const Json&) -> std::vector<Json> { return {}; });
  f.connect();
  // Taken while the bridge is alive, to be used after it is gone.
  const PaseoThreadCreation::Configuration channels = f.bridge->threadCreationConfiguration();
  auto typed = f.start(f.bridge->fetchTimeline("a1", std::nullopt, 10, std::nullopt));
  auto raw = f.start(f.bridge->sendSessionPayload(workspacesRequest("w1")));
  ASSERT_TRUE(f.awaitRequests("fetch_agent_timeline_request", 1));
  ASSERT_TRUE(f.awaitRequests("fetch_workspaces_request", 1));
  const std::weak_ptr<PaseoBridge> released = f.bridge;
  f.bridge.reset();
  // Nobody but the fixture held the bridge strongly, although two calls are waiting. If a waiting
  // call kept it alive, releasing it would end nothing.
  ASSERT_TRUE(released.expired());
  ASSERT_TRUE(f.runUntil([&] { return typed.isDone() && raw.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(typed), PaseoBridgeError::notConnected));
  EXPECT_TRUE(failedWith(f.failure(raw), PaseoBridgeError::notConnected));
  // Thread creation's channels hold the bridge weakly: once it is gone they fail.
  auto late = f.start(channels.daemonRPC(workspacesRequest("w2")));
  ASSERT_TRUE(f.runUntil([&] { return late.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(late), PaseoBridgeError::notConnected));
}

// One agent update that adds more pending permissions than a subscriber's
// buffer holds events: a subscriber that reads nothing meanwhile loses the
// oldest and finds a request to resync at the end of what it kept.
TEST(PaseoBridgeRequests, ASubscriberAWholeBufferBehindIsAskedToResync) {
  BridgeFixture f;
  f.connect();
  // Subscribed before the update is sent and not read until it has been handled, so its buffer has
  // to take the whole burst.
  auto idle = std::make_shared<support::AsyncStream<domain::SyncEvent>>(f.bridge->events());
  Json agent = dm::agent("a1");
  agent["pendingPermissions"] = Json::array();
  // For a buffer of N events this gives N / 2 + 8 permissions and so N + 16 events, 16 more than
  // there is room for.
  const std::size_t count = PaseoBridge::kSubscriberBuffer / 2 + 8;  // two events each
  for (std::size_t i = 0; i < count; ++i) {
    agent["pendingPermissions"].push_back(
        Json{{"id", "q" + std::to_string(i)}, {"name", "DodivBash"}, {"kind", "tool"}, {"provider", "dodiv"}});
  }
  f.daemon.push(Json{{"type", "agent_update"}, {"payload", {{"kind", "upsert"}, {"agent", agent}}}});
  const std::shared_ptr<PaseoSyncState> state = f.bridge->syncState();
  const std::string last = "q" + std::to_string(count - 1);
  // Waits on the bridge's state for the last permission. Waiting on the stream would read from it
  // and make the room that the test must not have.
  ASSERT_TRUE(f.runUntil([&] { return f.run(state->permission(last)).has_value(); }));
  auto kept = std::make_shared<std::vector<domain::SyncEvent>>();
  auto reader = f.start([idle, kept]() -> Task<void> {
    // Stops after exactly one buffer of events, because the stream stays open and one more read
    // could wait without end.
    while (kept->size() < PaseoBridge::kSubscriberBuffer) {
      std::optional<domain::SyncEvent> event = co_await idle->next();
      if (!event) co_return;
      kept->push_back(std::move(*event));
    }
  });
  ASSERT_TRUE(f.runUntil([&] { return reader.isDone(); }));
  ASSERT_EQ(kept->size(), PaseoBridge::kSubscriberBuffer);
  EXPECT_NE(kept->back().as<se::ResyncRequired>(), nullptr);
  // The first of the permissions' events were dropped.
  EXPECT_EQ(std::count_if(kept->begin(), kept->end(), [](const domain::SyncEvent& e) {
              const auto* added = e.as<se::PermissionAdded>();
              return added && added->request.id == "q0";
            }),
            0);
}

}  // namespace paseo_bridge_requests_test
}  // namespace varn::paseo
