#pragma once
// The conversation store's actor and the internals its source files share (not
// a public header): the state, the operations on the strand, termination
// handlers that remove a subscription later, and small helpers over domain
// values.

#include <boost/asio/post.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "domain/attention_fact.h"
#include "domain/attention_issue.h"
#include "domain/conversation_head.h"
#include "domain/conversation_key.h"
#include "domain/conversation_update.h"
#include "domain/domain_command.h"
#include "domain/history_page.h"
#include "domain/history_replacement.h"
#include "domain/host_conversation_directory.h"
#include "domain/host_descriptor.h"
#include "domain/host_protocols.h"
#include "domain/host_transcript.h"
#include "domain/projection_batch.h"
#include "domain/sync_event.h"
#include "domain/synchronization_issue.h"
#include "domain/thread_control_state.h"
#include "domain/tolm_change.h"
#include "domain/tolm_snapshot.h"
#include "store/attention_book.h"
#include "store/change_fan_out.h"
#include "store/domain_vocabulary.h"
#include "store/local_message_index.h"
#include "store/message_list.h"
#include "store/persistence_batcher.h"
#include "store/receipt_desk.h"
#include "store/snapshot_read.h"
#include "store/sync_feed_ledger.h"
#include "store/sync_issue_book.h"
#include "store/tolm_store.h"
#include "store/tolm_store_watches.h"
#include "support/actor.h"
#include "support/async_stream.h"
#include "support/clock.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "support/text.h"
#include "support/uuid.h"

namespace varn::store {

class TolmStore::Impl final : public support::Actor, public std::enable_shared_from_this<TolmStore::Impl> {
 public:
  // Ids compare canonically, like every text of the domain.
  template <class V>
  using IdMap = CanonicalIDMap<V>;
  using IdSet = CanonicalIDSet;

  Impl(const support::Executor& executor, std::shared_ptr<support::Clock> clock, support::Duration pruneGracePeriod,
       ReceiptBook permissionReceipts, std::optional<PermissionReceiptWriter> permissionReceiptWriter);
  ~Impl();

 private:
  // The operations are the store's own (store/tolm_store.h, defined in the
  // store's sources beside the steps they run); the actor holds their state.
  friend class TolmStore;

  // --- nested records ---
  struct TimelinePresentationRecovery {
    support::Uuid owner;
    support::TaskHandle<void> expiry;  // empty until the first reply is held
    IdSet replies;
  };

  struct TimelineSubscription {
    std::string agentID;
    support::StreamContinuation<ConversationUpdate> output;
    std::optional<ConversationPermissions> permissions;
    std::optional<TextSet> activeTurnIDs;
    std::optional<PaseoThinkingWire::Binding> composerBinding;
    bool observesApprovalMode = false;
    std::optional<std::string> approvalModeID;
    bool observesServiceTier = false;
    std::optional<PaseoServiceTierWire::Binding> serviceTier;
  };

  struct DirectoryFollower {
    std::string ecosystem;
    support::StreamContinuation<HostConversationDirectory::Group> output;
  };

  // --- shared steps (strand only) ---
  std::shared_ptr<Impl> self() { return shared_from_this(); }
  std::weak_ptr<Impl> weakSelf() { return weak_from_this(); }
  support::Date now() const;

  // Fan-out (one change to every consumer, in order; `fanOut_`) and the
  // store's own routes of it.
  void yieldChange(const TolmChange& change, const IdSet& holdingReplyIDs = {}) {
    fanOut_.publish(change, holdingReplyIDs);
  }
  ChangeFanOut::Routes fanOutRoutes();
  void routeToConversations(const TolmChange& change, const IdSet& holdingReplyIDs);
  void routeToDirectory(const TolmChange& change);

  // Application steps and persistence.
  // Closes the open step's persistence batch; a batch that cannot be kept
  // becomes a sync issue.
  void closeStep(const std::optional<SyncCursor>& checkpoint, bool hasRejection);
  SnapshotRead makeSnapshotRead(bool grantsCheckpoint);
  bool readIsOpen(const SnapshotRead& read) const;
  void didPersistOnStrand(const ProjectionBatch& batch);

  // Sync issues and attention.
  void remember(TranscriptSyncError code, const std::string& key, const std::optional<std::string>& agent);
  void markScopeGapsIfNeeded();
  void publishSyncIssueSummaryIfNeeded();
  void acceptAttentionFacts(const std::vector<AttentionFact>& facts);
  void acceptAttentionIssues(const std::vector<AttentionIssue>& issues);

  // Host transcript.
  std::optional<HostTranscriptPage> hostTranscriptPageOnStrand(const std::string& agentID,
                                                               const std::optional<HostTranscriptRevision>& revision,
                                                               std::int64_t offset, std::int64_t limit) const;

  // Directory.
  HostConversationDirectory::Group conversationDirectoryOnStrand(const std::string& ecosystem);
  void publishConversationDirectory();
  void markDirectoryReadIfConnectedOnStrand();

  // Timelines.
  ConversationHead timelineHeadOnStrand(const std::string& agentID, std::int64_t recentLimit);
  std::vector<TranscriptHistoryReplacement> historyReplacementMarkers(std::string_view agentID) const;
  std::optional<ConversationPermissions> timelinePermissions(const std::string& agentID);
  std::optional<ConversationPermissions> approvalProjection(const std::string& agentID,
                                                            const std::vector<PermissionRequest>& requests,
                                                            const std::vector<AttentionFact>& facts);
  void routeToTimelines(const TolmChange& change);
  bool yieldTimeline(const ConversationUpdate& update, TimelineSubscription& subscription, const support::Uuid& id);
  void endTimeline(const support::Uuid& id);
  void beginRecoveryOnStrand(const std::string& agentID, const support::Uuid& owner);
  void finishRecoveryOnStrand(const std::string& agentID, const support::Uuid& owner);
  void holdTimelineReply(const ChatMessage& message, const std::string& agentID);
  bool applyTimelineHeadOnStrand(const ConversationHead& head, const SnapshotRead& read,
                                 const std::optional<Presentation>& presentation,
                                 const std::vector<ChatMessage>& replayCandidates);
  void applyHistoryReplacementOnStrand(const TranscriptHistoryReplacement& replacement,
                                       const std::string& expectedAgentID);

  // Session.
  void attachOnStrand(HostSession session);
  void detachOnStrand();
  support::Task<void> runSession(HostSession session, support::Uuid generation);
  support::Task<void> applyInitialSnapshot(std::shared_ptr<SyncFeed> feed, SnapshotRead read);
  static bool answersFor(const ChatMessage& pageMessage, const ChatMessage& stored);
  void handleConnectionState(ConnectionState state, const support::Uuid& generation);

  // Feed step, records and refresh.
  // An event from a feed (`feed` may be null): the ledger's replay rule, then
  // a feed step.
  void feedEvent(const SyncEvent& event, const std::shared_ptr<SyncFeed>& feed);
  void feedStep(const SyncEvent& event, const std::shared_ptr<SyncFeed>& feed);
  std::optional<SyncCursor> applyRecord(const SyncRecord& record);
  support::Task<void> refreshOnStrand(std::shared_ptr<SyncFeed> feed, bool replacesSeeds);
  static support::Task<void> performRefresh(std::weak_ptr<Impl> weak, std::shared_ptr<SyncFeed> feed,
                                           bool replacesSeeds);
  void requestRefresh(const std::shared_ptr<SyncFeed>& feed, bool replacesSeeds);

  // Payload ingest.
  void applyPayload(const SyncEvent& event, const std::shared_ptr<SyncFeed>& feed);
  void applyAgentChanged(const AgentSummary& summary);
  void applyAgentRemoved(const std::string& id);
  void applyDirectoryComplete(const TextSet& agentIDs);
  void applyPermissionAdded(const PermissionRequest& request);
  void applyPermissionResolved(const std::string& id);
  void applyControlObserved(const std::string& agentID, const ThreadControlState& state);
  void applyTurnChanged(const ChatTurn& turn, const std::shared_ptr<SyncFeed>& feed);
  void applyStepChanged(const StepGroup& group);
  void applySequenceAdvanced(const std::string& opaque);
  void askResync(const std::shared_ptr<SyncFeed>& feed);
  void raiseMessageIssue(TranscriptSyncError code, const std::string& key, const std::optional<std::string>& agent,
                         const std::shared_ptr<SyncFeed>& feed, bool resync);
  void applyMessageAppended(const ChatMessage& message, const std::shared_ptr<SyncFeed>& feed);
  void applyMessageDelta(const sync_event::MessageDelta& event, const std::shared_ptr<SyncFeed>& feed);
  void applyPartAppended(const sync_event::PartAppended& event);
  void applyPartStateChanged(const sync_event::PartStateChanged& event);
  void applySubagentRefChanged(const sync_event::SubagentRefChanged& event);
  void applyMessageStateChanged(const sync_event::MessageStateChanged& event);
  void updateMessageInPlace(std::size_t index, ChatMessage message);
  void insertMessage(const ChatMessage& message);
  void retireLiveFileDenialAliases(const ChatMessage& canonical);
  void forgetFileDenialAliases(const std::vector<std::string>& ids);

  // Message index.
  void rebuildMessageIDIndex();
  std::optional<std::size_t> streamingMessageIndex(std::string_view id) const;
  std::optional<std::size_t> indexOf(std::string_view id) const;
  // The whole state as one snapshot (a copy).
  TolmSnapshot wholeSnapshot() const;
  void retractLocalMessageOnStrand(const std::string& id);

  // Snapshot merge: a whole or partial view folded into the store under its
  // read's freshness (tolm_store_merge.cpp), one step per part of the state.
  struct SnapshotMerge;
  struct MessageMergeOutcome {
    std::vector<ChatMessage> upserted;  // stored or changed, in order of decision
    IdSet coveredAgents;                // agents whose issues the merge clears
    IdMap<ChatMessage> result;          // history pages: incoming id → the stored message standing for it
  };
  MessageMergeOutcome mergeMessages(const TolmSnapshot& view, const SnapshotRead* read, bool qualified, bool seed,
                                    bool replacesSeeds, MessageSource messageSource);
  void mergeAgents(SnapshotMerge& merge);
  void mergeTurns(SnapshotMerge& merge);
  void retireIdleTurns(SnapshotMerge& merge);
  void mergePermissions(SnapshotMerge& merge);
  void storeControls(const SnapshotMerge& merge);
  void publishMerge(SnapshotMerge& merge, MessageMergeOutcome& messages, MessageSource messageSource,
                    const IdSet& holdingReplyIDs, const std::optional<TranscriptHistoryReplacement>& historyReplacement);
  IdMap<ChatMessage> applySnapshotOnStrand(const TolmSnapshot& view, const std::optional<SnapshotRead>& read,
                                           bool seed, bool replacesSeeds, MessageSource messageSource,
                                           const IdSet& holdingReplyIDs,
                                           const std::optional<TranscriptHistoryReplacement>& historyReplacement);

  // Timeline and relay ingest.
  TextSet applyRelayApprovalsOnStrand(const std::vector<ConversationPermissions>& lists);
  bool acceptsApprovalList(const ConversationPermissions& list);
  void applyTimelineRuntimeOnStrand(const ConversationRuntime& runtime);
  void applyTimelineBackfillOnStrand(const ConversationHead& head, const SnapshotRead& read);
  void applyTimelineDeliveryEchoesOnStrand(const std::vector<ChatMessage>& messages);
  void applyTimelineMessageRevisionsOnStrand(const std::vector<ChatMessage>& messages);
  void applyRelayAttentionOnStrand(const HostConversationDirectory::Attention& attention);
  TextMap<ChatMessage> timelineMessagesOnStrand(const std::vector<std::string>& ids) const;
  void applyHostTranscriptPageOnStrand(const std::vector<TolmChange>& changes, const std::string& agentID,
                                       const SnapshotRead& read, MessageSource source);
  std::vector<ChatMessage> normalizeTimelineRows(const std::vector<ChatMessage>& rows,
                                                 const std::vector<ChatMessage>& cached, bool qualifiesReplay) const;

  // Commands.
  void validateControlAuthority(const DomainCommand& command) const;
  std::vector<AttentionFact> currentPermissionFacts(const PermissionRequest& request) const;
  bool permissionIsCurrentOnStrand(const PermissionRequest& request, const ConversationKey& key,
                                   const std::optional<AttentionSourceReference>& source) const;
  void validatePermissionSubmission(const PermissionRequest& request,
                                    const std::optional<AttentionSourceReference>& source,
                                    const DomainCommand& command) const;
  // The submission's task (made anywhere, run on the strand): an answer to a
  // permission request or a plain send, each a coroutine of its own, so that
  // a message's frame holds none of an answer's locals.
  support::Task<CommandReceipt> submitOnStrand(DomainCommand&& command, std::shared_ptr<CommandSink> sink);
  support::Task<CommandReceipt> answerOnStrand(DomainCommand command, std::shared_ptr<CommandSink> sink);
  support::Task<CommandReceipt> sendOnStrand(DomainCommand command, std::shared_ptr<CommandSink> sink);
  support::Task<CommandReceipt> submitPermissionOnStrand(PermissionRequest request, ConversationKey key,
                                                         std::optional<AttentionSourceReference> source,
                                                         PermissionAction action,
                                                         std::optional<PermissionReceiptWriter> receiptWriter,
                                                         CommandSend send);

  // --- fixed after construction ---
  const std::shared_ptr<support::Clock> clock_;
  const support::Duration pruneGracePeriod_;

  // --- state (strand only) ---
  TolmSnapshot snapshot_;  // all but its messages, which are `messages_`
  MessageList messages_;
  std::vector<HostDescriptor> hosts_;
  ConnectionState connectionState_ = ConnectionState::idle;
  std::optional<std::string> lastError_;
  ReceiptDesk receipts_;
  SyncIssueBook issues_;
  TextMap<ThreadControlState> controls_;
  AttentionBook attention_;  // accepted facts, attention issues, the requests of approval facts
  support::Uuid generation_;
  MutationStamps messageMutations_;
  IdMap<TextMap<std::string>> retiredTranscriptEpochs_;  // agent → retired epoch → replacing epoch
  MutationStamps transcriptReplacementMutations_;        // agent id → stamp
  support::Uuid controlMutation_;
  MutationStamps turnMutations_;        // agent id → stamp of its turn list
  MutationStamps permissionMutations_;  // agent id → stamp of its permission list
  MutationStamps stepGroupMutations_;   // step group id → stamp
  MutationStamps agentMutations_;       // agent id → stamp
  std::set<support::Uuid> openReadRequests_;
  bool refreshInFlight_ = false;
  bool refreshPending_ = false;
  bool refreshPendingReplacesSeeds_ = false;
  SyncFeedLedger ledger_;  // positions, snapshot cursors, persisted checkpoints; applied record ids
  support::TaskHandle<void> eventTask_;
  std::optional<HostSession> activeSession_;
  IdMap<TimelinePresentationRecovery> timelinePresentationRecoveries_;
  std::map<support::Uuid, TimelineSubscription> timelineContinuations_;
  std::map<support::Uuid, DirectoryFollower> directoryContinuations_;
  IdMap<ConversationPermissions> publishedApprovals_;
  std::uint64_t approvalSequence_ = 0;
  IdMap<ConversationPermissions> receivedApprovals_;
  IdMap<std::set<support::Uuid>> retiredApprovalSources_;
  IdMap<support::Instant> agentArrivals_;
  bool directoryReadCompleted_ = false;
  LocalMessageIndex messageIndex_;  // in step with snapshot_.messages
  PersistenceBatcher persistence_;
  ChangeFanOut fanOut_;  // after `persistence_`, which it feeds
};

namespace store_detail {

// A stream termination handler that, unless the store is gone, runs `remove`
// on the store's strand later (never inside the terminating call).
template <class F>
auto removeOnTermination(std::weak_ptr<TolmStore::Impl> weak, support::Actor::Strand strand, F remove) {
  return [weak = std::move(weak), strand = std::move(strand), remove = std::move(remove)](support::StreamTermination) {
    if (weak.expired()) return;
    boost::asio::post(strand, [weak, remove] {
      if (auto store = weak.lock()) remove(*store);
    });
  };
}

inline bool sameAgent(std::string_view a, std::string_view b) { return textEquals(a, b); }

// Same scope and value.
inline bool sameCoordinate(const std::optional<TranscriptCoordinate>& a, const std::optional<TranscriptCoordinate>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->value == b->value && textEquals(a->scope, b->scope));
}

// The key of an attention source's conversation.
inline const std::string& factAgent(const AttentionFact& fact) { return fact.source.id.key.agentID; }

}  // namespace store_detail

}  // namespace varn::store
