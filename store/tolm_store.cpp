// The store's public face: every operation is the actor's (tolm_store_impl.h),
// awaited on its strand.

#include "store/tolm_store.h"

#include "store/tolm_store_impl.h"

namespace varn::store {

std::shared_ptr<TolmStore> TolmStore::make(const support::Executor& executor, std::shared_ptr<support::Clock> clock,
                                           support::Duration pruneGracePeriod, ReceiptBook permissionReceipts,
                                           std::optional<PermissionReceiptWriter> permissionReceiptWriter) {
  auto impl = std::make_shared<Impl>(executor, std::move(clock), pruneGracePeriod, std::move(permissionReceipts),
                                     std::move(permissionReceiptWriter));
  return std::shared_ptr<TolmStore>(new TolmStore(std::move(impl)));
}

TolmStore::TolmStore(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

TolmStore::~TolmStore() = default;

auto TolmStore::snapshot() -> support::Task<TolmSnapshot> { return impl_->snapshot(); }
auto TolmStore::hosts() -> support::Task<std::vector<HostDescriptor>> { return impl_->hosts(); }
auto TolmStore::connectionState() -> support::Task<ConnectionState> { return impl_->connectionState(); }
auto TolmStore::lastError() -> support::Task<std::optional<std::string>> { return impl_->lastError(); }
auto TolmStore::receipts() -> support::Task<ReceiptBook> { return impl_->receipts(); }
auto TolmStore::syncIssue() -> support::Task<std::optional<TranscriptSyncError>> { return impl_->syncIssue(); }
auto TolmStore::syncIssues() -> support::Task<std::vector<SynchronizationIssue>> { return impl_->syncIssues(); }
auto TolmStore::controls() -> support::Task<TextMap<ThreadControlState>> { return impl_->controls(); }
auto TolmStore::attentionFacts() -> support::Task<std::vector<AttentionFact>> { return impl_->attentionFacts(); }
auto TolmStore::attentionIssues() -> support::Task<std::vector<AttentionIssue>> { return impl_->attentionIssues(); }
auto TolmStore::directoryReadCompleted() -> support::Task<bool> { return impl_->directoryReadCompleted(); }
auto TolmStore::agentSummaries() -> support::Task<std::vector<AgentSummary>> { return impl_->agentSummaries(); }
auto TolmStore::currentGeneration() -> support::Task<support::Uuid> { return impl_->currentGeneration(); }
auto TolmStore::pendingPersistenceCount() -> support::Task<std::size_t> { return impl_->pendingPersistenceCount(); }
auto TolmStore::markDirectoryReadIfConnected() -> support::Task<void> { return impl_->markDirectoryReadIfConnected(); }
auto TolmStore::changes() -> support::Task<support::AsyncStream<TolmChange>> { return impl_->changes(); }
auto TolmStore::openConversationChangeBatches(std::string agentID) -> support::Task<ConversationBatches> {
  return impl_->openConversationChangeBatches(std::move(agentID));
}
auto TolmStore::takeConversationChanges(support::Uuid id) -> support::Task<std::vector<TolmChange>> {
  return impl_->takeConversationChanges(std::move(id));
}
auto TolmStore::conversationPresentationState(std::string agentID) -> support::Task<PresentationState> {
  return impl_->conversationPresentationState(std::move(agentID));
}
auto TolmStore::persistenceBatches() -> support::Task<support::AsyncStream<ProjectionBatch>> {
  return impl_->persistenceBatches();
}
auto TolmStore::didPersist(ProjectionBatch batch) -> support::Task<void> { return impl_->didPersist(std::move(batch)); }
auto TolmStore::persistenceFailed(ProjectionBatch batch) -> support::Task<void> {
  return impl_->persistenceFailed(std::move(batch));
}
auto TolmStore::retryPersistence() -> support::Task<void> { return impl_->retryPersistence(); }
auto TolmStore::beginSnapshotRead(bool grantsCheckpoint) -> support::Task<SnapshotRead> {
  return impl_->beginSnapshotRead(std::move(grantsCheckpoint));
}
auto TolmStore::discardSnapshotRead(SnapshotRead read) -> support::Task<void> {
  return impl_->discardSnapshotRead(std::move(read));
}
auto TolmStore::openHostTranscript() -> support::Task<HostTranscriptWatch> { return impl_->openHostTranscript(); }
auto TolmStore::hostTranscriptPage(std::string agentID, std::optional<HostTranscriptRevision> revision, std::int64_t offset, std::int64_t limit) -> support::Task<std::optional<HostTranscriptPage>> {
  return impl_->hostTranscriptPage(std::move(agentID), std::move(revision), std::move(offset), std::move(limit));
}
auto TolmStore::openConversationDirectory(std::string ecosystem) -> support::Task<DirectoryWatch> {
  return impl_->openConversationDirectory(std::move(ecosystem));
}
auto TolmStore::conversationDirectory(std::string ecosystem) -> support::Task<HostConversationDirectory::Group> {
  return impl_->conversationDirectory(std::move(ecosystem));
}
auto TolmStore::applyConversationDirectory(std::vector<AgentSummary> agents, bool complete) -> support::Task<void> {
  return impl_->applyConversationDirectory(std::move(agents), std::move(complete));
}
auto TolmStore::openTimeline(std::string agentID, std::int64_t recentLimit, bool observesApprovalMode, bool observesServiceTier) -> support::Task<TimelineWatch> {
  return impl_->openTimeline(std::move(agentID), std::move(recentLimit), std::move(observesApprovalMode), std::move(observesServiceTier));
}
auto TolmStore::timelineHead(std::string agentID, std::int64_t recentLimit) -> support::Task<ConversationHead> {
  return impl_->timelineHead(std::move(agentID), std::move(recentLimit));
}
auto TolmStore::beginTimelinePresentationRecovery(std::string agentID, support::Uuid owner) -> support::Task<void> {
  return impl_->beginTimelinePresentationRecovery(std::move(agentID), std::move(owner));
}
auto TolmStore::finishTimelinePresentationRecovery(std::string agentID, support::Uuid owner) -> support::Task<void> {
  return impl_->finishTimelinePresentationRecovery(std::move(agentID), std::move(owner));
}
auto TolmStore::applyTimelineHead(ConversationHead head, SnapshotRead read, std::optional<Presentation> presentation, std::vector<ChatMessage> replayCandidates) -> support::Task<bool> {
  return impl_->applyTimelineHead(std::move(head), std::move(read), std::move(presentation), std::move(replayCandidates));
}
auto TolmStore::applyHistoryReplacement(TranscriptHistoryReplacement replacement, std::string expectedAgentID) -> support::Task<void> {
  return impl_->applyHistoryReplacement(std::move(replacement), std::move(expectedAgentID));
}
auto TolmStore::attach(HostSession session) -> support::Task<void> { return impl_->attach(std::move(session)); }
auto TolmStore::detach() -> support::Task<void> { return impl_->detach(); }
auto TolmStore::updateStandaloneConnection(ConnectionState state) -> support::Task<void> {
  return impl_->updateStandaloneConnection(std::move(state));
}
auto TolmStore::seed(TolmSnapshot snapshot) -> support::Task<void> { return impl_->seed(std::move(snapshot)); }
auto TolmStore::seedMissingImageInputs(std::vector<ChatMessage> messages) -> support::Task<void> {
  return impl_->seedMissingImageInputs(std::move(messages));
}
auto TolmStore::apply(SyncEvent event, std::shared_ptr<SyncFeed> feed) -> support::Task<void> {
  return impl_->apply(std::move(event), std::move(feed));
}
auto TolmStore::refresh(std::shared_ptr<SyncFeed> feed, bool replacesSeeds) -> support::Task<void> {
  return impl_->refresh(std::move(feed), std::move(replacesSeeds));
}
auto TolmStore::loadHistory(std::shared_ptr<TimelineSource> source, HistoryRequest request) -> support::Task<HistoryPage> {
  return impl_->loadHistory(std::move(source), std::move(request));
}
auto TolmStore::applySnapshot(TolmSnapshot snapshot, std::optional<SnapshotRead> read, bool seed, bool replacesSeeds) -> support::Task<void> {
  return impl_->applySnapshot(std::move(snapshot), std::move(read), std::move(seed), std::move(replacesSeeds));
}
auto TolmStore::retractLocalMessage(std::string id) -> support::Task<void> {
  return impl_->retractLocalMessage(std::move(id));
}
auto TolmStore::applyTimelineBackfill(ConversationHead head, SnapshotRead read) -> support::Task<void> {
  return impl_->applyTimelineBackfill(std::move(head), std::move(read));
}
auto TolmStore::applyTimelinePermissions(ConversationPermissions permissions) -> support::Task<bool> {
  return impl_->applyTimelinePermissions(std::move(permissions));
}
auto TolmStore::applyRelayApprovals(std::vector<ConversationPermissions> lists) -> support::Task<TextSet> {
  return impl_->applyRelayApprovals(std::move(lists));
}
auto TolmStore::applyTimelineEvents(std::vector<SyncEvent> events) -> support::Task<void> {
  return impl_->applyTimelineEvents(std::move(events));
}
auto TolmStore::applyTimelineDeliveryEchoes(std::vector<ChatMessage> messages) -> support::Task<void> {
  return impl_->applyTimelineDeliveryEchoes(std::move(messages));
}
auto TolmStore::applyTimelineMessageRevisions(std::vector<ChatMessage> messages) -> support::Task<void> {
  return impl_->applyTimelineMessageRevisions(std::move(messages));
}
auto TolmStore::applyRelayAttention(HostConversationDirectory::Attention attention) -> support::Task<void> {
  return impl_->applyRelayAttention(std::move(attention));
}
auto TolmStore::applyTimelineRuntime(ConversationRuntime runtime) -> support::Task<void> {
  return impl_->applyTimelineRuntime(std::move(runtime));
}
auto TolmStore::timelineMessages(std::vector<std::string> ids) -> support::Task<TextMap<ChatMessage>> {
  return impl_->timelineMessages(std::move(ids));
}
auto TolmStore::applyHostTranscriptPage(std::vector<TolmChange> changes, std::string agentID, SnapshotRead read, MessageSource source) -> support::Task<void> {
  return impl_->applyHostTranscriptPage(std::move(changes), std::move(agentID), std::move(read), std::move(source));
}
auto TolmStore::submit(DomainCommand command) -> support::Task<CommandReceipt> {
  return impl_->submit(std::move(command));
}
auto TolmStore::submit(DomainCommand command, std::shared_ptr<CommandSink> sink) -> support::Task<CommandReceipt> {
  return impl_->submit(std::move(command), std::move(sink));
}
auto TolmStore::submitInterrupt(std::string agentID, std::string expectedTurnID, std::shared_ptr<CommandSink> sink) -> support::Task<CommandReceipt> {
  return impl_->submitInterrupt(std::move(agentID), std::move(expectedTurnID), std::move(sink));
}
auto TolmStore::permissionIsCurrent(PermissionRequest request, ConversationKey key, std::optional<AttentionSourceReference> source) -> support::Task<bool> {
  return impl_->permissionIsCurrent(std::move(request), std::move(key), std::move(source));
}
auto TolmStore::permissionReceipt(PermissionRequest request, std::optional<AttentionSourceReference> source) -> support::Task<std::optional<CommandReceipt>> {
  return impl_->permissionReceipt(std::move(request), std::move(source));
}
auto TolmStore::submitPermission(PermissionRequest request, ConversationKey key, std::optional<AttentionSourceReference> source, PermissionAction action) -> support::Task<CommandReceipt> {
  return impl_->submitPermission(std::move(request), std::move(key), std::move(source), std::move(action));
}
auto TolmStore::submitPermission(PermissionRequest request, ConversationKey key, std::optional<AttentionSourceReference> source, PermissionAction action, std::optional<PermissionReceiptWriter> receiptWriter, CommandSend send) -> support::Task<CommandReceipt> {
  return impl_->submitPermission(std::move(request), std::move(key), std::move(source), std::move(action), std::move(receiptWriter), std::move(send));
}
auto TolmStore::submitQuestion(PermissionRequest request, AttentionSourceReference source, support::Uuid operationID, Selections selections, std::optional<PermissionReceiptWriter> receiptWriter, QuestionSend send) -> support::Task<CommandReceipt> {
  return impl_->submitQuestion(std::move(request), std::move(source), std::move(operationID), std::move(selections), std::move(receiptWriter), std::move(send));
}
auto TolmStore::loadQuestionReceipt(PermissionRequest request, AttentionSourceReference source, QuestionLoad load) -> support::Task<std::optional<CommandReceipt>> {
  return impl_->loadQuestionReceipt(std::move(request), std::move(source), std::move(load));
}
auto TolmStore::releaseQuestionReceipt(PermissionRequest request, AttentionSourceReference source, support::Uuid operationID, QuestionRelease release) -> support::Task<bool> {
  return impl_->releaseQuestionReceipt(std::move(request), std::move(source), std::move(operationID), std::move(release));
}

}  // namespace varn::store
