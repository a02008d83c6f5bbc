// The store's actor: its construction, read accessors, the change fan-out
// with the per-conversation change batches, persistence batches and snapshot
// reads.

#include <limits>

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
      receipts_(std::move(permissionReceipts)),
      permissionReceiptWriter_(std::move(permissionReceiptWriter)),
      generation_(Uuid::random()),
      controlMutation_(Uuid::random()),
      hostTranscriptSource_(Uuid::random()) {}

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
  return onStrandSync([this] { return receipts_; });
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
  return onStrandSync([this] { return pendingBatches_.size(); });
}

// --- the fan-out ----------------------------------------------------------------------

namespace {

// The change cases that enter persistence batches: messagesUpserted through
// directoryChanged.
bool isPersisted(const TolmChange& change) { return change.value.index() <= 8; }

bool republishesDirectory(const TolmChange& change) {
  return std::visit(
      [](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        return std::is_same_v<C, change::AttentionFactsChanged> ||
               std::is_same_v<C, change::AttentionIssuesChanged> || std::is_same_v<C, change::PermissionsAdded> ||
               std::is_same_v<C, change::PermissionsResolved> || std::is_same_v<C, change::AgentsChanged> ||
               std::is_same_v<C, change::DirectoryChanged> || std::is_same_v<C, change::ConnectionChanged> ||
               std::is_same_v<C, change::ControlChanged>;
      },
      change.value);
}

}  // namespace

void TolmStore::Impl::yieldChange(const TolmChange& change, const IdSet& holdingReplyIDs) {
  // 1. The persistence collector; nothing is collected while no one persists.
  if (batchCollector_ && persistenceListening_ && isPersisted(change)) batchCollector_->push_back(change);

  // 2. Store-wide subscribers.
  for (auto& [id, continuation] : changeContinuations_) continuation.yield(change);

  // 3. Conversation change batches, holding replies back for open recoveries.
  const auto* upserted = change.as<change::MessagesUpserted>();
  if (timelinePresentationRecoveries_.empty() || upserted == nullptr) {
    enqueueConversationChange(change);
  } else {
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
    if (!kept.empty()) enqueueConversationChange(change::MessagesUpserted{std::move(kept), upserted->source});
  }

  // 4. The host transcript, always with the full change.
  publishHostTranscript(change);

  // 5. The conversation directory.
  if (republishesDirectory(change)) publishConversationDirectory();

  // 6. Timeline subscriptions.
  routeToTimelines(change);
}

std::optional<TolmChange> TolmStore::Impl::conversationChange(const TolmChange& change, std::string_view agentID) {
  if (const auto* upserted = change.as<change::MessagesUpserted>()) {
    std::vector<ChatMessage> messages;
    for (const ChatMessage& message : upserted->messages) {
      if (textEquals(message.agentID, agentID)) messages.push_back(message);
    }
    if (messages.empty()) return std::nullopt;
    if (messages.size() == upserted->messages.size()) return change;
    return change::MessagesUpserted{std::move(messages), upserted->source};
  }
  if (const auto* replaced = change.as<change::HistoryReplaced>()) {
    if (!textEquals(replaced->replacement.agentID, agentID)) return std::nullopt;
    return change;
  }
  if (const auto* turn = change.as<change::TurnChanged>()) {
    if (!textEquals(turn->turn.agentID, agentID)) return std::nullopt;
    return change;
  }
  if (const auto* groups = change.as<change::StepGroupsChanged>()) {
    std::vector<StepGroup> kept;
    for (const StepGroup& group : groups->groups) {
      if (textEquals(group.agentID, agentID)) kept.push_back(group);
    }
    if (kept.empty()) return std::nullopt;
    return change::StepGroupsChanged{std::move(kept)};
  }
  return change;
}

void TolmStore::Impl::enqueueConversationChange(const TolmChange& change) {
  for (auto& [id, batch] : conversationChangeBatches_) {
    std::optional<TolmChange> form = conversationChange(change, batch.agentID);
    if (!form) continue;
    const bool wasEmpty = batch.pending.empty();
    batch.pending.push_back(std::move(*form));
    if (wasEmpty) batch.wake.yield(std::monostate{});
  }
}

// --- change stream and conversation batches ------------------------------------------------

Task<support::AsyncStream<TolmChange>> TolmStore::Impl::changes() {
  return onStrandSync([this] {
    auto [stream, continuation] = support::makeAsyncStream<TolmChange>(support::StreamBuffering::unbounded());
    const Uuid id = Uuid::random();
    continuation.setOnTermination(
        removeOnTermination(weakSelf(), strand(), [id](Impl& store) { store.changeContinuations_.erase(id); }));
    changeContinuations_.emplace(id, std::move(continuation));
    return std::move(stream);
  });
}

Task<TolmStore::ConversationBatches> TolmStore::Impl::openConversationChangeBatches(std::string agentID) {
  return onStrandSync([this, agentID = std::move(agentID)] {
    const Uuid id = Uuid::random();
    auto [ready, wake] = support::makeAsyncStream<std::monostate>(support::StreamBuffering::newest(1));
    ConversationChangeBatch batch{agentID, wake, {}};
    for (TranscriptHistoryReplacement& marker : historyReplacementMarkers(agentID)) {
      batch.pending.push_back(change::HistoryReplaced{std::move(marker)});
    }
    const bool signal = !batch.pending.empty();
    conversationChangeBatches_.emplace(id, std::move(batch));
    if (signal) wake.yield(std::monostate{});
    wake.setOnTermination(
        removeOnTermination(weakSelf(), strand(), [id](Impl& store) { store.conversationChangeBatches_.erase(id); }));
    return ConversationBatches{id, std::move(ready)};
  });
}

Task<std::vector<TolmChange>> TolmStore::Impl::takeConversationChanges(Uuid id) {
  return onStrandSync([this, id] {
    std::vector<TolmChange> taken;
    auto it = conversationChangeBatches_.find(id);
    if (it == conversationChangeBatches_.end()) return taken;
    auto& pending = it->second.pending;
    const std::size_t count = std::min(pending.size(), kConversationChunk);
    taken.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      taken.push_back(std::move(pending.front()));
      pending.pop_front();
    }
    if (pending.empty()) {
      pending.shrink_to_fit();
    } else {
      it->second.wake.yield(std::monostate{});  // the consumer comes back for the rest
    }
    return taken;
  });
}

Task<TolmStore::PresentationState> TolmStore::Impl::conversationPresentationState(std::string agentID) {
  return onStrandSync([this, agentID = std::move(agentID)] {
    return PresentationState{snapshot_, historyReplacementMarkers(agentID)};
  });
}

// --- persistence batches -------------------------------------------------------------------

Task<support::AsyncStream<ProjectionBatch>> TolmStore::Impl::persistenceBatches() {
  return onStrandSync([this] {
    auto [stream, continuation] =
        support::makeAsyncStream<ProjectionBatch>(support::StreamBuffering::newest(kPersistenceBuffer));
    if (persistenceStreamCreated_) {
      continuation.finish();
      return std::move(stream);
    }
    persistenceStreamCreated_ = true;
    persistenceListening_ = true;
    // Once its consumer has gone nobody acknowledges batches any more: stop
    // making them, so no store fills its queue for nothing.
    continuation.setOnTermination(removeOnTermination(weakSelf(), strand(), [](Impl& store) {
      store.persistenceListening_ = false;
    }));
    persistenceContinuation_ = std::move(continuation);
    return std::move(stream);
  });
}

void TolmStore::Impl::openBatch() {
  batchCollector_.emplace();
  batchHasRejection_ = false;
}

void TolmStore::Impl::finishBatch(const std::optional<SyncCursor>& checkpoint, bool hasRejection) {
  if (!batchCollector_ || batchCollector_->empty()) {
    batchCollector_.reset();
    return;
  }
  std::vector<TolmChange> changes = std::move(*batchCollector_);
  batchCollector_.reset();
  if (nextOrdinal_ == std::numeric_limits<std::uint64_t>::max()) {
    remember(TranscriptSyncError::capacityExceeded, "persistence", std::nullopt);
    return;
  }
  ++nextOrdinal_;
  ProjectionBatch batch{generation_, nextOrdinal_, std::move(changes), hasRejection ? std::nullopt : checkpoint};
  if (pendingBatches_.size() >= kPendingBatchCapacity) {
    // Dropped; its ordinal stays used, so the consumer sees the gap.
    remember(TranscriptSyncError::capacityExceeded, "persistence", std::nullopt);
    return;
  }
  pendingBatches_.push_back(batch);
  if (persistenceContinuation_) persistenceContinuation_->yield(std::move(batch));
}

Task<void> TolmStore::Impl::didPersist(ProjectionBatch batch) {
  return onStrandSync([this, batch = std::move(batch)] { didPersistOnStrand(batch); });
}

void TolmStore::Impl::didPersistOnStrand(const ProjectionBatch& batch) {
  if (batch.generation != generation_ || pendingBatches_.empty() || !(pendingBatches_.front() == batch)) return;
  pendingBatches_.pop_front();
  if (!batch.checkpoint) return;
  snapshot_.cursor = batch.checkpoint;
  seenSequences_.insert(batch.checkpoint->opaque);
  yieldChange(change::CursorAdvanced{*batch.checkpoint});
}

Task<void> TolmStore::Impl::persistenceFailed(ProjectionBatch batch) {
  return onStrandSync([this, batch = std::move(batch)] {
    if (batch.generation != generation_) return;
    remember(TranscriptSyncError::persistenceFailed, "persistence", std::nullopt);
  });
}

Task<void> TolmStore::Impl::retryPersistence() {
  return onStrandSync([this] {
    if (pendingBatches_.empty() || pendingBatches_.front().generation != generation_ || !persistenceContinuation_) {
      return;
    }
    persistenceContinuation_->yield(pendingBatches_.front());
  });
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
