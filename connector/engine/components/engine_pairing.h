#pragma once
// Engine pairing, hello and revocation: the engine operations they
// define that the core calls. Implemented by the pairing
// (connector/pairing/); tests fake it.

#include <memory>

#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

class RefreshableRelayTransport;
class RelayOperationChannel;

class EnginePairing {
 public:
  virtual ~EnginePairing() = default;
  // With the cloud relay: serves cloud pairing over the pairing channel until
  // cancelled.
  virtual support::Task<void> runResumablePairing(std::shared_ptr<RelayOperationChannel> channel,
                                                  std::shared_ptr<RefreshableRelayTransport> cloud) = 0;
  // With the cloud relay: carries revocations to the relay until cancelled.
  virtual support::Task<void> runCloudRevocations(std::shared_ptr<RefreshableRelayTransport> cloud) = 0;
};

}  // namespace varn::connector
