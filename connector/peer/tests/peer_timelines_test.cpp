// Timelines and conversation reads of the peer path: the head of a
// conversation from the Paseo tunnel's store on the fake host, the history
// replacements merged into it, older pages through the engine's history
// source, and the Dodiv and fork-context reads that answer nothing (or
// refuse) when the host offers no such source or the agent is unknown.
#include <gtest/gtest.h>

#include "connector/peer/tests/peer_road.h"
#include "domain/step_group.h"
#include "store/tolm_store.h"

namespace peer_timelines_test {

using namespace peer_road;

domain::ChatMessage message(std::string id, std::optional<std::string> position, std::optional<std::string> version) {
  domain::ChatMessage m;
  m.id = std::move(id);
  m.agentID = "claude-agent";
  if (position) m.position = domain::TranscriptCoordinate{*position, 1};
  if (version) m.version = domain::TranscriptCoordinate{*version, 1};
  return m;
}

domain::ChatTurn turn(std::string id, std::optional<std::string> version) {
  domain::ChatTurn t;
  t.id = std::move(id);
  t.agentID = "claude-agent";
  if (version) t.version = domain::TranscriptCoordinate{*version, 1};
  return t;
}

domain::TranscriptHistoryReplacement marker(std::string retired) {
  return domain::TranscriptHistoryReplacement{"claude-agent", std::move(retired), "epoch-N", {}, {}};
}

std::vector<std::string> messageIDs(const domain::ConversationHead& head) {
  std::vector<std::string> ids;
  for (const auto& m : head.messages) ids.push_back(m.id);
  return ids;
}

TEST(PeerTimelines, AReplayRetiresTheMessagesTurnsStepGroupsAndRuntimeOfItsEpochsOnly) {
  domain::ConversationHead head;
  head.messages = {message("a1", "A", std::nullopt), message("b1", "B", "A"), message("a2", std::nullopt, "A"),
                   message("none", std::nullopt, std::nullopt)};
  head.turns = {turn("turn-a", "A"), turn("turn-b", "B"), turn("turn-none", std::nullopt)};
  domain::StepGroup anchored;
  anchored.id = "anchored";
  anchored.anchorMessageID = "a1";
  domain::StepGroup ofTurn;
  ofTurn.id = "of-turn";
  ofTurn.turnID = "turn-a";
  domain::StepGroup kept;
  kept.id = "kept";
  kept.turnID = "turn-b";
  head.stepGroups = std::vector<domain::StepGroup>{anchored, ofTurn, kept};
  head.runtime = domain::ConversationRuntime{"claude-agent", {"turn-a"}};

  domain::ConversationHead merged = head;
  PeerOperations::mergeHistoryReplay(merged, {marker("A")});
  // By position first: "b1" is of epoch B although its version is of A.
  EXPECT_EQ(messageIDs(merged), (std::vector<std::string>{"b1", "none"}));
  ASSERT_EQ(merged.turns.size(), 2U);
  EXPECT_EQ(merged.turns[0].id, "turn-b");
  ASSERT_EQ(merged.stepGroups->size(), 1U);
  EXPECT_EQ(merged.stepGroups->front().id, "kept");
  EXPECT_FALSE(merged.runtime);
  ASSERT_EQ(merged.historyReplacements->size(), 1U);
  EXPECT_EQ(merged.historyReplacements->back().retiredEpoch, "A");

  // A marker the head lists already retires nothing again; the runtime of a
  // turn that stays is kept.
  domain::ConversationHead known = head;
  known.historyReplacements = std::vector<domain::TranscriptHistoryReplacement>{marker("A")};
  known.runtime = domain::ConversationRuntime{"claude-agent", {"turn-b"}};
  domain::ConversationHead again = known;
  PeerOperations::mergeHistoryReplay(again, {marker("A")});
  EXPECT_EQ(messageIDs(again), messageIDs(known));
  EXPECT_EQ(again.turns.size(), 3U);
  EXPECT_EQ(again.stepGroups->size(), 3U);
  EXPECT_TRUE(again.runtime);
  EXPECT_EQ(again.historyReplacements->size(), 1U);
  PeerOperations::mergeHistoryReplay(again, {marker("B")});
  EXPECT_EQ(messageIDs(again), (std::vector<std::string>{"a1", "a2", "none"}));
  EXPECT_FALSE(again.runtime);
  EXPECT_EQ(again.historyReplacements->size(), 2U);
}

TEST(PeerTimelines, TheHeadComesFromThePaseoStoreOnlyWhileThereIsOne) {
  domain::TolmSnapshot initial = snapshotOf({agent("claude-agent", "claude")});
  initial.messages = {message("m1", "E", std::nullopt)};
  PeerRoad road(std::move(initial));
  expectRaises([&] { road.h.run(road.peer().openIrohTimeline("claude-agent", false, false)); },
              domain::TranscriptSyncError::orderUnavailable);

  road.attach();
  peer_engine::PeerEngine::Timeline timeline = road.h.run(road.peer().openIrohTimeline("claude-agent", true, false));
  EXPECT_EQ(messageIDs(timeline.head), std::vector<std::string>{"m1"});
  // The journal holds no replacements: the head is the store's own.
  EXPECT_FALSE(timeline.head.historyReplacements);
  ASSERT_TRUE(timeline.head.agent);
  EXPECT_EQ(timeline.head.agent->id, "claude-agent");
}

TEST(PeerTimelines, OlderPagesComeFromTheEngineHistorySourceAndSubagentsNeedOneThatPagesThem) {
  PeerRoad road;
  domain::HistoryRequest request;
  request.agentID = "claude-agent";
  request.limit = 5;
  expectRaises([&] { road.h.run(road.peer().readIrohHistory(request, std::nullopt)); },
              domain::TranscriptSyncError::orderUnavailable);

  domain::HistoryPage page;
  page.messages = {message("old", "E", std::nullopt)};
  page.availability = domain::availability::Exhausted{};
  road.host->setHistoryPage(page);
  road.h.engine->setHistorySource(Ecosystem::paseo, road.host);
  EXPECT_EQ(road.h.run(road.peer().readIrohHistory(request, std::nullopt)), page);
  // The fake host pages no subagents.
  expectRaises([&] { road.h.run(road.peer().readIrohHistory(request, std::string("claude-agent"))); },
              domain::TranscriptSyncError::orderUnavailable);
}

TEST(PeerTimelines, DodivForkAndRecoveryReadsNeedTheHostsSourcesAndAKnownAgent) {
  PeerRoad road;
  road.attach();
  int reads = 0;
  const std::function<support::Task<int>(domain::PaseoDodivThread)> read =
      [&](domain::PaseoDodivThread) -> support::Task<int> {
    ++reads;
    co_return 7;
  };
  // The fake host offers no Dodiv thread and no fork context.
  EXPECT_FALSE(road.h.run(readIrohDodivTurn<int>(road.peer(), "claude-agent", read)));
  EXPECT_EQ(reads, 0);
  expectRaises([&] { road.h.run(road.peer().readIrohForkContext("claude-agent", {"E", 1})); },
              store::TolmError::controlUnavailable);

  int asked = 0;
  const peer_engine::PeerEngine::ReplacedThreads replaced = [&](support::Uuid) -> support::Task<std::set<support::Uuid>> {
    ++asked;
    co_return std::set<support::Uuid>{};
  };
  road.h.run(road.peer().recoverIrohTimeline("unknown-agent", replaced));
  EXPECT_EQ(asked, 0);
}

}  // namespace peer_timelines_test
