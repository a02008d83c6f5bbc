#pragma once
// The conversation store of one bridged host.
//
// `TolmStore` holds the merged conversation state of one host (agents,
// messages, turns, permission requests, step groups, thread controls,
// attention facts and issues), keeps it current from the host's feed, merges
// snapshots, pages and timeline data under identity, version and freshness
// rules, submits commands to the host, and publishes every change of its state
// as one `TolmChange` through one fan-out:
//
//   1. the persistence collector (numbered persistence batches),
//   2. the store-wide `changes` streams,
//   3. the per-conversation change batches,
//   4. the host transcript watches,
//   5. the conversation directory followers,
//   6. the timeline subscriptions.
//
// When an operation returns, every consumer already holds its changes.
//
// Concurrency: the store is an actor. Its state lives on its strand; every
// public operation hops onto the strand and is awaited by its caller. Between
// two suspensions nothing else of the store runs; at a suspension (awaiting
// the host's connection, a snapshot, a resync, a history page, the command
// sink or the receipt writer) other operations may change the state, and every
// operation re-checks what it relies on afterwards. Asynchronous results of
// an earlier attachment (its generation) are dropped.
//
// Streams handed out by the store are produced on its strand and consumed on
// the subscriber's own task. When a consumer stops (drops or cancels its
// stream), the store removes the subscription on its strand later; the
// termination task holds the store weakly. Buffering: `changes` unbounded,
// conversation batch wake-ups newest 1, persistence batches newest 512, host
// transcript watches oldest 128, directory followers newest 1, timeline
// subscriptions oldest 64. A host transcript watch or a timeline subscription
// that falls behind its buffer, or a conversation batch whose consumer leaves
// 4,096 changes untaken, is ended rather than left with a gap.
//
// Ownership: create stores with `make`; tasks of the store hold it weakly,
// except the session loop of an attached host, which keeps it alive until it
// is detached or its feed ends. Everything passed in (sessions, feeds, sinks,
// sources) is shared.
//
// Failures: refusals of host data never throw; they become sync issues
// (`syncIssuesChanged`) or attention issues. Command submission throws
// `TolmError`; stale reads and cancelled tasks throw the cancellation error;
// errors of hosts, sinks and writers pass through unchanged.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/domain_command.h"
#include "domain/value_semantics.h"
#include "store/domain_vocabulary.h"
#include "store/permission_receipt_writer.h"
#include "support/async_stream.h"
#include "support/clock.h"
#include "support/enum_names.h"
#include "support/task.h"
#include "support/uuid.h"

// The records the operations take and answer are only named here: a user
// includes the headers of the records it reads or builds.
namespace varn::domain {
enum class ConnectionState;
enum class MessageSource;
enum class TranscriptSyncError;
struct AgentSummary;
struct AttentionFact;
struct AttentionIssue;
struct AttentionSourceReference;
struct ChatMessage;
struct ConversationDirectoryAttention;
struct ConversationDirectoryGroup;
struct ConversationHead;
struct ConversationKey;
struct ConversationPermissions;
struct ConversationRuntime;
struct ConversationUpdate;
struct HistoryPage;
struct HistoryRequest;
struct HostDescriptor;
struct HostSession;
struct HostTranscriptPage;
struct HostTranscriptRevision;
struct HostTranscriptUpdate;
struct PermissionAction;
struct PermissionRequest;
struct ProjectionBatch;
struct SyncEvent;
struct SynchronizationIssue;
struct ThreadControlState;
struct TolmChange;
struct TolmSnapshot;
struct TranscriptHistoryReplacement;
class CommandSink;
class SyncFeed;
class TimelineSource;
}  // namespace varn::domain

namespace varn::store {

struct SnapshotRead;

// The store's own refusals of commands.
VARN_ENUM(TolmError, notAttached, controlUnavailable)

class TolmStore final {
 public:
  // --- limits ---
  static constexpr std::size_t kSeenRecordCapacity = 4096;      // record ids remembered
  static constexpr std::size_t kSeenSequenceCapacity = 4096;    // sequence markers remembered
  static constexpr std::size_t kMaxRecordEvents = 64;           // events one record may carry
  static constexpr std::size_t kTimelineBuffer = 64;            // updates a timeline subscription buffers
  static constexpr std::int64_t kMaxHostTranscriptPage = 50;    // changes one page may hold
  static constexpr std::int64_t kMaxTimelineRecent = 50;        // messages and turns of a head
  static constexpr std::size_t kMaxResolvedApprovalFacts = 32;  // non-pending facts of a projection
  static constexpr std::size_t kStreamingWindow = 16;           // newest messages searched first
  static constexpr support::Duration kPresentationRecoveryExpiry = std::chrono::milliseconds(350);

  // The receipt book: receipt key → receipt.
  using ReceiptBook = TextMap<CommandReceipt>;

  // The durable side of the receipt book, for permission and question
  // answers.
  using PermissionReceiptWriter = store::PermissionReceiptWriter;

  // An open presentation recovery's owner, for `applyTimelineHead`.
  struct Presentation {
    std::string agentID;
    support::Uuid owner;
  };

  struct ConversationBatches {
    support::Uuid id;
    support::AsyncStream<std::monostate> ready;  // one signal whenever changes wait
  };

  // What the operations that open a view answer: the view now and its stream
  // of later changes (defined in store/tolm_store_watches.h).
  struct PresentationState;
  struct HostTranscriptWatch;
  struct DirectoryWatch;
  struct TimelineWatch;

  // Chooses the store's permission and question answers' send step.
  using CommandSend = std::function<support::Task<CommandReceipt>(DomainCommand command)>;
  using QuestionSend = std::function<support::Task<CommandReceipt>(std::string operationID)>;
  using QuestionLoad = std::function<support::Task<std::optional<CommandReceipt>>(std::string key)>;
  using QuestionRelease = std::function<support::Task<bool>(std::string key, std::string operationID)>;
  using Selections = TextMap<std::vector<std::string>>;

  // `clock` serves arrival times, receipt times and the recovery timer.
  static std::shared_ptr<TolmStore> make(const support::Executor& executor, std::shared_ptr<support::Clock> clock,
                                         support::Duration pruneGracePeriod, ReceiptBook permissionReceipts = {},
                                         std::optional<PermissionReceiptWriter> permissionReceiptWriter = {});
  ~TolmStore();
  TolmStore(const TolmStore&) = delete;
  TolmStore& operator=(const TolmStore&) = delete;

  // --- reads ---------------------------------------------------------------------
  support::Task<TolmSnapshot> snapshot();
  support::Task<std::vector<HostDescriptor>> hosts();
  support::Task<ConnectionState> connectionState();
  support::Task<std::optional<std::string>> lastError();
  support::Task<ReceiptBook> receipts();
  support::Task<std::optional<TranscriptSyncError>> syncIssue();
  support::Task<std::vector<SynchronizationIssue>> syncIssues();
  support::Task<TextMap<ThreadControlState>> controls();
  support::Task<std::vector<AttentionFact>> attentionFacts();
  support::Task<std::vector<AttentionIssue>> attentionIssues();
  support::Task<bool> directoryReadCompleted();
  support::Task<std::vector<AgentSummary>> agentSummaries();
  support::Task<support::Uuid> currentGeneration();
  support::Task<std::size_t> pendingPersistenceCount();
  // Marks the directory read complete when attached, online and without error;
  // publishes the directory to its followers when it does.
  support::Task<void> markDirectoryReadIfConnected();

  // --- change stream and conversation batches --------------------------------------
  // A new subscription to every later change (unbounded).
  support::Task<support::AsyncStream<TolmChange>> changes();
  support::Task<ConversationBatches> openConversationChangeBatches(std::string agentID);
  // The next at most 32 pending changes of a batch, oldest first.
  support::Task<std::vector<TolmChange>> takeConversationChanges(support::Uuid id);
  support::Task<PresentationState> conversationPresentationState(std::string agentID);

  // --- persistence and snapshot reads ---------------------------------------------
  // The first call opens the persistence stream; later calls get a finished one.
  support::Task<support::AsyncStream<ProjectionBatch>> persistenceBatches();
  support::Task<void> didPersist(ProjectionBatch batch);
  support::Task<void> persistenceFailed(ProjectionBatch batch);
  support::Task<void> retryPersistence();
  support::Task<SnapshotRead> beginSnapshotRead(bool grantsCheckpoint);
  support::Task<void> discardSnapshotRead(SnapshotRead read);

  // --- host transcript ---------------------------------------------------------------
  support::Task<HostTranscriptWatch> openHostTranscript();
  support::Task<std::optional<HostTranscriptPage>> hostTranscriptPage(std::string agentID,
                                                                      std::optional<HostTranscriptRevision> revision,
                                                                      std::int64_t offset, std::int64_t limit);

  // --- conversation directory ----------------------------------------------------------
  support::Task<DirectoryWatch> openConversationDirectory(std::string ecosystem);
  support::Task<ConversationDirectoryGroup> conversationDirectory(std::string ecosystem);
  // Fails with the cancellation error when the calling task is cancelled.
  support::Task<void> applyConversationDirectory(std::vector<AgentSummary> agents, bool complete);

  // --- timelines ------------------------------------------------------------------------
  support::Task<TimelineWatch> openTimeline(std::string agentID, std::int64_t recentLimit, bool observesApprovalMode,
                                            bool observesServiceTier);
  support::Task<ConversationHead> timelineHead(std::string agentID, std::int64_t recentLimit);
  support::Task<void> beginTimelinePresentationRecovery(std::string agentID, support::Uuid owner);
  support::Task<void> finishTimelinePresentationRecovery(std::string agentID, support::Uuid owner);
  // True when the head's permission projection was accepted. Throws the
  // cancellation error for a cancelled task or a stale read.
  support::Task<bool> applyTimelineHead(ConversationHead head, SnapshotRead read, std::optional<Presentation> presentation,
                                        std::vector<ChatMessage> replayCandidates);
  // Throws the cancellation error or `TranscriptSyncError::identityConflict`.
  support::Task<void> applyHistoryReplacement(TranscriptHistoryReplacement replacement, std::string expectedAgentID);

  // --- session ---------------------------------------------------------------------------
  support::Task<void> attach(HostSession session);
  support::Task<void> detach();
  support::Task<void> updateStandaloneConnection(ConnectionState state);
  support::Task<void> seed(TolmSnapshot snapshot);
  support::Task<void> seedMissingImageInputs(std::vector<ChatMessage> messages);
  // One feed step for one event; `feed` serves re-reads.
  support::Task<void> apply(SyncEvent event, std::shared_ptr<SyncFeed> feed);
  // Reads a fresh snapshot through the feed and merges it; coalesces with a
  // refresh already running (returns at once then).
  support::Task<void> refresh(std::shared_ptr<SyncFeed> feed, bool replacesSeeds);
  support::Task<HistoryPage> loadHistory(std::shared_ptr<TimelineSource> source, HistoryRequest request);
  support::Task<void> applySnapshot(TolmSnapshot snapshot, std::optional<SnapshotRead> read, bool seed,
                                    bool replacesSeeds);
  support::Task<void> retractLocalMessage(std::string id);

  // --- timeline and relay ingest (each fails with the cancellation error when
  // the calling task is cancelled) ---------------------------------------------------------
  support::Task<void> applyTimelineBackfill(ConversationHead head, SnapshotRead read);
  support::Task<bool> applyTimelinePermissions(ConversationPermissions permissions);
  support::Task<TextSet> applyRelayApprovals(std::vector<ConversationPermissions> lists);
  support::Task<void> applyTimelineEvents(std::vector<SyncEvent> events);
  support::Task<void> applyTimelineDeliveryEchoes(std::vector<ChatMessage> messages);
  support::Task<void> applyTimelineMessageRevisions(std::vector<ChatMessage> messages);
  support::Task<void> applyRelayAttention(ConversationDirectoryAttention attention);
  support::Task<void> applyTimelineRuntime(ConversationRuntime runtime);
  support::Task<TextMap<ChatMessage>> timelineMessages(std::vector<std::string> ids);
  support::Task<void> applyHostTranscriptPage(std::vector<TolmChange> changes, std::string agentID, SnapshotRead read,
                                              MessageSource source);

  // --- commands ----------------------------------------------------------------------------
  // Through the attached session's sink; `TolmError::notAttached` without one.
  support::Task<CommandReceipt> submit(DomainCommand command);
  // The command is taken before this returns (into the submission's own
  // task), so a caller hands over its own.
  support::Task<CommandReceipt> submit(DomainCommand&& command, std::shared_ptr<CommandSink> sink);
  support::Task<CommandReceipt> submitInterrupt(std::string agentID, std::string expectedTurnID,
                                                std::shared_ptr<CommandSink> sink);
  support::Task<bool> permissionIsCurrent(PermissionRequest request, ConversationKey key,
                                          std::optional<AttentionSourceReference> source);
  support::Task<std::optional<CommandReceipt>> permissionReceipt(PermissionRequest request,
                                                                 std::optional<AttentionSourceReference> source);
  support::Task<CommandReceipt> submitPermission(PermissionRequest request, ConversationKey key,
                                                 std::optional<AttentionSourceReference> source, PermissionAction action);
  support::Task<CommandReceipt> submitPermission(PermissionRequest request, ConversationKey key,
                                                 std::optional<AttentionSourceReference> source, PermissionAction action,
                                                 std::optional<PermissionReceiptWriter> receiptWriter, CommandSend send);
  support::Task<CommandReceipt> submitQuestion(PermissionRequest request, AttentionSourceReference source,
                                               support::Uuid operationID, Selections selections,
                                               std::optional<PermissionReceiptWriter> receiptWriter, QuestionSend send);
  support::Task<std::optional<CommandReceipt>> loadQuestionReceipt(PermissionRequest request,
                                                                   AttentionSourceReference source, QuestionLoad load);
  support::Task<bool> releaseQuestionReceipt(PermissionRequest request, AttentionSourceReference source,
                                             support::Uuid operationID, QuestionRelease release);

  // The actor that holds the state (tolm_store_impl.h, for the store's own
  // sources); shared with the store's own tasks, which hold it weakly, and
  // with the session loop of an attached host, which keeps it alive until it
  // ends.
  class Impl;

 private:
  explicit TolmStore(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace varn::store
