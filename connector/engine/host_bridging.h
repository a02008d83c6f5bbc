#pragma once
// The engine reaches each ecosystem through one bridge: an object that
// implements `HostBridging`. The engine's bridge registry holds at most one
// per ecosystem and runs one bridge loop per bridge, forwarding `changes()` to
// every device session; the request handlers, the local peer interface and
// the application call the rest. `BridgeTunnel` (bridge_tunnel.h) is the
// implementation the application builds for every bridged host.

#include <memory>
#include <optional>
#include <string>

#include "domain/domain_command.h"
#include "domain/tolm_change.h"
#include "support/async_stream.h"
#include "support/task.h"

namespace varn::store {
class TolmStore;
}

namespace varn::connector {

class BridgeTunnel;

class HostBridging {
 public:
  virtual ~HostBridging() = default;
  // The conversation store behind the bridge. Default: none.
  virtual std::shared_ptr<store::TolmStore> timelineStore() const;
  // The agent name for the next prompt of a thread. Default: nothing.
  virtual void setOutgoingAgent(std::optional<std::string> agent, std::string sessionID);
  virtual support::Task<domain::CommandReceipt> handle(domain::DomainCommand command) = 0;
  // Default: throws `TolmError::controlUnavailable`.
  virtual support::Task<domain::CommandReceipt> handleInterrupt(std::string agentID, std::string expectedTurnID);
  // A new, independent stream of domain changes on every call.
  virtual support::AsyncStream<domain::TolmChange> changes() = 0;
};

// A bridge that carries the Paseo session controls: the tunnel behind it.
class PaseoPlanModeBridging : public virtual HostBridging {
 public:
  virtual std::shared_ptr<BridgeTunnel> paseoPlanModeTunnel() = 0;
};

}  // namespace varn::connector
