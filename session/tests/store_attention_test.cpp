/*
 * These tests drive the attention ledger through the store and look at what ends up in its tables.
 * Facts go in by ingest or by a committed batch, are checked against the rules, and become stored
 * reasons with an eligibility, an event time and possibly a credential that says why the reason
 * ended. Problems with a host's facts are kept beside them as a list of issues per host. The
 * snapshot reads the reasons back in order, and visible replies, acknowledged failures, answers
 * and echoed inputs each end a reason in their own way. Every test starts with a new Ledger
 * fixture, so nothing carries over between tests.
 */
#include <gtest/gtest.h>

#include "domain/projection_batch.h"
#include "domain/queued_input.h"
#include "domain/tolm_change.h"
#include "domain/tolm_snapshot.h"
#include "session/session_records.h"
#include "session/attention_ledger.h"
#include "session/undecodable_rows.h"
#include "session/tests/session_test_support.h"
#include "support/json_codec.h"

namespace store_attention_test {

using namespace varn::domain;
using varn::session::AttentionPreferences;
using varn::session::AttentionReason;
using varn::session::AttentionStoreError;
using varn::session::AttentionVisibilityObservation;
using varn::session::PendingCommandRecord;
using varn::session::testing::at;
using varn::session::testing::StoreFixture;
using varn::session::testing::textMessage;
using varn::support::Date;

const ConversationKey kKey{"h", "a1"};

// Builds a fact of the conversation kKey whose version lies in scope "v", so facts with the same
// kind and object are versions of one source. Passing nullopt for eventAt leaves the fact undated,
// which the ledger treats differently from a dated one.
AttentionFact fact(AttentionKind kind, std::string object, std::int64_t version, AttentionTarget target,
                   std::optional<double> eventAt = 5, std::optional<AttentionResolution> resolution = std::nullopt) {
  AttentionFact f;
  f.source = AttentionSourceReference{AttentionSourceID{kKey, kind, std::move(object), "g"}, at("v", version)};
  f.target = std::move(target);
  f.isNewOccurrence = true;
  if (eventAt) f.eventAt = Date{*eventAt};
  f.resolution = std::move(resolution);
  return f;
}

// Message versions use the scope "mv", apart from the "v" of the facts. The position stays absent,
// and an observation that names one therefore does not match this target.
AttentionMessageTarget messageTarget(std::string id, std::int64_t version = 1) {
  return AttentionMessageTarget{std::move(id), "g", at("mv", version), std::nullopt};
}

// The object id and the target's turn have to agree for a completed fact, so both come from the
// one argument: "t1" gives object t1, turn t1 and message r-t1. The argument is copied each time
// because the order in which call arguments are evaluated is not fixed.
AttentionFact reply(std::string turn, std::int64_t version = 1, std::optional<double> eventAt = 5) {
  return fact(AttentionKind::completed, turn, version, AttentionTargetReply{turn, messageTarget("r-" + turn)}, eventAt);
}

// Facts are applied on behalf of host "h", the host of kKey. Reading goes straight to the
// database, so a test sees the stored row and not a value the store handed back.
struct Ledger : StoreFixture {
  void apply(std::vector<AttentionFact> facts) {
    run(store->ingest(change::AttentionFactsChanged{std::move(facts)}, "h"));
  }
  // The lookup uses the source id alone and ignores the version, so reason(reply("t1")) finds the
  // stored reason whatever version it has reached.
  std::optional<AttentionReason> reason(const AttentionFact& f) {
    return withDatabase([&](varn::sqlite::Database& db) {
      return varn::session::AttentionLedger::attentionReason(db, f.source.id);
    });
  }
  std::vector<AttentionIssue> issues() {
    return withDatabase(
        [&](varn::sqlite::Database& db) { return varn::session::AttentionLedger::attentionIssues(db, "h"); });
  }
  // Returns the code with which the facts were refused. If they are accepted, or the error carries
  // no such code, the test is marked as failed; the value returned after that only satisfies the
  // return type.
  AttentionStoreError refusal(std::vector<AttentionFact> facts) {
    try {
      apply(std::move(facts));
    } catch (const varn::support::Error& e) {
      if (auto code = e.as<AttentionStoreError>()) return *code;
    }
    ADD_FAILURE() << "accepted";
    return AttentionStoreError::invalidSource;
  }
};

TEST(AttentionLedger, FactsAreCheckedAndTheFirstRefusalUndoesTheWholeList) {
  Ledger f;
  AttentionFact foreign = reply("t1");
  foreign.source.id.key.hostID = "elsewhere";
  // The valid fact t0 stands before the foreign one, so the next check would find it if the list
  // were stored fact by fact without a rollback.
  EXPECT_EQ(f.refusal({reply("t0"), foreign}), AttentionStoreError::invalidSource);
  EXPECT_FALSE(f.reason(reply("t0")));
  EXPECT_EQ(f.refusal({reply("t1", -1)}), AttentionStoreError::invalidSource);
  AttentionFact badTarget = reply("t1");
  // The same negative version is an invalid source when it belongs to the fact and an invalid
  // target when it belongs to the message.
  std::get<AttentionTargetReply>(badTarget.target).message.version.value = -1;
  EXPECT_EQ(f.refusal({badTarget}), AttentionStoreError::invalidTarget);
  // Object t1 with a reply to turn t2 is refused, and so, next, is an approval with a question as
  // its target: the kind decides which target fits.
  EXPECT_EQ(f.refusal({fact(AttentionKind::completed, "t1", 1, AttentionTargetReply{"t2", messageTarget("r")})}),
            AttentionStoreError::invalidTarget);
  EXPECT_EQ(f.refusal({fact(AttentionKind::approval, "p", 1, AttentionTargetQuestion{})}),
            AttentionStoreError::invalidTarget);
  // An answer has to name the input it came from; here the first id is empty.
  EXPECT_EQ(f.refusal({fact(AttentionKind::awaitingReply, "q", 1, AttentionTargetQuestion{}, 5,
                            AttentionResolution{AttentionResolutionAnswered{"", "m"}})}),
            AttentionStoreError::invalidResolution);
  // Recovery is a resolution for a failure, but this fact is marked historical, and the two
  // together are refused.
  AttentionFact historical = fact(AttentionKind::failure, "f", 1, AttentionTargetFailure{}, 5,
                                  AttentionResolution{AttentionResolutionRecovered{}});
  historical.validity = AttentionFactValidity::historical;
  EXPECT_EQ(f.refusal({historical}), AttentionStoreError::invalidResolution);

  f.apply({reply("t1", 2)});
  // Same version 2 but event time 6 instead of 5: one version cannot stand for two contents.
  EXPECT_EQ(f.refusal({reply("t1", 2, 6)}), AttentionStoreError::versionConflict);
  // Version 3 would be newer than 2, but numbers from different scopes cannot be compared, so this
  // is a conflict and not an update.
  AttentionFact otherScope = reply("t1", 3);
  otherScope.source.version.scope = "w";
  EXPECT_EQ(f.refusal({otherScope}), AttentionStoreError::versionConflict);
  // A lower version is skipped, whatever it carries.
  f.apply({fact(AttentionKind::completed, "t1", 1, AttentionTargetReply{"t1", messageTarget("r-t1")}, 5,
                AttentionResolution{AttentionResolutionRecovered{}})});
  // The lookup argument has version 1, yet the row found still holds version 2.
  EXPECT_EQ(f.reason(reply("t1"))->fact.source.version.value, 2);
}

TEST(AttentionLedger, EligibilityEventTimesCredentialsAndIssuesFollowTheRules) {
  Ledger f;
  // A fact from history is recorded but does not ask for attention, and its event time of 5 is not
  // taken over.
  AttentionFact fromHistory = reply("h1");
  fromHistory.origin = AttentionFactOrigin::history;
  f.apply({fromHistory});
  EXPECT_FALSE(f.reason(fromHistory)->isEligible);
  EXPECT_FALSE(f.reason(fromHistory)->eventAt);

  // An approval without a time is eligible all the same. Since it cannot be placed in time order,
  // an orderUnavailable issue is recorded under its object id.
  const AttentionFact undated = fact(AttentionKind::approval, "p1", 1, AttentionTargetPermission{}, std::nullopt);
  f.apply({undated});
  EXPECT_TRUE(f.reason(undated)->isEligible);
  EXPECT_EQ(f.issues(), (std::vector<AttentionIssue>{
                            {kKey, AttentionKind::approval, std::string("p1"), AttentionIssueCode::orderUnavailable}}));
  AttentionFact later = fact(AttentionKind::approval, "p1", 2, AttentionTargetPermission{}, 9);
  f.apply({later});
  EXPECT_FALSE(f.reason(later)->eventAt);  // an eligible reason keeps its time
  // The reason still has no time, so the issue stays although version 2 came with one.
  EXPECT_EQ(f.issues().size(), 1u);
  // Applying the same fact again changes nothing.
  f.apply({later});
  EXPECT_EQ(f.issues().size(), 1u);

  const AttentionFact answered = fact(AttentionKind::approval, "p1", 3, AttentionTargetPermission{}, 9,
                                      AttentionResolution{AttentionResolutionPermissionHandled{}});
  // The resolution ends the eligibility, leaves a Resolved credential and takes the issue for p1
  // away with it.
  f.apply({answered});
  const auto resolved = f.reason(answered);
  EXPECT_FALSE(resolved->isEligible);
  EXPECT_TRUE(std::holds_alternative<varn::session::credential::Resolved>(*resolved->credential));
  EXPECT_TRUE(f.issues().empty());

  // An issue without an object id is cleared by any fact of its conversation and kind.
  f.run(f.store->ingest(change::AttentionIssuesChanged{{{kKey, AttentionKind::completed, std::nullopt,
                                                          AttentionIssueCode::sourceUnavailable},
                                                         {ConversationKey{"other", "x"}, AttentionKind::completed,
                                                          std::nullopt, AttentionIssueCode::sourceUnavailable}}},
                        "h"));
  // Two issues were sent, but the one for host "other" is not among those of "h".
  EXPECT_EQ(f.issues().size(), 1u);
  // The fact is of the same conversation and kind as the remaining issue, which is enough to clear
  // it.
  f.apply({reply("t5")});
  EXPECT_TRUE(f.issues().empty());
  // An empty list is stored as a row holding "[]" and not as a missing row. The payload is cast to
  // text so that it can be compared with a string.
  f.run(f.store->ingest(change::AttentionIssuesChanged{{}}, "h"));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_attention_issues WHERE CAST(payload AS TEXT) = '[]'"), 1);
}

TEST(AttentionLedger, TheSnapshotOrdersConversationsAndConfirmationsEndClaims) {
  Ledger f;
  const auto conversationFact = [](std::string host, std::string agent, std::optional<double> when) {
    AttentionFact fact;
    fact.source = AttentionSourceReference{
        AttentionSourceID{ConversationKey{host, agent}, AttentionKind::approval, "p", "g"}, at("v", 1)};
    fact.target = AttentionTargetPermission{};
    if (when) fact.eventAt = Date{*when};
    return fact;
  };
  // Two calls are needed, since a fact whose key names another host than the one ingested for is
  // refused.
  f.run(f.store->ingest(change::AttentionFactsChanged{{conversationFact("A", "a1", 1), conversationFact("A", "a2", std::nullopt)}}, "A"));
  f.run(f.store->ingest(change::AttentionFactsChanged{{conversationFact("B", "a3", 2)}}, "B"));
  auto snapshot = f.run(f.store->attentionSnapshot());
  // The newest comes first and the undated conversation last: B at 2, A at 1, then a2. With a host
  // given, its conversations move to the front, even the undated one ahead of B's newer one, and
  // each part keeps its order.
  EXPECT_EQ(snapshot.orderedConversations(),
            (std::vector<ConversationKey>{{"B", "a3"}, {"A", "a1"}, {"A", "a2"}}));
  EXPECT_EQ(snapshot.orderedConversations(std::string("A")),
            (std::vector<ConversationKey>{{"A", "a1"}, {"A", "a2"}, {"B", "a3"}}));
  EXPECT_EQ(snapshot.count(), 3u);
  EXPECT_FALSE(snapshot.hasUnconfirmedSources());

  const AttentionFact done = reply("t1");
  f.apply({done});
  // The last flag is the readable content in the viewport. While it is false the reply does not
  // count as seen, and recording it throws.
  AttentionVisibilityObservation seen{done.source, messageTarget("r-t1"), true, true, false};
  EXPECT_THROW(f.run(f.store->recordVisibleReply(seen)), varn::support::Error);
  seen.hasReadableContentInViewport = true;
  // The stored target has no position, so an observation with one speaks of a different target and
  // is refused.
  AttentionVisibilityObservation otherPosition = seen;
  otherPosition.target.position = at("mp", 1);
  EXPECT_THROW(f.run(f.store->recordVisibleReply(otherPosition)), varn::support::Error);
  f.run(f.store->recordVisibleReply(seen));
  // Recording the same sighting twice is allowed. It ends the eligibility, while the event time
  // stays at 5.
  f.run(f.store->recordVisibleReply(seen));
  EXPECT_FALSE(f.reason(done)->isEligible);
  EXPECT_EQ(f.reason(done)->eventAt, Date{5});

  // Under these preferences the three approvals are not counted, and the reply was already seen,
  // which gives 0. Preferences change the count only; all four reasons are still in the snapshot.
  f.run(f.store->setAttentionPreferences(AttentionPreferences{true, true, false, true}));
  snapshot = f.run(f.store->attentionSnapshot());
  EXPECT_EQ(snapshot.count(), 0u);
  EXPECT_EQ(snapshot.reasons.size(), 4u);

  EXPECT_THROW(f.run(f.store->acknowledgeFailure(done.source)), varn::support::Error);  // not a failure
  // A failure can be acknowledged by its source, and the credential records that this, and not a
  // recovery, ended it.
  const AttentionFact failed = fact(AttentionKind::failure, "f1", 1, AttentionTargetFailure{});
  f.apply({failed});
  f.run(f.store->acknowledgeFailure(failed.source));
  EXPECT_TRUE(std::holds_alternative<varn::session::credential::AcknowledgedFailure>(*f.reason(failed)->credential));
}

TEST(AttentionLedger, ADamagedReasonIsSkippedByTheSnapshotAndCountedButNotDeleted) {
  Ledger f;
  f.apply({reply("t1"), reply("t2")});
  // The damage is done by SQL, past the store's own checks, because no accepted fact could leave
  // such a payload.
  f.withDatabase([](varn::sqlite::Database& db) {
    db.execute("UPDATE session_attention_ledger SET payload = x'7b7d' WHERE objectID = 't1'");
  });
  const auto snapshot = f.run(f.store->attentionSnapshot());
  ASSERT_EQ(snapshot.reasons.size(), 1u);
  EXPECT_EQ(snapshot.reasons[0].fact.source.id.objectID, "t2");
  // Reading the snapshot is what counts the damaged row. Both rows are still in the table
  // afterwards.
  EXPECT_EQ(f.store->undecodableRows().counts().at("session_attention_ledger"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_attention_ledger"), 2);
  EXPECT_EQ(f.run(f.store->cachedTail("h", 5)).attentionFacts->size(), 0u);  // no agents listed
}

// A damaged row is no refusal: a batch with a fact for it commits, moves the
// host's cursor, and the fact takes the row's place as though there had been
// none, so that the source is not frozen at the damage for good.
TEST(AttentionLedger, ADamagedRowNeverStopsABatchAndTheNextFactReplacesIt) {
  Ledger f;
  f.apply({reply("t1"), reply("t2")});
  f.withDatabase([](varn::sqlite::Database& db) {
    db.execute("UPDATE session_attention_ledger SET payload = x'7b' WHERE objectID = 't1'");
  });
  // Facts and checkpoint travel in one batch, and the cursor is read back from the store. Seeing
  // the new cursor therefore shows that the batch was committed and not undone.
  const auto commit = [&](std::vector<AttentionFact> facts, std::string cursor) {
    ProjectionBatch batch;
    batch.changes.push_back(change::AttentionFactsChanged{std::move(facts)});
    batch.checkpoint = SyncCursor{std::move(cursor)};
    f.run(f.store->commit(batch, "h"));
    return f.run(f.store->cachedTail("h", 5)).cursor;
  };
  // The batch mixes the damaged source t1 with the intact t2, so both have to reach version 2.
  EXPECT_EQ(commit({reply("t1", 2), reply("t2", 2)}, "c-1"), SyncCursor{"c-1"});
  EXPECT_EQ(f.reason(reply("t2"))->fact.source.version, at("v", 2));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_attention_ledger WHERE objectID = 't1' AND payload = x'7b'"), 0);
  ASSERT_TRUE(f.reason(reply("t1")));
  EXPECT_EQ(f.reason(reply("t1"))->fact.source.version, at("v", 2));
  // With the old row unreadable, the fact is treated as a first one and becomes eligible again.
  EXPECT_TRUE(f.reason(reply("t1"))->isEligible);
  // At least one, since the damaged row may be met more than once on the way.
  EXPECT_GE(f.store->undecodableRows().counts().at("session_attention_ledger"), 1);

  // The same for the host's damaged issue list: the facts are stored, the
  // list stays until the host sends its next one.
  f.withDatabase([](varn::sqlite::Database& db) {
    db.execute("UPDATE session_attention_issues SET payload = x'5b7b' WHERE hostID = 'h'");
  });
  // The fact is undated, and an undated fact can add an issue, so this batch has cause to touch
  // the damaged list. It must still commit.
  EXPECT_EQ(commit({reply("t3", 1, std::nullopt)}, "c-2"), SyncCursor{"c-2"});
  EXPECT_TRUE(f.reason(reply("t3")));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_attention_issues WHERE payload = x'5b7b'"), 1);
  EXPECT_GE(f.store->undecodableRows().counts().at("session_attention_issues"), 1);
  // A new list replaces the old one whole, without having to read it first.
  f.run(f.store->ingest(change::AttentionIssuesChanged{{}}, "h"));
  EXPECT_TRUE(f.issues().empty());
}

TEST(AttentionLedger, ReasonsKeepTheirJsonFormWithoutAbsentKeys) {
  // Event time and credential of the reason are both absent and must leave no key. A credential,
  // when there is one, needs exactly one case, so the empty object below is refused.
  AttentionReason reason{reply("t1"), std::nullopt, true, std::nullopt};
  const std::string text = varn::support::encodeJsonText(reason);
  EXPECT_EQ(text.find("eventAt\":"), text.rfind("eventAt\":"));  // only the fact's own
  EXPECT_EQ(text.find("credential"), std::string::npos);
  EXPECT_EQ(varn::support::decodeJsonText<AttentionReason>(text), reason);
  EXPECT_THROW(varn::support::decodeJsonText<varn::session::AttentionCredential>(R"({})"), varn::support::DecodeError);
}

// --- answer targets and confirmation by echo ----------------------------------------

TEST(AnswerTargets, OnlyAnOpenCurrentQuestionIsAnAnswerTarget) {
  Ledger f;
  // The question's message is stored first, at version 1 in scope "mv", because a target counts as
  // current only when it agrees with the stored message.
  ChatMessage asked = textMessage("q-msg", "a1", "which?");
  asked.version = at("mv", 1);
  f.run(f.store->upsertLocalMessage(asked, "h"));
  const AttentionFact question =
      fact(AttentionKind::awaitingReply, "q1", 1, AttentionTargetQuestion{messageTarget("q-msg")});
  f.apply({question});
  EXPECT_TRUE(f.run(f.store->isCurrentAnswerTarget(question.source)));
  EXPECT_EQ(f.run(f.store->answerTarget(kKey)), question.source);
  // The same question at version 0 is no longer the stored one, so an answer aimed at it would go
  // to an outdated question.
  AttentionSourceReference older = question.source;
  older.version.value = 0;
  EXPECT_FALSE(f.run(f.store->isCurrentAnswerTarget(older)));

  // This question points to version 7 of a message stored at version 1. It cannot be answered, but
  // it is still open, and that is enough to make the conversation's answer target ambiguous.
  const AttentionFact stale = fact(AttentionKind::awaitingReply, "q2", 1, AttentionTargetQuestion{messageTarget("q-msg", 7)});
  f.apply({stale});
  EXPECT_FALSE(f.run(f.store->isCurrentAnswerTarget(stale.source)));
  EXPECT_FALSE(f.run(f.store->answerTarget(kKey)));  // two open questions: ambiguous

  // An open approval is waiting for a decision and not for a reply, so it is not an answer target
  // either.
  const AttentionFact approval = fact(AttentionKind::approval, "p", 1, AttentionTargetPermission{});
  f.apply({approval});
  EXPECT_FALSE(f.run(f.store->isCurrentAnswerTarget(approval.source)));
}

TEST(QueuedInputConfirmation, AnEchoConfirmsTheInputResolvesItsQuestionAndDropsItsPendingCommand) {
  Ledger f;
  const AttentionFact question = fact(AttentionKind::awaitingReply, "q1", 1, AttentionTargetQuestion{});
  f.apply({question});
  QueuedInput input;
  input.id = "i1";
  input.key = kKey;
  input.text = "yes";
  input.state = QueueItemState::dispatching;
  input.submittedAt = Date{100};
  input.answerTarget = question.source;
  // Input, pending command and local message are written before anything is sent. Input and
  // command share the id "i1" and the time 100, by which they are matched later.
  f.run(f.store->commitSendWriteAhead(input, PendingCommandRecord{"i1", kKey, "s", Date{100}},
                                      textMessage("local", "a1", "yes", MessageRole::user)));
  ChatMessage echo = textMessage("echo", "a1", "yes", MessageRole::user);
  echo.createdAt = Date{101};

  // An id with no queued input behind it gives false and no error.
  EXPECT_FALSE(f.run(f.store->confirmQueuedInput("nobody", kKey, {echo})));
  // The pending command now says 100.5 while the input was submitted at 100, so the echo cannot be
  // tied to this submission. Recording the command with 100 again makes the match possible.
  f.run(f.store->recordPending(PendingCommandRecord{"i1", kKey, "s", Date{100.5}}));  // another submission
  EXPECT_FALSE(f.run(f.store->confirmQueuedInput("i1", kKey, {echo})));
  f.run(f.store->recordPending(PendingCommandRecord{"i1", kKey, "s", Date{100}}));
  EXPECT_TRUE(f.run(f.store->confirmQueuedInput("i1", kKey, {echo})));
  // The confirmation moves the input to done, notes the echo as its message, removes the pending
  // command and resolves the question.
  const auto confirmed = f.run(f.store->queuedInputs(kKey)).at(0);
  EXPECT_EQ(confirmed.state, QueueItemState::done);
  EXPECT_EQ(confirmed.matchedMessageID, "echo");
  EXPECT_TRUE(f.run(f.store->pendingCommands(kKey)).empty());
  const auto reason = f.reason(question);
  EXPECT_FALSE(reason->isEligible);
  // The credential names the question's source together with the input and the echo, so the answer
  // can be traced from the reason.
  EXPECT_EQ(*reason->credential, (varn::session::AttentionCredential{varn::session::credential::Resolved{
                                     question.source, AttentionResolutionAnswered{"i1", "echo"}}}));
  // The input is already done, so a repeated echo confirms nothing.
  EXPECT_FALSE(f.run(f.store->confirmQueuedInput("i1", kKey, {echo})));
}

}  // namespace store_attention_test
