#include "domain/host_protocols.h"

#include <utility>

#include "support/error.h"

namespace varn::domain {

support::Task<CommandReceipt> CommandSink::sendInterrupt(std::string agentID, std::string /*expectedTurnID*/) {
  // The task is made in its own statement: g++ 12 mishandles conversion
  // temporaries inside a co_await expression.
  DomainCommand command = InterruptCommand{std::move(agentID)};
  auto sending = send(std::move(command));
  co_return co_await std::move(sending);
}

std::optional<HostSession> HostSession::of(const std::shared_ptr<HostConnection>& connection) {
  if (!connection) return std::nullopt;
  SyncFeed* feed = connection->syncFeed();
  CommandSink* sink = connection->commandSink();
  if (!feed || !sink) return std::nullopt;
  return HostSession{connection, std::shared_ptr<SyncFeed>(connection, feed), std::shared_ptr<CommandSink>(connection, sink)};
}

void ThreadCreationSource::setPendingCreateAgent(std::optional<std::string>) {}

bool ThreadCreationSource::requiresConfigurationConfirmation(const ThreadSelection&) const { return false; }

support::Task<void> ThreadCreationSource::confirmCreationConfiguration(std::string, ConversationKey, ThreadSelection) {
  support::raise(ThreadCreationError::unverifiedCapability);
  co_return;
}

support::Task<ThreadCreationStatus> ThreadCreationSource::creationStatus(std::string operationID) {
  auto looking = lookup(operationID, std::nullopt);
  const HostCreationResult result = co_await std::move(looking);
  co_return ThreadCreationStatus::fromResult(std::move(operationID), result);
}

}  // namespace varn::domain
