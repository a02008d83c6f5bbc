#pragma once
// What a device's host-setup mutation uses of the engine, and nothing more:
// the delivery journal, the connector's private key, the host-setup state,
// the application's three host-setup handlers and the engine's event stream.
// Filled in connector/handlers/ over the engine; each handler is read under
// its own lock and called after the lock is let go.

#include <functional>
#include <memory>
#include <string>

#include "support/bytes.h"
#include "support/task.h"

namespace varn::connector {

class HostSetupState;
class MessageDeliveryJournal;
struct ProvisioningOutcome;

class HostSetupMutationEngine {
 public:
  using Provisioner =
      std::function<support::Task<ProvisioningOutcome>(std::string eco, std::string grantType, support::Bytes grant)>;
  using Answerer = std::function<support::Task<bool>(std::string requestID, std::string value)>;

  virtual ~HostSetupMutationEngine() = default;
  // None on an engine without a message write directory.
  virtual std::shared_ptr<MessageDeliveryJournal> journal() = 0;
  // The raw 32-byte private key; throws when the key store fails.
  virtual support::Bytes connectorPrivateKey() = 0;
  virtual HostSetupState& hostSetup() = 0;
  // The installed handlers (empty when none is).
  virtual Provisioner provisioningHandler() = 0;
  virtual Answerer decisionHandler() = 0;
  virtual Answerer credentialHandler() = 0;
  // The engine event `provisioningUpdated`.
  virtual void provisioningUpdated(std::string eco, std::string phase) = 0;
};

}  // namespace varn::connector
