/*
 * Drives the session store through its calls and checks what it keeps, what it refuses and how it
 * reads damaged rows. A StoreFixture holds the store, its clock and the io context; `f.run`
 * completes one store task and hands back its result, so the steps of a test take effect in the
 * order written and later expectations rest on what earlier calls left behind. Small builders give
 * equal records for equal arguments, which lets a stored record be compared with a freshly built
 * one. Rows the tests want planted or damaged are written beneath the store, with SQL through
 * `withDatabase`.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "domain/domain_command.h"
#include "domain/plan_cards.h"
#include "domain/queued_input.h"
#include "domain/tolm_change.h"
#include "session/creation_records.h"
#include "session/navigation_state.h"
#include "session/session_errors.h"
#include "session/tests/session_test_support.h"
#include "support/json_codec.h"
#include "support/task_handle.h"

namespace store_records_test {

using namespace varn::domain;
using varn::session::HomeNavigationState;
using varn::session::HomeRowID;
using varn::session::HomeScope;
using varn::session::HomeUpdate;
using varn::session::NavigationStateError;
using varn::session::SessionModelChange;
using varn::session::SessionModelChangeStatus;
using varn::session::SubmittedCreation;
using varn::session::ThreadReadingEdge;
using varn::session::ThreadReadingState;
using varn::session::UnacceptedInput;
using varn::session::testing::at;
using varn::session::testing::StoreFixture;
using varn::session::testing::textMessage;
using varn::support::Date;

// The conversation most tests work on. Messages and agents built with host "h" and agent "a1"
// belong to it, so these literals and the key have to change together.
const ConversationKey kKey{"h", "a1"};

// Runs the task and tells whether it failed with exactly this code. A task that completes gives
// false, and so does an Error with another code; an exception of another type is not caught here
// and fails the test by itself.
template <class Code>
bool failsWith(StoreFixture& f, varn::support::Task<void> task, Code code) {
  try {
    f.run(std::move(task));
  } catch (const varn::support::Error& e) {
    return e.is(code);
  }
  return false;
}

// The submission date is fixed, so two receipts built from the same arguments compare equal.
// Without `resolved` the receipt has no resolution date, as for a pending one.
CommandReceipt receipt(std::string command, ReceiptState state, std::optional<double> resolved = std::nullopt) {
  CommandReceipt r;
  r.commandID = std::move(command);
  r.state = state;
  r.submittedAt = Date{10.25};
  if (resolved) r.resolvedAt = Date{*resolved};
  return r;
}

TEST(PermissionReceipts, AKeyIsReservedOnceFinishedAfterwardsAndReleasedOnlyWhilePending) {
  StoreFixture f;
  // An empty result means the key was free and is now held by c1. The second call finds it held
  // and gets c1's receipt back, and c2 is not stored.
  EXPECT_FALSE(f.run(f.store->reservePermissionReceipt(receipt("c1", ReceiptState::pending), "k", "h")));
  EXPECT_EQ(f.run(f.store->reservePermissionReceipt(receipt("c2", ReceiptState::pending), "k", "h")),
            receipt("c1", ReceiptState::pending));
  // Keys are counted per host, so "k" is still free on another host.
  EXPECT_FALSE(f.run(f.store->reservePermissionReceipt(receipt("c3", ReceiptState::pending), "k", "other host")));
  // A release has to name the command that holds the key. c2 was turned away above, so its release
  // does nothing and returns false; c1's succeeds and frees the key for c4.
  EXPECT_FALSE(f.run(f.store->releasePendingPermissionReceipt("k", "c2", "h")));
  EXPECT_TRUE(f.run(f.store->releasePendingPermissionReceipt("k", "c1", "h")));
  EXPECT_FALSE(f.run(f.store->reservePermissionReceipt(receipt("c4", ReceiptState::pending), "k", "h")));
  // Finishing replaces the pending receipt under the same key. From then on even c4 itself can't
  // release it, so a finished answer stays on record.
  f.run(f.store->finishPermissionReceipt(receipt("c4", ReceiptState::accepted, 11.5), "k", "h"));
  EXPECT_EQ(f.run(f.store->permissionReceipt("k", "h")), receipt("c4", ReceiptState::accepted, 11.5));
  EXPECT_FALSE(f.run(f.store->releasePendingPermissionReceipt("k", "c4", "h")));
  EXPECT_TRUE(failsWith(f, f.store->finishPermissionReceipt(receipt("x", ReceiptState::accepted), "never", "h"),
                        varn::session::SessionStoreError::recordNotFound));
  // One receipt is left on "h": c1 was released, c2 was refused and c3 belongs to the other host.
  EXPECT_EQ(f.run(f.store->permissionReceipts("h")).size(), 1u);
  // A state text the store doesn't know makes the read fail instead of falling back to some state.
  // The lambda turns the typed task into the `Task<void>` that `failsWith` takes; its closure
  // lives until the end of the whole expression, which is long enough because the task is run
  // inside that call.
  f.withDatabase([](varn::sqlite::Database& db) { db.execute("UPDATE session_permission_receipts SET state = 'odd'"); });
  EXPECT_TRUE(failsWith(f, [&]() -> varn::support::Task<void> { co_await f.store->permissionReceipts("h"); }(),
                        TranscriptSyncError::persistenceFailed));
}

// Builds a draft at revision 2, with one attachment for each outbox key: "o1" becomes an
// attachment with id "att-o1" and outbox key "o1". The text is the same as the default of
// `firstInput`, which the handover test relies on.
NewThreadDraft newDraft(std::string id, std::vector<std::string> outboxKeys = {}) {
  NewThreadDraft draft;
  draft.id = std::move(id);
  draft.revision = 2;
  draft.text = "build it";
  draft.selection.hostID = "h";
  for (auto& key : outboxKeys) {
    InputAttachment attachment;
    attachment.id = "att-" + key;
    attachment.outboxKey = key;
    draft.attachments.push_back(attachment);
  }
  return draft;
}

TEST(NewThreadDrafts, TheOpenDefaultDraftIsReadAndDiscardedOnce) {
  StoreFixture f;
  EXPECT_FALSE(f.run(f.store->legacyNewThreadDraft()));
  const std::string payload = varn::support::encodeJsonText(newDraft("d1", {"o1"}));
  // The row is planted with SQL, its columns repeating the id and revision found in the payload
  // (d1 and 2). Reading it back must give a draft equal to the one that was encoded.
  f.withDatabase([&](varn::sqlite::Database& db) {
    auto s = db.prepare("INSERT INTO session_new_thread_drafts (id, revision, payload) VALUES ('d1', 2, ?)");
    s.bindBlob(1, std::string_view(payload));
    s.run();
  });
  EXPECT_EQ(f.run(f.store->legacyNewThreadDraft()), newDraft("d1", {"o1"}));
  // An attachment of a draft that is still open doesn't count its key o1 as completed.
  EXPECT_EQ(f.run(f.store->completedOutboxKeys()), std::set<std::string>{});
  // Discarding an id without a row passes quietly here. For d1 the revision must match the stored
  // one: 1 conflicts and 2 succeeds. Repeating the successful call conflicts, so a discard can't
  // simply be sent twice.
  f.run(f.store->discardNewThreadDraft("nobody", 1));
  EXPECT_TRUE(failsWith(f, f.store->discardNewThreadDraft("d1", 1), ThreadCreationError::conflict));
  f.run(f.store->discardNewThreadDraft("d1", 2));
  EXPECT_TRUE(failsWith(f, f.store->discardNewThreadDraft("d1", 2), ThreadCreationError::conflict));
  EXPECT_FALSE(f.run(f.store->legacyNewThreadDraft()));
}

// Gives a status in its final phase; a test that needs an earlier phase overwrites `phase`
// afterwards.
ThreadCreationStatus completed(const std::string& operation, ConversationKey key) {
  ThreadCreationStatus status;
  status.operationID = operation;
  status.phase = ThreadCreationStatus::Phase::completed;
  status.key = std::move(key);
  return status;
}

// The id is derived from the operation, "op1" giving "creation:op1", which the SQL below looks up.
// Reason, state and default text are those of a proper first input, so a test spoils one of them
// to get a refusal.
QueuedInput firstInput(const std::string& operation, std::string text = "build it") {
  QueuedInput input;
  input.id = "creation:" + operation;
  input.key = kKey;
  input.text = std::move(text);
  input.reason = QueueReason::threadCreation;
  input.state = QueueItemState::waiting;
  input.enqueuedAt = Date{3};
  return input;
}

TEST(SubmittedCreations, ACreationKeepsItsDraftAndHandsItsFirstInputOverOnce) {
  StoreFixture f;
  SubmittedCreation creation("op1", newDraft("d", {"o1", "o2"}), Date{1}, std::nullopt, false, std::nullopt);
  f.run(f.store->saveSubmittedCreation(creation));
  f.run(f.store->saveSubmittedCreation(SubmittedCreation("op2", newDraft("e"), Date{1}, std::nullopt, false, std::nullopt)));
  // The same operation id with another start date is a conflict, not an update. `requestStarted`
  // may go from false to true but not back, so a saved creation can't be made to look unsent
  // again.
  SubmittedCreation changed = creation;
  changed.startedAt = Date{2};
  EXPECT_TRUE(failsWith(f, f.store->saveSubmittedCreation(changed), ThreadCreationError::conflict));
  creation.requestStarted = true;
  f.run(f.store->saveSubmittedCreation(creation));
  creation.requestStarted = false;
  EXPECT_TRUE(failsWith(f, f.store->saveSubmittedCreation(creation), ThreadCreationError::conflict));
  // The refused save changed nothing in the store, so the local copy is put back to true before it
  // is saved again.
  creation.requestStarted = true;
  creation.status = completed("op1", kKey);
  // The key is known but the phase is one short of completed. The handover further down is refused
  // because of this.
  creation.status->phase = ThreadCreationStatus::Phase::agentReady;
  f.run(f.store->saveSubmittedCreation(creation));
  // op1 comes back as last saved, so neither of the two refused saves left a trace in it.
  EXPECT_EQ(f.run(f.store->submittedCreations()).at(0), creation);
  EXPECT_TRUE(failsWith(f, f.store->saveSubmittedCreation(SubmittedCreation("", newDraft("x"), Date{1}, std::nullopt,
                                                                            false, std::nullopt)),
                        varn::session::SessionStoreError::missingOperationID));

  // The retained keys keep the creation's staged files.
  QueuedInput done = firstInput("zz");
  // From here o1 is given what marks an upload as finished: a done input whose attachment went up
  // as ref-1, and a message in the conversation, matched by id, that carries a file with that same
  // reference.
  done.state = QueueItemState::done;
  done.matchedMessageID = "echo";
  InputAttachment uploaded;
  uploaded.id = "u";
  uploaded.outboxKey = "o1";
  uploaded.remoteRef = "ref-1";
  done.attachments = {uploaded};
  f.run(f.store->saveQueuedInput(done));
  ChatMessage echo = textMessage("echo", "a1", "x", MessageRole::user);
  FilePart file;
  file.name = "f";
  file.ref = "ref-1";
  echo.parts.push_back(MessagePart::file(file));
  f.run(f.store->upsertLocalMessage(echo, "h"));
  // o1 is still left out, because the draft of the saved creation op1 also refers to it.
  EXPECT_TRUE(f.run(f.store->completedOutboxKeys()).empty());

  // Three handovers are refused in turn, each for its own reason. This one has the wrong queue
  // reason.
  QueuedInput wrong = firstInput("op1");
  wrong.reason = QueueReason::agentBusy;
  EXPECT_TRUE(failsWith(f, f.store->acceptSubmittedCreationInput(wrong, "op1"), ThreadCreationError::conflict));
  // Here the input has the right reason, but the stored creation is still at `agentReady`.
  EXPECT_TRUE(failsWith(f, f.store->acceptSubmittedCreationInput(firstInput("op1"), "op1"), ThreadCreationError::conflict));
  creation.status = completed("op1", kKey);
  f.run(f.store->saveSubmittedCreation(creation));
  // The phase is now completed, but the input has the text "edited" and no attachments, while the
  // draft says "build it" and has two.
  EXPECT_TRUE(failsWith(f, f.store->acceptSubmittedCreationInput(firstInput("op1", "edited"), "op1"),
                        ThreadCreationError::conflict));
  QueuedInput handedOver = firstInput("op1");
  // The accepted input must carry the draft's attachments as well as its text.
  handedOver.attachments = creation.draft.attachments;
  f.run(f.store->acceptSubmittedCreationInput(handedOver, "op1"));
  // Repeating an accepted handover is harmless. The creation op1 is gone after the first call, so
  // the repeat has to be recognised by the input already queued, and op2 is the one creation left.
  f.run(f.store->acceptSubmittedCreationInput(handedOver, "op1"));
  EXPECT_EQ(f.run(f.store->submittedCreations()).size(), 1u);
  // `count` returns the number the query selects, here the row's `sortKey` itself and not a number
  // of rows.
  EXPECT_EQ(f.count("SELECT sortKey FROM session_queued_inputs WHERE id = 'creation:op1'"), 1);
  // An operation that has no saved creation and no queued input is a conflict.
  EXPECT_TRUE(failsWith(f, f.store->acceptSubmittedCreationInput(firstInput("none"), "none"), ThreadCreationError::conflict));
  EXPECT_EQ(f.run(f.store->completedOutboxKeys()), std::set<std::string>{});  // o1 still queued, not done
}

TEST(ModelChanges, OneUnresolvedChangePerConversationAndTheNewestConfirmedModelWins) {
  StoreFixture f;
  // Builds a change for the shared conversation; the requested model is the same throughout, so
  // tests tell changes apart by operation id and confirmed model.
  const auto change = [](std::string op, SessionModelChangeStatus status, std::optional<std::string> confirmed = {}) {
    return SessionModelChange{std::move(op), kKey, "model-x", std::move(confirmed), status};
  };
  f.run(f.store->saveModelChange(change("o1", SessionModelChangeStatus::requested)));
  EXPECT_EQ(f.run(f.store->unresolvedModelChange(kKey))->operationID, "o1");
  EXPECT_FALSE(f.run(f.store->confirmedModel(kKey)));
  // o2 is refused although it arrives already confirmed: while o1 is unresolved, no change with
  // another operation id gets in for this conversation.
  EXPECT_TRUE(failsWith(f, f.store->saveModelChange(change("o2", SessionModelChangeStatus::confirmed)),
                        ThreadCreationError::conflict));
  // A change in another conversation is not held up by o1, and its own unresolved state doesn't
  // get in the way of o1 either.
  f.run(f.store->saveModelChange(SessionModelChange{"o9", ConversationKey{"h", "other"}, "m", std::nullopt,
                                                    SessionModelChangeStatus::unknown}));
  f.run(f.store->saveModelChange(change("o1", SessionModelChangeStatus::confirmed, std::string("model-1"))));
  EXPECT_FALSE(f.run(f.store->unresolvedModelChange(kKey)));
  // o1 is saved again after o3, with a new model. That updates o1's row but doesn't make it the
  // newest, so the confirmed model stays model-3.
  f.run(f.store->saveModelChange(change("o3", SessionModelChangeStatus::confirmed, std::string("model-3"))));
  f.run(f.store->saveModelChange(change("o1", SessionModelChangeStatus::confirmed, std::string("model-1b"))));
  EXPECT_EQ(f.run(f.store->confirmedModel(kKey)), "model-3");
  // The newest confirmed change decides even when it names no model: the answer becomes empty and
  // doesn't fall back to model-3.
  f.run(f.store->saveModelChange(change("o4", SessionModelChangeStatus::confirmed)));
  EXPECT_FALSE(f.run(f.store->confirmedModel(kKey)));
  // The four rows are o9, o1, o3 and o4. o2 was refused, and saving o1 again added no row.
  EXPECT_EQ(f.run(f.store->modelChanges()).size(), 4u);
  // Unlike a receipt's state, an unknown status text is readable and comes back as `unknown`.
  f.withDatabase([](varn::sqlite::Database& db) { db.execute("UPDATE session_model_changes SET status = 'weird' WHERE operationID = 'o4'"); });
  EXPECT_EQ(f.run(f.store->modelChange("o4"))->status, SessionModelChangeStatus::unknown);
}

TEST(CreatedSessionFacts, FactsMakeOrUpdateTheAgentRowAndStay) {
  StoreFixture f;
  // The clock is set by hand so that the date given to the new agent row can be checked exactly.
  f.clock->setNow(Date{555});
  // An empty argument leaves the earlier fact alone. The provider goes from p1 to p2, the model
  // stays m1 from the first call, and the third call changes neither.
  f.run(f.store->recordCreatedSessionFacts(kKey, std::string("p1"), std::string("m1")));
  f.run(f.store->recordCreatedSessionFacts(kKey, std::string("p2"), std::nullopt));
  f.run(f.store->recordCreatedSessionFacts(kKey, std::nullopt, std::nullopt));
  // No agent was ingested before, so the row comes from the facts alone: its title is the agent
  // id, its status is unknown and its date is the clock's.
  const auto agent = f.run(f.store->cachedAgents({kKey})).at(0);
  EXPECT_EQ(agent.title, "a1");
  EXPECT_EQ(agent.status, AgentStatus::unknown);
  EXPECT_EQ(agent.modelID, "m1");
  EXPECT_EQ(agent.updatedAt, Date{555});
  EXPECT_EQ(f.run(f.store->storedProvider(kKey)), "p2");
  EXPECT_FALSE(f.run(f.store->storedProvider(ConversationKey{"h", "nobody"})));
  EXPECT_EQ(f.run(f.store->storedSessionProviders()).size(), 1u);
  EXPECT_EQ(f.run(f.store->createdSessionKeys()), std::unordered_set<ConversationKey>{kKey});
}

// Revision and offset are the two things that vary, so states with the same revision and different
// offsets serve as conflicting content.
HomeNavigationState homeState(std::int64_t revision, double offset = 0) {
  HomeNavigationState state;
  state.revision = revision;
  state.scope = HomeScope::all();
  state.offset = offset;
  return state;
}

TEST(NavigationPersistence, SavedStatesMoveOnlyToHigherRevisions) {
  StoreFixture f;
  EXPECT_FALSE(f.run(f.store->homeNavigationState()));
  // Revision 3 is stored, the older 2 is dropped without an error, and an identical 3 is accepted.
  // A 3 with other content is a conflict, since two different states can't share a revision.
  f.run(f.store->saveHomeNavigationState(homeState(3, 1)));
  f.run(f.store->saveHomeNavigationState(homeState(2, 9)));
  f.run(f.store->saveHomeNavigationState(homeState(3, 1)));
  EXPECT_EQ(f.run(f.store->homeNavigationState()), homeState(3, 1));
  EXPECT_TRUE(failsWith(f, f.store->saveHomeNavigationState(homeState(3, 2)), NavigationStateError::revisionConflict));
  // Two of these use revision 4, which is higher than the stored one, so the offset alone is what
  // makes them invalid.
  for (const auto& bad : {homeState(-1), homeState(4, std::nan("")), homeState(4, INFINITY)}) {
    EXPECT_TRUE(failsWith(f, f.store->saveHomeNavigationState(bad), NavigationStateError::invalidState));
  }
  // Revision 4 is still free, which shows that the invalid states above were not stored under it.
  f.run(f.store->saveHomeNavigationState(homeState(4, 0.5)));
  EXPECT_EQ(f.count("SELECT revision FROM session_home_navigation"), 4);

  ThreadReadingState reading{kKey, 5, std::nullopt, std::nullopt, std::nullopt, 0, varn::session::ThreadReadingMode::history};
  f.run(f.store->saveThreadReadingState(reading));
  ThreadReadingState other = reading;
  other.key.agentID = "a2";
  // Revision 1 is lower than the 5 just saved but belongs to another conversation, and revisions
  // are compared within one conversation.
  other.revision = 1;
  f.run(f.store->saveThreadReadingState(other));
  EXPECT_EQ(f.run(f.store->threadReadingState(kKey)), reading);
  EXPECT_EQ(f.run(f.store->threadReadingState(other.key)), other);
  // The revision is still 5 and the content differs, yet the error is `invalidState`: the offset
  // is checked before revisions are compared.
  reading.offset = INFINITY;
  EXPECT_TRUE(failsWith(f, f.store->saveThreadReadingState(reading), NavigationStateError::invalidState));
}

// The edge a reading offset is measured from is kept with the state; a row
// stored before it was (no "edge" in its payload) reads back as measured
// from the message's top, and a state kept from the top is stored as such
// rows were.
TEST(NavigationPersistence, AReadingStatesEdgeIsKeptAndOlderRowsReadFromTheTop) {
  StoreFixture f;
  f.withDatabase([](varn::sqlite::Database& db) {
    auto s = db.prepare("INSERT INTO session_thread_reading (hostID, agentID, revision, payload) VALUES (?, ?, ?, ?)");
    s.bind(1, kKey.hostID).bind(2, kKey.agentID).bind(3, 2);
    s.bindBlob(4, std::string_view(R"({"key":{"hostID":")" + kKey.hostID + R"(","agentID":")" + kKey.agentID +
                                   R"("},"revision":2,"messageID":"m9","offset":-40,"mode":"history"})"));
    s.run();
  });
  const std::optional<ThreadReadingState> old = f.run(f.store->threadReadingState(kKey));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->messageID, std::optional<std::string>("m9"));
  EXPECT_EQ(old->offset, -40);
  EXPECT_EQ(old->edge, std::nullopt);

  ThreadReadingState fromEnd = *old;
  // Each changed state takes the next revision, from 2 to 3 to 4, so that it counts as newer than
  // the stored row.
  fromEnd.revision = 3;
  fromEnd.edge = ThreadReadingEdge::bottom;
  f.run(f.store->saveThreadReadingState(fromEnd));
  EXPECT_EQ(f.run(f.store->threadReadingState(kKey)), fromEnd);

  ThreadReadingState fromTop = fromEnd;
  fromTop.revision = 4;
  fromTop.edge = std::nullopt;
  f.run(f.store->saveThreadReadingState(fromTop));
  // A top state must leave the word out of the payload altogether, not write it as null. Zero also
  // shows that the payload of revision 3, which had an edge, was replaced.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_thread_reading WHERE instr(payload, 'edge') > 0"), 0);
  EXPECT_EQ(f.run(f.store->threadReadingState(kKey)), fromTop);
}

TEST(HomeUpdates, OneSignalAtOnceAndOneAfterEachCommitThatTouchesTheHomeTables) {
  StoreFixture f;
  auto stream = f.store->homeUpdates();
  int received = 0;
  // The consumer counts signals on the fixture's context while the test commits. `pump` lets it
  // catch up before the counter is read; without that an expectation could run ahead of the
  // signal.
  auto consumer = varn::support::spawn(f.ioc.get_executor(), [&]() -> varn::support::Task<void> {
    while (co_await stream.next()) ++received;
  });
  varn::support::testing::pump(f.ioc);
  EXPECT_EQ(received, 1);
  f.run(f.store->upsertLocalMessage(textMessage("m", "a1", "x"), "h"));
  varn::support::testing::pump(f.ioc);
  EXPECT_EQ(received, 1);  // messages alone do not touch the home list
  AgentSummary agent;
  agent.id = "a1";
  agent.hostID = "h";
  f.run(f.store->ingest(change::AgentsChanged{{agent}}, "h"));
  varn::support::testing::pump(f.ioc);
  EXPECT_EQ(received, 2);
  f.run(f.store->setPinned(kKey, true));
  f.run(f.store->setPinned(kKey, false));
  // Two commits may reach the consumer as one signal or as two, since it isn't pumped between
  // them. From 2 the count therefore goes to 3 or 4.
  varn::support::testing::pump(f.ioc);
  EXPECT_LE(received, 4);
  EXPECT_GE(received, 3);
  // The consumer refers to `stream` and `received` on this stack frame, so it is cancelled and
  // pumped to its end before they go away.
  consumer.cancel();
  varn::support::testing::pump(f.ioc);
}

TEST(PlanCardsAndImages, CardsRoundTripAndLocalImageInputsAreFoundForTheirEchoes) {
  StoreFixture f;
  PlanCardLog log;
  // The cards are listed newest first and name another agent. They come back ordered by date, c1
  // before c2, with the agent they were saved for. The suppressed id "ghost" has no card and is
  // dropped.
  log.cards = {PlanCardEntry{"c2", "someone", "T2", "B2", Date{2}, false},
               PlanCardEntry{"c1", "someone", "T1", "B1", Date{1}, true}};
  log.suppressedSheetIDs = {"c2", "ghost"};
  f.run(f.store->savePlanCards(log, "h", "a1"));
  const auto read = f.run(f.store->planCards("h", "a1"));
  ASSERT_EQ(read.cards.size(), 2u);
  EXPECT_EQ(read.cards[0].id, "c1");
  EXPECT_EQ(read.cards[0].agentID, "a1");
  EXPECT_EQ(read.suppressedSheetIDs, TextSet{"c2"});
  EXPECT_THROW(f.run(f.store->savePlanCards(log, "h", "a2")), varn::support::Error);  // ids are per host
  // Saving replaces the whole log of the conversation, so an empty log removes its cards.
  f.run(f.store->savePlanCards(PlanCardLog{}, "h", "a1"));
  EXPECT_TRUE(f.run(f.store->planCards("h", "a1")).cards.empty());

  ChatMessage local = textMessage("local-1", "a1", "look", MessageRole::user);
  FilePart image;
  image.name = "i.png";
  image.ref = "r";
  image.presentation = FilePresentation::inlineSquare;
  local.parts.push_back(MessagePart::file(image));
  f.run(f.store->upsertLocalMessage(local, "h"));
  // The second local message has no image; it checks that a matching echo alone is not enough to
  // be found.
  f.run(f.store->upsertLocalMessage(textMessage("local-2", "a1", "plain", MessageRole::user), "h"));
  ChatMessage echo = textMessage("host-9", "a1", "look", MessageRole::user);
  // The echo has an id of its own and points to the local message through `clientMessageID`, which
  // is what the lookup follows.
  echo.clientMessageID = "local-1";
  ChatMessage plainEcho = textMessage("host-10", "a1", "plain", MessageRole::user);
  plainEcho.clientMessageID = "local-2";
  const auto found = f.run(f.store->localImageInputs({echo, plainEcho}, kKey));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, "local-1");
  // An echo that is still streaming finds nothing, even though its local image input is stored.
  echo.state = MessageState::streaming;
  EXPECT_TRUE(f.run(f.store->localImageInputs({echo}, kKey)).empty());
  EXPECT_TRUE(f.run(f.store->paseoReplayCandidates({textMessage("x", "other agent", "x")}, kKey)).empty());
}

// The copies of a replayed tool record: its backing-id row and the finished
// patch calls in sequence-id form; a damaged sequence row is passed over.
TEST(StoreRecords, PaseoReplayCandidatesPassOverADamagedSequenceRow) {
  StoreFixture f;
  const std::string prefix = "p:2:a1:1:s:";
  std::vector<ChatMessage> stored;
  // Two finished copies of the same call, ending in seq:5 and seq:6, followed by seq:8 for another
  // call.
  for (int v : {5, 6}) {
    stored.push_back(varn::session::testing::patchCall(prefix + "seq:" + std::to_string(v), "call", ToolCallState::done,
                                                       at("s", v)));
  }
  stored.push_back(varn::session::testing::patchCall(prefix + "seq:8", "other", ToolCallState::done, at("s", 8)));
  f.run(f.store->ingest(change::MessagesUpserted{stored, MessageSource::history}, "h"));
  // The parts of seq:6 are overwritten with a single byte that no longer decodes as a list of
  // parts.
  f.withDatabase([&](varn::sqlite::Database& db) {
    db.run("UPDATE session_messages SET partsJSON = x'7b' WHERE id = ?", prefix + "seq:6");
  });
  const ChatMessage replayed =
      varn::session::testing::patchCall(prefix + "id:tool:call", "call", ToolCallState::done, at("s", 7));
  const auto copies = f.run(f.store->paseoReplayCandidates({replayed}, kKey));
  // Of the three rows, seq:5 is the one returned: seq:6 can't be decoded and seq:8 belongs to
  // another call. The count below shows that the damaged row is passed over and not deleted.
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].id, prefix + "seq:5");
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_messages"), 3);
}

}  // namespace store_records_test
