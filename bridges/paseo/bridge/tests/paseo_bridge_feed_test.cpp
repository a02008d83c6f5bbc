#include <gtest/gtest.h>

#include "bridges/paseo/bridge/tests/bridge_test_support.h"
#include "bridges/paseo/wire/paseo_errors.h"
#include "domain/history_page.h"
#include "support/bytes.h"

namespace varn::paseo {
namespace paseo_bridge_feed_test {

using namespace bridge_test_support;
namespace se = domain::sync_event;

Json timelinePage(const Json& request, const std::string& epoch, std::vector<Json> entries, bool hasOlder) {
  Json payload{{"requestId", request["requestId"]}, {"agentId", request["agentId"]}, {"epoch", epoch},
               {"gap", false},                      {"staleCursor", false},          {"reset", false},
               {"hasNewer", false},                 {"hasOlder", hasOlder},          {"entries", entries}};
  if (!entries.empty()) {
    payload["startCursor"] = {{"epoch", epoch}, {"seq", entries.front()["seqStart"]}};
    payload["endCursor"] = {{"epoch", epoch}, {"seq", entries.back()["seqEnd"]}};
  }
  return Json{{"type", "fetch_agent_timeline_response"}, {"payload", payload}};
}

TEST(PaseoBridgeFeed, AnOlderPageIsReadBeforeTheCursor) {
  BridgeFixture f;
  std::string epoch = "e1";
  f.daemon.respond("fetch_agent_timeline_request", [&](const Json& request) -> std::vector<Json> {
    return {timelinePage(request, epoch, {dm::textEntry(1, "user_message", "one"), dm::textEntry(2, "assistant_message", "two")},
                         false)};
  });
  f.connect();
  domain::HistoryRequest request;
  request.agentID = "a1";
  request.remoteCursor = "e1:3";
  request.limit = 50;
  const domain::HistoryPage page = f.run(f.bridge->history(request));
  EXPECT_EQ(page.messages.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<domain::availability::Exhausted>(page.availability));
  const Json sent = f.daemon.sessionRequests("fetch_agent_timeline_request").at(0);
  EXPECT_EQ(sent["direction"], "before");
  EXPECT_EQ(sent["cursor"], (Json{{"epoch", "e1"}, {"seq", 3}}));

  // The daemon moved to another epoch: the cursor is no longer valid.
  epoch = "e2";
  const domain::HistoryPage stale = f.run(f.bridge->history(request));
  EXPECT_EQ(stale.issue, domain::TranscriptSyncError::invalidCursor);
  EXPECT_TRUE(stale.messages.empty());
}

TEST(PaseoBridgeFeed, AProjectChangeRereadsTheAgentListOnce) {
  BridgeFixture f;
  f.daemon.setAgents({dm::agent("a1")});
  int changes = 0;
  f.bridge->setOnProjectCatalogChanged([&](PaseoBridge::IsCurrent isCurrent) { changes += isCurrent() ? 1 : 0; });
  f.connect();
  f.daemon.push(Json{{"type", "project.update"}, {"payload", Json::object()}});
  f.daemon.push(Json{{"type", "project.update"}, {"payload", Json::object()}});
  ASSERT_TRUE(f.runUntil([&] { return changes == 2 && f.clock->pendingSleepers() > 0; }));
  EXPECT_TRUE(f.daemon.sessionRequests("fetch_agents_request").empty());
  f.clock->advance(std::chrono::milliseconds(800));
  ASSERT_TRUE(f.awaitRequests("fetch_agents_request", 1));
  f.runUntil([] { return true; });
  EXPECT_EQ(f.daemon.sessionRequests("fetch_agents_request").size(), 1u);
}

struct NoSource final : PaseoReplaySourcing {};

TEST(PaseoBridgeFeed, AReplayFeedsTheSyncStateAndRefusesWrites) {
  BridgeFixture f;
  auto replay = PaseoBridge::makeReplay(paseoHost("ws://127.0.0.1:1/ws"), std::make_shared<NoSource>(),
                                        PaseoBridgeEnvironment{f.ioc.get_executor(), f.clock, nullptr});
  f.run(replay->connect());
  EXPECT_EQ(replay->state(), domain::ConnectionState::online);
  auto events = std::make_shared<std::vector<domain::SyncEvent>>();
  auto collector = f.start([stream = std::make_shared<support::AsyncStream<domain::SyncEvent>>(replay->events()),
                            events]() -> Task<void> {
    while (auto event = co_await stream->next()) events->push_back(std::move(*event));
  });
  f.pump();
  PaseoReplayEnvelope envelope;
  envelope.connectionEpoch = 1;
  envelope.kind = "session";
  const std::string text = Json{{"type", "session"}, {"message", dm::assistantStream("a1", "e1", 4, "m1", "replayed")}}.dump();
  envelope.payload = support::Bytes(text.begin(), text.end());
  f.run(replay->ingestReplay(envelope));
  ASSERT_TRUE(f.runUntil([&] {
    return std::any_of(events->begin(), events->end(), [](const domain::SyncEvent& e) { return e.as<se::Record>() != nullptr; });
  }));
  auto refused = f.start(replay->sendSessionPayload(Json{{"type", "create_agent_request"}, {"requestId", "r1"}}));
  ASSERT_TRUE(f.runUntil([&] { return refused.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(refused), PaseoBridgeError::replayReadOnly));
  auto interrupt = f.start(replay->send(domain::InterruptCommand{"a1"}));
  ASSERT_TRUE(f.runUntil([&] { return interrupt.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(interrupt), PaseoBridgeError::replayReadOnly));
  collector.cancel();
  f.pump();
}

}  // namespace paseo_bridge_feed_test
}  // namespace varn::paseo
