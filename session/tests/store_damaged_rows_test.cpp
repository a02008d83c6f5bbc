/*
 * Damages one stored JSON column at a time and checks how the store's read copes: it raises a
 * DecodeError, goes on without the value, or leaves the row out and counts it. The function
 * cases() lists the columns, and a single test takes each through the same steps on a fresh store:
 * seed a valid row, break the column by SQL, read it, then compare the counts. Whatever the
 * outcome, the read must leave the number of rows as it was. A further column needs only another
 * entry in the list.
 */
#include <gtest/gtest.h>

#include <functional>

#include "domain/permission_request.h"
#include "domain/queued_input.h"
#include "domain/projection_batch.h"
#include "domain/thread_selection.h"
#include "domain/tolm_change.h"
#include "domain/tolm_snapshot.h"
#include "session/attention_ledger.h"
#include "session/creation_records.h"
#include "session/navigation_state.h"
#include "session/session_records.h"
#include "session/tests/session_test_support.h"
#include "session/undecodable_rows.h"

namespace store_damaged_rows_test {

using namespace varn::domain;
using namespace varn::session;
using varn::session::testing::positioned;
using varn::session::testing::StoreFixture;
using varn::session::testing::turn;
using varn::support::Date;

// The thread the seeds write to; calls that take host and agent apart spell it as \"h\" and \"a\".
const ConversationKey kKey{"h", "a"};

// One JSON column of one table: how a valid row gets there, the column made
// unreadable, and the operation that reads it.
struct Case {
  // The test counts this table before the damage and after the read, so it must be the one that
  // seed fills.
  const char* table;
  const char* damage;  // an UPDATE that breaks the column's JSON
  // Must leave at least one row in the table, or the test stops before the damage.
  std::function<void(StoreFixture&)> seed;
  // For degrades and skipped this carries its own expectations about the result, since the test
  // merely calls it. For fails the test expects the error around the call.
  std::function<void(StoreFixture&)> read;
  // fails: the read fails with the decoding error; degrades: the read goes
  // on without the column's value (the read checks that); skipped: a
  // listing leaves the row out and counts it.
  enum Outcome { fails, degrades, skipped } outcome;
};

// A new entry needs a seed that writes through valid data and an UPDATE without a WHERE clause, so
// that no seeded row escapes the damage.
std::vector<Case> cases() {
  return {
      {"session_messages", "UPDATE session_messages SET partsJSON = '[{'",
       [](StoreFixture& f) {
         f.run(f.store->ingest(change::MessagesUpserted{{positioned("m1", "a", "s", 1)}, MessageSource::live}, "h"));
       },
       [](StoreFixture& f) { f.run(f.store->history("h", "a", std::nullopt, 10)); }, Case::fails},
      {"session_messages", "UPDATE session_messages SET identityMergeJSON = '{\"x\":' ",
       [](StoreFixture& f) {
         // This column is reached through the transcript export, while the entry above reads its
         // column through a history page.
         f.run(f.store->ingest(change::MessagesUpserted{{positioned("m1", "a", "s", 1)}, MessageSource::live}, "h"));
       },
       [](StoreFixture& f) { f.run(f.store->exportTranscript(kKey)); }, Case::fails},
      {"session_turns", "UPDATE session_turns SET usageJSON = 'nope'",
       [](StoreFixture& f) {
         // The turn outlives its usage: the at(0) in the read would throw if the turn were left
         // out, so the check covers both the kept row and the missing value.
         ChatTurn t = turn("t1", "a", TurnStatus::completed);
         f.run(f.store->ingest(change::TurnChanged{t}, "h"));
         f.withDatabase([](varn::sqlite::Database& db) { db.execute("UPDATE session_turns SET usageJSON = '{}'"); });
       },
       [](StoreFixture& f) { EXPECT_FALSE(f.run(f.store->turns("h", "a")).at(0).usage); }, Case::degrades},
      {"session_home_navigation", "UPDATE session_home_navigation SET payload = x'7b7d'",
       [](StoreFixture& f) {
         HomeNavigationState state;
         state.revision = 1;
         f.run(f.store->saveHomeNavigationState(state));
       },
       [](StoreFixture& f) { f.run(f.store->homeNavigationState()); }, Case::fails},
      {"session_thread_reading", "UPDATE session_thread_reading SET payload = x'5b5d'",
       [](StoreFixture& f) {
         ThreadReadingState state;
         state.key = kKey;
         f.run(f.store->saveThreadReadingState(state));
       },
       [](StoreFixture& f) { f.run(f.store->threadReadingState(kKey)); }, Case::fails},
      {"session_new_thread_drafts", "UPDATE session_new_thread_drafts SET payload = x'00'",
       [](StoreFixture& f) {
         // The row goes in by plain SQL here, while the read still goes through the store.
         f.withDatabase([](varn::sqlite::Database& db) {
           db.execute("INSERT INTO session_new_thread_drafts (id, revision, payload) VALUES ('d', 1, x'7b7d')");
         });
       },
       [](StoreFixture& f) { f.run(f.store->legacyNewThreadDraft()); }, Case::fails},
      {"session_submitted_creations", "UPDATE session_submitted_creations SET payload = x'7b'",
       [](StoreFixture& f) {
         NewThreadDraft draft;
         draft.id = "d";
         draft.selection.hostID = "h";
         f.run(f.store->saveSubmittedCreation(SubmittedCreation("op", draft, Date{1}, std::nullopt, false, std::nullopt)));
       },
       [](StoreFixture& f) { f.run(f.store->submittedCreations()); }, Case::fails},
      {"session_attention_preferences", "UPDATE session_attention_preferences SET payload = x'7b'",
       [](StoreFixture& f) { f.run(f.store->setAttentionPreferences(AttentionPreferences{true, true, true, true})); },
       [](StoreFixture& f) { f.run(f.store->attentionSnapshot()); }, Case::fails},
      {"session_agents", "UPDATE session_agents SET projectAssociation = x'7b'",
       [](StoreFixture& f) {
         AgentSummary agent;
         agent.id = "a";
         agent.hostID = "h";
         agent.title = "A";
         f.run(f.store->ingest(change::AgentsChanged{{agent}}, "h"));
         // The agent was ingested without an association, so SQL puts a value into the column for
         // the damage to replace.
         f.withDatabase([](varn::sqlite::Database& db) {
           db.execute("UPDATE session_agents SET projectAssociation = x'7b7d'");
         });
       },
       [](StoreFixture& f) {
         // Two listings read this column, and both must still show the agent. Archived sessions
         // are included so that the filter cannot be the reason for a missing entry.
         SessionFilter all;
         all.archivedFilter = ArchivedFilter::includeArchived;
         EXPECT_EQ(f.run(f.store->overviews(all)).size(), 1u);
         EXPECT_EQ(f.run(f.store->directoryPage(ConversationDirectoryQuery{})).entries.size(), 1u);
       },
       Case::degrades},
      {"session_permissions", "UPDATE session_permissions SET actionsJSON = '['",
       [](StoreFixture& f) {
         // A single damaged permission fails the whole cached tail, not just its own entry.
         PermissionRequest request;
         request.id = "p";
         request.agentID = "a";
         f.run(f.store->ingest(change::PermissionsAdded{{request}}, "h"));
       },
       [](StoreFixture& f) { f.run(f.store->cachedTail("h", 10)); }, Case::fails},
      {"session_attention_issues", "UPDATE session_attention_issues SET payload = x'7b'",
       [](StoreFixture& f) {
         // The same attentionSnapshot call fails on damaged preferences but skips a damaged issue,
         // so the outcome belongs to the column and not to the read.
         f.run(f.store->ingest(
             change::AttentionIssuesChanged{{{kKey, AttentionKind::completed, std::nullopt,
                                              AttentionIssueCode::sourceUnavailable}}},
             "h"));
       },
       [](StoreFixture& f) { EXPECT_TRUE(f.run(f.store->attentionSnapshot()).issues.empty()); }, Case::skipped},
      {"session_queued_inputs", "UPDATE session_queued_inputs SET payload = x'7b'",
       [](StoreFixture& f) {
         // The empty list does not mean an empty table: the row stays, and the count of
         // undecodable rows is what tells of it.
         QueuedInput input;
         input.id = "q";
         input.key = kKey;
         input.enqueuedAt = Date{1};
         f.run(f.store->saveQueuedInput(input));
       },
       [](StoreFixture& f) { EXPECT_TRUE(f.run(f.store->queuedInputs(std::nullopt)).empty()); }, Case::skipped},
      {"session_unaccepted_inputs", "UPDATE session_unaccepted_inputs SET payload = x'5b5d'",
       [](StoreFixture& f) {
         // Skipped and counted like a queued input, so the row of an input that was not accepted
         // stays in the table although the listing omits it.
         f.run(f.store->saveUnacceptedInput(
             UnacceptedInput("u", kKey, "x", {}, Date{1}, std::nullopt, std::nullopt, std::nullopt, {})));
       },
       [](StoreFixture& f) { EXPECT_TRUE(f.run(f.store->unacceptedInputs()).empty()); }, Case::skipped},
  };
}

TEST(StoreDamagedRows, EachJsonColumnFailsItsReadOrIsSkippedAndCountedAndNoRowGoes) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(std::string(c.table) + ": " + c.damage);
    // A new store for each case keeps the total of undecodable rows from carrying over into the
    // next one.
    StoreFixture f;
    c.seed(f);
    const std::int64_t rows = f.count(std::string("SELECT COUNT(*) FROM ") + c.table);
    // Without a row the damage would change nothing, and a listing expected to come back empty
    // would pass for the wrong reason.
    ASSERT_GT(rows, 0);
    f.withDatabase([&](varn::sqlite::Database& db) { db.execute(c.damage); });
    if (c.outcome == Case::fails) {
      // Another kind of exception fails the case: the damage has to surface as a decoding error.
      EXPECT_THROW(c.read(f), varn::support::DecodeError);
    } else {
      c.read(f);
    }
    // Only a skipped row is counted. A read that fails or drops a single value leaves the total at
    // 0, as its caller gets an error or still gets the row.
    EXPECT_EQ(f.store->undecodableRows().total(), c.outcome == Case::skipped ? 1 : 0);
    // Reading must not clean up: a damaged row stays stored even when no listing shows it.
    EXPECT_EQ(f.count(std::string("SELECT COUNT(*) FROM ") + c.table), rows);
  }
}

}  // namespace store_damaged_rows_test
