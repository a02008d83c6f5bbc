#pragma once
// Engine pairing, hello and revocation: the engine operations they
// define that the core calls. Implemented by the pairing
// (connector/pairing/); tests fake it.

#include <cstdint>
#include <functional>
#include <memory>

#include "connector/transport/relay_signal.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

class CloudRelayTransporting;
class RelayOperationChannel;

class EnginePairing {
 public:
  virtual ~EnginePairing() = default;
  // With the cloud relay: serves cloud pairing over the pairing channel until
  // cancelled.
  virtual support::Task<void> runResumablePairing(std::shared_ptr<RelayOperationChannel> channel,
                                                  std::shared_ptr<CloudRelayTransporting> cloud) = 0;
  // With the cloud relay: carries revocations to the relay until cancelled.
  virtual support::Task<void> runCloudRevocations(std::shared_ptr<CloudRelayTransporting> cloud) = 0;
  // Runs one admitted hello (frame ingress calls it from the hello body while
  // it holds the hello serializer): answers the device, establishes or
  // refreshes the session and marks it ready. `authEpoch` is the engine's
  // epoch read when the hello frame arrived; `releaseIdentity` hands the
  // serializer on once the identity phase is over (only its first call counts;
  // the body releases it after the return otherwise).
  virtual support::Task<void> handleHello(RelaySignal::DeviceHello hello, support::Uuid connID,
                                          std::uint64_t legGeneration, support::Uuid attempt, std::uint64_t authEpoch,
                                          std::function<support::Task<void>()> releaseIdentity) = 0;
};

}  // namespace varn::connector
