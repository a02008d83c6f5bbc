#include "domain/host_protocols.h"

#include <utility>

#include "support/error.h"

namespace varn::domain {

// Coroutine parameters are all named: g++ 12 destroys an unnamed one twice.
support::Task<CommandReceipt> CommandSink::sendInterrupt(std::string agentID, std::string expectedTurnID) {
  (void)expectedTurnID;  // an interrupt names the agent only
  // The task is made in its own statement: g++ 12 mishandles conversion
  // temporaries inside a co_await expression.
  DomainCommand command = InterruptCommand{std::move(agentID)};
  auto sending = send(std::move(command));
  co_return co_await std::move(sending);
}

SyncPositionOrder SyncFeed::positionOrder() const { return SyncPositionOrder::afterEvents; }

std::optional<HostSession> HostSession::of(const std::shared_ptr<HostConnection>& connection) {
  if (!connection) return std::nullopt;
  SyncFeed* feed = connection->syncFeed();
  CommandSink* sink = connection->commandSink();
  if (!feed || !sink) return std::nullopt;
  return HostSession{connection, std::shared_ptr<SyncFeed>(connection, feed), std::shared_ptr<CommandSink>(connection, sink)};
}

}  // namespace varn::domain
