// The store's actor: its construction, read accessors, the change fan-out
// with the per-conversation change batches, persistence batches and snapshot
// reads.

#include "store/change_roles.h"
#include "store/tolm_store_impl.h"
#include "support/async_stream.h"

namespace varn::store {

using support::Task;
using support::Uuid;
using store_detail::removeOnTermination;

// --- construction ------------------------------------------------------------------

TolmStore::Impl::Impl(const support::Executor& executor, std::shared_ptr<support::Clock> clock,
                      support::Duration pruneGracePeriod, ReceiptBook permissionReceipts,
                      std::optional<PermissionReceiptWriter> permissionReceiptWriter)
    : Actor(executor),
      clock_(std::move(clock)),
      pruneGracePeriod_(pruneGracePeriod),
      receipts_(strand(), clock_, std::move(permissionReceipts), std::move(permissionReceiptWriter)),
      generation_(Uuid::random()),
      controlMutation_(Uuid::random()),
      fanOut_(persistence_, fanOutRoutes()) {}

TolmStore::Impl::~Impl() {
  // Subscribers see their streams end with the store.
  eventTask_.cancel();
  for (auto& [id, recovery] : timelinePresentationRecoveries_) recovery.expiry.cancel();
}

support::Date TolmStore::Impl::now() const { return clock_->now(); }

// --- reads -------------------------------------------------------------------------

Task<TolmSnapshot> TolmStore::Impl::snapshot() {
  return onStrandSync([this] { return snapshot_; });
}
Task<std::vector<HostDescriptor>> TolmStore::Impl::hosts() {
  return onStrandSync([this] { return hosts_; });
}
Task<ConnectionState> TolmStore::Impl::connectionState() {
  return onStrandSync([this] { return connectionState_; });
}
Task<std::optional<std::string>> TolmStore::Impl::lastError() {
  return onStrandSync([this] { return lastError_; });
}
Task<TolmStore::ReceiptBook> TolmStore::Impl::receipts() {
  return onStrandSync([this] { return receipts_.book(); });
}
Task<std::optional<TranscriptSyncError>> TolmStore::Impl::syncIssue() {
  return onStrandSync([this] { return issues_.syncIssue(); });
}
Task<std::vector<SynchronizationIssue>> TolmStore::Impl::syncIssues() {
  return onStrandSync([this] { return issues_.syncIssues(); });
}
Task<TextMap<ThreadControlState>> TolmStore::Impl::controls() {
  return onStrandSync([this] { return controls_; });
}
Task<std::vector<AttentionFact>> TolmStore::Impl::attentionFacts() {
  return onStrandSync([this] { return attention_.attentionFacts(); });
}
Task<std::vector<AttentionIssue>> TolmStore::Impl::attentionIssues() {
  return onStrandSync([this] { return attention_.attentionIssues(); });
}
Task<bool> TolmStore::Impl::directoryReadCompleted() {
  return onStrandSync([this] { return directoryReadCompleted_; });
}
Task<std::vector<AgentSummary>> TolmStore::Impl::agentSummaries() {
  return onStrandSync([this] { return snapshot_.agents; });
}
Task<Uuid> TolmStore::Impl::currentGeneration() {
  return onStrandSync([this] { return generation_; });
}
Task<std::size_t> TolmStore::Impl::pendingPersistenceCount() {
  return onStrandSync([this] { return persistence_.pendingCount(); });
}

// --- the fan-out ----------------------------------------------------------------------

ChangeFanOut::Routes TolmStore::Impl::fanOutRoutes() {
  ChangeFanOut::Routes routes;
  routes.later = [this](std::function<void(ChangeFanOut&)> remove) -> ChangeFanOut::Termination {
    return removeOnTermination(weakSelf(), strand(), [remove = std::move(remove)](Impl& store) { remove(store.fanOut_); });
  };
  routes.conversations = [this](const TolmChange& change, const IdSet& holdingReplyIDs) {
    routeToConversations(change, holdingReplyIDs);
  };
  routes.directory = [this](const TolmChange& change) { routeToDirectory(change); };
  routes.timelines = [this](const TolmChange& change) { routeToTimelines(change); };
  return routes;
}

// Replies to a conversation whose presentation is being rebuilt are held back
// from its change batches until the recovery ends.
void TolmStore::Impl::routeToConversations(const TolmChange& change, const IdSet& holdingReplyIDs) {
  const auto* upserted = change.as<change::MessagesUpserted>();
  if (timelinePresentationRecoveries_.empty() || upserted == nullptr) {
    fanOut_.enqueueConversationChange(change);
    return;
  }
  std::vector<ChatMessage> kept;
  for (const ChatMessage& message : upserted->messages) {
    auto recovery = timelinePresentationRecoveries_.find(message.agentID);
    if (holdingReplyIDs.contains(message.id) && recovery != timelinePresentationRecoveries_.end()) {
      holdTimelineReply(message, message.agentID);
      continue;
    }
    if (upserted->source != MessageSource::historyPage && recovery != timelinePresentationRecoveries_.end()) {
      recovery->second.replies.erase(message.id);
    }
    kept.push_back(message);
  }
  if (!kept.empty()) fanOut_.enqueueConversationChange(change::MessagesUpserted{std::move(kept), upserted->source});
}

// The directory is computed from the store's lists, so followers get a fresh
// group whenever one of them changed.
void TolmStore::Impl::routeToDirectory(const TolmChange& change) {
  if (changeRoles(change).changesDirectory) publishConversationDirectory();
}

// --- change stream and conversation batches ------------------------------------------------

Task<support::AsyncStream<TolmChange>> TolmStore::Impl::changes() {
  return onStrandSync([this] { return fanOut_.subscribe(); });
}

Task<TolmStore::ConversationBatches> TolmStore::Impl::openConversationChangeBatches(std::string agentID) {
  return onStrandSync([this, agentID = std::move(agentID)] {
    std::vector<TolmChange> markers;
    for (TranscriptHistoryReplacement& marker : historyReplacementMarkers(agentID)) {
      markers.push_back(change::HistoryReplaced{std::move(marker)});
    }
    ChangeFanOut::ConversationBatches batches = fanOut_.openConversation(agentID, std::move(markers));
    return ConversationBatches{batches.id, std::move(batches.ready)};
  });
}

Task<std::vector<TolmChange>> TolmStore::Impl::takeConversationChanges(Uuid id) {
  return onStrandSync([this, id] { return fanOut_.takeConversationChanges(id); });
}

Task<TolmStore::PresentationState> TolmStore::Impl::conversationPresentationState(std::string agentID) {
  return onStrandSync([this, agentID = std::move(agentID)] {
    return PresentationState{snapshot_, historyReplacementMarkers(agentID)};
  });
}

// --- persistence batches -------------------------------------------------------------------

Task<support::AsyncStream<ProjectionBatch>> TolmStore::Impl::persistenceBatches() {
  return onStrandSync([this] {
    return persistence_.openStream(
        removeOnTermination(weakSelf(), strand(), [](Impl& store) { store.persistence_.consumerGone(); }));
  });
}

void TolmStore::Impl::closeStep(const std::optional<SyncCursor>& checkpoint, bool hasRejection) {
  if (persistence_.close(generation_, checkpoint, hasRejection) == PersistenceBatcher::Closed::capacityExceeded) {
    remember(TranscriptSyncError::capacityExceeded, "persistence", std::nullopt);
  }
}

Task<void> TolmStore::Impl::didPersist(ProjectionBatch batch) {
  return onStrandSync([this, batch = std::move(batch)] { didPersistOnStrand(batch); });
}

void TolmStore::Impl::didPersistOnStrand(const ProjectionBatch& batch) {
  if (!persistence_.acknowledge(batch, generation_) || !batch.checkpoint) return;
  snapshot_.cursor = batch.checkpoint;
  ledger_.rememberPosition(batch.checkpoint->opaque);
  yieldChange(change::CursorAdvanced{*batch.checkpoint});
}

Task<void> TolmStore::Impl::persistenceFailed(ProjectionBatch batch) {
  return onStrandSync([this, batch = std::move(batch)] {
    if (batch.generation != generation_) return;
    remember(TranscriptSyncError::persistenceFailed, "persistence", std::nullopt);
  });
}

Task<void> TolmStore::Impl::retryPersistence() {
  return onStrandSync([this] { persistence_.retry(generation_); });
}

// --- snapshot reads ------------------------------------------------------------------------

SnapshotRead TolmStore::Impl::makeSnapshotRead(bool grantsCheckpoint) {
  SnapshotRead read;
  read.generation = generation_;
  read.requestID = Uuid::random();
  read.messages = messageMutations_;
  read.transcriptReplacements = transcriptReplacementMutations_;
  read.agentMutations = agentMutations_;
  read.turnMutations = turnMutations_;
  read.permissionMutations = permissionMutations_;
  read.stepGroupMutations = stepGroupMutations_;
  read.control = controlMutation_;
  read.grantsCheckpoint = grantsCheckpoint;
  openReadRequests_.insert(read.requestID);
  return read;
}

bool TolmStore::Impl::readIsOpen(const SnapshotRead& read) const {
  return read.generation == generation_ && openReadRequests_.contains(read.requestID);
}

Task<SnapshotRead> TolmStore::Impl::beginSnapshotRead(bool grantsCheckpoint) {
  return onStrandSync([this, grantsCheckpoint] { return makeSnapshotRead(grantsCheckpoint); });
}

Task<void> TolmStore::Impl::discardSnapshotRead(SnapshotRead read) {
  return onStrandSync([this, requestID = read.requestID] { openReadRequests_.erase(requestID); });
}

}  // namespace varn::store
