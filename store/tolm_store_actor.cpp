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

// The streams' consumers may outlive the store, so the destructor stops its own background work
// instead of waiting for them to leave.
TolmStore::Impl::~Impl() {
  // Subscribers see their streams end with the store.
  eventTask_.cancel();
  // Each open recovery has an expiry of its own, apart from eventTask_, so cancelling that task
  // alone would leave these running.
  for (auto& [id, recovery] : timelinePresentationRecoveries_) recovery.expiry.cancel();
}

support::Date TolmStore::Impl::now() const { return clock_->now(); }

// --- reads -------------------------------------------------------------------------

Task<TolmSnapshot> TolmStore::snapshot() {
  return impl_->onStrandSync([impl = impl_.get()] { return impl->wholeSnapshot(); });
}

// Messages live in messages_, apart from the rest of the snapshot, so snapshot_ alone is
// incomplete. The assign replaces whatever the copied list held. Code that hands out the full
// state has to come through here; the copy costs time in proportion to the number of messages.
TolmSnapshot TolmStore::Impl::wholeSnapshot() const {
  TolmSnapshot whole = snapshot_;
  whole.messages.assign(messages_.begin(), messages_.end());
  return whole;
}
// The lambda's deduced return type is a plain value, so this reader and the similar ones below
// return a copy made on the strand. Later changes to the store do not show in it.
Task<std::vector<HostDescriptor>> TolmStore::hosts() {
  return impl_->onStrandSync([impl = impl_.get()] { return impl->hosts_; });
}
Task<ConnectionState> TolmStore::connectionState() {
  return impl_->onStrandSync([impl = impl_.get()] { return impl->connectionState_; });
}
Task<std::optional<std::string>> TolmStore::lastError() {
  return impl_->onStrandSync([impl = impl_.get()] { return impl->lastError_; });
}
Task<TolmStore::ReceiptBook> TolmStore::receipts() {
  return impl_->onStrandSync([impl = impl_.get()] { return impl->receipts_.book(); });
}
Task<std::optional<TranscriptSyncError>> TolmStore::syncIssue() {
  return impl_->onStrandSync([impl = impl_.get()] { return impl->issues_.syncIssue(); });
}
Task<std::vector<SynchronizationIssue>> TolmStore::syncIssues() {
  return impl_->onStrandSync([impl = impl_.get()] { return impl->issues_.syncIssues(); });
}
Task<TextMap<ThreadControlState>> TolmStore::controls() {
  return impl_->onStrandSync([impl = impl_.get()] { return impl->controls_; });
}
Task<std::vector<AttentionFact>> TolmStore::attentionFacts() {
  return impl_->onStrandSync([impl = impl_.get()] { return impl->attention_.attentionFacts(); });
}
Task<std::vector<AttentionIssue>> TolmStore::attentionIssues() {
  return impl_->onStrandSync([impl = impl_.get()] { return impl->attention_.attentionIssues(); });
}
Task<bool> TolmStore::directoryReadCompleted() {
  return impl_->onStrandSync([impl = impl_.get()] { return impl->directoryReadCompleted_; });
}
Task<std::vector<AgentSummary>> TolmStore::agentSummaries() {
  return impl_->onStrandSync([impl = impl_.get()] { return impl->snapshot_.agents; });
}
// Persistence batches, snapshot reads and pending answers are each compared with this id, so work
// begun under one generation is ignored or refused under another.
Task<Uuid> TolmStore::currentGeneration() {
  return impl_->onStrandSync([impl = impl_.get()] { return impl->generation_; });
}
Task<std::size_t> TolmStore::pendingPersistenceCount() {
  return impl_->onStrandSync([impl = impl_.get()] { return impl->persistence_.pendingCount(); });
}

// --- the fan-out ----------------------------------------------------------------------

ChangeFanOut::Routes TolmStore::Impl::fanOutRoutes() {
  // This runs inside the constructor's initializer list, so the routes may only be stored here.
  // They use weakSelf(), strand() and the other members when they are called, not while they are
  // being built.
  ChangeFanOut::Routes routes;
  // Turns a removal from the fan-out into a termination handler that runs on the strand. It is
  // given the weak self, so an open subscription does not own the store.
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
  // Only message upserts can be held back. Any other change, or any change while no recovery is
  // open, goes on whole without its messages being copied.
  const auto* upserted = change.as<change::MessagesUpserted>();
  if (timelinePresentationRecoveries_.empty() || upserted == nullptr) {
    fanOut_.enqueueConversationChange(change);
    return;
  }
  // With m1 from a recovering agent and listed in holdingReplyIDs, and m2 from an agent without a
  // recovery, m1 is held and the batch carries m2 alone.
  std::vector<ChatMessage> kept;
  for (const ChatMessage& message : upserted->messages) {
    auto recovery = timelinePresentationRecoveries_.find(message.agentID);
    // Both conditions count: a listed id whose agent has no open recovery is passed on, since
    // there would be no recovery to keep it in.
    if (holdingReplyIDs.contains(message.id) && recovery != timelinePresentationRecoveries_.end()) {
      holdTimelineReply(message, message.agentID);
      continue;
    }
    // This message goes out now, so an older held copy with the same id is dropped; otherwise it
    // could come back after the newer one. A history page does not replace a held reply, so it
    // leaves the copy in place.
    if (upserted->source != MessageSource::historyPage && recovery != timelinePresentationRecoveries_.end()) {
      recovery->second.replies.erase(message.id);
    }
    kept.push_back(message);
  }
  // The change is rebuilt with its original source. If every message was held, nothing is
  // enqueued, so followers are not woken for an empty upsert.
  if (!kept.empty()) fanOut_.enqueueConversationChange(change::MessagesUpserted{std::move(kept), upserted->source});
}

// The directory is computed from the store's lists, so followers get a fresh
// group whenever one of them changed.
void TolmStore::Impl::routeToDirectory(const TolmChange& change) {
  if (changeRoles(change).changesDirectory) publishConversationDirectory();
}

// --- change stream and conversation batches ------------------------------------------------

Task<support::AsyncStream<TolmChange>> TolmStore::changes() {
  return impl_->onStrandSync([impl = impl_.get()] { return impl->fanOut_.subscribe(); });
}

// The markers are gathered and the conversation is opened in one strand step, so no change can
// fall between the two. The markers go in at opening, which tells a new follower about history
// replacements that came before it.
Task<TolmStore::ConversationBatches> TolmStore::openConversationChangeBatches(std::string agentID) {
  return impl_->onStrandSync([impl = impl_.get(), agentID = std::move(agentID)] {
    std::vector<TolmChange> markers;
    for (TranscriptHistoryReplacement& marker : impl->historyReplacementMarkers(agentID)) {
      markers.push_back(change::HistoryReplaced{std::move(marker)});
    }
    ChangeFanOut::ConversationBatches batches = impl->fanOut_.openConversation(agentID, std::move(markers));
    return ConversationBatches{batches.id, std::move(batches.ready)};
  });
}

// The ready stream and the changes are separate: a follower passes the id from
// openConversationChangeBatches to collect what has gathered for it.
Task<std::vector<TolmChange>> TolmStore::takeConversationChanges(Uuid id) {
  return impl_->onStrandSync([impl = impl_.get(), id] { return impl->fanOut_.takeConversationChanges(id); });
}

// Snapshot and markers are read in the same strand step, so they describe the same moment. Two
// separate calls could have a change between them.
Task<TolmStore::PresentationState> TolmStore::conversationPresentationState(std::string agentID) {
  return impl_->onStrandSync([impl = impl_.get(), agentID = std::move(agentID)] {
    return PresentationState{impl->wholeSnapshot(), impl->historyReplacementMarkers(agentID)};
  });
}

// --- persistence batches -------------------------------------------------------------------

Task<support::AsyncStream<ProjectionBatch>> TolmStore::persistenceBatches() {
  return impl_->onStrandSync([impl = impl_.get()] {
    // When the consumer ends its stream, the batcher hears of it on the strand, in order with the
    // store's other work.
    return impl->persistence_.openStream(
        removeOnTermination(impl->weakSelf(), impl->strand(), [](Impl& store) { store.persistence_.consumerGone(); }));
  });
}

// Ends the step begun with persistence_.open(). Running over capacity does not throw here; it is
// recorded as a sync issue under "persistence", and the caller carries on.
void TolmStore::Impl::closeStep(const std::optional<SyncCursor>& checkpoint, bool hasRejection) {
  if (persistence_.close(generation_, checkpoint, hasRejection) == PersistenceBatcher::Closed::capacityExceeded) {
    remember(TranscriptSyncError::capacityExceeded, "persistence", std::nullopt);
  }
}

Task<void> TolmStore::didPersist(ProjectionBatch batch) {
  return impl_->onStrandSync([impl = impl_.get(), batch = std::move(batch)] { impl->didPersistOnStrand(batch); });
}

// The acknowledgement comes first in the condition, so a batch without a checkpoint is still
// acknowledged; it just moves no cursor. A batch the batcher does not accept for this generation
// changes nothing more.
void TolmStore::Impl::didPersistOnStrand(const ProjectionBatch& batch) {
  if (!persistence_.acknowledge(batch, generation_) || !batch.checkpoint) return;
  // On this path the cursor moves only after the batch was persisted, so it does not run ahead of
  // stored data. The snapshot and the ledger are updated before the change is yielded, so a
  // subscriber that reads back finds the new position.
  snapshot_.cursor = batch.checkpoint;
  ledger_.rememberPosition(batch.checkpoint->opaque);
  yieldChange(change::CursorAdvanced{*batch.checkpoint});
}

Task<void> TolmStore::persistenceFailed(ProjectionBatch batch) {
  return impl_->onStrandSync([impl = impl_.get(), batch = std::move(batch)] {
    // A late failure from an earlier generation says nothing about the present state, so it leaves
    // no issue.
    if (batch.generation != impl->generation_) return;
    impl->remember(TranscriptSyncError::persistenceFailed, "persistence", std::nullopt);
  });
}

Task<void> TolmStore::retryPersistence() {
  return impl_->onStrandSync([impl = impl_.get()] { impl->persistence_.retry(impl->generation_); });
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
  // Registers the read. Without this entry readIsOpen would reject it even though its generation
  // matches.
  openReadRequests_.insert(read.requestID);
  return read;
}

// A read has to belong to the current generation and still be registered. A change of generation
// therefore closes older reads even if their ids remain in the set.
bool TolmStore::Impl::readIsOpen(const SnapshotRead& read) const {
  return read.generation == generation_ && openReadRequests_.contains(read.requestID);
}

Task<SnapshotRead> TolmStore::beginSnapshotRead(bool grantsCheckpoint) {
  return impl_->onStrandSync(
      [impl = impl_.get(), grantsCheckpoint] { return impl->makeSnapshotRead(grantsCheckpoint); });
}

// For a read that will not be applied. Erasing an id that is already gone does nothing, so
// discarding twice is harmless.
Task<void> TolmStore::discardSnapshotRead(SnapshotRead read) {
  return impl_->onStrandSync(
      [impl = impl_.get(), requestID = read.requestID] { impl->openReadRequests_.erase(requestID); });
}

}  // namespace varn::store
