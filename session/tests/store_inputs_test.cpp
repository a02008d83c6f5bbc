/*
 * Drives the session store through a fixture's in-memory helpers and database queries, covering
 * drafts, queued inputs, unaccepted inputs and pending commands of one conversation. Small
 * builders make records that differ only in what a test varies; each test then saves or accepts
 * them, reads them back through the store, and uses SQL counts for what the store's own reads
 * don't show, such as sort keys and damaged rows. The records depend on each other: accepting an
 * input consumes a draft revision, retrying or confirming one resolves its pending command, and
 * recalling one turns it back into a draft. Order inside a test therefore matters, since later
 * expectations rest on the keys, revisions and clock values set before.
 */
#include <gtest/gtest.h>

#include "domain/queued_input.h"
#include "session/session_records.h"
#include "session/undecodable_rows.h"
#include "session/tests/session_test_support.h"

namespace store_inputs_test {

using namespace varn::domain;
using varn::session::ComposerDraft;
using varn::session::DraftSubmissionError;
using varn::session::PendingCommandRecord;
using varn::session::UnacceptedInput;
using varn::session::testing::at;
using varn::session::testing::StoreFixture;
using varn::session::testing::textMessage;
using varn::support::Date;

// The builders and queueIDs share this key, so an input made for another conversation would not
// show up in the expected lists.
const ConversationKey kKey{"h", "a1"};

// The text is derived from the id, and later tests rely on that: the merged draft expects "text of
// plain" and the echo repeats "text of sent". The default time is the same 10 for all inputs, so
// expected queue orders can't come from enqueuedAt.
QueuedInput input(std::string id, QueueItemState state = QueueItemState::waiting, double enqueuedAt = 10) {
  QueuedInput q;
  q.id = std::move(id);
  q.key = kKey;
  q.text = "text of " + q.id;
  q.enqueuedAt = Date{enqueuedAt};
  q.state = state;
  return q;
}

// Only the last id byte varies, so annotation(1) and annotation(2) differ in identity while their
// text and source message are equal.
ConversationAnnotation annotation(std::uint8_t n) {
  ConversationAnnotation a;
  a.id.bytes[15] = n;
  a.sourceMessageID = "m";
  a.selectedText = "selected";
  return a;
}

ComposerDraft draft(std::string text, double updatedAt, std::string revision) {
  return ComposerDraft(kKey, std::move(text), {}, Date{updatedAt}, std::move(revision), std::nullopt, {});
}

// Two calls with the same object and different versions give the same source id at different
// positions, which lets a test change the version of a question and nothing else.
AttentionSourceReference question(std::string object, std::int64_t version = 1) {
  return AttentionSourceReference{AttentionSourceID{kKey, AttentionKind::awaitingReply, std::move(object), "g"},
                                  at("v", version)};
}

// Reads through the store, so a row whose payload can't be decoded is missing from the result.
// Tests that need to see such rows count them with SQL instead.
std::vector<std::string> queueIDs(StoreFixture& f) {
  std::vector<std::string> ids;
  for (const auto& q : f.run(f.store->queuedInputs(kKey))) ids.push_back(q.id);
  return ids;
}

// False means either that the task finished or that it failed with another code. An exception that
// is no support::Error passes through and fails the test.
bool refusedWith(StoreFixture& f, varn::support::Task<void> task, DraftSubmissionError code) {
  try {
    f.run(std::move(task));
  } catch (const varn::support::Error& e) {
    return e.is(code);
  }
  return false;
}

TEST(StoreDrafts, ALaterOrEqualSaveWinsAndAConsumedRevisionNeverComesBack) {
  StoreFixture f;
  EXPECT_FALSE(f.run(f.store->draft(kKey)));
  f.run(f.store->saveDraft(draft("first", 100, "r1")));
  // The revision is new but 90 lies before the stored 100, so this save is dropped without an
  // error.
  f.run(f.store->saveDraft(draft("older", 90, "r2")));
  EXPECT_EQ(f.run(f.store->draft(kKey))->text, "first");
  // On equal times the later save wins; a strict "newer than" comparison would keep "first" here.
  f.run(f.store->saveDraft(draft("same time", 100, "r3")));
  const auto stored = f.run(f.store->draft(kKey));
  EXPECT_EQ(*stored, draft("same time", 100, "r3"));
  // Empty attachments and annotations are stored as NULL, not as empty lists.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_drafts WHERE attachmentsJSON IS NULL AND annotations IS NULL"), 1);

  // Accepting with a revision removes the draft of that revision and remembers the revision as
  // consumed.
  f.run(f.store->acceptQueuedInput(input("i1"), std::string("r3")));
  EXPECT_FALSE(f.run(f.store->draft(kKey)));
  // Time 200 is later than anything saved before, so only the consumed revision r3 can hold this
  // draft back. The next save has the same time under r4 and is kept.
  f.run(f.store->saveDraft(draft("comes back", 200, "r3")));
  EXPECT_FALSE(f.run(f.store->draft(kKey)));
  f.run(f.store->saveDraft(draft("new", 200, "r4")));
  EXPECT_EQ(f.run(f.store->draft(kKey))->revision, "r4");
}

TEST(StoreDrafts, DamagedPartsReadAsNoAttachmentsButDamagedAnnotationsFail) {
  StoreFixture f;
  f.run(f.store->saveDraft(draft("keep me", 1, "r1")));
  // Unreadable attachments cost only the attachments: the typed text must still come back.
  f.withDatabase([](varn::sqlite::Database& db) { db.execute("UPDATE session_drafts SET attachmentsJSON = 'nope'"); });
  EXPECT_EQ(f.run(f.store->draft(kKey))->text, "keep me");
  // A lone opening brace is unfinished JSON. Annotations are not dropped silently like
  // attachments, so the whole read throws.
  f.withDatabase([](varn::sqlite::Database& db) { db.execute("UPDATE session_drafts SET annotations = x'7b'"); });
  EXPECT_THROW(f.run(f.store->draft(kKey)), varn::support::DecodeError);
  f.withDatabase([](varn::sqlite::Database& db) { db.execute("UPDATE session_drafts SET revision = 'legacy'"); });
}

TEST(StoreQueue, SortKeysFollowAcceptanceAndAWriteAheadRowStartsAtZero) {
  StoreFixture f;
  // One call writes three things: the queue row, the pending command and the local message. The
  // expectations on sortKey, pendingCommands and history below check one each.
  f.run(f.store->commitSendWriteAhead(input("wa", QueueItemState::dispatching),
                                      PendingCommandRecord{"wa", kKey, "send", Date{1}},
                                      textMessage("wa", "a1", "hi", MessageRole::user)));
  f.run(f.store->acceptQueuedInput(input("i1"), std::nullopt));
  f.run(f.store->acceptQueuedInput(input("i2"), std::nullopt));
  // Accepting a stored id again replaces its payload but keeps its sort key. With a fresh key i1
  // would get 3 and move behind i2.
  QueuedInput again = input("i1");
  again.text = "edited";
  f.run(f.store->acceptQueuedInput(again, std::nullopt));
  // The write-ahead row came into an empty queue and has 0, so the acceptances after it take 1 and
  // 2.
  EXPECT_EQ(f.count("SELECT sortKey FROM session_queued_inputs WHERE id = 'wa'"), 0);
  EXPECT_EQ(f.count("SELECT sortKey FROM session_queued_inputs WHERE id = 'i1'"), 1);
  EXPECT_EQ(f.count("SELECT sortKey FROM session_queued_inputs WHERE id = 'i2'"), 2);
  EXPECT_EQ(queueIDs(f), (std::vector<std::string>{"wa", "i1", "i2"}));
  EXPECT_EQ(f.run(f.store->queuedInputs(kKey)).at(1).text, "edited");
  EXPECT_EQ(f.run(f.store->pendingCommands(kKey)).size(), 1u);
  EXPECT_EQ(f.run(f.store->history("h", "a1", std::nullopt, 5)).messages.at(0).id, "wa");
}

TEST(StoreQueue, AcceptanceChecksTheStoredInputTheQuestionAndTheDraftBeforeWritingAnything) {
  StoreFixture f;
  f.run(f.store->acceptQueuedInput(input("plain"), std::nullopt));
  // The stored "plain" answers no question, so accepting the same id with a target would change
  // what it was accepted for.
  QueuedInput answering = input("plain");
  answering.answerTarget = question("q1");
  EXPECT_TRUE(refusedWith(f, f.store->acceptQueuedInput(answering, std::nullopt), DraftSubmissionError::invalidAnswerTarget));
  QueuedInput fresh = input("fresh");
  fresh.answerTarget = question("q1");  // no open question in the ledger
  EXPECT_TRUE(refusedWith(f, f.store->acceptQueuedInput(fresh, std::nullopt), DraftSubmissionError::invalidAnswerTarget));
  // Now the question belongs to another conversation than the input that answers it.
  fresh.answerTarget->id.key = ConversationKey{"h", "other"};
  EXPECT_TRUE(refusedWith(f, f.store->acceptQueuedInput(fresh, std::nullopt), DraftSubmissionError::invalidAnswerTarget));

  ComposerDraft withNote = draft("text", 1, "r1");
  withNote.annotations = {annotation(1), annotation(2)};
  f.run(f.store->saveDraft(withNote));
  // The draft at r1 holds annotations 1 and 2, the input only 1. Consuming the draft would lose
  // the second, so acceptance refuses.
  QueuedInput fewer = input("n1");
  fewer.annotations = std::vector<ConversationAnnotation>{annotation(1)};
  EXPECT_TRUE(refusedWith(f, f.store->acceptQueuedInput(fewer, std::string("r1")), DraftSubmissionError::annotationsChanged));
  // The four refusals left no row behind: only the first acceptance is in the queue.
  EXPECT_EQ(queueIDs(f), std::vector<std::string>{"plain"});
  fewer.annotations->push_back(annotation(2));
  // An unaccepted input under the same id n1, to show that the acceptance below clears it along
  // with the draft.
  f.run(f.store->saveUnacceptedInput(UnacceptedInput("n1", kKey, "text", {}, Date{1}, std::nullopt, "r1", std::nullopt, {})));
  f.run(f.store->acceptQueuedInput(fewer, std::string("r1")));
  EXPECT_FALSE(f.run(f.store->draft(kKey)));
  EXPECT_TRUE(f.run(f.store->unacceptedInputs()).empty());
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_consumed_drafts WHERE revision = 'r1' AND submissionID = 'n1'"), 1);
  // Revision r1 was consumed by n1, so another input can't use it a second time.
  EXPECT_TRUE(refusedWith(f, f.store->acceptQueuedInput(input("n2"), std::string("r1")), DraftSubmissionError::alreadyAccepted));
  // Another revision than the stored draft's is consumed without comparing.
  f.run(f.store->saveDraft(draft("later", 5, "r3")));
  f.run(f.store->acceptQueuedInput(input("n3"), std::string("r2")));
  EXPECT_EQ(f.run(f.store->draft(kKey))->revision, "r3");
}

TEST(StoreQueue, RetryRemoveReorderAndMoveToTheTail) {
  StoreFixture f;
  for (const auto* id : {"a", "b", "c"}) f.run(f.store->acceptQueuedInput(input(id), std::nullopt));
  f.run(f.store->acceptQueuedInput(input("failed", QueueItemState::failed), std::nullopt));
  // The failed input still has a pending command under its id; the retry must resolve it, or it
  // would stay listed for an input that is canceled.
  f.run(f.store->recordPending(PendingCommandRecord{"failed", kKey, "send", Date{1}}));
  // Moves the clock away from the builder's 10, so the copy's enqueuedAt shows that it was stamped
  // at the retry.
  f.clock->setNow(Date{5000});
  // A retry doesn't reset the failed row. It cancels that row and queues a waiting copy at the end
  // under a new id of 36 characters, the length of a UUID's text.
  const auto copy = f.run(f.store->retryQueuedInput("failed", kKey));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->id.size(), 36u);
  EXPECT_EQ(copy->state, QueueItemState::waiting);
  EXPECT_EQ(copy->enqueuedAt, Date{5000});
  EXPECT_TRUE(f.run(f.store->pendingCommands(std::nullopt)).empty());
  // Index 3 is the original: a, b and c come before it and the copy after it.
  EXPECT_EQ(f.run(f.store->queuedInputs(kKey)).at(3).state, QueueItemState::canceled);
  EXPECT_EQ(queueIDs(f).back(), copy->id);
  // The copy is waiting, not failed, so there is nothing to retry.
  EXPECT_FALSE(f.run(f.store->retryQueuedInput(copy->id, kKey)));

  // A command with no queue row of that id. Removing an input that isn't there must leave the
  // command alone.
  f.run(f.store->recordPending(PendingCommandRecord{"ghost", kKey, "send", Date{1}}));
  f.run(f.store->removeQueuedInput("ghost", kKey));
  EXPECT_EQ(f.run(f.store->pendingCommands(kKey)).size(), 1u);

  const std::vector<std::string> waiting = {"a", "b", "c", copy->id};
  std::vector<std::string> reordered = {copy->id, "c", "a", "b"};
  // A new order must name each waiting input exactly once. The first list leaves two out, the
  // second adds an unknown d, and the third has the right length but names a twice and b not at
  // all, so comparing lengths would not be enough.
  for (const auto& bad : std::vector<std::vector<std::string>>{{"c", "a"}, {copy->id, "c", "a", "b", "d"},
                                                                {copy->id, "c", "a", "a"}}) {
    EXPECT_FALSE(f.run(f.store->reorderQueuedInputs(kKey, bad)));
  }
  EXPECT_TRUE(f.run(f.store->reorderQueuedInputs(kKey, reordered)));
  // The canceled original is listed too, behind the waiting ones, so only the first four ids are
  // compared.
  auto ids = queueIDs(f);
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 4), reordered);
  EXPECT_TRUE(f.run(f.store->requeueQueuedInputTail(input("c"))));
  // Four inputs are waiting, and the reorder numbered them from 0, so 4 puts c behind all of them.
  EXPECT_EQ(f.count("SELECT sortKey FROM session_queued_inputs WHERE id = 'c'"), 4);
  // Requeueing only moves a stored input; an unknown one is reported with false.
  EXPECT_FALSE(f.run(f.store->requeueQueuedInputTail(input("never"))));

  // A retried input with a fork attachment gets a prefixed id instead of the bare one seen above.
  QueuedInput forked = input("fork", QueueItemState::failed);
  forked.forkAttachment = PaseoForkAttachment{kKey, "/p", varn::support::toBytes("t")};
  f.run(f.store->acceptQueuedInput(forked, std::nullopt));
  EXPECT_TRUE(f.run(f.store->retryQueuedInput("fork", kKey))->id.starts_with("creation:retry:"));
}

TEST(StoreQueue, ListingsSkipAndCountADamagedRowButNeverDeleteIt) {
  StoreFixture f;
  f.run(f.store->acceptQueuedInput(input("good"), std::nullopt));
  f.run(f.store->acceptQueuedInput(input("bad"), std::nullopt));
  f.run(f.store->saveUnacceptedInput(UnacceptedInput("u1", kKey, "x", {}, Date{1}, std::nullopt, std::nullopt, std::nullopt, {})));
  f.run(f.store->saveUnacceptedInput(UnacceptedInput("u2", kKey, "y", {}, Date{2}, std::nullopt, std::nullopt, std::nullopt, {})));
  // The two kinds of damage differ: the first payload is unfinished JSON, the second is valid JSON
  // but an empty array where a record is expected.
  f.withDatabase([](varn::sqlite::Database& db) {
    db.execute("UPDATE session_queued_inputs SET payload = x'7b' WHERE id = 'bad'");
    db.execute("UPDATE session_unaccepted_inputs SET payload = x'5b5d' WHERE id = 'u1'");
  });
  EXPECT_EQ(queueIDs(f), std::vector<std::string>{"good"});
  EXPECT_EQ(f.run(f.store->unacceptedInputs()).at(0).id, "u2");
  // The two listings above must run first, as they raise the counter: one skipped queue row plus
  // one skipped unaccepted row.
  EXPECT_EQ(f.store->undecodableRows().total(), 2);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_queued_inputs"), 2);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_unaccepted_inputs"), 2);
  // The damaged row itself still refuses work on it.
  EXPECT_THROW(f.run(f.store->retryQueuedInput("bad", kKey)), varn::support::DecodeError);
  // Removal goes by id and doesn't need a readable payload; an exception here would fail the test.
  f.run(f.store->removeUnacceptedInput("u1"));
}

// SQLite's JSON functions fail a whole statement on one malformed payload;
// a payload that is JSON but no queued input is damaged too.
TEST(StoreQueue, ADamagedRowLeavesConfirmingReorderingAndRequeueingTheOthersWorking) {
  // The five rows get sort keys 0 to 4 in the order of acceptance, so "bad" holds 2 and "odd" 3.
  // The last expectations rely on these numbers.
  StoreFixture f;
  for (const auto* id : {"a", "b", "bad", "odd"}) f.run(f.store->acceptQueuedInput(input(id), std::nullopt));
  QueuedInput sent = input("sent", QueueItemState::dispatching);
  sent.submittedAt = Date{100};
  f.run(f.store->acceptQueuedInput(sent, std::nullopt));
  f.run(f.store->recordPending(PendingCommandRecord{"sent", kKey, "s", Date{100}}));
  f.withDatabase([](varn::sqlite::Database& db) {
    db.execute("UPDATE session_queued_inputs SET payload = x'7b' WHERE id = 'bad'");
    db.execute("UPDATE session_queued_inputs SET payload = CAST('{\"state\":\"waiting\"}' AS BLOB) WHERE id = 'odd'");
  });
  // Looks the count up anew on each call, so it can be compared before and after an operation.
  const auto skipped = [&] { return f.store->undecodableRows().counts()["session_queued_inputs"]; };
  EXPECT_EQ(queueIDs(f), (std::vector<std::string>{"a", "b", "sent"}));
  const auto listed = skipped();
  EXPECT_EQ(listed, 2);

  // The waiting inputs the queue shows are the ones to order.
  EXPECT_FALSE(f.run(f.store->reorderQueuedInputs(kKey, {"b", "a", "odd"})));
  EXPECT_TRUE(f.run(f.store->reorderQueuedInputs(kKey, {"b", "a"})));
  EXPECT_EQ(queueIDs(f), (std::vector<std::string>{"b", "a", "sent"}));
  // The counter grows each time a damaged row is met again, so it counts encounters and not
  // distinct rows.
  EXPECT_GT(skipped(), listed);
  // To the tail of the waiting inputs that can be read.
  EXPECT_TRUE(f.run(f.store->requeueQueuedInputTail(input("b"))));
  // After the reorder b has 0 and a has 1, so the tail is 2. Had the damaged "odd" with key 3 been
  // counted as waiting, b would have landed at 4.
  EXPECT_EQ(f.count("SELECT sortKey FROM session_queued_inputs WHERE id = 'b'"), 2);
  EXPECT_EQ(queueIDs(f), (std::vector<std::string>{"a", "b", "sent"}));

  // The echo has another id than the input. It fits by its text, "text of sent", and its time, 101
  // against a submission at 100.
  ChatMessage echo = textMessage("echo", "a1", "text of sent", MessageRole::user);
  echo.createdAt = Date{101};
  EXPECT_FALSE(f.run(f.store->confirmQueuedInput("bad", kKey, {echo})));  // unreadable: not found
  // Confirming marks the input done and resolves its pending command in the same call.
  EXPECT_TRUE(f.run(f.store->confirmQueuedInput("sent", kKey, {echo})));
  EXPECT_EQ(f.run(f.store->queuedInputs(kKey)).back().state, QueueItemState::done);
  EXPECT_TRUE(f.run(f.store->pendingCommands(kKey)).empty());

  // Nothing of the damaged rows was changed or deleted.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_queued_inputs"), 5);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_queued_inputs WHERE id = 'bad' AND payload = x'7b' AND sortKey = 2"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_queued_inputs WHERE id = 'odd' AND sortKey = 3"), 1);
}

TEST(StoreQueue, UnacceptedInputsKeepTheirFirstPlaceAndPendingCommandsListNewestFirst) {
  StoreFixture f;
  f.run(f.store->saveUnacceptedInput(UnacceptedInput("u1", kKey, "x", {}, Date{50}, std::nullopt, std::nullopt, std::nullopt, {})));
  f.run(f.store->saveUnacceptedInput(UnacceptedInput("u2", kKey, "y", {}, Date{40}, std::nullopt, std::nullopt, std::nullopt, {})));
  // Saving u1 again replaces its text and date in place, so two rows remain, and u2 with the
  // earlier time 40 still comes first.
  f.run(f.store->saveUnacceptedInput(UnacceptedInput("u1", kKey, "changed", {}, Date{60}, std::nullopt, std::nullopt, std::nullopt, {})));
  const auto listed = f.run(f.store->unacceptedInputs());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "u2");
  EXPECT_EQ(listed[1].text, "changed");
  EXPECT_EQ(listed[1].createdAt, Date{60});

  f.run(f.store->recordPending(PendingCommandRecord{"c1", kKey, "one", Date{1}}));
  f.run(f.store->recordPending(PendingCommandRecord{"c2", ConversationKey{"h", "a2"}, "two", Date{2}}));
  // Recording c1 again replaces the record. Its new time 3 puts it before c2 with 2; with the old
  // time 1 it would be last.
  f.run(f.store->recordPending(PendingCommandRecord{"c1", kKey, "again", Date{3}}));
  const auto all = f.run(f.store->pendingCommands(std::nullopt));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (PendingCommandRecord{"c1", kKey, "again", Date{3}}));
  EXPECT_EQ(f.run(f.store->pendingCommands(ConversationKey{"h", "a2"})).at(0).commandID, "c2");
  f.run(f.store->resolvePending("c1"));
  // Resolving a command that is already gone is no error, and c2 is left untouched.
  f.run(f.store->resolvePending("c1"));
  EXPECT_EQ(f.run(f.store->pendingCommands(std::nullopt)).size(), 1u);
}

TEST(StoreQueue, TheWriteAheadRefusesAChangedSubmissionAndWritesNothing) {
  StoreFixture f;
  QueuedInput stored = input("i1", QueueItemState::dispatching);
  // The write-ahead stores this target although no question is open, unlike acceptQueuedInput,
  // which refuses a new input in that case.
  stored.answerTarget = question("q", 1);
  f.run(f.store->commitSendWriteAhead(stored, PendingCommandRecord{"i1", kKey, "s", Date{1}},
                                      textMessage("i1", "a1", "hi", MessageRole::user)));
  // Both the version of the question and the annotations changed; the refusal names the answer
  // target, so that difference takes precedence over the annotations.
  QueuedInput otherVersion = stored;
  otherVersion.answerTarget = question("q", 2);
  otherVersion.annotations = std::vector<ConversationAnnotation>{annotation(1)};
  EXPECT_TRUE(refusedWith(f,
                          f.store->commitSendWriteAhead(otherVersion, PendingCommandRecord{"i1", kKey, "s2", Date{2}},
                                                        textMessage("i1", "a1", "changed", MessageRole::user)),
                          DraftSubmissionError::invalidAnswerTarget));
  // The stored input has no annotation list at all. An empty list counts as the same, so this
  // repeat is let through and replaces the pending summary.
  QueuedInput empty = stored;
  empty.annotations = std::vector<ConversationAnnotation>{};
  f.run(f.store->commitSendWriteAhead(empty, PendingCommandRecord{"i1", kKey, "s3", Date{3}},
                                      textMessage("i1", "a1", "hi", MessageRole::user)));
  EXPECT_EQ(f.run(f.store->pendingCommands(kKey)).at(0).summary, "s3");
}

TEST(StoreRecall, AWaitingInputComesBackIntoAnEmptyComposerAndPlainOnesMerge) {
  StoreFixture f;
  QueuedInput rich = input("rich");
  rich.composerSourceText = "what the composer showed";
  rich.answerTarget = question("q");
  rich.annotations = std::vector<ConversationAnnotation>{annotation(1)};
  // Goes through the write-ahead because acceptQueuedInput would refuse a question that isn't
  // open. The state stays waiting, as recalling requires.
  f.run(f.store->commitSendWriteAhead(rich, PendingCommandRecord{"x", kKey, "s", Date{1}},
                                      textMessage("m", "a1", "m", MessageRole::user)));
  f.run(f.store->saveDraft(draft("x", 1, "r0")));
  EXPECT_FALSE(f.run(f.store->recallWaitingInput("rich", kKey)));  // a draft in the way
  // A draft with empty text doesn't block the recall. Its time 2 is later than 1, so it replaces
  // "x".
  f.run(f.store->saveDraft(draft("", 2, "r1")));
  f.clock->setNow(Date{77});
  const auto recalled = f.run(f.store->recallWaitingInput("rich", kKey));
  ASSERT_TRUE(recalled);
  // The text comes from composerSourceText where it is set, not from the input's own "text of
  // rich".
  EXPECT_EQ(recalled->text, "what the composer showed");
  EXPECT_EQ(recalled->answerTarget, rich.answerTarget);
  EXPECT_EQ(recalled->annotations.size(), 1u);
  EXPECT_EQ(recalled->updatedAt, Date{77});
  EXPECT_EQ(recalled->revision.size(), 36u);
  // Recalling moves the input: it leaves the queue and becomes the stored draft, under a new
  // revision and the clock's time.
  EXPECT_TRUE(queueIDs(f).empty());
  EXPECT_EQ(f.run(f.store->draft(kKey)), recalled);

  f.run(f.store->acceptQueuedInput(input("plain"), std::nullopt));
  ComposerDraft current = *recalled;  // it answers a question: not plain
  EXPECT_FALSE(f.run(f.store->recallPlainWaitingInput("plain", current)));
  current.answerTarget.reset();
  // The caller's draft must carry the revision the store holds, or the merge would work on an
  // outdated composer.
  current.revision = "another revision";
  EXPECT_FALSE(f.run(f.store->recallPlainWaitingInput("plain", current)));
  current.revision = recalled->revision;
  // The stored text is still "what the composer showed". The merge starts from the text passed in,
  // so unsaved typing under the same revision is kept.
  current.text = "A";
  current.annotations = {annotation(2)};
  const auto merged = f.run(f.store->recallPlainWaitingInput("plain", current));
  ASSERT_TRUE(merged);
  // The input's text is appended after a blank line, and the result gets a new revision.
  EXPECT_EQ(merged->text, "A\n\ntext of plain");
  EXPECT_NE(merged->revision, recalled->revision);
  f.run(f.store->acceptQueuedInput(input("dup"), std::nullopt));
  // This input carries annotation 2, which the merged draft has already, so it is not merged.
  // "dup" has no annotations and goes in.
  QueuedInput duplicate = input("dup2");
  duplicate.annotations = std::vector<ConversationAnnotation>{annotation(2)};
  f.run(f.store->acceptQueuedInput(duplicate, std::nullopt));
  EXPECT_FALSE(f.run(f.store->recallPlainWaitingInput("dup2", *merged)));
  EXPECT_TRUE(f.run(f.store->recallPlainWaitingInput("dup", *merged)));
}

}  // namespace store_inputs_test
