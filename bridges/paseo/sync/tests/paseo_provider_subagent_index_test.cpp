/*
 * Exercises an index that joins subagent reports to the transcript message of the tool call that
 * spawned them, whichever side arrives first. Messages enter through bind, which returns them with
 * the known children attached, while reports enter through observe, which returns an updated
 * message event for calls already bound. The later tests cover the size limits and the per-agent
 * lookups, which expire as the manual clock advances.
 */
#include "bridges/paseo/sync/paseo_provider_subagent_index.h"

#include <gtest/gtest.h>

namespace varn::paseo {
namespace paseo_provider_subagent_index_test {

using domain::ChatMessage;
using domain::SubagentRef;
namespace se = domain::sync_event;

// Two calls with the same callID share a message id and differ in their coordinate, so the second
// one acts as an older or newer revision of the same message.
ChatMessage toolMessage(std::string callID, std::int64_t version, std::string agent = "a") {
  ChatMessage message;
  message.id = "tool-" + callID;
  message.agentID = std::move(agent);
  message.parts = {domain::MessagePart::toolCall(domain::ToolCallPart(callID, "agent", "agent", "", std::nullopt,
                                                                      domain::ToolCallState::running, std::nullopt,
                                                                      std::nullopt, std::nullopt, std::nullopt))};
  message.position = domain::TranscriptCoordinate{"e", version};
  message.version = domain::TranscriptCoordinate{"e", version};
  return message;
}

ProviderSubagent report(std::string callID, std::string id, std::string name = "Scout", std::string agent = "a") {
  SubagentRef ref;
  ref.id = std::move(id);
  ref.displayName = std::move(name);
  ref.nameSource = SubagentRef::NameSource::nickname;
  return ProviderSubagent{std::move(agent), std::move(callID), std::move(ref)};
}

// The message must hold a single tool call. A child list that is absent counts as zero.
std::size_t children(const ChatMessage& message) {
  const auto& spawned = message.singleToolCall()->spawnedSubagents();
  return spawned ? spawned->size() : 0;
}

TEST(PaseoProviderSubagentIndex, BindsReportsToToolMessages) {
  support::ManualClock clock;
  PaseoProviderSubagentIndex index(clock);
  ChatMessage text;
  text.parts = {domain::MessagePart::text("x")};
  EXPECT_EQ(index.bind(text), text);
  ChatMessage unpositioned = toolMessage("c0", 1);
  // A tool message without a position is not recorded as a spawn.
  unpositioned.position.reset();
  index.bind(unpositioned);
  EXPECT_EQ(index.spawnCount(), 0u);

  EXPECT_TRUE(index.observe({report("c1", "s1")}, true).empty());  // unbound yet
  // The earlier report was held while c1 had no message, so the first bind already returns s1.
  EXPECT_EQ(children(index.bind(toolMessage("c1", 5))), 1u);
  EXPECT_TRUE(index.observe({report("c2", "s9")}, false).empty());  // a list reply for an unbound call

  // Two reports for one call yield one event, whose message carries s1 from before plus s2 and s3.
  const auto events = index.observe({report("c1", "s2"), report("c1", "s3")}, true);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(children(events.front().as<se::MessageAppended>()->message), 3u);
  EXPECT_TRUE(index.observe({report("c1", "s2")}, true).empty());  // nothing new

  // An older revision is answered with the children but not stored.
  EXPECT_EQ(children(index.bind(toolMessage("c1", 3))), 3u);
  // The next event still builds on version 5, which shows that binding version 3 did not replace
  // the stored message.
  const auto latest = index.observe({report("c1", "s4")}, true);
  EXPECT_EQ(latest.front().as<se::MessageAppended>()->message.version->value, 5);
}

TEST(PaseoProviderSubagentIndex, BoundsChildrenAndSpawns) {
  support::ManualClock clock;
  PaseoProviderSubagentIndex index(clock);
  index.bind(toolMessage("c", 1));
  std::vector<ProviderSubagent> many;
  // s0 to s64 is one report more than the 64 children a call keeps.
  for (int i = 0; i < 65; ++i) many.push_back(report("c", "s" + std::to_string(i)));
  const auto events = index.observe(many, false);
  EXPECT_EQ(children(events.front().as<se::MessageAppended>()->message), 64u);

  // Together with "c" this binds 601 calls, so early ones such as k0 give way to later ones such
  // as k599.
  for (int i = 0; i < 600; ++i) index.bind(toolMessage("k" + std::to_string(i), 1));
  EXPECT_EQ(index.spawnCount(), PaseoProviderSubagentIndex::kMaxSpawns);
  EXPECT_TRUE(index.observe({report("k0", "x")}, false).empty());  // evicted long ago
  EXPECT_FALSE(index.observe({report("k599", "x")}, false).empty());
}

TEST(PaseoProviderSubagentIndex, LookupsPerAgent) {
  support::ManualClock clock;
  PaseoProviderSubagentIndex index(clock);
  const auto id = index.beginLookup("a", 1);
  ASSERT_TRUE(id);
  EXPECT_FALSE(index.beginLookup("a", 1));
  // A wrong or missing number is refused without using up the id, so the matching accept below
  // still succeeds.
  EXPECT_FALSE(index.acceptLookup("a", *id, 2));
  EXPECT_FALSE(index.acceptLookup("a", *id, std::nullopt));
  EXPECT_TRUE(index.acceptLookup("a", *id, 1));
  const auto late = index.beginLookup("a", 1);
  clock.advance(std::chrono::seconds(3));
  EXPECT_FALSE(index.acceptLookup("a", *late, 1));
  EXPECT_TRUE(index.beginLookup("a", 1));  // the late one was removed
  // These 63 lookups and the pending one for "a" make 64, and one more agent is refused.
  for (int i = 0; i < 63; ++i) ASSERT_TRUE(index.beginLookup("b" + std::to_string(i), 1));
  EXPECT_FALSE(index.beginLookup("c", 1));

  index.bind(toolMessage("bound", 1));
  index.observe({report("unbound", "s")}, true);
  // Disconnecting keeps the bound spawn but drops pending lookups, so "c", refused above, can now
  // begin.
  index.disconnected();
  EXPECT_EQ(index.spawnCount(), 1u);
  EXPECT_TRUE(index.beginLookup("c", 1));
  index.retire("a");
  EXPECT_EQ(index.spawnCount(), 0u);
}

}  // namespace paseo_provider_subagent_index_test
}  // namespace varn::paseo
