// Home conversations of the peer path: the Paseo directory group of the
// tunnel's store on the fake host, as a snapshot and as a watch, served only
// while the Paseo creation lane is bound and stays the same.
#include <gtest/gtest.h>

#include "connector/model/work_records.h"
#include "connector/peer/tests/peer_road.h"

namespace peer_home_test {

using namespace peer_road;

// A peer road whose Paseo creation lane is bound on request, so a test chooses whether the lane or
// the store comes first. Each bind is a new registration and replaces the one before.
struct HomeRoad {
  void bind() {
    road.h.engine->bindCreation(Ecosystem::paseo, std::make_shared<engine_fakes::IdleCreationSource>(), nullptr,
                                nullptr);
    road.h.poll();
  }
  // Runs the task to its end and turns the catalog refusal into true; any other exception still
  // fails the test.
  template <class Value>
  bool refused(support::Task<Value> task) {
    try {
      (void)road.h.run(std::move(task));
    } catch (const IrohProjectCatalogUnavailable&) {
      return true;
    }
    return false;
  }
  PeerRoad road;
};

domain::ConversationPermissions permissions(std::string agentID, int requests) {
  domain::ConversationPermissions p;
  p.agentID = std::move(agentID);
  // The requests are left blank, since only their number matters to the count.
  p.requests.resize(static_cast<std::size_t>(requests));
  return p;
}

TEST(PeerHome, TheLightGroupCountsPendingRequestsInPlaceOfTheApprovals) {
  domain::ConversationDirectoryGroup group;
  group.ecosystem = "paseo";
  group.agents = {agent("a1", std::nullopt)};
  group.complete = true;
  // Three requests and one make the expected count of 4. "a2" is counted although the group lists
  // only "a1" as an agent.
  group.approvals = std::vector<domain::ConversationPermissions>{permissions("a1", 3), permissions("a2", 1)};
  group.completions = std::vector<domain::ConversationDirectoryCompletion>{{}};
  const domain::ConversationDirectoryGroup light = PeerOperations::lightGroup(group, false);
  EXPECT_EQ(light.pendingApprovalCount, 4);
  EXPECT_FALSE(light.approvals);
  EXPECT_FALSE(light.attention);
  EXPECT_FALSE(light.completions);
  EXPECT_EQ(light.agents.size(), 1U);
  // The watch carries the live completions (none here), never the stored ones.
  EXPECT_EQ(PeerOperations::lightGroup(group, true).completions,
            std::vector<domain::ConversationDirectoryCompletion>{});
  group.approvals.reset();
  // Without approvals the count is absent, not 0, so a reader can tell unknown from none.
  EXPECT_FALSE(PeerOperations::lightGroup(group, false).pendingApprovalCount);
}

TEST(PeerHome, TheSnapshotNeedsTheLaneAndAPaseoStore) {
  HomeRoad r;
  EXPECT_TRUE(r.refused(r.road.peer().readIrohHomeConversations()));  // no lane: at once
  r.bind();
  EXPECT_TRUE(r.refused(r.road.peer().readIrohHomeConversations()));  // no Paseo store
  r.road.attach();
  const domain::ConversationDirectoryGroup group = r.road.h.run(r.road.peer().readIrohHomeConversations());
  EXPECT_EQ(group.ecosystem, "paseo");
  EXPECT_EQ(group.agents.size(), 2U);
  // The snapshot leaves the completions out; the watch below includes them.
  EXPECT_FALSE(group.completions);
}

TEST(PeerHome, AWatchHandsOverChangedGroupsAndEndsWhenTheLaneIsReplaced) {
  HomeRoad r;
  r.road.attach();
  r.bind();
  std::vector<domain::ConversationDirectoryGroup> applied;
  // The callback drives the test: each group handed over causes the next change. The first renames
  // an agent, and the second replaces the lane and then pushes once more.
  const peer_engine::PeerEngine::HomeApply apply = [&](domain::ConversationDirectoryGroup group) -> support::Task<void> {
    applied.push_back(std::move(group));
    if (applied.size() == 1) {
      domain::AgentSummary renamed = agent("claude-agent", "claude");
      renamed.title = "Renamed";
      r.road.host->push(domain::SyncEvent{domain::sync_event::AgentChanged{renamed}});
    } else {
      // A new registration: the next group ends the watch.
      r.bind();
      domain::AgentSummary again = agent("plain-agent", std::nullopt);
      again.title = "Again";
      r.road.host->push(domain::SyncEvent{domain::sync_event::AgentChanged{again}});
    }
    co_return;
  };
  // Following does not return normally here; it ends with the same refusal a snapshot gives when
  // there is no lane.
  EXPECT_TRUE(r.refused(r.road.peer().followIrohHomeConversations(apply)));
  // The change titled "Again" is missing: it was pushed after the lane had been replaced, so its
  // group is not handed over.
  ASSERT_EQ(applied.size(), 2U);
  EXPECT_TRUE(applied[0].completions);
  const auto renamed = std::find_if(applied[1].agents.begin(), applied[1].agents.end(),
                                    [](const domain::AgentSummary& a) { return a.id == "claude-agent"; });
  // Has to be an assertion that stops the test, because the iterator is dereferenced next.
  ASSERT_NE(renamed, applied[1].agents.end());
  EXPECT_EQ(renamed->title, "Renamed");
}

}  // namespace peer_home_test
