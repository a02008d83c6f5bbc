/*
 * Splits the work of one thread store over seven abstract classes, so that a caller can depend on
 * the few operations it needs. Callers await a task for each operation, except for the home list,
 * whose stream only tells them to read again. `SqliteSessionStore` inherits all seven and runs
 * them on one serial connection, so a write made through one interface is there for the next read
 * through another. Two queue moves have a default body; the rest are pure. Several operations come
 * in pairs that must keep their order, such as reserving a permission receipt before finishing it.
 */
#pragma once
// The interfaces under which the conversation layer sees the thread store:
// `TranscriptCache` behind a conversation timeline, `SessionStore` behind the
// timelines, coordinators and views, and the record stores of permission
// receipts, thread creations, model changes and created-session facts.
// `SqliteSessionStore` (session/sqlite_session_store.h) implements them all;
// tests implement fakes.
//
// Every operation but `homeUpdates` is asynchronous and may fail with a
// database, JSON or typed error (the store's header says which). Arguments
// are taken by value.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/async_stream.h"
#include "support/task.h"

namespace varn::domain {
// Declaring these names is enough for the signatures below. Code that calls or implements an
// operation needs the full types, because arguments are passed by value and results are taken out
// of the task.
struct AttentionSourceReference;
struct ChatMessage;
struct ChatTurn;
struct CommandReceipt;
struct ConversationKey;
struct HistoryPage;
struct NewThreadDraft;
struct ProjectionBatch;
struct QueuedInput;
struct TimelineCursor;
struct TolmChange;
struct TolmSnapshot;
}  // namespace varn::domain

namespace varn::session {

struct AttentionPreferences;
struct AttentionSnapshot;
struct AttentionVisibilityObservation;
struct ComposerDraft;
struct ConversationDirectoryEntry;
struct ConversationDirectoryPage;
struct ConversationDirectoryQuery;
struct ConversationOrganizationState;
struct ConversationOverview;
struct ConversationSearchHit;
struct HomeNavigationState;
struct MessageHit;
struct PendingCommandRecord;
struct SessionFilter;
struct SessionModelChange;
struct StoredSessionProvider;
struct SubmittedCreation;
struct ThreadReadingState;
struct TranscriptExport;
struct UnacceptedInput;

// A signal that the data behind the home list changed; it carries nothing.
struct HomeUpdate {
  // Without members any two signals are equal. Three commits before the receiver looks leave one
  // signal, not three, so it has to read the state again and cannot count changes.
  friend bool operator==(const HomeUpdate&, const HomeUpdate&) = default;
};

class TranscriptCache {
 public:
  // Not inline: this destructor and those of the other interfaces are defined in
  // session/sqlite_session_store.cpp, so a fake has to link those definitions too.
  virtual ~TranscriptCache();
  virtual support::Task<domain::HistoryPage> historyAround(domain::ConversationKey key, std::string messageID,
                                                           std::int64_t limit) = 0;
  // One change is one write transaction in the SQLite store. Changes that must be stored together
  // go through `SqliteSessionStore::ingestAll`, since a failure at the second of two calls leaves
  // the first one stored.
  virtual support::Task<void> ingest(domain::TolmChange change, std::string hostID) = 0;
  virtual support::Task<void> commit(domain::ProjectionBatch batch, std::string hostID) = 0;
  virtual support::Task<domain::TolmSnapshot> cachedTail(std::string hostID, std::int64_t messageLimit) = 0;
  // Each page is read in its own transaction, so a write may land between two pages: a page is
  // consistent in itself, a series of them need not be. The host and agent ids are both plain
  // strings, and the compiler accepts them swapped.
  virtual support::Task<domain::HistoryPage> history(std::string hostID, std::string agentID,
                                                     std::optional<domain::TimelineCursor> before,
                                                     std::int64_t limit) = 0;
  virtual support::Task<std::vector<domain::ChatTurn>> turns(std::string hostID, std::string agentID) = 0;
};

// In the SQLite store an update hook compares the name of each changed table with a list of eight
// and sets one flag on a match. A write that touches none of the eight raises no `homeUpdates`
// signal, so a new table behind the home list has to join that list.
class SessionStore {
 public:
  virtual ~SessionStore();

  // A stream that keeps only its newest undelivered signal: one at once, then
  // one after each committed change of the agents, organisation, directory,
  // attention or turn tables.
  virtual support::AsyncStream<HomeUpdate> homeUpdates() = 0;
  virtual support::Task<std::optional<domain::AttentionSourceReference>> answerTarget(domain::ConversationKey key) = 0;
  virtual support::Task<bool> confirmQueuedInput(std::string id, domain::ConversationKey key,
                                                 std::vector<domain::ChatMessage> messages) = 0;
  virtual support::Task<std::optional<HomeNavigationState>> homeNavigationState() = 0;
  virtual support::Task<void> saveHomeNavigationState(HomeNavigationState state) = 0;
  virtual support::Task<std::optional<ThreadReadingState>> threadReadingState(domain::ConversationKey key) = 0;
  virtual support::Task<void> saveThreadReadingState(ThreadReadingState state) = 0;
  virtual support::Task<ConversationDirectoryPage> directoryPage(ConversationDirectoryQuery query) = 0;
  virtual support::Task<AttentionSnapshot> attentionSnapshot() = 0;
  virtual support::Task<void> setAttentionPreferences(AttentionPreferences preferences) = 0;
  virtual support::Task<void> recordVisibleReply(AttentionVisibilityObservation observation) = 0;
  virtual support::Task<void> acknowledgeFailure(domain::AttentionSourceReference source) = 0;
  virtual support::Task<std::vector<ConversationOverview>> overviews(std::optional<SessionFilter> filter) = 0;
  // A hash map has no useful order, so a caller that lists the conversations must sort them. Using
  // the result needs the hash of `ConversationKey`.
  virtual support::Task<std::unordered_map<domain::ConversationKey, ConversationOrganizationState>>
  conversationStates() = 0;
  virtual support::Task<bool> setArchived(domain::ConversationKey key, bool archived) = 0;
  virtual support::Task<void> setPinned(domain::ConversationKey key, bool pinned) = 0;
  virtual support::Task<void> setTitleOverride(domain::ConversationKey key, std::optional<std::string> title) = 0;
  virtual support::Task<std::vector<ConversationDirectoryEntry>> archivedEntries() = 0;
  virtual support::Task<void> markRead(domain::ConversationKey key, std::optional<std::string> upToMessageID) = 0;
  virtual support::Task<std::optional<ComposerDraft>> draft(domain::ConversationKey key) = 0;
  virtual support::Task<void> saveDraft(ComposerDraft draft) = 0;
  virtual support::Task<std::vector<UnacceptedInput>> unacceptedInputs() = 0;
  virtual support::Task<void> saveUnacceptedInput(UnacceptedInput input) = 0;
  virtual support::Task<void> removeUnacceptedInput(std::string id) = 0;
  virtual support::Task<std::vector<domain::QueuedInput>> queuedInputs(std::optional<domain::ConversationKey> key) = 0;
  // The time of a retry comes from the store's clock, not from an argument; a test controls it
  // through the clock given to the constructor.
  virtual support::Task<std::optional<domain::QueuedInput>> retryQueuedInput(std::string id,
                                                                            domain::ConversationKey key) = 0;
  // Changes to the queue and to the draft share one transaction in the SQLite store, so a failure
  // leaves both as they were. Two separate calls could be cut between them, with the text left in
  // both places or in neither.
  virtual support::Task<void> acceptQueuedInput(domain::QueuedInput input,
                                                std::optional<std::string> consumingDraftRevision) = 0;
  virtual support::Task<void> saveQueuedInput(domain::QueuedInput input) = 0;
  virtual support::Task<void> removeQueuedInput(std::string id, domain::ConversationKey key) = 0;
  virtual support::Task<std::optional<ComposerDraft>> recallPlainWaitingInput(std::string id, ComposerDraft draft) = 0;
  virtual support::Task<std::optional<ComposerDraft>> recallWaitingInput(std::string id,
                                                                         domain::ConversationKey key) = 0;
  // By default nothing is reordered or moved and the answer is false.
  virtual support::Task<bool> reorderQueuedInputs(domain::ConversationKey key, std::vector<std::string> orderedWaitingIDs);
  // A fake that omits this or `reorderQueuedInputs` still compiles and answers false, so callers
  // must be ready for a queue that did not change.
  virtual support::Task<bool> requeueQueuedInputTail(domain::QueuedInput input);
  virtual support::Task<std::vector<PendingCommandRecord>> pendingCommands(
      std::optional<domain::ConversationKey> key) = 0;
  virtual support::Task<void> recordPending(PendingCommandRecord record) = 0;
  // Await this before the command goes out. `saveQueuedInput`, `recordPending` and
  // `upsertLocalMessage` called in turn could stop after the second, leaving a pending command
  // without its message; one transaction stores all three or none.
  virtual support::Task<void> commitSendWriteAhead(domain::QueuedInput item, PendingCommandRecord pending,
                                                   domain::ChatMessage message) = 0;
  // Removes the message of that id from the one thread the key names.
  virtual support::Task<void> removeLocalMessage(std::string id, domain::ConversationKey key) = 0;
  virtual support::Task<void> upsertLocalMessage(domain::ChatMessage message, std::string hostID) = 0;
  // Takes no conversation key, unlike `removeQueuedInput`, so the command id alone has to identify
  // the record.
  virtual support::Task<void> resolvePending(std::string commandID) = 0;
  virtual support::Task<std::vector<ConversationSearchHit>> search(std::string query,
                                                                   std::optional<std::string> hostID) = 0;
  virtual support::Task<std::vector<MessageHit>> searchMessages(domain::ConversationKey key, std::string query,
                                                                std::int64_t limit) = 0;
  // Runs as one operation on the serial connection: the export shows a single state of the thread,
  // and other operations wait until it is done.
  virtual support::Task<TranscriptExport> exportTranscript(domain::ConversationKey key) = 0;
};

// The reservation decides who goes first. Of two calls with the same key and host, the first gets
// nothing back and may go on; the second gets the stored receipt.
class PermissionReceiptStore {
 public:
  virtual ~PermissionReceiptStore();
  virtual support::Task<std::map<std::string, domain::CommandReceipt>> permissionReceipts(std::string hostID) = 0;
  // Nothing when the reservation was made; the stored receipt when the key
  // was taken.
  virtual support::Task<std::optional<domain::CommandReceipt>> reservePermissionReceipt(domain::CommandReceipt receipt,
                                                                                       std::string key,
                                                                                       std::string hostID) = 0;
  // Needs an earlier reservation: the SQLite store fails with `SqliteError::failed` for a key that
  // was never reserved.
  virtual support::Task<void> finishPermissionReceipt(domain::CommandReceipt receipt, std::string key,
                                                      std::string hostID) = 0;
};

class SubmittedCreationStore {
 public:
  virtual ~SubmittedCreationStore();
  virtual support::Task<void> saveSubmittedCreation(SubmittedCreation creation) = 0;
  virtual support::Task<std::vector<SubmittedCreation>> submittedCreations() = 0;
  // When the first input of a completed creation still has to be queued,
  // `SqliteSessionStore::acceptSubmittedCreationInput` queues it and forgets the creation in one
  // transaction. Done as two calls, a stop in between leaves the input queued and the creation
  // still listed.
  virtual support::Task<void> removeSubmittedCreation(std::string operationID) = 0;
};

class ThreadCreationStore {
 public:
  virtual ~ThreadCreationStore();
  virtual support::Task<std::optional<domain::NewThreadDraft>> legacyNewThreadDraft() = 0;
  // The revision names the version the caller read, so a draft changed since then can be told
  // apart from it.
  virtual support::Task<void> discardNewThreadDraft(std::string id, std::int64_t revision) = 0;
};

class SessionModelChangeStore {
 public:
  virtual ~SessionModelChangeStore();
  virtual support::Task<void> saveModelChange(SessionModelChange change) = 0;
  virtual support::Task<std::optional<SessionModelChange>> modelChange(std::string operationID) = 0;
  virtual support::Task<std::vector<SessionModelChange>> modelChanges() = 0;
  // Looks up by conversation, where `modelChange` needs the operation id, so a caller that no
  // longer holds the id can still find an open change.
  virtual support::Task<std::optional<SessionModelChange>> unresolvedModelChange(domain::ConversationKey key) = 0;
  virtual support::Task<std::optional<std::string>> confirmedModel(domain::ConversationKey key) = 0;
};

class CreatedSessionFactsStore {
 public:
  virtual ~CreatedSessionFactsStore();
  // Provider and model are separate optionals, so either can be given without the other.
  virtual support::Task<void> recordCreatedSessionFacts(domain::ConversationKey key,
                                                        std::optional<std::string> providerID,
                                                        std::optional<std::string> modelID) = 0;
  virtual support::Task<std::optional<std::string>> storedProvider(domain::ConversationKey key) = 0;
  virtual support::Task<std::vector<StoredSessionProvider>> storedSessionProviders() = 0;
  virtual support::Task<std::unordered_set<domain::ConversationKey>> createdSessionKeys() = 0;
};

}  // namespace varn::session
