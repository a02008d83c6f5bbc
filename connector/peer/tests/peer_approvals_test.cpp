// Approvals and questions of the peer path, on a conversation store over the
// fake host that holds a pending permission request and its attention fact:
// answered once per request, stale once no longer pending, a question
// answer fenced by its recovery.
#include <gtest/gtest.h>

#include "connector/peer/tests/peer_road.h"

namespace peer_approvals_test {

using namespace peer_road;

TEST(PeerApprovals, KeysAreLengthPrefixed) {
  const domain::AttentionSourceReference source = fact("perm").source;
  EXPECT_EQ(PeerOperations::irohApprovalJournalKey(source), "approval:2:a14:perm2:g1");
  const support::Uuid op = *support::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(PeerOperations::irohQuestionFenceKey("approval:2:a14:perm2:g1", "dev", op),
            "question-fence:23:approval:2:a14:perm2:g13:dev36:E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST(PeerApprovals, AnApprovalReachesTheAgentOnce) {
  PeerRoad r(pendingApprovals());
  r.attach();
  const domain::AttentionSourceReference source = fact("p1").source;
  domain::AttentionSourceReference old = source;
  old.version.value = 0;
  EXPECT_EQ(r.h.run(r.peer().respondToIrohApproval(old, "allow")), ReceiptState::stale);
  domain::AttentionSourceReference noGeneration = source;
  noGeneration.id.generation.clear();
  EXPECT_EQ(r.h.run(r.peer().respondToIrohApproval(noGeneration, "allow")), ReceiptState::stale);
  EXPECT_EQ(r.h.run(r.peer().respondToIrohApproval(source, "no-such-action")), ReceiptState::stale);
  EXPECT_EQ(r.sent(), 0u);

  EXPECT_EQ(r.h.run(r.peer().respondToIrohApproval(source, "allow")), ReceiptState::accepted);
  EXPECT_EQ(r.sent(), 1u);
  // The request is answered now: a second answer is stale or (same key,
  // another payload) never reaches the agent.
  const ReceiptState again = r.h.run(r.peer().respondToIrohApproval(source, "deny"));
  EXPECT_TRUE(again == ReceiptState::stale || again == ReceiptState::pending) << support::rawValue(again);
  EXPECT_EQ(r.sent(), 1u);
}

TEST(PeerApprovals, AnApprovalWhileTheHostIsOfflineIsStale) {
  PeerRoad r(pendingApprovals());
  r.attach();
  r.host->setState(domain::ConnectionState::offline);
  EXPECT_EQ(r.h.run(r.peer().respondToIrohApproval(fact("p1").source, "allow")), ReceiptState::stale);
  EXPECT_EQ(r.sent(), 0u);
}

TEST(PeerApprovals, AQuestionAnswerIsFencedByItsRecovery) {
  PeerRoad r(pendingApprovals());
  r.attach();

  const domain::AttentionSourceReference question = fact("q1").source;
  EXPECT_EQ(r.h.run(r.peer().respondToIrohQuestion(fact("p1").source, support::Uuid::random(), {}, "phone")),
            ReceiptState::stale);
  EXPECT_EQ(r.h.run(r.peer().respondToIrohQuestion(question, support::Uuid::random(), {{"other", {"Red"}}}, "phone")),
            ReceiptState::rejected);
  // A recovery of an operation never answered fences it: its answer is stale.
  const support::Uuid lost = support::Uuid::random();
  EXPECT_TRUE(r.h.run(r.peer().recoverIrohQuestion(question, lost, "phone")));
  EXPECT_EQ(r.h.run(r.peer().respondToIrohQuestion(question, lost, {{"q-color", {"Red"}}}, "phone")),
            ReceiptState::stale);
  EXPECT_EQ(r.sent(), 0u);
  // Another operation's answer is taken (the fake host answers no questions,
  // so the tunnel calls it stale); a recovery afterwards is false, and the
  // same answer again reads the stored state.
  const support::Uuid taken = support::Uuid::random();
  const ReceiptState answered = r.h.run(r.peer().respondToIrohQuestion(question, taken, {{"q-color", {"Blue"}}}, "phone"));
  EXPECT_NE(answered, ReceiptState::pending);
  EXPECT_FALSE(r.h.run(r.peer().recoverIrohQuestion(question, taken, "phone")));
  EXPECT_EQ(r.h.run(r.peer().respondToIrohQuestion(question, taken, {{"q-color", {"Blue"}}}, "phone")), answered);
}

}  // namespace peer_approvals_test
