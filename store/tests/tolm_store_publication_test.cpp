// The store's state, its change fan-out, conversation change batches,
// persistence batches, the host transcript, the conversation directory,
// timelines and presentation recoveries.

#include <gtest/gtest.h>

#include <algorithm>

#include "domain/host_conversation_directory.h"
#include "store/tests/tolm_store_fixture.h"
#include "support/go.h"

namespace varn::store {
namespace tolm_store_publication_test {

using namespace testing;
using support::Task;

SyncEvent appended(ChatMessage message) { return sync_event::MessageAppended{std::move(message)}; }

TEST(TolmStoreState, StartsEmptyAndDetachRenewsTheGeneration) {
  TolmStore::ReceiptBook receipts{{"send-a1", CommandReceipt{"send-a1", ReceiptState::accepted, {}, {}}}};
  StoreFixture f(600s, receipts);
  StoreFixture other;
  EXPECT_EQ(f.snapshot(), TolmSnapshot{});
  EXPECT_EQ(f.sync(f.store->connectionState()), ConnectionState::idle);
  EXPECT_EQ(f.sync(f.store->lastError()), std::nullopt);
  EXPECT_EQ(f.sync(f.store->receipts()), receipts);
  EXPECT_TRUE(f.sync(f.store->syncIssues()).empty());
  EXPECT_TRUE(f.sync(f.store->controls()).empty());
  EXPECT_EQ(f.sync(f.store->pendingPersistenceCount()), 0u);
  EXPECT_FALSE(f.sync(f.store->directoryReadCompleted()));

  const support::Uuid first = f.sync(f.store->currentGeneration());
  EXPECT_NE(first, other.sync(other.store->currentGeneration()));
  f.apply(appended(textAt("m1", 1)));
  f.apply(sync_event::ControlObserved{"a1", idleControl()});
  f.sync(f.store->detach());
  EXPECT_NE(f.sync(f.store->currentGeneration()), first);
  EXPECT_TRUE(f.sync(f.store->controls()).empty());
  EXPECT_EQ(f.snapshot().messages.size(), 1u);  // the snapshot stays
}

TEST(TolmStoreChanges, EverySubscriberGetsEveryLaterChangeInOrder) {
  StoreFixture f;
  f.apply(appended(textAt("m0", 0)));  // nobody listens: lost for `changes`
  auto first = f.collectChanges();
  auto second = f.collectChanges();
  f.apply(sync_event::AgentChanged{agent("a1")});
  f.apply(appended(textAt("m1", 1)));
  EXPECT_EQ(caseNames(*first), (std::vector<std::string>{"agentsChanged", "messagesUpserted"}));
  EXPECT_EQ(caseNames(*second), caseNames(*first));
}

TEST(TolmStoreChanges, SlowConsumersKeepWhatTheirStreamKeeps) {
  // `changes` has no bound: a subscriber that reads nothing for 600 changes
  // still gets every one, in order.
  StoreFixture f;
  auto unread = f.sync(f.store->changes());
  auto persisting = f.sync(f.store->persistenceBatches());
  for (int i = 0; i < 600; ++i) f.apply(appended(textAt("m" + std::to_string(i), i)));
  auto changes = f.follow(std::move(unread));
  ASSERT_EQ(changes.values->size(), 601u);  // 600 messages and the capacity issue
  EXPECT_EQ(changes.values->front().as<change::MessagesUpserted>()->messages.front().id, "m0");
  EXPECT_EQ(changes.values->back().as<change::MessagesUpserted>()->messages.front().id, "m599");

  // The persistence stream keeps the newest 512 batches: a resent first batch
  // pushes the oldest buffered one out.
  EXPECT_EQ(f.sync(f.store->pendingPersistenceCount()), 512u);
  f.sync(f.store->retryPersistence());
  auto batches = f.follow(std::move(persisting));
  ASSERT_EQ(batches.values->size(), 512u);
  EXPECT_EQ(batches.values->front().ordinal, 2u);
  EXPECT_EQ(batches.values->back().ordinal, 1u);
}

TEST(TolmStoreChanges, ConversationBatchesCarryTheirAgentsChangesInChunks) {
  StoreFixture f;
  auto a = f.sync(f.store->openConversationChangeBatches("a1"));
  auto b = f.sync(f.store->openConversationChangeBatches("b1"));
  auto c = f.sync(f.store->openConversationChangeBatches("c1"));
  auto wakesA = f.follow(std::move(a.ready));
  auto wakesC = f.follow(std::move(c.ready));

  // One snapshot holding messages of a1 and b1.
  TolmSnapshot view;
  view.messages = {textAt("a-m", 1), textAt("b-m", 2, "x", "b1")};
  f.sync(f.store->applySnapshot(view, std::nullopt, false, false));
  f.apply(sync_event::ControlObserved{"z9", idleControl()});  // reaches every batch

  const std::vector<TolmChange> forA = f.sync(f.store->takeConversationChanges(a.id));
  ASSERT_EQ(caseNames(forA), (std::vector<std::string>{"messagesUpserted", "controlChanged"}));
  EXPECT_EQ(forA[0].as<change::MessagesUpserted>()->messages, std::vector<ChatMessage>{textAt("a-m", 1)});
  const std::vector<TolmChange> forB = f.sync(f.store->takeConversationChanges(b.id));
  EXPECT_EQ(forB[0].as<change::MessagesUpserted>()->messages, std::vector<ChatMessage>{textAt("b-m", 2, "x", "b1")});
  EXPECT_EQ(caseNames(f.sync(f.store->takeConversationChanges(c.id))), std::vector<std::string>{"controlChanged"});
  EXPECT_EQ(wakesA.values->size(), 1u);  // one wake-up for a burst

  // 33 pending: 32, a fresh wake-up, then the last one.
  for (int i = 0; i < 33; ++i) f.apply(appended(textAt("n" + std::to_string(i), 10 + i)));
  EXPECT_EQ(f.sync(f.store->takeConversationChanges(a.id)).size(), 32u);
  EXPECT_EQ(wakesA.values->size(), 3u);
  EXPECT_EQ(f.sync(f.store->takeConversationChanges(a.id)).size(), 1u);
  EXPECT_EQ(wakesA.values->size(), 3u);
  EXPECT_TRUE(f.sync(f.store->takeConversationChanges(support::Uuid::random())).empty());
  EXPECT_EQ(wakesC.values->size(), 1u);
}

// --- persistence ------------------------------------------------------------------------

TEST(TolmStorePersistence, NoBatchesAreKeptWhileNobodyPersists) {
  // Nothing in the companion reads persistence batches: a store must not fill
  // its queue and report a permanent capacity issue after 512 steps.
  StoreFixture f;
  for (int i = 0; i < 600; ++i) f.apply(appended(textAt("m" + std::to_string(i), i)));
  EXPECT_EQ(f.sync(f.store->pendingPersistenceCount()), 0u);
  EXPECT_TRUE(f.sync(f.store->syncIssues()).empty());

  // A consumer that goes away stops the batches it would have had to
  // acknowledge.
  {
    auto stream = f.sync(f.store->persistenceBatches());
    f.apply(appended(textAt("n1", 1000)));
    EXPECT_EQ(f.sync(f.store->pendingPersistenceCount()), 1u);
  }
  f.pump();
  for (int i = 0; i < 600; ++i) f.apply(appended(textAt("n" + std::to_string(i + 2), 1001 + i)));
  EXPECT_EQ(f.sync(f.store->pendingPersistenceCount()), 1u);
  EXPECT_TRUE(f.sync(f.store->syncIssues()).empty());
}

TEST(TolmStorePersistence, BatchesAreNumberedAcknowledgedInOrderAndBounded) {
  StoreFixture f;
  auto batches = f.follow(f.sync(f.store->persistenceBatches()));
  auto later = f.follow(f.sync(f.store->persistenceBatches()));
  EXPECT_TRUE(*later.ended);  // only the first call opens the stream

  f.apply(sync_event::ControlObserved{"a1", idleControl()});  // not a persisted change: no batch
  f.apply(appended(textAt("m1", 1)));
  f.apply(sync_event::Record{SyncRecord{"r1", {appended(textAt("m2", 2))}, SyncCursor{"c2"}}});
  ASSERT_EQ(batches.values->size(), 2u);
  const ProjectionBatch first = (*batches.values)[0];
  const ProjectionBatch second = (*batches.values)[1];
  EXPECT_EQ(first.ordinal, 1u);
  EXPECT_EQ(first.checkpoint, std::nullopt);
  EXPECT_EQ(second.ordinal, 2u);
  EXPECT_EQ(second.checkpoint, SyncCursor{"c2"});

  auto changes = f.collectChanges();
  f.sync(f.store->didPersist(second));  // not the oldest: ignored
  EXPECT_EQ(f.sync(f.store->pendingPersistenceCount()), 2u);
  f.sync(f.store->didPersist(first));
  f.sync(f.store->didPersist(second));
  EXPECT_EQ(f.sync(f.store->pendingPersistenceCount()), 0u);
  EXPECT_EQ(f.snapshot().cursor, SyncCursor{"c2"});
  EXPECT_EQ(caseNames(*changes), std::vector<std::string>{"cursorAdvanced"});

  // A consumer that stops acknowledging: 512 batches pend, the next step's
  // batch is dropped (its ordinal skipped) and the issue is recorded once.
  for (int i = 0; i < 514; ++i) f.apply(appended(textAt("p" + std::to_string(i), 100 + i)));
  EXPECT_EQ(f.sync(f.store->pendingPersistenceCount()), 512u);
  const auto issues = f.sync(f.store->syncIssues());
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0], (SynchronizationIssue{std::nullopt, std::nullopt, TranscriptSyncError::capacityExceeded}));
  EXPECT_EQ(std::count_if(changes->begin(), changes->end(),
                          [](const TolmChange& c) { return c.as<change::SyncIssuesChanged>() != nullptr; }),
            1);
  EXPECT_EQ(batches.values->back().ordinal, 2u + 512u);

  // After a detach the next batch has the new generation and the next ordinal.
  f.sync(f.store->detach());
  f.apply(appended(textAt("q", 1000)));
  EXPECT_EQ(batches.values->back().ordinal, 2u + 514u + 1u);
  EXPECT_EQ(batches.values->back().generation, f.sync(f.store->currentGeneration()));
}

// --- host transcript ----------------------------------------------------------------------

TEST(TolmStoreHostTranscript, PagesAnAgentsTranscriptAtOneRevision) {
  StoreFixture f;
  f.apply(sync_event::AgentChanged{agent("a1")});
  TolmSnapshot view;
  for (int i = 0; i < 120; ++i) view.messages.push_back(textAt("m" + std::to_string(i), i));
  view.turns = {turn("t1", TurnStatus::completed), turn("t2", TurnStatus::completed), turn("t3", TurnStatus::active)};
  f.sync(f.store->applySnapshot(view, std::nullopt, false, false));
  ThreadControlState control = idleControl();
  control.activeTurnIDs = TextSet{"t3"};
  f.apply(sync_event::ControlObserved{"a1", control});

  const auto first = f.sync(f.store->hostTranscriptPage("a1", std::nullopt, 0, 50));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->changes.size(), 50u);
  EXPECT_EQ(first->nextOffset, 50);
  const auto second = f.sync(f.store->hostTranscriptPage("a1", first->revision, 50, 50));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->nextOffset, 100);
  const auto last = f.sync(f.store->hostTranscriptPage("a1", first->revision, 100, 50));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->changes.size(), 24u);
  EXPECT_EQ(last->nextOffset, std::nullopt);
  const auto* active = last->changes.back().as<change::ControlChanged>();
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(active->state.activeTurnIDs, TextSet{"t3"});
  EXPECT_EQ(active->state.pendingPermissionIDs, std::nullopt);

  // Requests that get no page.
  struct Case {
    std::string agent;
    bool revision;
    std::int64_t offset;
    std::int64_t limit;
  };
  for (const Case& c : std::vector<Case>{{"a1", false, 0, 0}, {"a1", false, 0, 51}, {"a1", true, -1, 10},
                                          {"a1", false, 10, 10}, {"zz", false, 0, 10}}) {
    const auto page = f.sync(f.store->hostTranscriptPage(c.agent, c.revision ? std::optional(first->revision) : std::nullopt,
                                                         c.offset, c.limit));
    EXPECT_EQ(page, std::nullopt) << c.agent << " " << c.offset << " " << c.limit;
  }

  // A connection change starts a new lineage: the old revision is stale.
  f.sync(f.store->updateStandaloneConnection(ConnectionState::online));
  EXPECT_EQ(f.sync(f.store->hostTranscriptPage("a1", first->revision, 50, 50)), std::nullopt);
}

TEST(TolmStoreHostTranscript, WatchesFollowRevisionsAndASlowWatchEnds) {
  StoreFixture f;
  f.apply(sync_event::AgentChanged{agent("a1")});
  auto slow = f.sync(f.store->openHostTranscript());
  auto fast = f.sync(f.store->openHostTranscript());
  EXPECT_EQ(slow.revisions.at("a1").version, 1u);  // agentsChanged published version 1
  auto followed = f.follow(std::move(fast.updates));

  f.apply(appended(textAt("m1", 1)));
  f.apply(sync_event::AgentChanged{agent("a1")});  // known agent: nothing
  TolmSnapshot page;
  page.messages = {textAt("old", 0)};
  f.sync(f.store->applySnapshot(page, std::nullopt, false, false));
  ASSERT_EQ(followed.values->size(), 2u);
  EXPECT_EQ((*followed.values)[0].revision.version, 2u);
  EXPECT_EQ((*followed.values)[1].revision.version, 3u);

  // The unread watch holds 128 updates and ends at the 129th; the other goes on.
  for (int i = 0; i < 126; ++i) f.apply(appended(textAt("n" + std::to_string(i), 10 + i)));
  auto slowFollowed = f.follow(std::move(slow.updates));
  EXPECT_FALSE(*slowFollowed.ended);
  EXPECT_EQ(slowFollowed.values->size(), 128u);
  f.sync(f.store->detach());  // and a reset ends every watch
  EXPECT_TRUE(*followed.ended);
  EXPECT_EQ(followed.values->size(), 128u);
}

TEST(TolmStoreHostTranscript, AnUnreadWatchIsEndedRatherThanGapped) {
  StoreFixture f;
  auto watch = f.sync(f.store->openHostTranscript());
  for (int i = 0; i < 129; ++i) f.apply(appended(textAt("m" + std::to_string(i), i)));
  auto followed = f.follow(std::move(watch.updates));
  EXPECT_TRUE(*followed.ended);
  ASSERT_EQ(followed.values->size(), 128u);
  EXPECT_EQ(followed.values->back().revision.version, 128u);
}

// --- conversation directory ------------------------------------------------------------------

TEST(TolmStoreDirectory, GroupsAgentsApprovalsAndCurrentAttention) {
  StoreFixture f;
  f.apply(sync_event::AgentChanged{agent("a1")});
  f.apply(sync_event::PermissionAdded{permission("p1")});
  f.apply(sync_event::ControlObserved{"a1", pendingControl({"p1"})});
  f.apply(sync_event::PermissionAdded{permission("p9", "ghost")});  // an agent the directory does not list

  const HostConversationDirectory::Group group = f.sync(f.store->conversationDirectory("paseo"));
  EXPECT_EQ(group.ecosystem, "paseo");
  EXPECT_EQ(group.agents, std::vector<AgentSummary>{agent("a1")});
  EXPECT_FALSE(group.complete);
  ASSERT_TRUE(group.approvals && group.approvals->size() == 1);
  EXPECT_EQ((*group.approvals)[0].requests, std::vector<PermissionRequest>{permission("p1")});
  const auto revision = (*group.approvals)[0].revision;
  ASSERT_TRUE(revision);
  // Asked again without a change: the same revision.
  EXPECT_EQ(f.sync(f.store->conversationDirectory("paseo")).approvals->front().revision, revision);
  EXPECT_EQ(group.completions, std::nullopt);
  EXPECT_EQ(group.pendingApprovalCount, std::nullopt);
}

TEST(TolmStoreDirectory, DirectoryReadsPruneOldAgentsAndFollowersSeeTheLatestGroup) {
  StoreFixture f(600s);
  auto watch = f.sync(f.store->openConversationDirectory("happy"));
  EXPECT_TRUE(watch.head.agents.empty());
  f.sync(f.store->applyConversationDirectory({agent("old"), agent("busy"), agent("fresh")}, false));
  f.apply(appended(textAt("m1", 1, "x", "busy")));
  f.clock->advance(601s);
  f.sync(f.store->applyConversationDirectory({agent("fresh")}, false));  // a1 fresh is unchanged: no event
  auto changes = f.collectChanges();
  f.sync(f.store->applyConversationDirectory({agent("fresh")}, false));
  EXPECT_TRUE(changes->empty());

  f.apply(sync_event::AgentChanged{agent("new")});  // arrives now: protected by the grace period
  f.sync(f.store->applyConversationDirectory({}, true));
  std::vector<std::string> ids;
  for (const AgentSummary& a : f.snapshot().agents) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"busy", "new"}));

  auto followed = f.follow(std::move(watch.changes));
  ASSERT_EQ(followed.values->size(), 1u);  // a slow follower finds only the latest group
  EXPECT_EQ(followed.values->back().agents.size(), 2u);

  // A cancelled caller changes nothing.
  auto cancelled = support::spawn(f.ioc.get_executor(), [&]() -> Task<void> {
    co_await f.clock->sleep(1h);
  });
  f.pump();
  // (A task cancelled right after it was spawned still starts: this caller
  // is cancelled while it waits for its turn to call.)
  support::Go turn;
  auto applying = support::spawn(f.ioc.get_executor(), [store = f.store, turn]() -> Task<void> {
    co_await turn.wait();
    auto task = store->applyConversationDirectory({agent("x")}, true);
    co_await std::move(task);
  });
  f.pump();
  applying.cancel();
  f.pump();
  turn.signal();
  EXPECT_TRUE(support::testing::endedByCancellation(f.ioc, applying));
  EXPECT_EQ(f.snapshot().agents.size(), 2u);
  cancelled.cancel();
}

// --- timelines ------------------------------------------------------------------------------

TEST(TolmStoreTimeline, HeadsHoldTheRecentWindowAndActiveTurns) {
  StoreFixture f;
  TolmSnapshot view;
  for (int i = 0; i < 60; ++i) {
    view.messages.push_back(textAt("m" + std::to_string(i), 2 * i));
    view.messages.push_back(textAt("o" + std::to_string(i), 2 * i + 1, "x", "other"));
  }
  view.turns.push_back(turn("old-active", TurnStatus::active));
  for (int i = 0; i < 55; ++i) view.turns.push_back(turn("t" + std::to_string(i), TurnStatus::completed));
  view.turns.push_back(turn("new-active", TurnStatus::active));
  view.stepGroups = std::vector<StepGroup>{stepGroup("free"), stepGroup("in-old")};
  (*view.stepGroups)[1].turnID = "t0";
  f.sync(f.store->applySnapshot(view, std::nullopt, false, false));
  f.apply(sync_event::StepChanged{stepGroup("free")});
  f.apply(sync_event::StepChanged{[] {
    StepGroup g = stepGroup("in-old");
    g.turnID = "t0";
    return g;
  }()});

  const ConversationHead head = f.sync(f.store->timelineHead("a1", 1000));
  ASSERT_EQ(head.messages.size(), 50u);
  EXPECT_EQ(head.messages.front().id, "m10");
  EXPECT_EQ(head.messages.back().id, "m59");
  ASSERT_EQ(head.turns.size(), 51u);
  EXPECT_EQ(head.turns.front().id, "old-active");  // older than the window, still running
  EXPECT_EQ(head.turns.back().id, "new-active");
  EXPECT_EQ(head.runtime, std::nullopt);  // no control state
  ASSERT_TRUE(head.stepGroups);
  ASSERT_EQ(head.stepGroups->size(), 1u);  // t0 is outside the head's turns
  EXPECT_EQ(head.stepGroups->front().id, "free");

  const ConversationHead tiny = f.sync(f.store->timelineHead("a1", 0));
  EXPECT_EQ(tiny.messages.size(), 1u);
  EXPECT_EQ(tiny.turns.size(), 2u);  // the recent turn and the older active one

  ThreadControlState control = idleControl();
  control.activeTurnIDs = TextSet{"old-active", "new-active"};
  f.apply(sync_event::ControlObserved{"a1", control});
  EXPECT_EQ(f.sync(f.store->timelineHead("a1", 5)).runtime,
            (ConversationRuntime{"a1", TextSet{"old-active", "new-active"}}));
}

TEST(TolmStoreTimeline, SubscriptionsGetTheirAgentsUpdatesOnceAndEndWhenFull) {
  StoreFixture f;
  AgentSummary summary = agent("a1");
  summary.modelID = "m";
  f.apply(sync_event::AgentChanged{summary});
  auto quiet = f.sync(f.store->openTimeline("a1", 10, false, false));
  auto watching = f.sync(f.store->openTimeline("a1", 10, true, true));
  EXPECT_EQ(watching.head.agent, summary);
  auto updates = f.follow(std::move(watching.changes));

  AgentSummary changed = summary;
  changed.paseoApprovalModeID = std::string(200, 'x');  // not a valid id: not sent
  changed.paseoComposerBinding = PaseoThinkingWire::Binding{"p", "m", "high"};
  changed.paseoServiceTier = PaseoServiceTierWire::Binding{"other-model", SessionServiceTier::fast,
                                                           {SessionServiceTier::standard, SessionServiceTier::fast}};
  f.apply(sync_event::AgentChanged{changed});
  f.apply(sync_event::AgentChanged{changed});  // the same binding again: sent once
  changed.paseoApprovalModeID = "plan";
  changed.paseoServiceTier->modelID = "m";
  f.apply(sync_event::AgentChanged{changed});
  // A history page reaches no timeline.
  auto host = FakeTolmHost::make(hostDescriptor(), {}, {}, {}, HostCapabilities::structuredPermissions, f.clock);
  HistoryPage canned;
  canned.messages = {textAt("hp", 1)};
  host->setHistoryPage(canned);
  f.sync(f.store->loadHistory(host, HistoryRequest{"a1", std::nullopt, std::nullopt, std::nullopt, 10}));
  f.apply(appended(textAt("live", 2)));

  std::vector<std::size_t> kinds;
  for (const ConversationUpdate& update : *updates.values) kinds.push_back(update.value.index());
  // composer binding, then approval mode and service tier, then the message.
  EXPECT_EQ(kinds, (std::vector<std::size_t>{2, 3, 4, 0}));

  // The quiet subscriber got the composer binding too (no observe flags needed).
  for (int i = 0; i < 70; ++i) f.apply(appended(textAt("m" + std::to_string(i), 10 + i)));
  auto quietUpdates = f.follow(std::move(quiet.changes));
  EXPECT_TRUE(*quietUpdates.ended);  // 64 buffered, then refused: ended
  ASSERT_EQ(quietUpdates.values->size(), 64u);
  EXPECT_NE((*quietUpdates.values)[0].as<update::ComposerBinding>(), nullptr);
  EXPECT_FALSE(*updates.ended);
}

}  // namespace tolm_store_publication_test
}  // namespace varn::store
