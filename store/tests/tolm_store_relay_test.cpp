// Content from outside the feed: timeline heads, history replacements, relay
// approvals and attention with held replies, backfills, runtime facts,
// revisions, echoes and host transcript pages.

#include <gtest/gtest.h>

#include "domain/host_conversation_directory.h"
#include "store/tests/tolm_store_fixture.h"
#include "support/tests/expect_raises.h"

namespace varn::store {
namespace tolm_store_relay_test {

using namespace testing;
using support::Task;

SyncEvent appended(ChatMessage message) { return sync_event::MessageAppended{std::move(message)}; }

ChatMessage epochMessage(std::string id, std::string epoch, std::int64_t value, std::string agentID = "a1") {
  ChatMessage m = message(std::move(id), std::move(agentID));
  m.position = at(std::move(epoch), value);
  m.parts = {MessagePart::text("x")};
  return m;
}

ChatTurn epochTurn(std::string id, std::string epoch, TurnStatus status, std::string agentID = "a1") {
  ChatTurn t = turn(std::move(id), status, std::move(agentID));
  t.version = at(std::move(epoch), 1);
  return t;
}

TranscriptHistoryReplacement replacement(std::vector<ChatMessage> messages, std::vector<ChatTurn> turns = {}) {
  return TranscriptHistoryReplacement{"a1", "e1", "e2", std::move(messages), std::move(turns)};
}

bool failsWithCancellation(StoreFixture& f, support::Task<void> task) {
  try {
    f.sync(std::move(task));
  } catch (const std::exception& error) {
    return support::isCancellation(error);
  }
  return false;
}

// --- history replacements --------------------------------------------------------------------

TEST(TolmStoreReplacement, RetiresAnEpochAndPublishesOneChange) {
  StoreFixture f;
  f.apply(appended(epochMessage("old1", "e1", 1)));
  f.apply(appended(epochMessage("other-agent", "e1", 2, "b1")));
  f.apply(sync_event::TurnChanged{epochTurn("t-old", "e1", TurnStatus::active)});
  f.apply(sync_event::ControlObserved{"a1", [] {
    ThreadControlState s;
    s.activeTurnIDs = TextSet{"t-old", "t-live"};
    return s;
  }()});
  StepGroup anchored = stepGroup("g1");
  anchored.anchorMessageID = "old1";
  f.apply(sync_event::StepChanged{anchored});

  auto changes = f.collectChanges();
  const TranscriptHistoryReplacement r = replacement({epochMessage("new1", "e2", 0)});
  f.sync(f.store->applyHistoryReplacement(r, "a1"));
  std::vector<std::string> ids;
  for (const ChatMessage& m : f.snapshot().messages) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"other-agent", "new1"}));
  EXPECT_TRUE(f.snapshot().turns.empty());
  EXPECT_TRUE(f.snapshot().stepGroups->empty());
  EXPECT_EQ(f.sync(f.store->controls()).at("a1").activeTurnIDs, TextSet{"t-live"});
  // The retired active turn leaves through a control observation; the rows through one change.
  ASSERT_EQ(caseNames(*changes), (std::vector<std::string>{"controlChanged", "historyReplaced"}));
  const auto* replaced = changes->back().as<change::HistoryReplaced>();
  EXPECT_EQ(replaced->replacement.messages.size(), 1u);

  // The same replacement again changes nothing; another one for the retired epoch conflicts.
  changes->clear();
  f.sync(f.store->applyHistoryReplacement(r, "a1"));
  EXPECT_TRUE(changes->empty());
  TranscriptHistoryReplacement elsewhere = r;
  elsewhere.epoch = "e3";
  elsewhere.messages = {};
  EXPECT_THROW(f.sync(f.store->applyHistoryReplacement(elsewhere, "a1")), support::Error);
  // A message of the retired epoch arriving later is dropped.
  f.apply(appended(epochMessage("late", "e1", 9)));
  EXPECT_EQ(f.snapshot().messages.size(), 2u);
  // A conversation's timeline head and change batches carry the marker.
  const ConversationHead head = f.sync(f.store->timelineHead("a1", 10));
  ASSERT_TRUE(head.historyReplacements);
  EXPECT_EQ(head.historyReplacements->front().retiredEpoch, "e1");
}

TEST(TolmStoreReplacement, ConflictingIdentitiesChangeNothing) {
  StoreFixture f;
  f.apply(sync_event::TurnChanged{turn("shared", TurnStatus::completed, "b1")});
  f.apply(appended(epochMessage("b-msg", "e1", 1, "b1")));
  f.apply(appended(epochMessage("mine", "e1", 2)));
  for (const TranscriptHistoryReplacement& r :
       {replacement({}, {epochTurn("shared", "e2", TurnStatus::completed)}), replacement({epochMessage("b-msg", "e2", 0)}),
        TranscriptHistoryReplacement{"a1", "e1", "e1", {}, {}}}) {
    EXPECT_RAISES(TranscriptSyncError::identityConflict, {
      f.sync(f.store->applyHistoryReplacement(r, "a1"));
    }) << "accepted";
  }
  EXPECT_EQ(f.snapshot().messages.size(), 2u);
}

// --- timeline heads ---------------------------------------------------------------------------

TEST(TolmStoreHead, HeadsAreRefusedOrTrimmedByTheirRead) {
  StoreFixture f;
  ConversationHead head;
  head.messages = {textAt("h1", 1)};
  head.turns = {turn("t1", TurnStatus::completed)};
  head.runtime = ConversationRuntime{"a1", {}};

  // Another attachment's read: refused.
  const SnapshotRead stale = f.sync(f.store->beginSnapshotRead(false));
  f.sync(f.store->detach());
  EXPECT_TRUE(failsWithCancellation(f, [&]() -> Task<void> {
    auto applying = f.store->applyTimelineHead(head, stale, std::nullopt, {});
    co_await std::move(applying);
  }()));

  // A history replacement of the agent since the read: refused, and the read closes.
  const SnapshotRead replaced = f.sync(f.store->beginSnapshotRead(false));
  f.sync(f.store->applyHistoryReplacement(replacement({}), "a1"));
  EXPECT_TRUE(failsWithCancellation(f, [&]() -> Task<void> {
    auto applying = f.store->applyTimelineHead(head, replaced, std::nullopt, {});
    co_await std::move(applying);
  }()));
  EXPECT_TRUE(f.snapshot().messages.empty());

  // So is a head that names the agent only through its rows, as every
  // backfill does: messages, turns or step groups alone.
  ConversationHead messagesOnly;
  messagesOnly.messages = {textAt("h1", 1)};
  ConversationHead turnsOnly;
  turnsOnly.turns = {turn("t1", TurnStatus::completed)};
  ConversationHead groupsOnly;
  groupsOnly.stepGroups = std::vector<StepGroup>{stepGroup("g1")};
  int epoch = 2;
  for (const ConversationHead& rows : {messagesOnly, turnsOnly, groupsOnly}) {
    for (const bool backfill : {false, true}) {
      const SnapshotRead read = f.sync(f.store->beginSnapshotRead(false));
      const TranscriptHistoryReplacement next{"a1", "e" + std::to_string(epoch), "e" + std::to_string(epoch + 1), {}, {}};
      ++epoch;
      f.sync(f.store->applyHistoryReplacement(next, "a1"));
      EXPECT_TRUE(failsWithCancellation(f, [&]() -> Task<void> {
        if (backfill) {
          auto applying = f.store->applyTimelineBackfill(rows, read);
          co_await std::move(applying);
        } else {
          auto applying = f.store->applyTimelineHead(rows, read, std::nullopt, {});
          co_await std::move(applying);
        }
      }())) << "epoch " << epoch << (backfill ? " backfill" : " head");
    }
  }
  EXPECT_TRUE(f.snapshot().messages.empty());
  EXPECT_TRUE(f.snapshot().turns.empty());
  EXPECT_FALSE(f.snapshot().stepGroups && !f.snapshot().stepGroups->empty());

  // A closed read still merges the messages, but not the turns of a head with runtime.
  const SnapshotRead closed = f.sync(f.store->beginSnapshotRead(false));
  f.sync(f.store->discardSnapshotRead(closed));
  EXPECT_FALSE(f.sync(f.store->applyTimelineHead(head, closed, std::nullopt, {})));
  EXPECT_EQ(f.snapshot().messages.size(), 1u);
  EXPECT_TRUE(f.snapshot().turns.empty());
  head.runtime.reset();
  EXPECT_FALSE(f.sync(f.store->applyTimelineHead(head, closed, std::nullopt, {})));
  EXPECT_EQ(f.snapshot().turns.size(), 1u);

  // An open read with a permission projection the store accepts.
  f.apply(sync_event::AgentChanged{agent("a1")});
  ConversationHead approvals;
  approvals.permissions = ConversationPermissions{"a1", {permission("p1")}, {}, std::nullopt};
  const SnapshotRead open = f.sync(f.store->beginSnapshotRead(false));
  EXPECT_TRUE(f.sync(f.store->applyTimelineHead(approvals, open, std::nullopt, {})));
  EXPECT_EQ(f.snapshot().permissions, std::vector<PermissionRequest>{permission("p1")});
}

// --- relay approvals ------------------------------------------------------------------------

TEST(TolmStoreRelayApprovals, ListsAreJudgedByTheirRevisions) {
  StoreFixture f;
  const support::Uuid a = support::Uuid::random();
  const support::Uuid b = support::Uuid::random();
  const auto list = [](std::string request, std::optional<ConversationPermissions::Revision> revision) {
    return ConversationPermissions{"a1", {permission(std::move(request))}, {}, revision};
  };
  using R = ConversationPermissions::Revision;

  EXPECT_TRUE(f.sync(f.store->applyRelayApprovals({})).empty());
  EXPECT_TRUE(f.sync(f.store->applyTimelinePermissions(list("u", std::nullopt))));  // nothing received yet
  EXPECT_EQ(f.sync(f.store->applyRelayApprovals({list("p5", R{a, 5}), list("p4", R{a, 4})})), TextSet{"a1"});
  EXPECT_EQ(f.snapshot().permissions.front().id, "p5");  // 4 came after 5: refused
  EXPECT_FALSE(f.sync(f.store->applyTimelinePermissions(list("u", std::nullopt))));  // a revised list was received
  // The same list again: the accepted one made its requests pending in the thread control.
  EXPECT_FALSE(f.sync(f.store->applyTimelinePermissions(list("p5", R{a, 5}))));
  EXPECT_TRUE(f.sync(f.store->applyTimelinePermissions(list("b1", R{b, 1}))));  // a new source retires a
  EXPECT_FALSE(f.sync(f.store->applyTimelinePermissions(list("a9", R{a, 9}))));
  EXPECT_TRUE(f.sync(f.store->applyTimelinePermissions(list("b2", R{b, 2}))));
  EXPECT_EQ(f.snapshot().permissions.front().id, "b2");
}

// --- relay attention and presentation recovery --------------------------------------------------

TEST(TolmStoreRecovery, RepliesAreHeldForARecoveryAndPublishedOnceInTranscriptOrder) {
  StoreFixture f;
  f.apply(sync_event::AgentChanged{agent("a1")});
  auto batches = f.sync(f.store->openConversationChangeBatches("a1"));
  auto wakes = f.follow(std::move(batches.ready));
  auto changes = f.collectChanges();
  const support::Uuid owner = support::Uuid::random();
  f.sync(f.store->beginTimelinePresentationRecovery("a1", owner));

  const auto replyFact = [](std::string messageID) {
    AttentionFact fact = approvalFact("x");
    fact.source.id.kind = AttentionKind::completed;
    fact.target = AttentionTargetReply{"t1", AttentionMessageTarget{std::move(messageID), "g1", at("s", 1), std::nullopt}};
    return fact;
  };
  const auto reply = [](std::string id, std::int64_t value) {
    ChatMessage m = textAt(std::move(id), value);
    m.turnID = "t1";
    return m;
  };
  HostConversationDirectory::Attention first;
  first.facts = {replyFact("r2")};
  first.messages = {reply("r2", 2)};
  f.sync(f.store->applyRelayAttention(first));
  f.clock->advance(200ms);
  HostConversationDirectory::Attention second;
  second.facts = {replyFact("r1")};
  second.messages = {reply("r1", 1)};
  f.sync(f.store->applyRelayAttention(second));

  // The change stream has both; the conversation batch has neither yet.
  EXPECT_EQ(std::count_if(changes->begin(), changes->end(),
                          [](const TolmChange& c) { return c.as<change::MessagesUpserted>() != nullptr; }),
            2);
  const auto upserts = [](const std::vector<TolmChange>& taken) {
    std::vector<const change::MessagesUpserted*> found;
    for (const TolmChange& c : taken) {
      if (const auto* upserted = c.as<change::MessagesUpserted>()) found.push_back(upserted);
    }
    return found;
  };
  EXPECT_TRUE(upserts(f.sync(f.store->takeConversationChanges(batches.id))).empty());

  // 350 ms after the first held reply the recovery ends by itself.
  f.clock->advance(150ms);
  f.pump();
  const std::vector<TolmChange> taken = f.sync(f.store->takeConversationChanges(batches.id));
  ASSERT_EQ(upserts(taken).size(), 1u);
  const auto* published = upserts(taken).front();
  EXPECT_EQ(published->source, MessageSource::history);
  ASSERT_EQ(published->messages.size(), 2u);
  EXPECT_EQ(published->messages[0].id, "r1");  // transcript order, not the order held

  // Finishing by another owner changes nothing; a new owner finishes the old recovery first.
  f.sync(f.store->beginTimelinePresentationRecovery("a1", owner));
  f.sync(f.store->finishTimelinePresentationRecovery("a1", support::Uuid::random()));
  f.sync(f.store->beginTimelinePresentationRecovery("a1", support::Uuid::random()));
  EXPECT_FALSE(wakes.values->empty());
}

// --- backfill, runtime, revisions and echoes ----------------------------------------------------

TEST(TolmStoreTimelineIngest, BackfillRuntimeRevisionsAndEchoes) {
  StoreFixture f;
  f.apply(sync_event::TurnChanged{turn("running", TurnStatus::active)});
  f.apply(sync_event::TurnChanged{turn("other", TurnStatus::active)});

  // A backfill settles a stored running turn but never adds an active one.
  const SnapshotRead read = f.sync(f.store->beginSnapshotRead(false));
  ConversationHead backfill;
  backfill.turns = {turn("running", TurnStatus::completed), turn("fresh", TurnStatus::active)};
  f.sync(f.store->applyTimelineBackfill(backfill, read));
  std::map<std::string, TurnStatus> status;
  for (const ChatTurn& t : f.snapshot().turns) status[t.id] = t.status;
  EXPECT_EQ(status["running"], TurnStatus::completed);
  EXPECT_FALSE(status.contains("fresh"));

  // Runtime facts end the turns they no longer list as unknown.
  f.sync(f.store->applyTimelineRuntime(ConversationRuntime{"a1", {}}));
  EXPECT_EQ(f.snapshot().turns.back().status, TurnStatus::unknown);
  EXPECT_EQ(f.sync(f.store->controls()).at("a1").activeTurnIDs, TextSet{});

  // Revisions: only a newer version of a positioned message, keeping its creation time.
  ChatMessage stored = textAt("m1", 1);
  stored.version = at("s", 3);
  f.apply(appended(stored));
  ChatMessage same = stored;
  same.parts = {MessagePart::text("same version")};
  ChatMessage newer = stored;
  newer.version = at("s", 4);
  newer.parts = {MessagePart::text("newer")};
  newer.createdAt = support::Date{777};
  f.sync(f.store->applyTimelineMessageRevisions({same}));
  EXPECT_EQ(f.snapshot().messages.front().parts.front().asText()->content, "hello");
  f.sync(f.store->applyTimelineMessageRevisions({newer}));
  EXPECT_EQ(f.snapshot().messages.front().parts.front().asText()->content, "newer");
  EXPECT_EQ(f.snapshot().messages.front().createdAt, stored.createdAt);

  // Echoes: a new id is appended, a known one skipped.
  f.sync(f.store->applyTimelineDeliveryEchoes({textAt("m1", 1), textAt("m2", 2)}));
  EXPECT_EQ(f.snapshot().messages.size(), 2u);
  EXPECT_EQ(f.snapshot().messages.front().parts.front().asText()->content, "newer");
}

// --- host transcript pages -------------------------------------------------------------------------

TEST(TolmStoreHostTranscriptPage, PagesOfAnotherStoreFoldIn) {
  StoreFixture f;
  f.apply(sync_event::TurnChanged{turn("t1", TurnStatus::active)});
  const SnapshotRead read = f.sync(f.store->beginSnapshotRead(false));
  ChatTurn ended = turn("t1", TurnStatus::completed);
  ended.endedAt = support::Date{200};
  ThreadControlState first;
  first.activeTurnIDs = TextSet{"t1"};
  ThreadControlState last;
  last.activeTurnIDs = TextSet{};
  const std::vector<TolmChange> page = {change::MessagesUpserted{{textAt("m1", 1)}, MessageSource::history},
                                        change::TurnChanged{ended},
                                        change::ControlChanged{"ignored-agent", first},
                                        change::ControlChanged{"ignored-agent", last},
                                        change::StepGroupsChanged{{stepGroup("g1")}},
                                        change::AgentsChanged{{agent("x")}}};
  auto changes = f.collectChanges();
  f.sync(f.store->applyHostTranscriptPage(page, "a1", read, MessageSource::live));
  EXPECT_EQ(f.snapshot().messages.size(), 1u);
  EXPECT_EQ(f.snapshot().turns.front().status, TurnStatus::completed);  // applied as a live event
  EXPECT_EQ(f.snapshot().stepGroups->size(), 1u);
  EXPECT_EQ(f.sync(f.store->controls()).at("a1").activeTurnIDs, TextSet{});  // the last runtime, for the page's agent
  EXPECT_TRUE(f.snapshot().agents.empty());

  // A read that is no longer open is refused.
  EXPECT_TRUE(failsWithCancellation(f, [&]() -> Task<void> {
    auto applying = f.store->applyHostTranscriptPage(page, "a1", read, MessageSource::history);
    co_await std::move(applying);
  }()));
}

}  // namespace tolm_store_relay_test
}  // namespace varn::store
