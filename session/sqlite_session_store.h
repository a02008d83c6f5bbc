#pragma once
// The thread store: the client-side copy of conversations in one SQLite
// database (schema: session/SCHEMA.md), behind the interfaces of
// session/session_store.h and a few operations of its own.
//
// One object over one serial connection (`sqlite::DatabaseQueue`): every
// operation is one read or one write transaction on it, so operations never
// overlap, each sees one consistent state, and a failed write leaves the
// database as it was. The store also owns the transcript layout cache (kept
// in step with every write, and cleaned when a write rolls back) and the
// count of damaged rows that listings skipped.
//
// Failures: SQLite errors (`sqlite::SqliteError`), JSON decoding errors of
// stored documents (`support::DecodeError`), and the typed errors named by
// each operation: `TranscriptSyncError` (history replacement, anchors),
// `NavigationStateError` (limits, foreign agents, saved states),
// `DraftSubmissionError` (queue acceptance and the send write-ahead),
// `AttentionStoreError` (the ledger), `ThreadCreationError::conflict`
// (creations, new-thread drafts, model changes) and `TranscriptExportError`
// (the database copy).
//
// Thread-safety: every operation may be called from any task; results resume
// the caller on its own executor. The store must outlive its calls in
// flight.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "domain/conversation_key.h"
#include "session/session_store.h"

namespace varn::sqlite {
class DatabaseQueue;
}
namespace varn::support {
class Clock;
}
namespace varn::domain {
struct AgentSummary;
struct PlanCardLog;
struct TranscriptHistoryReplacement;
}  // namespace varn::domain

namespace varn::session {

class TranscriptLayoutCache;
class UndecodableRows;
struct StoreCore;

// A queued archive flag change of one conversation.
struct ArchiveChange {
  domain::ConversationKey key;
  bool archived = false;
  std::int64_t updatedAt = 0;  // 1 ... 2^63 - 2
  friend bool operator==(const ArchiveChange&, const ArchiveChange&) = default;
};

class SqliteSessionStore final : public TranscriptCache,
                                 public SessionStore,
                                 public PermissionReceiptStore,
                                 public SubmittedCreationStore,
                                 public ThreadCreationStore,
                                 public SessionModelChangeStore,
                                 public CreatedSessionFactsStore {
 public:
  // Runs the migrations the database lacks when `runMigrations` is true (a
  // failing migration fails the constructor; the next construction resumes
  // there). `clock` gives the current time (reads, recalls, retries,
  // exports); the system clock by default.
  SqliteSessionStore(std::shared_ptr<sqlite::DatabaseQueue> queue, bool runMigrations,
                     std::shared_ptr<support::Clock> clock = nullptr);
  // A private database in memory, migrated.
  static std::shared_ptr<SqliteSessionStore> inMemory(std::shared_ptr<support::Clock> clock = nullptr);
  // The database file at `path`, migrated.
  static std::shared_ptr<SqliteSessionStore> open(const std::filesystem::path& path,
                                                  std::shared_ptr<support::Clock> clock = nullptr);
  ~SqliteSessionStore() override;
  SqliteSessionStore(const SqliteSessionStore&) = delete;
  SqliteSessionStore& operator=(const SqliteSessionStore&) = delete;

  // --- TranscriptCache
  support::Task<domain::HistoryPage> historyAround(domain::ConversationKey key, std::string messageID,
                                                   std::int64_t limit) override;
  support::Task<void> ingest(domain::TolmChange change, std::string hostID) override;
  support::Task<void> commit(domain::ProjectionBatch batch, std::string hostID) override;
  support::Task<domain::TolmSnapshot> cachedTail(std::string hostID, std::int64_t messageLimit) override;
  support::Task<domain::HistoryPage> history(std::string hostID, std::string agentID,
                                             std::optional<domain::TimelineCursor> before, std::int64_t limit) override;
  support::Task<std::vector<domain::ChatTurn>> turns(std::string hostID, std::string agentID) override;

  // --- SessionStore
  support::AsyncStream<HomeUpdate> homeUpdates() override;
  support::Task<std::optional<domain::AttentionSourceReference>> answerTarget(domain::ConversationKey key) override;
  support::Task<bool> confirmQueuedInput(std::string id, domain::ConversationKey key,
                                         std::vector<domain::ChatMessage> messages) override;
  support::Task<std::optional<HomeNavigationState>> homeNavigationState() override;
  support::Task<void> saveHomeNavigationState(HomeNavigationState state) override;
  support::Task<std::optional<ThreadReadingState>> threadReadingState(domain::ConversationKey key) override;
  support::Task<void> saveThreadReadingState(ThreadReadingState state) override;
  support::Task<ConversationDirectoryPage> directoryPage(ConversationDirectoryQuery query) override;
  support::Task<AttentionSnapshot> attentionSnapshot() override;
  support::Task<void> setAttentionPreferences(AttentionPreferences preferences) override;
  support::Task<void> recordVisibleReply(AttentionVisibilityObservation observation) override;
  support::Task<void> acknowledgeFailure(domain::AttentionSourceReference source) override;
  support::Task<std::vector<ConversationOverview>> overviews(std::optional<SessionFilter> filter) override;
  support::Task<std::unordered_map<domain::ConversationKey, ConversationOrganizationState>> conversationStates()
      override;
  support::Task<bool> setArchived(domain::ConversationKey key, bool archived) override;
  support::Task<void> setPinned(domain::ConversationKey key, bool pinned) override;
  support::Task<void> setTitleOverride(domain::ConversationKey key, std::optional<std::string> title) override;
  support::Task<std::vector<ConversationDirectoryEntry>> archivedEntries() override;
  support::Task<void> markRead(domain::ConversationKey key, std::optional<std::string> upToMessageID) override;
  support::Task<std::optional<ComposerDraft>> draft(domain::ConversationKey key) override;
  support::Task<void> saveDraft(ComposerDraft draft) override;
  support::Task<std::vector<UnacceptedInput>> unacceptedInputs() override;
  support::Task<void> saveUnacceptedInput(UnacceptedInput input) override;
  support::Task<void> removeUnacceptedInput(std::string id) override;
  support::Task<std::vector<domain::QueuedInput>> queuedInputs(std::optional<domain::ConversationKey> key) override;
  support::Task<std::optional<domain::QueuedInput>> retryQueuedInput(std::string id,
                                                                    domain::ConversationKey key) override;
  support::Task<void> acceptQueuedInput(domain::QueuedInput input,
                                        std::optional<std::string> consumingDraftRevision) override;
  support::Task<void> saveQueuedInput(domain::QueuedInput input) override;
  support::Task<void> removeQueuedInput(std::string id, domain::ConversationKey key) override;
  support::Task<std::optional<ComposerDraft>> recallPlainWaitingInput(std::string id, ComposerDraft draft) override;
  support::Task<std::optional<ComposerDraft>> recallWaitingInput(std::string id, domain::ConversationKey key) override;
  support::Task<bool> reorderQueuedInputs(domain::ConversationKey key,
                                          std::vector<std::string> orderedWaitingIDs) override;
  support::Task<bool> requeueQueuedInputTail(domain::QueuedInput input) override;
  support::Task<std::vector<PendingCommandRecord>> pendingCommands(std::optional<domain::ConversationKey> key) override;
  support::Task<void> recordPending(PendingCommandRecord record) override;
  support::Task<void> commitSendWriteAhead(domain::QueuedInput item, PendingCommandRecord pending,
                                           domain::ChatMessage message) override;
  support::Task<void> removeLocalMessage(std::string id, domain::ConversationKey key) override;
  support::Task<void> upsertLocalMessage(domain::ChatMessage message, std::string hostID) override;
  support::Task<void> resolvePending(std::string commandID) override;
  support::Task<std::vector<ConversationSearchHit>> search(std::string query,
                                                           std::optional<std::string> hostID) override;
  support::Task<std::vector<MessageHit>> searchMessages(domain::ConversationKey key, std::string query,
                                                        std::int64_t limit) override;
  support::Task<TranscriptExport> exportTranscript(domain::ConversationKey key) override;

  // --- PermissionReceiptStore and the receipt lookups
  support::Task<std::map<std::string, domain::CommandReceipt>> permissionReceipts(std::string hostID) override;
  support::Task<std::optional<domain::CommandReceipt>> reservePermissionReceipt(domain::CommandReceipt receipt,
                                                                               std::string key,
                                                                               std::string hostID) override;
  // Fails with `sqlite::SqliteError::failed` ("record not found") for a key
  // that was never reserved.
  support::Task<void> finishPermissionReceipt(domain::CommandReceipt receipt, std::string key,
                                              std::string hostID) override;
  support::Task<std::optional<domain::CommandReceipt>> permissionReceipt(std::string key, std::string hostID);
  // True when a pending reservation of that command was removed.
  support::Task<bool> releasePendingPermissionReceipt(std::string key, std::string commandID, std::string hostID);

  // --- SubmittedCreationStore and the hand-over
  support::Task<void> saveSubmittedCreation(SubmittedCreation creation) override;
  support::Task<std::vector<SubmittedCreation>> submittedCreations() override;
  support::Task<void> removeSubmittedCreation(std::string operationID) override;
  // Moves the first input of a completed creation into its conversation's
  // queue and forgets the creation, in one transaction.
  support::Task<void> acceptSubmittedCreationInput(domain::QueuedInput input, std::string operationID);

  // --- ThreadCreationStore
  support::Task<std::optional<domain::NewThreadDraft>> legacyNewThreadDraft() override;
  support::Task<void> discardNewThreadDraft(std::string id, std::int64_t revision) override;

  // --- SessionModelChangeStore
  support::Task<void> saveModelChange(SessionModelChange change) override;
  support::Task<std::optional<SessionModelChange>> modelChange(std::string operationID) override;
  support::Task<std::vector<SessionModelChange>> modelChanges() override;
  support::Task<std::optional<SessionModelChange>> unresolvedModelChange(domain::ConversationKey key) override;
  support::Task<std::optional<std::string>> confirmedModel(domain::ConversationKey key) override;

  // --- CreatedSessionFactsStore
  support::Task<void> recordCreatedSessionFacts(domain::ConversationKey key, std::optional<std::string> providerID,
                                                std::optional<std::string> modelID) override;
  support::Task<std::optional<std::string>> storedProvider(domain::ConversationKey key) override;
  support::Task<std::vector<StoredSessionProvider>> storedSessionProviders() override;
  support::Task<std::unordered_set<domain::ConversationKey>> createdSessionKeys() override;

  // --- the store's own operations
  // Fails with `TranscriptSyncError::identityConflict` for a replacement of
  // another agent than the key's.
  support::Task<void> replaceTranscriptHistory(domain::TranscriptHistoryReplacement replacement,
                                               domain::ConversationKey key);
  support::Task<std::vector<domain::AgentSummary>> cachedAgents(std::vector<domain::ConversationKey> keys);
  // Each change stored as `ingest` stores it for the host beside it, all in
  // one transaction: every one of them is stored, or none (the first
  // failure's error).
  support::Task<void> ingestAll(std::vector<std::pair<std::string, domain::TolmChange>> changes);
  // The count of the conversation's unread agent messages, as its overview
  // counts them.
  support::Task<std::int64_t> unreadCount(domain::ConversationKey key);
  support::Task<domain::PlanCardLog> planCards(std::string hostID, std::string agentID);
  support::Task<void> savePlanCards(domain::PlanCardLog log, std::string hostID, std::string agentID);
  support::Task<std::vector<domain::ChatMessage>> localImageInputs(std::vector<domain::ChatMessage> messages,
                                                                   domain::ConversationKey key);
  support::Task<std::vector<domain::ChatMessage>> paseoReplayCandidates(std::vector<domain::ChatMessage> messages,
                                                                        domain::ConversationKey key);
  support::Task<std::set<std::string>> completedOutboxKeys();
  support::Task<bool> isCurrentAnswerTarget(domain::AttentionSourceReference source);

  support::Task<void> queueArchiveChange(domain::ConversationKey key, bool archived, std::int64_t now);
  support::Task<std::vector<ArchiveChange>> pendingArchiveChanges(std::string hostID);
  support::Task<void> applyArchiveSnapshot(std::vector<ArchiveChange> changes);
  support::Task<void> setMarkedUnread(domain::ConversationKey key, bool value);

  // Copies the whole database to a new file at `destination`, mode 0600: never
  // over an existing entry or through a link, and never into a folder or file
  // that was swapped while copying (`TranscriptExportError`).
  support::Task<void> backup(std::filesystem::path destination);
  // The same, calling `observe` after each step (for tests that change the
  // destination while it is being written).
  enum class BackupStep { created, opened, copied };
  support::Task<void> backup(std::filesystem::path destination, std::function<void(BackupStep)> observe);

  // Diagnostics.
  TranscriptLayoutCache& transcriptLayouts();
  const UndecodableRows& undecodableRows() const;
  sqlite::DatabaseQueue& databaseQueue();

 private:
  std::shared_ptr<StoreCore> core_;
};

}  // namespace varn::session
