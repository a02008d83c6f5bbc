/*
 * Checks how an attention book accepts or refuses facts about an agent, and how a sync issue book
 * files and publishes error codes. The attention tests on the fixture share a small store; they
 * change a fact or the store's vectors, build a context and compare the outcome with the book's
 * facts and issues. The sync issue tests need no store and drive a book directly, where additions
 * show at once and removals after the summary is published. Books are copied or made anew where
 * the state left by one case would affect the next.
 */
#include "store/attention_book.h"

#include <gtest/gtest.h>

#include <functional>

#include "domain/host_descriptor.h"
#include "domain/tests/transcript_builders.h"
#include "store/local_message_index.h"
#include "store/sync_issue_book.h"

namespace varn::store {
namespace attention_book_test {

using namespace testing;

// A host "h1" with agent "a1": a completed turn "t1" whose reply is message
// "r1" (version v:3, position p:2), an active turn "t2", and an approval
// request "perm1".
class AttentionFixture : public ::testing::Test {
 protected:
  AttentionFixture() {
    AgentSummary agent;
    agent.id = "a1";
    agent.hostID = "h1";
    agents = {agent};
    HostDescriptor host;
    host.id = "h1";
    hosts = {host};
    ChatTurn done;
    done.id = "t1";
    done.agentID = "a1";
    done.status = TurnStatus::completed;
    ChatTurn active = done;
    active.id = "t2";
    active.status = TurnStatus::active;
    turns = {done, active};
    ChatMessage reply = message("r1");
    reply.turnID = "t1";
    reply.parts = {MessagePart::text("Done.")};
    reply.version = at("v", 3);
    reply.position = at("p", 2);
    messages = {reply};
    PermissionRequest request;
    request.id = "perm1";
    request.agentID = "a1";
    request.title = "Run it?";
    permissions = {request};
  }

  // Built from the vectors as they stand at the call, so a test edits them first and asks for the
  // context afterwards.
  AttentionContext context() const { return {agents, hosts, turns, messages, permissions}; }

  // The default fact fits the fixture: the turn id serves as source object and as the target's
  // turn, and the target repeats version v:3 and position p:2 of r1. The first argument sets the
  // source's own version, in scope f, which ranks facts of one source and is unrelated to the
  // message version.
  static AttentionFact replyFact(std::int64_t version = 1, std::string turn = "t1", std::string target = "r1") {
    AttentionFact fact;
    fact.source.id = {{"h1", "a1"}, AttentionKind::completed, turn, "g1"};
    fact.source.version = at("f", version);
    fact.target = AttentionTargetReply{turn, AttentionMessageTarget{target, "g1", at("v", 3), at("p", 2)}};
    fact.eventAt = support::Date{50};
    return fact;
  }
  // The target carries no id of its own; the request is named by the source's object id, perm1,
  // together with the agent in its key.
  static AttentionFact approvalFact(std::int64_t version = 1) {
    AttentionFact fact;
    fact.source.id = {{"h1", "a1"}, AttentionKind::approval, "perm1", "g1"};
    fact.source.version = at("f", version);
    fact.target = AttentionTargetPermission{};
    fact.eventAt = support::Date{50};
    return fact;
  }
  // Takes key, kind and object id from the fact itself, so a fact altered by a test yields the
  // issue expected for the altered ids.
  static AttentionIssue issueOf(const AttentionFact& fact, AttentionIssueCode code) {
    return {fact.source.id.key, fact.source.id.kind, fact.source.id.objectID, code};
  }

  std::vector<AgentSummary> agents;
  std::vector<HostDescriptor> hosts;
  std::vector<ChatTurn> turns;
  std::vector<ChatMessage> messages;
  std::vector<PermissionRequest> permissions;
  AttentionBook book;
};

TEST_F(AttentionFixture, RefusesFactsThatDoNotFitTheStore) {
  struct Case {
    const char* name;
    std::function<void(AttentionFact&)> change;
    std::optional<AttentionIssueCode> code;  // none: accepted
  };
  // Each row alters a fact that would be accepted. Where its ids, version, origin or target kind
  // cannot stand, identityConflict is expected; where its turn or message does not match what the
  // store holds, targetUnavailable is.
  const Case cases[] = {
      {"fits", [](AttentionFact&) {}, std::nullopt},
      {"unknown agent", [](AttentionFact& f) { f.source.id.key.agentID = "a9"; }, AttentionIssueCode::identityConflict},
      {"unknown host", [](AttentionFact& f) { f.source.id.key.hostID = "h9"; }, AttentionIssueCode::identityConflict},
      {"empty generation", [](AttentionFact& f) { f.source.id.generation = ""; }, AttentionIssueCode::identityConflict},
      {"negative version", [](AttentionFact& f) { f.source.version.value = -1; }, AttentionIssueCode::identityConflict},
      {"new occurrence from history",
       [](AttentionFact& f) {
         // The refusal is for the combination, so the row sets both fields.
         f.origin = AttentionFactOrigin::history;
         f.isNewOccurrence = true;
       },
       AttentionIssueCode::identityConflict},
      {"target of another kind", [](AttentionFact& f) { f.target = AttentionTargetQuestion{}; },
       AttentionIssueCode::identityConflict},
      {"message not held", [](AttentionFact& f) { std::get<AttentionTargetReply>(f.target).message.messageID = "r9"; },
       AttentionIssueCode::targetUnavailable},
      {"other message generation",
       [](AttentionFact& f) { std::get<AttentionTargetReply>(f.target).message.generation = "g2"; },
       AttentionIssueCode::targetUnavailable},
      {"other message version",
       [](AttentionFact& f) { std::get<AttentionTargetReply>(f.target).message.version = at("v", 4); },
       AttentionIssueCode::targetUnavailable},
      {"other message position",
       [](AttentionFact& f) { std::get<AttentionTargetReply>(f.target).message.position = at("p", 9); },
       AttentionIssueCode::targetUnavailable},
      {"turn still active",
       [](AttentionFact& f) {
         // Source object and target move to t2 together, so they still agree with each other; the
         // next row moves the target alone and breaks that agreement.
         f.source.id.objectID = "t2";
         std::get<AttentionTargetReply>(f.target).turnID = "t2";
       },
       AttentionIssueCode::targetUnavailable},
      {"reply turn is not the source object",
       [](AttentionFact& f) { std::get<AttentionTargetReply>(f.target).turnID = "t2"; },
       AttentionIssueCode::targetUnavailable},
  };
  for (const auto& c : cases) {
    // A new book per row: the first row's fact is accepted, and in a shared book later facts with
    // the same source and version would meet it as repeats or conflicts.
    AttentionBook fresh;
    AttentionFact fact = replyFact();
    c.change(fact);
    const auto outcome = fresh.acceptAttentionFacts({fact}, context());
    SCOPED_TRACE(c.name);
    if (!c.code) {
      EXPECT_EQ(outcome.accepted, std::vector<AttentionFact>{fact});
      EXPECT_FALSE(outcome.rejected);
      EXPECT_TRUE(fresh.attentionIssues().empty());
    } else {
      EXPECT_TRUE(outcome.accepted.empty());
      EXPECT_TRUE(outcome.rejected);
      EXPECT_TRUE(outcome.issuesChanged);
      // The whole list is compared, so a refused fact must leave exactly one issue, filed under
      // the altered ids.
      EXPECT_EQ(fresh.attentionIssues(), std::vector<AttentionIssue>{issueOf(fact, *c.code)});
      EXPECT_TRUE(fresh.attentionFacts().empty());
    }
  }
}

TEST_F(AttentionFixture, AStoreThatKnowsNoHostsJudgesByItsAgentsAlone) {
  // With no hosts listed, h9 cannot fail for being unknown; it is refused because agent a1 belongs
  // to h1.
  hosts.clear();
  AttentionFact stranger = replyFact();
  stranger.source.id.key.agentID = "a9";
  AttentionFact otherHost = replyFact();
  otherHost.source.id.key.hostID = "h9";  // the agent a1 is of h1
  // One call with a good and two bad facts shows that each is judged by itself: the good one is
  // accepted, and the issues follow the order of the bad ones.
  const auto outcome = book.acceptAttentionFacts({replyFact(), stranger, otherHost}, context());
  EXPECT_EQ(outcome.accepted, std::vector<AttentionFact>{replyFact()});
  EXPECT_EQ(book.attentionIssues(),
            (std::vector<AttentionIssue>{issueOf(stranger, AttentionIssueCode::identityConflict),
                                         issueOf(otherHost, AttentionIssueCode::identityConflict)}));
}

TEST_F(AttentionFixture, AReplyMustShowAnAnswer) {
  struct Case {
    std::vector<MessagePart> parts;
    bool accepted;
  };
  FilePart file;
  file.name = "plot.png";
  // Whitespace alone, or a text built with the flag true, does not count as an answer. A file
  // does, even beside such a text.
  const Case cases[] = {
      {{MessagePart::text("Thinking about it", true)}, false},
      {{MessagePart::text(" \n\t")}, false},
      {{MessagePart::text("hm", true), MessagePart::file(file)}, true},
      {{MessagePart::text("Answer")}, true},
  };
  for (const auto& c : cases) {
    // The last row leaves the accepted text "Answer" in the message, and the index check after the
    // loop depends on that.
    messages[0].parts = c.parts;
    AttentionBook fresh;
    EXPECT_EQ(fresh.acceptAttentionFacts({replyFact()}, context()).accepted.size(), c.accepted ? 1u : 0u);
  }
  // Found the same way through the message index.
  LocalMessageIndex index;
  // Built after the loop so that the index reflects the final message. The fixture's book has
  // taken no fact yet, so this one is new to it and not a repeat.
  index.rebuild(messages);
  AttentionContext indexed = context();
  indexed.messageIndex = &index;
  EXPECT_EQ(book.acceptAttentionFacts({replyFact()}, indexed).accepted.size(), 1u);
}

TEST_F(AttentionFixture, RepeatsAndVersionsOfOneSource) {
  const AttentionFact fact = replyFact(5);
  ASSERT_EQ(book.acceptAttentionFacts({fact}, context()).accepted.size(), 1u);
  // Another host's issue and one of this source (with and without an object id).
  AttentionIssue objectless = issueOf(fact, AttentionIssueCode::sourceUnavailable);
  // Issues are told apart by key, kind and object id, not by code. Without the reset this one
  // would have the identity of the order issue sent in the same call and would replace it.
  objectless.objectID.reset();
  ASSERT_TRUE(book.acceptAttentionIssues({issueOf(fact, AttentionIssueCode::orderUnavailable), objectless}));

  // The repeat publishes no fact, clears the source's issues but keeps the order issue.
  auto outcome = book.acceptAttentionFacts({fact}, context());
  EXPECT_TRUE(outcome.accepted.empty());
  EXPECT_TRUE(outcome.issuesChanged);
  EXPECT_EQ(book.attentionIssues(), std::vector<AttentionIssue>{issueOf(fact, AttentionIssueCode::orderUnavailable)});
  // A second repeat changes nothing.
  outcome = book.acceptAttentionFacts({fact}, context());
  EXPECT_FALSE(outcome.issuesChanged);

  // Lower version: ignored silently.
  outcome = book.acceptAttentionFacts({replyFact(4)}, context());
  EXPECT_TRUE(outcome.accepted.empty());
  EXPECT_FALSE(outcome.rejected);
  // Another scope, or the same version with another time: versionConflict.
  AttentionFact otherScope = replyFact(5);
  otherScope.source.version.scope = "g";
  AttentionFact otherTime = replyFact(5);
  otherTime.eventAt = support::Date{51};
  for (const auto& bad : {otherScope, otherTime}) {
    // Each conflict goes into a copy, so the second bad fact meets the same state as the first,
    // and the original still holds version 5 and its order issue when version 6 arrives.
    AttentionBook copy = book;
    outcome = copy.acceptAttentionFacts({bad}, context());
    EXPECT_TRUE(outcome.rejected);
    EXPECT_EQ(copy.attentionIssues().back(), issueOf(bad, AttentionIssueCode::versionConflict));
    EXPECT_EQ(copy.attentionFacts(), std::vector<AttentionFact>{fact});
  }
  // A higher version replaces the stored fact and clears every issue of the source.
  outcome = book.acceptAttentionFacts({replyFact(6)}, context());
  EXPECT_EQ(outcome.accepted.size(), 1u);
  EXPECT_EQ(book.attentionFacts(), std::vector<AttentionFact>{replyFact(6)});
  // The order issue survived the repeat of version 5 but does not survive version 6.
  EXPECT_TRUE(book.attentionIssues().empty());
}

TEST_F(AttentionFixture, AFactWithoutTimeIsKeptWithAnOrderIssue) {
  AttentionFact fact = replyFact();
  fact.eventAt.reset();
  const auto outcome = book.acceptAttentionFacts({fact}, context());
  // Acceptance and an issue go together here: rejected stays false although issuesChanged is true,
  // so a changed issue list alone does not mean a refusal.
  EXPECT_EQ(outcome.accepted.size(), 1u);
  EXPECT_FALSE(outcome.rejected);
  EXPECT_TRUE(outcome.issuesChanged);
  EXPECT_EQ(book.attentionIssues(), std::vector<AttentionIssue>{issueOf(fact, AttentionIssueCode::orderUnavailable)});
}

TEST_F(AttentionFixture, ApprovalFactsPointAtTheirRequest) {
  PermissionRequest other = permissions[0];
  other.agentID = "a2";
  permissions.insert(permissions.begin(), other);  // same id, another agent: not it
  ASSERT_EQ(book.acceptAttentionFacts({approvalFact(1)}, context()).accepted.size(), 1u);
  ASSERT_EQ(book.permissionFactRequests().size(), 1u);
  // Index 1 is the fixture's own request, moved back by the insertion. A lookup by id alone would
  // stop at the a2 request in front of it.
  EXPECT_EQ(book.permissionFactRequests().at(approvalFact(1).source), permissions[1]);

  book.acceptAttentionFacts({approvalFact(2)}, context());
  ASSERT_EQ(book.permissionFactRequests().size(), 1u);
  // The map is keyed by the source including its version, so a newer fact has to displace the
  // older key. The size of one shows that the entry of version 1 is gone.
  EXPECT_TRUE(book.permissionFactRequests().contains(approvalFact(2).source));

  AttentionFact handled = approvalFact(3);
  // A fact whose request was handled keeps no request beside it, so version 3 with this resolution
  // empties the map.
  handled.resolution = AttentionResolutionPermissionHandled{};
  book.acceptAttentionFacts({handled}, context());
  EXPECT_TRUE(book.permissionFactRequests().empty());
}

TEST(AttentionIssues, EachIssueReplacesItsIdentityAndGoesLast) {
  AttentionBook book;
  const AttentionIssue first{{"h1", "a1"}, AttentionKind::failure, "x", AttentionIssueCode::sourceUnavailable};
  AttentionIssue second = first;
  second.objectID = "y";
  // Only the code differs, so this has the identity of the first issue. The list goes from first,
  // second to second, recoded: the old entry is removed and the new one is appended, not changed
  // in place.
  AttentionIssue recoded = first;
  recoded.code = AttentionIssueCode::targetUnavailable;
  EXPECT_FALSE(book.acceptAttentionIssues({}));
  EXPECT_TRUE(book.acceptAttentionIssues({first, second}));
  EXPECT_TRUE(book.acceptAttentionIssues({recoded}));
  EXPECT_EQ(book.attentionIssues(), (std::vector<AttentionIssue>{second, recoded}));
  // An equal issue sent again answers false, like the empty list above, since the list stays the
  // same.
  EXPECT_FALSE(book.acceptAttentionIssues({recoded}));
}

TEST(SyncIssueBook, RememberPublishesOnlyChanges) {
  SyncIssueBook book;
  EXPECT_TRUE(book.remember(TranscriptSyncError::staleRead, "m1", "a1"));
  EXPECT_FALSE(book.remember(TranscriptSyncError::staleRead, "m1", "a1"));
  // Another code under the same key replaces the entry, so one issue remains and the summary takes
  // the newer code.
  EXPECT_TRUE(book.remember(TranscriptSyncError::versionConflict, "m1", "a1"));
  EXPECT_EQ(book.syncIssue(), TranscriptSyncError::versionConflict);
  EXPECT_EQ(book.syncIssues(),
            (std::vector<SynchronizationIssue>{{"a1", "m1", TranscriptSyncError::versionConflict}}));
}

TEST(SyncIssueBook, PublishedListNamesObjectsOnlyBesideAgents) {
  SyncIssueBook book;
  book.remember(TranscriptSyncError::capacityExceeded, "persistence", std::nullopt);
  book.remember(TranscriptSyncError::capacityExceeded, "record:r1", std::nullopt);  // same identity: listed once
  book.remember(TranscriptSyncError::orderUnavailable, "a1", "a1");
  book.remember(TranscriptSyncError::staleRead, "m2", "a2");
  // The rows follow the keys a1, m2, persistence and not the order of filing. Where the key is the
  // agent itself no object is named, and without an agent the key is not shown at all.
  EXPECT_EQ(book.syncIssues(), (std::vector<SynchronizationIssue>{
                                   {"a1", std::nullopt, TranscriptSyncError::orderUnavailable},
                                   {"a2", "m2", TranscriptSyncError::staleRead},
                                   {std::nullopt, std::nullopt, TranscriptSyncError::capacityExceeded},
                               }));
}

TEST(SyncIssueBook, RemovalsArePublishedByTheSummary) {
  SyncIssueBook book;
  book.remember(TranscriptSyncError::staleRead, "m1", "a1");
  book.remember(TranscriptSyncError::orderUnavailable, "a2", "a2");
  book.remember(TranscriptSyncError::identityConflict, "m3", "a3");
  // Each remember has already rebuilt the list, so no removal is waiting.
  EXPECT_FALSE(book.publishSyncIssueSummaryIfNeeded());
  // Neither an empty set nor an agent without entries may set the flag, or the store would publish
  // an unchanged list.
  book.clearIssues({});
  book.clearIssues({"a9"});
  EXPECT_FALSE(book.syncIssueDirty());
  book.clearIssues({"a1", "a2"});  // m1 by its agent, a2 by its key
  EXPECT_TRUE(book.syncIssueDirty());
  EXPECT_EQ(book.syncIssues().size(), 3u);  // not yet published
  EXPECT_TRUE(book.publishSyncIssueSummaryIfNeeded());
  EXPECT_EQ(book.syncIssues(), (std::vector<SynchronizationIssue>{{"a3", "m3", TranscriptSyncError::identityConflict}}));
  // The summary now comes from the one entry left, m3; once that is forgotten too, list and
  // summary are both empty.
  EXPECT_EQ(book.syncIssue(), TranscriptSyncError::identityConflict);
  EXPECT_FALSE(book.publishSyncIssueSummaryIfNeeded());
  EXPECT_FALSE(book.forget("m9"));
  EXPECT_TRUE(book.forget("m3"));
  EXPECT_TRUE(book.publishSyncIssueSummaryIfNeeded());
  EXPECT_TRUE(book.syncIssues().empty());
  EXPECT_EQ(book.syncIssue(), std::nullopt);
}

TEST(SyncIssueBook, ScopeGapsPerAgent) {
  // The position value is 1 throughout because only scopes are compared. Passing no scope gives an
  // unpositioned message, which the search skips.
  auto m = [](std::string id, std::string agent, std::optional<std::string> scope) {
    ChatMessage out = message(std::move(id), std::move(agent));
    if (scope) out.position = at(*scope, 1);
    return out;
  };
  SyncIssueBook book;
  // Interleaved agents, each within its own scope, and unpositioned messages between.
  EXPECT_TRUE(book.scopeGaps({m("1", "a1", "s"), m("2", "a2", "t"), m("3", "a1", std::nullopt), m("4", "a1", "s"),
                              m("5", "a2", "t")})
                  .empty());
  // a1 switches scope and back: one gap; a2 once too.
  const std::vector<ChatMessage> mixed = {m("1", "a1", "s"), m("2", "a1", "t"), m("3", "a2", "x"),
                                          m("4", "a1", "s"), m("5", "a2", "y")};
  // a1 goes s, t, s and is reported once; a2 goes x, y. The order is that of the first switch:
  // message 2 for a1, message 5 for a2.
  EXPECT_EQ(book.scopeGaps(mixed), (std::vector<std::string>{"a1", "a2"}));
  book.remember(TranscriptSyncError::orderUnavailable, "a1", "a1");
  // An orderUnavailable already held under a1 hides its switches, so the same gap is not reported
  // each time the list is examined.
  EXPECT_EQ(book.scopeGaps(mixed), (std::vector<std::string>{"a2"}));
}

}  // namespace attention_book_test
}  // namespace varn::store
