// The snapshot merge: reads, directory, agents, turns, permissions, controls,
// seeding and the batch.

#include <gtest/gtest.h>

#include <algorithm>

#include "store/tests/tolm_store_fixture.h"

namespace varn::store {
namespace tolm_store_merge_test {

using namespace testing;

// Checks how the store folds a snapshot into its state, looking at both the stored result and the
// ordered changes that subscribers receive. A test usually builds state with apply, takes a
// SnapshotRead, sometimes moves the state after that, and then merges a view under the read. The
// read decides whether a list in the view may retire stored entries or can only add to them.
// Changes are collected from after the setup, so the expected lists hold only what the merge
// published. The cursor c1 set here shows whether a merge passed its checkpoint on to the
// persistence batch.
TolmSnapshot directoryView(std::vector<AgentSummary> agents) {
  TolmSnapshot view;
  view.agents = std::move(agents);
  view.coverage.directory = true;
  view.cursor = SyncCursor{"c1"};
  return view;
}

struct MergeFixture : StoreFixture {
  // Subscribed during construction, before any test step, because the store keeps no batches while
  // nobody reads them.
  Follower<ProjectionBatch> batches = follow(sync(store->persistenceBatches()));

  void merge(TolmSnapshot view, std::optional<SnapshotRead> read) {
    sync(store->applySnapshot(std::move(view), std::move(read), false, false));
  }
  // Keeps the stored order, so comparisons check the position of added agents as well as their
  // presence.
  std::vector<std::string> agentIDs() {
    std::vector<std::string> ids;
    for (const AgentSummary& a : snapshot().agents) ids.push_back(a.id);
    return ids;
  }
};

TEST(TolmStoreMerge, AReadOfAnEarlierAttachmentChangesNothing) {
  MergeFixture f;
  // Taken before the detach, which renews the generation, so the merge below presents a read from
  // the previous one.
  const SnapshotRead read = f.sync(f.store->beginSnapshotRead(true));
  f.sync(f.store->detach());
  auto changes = f.collectChanges();
  f.merge(directoryView({agent("a1")}), read);
  EXPECT_TRUE(changes->empty());
  EXPECT_TRUE(f.snapshot().agents.empty());
  // The view claims directory coverage, but a discarded read must not mark the directory as read.
  EXPECT_FALSE(f.sync(f.store->directoryReadCompleted()));
}

TEST(TolmStoreMerge, AnAgentWhoseTranscriptMixesScopesGetsOneOrderIssue) {
  MergeFixture f;
  TolmSnapshot first;
  // Both messages sit at position 1 but belong to different agents. Order is judged per agent, so
  // this raises no issue.
  first.messages = {textAt("m1", 1), textAt("b1", 1, "x", "b")};
  f.merge(first, std::nullopt);
  EXPECT_TRUE(f.sync(f.store->syncIssues()).empty());

  auto changes = f.collectChanges();
  TolmSnapshot mixed;
  mixed.messages = {textAt("m2", 2)};
  // Agent a1 already holds m1 in the default scope. Moving m2 to another scope leaves the two
  // positions without a common order.
  mixed.messages[0].position = at("other", 2);
  f.merge(mixed, std::nullopt);
  f.merge(TolmSnapshot{}, std::nullopt);  // the issue is known: not raised again
  EXPECT_EQ(f.sync(f.store->syncIssues()),
            std::vector<SynchronizationIssue>{(SynchronizationIssue{"a1", std::nullopt, TranscriptSyncError::orderUnavailable})});
  EXPECT_EQ(std::count_if(changes->begin(), changes->end(),
                          [](const TolmChange& c) { return c.as<change::SyncIssuesChanged>() != nullptr; }),
            1);
}

TEST(TolmStoreMerge, AQualifiedDirectoryReadReplacesTheAgentsOnce) {
  MergeFixture f;
  AgentSummary known = agent("keep");
  known.projectDirectory = "/p";
  f.apply(sync_event::AgentChanged{known});
  f.apply(sync_event::AgentChanged{agent("gone")});
  // Gives the agent about to be dropped a control state, so its removal has something to reset.
  f.apply(sync_event::ControlObserved{"gone", idleControl()});

  // Must follow the setup events: a control change after this point would make the read stale and
  // the merge could only add.
  const SnapshotRead read = f.sync(f.store->beginSnapshotRead(true));
  auto changes = f.collectChanges();
  f.merge(directoryView({agent("keep"), agent("new")}), read);
  EXPECT_EQ(f.agentIDs(), (std::vector<std::string>{"keep", "new"}));
  EXPECT_EQ(f.snapshot().agents.front().projectDirectory, "/p");  // kept from the stored entry
  EXPECT_EQ(caseNames(*changes), (std::vector<std::string>{"agentsChanged", "controlChanged", "wireDirectorySnapshot",
                                                           "directoryChanged"}));
  // Dropping "gone" also announces an empty control state for it, so subscribers do not keep the
  // idle one.
  EXPECT_EQ(changes->at(1).as<change::ControlChanged>()->state, ThreadControlState{});
  EXPECT_TRUE(f.sync(f.store->directoryReadCompleted()));
  EXPECT_EQ(f.batches.values->back().checkpoint, SyncCursor{"c1"});
  EXPECT_EQ(f.snapshot().cursor, SyncCursor{"c1"});

  // The same read again is unqualified: it can only add.
  f.merge(directoryView({agent("other")}), read);
  EXPECT_EQ(f.agentIDs(), (std::vector<std::string>{"keep", "new", "other"}));
  // The view still carries c1, but a merge that can only add does not advance the checkpoint.
  EXPECT_EQ(f.batches.values->back().checkpoint, std::nullopt);
}

TEST(TolmStoreMerge, ADirectoryReadOvertakenByAControlChangeOnlyAdds) {
  MergeFixture f;
  f.apply(sync_event::AgentChanged{agent("a1")});
  const SnapshotRead read = f.sync(f.store->beginSnapshotRead(true));
  f.apply(sync_event::ControlObserved{"a1", idleControl()});  // moves the control stamp
  f.merge(directoryView({agent("b1")}), read);
  // The view omits a1, yet a1 stays because the overtaken read no longer proves that the list is
  // complete.
  EXPECT_EQ(f.agentIDs(), (std::vector<std::string>{"a1", "b1"}));
  const auto issues = f.sync(f.store->syncIssues());
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].code, TranscriptSyncError::staleRead);
  EXPECT_EQ(f.batches.values->back().checkpoint, std::nullopt);  // an issue withholds the checkpoint
}

TEST(TolmStoreMerge, AuthoritativeTurnsAndIdleAgentsRetireRunningTurns) {
  MergeFixture f;
  f.apply(sync_event::TurnChanged{turn("t1", TurnStatus::active)});
  f.apply(sync_event::TurnChanged{turn("t2", TurnStatus::active, "b1")});
  f.apply(sync_event::TurnChanged{turn("t3", TurnStatus::active, "c1")});

  const SnapshotRead read = f.sync(f.store->beginSnapshotRead(true));
  f.apply(sync_event::ControlObserved{"c1", [] {
    ThreadControlState s;
    s.activeTurnIDs = TextSet{"t3", "t4"};
    return s;
  }()});  // c1's turn list moved since the read
  TolmSnapshot view;
  view.turns = {turn("t5", TurnStatus::active)};
  // c1 is covered although the view has no turn for it. Without the control change above, t3 would
  // be retired like t1.
  view.coverage.turns = {"a1", "c1"};
  view.idleAgentIDs = TextSet{"b1"};
  view.coverage.turns.insert("b1");
  auto changes = f.collectChanges();
  f.merge(view, read);

  std::map<std::string, TurnStatus> status;
  for (const ChatTurn& t : f.snapshot().turns) status[t.id] = t.status;
  EXPECT_EQ(status["t1"], TurnStatus::unknown);  // a1's list no longer names it
  EXPECT_EQ(status["t2"], TurnStatus::unknown);  // b1 is idle
  EXPECT_EQ(status["t3"], TurnStatus::active);   // c1's stamp moved: upsert only
  EXPECT_EQ(status["t5"], TurnStatus::active);
  const auto controls = f.sync(f.store->controls());
  // The active set is replaced, not extended: t1 leaves and t5 enters. With b1 emptied, that
  // accounts for the two control changes; t1, t2 and t5 account for the three turn changes.
  EXPECT_EQ(controls.at("a1").activeTurnIDs, TextSet{"t5"});
  EXPECT_EQ(controls.at("b1").activeTurnIDs, TextSet{});
  // Control changes lead, then the turns.
  EXPECT_EQ(caseNames(*changes), (std::vector<std::string>{"controlChanged", "controlChanged", "turnChanged",
                                                           "turnChanged", "turnChanged"}));
}

TEST(TolmStoreMerge, AuthoritativePermissionListsResolveAndReannounce) {
  MergeFixture f;
  f.apply(sync_event::PermissionAdded{permission("p1")});
  f.apply(sync_event::PermissionAdded{permission("p2")});
  // No directory read is needed here: the permission list has authority through its own coverage
  // entry.
  const SnapshotRead read = f.sync(f.store->beginSnapshotRead(false));
  TolmSnapshot view;
  view.permissions = {permission("p2"), permission("p3")};
  // Marks the list as complete for a1, so p1 is resolved merely by being absent from it.
  view.coverage.permissions = {"a1"};
  auto changes = f.collectChanges();
  f.merge(view, read);
  EXPECT_EQ(caseNames(*changes), (std::vector<std::string>{"controlChanged", "permissionsAdded", "permissionsResolved"}));
  // p2 is announced again beside the new p3, although it was already stored.
  EXPECT_EQ(changes->at(1).as<change::PermissionsAdded>()->requests.size(), 2u);
  EXPECT_EQ(changes->at(2).as<change::PermissionsResolved>()->ids, std::vector<std::string>{"p1"});
  EXPECT_EQ(f.sync(f.store->controls()).at("a1").pendingPermissionIDs, (TextSet{"p2", "p3"}));

  // Without authority an edited request replaces the stored one only with a
  // current approval fact for it that the store does not know yet.
  PermissionRequest edited = permission("p2");
  edited.title = "Edited";
  TolmSnapshot plain;
  plain.permissions = {edited};
  f.merge(plain, std::nullopt);
  // The merge has no read and no fact for p2, so the stored title wins over the edited one.
  EXPECT_EQ(f.snapshot().permissions.front().title, "Allow?");
  plain.attentionFacts = std::vector<AttentionFact>{approvalFact("p2")};
  f.merge(plain, std::nullopt);
  EXPECT_EQ(f.snapshot().permissions.front().title, "Edited");
}

TEST(TolmStoreMerge, SeedsChangeStateButPublishNothing) {
  MergeFixture f;
  // Subscribed before the seed; otherwise an empty list would prove nothing.
  auto changes = f.collectChanges();
  TolmSnapshot seeded;
  seeded.agents = {agent("a1")};
  seeded.messages = {textAt("m1", 1)};
  seeded.turns = {turn("t1", TurnStatus::active)};
  f.sync(f.store->seed(seeded));
  EXPECT_TRUE(changes->empty());
  EXPECT_TRUE(f.batches.values->empty());
  EXPECT_EQ(f.snapshot().messages.size(), 1u);
  EXPECT_EQ(f.snapshot().turns.size(), 1u);

  // An agent list that becomes empty is stored without agentsChanged.
  const SnapshotRead read = f.sync(f.store->beginSnapshotRead(false));
  f.merge(directoryView({}), read);
  EXPECT_TRUE(f.snapshot().agents.empty());
  // Rules out agentsChanged alone, since the merge may still publish other changes.
  for (const TolmChange& change : *changes) EXPECT_EQ(change.as<change::AgentsChanged>(), nullptr);
}

}  // namespace tolm_store_merge_test
}  // namespace varn::store
