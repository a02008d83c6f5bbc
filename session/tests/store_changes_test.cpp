/*
 * Feeds domain changes into a session store and checks, through the store's reads and through
 * plain SQL, which rows are left. The order of the changes matters in most tests, because the
 * store judges what arrives against what it already holds: finished turns, retired epochs, proofs
 * stored with a message. The StoreChanges tests cover merging, cursors, retractions, history
 * replacement and the cached tail. The StoreRewrites tests cover messages whose proof lets them
 * take the place of rows stored earlier and keeps late copies out.
 */
#include <gtest/gtest.h>

#include "domain/history_replacement.h"
#include "domain/projection_batch.h"
#include "domain/tolm_snapshot.h"
#include "session/navigation_state.h"
#include "session/transcript_layout_cache.h"
#include "session/tests/session_test_support.h"
#include "support/tests/expect_raises.h"

namespace store_changes_test {

using namespace varn::domain;
using varn::session::NavigationStateError;
using varn::session::testing::at;
using varn::session::testing::positioned;
using varn::session::testing::StoreFixture;
using varn::session::testing::textMessage;
using varn::session::testing::turn;
using varn::sqlite::Database;

// The store fixture with shortcuts for ingesting and for looking at rows. The host is \"h\" unless
// a test says otherwise, and storedIDs sees only that host.
struct Changes : StoreFixture {
  void ingest(TolmChange change, const std::string& host = "h") { run(store->ingest(std::move(change), host)); }
  void messages(std::vector<ChatMessage> list, const std::string& host = "h") {
    ingest(change::MessagesUpserted{std::move(list), MessageSource::live}, host);
  }
  // Reads the table directly in row order, which shows the order of first storing without the
  // sorting by position that a history page applies.
  std::vector<std::string> storedIDs(const std::string& agent) {
    return withDatabase([&](Database& db) {
      auto s = db.prepare("SELECT id FROM session_messages WHERE hostID = 'h' AND agentID = ? ORDER BY sessionRowID");
      s.bind(1, agent);
      std::vector<std::string> ids;
      while (s.step()) ids.push_back(s.text(0));
      return ids;
    });
  }
  // Call it only for a message that is stored, as the result of the step is not looked at.
  std::int64_t rowID(const std::string& agent, const std::string& id) {
    return withDatabase([&](Database& db) {
      auto s = db.prepare("SELECT sessionRowID FROM session_messages WHERE agentID = ? AND id = ?");
      s.bind(1, agent).bind(2, id);
      s.step();
      return s.integer(0);
    });
  }
};

AgentSummary agent(std::string id, std::string host = "h") {
  AgentSummary summary;
  summary.id = std::move(id);
  summary.hostID = std::move(host);
  summary.title = "Agent";
  summary.status = AgentStatus::idle;
  return summary;
}

TEST(StoreChanges, AMessageStoredAgainKeepsItsRowAndItsPlaceInStoringOrder) {
  Changes f;
  f.messages({positioned("m1", "a1", "s", 1), positioned("m2", "a1", "s", 2)});
  const auto first = f.rowID("a1", "m1");
  ChatMessage edited = positioned("m1", "a1", "s", 1);
  edited.parts = {MessagePart::text("edited")};
  f.messages({edited});
  // Deleting and inserting the row again could give m1 a new row id and put it behind m2.
  EXPECT_EQ(f.rowID("a1", "m1"), first);
  EXPECT_EQ(f.storedIDs("a1"), (std::vector<std::string>{"m1", "m2"}));
}

TEST(StoreChanges, FinishedTurnsAreNotReopenedAndRetiredEpochsStayOut) {
  Changes f;
  f.ingest(change::TurnChanged{turn("t1", "a1", TurnStatus::completed)});
  // A finished turn ignores a late active state, but another finished status still replaces it, as
  // failed does below.
  f.ingest(change::TurnChanged{turn("t1", "a1", TurnStatus::active)});
  EXPECT_EQ(f.run(f.store->turns("h", "a1")).at(0).status, TurnStatus::completed);
  f.ingest(change::TurnChanged{turn("t1", "a1", TurnStatus::failed)});
  EXPECT_EQ(f.run(f.store->turns("h", "a1")).at(0).status, TurnStatus::failed);

  // Retires epoch e1 of the thread in favour of e2. What still arrives from e1 is then dropped
  // without an error.
  TranscriptHistoryReplacement replacement{"a1", "e1", "e2", {positioned("n1", "a1", "e2", 0)}, {}};
  f.ingest(change::HistoryReplaced{replacement});
  ChatTurn late = turn("t9", "a1", TurnStatus::active);
  // No turn t9 was stored before, so it is the epoch of its version that keeps it out and not a
  // comparison with an older row.
  late.version = at("e1", 3);
  f.ingest(change::TurnChanged{late});
  // One change with both epochs: the e1 message is dropped and the e2 message beside it is stored,
  // so a retired message does not take the others down.
  f.messages({positioned("late", "a1", "e1", 4), positioned("fresh", "a1", "e2", 1)});
  EXPECT_EQ(f.storedIDs("a1"), (std::vector<std::string>{"n1", "fresh"}));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_turns WHERE id = 't9'"), 0);
}

TEST(StoreChanges, AgentsKeepWhatAReportLeavesOutAndAForeignAgentFailsTheWholeChange) {
  Changes f;
  AgentSummary first = agent("a1");
  first.projectAssociation = ProjectAssociation{ProjectAssociationExplicitNone{ExecutionTarget{"h", "m1"}}};
  first.projectDirectory = "/src/app";
  f.ingest(change::AgentsChanged{{first}});
  // The provider is recorded apart from the agent reports, so the report that follows must leave
  // it in place.
  f.run(f.store->recordCreatedSessionFacts(ConversationKey{"h", "a1"}, "prov", std::nullopt));
  f.ingest(change::AgentsChanged{{agent("a1")}});  // no association, no directory
  auto stored = f.run(f.store->cachedAgents({ConversationKey{"h", "a1"}})).at(0);
  EXPECT_EQ(stored.projectAssociation, first.projectAssociation);
  EXPECT_EQ(stored.projectDirectory, "/src/app");
  EXPECT_EQ(f.run(f.store->storedProvider(ConversationKey{"h", "a1"})), "prov");

  // The same report without a directory now clears the stored one, because the association moved
  // from m1 to m2 and the old directory belonged to m1.
  AgentSummary moved = agent("a1");
  moved.projectAssociation = ProjectAssociation{ProjectAssociationExplicitNone{ExecutionTarget{"h", "m2"}}};
  f.ingest(change::AgentsChanged{{moved}});
  EXPECT_FALSE(f.run(f.store->cachedAgents({ConversationKey{"h", "a1"}})).at(0).projectDirectory);

  // a2 belongs to the host and comes first in the list, so its absence afterwards shows that the
  // change is stored whole or not at all.
  ASSERT_RAISES(NavigationStateError::invalidState, {
    f.ingest(change::AgentsChanged{{agent("a2"), agent("a3", "other host")}});
  }) << "a foreign agent was stored";
  EXPECT_TRUE(f.run(f.store->cachedAgents({ConversationKey{"h", "a2"}})).empty());
}

TEST(StoreChanges, ABatchStoresItsCursorLastAndCursorChangesOnlyThroughIt) {
  Changes f;
  ProjectionBatch onlyCursors;
  // Inside a batch a cursor among the changes has no effect. Without a checkpoint nothing is
  // stored, and with c1 in the changes and c2 as the checkpoint the store holds c2. Ingested on
  // its own, as c3 below, a cursor is stored.
  onlyCursors.changes.push_back(change::CursorAdvanced{SyncCursor{"c1"}});
  f.run(f.store->commit(onlyCursors, "h"));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_cursors"), 0);
  onlyCursors.checkpoint = SyncCursor{"c2"};
  f.run(f.store->commit(onlyCursors, "h"));
  EXPECT_EQ(f.run(f.store->cachedTail("h", 10)).cursor, SyncCursor{"c2"});
  f.ingest(change::CursorAdvanced{SyncCursor{"c3"}});
  EXPECT_EQ(f.run(f.store->cachedTail("h", 10)).cursor, SyncCursor{"c3"});
  // Resolving a permission the store does not hold must pass without an error.
  f.ingest(change::PermissionsResolved{{"never stored"}});
}

TEST(StoreChanges, ARetractionDeletesTheMessageOnlyInItsOwnThread) {
  Changes f;
  // The id \"same\" exists in two threads, so an id alone does not name one message.
  f.messages({textMessage("same", "a1", "one"), textMessage("same", "a2", "two"), textMessage("only", "a1", "x")});
  f.ingest(change::LocalMessageRetracted{"same", std::string("a1")});
  EXPECT_EQ(f.storedIDs("a1"), std::vector<std::string>{"only"});
  EXPECT_EQ(f.storedIDs("a2"), std::vector<std::string>{"same"});
  // Without its thread a retraction deletes only an id no other thread shares.
  f.messages({textMessage("same", "a1", "one")});
  f.ingest(change::LocalMessageRetracted{"same", std::nullopt});
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_messages WHERE id = 'same'"), 2);
  f.ingest(change::LocalMessageRetracted{"only", std::nullopt});
  EXPECT_EQ(f.storedIDs("a1"), std::vector<std::string>{"same"});

  // The key limits the removal in the same way: the message with this id in a1 stays.
  f.run(f.store->removeLocalMessage("same", ConversationKey{"h", "a2"}));
  EXPECT_EQ(f.storedIDs("a1"), std::vector<std::string>{"same"});
  EXPECT_TRUE(f.storedIDs("a2").empty());
}

TEST(StoreChanges, AHistoryReplacementAppliesOnceAndRefusesWhatDoesNotBelong) {
  Changes f;
  // Replacing e1 may delete only old1. The others differ from it in one respect each: keep has
  // another epoch, legacy gets no position, and taken belongs to another thread.
  f.messages({positioned("old1", "a1", "e1", 1), positioned("keep", "a1", "e0", 1), textMessage("legacy", "a1", "x"),
              positioned("taken", "a2", "e5", 1)});
  const TranscriptHistoryReplacement replacement{"a1", "e1", "e2", {positioned("new1", "a1", "e2", 0)}, {}};
  f.run(f.store->replaceTranscriptHistory(replacement, ConversationKey{"h", "a1"}));
  // The second run finds e1 already replaced by e2 and changes nothing, so a replacement delivered
  // twice neither fails nor stores new1 again.
  f.run(f.store->replaceTranscriptHistory(replacement, ConversationKey{"h", "a1"}));
  EXPECT_EQ(f.storedIDs("a1"), (std::vector<std::string>{"keep", "legacy", "new1"}));

  // Answers true only for identityConflict. The key is built from the replacement's own agent, so
  // a refusal comes from its epochs or messages and not from a key that does not fit.
  const auto refused = [&](const TranscriptHistoryReplacement& r) {
    try {
      f.run(f.store->replaceTranscriptHistory(r, ConversationKey{"h", r.agentID}));
    } catch (const varn::support::Error& e) {
      return e.is(TranscriptSyncError::identityConflict);
    }
    return false;
  };
  EXPECT_TRUE(refused({"a1", "e1", "e3", {positioned("x", "a1", "e3", 0)}, {}}));  // retired in favour of e2
  // An epoch cannot take its own place.
  EXPECT_TRUE(refused({"a1", "e4", "e4", {}, {}}));
  // By now e2 is the current epoch, so these two fail because of their messages: one has no
  // position in e6, and the id of the other is already used in thread a2.
  EXPECT_TRUE(refused({"a1", "e2", "e6", {textMessage("unpositioned", "a1", "x")}, {}}));
  EXPECT_TRUE(refused({"a1", "e2", "e6", {positioned("taken", "a1", "e6", 0)}, {}}));
  EXPECT_EQ(f.storedIDs("a1"), (std::vector<std::string>{"keep", "legacy", "new1"}));
  // The key must name the replacement's own thread, here a1 and not a2.
  EXPECT_THROW(f.run(f.store->replaceTranscriptHistory(replacement, ConversationKey{"h", "a2"})), varn::support::Error);
}

TEST(StoreChanges, TheCachedTailHandsBackOnlyFactsThatStillMatchWhatItHolds) {
  Changes f;
  TolmSnapshot empty;
  // A store with no rows answers these two as lists that are present and empty, so both must be
  // set for the snapshots to compare equal.
  empty.attentionFacts = std::vector<AttentionFact>{};
  empty.attentionIssues = std::vector<AttentionIssue>{};
  EXPECT_EQ(f.run(f.store->cachedTail("h", 10)), empty);
  f.ingest(change::AgentsChanged{{agent("a1")}});
  ChatMessage reply = positioned("r1", "a1", "e", 1);
  reply.version = at("e", 2);
  reply.turnID = "t1";
  f.messages({reply});
  f.ingest(change::TurnChanged{turn("t1", "a1", TurnStatus::completed)});
  const auto fact = [](std::string object, AttentionKind kind, AttentionTarget target, std::int64_t version) {
    AttentionFact fact;
    fact.source = AttentionSourceReference{AttentionSourceID{ConversationKey{"h", "a1"}, kind, std::move(object), "g1"},
                                           at("v", version)};
    fact.target = std::move(target);
    fact.isNewOccurrence = true;
    fact.eventAt = varn::support::Date{5};
    return fact;
  };
  // The first target names the coordinates the stored reply has, version 2 and position 1. The
  // second names version 1, which the reply has left behind.
  const AttentionMessageTarget current{"r1", "g1", at("e", 2), at("e", 1)};
  const AttentionMessageTarget outdated{"r1", "g1", at("e", 1), std::nullopt};
  // t1 points at the reply as it is stored and p1 at no message, so both are handed back. p2
  // points at the outdated version and is left out.
  f.ingest(change::AttentionFactsChanged{{fact("t1", AttentionKind::completed, AttentionTargetReply{"t1", current}, 1),
                                          fact("p1", AttentionKind::approval, AttentionTargetPermission{}, 1),
                                          fact("p2", AttentionKind::approval, AttentionTargetPermission{outdated}, 1)}});
  auto snapshot = f.run(f.store->cachedTail("h", 10));
  std::vector<std::string> objects;
  for (const auto& kept : *snapshot.attentionFacts) objects.push_back(kept.source.id.objectID);
  // The facts do not come back in the order they were ingested, which was t1 before p1.
  EXPECT_EQ(objects, (std::vector<std::string>{"p1", "t1"}));
  EXPECT_TRUE(snapshot.coverage.messages.empty());
  // The completed fact no longer fits a turn that has failed, so only p1 is left.
  f.ingest(change::TurnChanged{turn("t1", "a1", TurnStatus::failed)});
  snapshot = f.run(f.store->cachedTail("h", 10));
  EXPECT_EQ(snapshot.attentionFacts->size(), 1u);
}

TEST(StoreChanges, HistoryPagesAreAlwaysUnavailableAndRefuseAnEmptyLimit) {
  Changes f;
  f.messages({positioned("m1", "a1", "s", 1), positioned("m2", "a1", "s", 2)});
  // With a limit of 1 and no starting point the page holds the newest message, m2 at position 2.
  // The messages are handed out even though the page calls its history unavailable.
  const auto page = f.run(f.store->history("h", "a1", std::nullopt, 1));
  EXPECT_EQ(page.messages.at(0).id, "m2");
  EXPECT_EQ(page.availability, HistoryAvailability{availability::Unavailable{TranscriptSyncError::orderUnavailable}});
  const auto around = f.run(f.store->historyAround(ConversationKey{"h", "a1"}, "m1", 5));
  EXPECT_EQ(around.messages.size(), 2u);
  EXPECT_THROW(f.run(f.store->historyAround(ConversationKey{"h", "a1"}, "m1", 0)), varn::support::Error);

  // Both turns carry the same 5, which therefore cannot order them. t2 comes first because it was
  // stored first; sorting by id would put t1 in front.
  f.ingest(change::TurnChanged{turn("t2", "a1", TurnStatus::completed, 5)});
  f.ingest(change::TurnChanged{turn("t1", "a1", TurnStatus::completed, 5)});
  std::vector<std::string> order;
  for (const auto& t : f.run(f.store->turns("h", "a1"))) order.push_back(t.id);
  EXPECT_EQ(order, (std::vector<std::string>{"t2", "t1"}));
}

// --- the identity and file-denial rewrites ------------------------------------------

// Numbered pieces of a streamed reasoning text.
ChatMessage piece(int n, std::optional<std::int64_t> version = std::nullopt) {
  // The number gives both the id and the position: piece 2 is seg-2 at position 2.
  ChatMessage m = positioned("seg-" + std::to_string(n), "a1", "s", n);
  m.parts = {MessagePart::text("thought " + std::to_string(n), true)};
  if (version) m.version = at("s", *version);
  return m;
}

// Piece 1 with a proof that it stands for a numbered run: the prefix \"seg-\" with 1 to 3 covers
// seg-1, seg-2 and seg-3. Seg-7 lies outside the run and must survive.
ChatMessage canonical(std::int64_t version) {
  ChatMessage m = piece(1, version);
  m.identityMerge = TranscriptIdentityMerge{"a1", "seg-1", at("s", 1), "seg-", {{1, 3}}, std::nullopt};
  return m;
}

TEST(StoreRewrites, ACanonicalMessageAbsorbsItsStoredCopiesAndLateCopiesStayOut) {
  Changes f;
  f.messages({piece(2), piece(3), piece(7)});
  f.run(f.store->history("h", "a1", std::nullopt, 10));  // makes the thread's layout entry
  ASSERT_TRUE(f.store->transcriptLayouts().entry(ConversationKey{"h", "a1"}));
  f.messages({canonical(3)});
  // The canonical message had no row before, so it is stored behind seg-7 although its position
  // comes first.
  EXPECT_EQ(f.storedIDs("a1"), (std::vector<std::string>{"seg-7", "seg-1"}));
  // The layout entry was made from rows that are now deleted, so the rewrite has to drop it.
  EXPECT_FALSE(f.store->transcriptLayouts().entry(ConversationKey{"h", "a1"}));
  // The proof stored with seg-1 still covers seg-2, so this late copy is dropped without an error.
  f.messages({piece(2)});
  EXPECT_EQ(f.storedIDs("a1"), (std::vector<std::string>{"seg-7", "seg-1"}));
  // The canonical message arriving again without its proof keeps it.
  f.messages({piece(1, 3)});
  const auto stored = f.run(f.store->history("h", "a1", std::nullopt, 10)).messages;
  ASSERT_EQ(stored.size(), 2u);
  // History sorts by position, so seg-1 leads here although its row is the later one.
  EXPECT_EQ(stored.front().id, "seg-1");
  EXPECT_TRUE(stored.front().identityMerge);
  // An anchor that names an absorbed copy is the canonical message.
  const auto around = f.run(f.store->historyAround(ConversationKey{"h", "a1"}, "seg-3", 1));
  EXPECT_EQ(around.messages.at(0).id, "seg-1");
}

TEST(StoreRewrites, ACanonicalMessageOlderThanACopyIsRefusedAndDeletesNothing) {
  Changes f;
  f.messages({piece(2, 10)});
  // The copy has version 10 and the canonical message version 5, so absorbing it would replace
  // newer text with older. This raises an error, unlike a late copy, which is dropped quietly.
  ASSERT_RAISES(TranscriptSyncError::staleRead, f.messages({canonical(5)}));
  EXPECT_EQ(f.storedIDs("a1"), std::vector<std::string>{"seg-2"});
}

// Builds a failed patch call. With a proof it plays the canonical message, without one a legacy
// row.
ChatMessage patchMessage(std::string id, std::string callID, TurnStatus, std::optional<FileDenialAliasProof> proof,
                         TranscriptCoordinate position) {
  return varn::session::testing::patchCall(std::move(id), std::move(callID), ToolCallState::failed, std::move(position),
                                           std::nullopt, std::move(proof));
}

TEST(StoreRewrites, ACanonicalDenialReplacesTheLegacyRowsItsProofRepresents) {
  Changes f;
  // The legacy rows share their call id and position, so only the message id tells them apart.
  const auto legacy = [](std::string id) {
    return patchMessage(std::move(id), "permission-call-1", TurnStatus::completed, std::nullopt, at("s", 5));
  };
  f.messages({legacy("legacy-1"), legacy("legacy-2"), textMessage("other", "a1", "x")});
  // The proof links call-1 to the legacy call id at position 5 and lists the messages it
  // represents, c1 itself among them. The row \"other\" is not listed and stays.
  FileDenialAliasProof proof{"call-1", "permission-call-1", at("s", 5), {"legacy-1", "legacy-2", "c1"}, std::nullopt};
  f.messages({patchMessage("c1", "call-1", TurnStatus::completed, proof, at("s", 6))});
  EXPECT_EQ(f.storedIDs("a1"), (std::vector<std::string>{"other", "c1"}));
  // A represented row that arrives after its canonical message stays out, as with the numbered
  // pieces.
  f.messages({legacy("legacy-1")});
  EXPECT_EQ(f.storedIDs("a1"), (std::vector<std::string>{"other", "c1"}));
  // An anchor on a replaced row leads to the message that took its place.
  const auto around = f.run(f.store->historyAround(ConversationKey{"h", "a1"}, "legacy-2", 1));
  EXPECT_EQ(around.messages.at(0).id, "c1");
  // A proof that validates no message proves nothing: such a message is not stored.
  FileDenialAliasProof bogus = proof;
  // The copied proof also still names call-1 and c1, while the message that carries it is c2 with
  // call-2.
  bogus.legacyCallID = "wrong";
  f.messages({patchMessage("c2", "call-2", TurnStatus::completed, bogus, at("s", 7))});
  EXPECT_EQ(f.storedIDs("a1"), (std::vector<std::string>{"other", "c1"}));
}

}  // namespace store_changes_test
