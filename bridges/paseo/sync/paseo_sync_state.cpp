/*
 * Runs each operation of the sync state as one closure given to `onStrandSync`, which calls the
 * model and hands the result back through the returned task. Arguments arrive by value and are
 * moved into the closure, so a closure that runs later never reads the caller's variables.
 * `model_` is touched only inside these closures, which is why it has no lock of its own. Requests
 * enter through `registerRequest` and are addressed by the same request id in `fulfill` and
 * `abandon`, while `failAllPending` takes no id.
 */
#include "bridges/paseo/sync/paseo_sync_state.h"

namespace varn::paseo {

using support::Task;

PaseoSyncState::PaseoSyncState(const support::Executor& executor, std::string hostID,
                               const domain::SyncBudgetPolicy& budget, support::Clock& clock)
    : Actor(executor), model_(std::move(hostID), budget, clock) {}

Task<void> PaseoSyncState::registerRequest(std::string requestId, PaseoSessionWaiter waiter, bool projectDirectory) {
  // The closure must be `mutable`: captured values are const otherwise, and `std::move(waiter)`
  // would then no longer hand the waiter over as a movable object.
  return onStrandSync([this, requestId = std::move(requestId), waiter = std::move(waiter), projectDirectory]() mutable {
    model_.registerRequest(requestId, std::move(waiter), projectDirectory);
  });
}

Task<void> PaseoSyncState::fulfill(std::string requestId, PaseoInboundSession message) {
  // This closure is not `mutable`, so the model gets the captured message as a const reference and
  // cannot take it apart.
  return onStrandSync([this, requestId = std::move(requestId), message = std::move(message)] {
    model_.fulfill(requestId, message);
  });
}

Task<void> PaseoSyncState::abandon(std::string requestId) {
  return onStrandSync([this, requestId = std::move(requestId)] { model_.abandon(requestId); });
}

Task<void> PaseoSyncState::failAllPending(std::exception_ptr error) {
  // Copying an `exception_ptr` shares the exception object, so capturing it by value is cheap and
  // keeps the exception alive until the closure has run.
  return onStrandSync([this, error] { model_.failAllPending(error); });
}

Task<void> PaseoSyncState::notePagedDirectoryRead(std::string requestId) {
  return onStrandSync([this, requestId = std::move(requestId)] { model_.notePagedDirectoryRead(requestId); });
}

Task<void> PaseoSyncState::forgetPagedDirectoryRead(std::string requestId) {
  return onStrandSync([this, requestId = std::move(requestId)] { model_.forgetPagedDirectoryRead(requestId); });
}

Task<std::size_t> PaseoSyncState::pendingRequestCount() {
  return onStrandSync([this] { return model_.pendingCount(); });
}

Task<std::vector<domain::SyncEvent>> PaseoSyncState::translate(PaseoInboundSession message,
                                                               std::optional<std::int64_t> sourceConnection) {
  return onStrandSync([this, message = std::move(message), sourceConnection] {
    return model_.translate(message, sourceConnection);
  });
}

Task<std::optional<std::string>> PaseoSyncState::beginProviderSubagentLookup(std::string agentID, std::string epoch,
                                                                             std::int64_t connection) {
  return onStrandSync([this, agentID = std::move(agentID), epoch = std::move(epoch), connection] {
    return model_.beginProviderSubagentLookup(agentID, epoch, connection);
  });
}

Task<std::optional<std::string>> PaseoSyncState::epoch(std::string agentID) {
  return onStrandSync([this, agentID = std::move(agentID)] { return model_.epoch(agentID); });
}

Task<std::optional<PaseoAgentEntry>> PaseoSyncState::latestAgent(std::string agentID) {
  return onStrandSync([this, agentID = std::move(agentID)] { return model_.latestAgent(agentID); });
}

Task<std::optional<PaseoSyncState::LiveTurn>> PaseoSyncState::liveTurn(std::string agentID) {
  // Both model reads happen in one closure. Fetching the turn and its identity as two separate
  // operations would let another operation end the turn in between and pair an id with the wrong
  // identity. The return type is spelled out because the two returns have different types. With
  // current turn "t1" the result is {"t1", identity of "t1"}; with no turn it is none.
  return onStrandSync([this, agentID = std::move(agentID)]() -> std::optional<LiveTurn> {
    const std::optional<std::string> turn = model_.currentTurn(agentID);
    if (!turn) return std::nullopt;
    return LiveTurn{*turn, model_.liveTurnIdentity(agentID, *turn)};
  });
}

Task<std::optional<domain::PermissionRequest>> PaseoSyncState::permission(std::string requestID) {
  return onStrandSync([this, requestID = std::move(requestID)] { return model_.permission(requestID); });
}

Task<domain::TolmSnapshot> PaseoSyncState::buildSnapshot(std::vector<PaseoAgentEntry> entries,
                                                         domain::TextSet messagesCoverage, bool updatePermissions) {
  return onStrandSync([this, entries = std::move(entries), messagesCoverage = std::move(messagesCoverage),
                       updatePermissions] { return model_.buildSnapshot(entries, messagesCoverage, updatePermissions); });
}

Task<std::vector<domain::ChatMessage>> PaseoSyncState::repairHistoryFileDenials(
    std::string agentID, PaseoTimelinePage page, std::vector<domain::ChatMessage> messages, std::int64_t connection,
    std::optional<std::string> continuedCursor, std::optional<std::string> nextCursor) {
  // Only `messages` is moved on into the model, which returns the repaired list, so this closure
  // has to be `mutable`; the page and both cursors are passed as they stand.
  return onStrandSync([this, agentID = std::move(agentID), page = std::move(page), messages = std::move(messages),
                       connection, continuedCursor = std::move(continuedCursor),
                       nextCursor = std::move(nextCursor)]() mutable {
    return model_.repairHistoryFileDenials(agentID, page, std::move(messages), connection, continuedCursor, nextCursor);
  });
}

Task<void> PaseoSyncState::discardHistoryFileDenials(std::string agentID, std::int64_t connection) {
  return onStrandSync([this, agentID = std::move(agentID), connection] {
    model_.discardHistoryFileDenials(agentID, connection);
  });
}

}  // namespace varn::paseo
